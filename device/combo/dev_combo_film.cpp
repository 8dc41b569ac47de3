/*
 * Exchanges blocks of data with one member, keyboard or mouse, of a combo receiver in 20-byte
 * reports. Requests go out on the object's own handle, but answers come back through m_Ring, which
 * the receiver's service thread fills once StartService has joined the member to it. SendData and
 * ReadData run the exchanges under the object's lock and then the receiver's lock, with
 * wait_combo_reply picking out the answers to the current command. The block commands and SyncCfg
 * sit on these two, while ApplySetting hands a profile to a temporary Tarn object that gets this
 * object as its proxy.
 */
#include "device/combo/dev_combo_film.h"

#include <cstring>

#include "core/devdefs.h"
#include "core/devlist.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/ui_text.h"
#include "device/combo/combo_service.h"
#include "device/moss/dev_moss.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "device/tarn_ms/dev_tarn_ms.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/hid/hid.h"
#include "platform/ui/window.h"

namespace {

// Rounds up, so a partly filled last package counts: with 14 bytes a package, 28 bytes give 41 /
// 14 = 2 and 29 bytes give 42 / 14 = 3.
int32_t packages_of(int32_t length) { return (length + MOSS_PACKAGE_DATA - 1) / MOSS_PACKAGE_DATA; }

// Places an answer's data (the low nibble of byte 4, at most 14) at its index x 14 within a
// buffer of length bytes; the bytes placed.
int32_t place_package(BYTE* buffer, int32_t length, const BYTE* r) {
    // The index comes from the device, so it is checked against the buffer before the copy. With a
    // buffer of 20 bytes, index 1 starts at 14 and has room for 6 bytes, and index 2 would start
    // at 28 and places nothing.
    const int32_t offset = r[3] * MOSS_PACKAGE_DATA;
    if (offset >= length) return 0;
    int32_t n = r[4] & 0x0F;
    // The nibble can say 15, one more than a package holds.
    if (n > MOSS_PACKAGE_DATA) n = MOSS_PACKAGE_DATA;
    if (n > length - offset) n = length - offset;
    std::memcpy(buffer + offset, r + 5, (size_t)n);
    return n;
}

}  // namespace

CDevComboFilm::CDevComboFilm(ST_DEV* record) {
    m_nProtocol = HIDDEV_TAG_COMBO;
    pDEV = record;
    m_hDev = 0;
    m_szPath.clear();
    // The ring has to exist before the object joins a service, since the thread may write into it
    // from then on.
    m_Ring.Create(COMBO_RING_SIZE);
}

// The thread writes to a ring while it holds the service entry's lock, and combo_member_leave
// takes the same lock. Once the leave returns no write is under way, so the ring can be destroyed.
CDevComboFilm::~CDevComboFilm() {
    // The service thread writes into the ring: it lets go of this object first.
    combo_member_leave(this);
    pfnLog("CDevComboFilm::ClearHandle");
    if (m_hDev) hid::HidClose(m_hDev);
    m_hDev = 0;
    m_szPath.clear();
    m_Ring.Destroy();
}

// An object without a record counts as not a keyboard, so Cmd then gives the mouse commands.
bool CDevComboFilm::IsKeyboard() const { return pDEV && pDEV->nDevType == DEV_TYPE_KEYBOARD; }

// Returns a lock that owns nothing when the member has not joined a service. The mutex is shared
// with the service entry and stays with the member after it leaves, so an exchange still running
// then keeps a valid lock.
std::unique_lock<std::recursive_mutex> CDevComboFilm::LockReceiver() {
    if (!m_pReceiverLock) return {};
    return std::unique_lock<std::recursive_mutex>(*m_pReceiverLock);
}

// The mouse's command is the keyboard's plus 0x10: 0x01 becomes 0x11 and 0x44 becomes 0x54.
// Commands sent without this call have the same number for both members.
BYTE CDevComboFilm::Cmd(BYTE keyboardCmd) const { return IsKeyboard() ? keyboardCmd : (BYTE)(keyboardCmd + 0x10); }

int32_t CDevComboFilm::FindHIDDevice() {
    pfnLog("CDevComboFilm::FindHIDDevice for %s", pDEV ? pDEV->szShortName.c_str() : "");
    return 0;
}

int32_t CDevComboFilm::StartService(HWND hWnd) {
    CHidDev::StartService(hWnd);
    combo_member_join(this);
    return 1;
}

// Stops only the flow of answers into the ring; the handle stays open until ClearHandle or the
// destructor.
int32_t CDevComboFilm::StopService() {
    combo_member_leave(this);
    return 1;
}

void CDevComboFilm::ClearHandle() {
    pfnLog("CDevComboFilm::ClearHandle");
    if (m_hDev) hid::HidClose(m_hDev);
    // With the handle at 0, SendData and ReadData return 0 before they touch the ring or the
    // receiver.
    m_hDev = 0;
    m_szPath.clear();
}

// ---------------------------------------------------------------------------------------------
// The exchange

int32_t wait_combo_reply(CDevComboFilm* dev, int32_t timeoutMs, BYTE* buffer, BYTE cmd) {
    if (!dev || !buffer) return WAIT_REPLY_ERROR;
    // Both members' rings get the receiver's answers, so some belong to the other member's
    // commands and are passed over, up to a limit. The timeout applies to each read, not to the
    // whole wait.
    for (int foreign = 0; foreign < COMBO_MAX_FOREIGN; ++foreign) {
        if (dev->m_Ring.Read(buffer, MOSS_REPORT_LEN, timeoutMs, nullptr) != MOSS_REPORT_LEN) return WAIT_REPLY_TIMEOUT;
        // Tested first because the other bytes of this report are 0 and would pass for an ordinary
        // foreign answer.
        if (buffer[0] == COMBO_GONE) return WAIT_REPLY_UNPLUGGED;
        // Bit 7 of byte 2 marks a failed answer; the low seven bits are the package count ReadData
        // uses. The bit is tested before the command, so a failed answer ends the wait whatever
        // command it names.
        if (buffer[2] & 0x80) return WAIT_REPLY_ERROR;
        if (buffer[1] == cmd) return WAIT_REPLY_OK;
    }
    return WAIT_REPLY_FOREIGN;
}

int32_t CDevComboFilm::SendData(BYTE cmd, BYTE sub, const BYTE* data, int32_t length, int32_t bRetry, int32_t delayMs) {
    if (!m_hDev || length <= 0) {
        pfnLog("CDevComboFilm::SendData param err, m_hDev=%x, nBytesToWrite=%d", (unsigned)m_hDev, length);
        return 0;
    }
    // The object's own lock comes first, then the receiver's; keep this order wherever both are
    // taken. They are held for the whole block, so the other member's packages cannot come between
    // these.
    auto lock = LockIo();
    auto receiver = LockReceiver();
    // Cleared after the locks are held, so that answers which arrived while waiting for them, or
    // late ones to an earlier command, are not taken for answers to this one.
    m_Ring.Clear();
    const int32_t packages = packages_of(length);
    BYTE report[MOSS_REPORT_LEN];
    BYTE answer[MOSS_REPORT_LEN];
    for (int32_t p = 0; p < packages; ++p) {
        const int32_t offset = p * MOSS_PACKAGE_DATA;
        // The last package carries the rest: 30 bytes go out as 14, 14 and 2.
        const int32_t n = length - offset < MOSS_PACKAGE_DATA ? length - offset : MOSS_PACKAGE_DATA;
        // The count starts again for each package, so with bRetry a package is sent at most
        // COMBO_MAX_RESENDS + 1 times.
        for (int32_t resends = 0;; ++resends) {
            DelayMs(delayMs);
            moss_build_report(report, COMBO_REPORT_ID, cmd, (BYTE)packages, (BYTE)p, sub,
                              data ? data + offset : nullptr, n);
            if (!SendData_Moss(m_hDev, report, 500)) {
                pfnLog("!! CDevComboFilm::SendData: send package %d err=0x%x", p, 0u);
                return 0;
            }
            // Commands with bit 7 set, such as the frames 0x88 and 0x8E, wait for no answer.
            if (cmd & 0x80) break;
            const int32_t w = wait_combo_reply(this, COMBO_WRITE_WAIT_MS, answer, cmd);
            if (w == WAIT_REPLY_OK) break;
            // Only a timeout or a failed answer is worth a resend. A receiver that is gone, or too
            // many foreign answers, ends the block at once.
            if (w == WAIT_REPLY_TIMEOUT || w == WAIT_REPLY_ERROR) {
                if (bRetry && resends < COMBO_MAX_RESENDS) continue;
                pfnLog("!! CDevComboFilm::SendData: %s err, cmd=0x%x, package=%d",
                       w == WAIT_REPLY_TIMEOUT ? "timeout" : "crc", cmd, p);
                return 0;
            }
            pfnLog("!! CDevComboFilm::SendData: read err, cmd=0x%x, nRet=%d, package=%d", cmd, w, p);
            return 0;
        }
    }
    return 1;
}

// One request brings the whole block back in several packages. Returns 1 only when the block is
// complete; after a 0 the buffer may hold part of it.
int32_t CDevComboFilm::ReadData(BYTE cmd, BYTE sub, BYTE* buffer, int32_t length) {
    if (!m_hDev || !buffer || length <= 0) return 0;
    auto lock = LockIo();
    auto receiver = LockReceiver();
    m_Ring.Clear();
    BYTE report[MOSS_REPORT_LEN];
    BYTE r[MOSS_REPORT_LEN];
    // Timeouts and incomplete collections are counted apart, and neither count is reset by a new
    // request, so together they bound the number of requests.
    int32_t resends = 0, restarts = 0;
    int32_t packages = 0, index = 0, copied = 0;
    for (;;) {
        moss_build_report(report, COMBO_REPORT_ID, cmd, 1, 0, sub, nullptr, 0);
        if (!SendData_Moss(m_hDev, report, 500)) {
            pfnLog("!! ReadData: send err=0x%x, cmd=0x%x", 0u, cmd);
            return 0;
        }
        // A new collection: the data sits at each package's index x 14, each index counted once.
        std::memset(buffer, 0, (size_t)length);
        MossSeen seen;
        copied = 0;
        bool again = false;
        while (!again) {
            const int32_t w = wait_combo_reply(this, COMBO_READ_WAIT_MS, r, cmd);
            if (w == WAIT_REPLY_OK) {
                // Seven bits allow 127 packages, so one read can bring at most 127 x 14 = 1778
                // bytes.
                packages = r[2] & 0x7F;
                index = r[3];
                if (index >= packages || !seen.Add(r[3])) continue;  // a repeat, or no package of it
                copied += place_package(buffer, length, r);
                if (index != packages - 1) continue;
                // The last index closes the collection even if earlier packages are missing. For
                // 30 bytes, packages 0 and 2 of 3 give a count of 2 and 14 + 2 = 16 bytes, so the
                // whole block is requested again. A device that sends fewer bytes than asked for
                // fails here too.
                if (seen.Count() == packages && copied >= length) return 1;
                if (++restarts > COMBO_MAX_RESTARTS) {
                    pfnLog("!! ReadData: packages missing, hDev=%x, cmd=0x%x, nPackages=%d, inx=%d, nCopys=%d",
                           (unsigned)m_hDev, cmd, packages, index, copied);
                    return 0;
                }
                again = true;
            } else if (w == WAIT_REPLY_TIMEOUT) {
                if (resends++ < COMBO_READ_RESENDS) {
                    again = true;
                    continue;
                }
                pfnLog("!! ReadData: timeout, hDev=%x, cmd=0x%x, nPackages=%d, inx=%d, nCopys=%d", (unsigned)m_hDev,
                       cmd, packages, index, copied);
                return 0;
            } else if (w == WAIT_REPLY_UNPLUGGED) {
                pfnLog("!! ReadData: read err, hDev=%x, cmd=0x%x, nPackages=%d, inx=%d, nCopys=%d", (unsigned)m_hDev,
                       cmd, packages, index, copied);
                return 0;
            }
            // -1, -3: the next answer.
        }
    }
}

// Sends a block with resends allowed and the block delay before each package. A null failText
// leaves the failure to SendData's own log line.
int32_t CDevComboFilm::Write(BYTE cmd, BYTE sub, const BYTE* data, int32_t length, const char* failText) {
    const int32_t r = SendData(cmd, sub, data, length, 1, COMBO_BLOCK_DELAY_MS);
    if (!r && failText) pfnLog("%s", failText);
    return r;
}

// ---------------------------------------------------------------------------------------------
// The command table

int32_t CDevComboFilm::SetMatrix(int32_t layer, const BYTE* data, int32_t length) {
    pfnLog("CDevComboFilm::SetMatrix layer=%d", layer);
    return Write(Cmd(0x01), (BYTE)layer, data, length, nullptr);
}
int32_t CDevComboFilm::GetMatrix(int32_t layer, BYTE* buffer, int32_t length) {
    pfnLog("CDevComboFilm::GetMatrix layer=%d", layer);
    return ReadData(Cmd(0x41), (BYTE)layer, buffer, length);
}
int32_t CDevComboFilm::SetMacro(const BYTE* data, int32_t length) {
    pfnLog("CDevComboFilm::SetMacro");
    // Not split, which also keeps the loop from adding an offset to a null pointer. A length of 0
    // or less fails in SendData.
    if (!data || length <= 0) return Write(Cmd(0x03), 0, data, length, "SetMacro failed");
    // Held over all pieces so that no other exchange of this object falls between them; SendData
    // takes it again inside. The receiver's lock is taken per piece, so the other member can get
    // in between.
    auto lock = LockIo();
    // The piece number goes in the sub byte: 1100 bytes go out as pieces 0 and 1 of 512 bytes and
    // piece 2 of 76.
    for (int32_t piece = 0, offset = 0; offset < length; ++piece, offset += 512) {
        const int32_t n = length - offset < 512 ? length - offset : 512;
        const int32_t r = Write(Cmd(0x03), (BYTE)piece, data + offset, n, "SetMacro failed");
        if (!r) return r;
        DelayMs(100);
        pfnLog("WriteMacroData %d", piece);
    }
    return 1;
}
int32_t CDevComboFilm::GetMacro(BYTE* buffer, int32_t length) { return ReadData(Cmd(0x43), 0, buffer, length); }
int32_t CDevComboFilm::SetLED(const BYTE* data, int32_t length) {
    pfnLog("CDevComboFilm::SetLED");
    return Write(Cmd(0x04), 0, data, length, "SetLED failed");
}
int32_t CDevComboFilm::GetLED(BYTE* buffer, int32_t length) {
    pfnLog("CDevComboFilm::GetLED");
    return ReadData(Cmd(0x44), 0, buffer, length);
}
int32_t CDevComboFilm::SetOnBoard(int32_t index) {
    pfnLog("CDevComboFilm::SetOnBoard");
    const BYTE b = (BYTE)index;
    return Write(Cmd(0x0A), 0, &b, 1, "SetOnBoard failed");
}
int32_t CDevComboFilm::GetOnBoard(BYTE* out) {
    pfnLog("CDevComboFilm::GetOnBoard");
    BYTE b = 0;
    if (!ReadData(Cmd(0x4A), 0, &b, 1)) {
        pfnLog("GetOnBoard failed");
        return 0;
    }
    // A null out is allowed: the caller then learns only whether the read worked.
    if (out) *out = b;
    return 1;
}
int32_t CDevComboFilm::GetOnBoard(int32_t /*value*/) { return GetOnBoard((BYTE*)nullptr); }
int32_t CDevComboFilm::SetGame(int32_t group, const BYTE* data, int32_t length) {
    return Write(0x02, (BYTE)group, data, length, "SetGame failed");
}
int32_t CDevComboFilm::GetGame(int32_t group, BYTE* buffer, int32_t length) {
    return ReadData(0x42, (BYTE)group, buffer, length);
}
int32_t CDevComboFilm::SetLedRgbTab(const BYTE* data, int32_t length) {
    return Write(0x09, 0, data, length, "SetLedRgbTab failed");
}
int32_t CDevComboFilm::GetLedRgbTab(BYTE* buffer, int32_t length) { return ReadData(0x49, 0, buffer, length); }
// Frames go out without resends or answers. One that is skipped during an apply still returns 1,
// so the caller does not see it as a failure. Only the low four bits of value are sent.
int32_t CDevComboFilm::SetRealData(const BYTE* data, int32_t length, int32_t value) {
    if (m_bApplying.load()) return 1;  // the frame is skipped
    return SendData(0x88, (BYTE)(value & 0x0F), data, length, 0, COMBO_FRAME_DELAY_MS);
}
int32_t CDevComboFilm::SetRealData2(const BYTE* data, int32_t length, int32_t value) {
    if (m_bApplying.load()) return 1;
    return SendData(0x8E, (BYTE)(value & 0x0F), data, length, 0, COMBO_FRAME_DELAY_MS);
}

// The answer holds both members' states, the keyboard's first. On a failed read the result is -1
// and m_bOnline keeps its last value, which the service thread also updates from notifications.
int32_t CDevComboFilm::CheckOnline() {
    BYTE b[2] = {};
    if (!ReadData(0x07, 0, b, 2)) return -1;
    m_bOnline.store(IsKeyboard() ? b[0] : b[1]);
    return m_bOnline.load();
}

// ---------------------------------------------------------------------------------------------
// State

int32_t CDevComboFilm::SyncCfg() {
    pfnLog("CDevComboFilm::SyncCfg");
    m_bSyncOK = 1;
    hid::HidAttributes a;
    if (m_hDev && hid::HidGetAttributes(m_hDev, &a) == hid::HidError::Ok) m_nVer = a.version;
    pfnLog("FW Version=0x%x", (unsigned)m_nVer);
    // The rest reads the mouse's state into its record; a keyboard needs only the version.
    if (IsKeyboard() || !pDEV) return 1;
    ST_DEV* d = pDEV;
    const ST_DEVVAR* v = d->pVar.get();

    DelayMs(30);
    BYTE block[400];
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::memset(block, 0, sizeof block);
        if (!GetLED(block, (int32_t)sizeof block)) {
            pfnLog("SyncCfg: GetLED failed");
            DelayMs(300);
            continue;
        }
        const int rate = block[2] & 0x0F;
        // A block counts as valid only with 100 in byte 0 and a rate of 1 to 4; otherwise it is
        // read again after a pause.
        if (block[0] == 100 && rate >= 1 && rate <= 4) {
            // The high nibble counts levels from 1 and the record from 0: 0x30 gives level 2, and
            // a nibble of 0 is held at level 0.
            int level = (block[3] >> 4) - 1;
            if (level < 0) level = 0;
            d->nCurDpiLevel = level;
            const int sensor = block[1] & 0x1F;
            pfnLog("SyncCfg: nSensor=%d, nCurLevel=%d", sensor, level);
            const int32_t id = GetSenosr(sensor);
            bool known = false;
            // Entries with a Sensor of 0 are passed over, so an id of 0 never matches. A record
            // without pVar has no list, and its sensor counts as unsupported.
            if (v)
                for (const ST_SENSORCFG& t : v->stSensor)
                    if (t.Sensor != 0 && t.Sensor == id) known = true;
            if (!known) {
                std::string text = base::Format("SyncCfg: UnSupport Sensor 0x%04x", (unsigned)id);
                pfnLog("%s", text.c_str());
                if (text.size() > 99) text.resize(99);
                base::ShowSkinnedMessage(text, m_hWnd);
                return 0;
            }
            d->nSensorId = id;
            break;
        }
        pfnLog("SyncCfg: GetLED Err: read valid data, retry now");
        log_hex(block, sizeof block, 10, nullptr);
        DelayMs(300);
        if (attempt == 3 && m_hWnd) {
            base::ShowSkinnedMessage("SyncCfg: GetLED Err", m_hWnd);
            return 0;
        }
    }

    // Set first, so a failed read or an index out of range leaves 0. With OnBoardNum 3, the
    // indexes 0 to 2 are accepted.
    d->nCurOnBoard = 0;
    if (v && v->OnBoardNum > 1) {
        DelayMs(30);
        BYTE index = 0;
        if (GetOnBoard(&index)) {
            pfnLog("SyncCfg: nCurOnBoard=%d", index);
            if (index < v->OnBoardNum)
                d->nCurOnBoard = index;
            else
                pfnLog("SyncCfg: Get Wrong OnBoard!!");
        } else {
            pfnLog("SyncCfg: GetOnBoard failed");
        }
    }
    if (v && v->ShowPower) {
        // This class reads no battery level (the base answers 0): nothing is stored.
        DelayMs(30);
        ReadPower(nullptr, nullptr);
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Through the Tarn families' conversion

int32_t CDevComboFilm::ApplySetting(ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag,
                                    int32_t nData) {
    if (!profile || !profile->dwID || !pDEV) return 0;
    // A progress window that is already gone does not stop the apply; it runs without progress
    // messages.
    if (hProgress && !IsWindow(hProgress)) hProgress = nullptr;
    pfnLog("CDevComboFilm::ApplySetting: hWnd=%x, nFlag=%x, nData=%x, bBT=%x", (unsigned)(uintptr_t)hProgress,
           (unsigned)nFlag, (unsigned)nData, (unsigned)pDEV->bBT);
    // An offline member gets a message, and the result is 1 although nothing was sent.
    if (m_bOnline.load() == 0) {
        base::ShowSkinnedMessage(get_ui_text("tc_msg44"), m_hWnd);
        return 1;
    }
    // From here to the reset below, SetRealData and SetRealData2 skip their frames. A return added
    // in between must reset the flag, or frames stay off.
    m_bApplying.store(1);
    DelayMs(200);
    int32_t result = 0;
    if (pDEV->nDevType == DEV_TYPE_KEYBOARD) {
        // The temporary lives for this call only. It gets the record, the window and this object
        // as proxy, but is given no handle here.
        CDevTarnKB kb(pDEV);
        kb.m_hWnd = m_hWnd;
        kb.m_pProxy = this;
        result = kb.ApplySetting(profile, hProgress, progressMsg, nFlag, nData);
    } else if (pDEV->nDevType == DEV_TYPE_MOUSE) {
        CDevTarnMS ms(pDEV);
        ms.m_hWnd = m_hWnd;
        ms.m_pProxy = this;
        result = ms.ApplySetting(profile, hProgress, progressMsg, nFlag, nData);
    }
    DelayMs(50);
    m_bApplying.store(0);
    return result;
}

// Uses the keyboard conversion for both members, and sets no proxy, unlike SetLedMode.
int32_t CDevComboFilm::GetHdMacroSize(const ST_MACRO* macro) {
    CDevTarnKB kb(pDEV);
    return kb.GetHdMacroSize(macro);
}

int32_t CDevComboFilm::SetLedMode(int32_t mode) {
    CDevTarnKB kb(pDEV);
    kb.m_pProxy = this;
    return kb.SetLedMode(mode);
}

DWORD CDevComboFilm::keyinfo_to_hardware_code(const ST_KEYINFO* /*key*/, const ST_DEV* /*record*/) { return 0; }
