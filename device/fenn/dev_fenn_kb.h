// CDevFennKB: the device class of the Fenn keyboards (protocol number 22, protocol tag 0xC5B0).
// A Fenn keyboard is always on a cable and offers three vendor interfaces on usage page 0xFF00,
// usage 1, told apart by their feature report length: the main interface (1032 bytes, report id 6)
// carries every block written or read, the command interface (6 bytes, report id 5) takes the
// short request that precedes every read and the device-code request, and the music interface
// (382 bytes, report id 8) takes real-time music frames. There is no reader thread and no
// acknowledgement: a write is one feature report with up to three tries; a read is a request on
// the command interface, a pause, and a feature fetch on the main interface.
//
// The conversions (fenn_convert) and the apply (fenn_apply) of this family live beside this file.
#pragma once

#include <cstdint>

#include "core/hid_dev.h"
#include "core/keyinfo.h"

struct ST_HIDENTRY;

// Feature report lengths (report-id byte included) of the three interfaces.
constexpr int32_t FENN_MAIN_REPORT_LEN = 1032;
constexpr int32_t FENN_CMD_REPORT_LEN = 6;
constexpr int32_t FENN_MUSIC_REPORT_LEN = 382;
// Report ids.
constexpr BYTE FENN_ID_CMD = 5;
constexpr BYTE FENN_ID_MAIN = 6;
constexpr BYTE FENN_ID_MUSIC = 8;
// The data field of a main-interface report, from byte 8.
constexpr int32_t FENN_BLOCK_LEN = 1024;
constexpr int32_t FENN_PROFILE_BLOCK_LEN = 254;
// The data field of a music frame, from byte 4.
constexpr int32_t FENN_MUSIC_DATA_LEN = 378;
// Lengths the command interface is given, report id included: a read request, the device-code
// request and its answer.
constexpr int32_t FENN_READ_REQUEST_LEN = 7;
constexpr int32_t FENN_PSD_REQUEST_LEN = 9;
constexpr int32_t FENN_PSD_ANSWER_LEN = 8;

// Commands (the read of a block is its write command with bit 7 set) and selectors.
constexpr BYTE FENN_SET_PROFILE = 0x03;
constexpr BYTE FENN_SET_KEY_MATRIX = 0x04;
constexpr BYTE FENN_SET_MACRO_DATA = 0x05;
constexpr BYTE FENN_SET_LED_RGB_TAB = 0x08;
constexpr BYTE FENN_SET_LED_MATRIX = 0x09;
constexpr BYTE FENN_READ_BIT = 0x80;
constexpr BYTE FENN_SEL_PROFILE = 0xB6;
constexpr BYTE FENN_SEL_KEY_MATRIX = 0xD4;
constexpr BYTE FENN_SEL_MACRO0 = 0xDC;  // blocks 0-3: 0xDC, 0xE0, 0xE4, 0xE8
constexpr BYTE FENN_SEL_LED_RGB_TAB = 0xB8;
constexpr BYTE FENN_SEL_LED_MATRIX0 = 0xBC;  // first half; 0xC0 the second
constexpr BYTE FENN_SEL_LED_MATRIX1 = 0xC0;

class CDevFennKB : public CHidDev {
public:
    explicit CDevFennKB(ST_DEV* record = nullptr);
    ~CDevFennKB() override;

    int32_t FindHIDDevice() override;
    int32_t StartService(HWND hWnd) override;
    int32_t StopService() override { return 1; }
    intptr_t GetHandle() override { return m_hMain; }
    void ClearHandle() override;
    // 128 for a macro whose events fit its 128-byte slot; one more than the definition's macro
    // memory for a macro that does not, so that the key page's space check refuses it.
    int32_t GetHdMacroSize(const ST_MACRO* macro) override;
    int32_t SyncCfg() override;
    int32_t GetOnline(BYTE* /*online*/) override { return 1; }
    int32_t ApplySetting(ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag, int32_t nData) override;
    // SendMusicData: one music frame of at most 378 bytes on the music interface, no retry.
    int32_t SetRealData(const BYTE* data, int32_t length, int32_t value) override;
    int32_t SetLedMode(int32_t /*mode*/) override { return 1; }
    int32_t SetLedRgbTab(const BYTE* data, int32_t length) override;
    int32_t GetLedRgbTab(BYTE* buffer, int32_t length) override;

    // Slot 37: the hardware code of a key assignment, or 0xFFFFFFFF (-1). The second argument is
    // not used.
    virtual DWORD keyinfo_to_hardware_code(const ST_KEYINFO* key, const ST_DEV* record);
    // Slot 38: the macro in device form into out (128 bytes); the byte count, 0 without out.
    virtual int32_t StMacro_To_HdMacro(const ST_MACRO* macro, BYTE* out);

    // The blocks of the main interface (1 or 0).
    int32_t SetProfile(const BYTE* block);                  // 254 bytes
    int32_t GetProfileBlock(BYTE* block);                   // 254 bytes; the reply must echo 0x83
    int32_t SetKeyMatrix(const BYTE* matrix);               // 1024 bytes
    int32_t GetKeyMatrix(BYTE* matrix);                     // 1024 bytes
    int32_t SetMacroData(int32_t block, const BYTE* data);  // block 0-3, 1024 bytes
    int32_t SetLedMatrix(BYTE selector, const BYTE* data);  // 0xBC or 0xC0, 1024 bytes

    // The 6-byte device code through the command interface given: 1 read, 0 failed.
    int32_t GetPassword(BYTE* code, intptr_t hCmd);

    // The report transfers: one feature report of id + length data bytes (up to three tries, 200 ms
    // apart), and one feature fetch of id + length bytes whose data is copied out.
    int32_t SendCommand(BYTE reportId, int32_t length, intptr_t handle, const BYTE* data);
    int32_t GetCommand(BYTE reportId, intptr_t handle, BYTE* buffer, int32_t length);
    // The HID layer's error of the last failed transfer (0 none).
    int32_t LastError() const { return m_nLastError; }

    // Fields after the base, in declared order.
    intptr_t m_hMain = 0;   // the main interface; GetHandle returns it
    intptr_t m_hCmd = 0;    // the command interface
    intptr_t m_hMusic = 0;  // the music interface; may be none
    int32_t m_nReadDelay = 25;
    int32_t m_nLedNum = 126;

private:
    // One write of the main interface: command, selector, the 0x40 marker of the 1024-byte blocks,
    // length data bytes from byte 8.
    int32_t WriteBlock(BYTE cmd, BYTE selector, BYTE marker, const BYTE* data, int32_t length);
    // One read: the request on the command interface, the pause, the fetch on the main interface;
    // the whole 1032-byte reply into reply.
    int32_t ReadBlock(BYTE cmd, BYTE selector, BYTE* reply);
    int32_t m_nLastError = 0;
};
