// The device object every protocol family derives from. The registry, the apply worker and the
// windows reach a device only through these virtual operations (in their fixed slot order) and the
// public fields. Device objects are owned through std::shared_ptr (ST_DEV::pHidDev); a thread holds
// a reference while it uses one.
//
// Threads: one I/O lock per device serialises whole exchanges of the threads that talk to it (the
// apply worker, the music and system-values threads, the screen transfer and the UI thread). It is
// re-entrant and shared along the proxy chain, so a Moss or combo object running the Tarn keyboard
// apply on a temporary object takes the same lock again. The abort state and the applying and
// online flags are atomics that never wait on that lock: cancel and the UI never block for a whole
// apply.
//
// It lives in core, below the device families, because the device registry (CDevList in
// core/devlist.h) owns each device's object through ST_DEV::pHidDev, and discovery and the windows
// reach it there; the families in device/ derive from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/ring_buffer.h"
#include "platform/base/sync.h"
#include "platform/base/types.h"

struct ST_DEV;
struct ST_MACRO;
struct ST_PROFILE;

// Protocol tags of the families (CHidDev::m_nProtocol).
constexpr uint32_t HIDDEV_TAG_MOSS = 0x7A41;
constexpr uint32_t HIDDEV_TAG_TARN_KB = 0x0C5B;
constexpr uint32_t HIDDEV_TAG_FENN_KB = 0xC5B0;
constexpr uint32_t HIDDEV_TAG_COMBO = 0x5588;
constexpr uint32_t HIDDEV_TAG_TARN_MS = 0x8805;

// Results of the families' reply waiters (0: the reply arrived).
constexpr int32_t WAIT_REPLY_OK = 0;
constexpr int32_t WAIT_REPLY_FOREIGN = -1;  // too many packets that are not the reply
constexpr int32_t WAIT_REPLY_TIMEOUT = -2;
constexpr int32_t WAIT_REPLY_ERROR = -3;  // the device reported an error or a checksum failure
constexpr int32_t WAIT_REPLY_UNPLUGGED = -4;

// FindHIDDevice: access to the device was denied.
constexpr int32_t FIND_ACCESS_DENIED = -2;

// m_bWireless
constexpr int32_t LINK_NONE = 0;
constexpr int32_t LINK_WIRED = 1;
constexpr int32_t LINK_RECEIVER = 2;

// The screen transfer's progress callback: (frame number, total bytes of the frame, bytes sent).
using PageProgressFn = std::function<int32_t(int32_t frame, int32_t total, int32_t sent)>;

class CHidDev {
public:
    CHidDev();
    // Slot 0. The ring (storage and data event) goes with the object.
    virtual ~CHidDev();
    CHidDev(const CHidDev&) = delete;
    CHidDev& operator=(const CHidDev&) = delete;

    // Slot 1: 1 found and opened, FIND_ACCESS_DENIED, 0 not found.
    virtual int32_t FindHIDDevice() { return 0; }
    virtual int32_t NoOp2() { return 0; }
    // Slot 3: remembers the owner window and resets a cancel of the handle's reads left by an
    // earlier StopService; the families start their reader threads here.
    virtual int32_t StartService(HWND hWnd);
    virtual int32_t StopService() { return 1; }
    // Slot 5: the open handle, 0 when closed.
    virtual intptr_t GetHandle() { return m_hDev; }
    virtual void ClearHandle() {}
    // Slot 7: size in bytes of the macro in device form, -1 when the family has none.
    virtual int32_t GetHdMacroSize(const ST_MACRO* /*macro*/) { return -1; }
    virtual int32_t ReadPower(BYTE* /*level*/, BYTE* /*charging*/) { return 0; }
    virtual int32_t SyncCfg() { return 1; }
    // Slot 10: 1 when the device is reached through a receiver. No family overrides it.
    virtual int32_t IsWireless() { return m_bWireless == LINK_RECEIVER ? 1 : 0; }
    virtual int32_t CheckOnline() { return 1; }
    virtual int32_t GetOnline(BYTE* /*online*/) { return 1; }
    virtual int32_t ResetDevice(int32_t /*value*/) { return 0; }
    virtual int32_t NoOp14() { return 0; }
    // Slot 15.
    virtual int32_t ApplySetting(ST_PROFILE* /*profile*/, HWND /*hProgress*/, UINT /*progressMsg*/, int32_t /*nFlag*/,
                                 int32_t /*nData*/) {
        return 0;
    }
    virtual int32_t SetRealData(const BYTE* /*data*/, int32_t /*length*/, int32_t /*value*/) { return 0; }
    virtual int32_t SetRealData2(const BYTE* /*data*/, int32_t /*length*/, int32_t /*value*/) { return 0; }
    // Slot 18: mode -1 = the device's normal lighting.
    virtual int32_t SetLedMode(int32_t /*mode*/) { return 0; }
    virtual int32_t AccessData_Page(const BYTE* /*data*/, int32_t /*length*/, int32_t /*frame*/,
                                    PageProgressFn /*progress*/) {
        return 0;
    }
    virtual int32_t SetGIFParam(int32_t /*index*/, int32_t /*frames*/, int32_t /*delay*/, int32_t /*mode*/) {
        return 0;
    }
    virtual int32_t SetScreenParam(const BYTE* /*data*/, int32_t /*length*/) { return 0; }
    // Slot 22.
    virtual int32_t SetMatrix(int32_t /*layer*/, const BYTE* /*data*/, int32_t /*length*/) { return 0; }
    virtual int32_t GetMatrix(int32_t /*layer*/, BYTE* /*buffer*/, int32_t /*length*/) { return 0; }
    virtual int32_t SetMacro(const BYTE* /*data*/, int32_t /*length*/) { return 0; }
    virtual int32_t GetMacro(BYTE* /*buffer*/, int32_t /*length*/) { return 0; }
    virtual int32_t SetLED(const BYTE* /*data*/, int32_t /*length*/) { return 0; }
    virtual int32_t GetLED(BYTE* /*buffer*/, int32_t /*length*/) { return 0; }
    virtual int32_t SetGame(int32_t /*group*/, const BYTE* /*data*/, int32_t /*length*/) { return 0; }
    virtual int32_t GetGame(int32_t /*group*/, BYTE* /*buffer*/, int32_t /*length*/) { return 0; }
    virtual int32_t SetLedRgbTab(const BYTE* /*data*/, int32_t /*length*/) { return 0; }
    virtual int32_t GetLedRgbTab(BYTE* /*buffer*/, int32_t /*length*/) { return 0; }
    virtual int32_t SetOnBoard(int32_t /*index*/) { return 0; }
    virtual int32_t GetOnBoard(int32_t /*value*/) { return 0; }
    // The same question with the index read into *out (the families that keep one): 1 or 0.
    virtual int32_t GetOnBoard(BYTE* /*out*/) { return 0; }
    // Slot 34: only while a progress window is set (an apply or a screen transfer that armed the
    // abort): raises the abort flag and signals the abort event. Otherwise nothing.
    virtual void Abort();
    // Slot 35: clears the abort flag and resets the abort event.
    virtual void ResetAbort();
    // Slot 36: the abort flag.
    virtual int32_t IsAborted() { return m_bAbort.load() ? 1 : 0; }

    // Makes Abort effective for an operation that has its own cancel (the screen transfer) and no
    // apply progress window: stores the given window (any non-null value) and clears the abort.
    void ArmAbort(HWND hCancelWindow);
    // Ends what ArmAbort started: the progress window field is cleared (the flag is kept).
    void DisarmAbort();

    // The device interface path (empty until a family has found its interface).
    const std::string& GetPath() const { return m_szPath; }
    // Stores a path, cut to 259 UTF-16 units like the platform's path field.
    void SetPath(const std::string& path);

    // The I/O lock of this device: the real device's at the end of the proxy chain.
    std::recursive_mutex& IoMutex();
    std::unique_lock<std::recursive_mutex> LockIo() { return std::unique_lock<std::recursive_mutex>(IoMutex()); }

    // Fields, in declared order (the families append theirs).
    uint32_t m_nProtocol = 0;                    // protocol tag, set by the family constructor
    HWND m_hWnd = nullptr;                       // owner window: receives the object's posted notices
    intptr_t m_hDev = 0;                         // the opened interface (hid::HidHandle), 0 when closed
    ST_DEV* pDEV = nullptr;                      // the device record this object serves
    int32_t m_bMediaOnly = 0;                    // Fenn: only the media interface was found
    int32_t m_nVer = 0;                          // firmware version
    std::atomic<int32_t> m_bApplying{0};         // 1 while ApplySetting runs
    int32_t m_bReset = 0;                        // set by an apply that resets the device
    std::string m_szPath;                        // the interface path
    int32_t m_bWireless = LINK_NONE;             // LINK_WIRED / LINK_RECEIVER
    std::atomic<int32_t> m_bOnline{1};           // the device is reachable
    CHidDev* m_pProxy = nullptr;                 // the object this one forwards its block operations to
    CRingBuffer m_Ring;                          // replies handed over by the reader thread
    int32_t m_bSyncOK = 0;                       // SyncCfg has read the device's state
    std::atomic<HWND> m_hProgressWnd{nullptr};   // progress window of the running apply, or null
    std::atomic<int32_t> m_bAbort{0};            // raised by Abort, cleared by ResetAbort
    std::unique_ptr<base::Event> m_hAbortEvent;  // auto-reset; made by the Moss family, else null

private:
    std::recursive_mutex m_IoLock;
};
