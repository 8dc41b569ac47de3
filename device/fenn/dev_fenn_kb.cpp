/*
 * Finds a wired Fenn keyboard among the enumerated HID interfaces and moves its settings as blocks
 * in feature reports. FindHIDDevice has to succeed first, because it stores the handles that the
 * block and music transfers use. Block writes go through WriteBlock and block reads through
 * ReadBlock; both build on SendCommand and GetCommand, which retry and keep the last error. Key
 * and macro conversion and the apply sequence are handed on to the fenn functions.
 */
#include "device/fenn/dev_fenn_kb.h"

#include <cstring>
#include <vector>

#include "core/devlist.h"
#include "core/helpers.h"
#include "core/log.h"
#include "device/discovery.h"
#include "device/fenn/fenn_apply.h"
#include "device/fenn/fenn_convert.h"
#include "platform/hid/hid.h"

namespace {

constexpr int kTries = 3;
// The pause also follows the last failed try, so a transfer that fails three times spends at least
// 600 ms here.
constexpr int kRetryPauseMs = 200;

bool IsVendor(const ST_HIDENTRY& e) { return e.nUsagePage == 0xFF00 && e.nUsage == 1; }
// The consumer-control interface carries no settings; seeing it only proves that the keyboard is
// plugged in.
bool IsMedia(const ST_HIDENTRY& e) { return e.nUsagePage == 0x000C && e.nUsage == 1; }

}  // namespace

CDevFennKB::CDevFennKB(ST_DEV* record) {
    m_nProtocol = HIDDEV_TAG_FENN_KB;
    pDEV = record;
    m_nReadDelay = 25;
    m_nLedNum = 126;
    m_hMain = m_hCmd = m_hMusic = 0;
    m_szPath.clear();
    m_hProgressWnd.store(nullptr);
    m_bReset = 0;
}

// The destructor is what closes the handles of an object dropped after a search, since StopService
// leaves them open.
CDevFennKB::~CDevFennKB() { ClearHandle(); }

void CDevFennKB::ClearHandle() {
    if (m_hMain) hid::HidClose(m_hMain);
    if (m_hCmd) hid::HidClose(m_hCmd);
    if (m_hMusic) hid::HidClose(m_hMusic);
    // Zeroed handles make a second call close nothing, and make later transfers fail as not
    // connected.
    m_hMain = m_hCmd = m_hMusic = 0;
    m_szPath.clear();
}

int32_t CDevFennKB::StartService(HWND hWnd) {
    CHidDev::StartService(hWnd);
    return 1;
}

// ---- transfers ----

int32_t CDevFennKB::SendCommand(BYTE reportId, int32_t length, intptr_t handle, const BYTE* data) {
    if (!data || length <= 0) return 0;
    // One byte longer than the data, because the report id goes in front of it.
    std::vector<BYTE> report((size_t)length + 1);
    report[0] = reportId;
    std::memcpy(report.data() + 1, data, (size_t)length);
    hid::HidError e = hid::HidError::NotConnected;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // A zero handle is not refused at once: it runs through all the tries and ends as
        // NotConnected.
        e = handle ? hid::HidSetFeature(handle, report.data(), report.size()) : hid::HidError::NotConnected;
        if (e == hid::HidError::Ok) return 1;
        DelayMs(kRetryPauseMs);
    }
    m_nLastError = (int32_t)e;
    pfnLog("SendCommand Err=%d", (int)e);
    return 0;
}

int32_t CDevFennKB::GetCommand(BYTE reportId, intptr_t handle, BYTE* buffer, int32_t length) {
    if (!buffer || length <= 0) return 0;
    std::vector<BYTE> report((size_t)length + 1);
    hid::HidError e = hid::HidError::NotConnected;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // Refilled for every try, so nothing a failed fetch left behind reaches the next one. The
        // caller's buffer is written only on success.
        std::fill(report.begin(), report.end(), 0);
        report[0] = reportId;
        e = handle ? hid::HidGetFeature(handle, report.data(), report.size()) : hid::HidError::NotConnected;
        if (e == hid::HidError::Ok) {
            std::memcpy(buffer, report.data() + 1, (size_t)length);
            return 1;
        }
        DelayMs(kRetryPauseMs);
    }
    m_nLastError = (int32_t)e;
    pfnLog("GetCommand Err=%d", (int)e);
    return 0;
}

int32_t CDevFennKB::WriteBlock(BYTE cmd, BYTE selector, BYTE marker, const BYTE* data, int32_t length) {
    if (!data || length < 0 || length > FENN_BLOCK_LEN) return 0;
    BYTE body[FENN_MAIN_REPORT_LEN - 1] = {};
    body[0] = cmd;
    body[1] = selector;
    body[2] = 0;
    body[3] = marker;
    // Body byte 7 is report byte 8 once SendCommand has put the id in front. A full block ends at
    // 7 + 1024 = 1031, exactly the size of body; a shorter one leaves zeros behind it.
    std::memcpy(body + 7, data, (size_t)length);
    auto lock = LockIo();
    return SendCommand(FENN_ID_MAIN, (int32_t)sizeof body, m_hMain, body);
}

int32_t CDevFennKB::ReadBlock(BYTE cmd, BYTE selector, BYTE* reply) {
    const BYTE request[FENN_READ_REQUEST_LEN - 1] = {(BYTE)(cmd | FENN_READ_BIT), selector, 0, 0, 0, 0};
    // Held over both the request and the fetch, so that no other transfer taking this lock can
    // come between them and change which block is answered.
    auto lock = LockIo();
    if (!SendCommand(FENN_ID_CMD, (int32_t)sizeof request, m_hCmd, request)) return 0;
    DelayMs(m_nReadDelay);
    std::memset(reply, 0, FENN_MAIN_REPORT_LEN);
    // The id is put back in front so that reply offsets match report offsets: the command echo is
    // at 1 and the data starts at 8.
    reply[0] = FENN_ID_MAIN;
    return GetCommand(FENN_ID_MAIN, m_hMain, reply + 1, FENN_MAIN_REPORT_LEN - 1);
}

// ---- blocks ----

int32_t CDevFennKB::SetProfile(const BYTE* block) {
    return WriteBlock(FENN_SET_PROFILE, FENN_SEL_PROFILE, 0, block, FENN_PROFILE_BLOCK_LEN);
}

int32_t CDevFennKB::GetProfileBlock(BYTE* block) {
    if (!block) return 0;
    BYTE reply[FENN_MAIN_REPORT_LEN];
    if (!ReadBlock(FENN_SET_PROFILE, FENN_SEL_PROFILE, reply)) return 0;
    // The echo must be 0x03 | 0x80 = 0x83; with another value the caller's block stays untouched.
    if (reply[1] != (FENN_SET_PROFILE | FENN_READ_BIT)) return 0;
    std::memcpy(block, reply + 8, FENN_PROFILE_BLOCK_LEN);
    return 1;
}

int32_t CDevFennKB::SetKeyMatrix(const BYTE* matrix) {
    return WriteBlock(FENN_SET_KEY_MATRIX, FENN_SEL_KEY_MATRIX, 0x40, matrix, FENN_BLOCK_LEN);
}

int32_t CDevFennKB::GetKeyMatrix(BYTE* matrix) {
    if (!matrix) return 0;
    BYTE reply[FENN_MAIN_REPORT_LEN];
    if (!ReadBlock(FENN_SET_KEY_MATRIX, FENN_SEL_KEY_MATRIX, reply)) return 0;
    std::memcpy(matrix, reply + 8, FENN_BLOCK_LEN);
    return 1;
}

// No length is passed, so data must hold the full 1024 bytes even when the macros fill less.
int32_t CDevFennKB::SetMacroData(int32_t block, const BYTE* data) {
    if (block < 0 || block >= 4) return 0;
    return WriteBlock(FENN_SET_MACRO_DATA, (BYTE)(FENN_SEL_MACRO0 + 4 * block), 0x40, data, FENN_BLOCK_LEN);
}

int32_t CDevFennKB::SetLedMatrix(BYTE selector, const BYTE* data) {
    return WriteBlock(FENN_SET_LED_MATRIX, selector, 0x40, data, FENN_BLOCK_LEN);
}

int32_t CDevFennKB::SetLedRgbTab(const BYTE* data, int32_t length) {
    if (length > FENN_BLOCK_LEN) return 0;
    return WriteBlock(FENN_SET_LED_RGB_TAB, FENN_SEL_LED_RGB_TAB, 0x40, data, length);
}

int32_t CDevFennKB::GetLedRgbTab(BYTE* buffer, int32_t length) {
    if (!buffer || length < 0 || length > FENN_BLOCK_LEN) return 0;
    BYTE reply[FENN_MAIN_REPORT_LEN];
    if (!ReadBlock(FENN_SET_LED_RGB_TAB, FENN_SEL_LED_RGB_TAB, reply)) return 0;
    if (reply[1] != (FENN_SET_LED_RGB_TAB | FENN_READ_BIT)) return 0;
    std::memcpy(buffer, reply + 8, (size_t)length);
    return 1;
}

// ---- music ----

int32_t CDevFennKB::SetRealData(const BYTE* data, int32_t length, int32_t /*value*/) {
    if (!data || length < 0 || length > FENN_MUSIC_DATA_LEN || !m_hMusic) return 0;
    // The header gives the full data length whatever was passed: 378 is 0x017A, sent as 0x7A,
    // 0x01. Shorter data is followed by zeros.
    BYTE frame[FENN_MUSIC_REPORT_LEN] = {FENN_ID_MUSIC, 0x0A, (BYTE)(FENN_MUSIC_DATA_LEN & 0xFF),
                                         (BYTE)(FENN_MUSIC_DATA_LEN >> 8)};
    std::memcpy(frame + 4, data, (size_t)length);
    hid::HidError e = hid::HidSetFeature(m_hMusic, frame, sizeof frame);
    if (e != hid::HidError::Ok) {
        m_nLastError = (int32_t)e;
        pfnLog("SendMusicData Err=0x%x", (unsigned)e);
        return 0;
    }
    return 1;
}

// ---- code, state ----

int32_t CDevFennKB::GetPassword(BYTE* code, intptr_t hCmd) {
    // The handle is a parameter because FindHIDDevice asks for the code before it has stored
    // m_hCmd.
    if (!code || !hCmd) return 0;
    std::memset(code, 0, 6);
    const BYTE request[FENN_PSD_REQUEST_LEN - 1] = {0x05, 0x81, 0, 0, 0, 0, 0, 0};
    auto lock = LockIo();
    if (!SendCommand(FENN_ID_CMD, (int32_t)sizeof request, hCmd, request)) return 0;
    DelayMs(m_nReadDelay);
    BYTE answer[FENN_PSD_ANSWER_LEN - 1] = {};
    if (!GetCommand(FENN_ID_CMD, hCmd, answer, (int32_t)sizeof answer)) return 0;
    // The first answer byte must be 1 for the six code bytes after it to count; otherwise code
    // stays zeroed.
    if (answer[0] != 1) return 0;
    std::memcpy(code, answer + 1, 6);
    return 1;
}

int32_t CDevFennKB::SyncCfg() {
    hid::HidAttributes a;
    if (m_hMain && hid::HidGetAttributes(m_hMain, &a) == hid::HidError::Ok) {
        m_nVer = a.version;
        pfnLog("FW Version=0x%x", (unsigned)m_nVer);
    } else {
        // A version that cannot be read is only logged: m_nVer keeps its value and the sync still
        // counts as done.
        pfnLog("GetVersionNumber failed!");
    }
    m_bSyncOK = 1;
    return 1;
}

// Handles stay in locals until the keyboard is accepted, so a failed search leaves the handles and
// path already held as they were.
int32_t CDevFennKB::FindHIDDevice() {
    if (!pDEV) return 0;
    ST_DEV* d = pDEV;
    hid::HidHandle hMain = 0, hCmd = 0, hMusic = 0;
    const ST_HIDENTRY* mainEntry = nullptr;
    bool bMedia = false, bMismatch = false;
    auto open = [](const ST_HIDENTRY& e) {
        hid::HidHandle h = 0;
        return hid::HidOpen(e.szDevPath, &h) == hid::HidError::Ok ? h : 0;
    };
    for (const ST_HIDENTRY& e : HidTable) {
        if (e.szDevPath.empty() || e.nVID != d->VID || e.nPID != d->PID) continue;
        if (IsMedia(e)) {
            bMedia = true;
            continue;
        }
        if (!IsVendor(e)) continue;
        if (e.nFeatureLen == (uint32_t)FENN_MAIN_REPORT_LEN && !hMain) {
            hMain = open(e);
            // Without the main or the command interface the keyboard cannot be used, so a failed
            // open ends the walk. A failed music open does not.
            if (!hMain) break;
            mainEntry = &e;
        } else if (e.nFeatureLen == (uint32_t)FENN_CMD_REPORT_LEN && !hCmd) {
            hCmd = open(e);
            if (!hCmd) break;
        } else if (e.nFeatureLen == (uint32_t)FENN_MUSIC_REPORT_LEN && !hMusic) {
            hMusic = open(e);
        }
    }
    pfnLog("CDevFennKB::FindHIDDevice for %s, hDev=%x, hCmd=%x, hMusic=%x, bMedia=%d, id=%04x_%04x", d->szName.c_str(),
           (unsigned)hMain, (unsigned)hCmd, (unsigned)hMusic, bMedia ? 1 : 0, d->VID, d->PID);
    if (hMain && hCmd) {
        bool accept = true;
        // The code is compared only when byte 0, 4 or 5 of the record's code is set; otherwise
        // matching ids are enough.
        if (d->nPsd[0] || d->nPsd[4] || d->nPsd[5]) {
            BYTE code[6] = {};
            // A code that cannot be read does not reject the keyboard; one that differs does.
            if (GetPassword(code, hCmd) && std::memcmp(code, d->nPsd, 6) != 0) {
                pfnLog("Psd unmatch: gVar.nPsd=%x,%x,%x,%x,%x,%x, nDevPsd=%x,%x,%x,%x,%x,%x", d->nPsd[0], d->nPsd[1],
                       d->nPsd[2], d->nPsd[3], d->nPsd[4], d->nPsd[5], code[0], code[1], code[2], code[3], code[4],
                       code[5]);
                accept = false;
                bMismatch = true;
            }
        }
        if (accept) {
            // Has to come before the assignments and SetPath, since it closes the old handles and
            // clears the path.
            ClearHandle();
            m_hMain = hMain;
            m_hCmd = hCmd;
            m_hMusic = hMusic;
            m_nVer = 0;
            m_bMediaOnly = 0;
            SetPath(mainEntry->szDevPath);
            m_bWireless = LINK_WIRED;
            DelayMs(30);
            SyncCfg();
            return 1;
        }
    }
    if (bMedia && (!hMain || !hCmd)) m_bMediaOnly = 1;
    if (hMain) hid::HidClose(hMain);
    if (hCmd) hid::HidClose(hCmd);
    if (hMusic) hid::HidClose(hMusic);
    // Media seen with a vendor interface missing gives FIND_ACCESS_DENIED. A code mismatch needs
    // both handles open, so it gives 0.
    return find_result_without_interface(bMedia && (!hMain || !hCmd), false, bMismatch);
}

// ---- conversion and apply ----

int32_t CDevFennKB::GetHdMacroSize(const ST_MACRO* macro) {
    if (!macro) return 0;
    if (fenn::hd_macro_fits(macro)) return fenn::HD_MACRO_LEN;
    // Without a record or its definition, the fixed macro area stands in as the limit.
    const int32_t buffer = (pDEV && pDEV->pVar) ? pDEV->pVar->nMacroBufferSize : (int32_t)fenn::MACRO_AREA;
    return buffer + 1;
}

DWORD CDevFennKB::keyinfo_to_hardware_code(const ST_KEYINFO* key, const ST_DEV* /*record*/) {
    if (!key) return fenn::NO_CODE;
    return fenn::keyinfo_to_hardware_code(*key);
}

int32_t CDevFennKB::StMacro_To_HdMacro(const ST_MACRO* macro, BYTE* out) {
    return fenn::StMacro_To_HdMacro(macro, out);
}

int32_t CDevFennKB::ApplySetting(ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag, int32_t nData) {
    return fenn_apply_setting(this, profile, hProgress, progressMsg, nFlag, nData);
}
