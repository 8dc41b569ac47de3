// CDevTarnMS: the device class of the Tarn mice (protocol number 25, protocol tag 0x8805), on their
// cable or behind their own receiver. Every command goes out as a 520-byte feature report with
// report id 9 and an 8-bit sum of bytes 2 to 519; data comes back as a 520-byte feature report. The
// mouse sends 8-byte input reports of its own (online state, DPI level, battery level, and the
// notice that a command report arrived with a bad sum), which the reader thread takes: the bad-sum
// notices go to the writer waiting for them through a small locked queue, the others are posted to
// the notice window as WM_DEVICE_BEHAVIOR.
//
// The profile conversion and the apply of this family live in tarn_ms_apply.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "core/hid_dev.h"
#include "core/keyinfo.h"
#include "platform/base/sync.h"

constexpr int32_t TARN_MS_REPORT_ID = 9;
constexpr int32_t TARN_MS_REPORT_LEN = 520;
constexpr int32_t TARN_MS_PACKAGE_LEN = 512;
constexpr int32_t TARN_MS_NOTICE_LEN = 8;
constexpr int32_t TARN_MS_KEY_NUM = 20;
constexpr int32_t TARN_MS_GENERAL_LEN = 400;
// How long a sent package waits for a bad-sum notice, and the pause before it goes out again.
constexpr int32_t TARN_MS_ACK_WAIT_MS = 30;
constexpr int32_t TARN_MS_RETRY_PAUSE_MS = 60;
constexpr int32_t TARN_MS_TRIES = 3;
constexpr size_t TARN_MS_SERVICE_STACK = 4096;

// Notice types (byte 2 of an input report whose byte 1 is 0x0A).
constexpr BYTE TARN_MS_NOTICE_MARK = 0x0A;
constexpr BYTE TARN_MS_NOTICE_ONLINE = 2;
constexpr BYTE TARN_MS_NOTICE_DPI = 3;
constexpr BYTE TARN_MS_NOTICE_BATTERY = 5;
constexpr BYTE TARN_MS_NOTICE_BAD_SUM = 6;

// The low 8 bits of the sum of bytes 2 to 519 of a command report.
BYTE tarn_ms_sum(const BYTE* report);

// The bad-sum notices the reader thread hands to the writer. The writer empties it before each
// report it sends, so a notice counts only for the report sent just before it.
class TarnMsAckQueue {
public:
    using Notice = std::array<BYTE, TARN_MS_NOTICE_LEN>;
    void Push(const BYTE* notice);
    void Clear();
    // The first notice that arrives within timeoutMs (on the process clock), or false.
    bool Wait(DWORD timeoutMs, Notice* out);

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<Notice> notices_;
};

class CDevTarnMS : public CHidDev {
public:
    explicit CDevTarnMS(ST_DEV* record = nullptr);
    // Stops the reader thread (joined) before the handle goes.
    ~CDevTarnMS() override;

    int32_t FindHIDDevice() override;
    int32_t StartService(HWND hWnd) override;
    int32_t StopService() override;
    void ClearHandle() override;
    int32_t GetHdMacroSize(const ST_MACRO* macro) override;
    int32_t ReadPower(BYTE* level, BYTE* charging) override;
    int32_t SyncCfg() override;
    int32_t GetOnline(BYTE* online) override;
    int32_t ApplySetting(ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag, int32_t nData) override;
    int32_t SetRealData(const BYTE* data, int32_t length, int32_t value) override;
    int32_t SetScreenParam(const BYTE* data, int32_t length) override;
    int32_t SetMatrix(int32_t layer, const BYTE* data, int32_t length) override;
    int32_t GetMatrix(int32_t layer, BYTE* buffer, int32_t length) override;
    int32_t SetMacro(const BYTE* data, int32_t length) override;
    int32_t GetMacro(BYTE* buffer, int32_t length) override;
    int32_t SetLED(const BYTE* data, int32_t length) override;
    int32_t GetLED(BYTE* buffer, int32_t length) override;
    int32_t SetOnBoard(int32_t index) override;
    // The base slot carries no output: it answers the index (0 when it cannot be read).
    int32_t GetOnBoard(int32_t value) override;
    // The active on-board profile index into *index; 1 or 0.
    int32_t GetOnBoard(BYTE* index) override;

    // Slot 37: the Tarn keyboard's key code for the mouse's record, or 0xFFFFFFFF.
    virtual DWORD keyinfo_to_hardware_code(const ST_KEYINFO* key, const ST_DEV* record);
    // Slot 39; 0 at once while the object is applying.
    virtual int32_t GetRealData(BYTE* buffer, int32_t length);

    // Command 0x06: the mouse's defaults. Always on the object's own handle.
    int32_t Reset();
    // Command 0x05 sub-code 1 on the given handle: the 6-byte device code. 1 or 0.
    int32_t GetPassword(intptr_t handle, BYTE* code);

    // The exchange of one transfer: length bytes of data (written from data, or read into it) in
    // ceil(length / 512) packages (one of length 0 for an empty write), each after delayMs. 1 or 0.
    int32_t AccessData(intptr_t handle, BYTE cmd, BYTE sub, BYTE* data, int32_t length, int32_t delayMs, bool read);

    // Handles one input report of the mouse (8 bytes).
    void Read(const BYTE* report);

    // Fields after the base, in declared order.
    std::unique_ptr<base::Event> m_hExitEvent;  // auto-reset; ends the reader thread
    std::atomic<int32_t> m_bStop{0};            // 1 asks the reader thread to end
    TarnMsAckQueue m_AckReport;                 // the bad-sum notices of the reader thread
    int32_t m_nKeyNum = TARN_MS_KEY_NUM;        // keys of the hardware key matrix
    std::atomic<HWND> m_hWndNotify{nullptr};    // receives the device notices (the main window)

private:
    void DevTarnMS_ServiceThread();
    int32_t Block(BYTE cmd, BYTE sub, BYTE* data, int32_t length, int32_t delayMs, bool read, const char* failText);
    base::Thread m_Service;
    std::atomic<bool> m_bServiceRunning{false};
};

// One input report of a raw handle (the receiver watcher): 0 read (copied into report when
// given), -3 the device is gone, -1 any other failure.
int32_t ReadData_Mouse(intptr_t hDev, BYTE* report);
