// CDevMoss: the device object of a wireless device behind a Moss receiver. The receiver's vendor
// interface carries 20-byte reports of report id 0x13 both ways:
//
//   0 report id | 1 command | 2 packages (answer: bit 7 error) | 3 package index |
//   4 sub-command << 4 | data bytes (0-14) | 5..18 data | 19 8-bit sum of bytes 0-18
//
// A block is written in 14-byte packages, each answered by the receiver; a block is read by one
// request that the device answers with a series of packages. The reader thread (ServiceThread_Moss)
// puts every answer into the object's ring, where the waiting writer finds it, and posts the
// notifications (byte 1 = 0x0A: online state, DPI level, battery) to the owner window as the
// device event word (WM_DEVICE_BEHAVIOR).
//
// The profile conversion is the Tarn keyboard's: ApplySetting, GetHdMacroSize and SetLedMode run
// on a temporary CDevTarnKB whose proxy this object is, so every block lands here.
//
// Known limits of the protocol, kept as they are:
// - SetOnBoard's command 0x0A is the notification marker too: its answer is taken for a
//   notification and never reaches the writer.
// - A write to the receiver cannot be cancelled once it is under way: the 500 ms write time-out is
//   the HID layer's, so it is approximate.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>

#include "core/hid_dev.h"
#include "core/keyinfo.h"
#include "platform/base/sync.h"

constexpr int32_t MOSS_REPORT_LEN = 20;
constexpr BYTE MOSS_REPORT_ID = 0x13;
constexpr int32_t MOSS_PACKAGE_DATA = 14;
constexpr int32_t MOSS_RING_SIZE = 1000;
// Byte 1 of an input report that is a notification, and the kind (byte 5) of the online state.
constexpr BYTE MOSS_NOTIFY = 0x0A;
constexpr BYTE MOSS_KIND_ONLINE = 2;
// Byte 0 of the reader's own report that says the receiver is gone.
constexpr BYTE MOSS_GONE = 0xFF;
// How often a package or a read request is sent again after a time-out or an error answer.
constexpr int32_t MOSS_MAX_RESENDS = 5;
// How often a read starts over because a package was missing at its end.
constexpr int32_t MOSS_MAX_RESTARTS = 5;
// How many error answers or foreign reports one read takes before it fails.
constexpr int32_t MOSS_MAX_BAD_ANSWERS = 20;
constexpr size_t MOSS_SERVICE_STACK = 4096;

// The 8-bit sum of bytes 0-18 of a report.
BYTE moss_checksum(const BYTE* report);
// Builds a report: id, command, packages, index, sub << 4 | count, count data bytes (zeros when
// data is null), sum.
void moss_build_report(BYTE* report, BYTE reportId, BYTE cmd, BYTE packages, BYTE index, BYTE sub, const BYTE* data,
                       int32_t count);
// An answer that reports an error: bit 7 of byte 2 or of byte 1. Receivers use either.
bool moss_error_answer(const BYTE* report);

// Writes one report on a raw handle: 1 or 0.
int32_t SendData_Moss(intptr_t hDev, const BYTE* report, int32_t timeoutMs);
// Reads one input report of a raw handle (timeoutMs -1: no limit): 0 read, -1 error, -2 time-out,
// -3 the receiver is gone.
int32_t GetData_Moss(intptr_t hDev, BYTE* buffer, int32_t timeoutMs);
// A read on a raw handle before a device object exists: 1, 0, or -2 after the last time-out.
int32_t SendCMD_Moss(intptr_t hDev, BYTE reportId, BYTE cmd, BYTE* buffer, int32_t length, int32_t bLogTimeout,
                     int32_t tries);

// The set of package indexes one read has seen (an index is a device byte: any of 256).
class MossSeen {
public:
    void Clear() { bits_.reset(); }
    // true when the index is new.
    bool Add(BYTE index) {
        if (bits_.test(index)) return false;
        bits_.set(index);
        return true;
    }
    int32_t Count() const { return (int32_t)bits_.count(); }

private:
    std::bitset<256> bits_;
};

class CDevMoss : public CHidDev {
public:
    explicit CDevMoss(ST_DEV* record = nullptr);
    // Stops the reader thread (joined) before the handle and the ring go.
    ~CDevMoss() override;

    int32_t FindHIDDevice() override;
    // Starts the reader thread and makes the abort event.
    int32_t StartService(HWND hWnd) override;
    int32_t StopService() override;
    void ClearHandle() override;
    int32_t GetHdMacroSize(const ST_MACRO* macro) override;
    int32_t ReadPower(BYTE* level, BYTE* charging) override;
    int32_t SyncCfg() override;
    // Asks the receiver whether its device is online: m_bOnline becomes the answer, or -1 when the
    // receiver does not answer; returns that value.
    int32_t CheckOnline() override;
    int32_t ResetDevice(int32_t value) override;
    int32_t ApplySetting(ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag, int32_t nData) override;
    int32_t SetRealData(const BYTE* data, int32_t length, int32_t value) override;
    int32_t SetRealData2(const BYTE* data, int32_t length, int32_t value) override;
    int32_t SetLedMode(int32_t mode) override;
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
    int32_t SetOnBoard(int32_t index) override;
    // Slot 33: reads the on-board index (kept in m_nLastOnBoard).
    int32_t GetOnBoard(int32_t value) override;
    int32_t GetOnBoard(BYTE* out) override;
    // Slot 37: a Moss object converts nothing itself.
    virtual DWORD keyinfo_to_hardware_code(const ST_KEYINFO* key, const ST_DEV* record);

    // A write of length bytes in 14-byte packages of command cmd and sub-command sub, each after
    // delayMs, each answered (unless the command has bit 7 set or is 0x06). 1 or 0.
    int32_t AccessData(BYTE cmd, BYTE sub, const BYTE* data, int32_t length, int32_t bRetry, int32_t delayMs);
    // A read of length bytes (buffer null: the answer is the acknowledgement). 1 or 0.
    int32_t SendCMD(BYTE cmd, BYTE sub, BYTE* buffer, int32_t length);

    bool ServiceRunning() const { return m_bServiceRunning.load(); }

    // Fields after the base, in declared order.
    std::unique_ptr<base::Event> m_hExitEvent;  // set by StopService to end the reader thread
    BYTE m_nLastOnBoard = 0;                    // the index GetOnBoard read last

private:
    friend int32_t wait_moss_reply(CDevMoss* dev, BYTE cmd, int32_t timeoutMs, BYTE* buffer, BYTE* index);
    int32_t Read(BYTE cmd, BYTE sub, BYTE* buffer, int32_t length, bool evenOffline);
    void ServiceThread_Moss();
    void HandlePacket(const BYTE* report);
    int32_t Write(BYTE cmd, BYTE sub, const BYTE* data, int32_t length, const char* failText);
    int32_t ReplyTimeout(int32_t normal, int32_t ic2481) const;

    base::Thread m_Service;
    std::atomic<bool> m_bServiceRunning{false};
    std::atomic<bool> m_bExit{false};
};

// Waits for the receiver's answer to cmd in the device's ring (20 bytes into buffer, the package
// index into *index when asked): 0, -1 twenty foreign reports, -2 time-out or abort, -3 an error
// answer (or no buffer), -4 the receiver is gone.
int32_t wait_moss_reply(CDevMoss* dev, BYTE cmd, int32_t timeoutMs, BYTE* buffer, BYTE* index);
