// CDevComboFilm: the device object of one member (keyboard or mouse) of a combo receiver. The
// receiver's vendor interface carries 20-byte reports of report id 0x15 in the Moss framing:
//
//   0 report id | 1 command | 2 packages (answer: bit 7 error) | 3 package index |
//   4 sub-command << 4 | data bytes (0-14) | 5..18 data | 19 8-bit sum of bytes 0-18
//
// Each member writes through its own handle to the receiver. One service thread per receiver
// (ServiceThread_Combo, combo_service.h) reads every input report, puts every answer into the
// rings of both members (each waiter picks the answers to its own command) and turns the
// notifications (byte 1 = 0x0A: byte 3 the member, byte 5 the kind, byte 6 the value) into
// messages for the main window. The keyboard uses the Moss command numbers, the mouse the same
// plus 0x10 for its own blocks.
//
// The profile conversion is the Tarn keyboard's for the keyboard and the Tarn mouse's for the
// mouse: ApplySetting runs on a temporary object of that family whose proxy this object is.
//
// Known limits of the protocol, kept as they are:
// - The keyboard's SetOnBoard command 0x0A is the notification marker too: its answer is taken
//   for a notification of the keyboard member and never reaches the writer, so the write fails
//   after its resends. (The mouse's 0x1A is not affected.)
// - A write cannot be cancelled once it is under way (the waits take no abort event).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/hid_dev.h"
#include "core/keyinfo.h"

constexpr BYTE COMBO_REPORT_ID = 0x15;
constexpr int32_t COMBO_RING_SIZE = 1000;
// Package delays of block writes and of real-time frames.
constexpr int32_t COMBO_BLOCK_DELAY_MS = 15;
constexpr int32_t COMBO_FRAME_DELAY_MS = 10;
// How long a write package and a read wait for each answer.
constexpr int32_t COMBO_WRITE_WAIT_MS = 1500;
constexpr int32_t COMBO_READ_WAIT_MS = 1000;
// Resends of one write package after a time-out or an error answer; of a read request after a
// time-out; restarts of a read whose last package came before all the others.
constexpr int32_t COMBO_MAX_RESENDS = 5;
constexpr int32_t COMBO_READ_RESENDS = 2;
constexpr int32_t COMBO_MAX_RESTARTS = 5;
// Foreign reports one wait passes over before it gives up.
constexpr int32_t COMBO_MAX_FOREIGN = 20;

class CDevComboFilm : public CHidDev {
public:
    explicit CDevComboFilm(ST_DEV* record = nullptr);
    ~CDevComboFilm() override;

    // Members are found only through their receiver: 0.
    int32_t FindHIDDevice() override;
    // Joins the receiver's service thread, which then fills this object's ring (when the object's
    // record is a member of a known receiver); StopService leaves it.
    int32_t StartService(HWND hWnd) override;
    int32_t StopService() override;
    void ClearHandle() override;
    int32_t GetHdMacroSize(const ST_MACRO* macro) override;
    int32_t SyncCfg() override;
    // The member's online byte (m_bOnline), -1 when the receiver does not answer.
    int32_t CheckOnline() override;
    int32_t ApplySetting(ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag, int32_t nData) override;
    int32_t SetRealData(const BYTE* data, int32_t length, int32_t value) override;
    int32_t SetRealData2(const BYTE* data, int32_t length, int32_t value) override;
    int32_t SetLedMode(int32_t mode) override;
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
    // Slot 33: 1 when the index was read.
    int32_t GetOnBoard(int32_t value) override;
    int32_t GetOnBoard(BYTE* out) override;
    // Slot 37: the conversion is the Tarn families'; this object converts nothing.
    virtual DWORD keyinfo_to_hardware_code(const ST_KEYINFO* key, const ST_DEV* record);

    // A write of length bytes in 14-byte packages, each after delayMs and (unless the command has
    // bit 7 set) answered. 1 or 0.
    int32_t SendData(BYTE cmd, BYTE sub, const BYTE* data, int32_t length, int32_t bRetry, int32_t delayMs);
    // A read of length bytes: one request, answered in packages placed by their index. 1 or 0.
    int32_t ReadData(BYTE cmd, BYTE sub, BYTE* buffer, int32_t length);

    // True when the record is the receiver's keyboard (nDevType 1).
    bool IsKeyboard() const;

    // The receiver's exchange lock, shared by its members (set when the member joins its
    // receiver's service): one exchange at a time goes through a receiver.
    std::shared_ptr<std::recursive_mutex> m_pReceiverLock;

private:
    // The receiver's exchange lock taken (nothing when the member has not joined a receiver).
    std::unique_lock<std::recursive_mutex> LockReceiver();
    // The command of the record's kind: the keyboard's number, the mouse's plus 0x10.
    BYTE Cmd(BYTE keyboardCmd) const;
    int32_t Write(BYTE cmd, BYTE sub, const BYTE* data, int32_t length, const char* failText);
};

// Waits for the answer to cmd in the device's ring (20 bytes into buffer): 0, -1 twenty foreign
// reports, -2 time-out, -3 an error answer (or no buffer), -4 the receiver is gone.
int32_t wait_combo_reply(CDevComboFilm* dev, int32_t timeoutMs, BYTE* buffer, BYTE cmd);
