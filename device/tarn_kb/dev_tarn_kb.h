// CDevTarnKB: the device class of the Tarn keyboards (protocol numbers 24 and 26). Every block goes
// to the keyboard's command interface in 520-byte feature reports of 512-byte packages; keyboards
// with a screen acknowledge screen data with 8-byte input reports, which the reader thread
// (ServiceThread_Tarn) hands to the screen operations through the device's ring.
//
// The interface choice (tarn_kb_find), the profile conversion (tarn_kb_convert) and the apply
// (tarn_kb_apply) of this family live beside this file; the slots below (FindHIDDevice,
// GetHdMacroSize, ApplySetting, keyinfo_to_hardware_code) call them.
#pragma once

#include <cstdint>
#include <memory>

#include "core/hid_dev.h"
#include "core/keyinfo.h"
#include "platform/base/sync.h"

// Bytes of one feature report and of one package of data in it.
constexpr int32_t TARN_REPORT_LEN = 520;
constexpr int32_t TARN_PACKAGE_LEN = 512;
constexpr int32_t TARN_RING_SIZE = 320;
constexpr int32_t TARN_ACK_LEN = 8;
constexpr int32_t TARN_ACK_TIMEOUT_MS = 8000;
// How often one screen page is sent again while the keyboard keeps refusing it.
constexpr int32_t TARN_PAGE_MAX_RESENDS = 5;
// The stack the reader thread asks for (the thread start gives the default stack below the
// platform's minimum).
constexpr size_t TARN_SERVICE_STACK = 4096;

// AccessData's nOper.
constexpr int32_t TARN_OPER_WRITE = 1;
constexpr int32_t TARN_OPER_READ = 2;

// GetPassword: the request went out but its answer could not be fetched. Discovery counts this
// as a code that does not match (a request that cannot be sent at all gives 0, accepted).
constexpr int32_t TARN_PSD_FETCH_FAILED = -1;

class CDevTarnKB : public CHidDev {
public:
    explicit CDevTarnKB(ST_DEV* record = nullptr);
    // Stops the reader thread (joined) before the handle and the ring go.
    ~CDevTarnKB() override;

    int32_t FindHIDDevice() override;
    int32_t StartService(HWND hWnd) override;
    int32_t GetHdMacroSize(const ST_MACRO* macro) override;
    int32_t ApplySetting(ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag, int32_t nData) override;
    int32_t StopService() override;
    void ClearHandle() override;
    int32_t ReadPower(BYTE* level, BYTE* charging) override;
    int32_t SyncCfg() override;
    int32_t ResetDevice(int32_t value) override;
    int32_t SetRealData(const BYTE* data, int32_t length, int32_t value) override;
    int32_t SetRealData2(const BYTE* data, int32_t length, int32_t value) override;
    int32_t SetLedMode(int32_t mode) override;
    int32_t AccessData_Page(const BYTE* data, int32_t length, int32_t frame, PageProgressFn progress) override;
    // 1 accepted, 0 failed or refused, -1 no acknowledgement.
    int32_t SetGIFParam(int32_t index, int32_t frames, int32_t delay, int32_t mode) override;
    int32_t SetScreenParam(const BYTE* data, int32_t length) override;
    int32_t SetMatrix(int32_t layer, const BYTE* data, int32_t length) override;
    int32_t GetMatrix(int32_t layer, BYTE* buffer, int32_t length) override;
    int32_t SetMacro(const BYTE* data, int32_t length) override;
    int32_t GetMacro(BYTE* buffer, int32_t length) override;
    int32_t SetLED(const BYTE* data, int32_t length) override;
    int32_t GetLED(BYTE* buffer, int32_t length) override;
    int32_t SetGame(int32_t group, const BYTE* data, int32_t length) override;
    int32_t GetGame(int32_t group, BYTE* buffer, int32_t length) override;
    int32_t SetLedRgbTab(const BYTE* data, int32_t length) override;
    int32_t GetLedRgbTab(BYTE* buffer, int32_t length) override;
    // With a proxy: the proxy's abort flag.
    int32_t IsAborted() override;

    // Slot 37: the hardware code of a key assignment for the record (the object's own when none is
    // given), or 0xFFFFFFFF (-1).
    virtual DWORD keyinfo_to_hardware_code(const ST_KEYINFO* key, const ST_DEV* record);
    // Slot 38.
    virtual int32_t GetRealData(BYTE* buffer, int32_t length);

    // Reads the 6-byte device code through the given handle (discovery calls it before the handle
    // is stored): 1 read, 0 without handle or when the request cannot be sent,
    // TARN_PSD_FETCH_FAILED when the answer cannot be fetched (code left zeroed).
    int32_t GetPassword(BYTE* code, intptr_t handle);

    // The feature report's id for this keyboard: 6 for protocol 24, 9 otherwise.
    BYTE ReportId() const;

    // Fields after the base, in declared order.
    std::unique_ptr<base::Event> m_hExitEvent;  // set by StopService to end the reader thread
    int32_t nMatrixLen = 0;                     // MatrixLen of the definition, copied by the apply
    int32_t nLedIndexLimit = 0;                 // the same value, bound of the colour-group LED indexes

private:
    void ServiceThread_Tarn();
    int32_t Block(BYTE cmd, BYTE sub, const BYTE* data, BYTE* out, int32_t length, int32_t delayMs, int32_t oper,
                  const char* failText);
    base::Thread m_Service;
    std::atomic<bool> m_bServiceRunning{false};
};

// The package loop of every block write and most reads: length bytes of data (written from data,
// or read into it) in ceil(length / 512) feature reports of command cmd and sub-command sub, each
// after delayMs. A read fetches each package's answer and fails when a fetch fails. 1 or 0.
int32_t AccessData(BYTE* data, CDevTarnKB* dev, intptr_t hDev, int32_t nOper, BYTE cmd, BYTE sub, int32_t length,
                   int32_t delayMs);

// Waits for the next acknowledgement in the device's ring (8 bytes into buffer): 0 received,
// -1 three foreign reports, -2 none within 8000 ms, -3 no buffer, -4 the device is gone.
int32_t wait_tarn_ack(CDevTarnKB* dev, BYTE* buffer);
// An acknowledgement naming packet `acked` while packet `sent` waits is a late one of an earlier
// page: `acked` lies 1 to 127 packets before `sent`, modulo 256.
bool tarn_ack_is_stale(BYTE acked, BYTE sent);
