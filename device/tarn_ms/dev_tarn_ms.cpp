/*
 * Drives a mouse over HID feature reports: identifies it, reads its state into the device record
 * and sends command blocks split into checksummed packages. Command methods go through Block to
 * AccessData, except where a proxy device takes them over. A reader thread turns input reports
 * into window messages, the online flag and bad-sum notices, and AccessData uses those notices to
 * decide whether a package must be sent again. FindHIDDevice stores the handle that the object's
 * own commands need, and the destructor ends the reader thread before it closes that handle.
 */
#include "device/tarn_ms/dev_tarn_ms.h"

#include <cstring>

#include "core/dev_helpers.h"
#include "core/devdefs.h"
#include "core/devlist.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/message_ids.h"
#include "device/discovery.h"
#include "device/tarn_kb/tarn_kb_convert.h"
#include "device/tarn_ms/tarn_ms_apply.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/hid/hid.h"
#include "platform/ui/messages.h"

namespace {

// The platform error numbers the log lines carry.
constexpr int kErrInvalidHandle = 6;
constexpr int kErrDeviceNotConnected = 1167;

// The result goes only into log lines; decisions are made on the HidError itself. IoError leaves
// the switch and gets the general number 31.
int ErrorNumber(hid::HidError e) {
    switch (e) {
        case hid::HidError::Ok:
            return 0;
        case hid::HidError::NotConnected:
            return kErrDeviceNotConnected;
        case hid::HidError::InvalidArgument:
            return kErrInvalidHandle;
        case hid::HidError::AccessDenied:
            return 5;
        case hid::HidError::Timeout:
            return 1460;
        case hid::HidError::Cancelled:
            return 995;
        case hid::HidError::IoError:
            break;
    }
    return 31;
}

// An invalid argument counts as gone too: a handle that is no longer valid will not recover, so
// callers give up instead of retrying.
bool DeviceGone(hid::HidError e) { return e == hid::HidError::NotConnected || e == hid::HidError::InvalidArgument; }

}  // namespace

// Starts at byte 2, leaving out the report id and the sum's own place, so the result does not
// depend on what byte 1 holds. SetOnBoard(2) sends 0x0A, 0, 1, 0, 1, 0 and the data byte 2, which
// gives 0x0E.
BYTE tarn_ms_sum(const BYTE* report) {
    unsigned sum = 0;
    for (int i = 2; i < TARN_MS_REPORT_LEN; ++i) sum += report[i];
    return (BYTE)(sum & 0xFF);
}

// ---- the bad-sum notices ----

void TarnMsAckQueue::Push(const BYTE* notice) {
    // Copies a whole Notice, so the caller's buffer must hold at least that many bytes; the reader
    // thread can then reuse its buffer at once.
    Notice n{};
    std::memcpy(n.data(), notice, n.size());
    {
        std::lock_guard<std::mutex> g(mu_);
        // The queue keeps the newest 16 notices and drops the oldest, so it stays bounded while no
        // transfer is collecting them.
        notices_.push_back(n);
        while (notices_.size() > 16) notices_.pop_front();
    }
    cv_.notify_all();
}

void TarnMsAckQueue::Clear() {
    std::lock_guard<std::mutex> g(mu_);
    notices_.clear();
}

// Takes the oldest notice, or returns false after the timeout. The condition is the queue's
// content, so a notice pushed before the wait began is found as well. With out null the notice is
// still removed.
bool TarnMsAckQueue::Wait(DWORD timeoutMs, Notice* out) {
    std::unique_lock<std::mutex> lk(mu_);
    if (!base::GetClock().WaitFor(cv_, lk, timeoutMs, [this]() { return !notices_.empty(); })) return false;
    if (out) *out = notices_.front();
    notices_.pop_front();
    return true;
}

// ---- the object ----

CDevTarnMS::CDevTarnMS(ST_DEV* record) {
    m_nProtocol = HIDDEV_TAG_TARN_MS;
    pDEV = record;
    m_nKeyNum = TARN_MS_KEY_NUM;
    m_hDev = 0;
    m_hProgressWnd.store(nullptr);
    m_bReset = 0;
    m_szPath.clear();
}

CDevTarnMS::~CDevTarnMS() {
    // The reader thread uses both this object and m_hDev, so it must have ended before the handle
    // is closed.
    StopService();
    if (m_hDev) hid::HidClose(m_hDev);
    m_hDev = 0;
    m_szPath.clear();
}

void CDevTarnMS::ClearHandle() {
    if (m_hDev) hid::HidClose(m_hDev);
    m_hDev = 0;
    m_szPath.clear();
}

// Returns 1 only when every package went through. After a failed read, data may already hold the
// packages fetched before the failure, so callers must not use it then. Package count and index
// travel as single bytes, which limits a transfer to 255 packages.
int32_t CDevTarnMS::AccessData(intptr_t handle, BYTE cmd, BYTE sub, BYTE* data, int32_t length, int32_t delayMs,
                               bool read) {
    if (!handle || length < 0 || (length > 0 && !data)) {
        pfnLog("CDevTarnMS::AccessData Param err, hDev=%x", 0u);
        return 0;
    }
    // Held until return, so that packages of two commands cannot mix and a read's request stays
    // paired with its reply.
    auto lock = LockIo();
    // Rounds up: TARN_MS_PACKAGE_LEN + 1 bytes make two packages, the second with n = 1. Length 0
    // still makes one package, which is how Reset sends a command without data.
    const int32_t packages = length == 0 ? 1 : (length + TARN_MS_PACKAGE_LEN - 1) / TARN_MS_PACKAGE_LEN;
    BYTE report[TARN_MS_REPORT_LEN];
    for (int32_t k = 0; k < packages; ++k) {
        const int32_t offset = k * TARN_MS_PACKAGE_LEN;
        const int32_t n = length - offset < TARN_MS_PACKAGE_LEN ? length - offset : TARN_MS_PACKAGE_LEN;
        DelayMs(delayMs);
        std::memset(report, 0, sizeof report);
        report[0] = TARN_MS_REPORT_ID;
        report[2] = cmd;
        report[3] = sub;
        report[4] = (BYTE)packages;
        report[5] = (BYTE)k;
        report[6] = (BYTE)(n & 0xFF);
        report[7] = (BYTE)((n >> 8) & 0xFF);
        // A read request carries the wanted length in bytes 6 and 7 but leaves the data area zero.
        if (!read && n > 0) std::memcpy(report + 8, data + offset, (size_t)n);
        // Must come after all other bytes are set, because the sum covers the header from byte 2
        // on and the data.
        report[1] = tarn_ms_sum(report);
        // Behind its receiver a mouse the receiver reports offline takes nothing: the write fails
        // instead of going nowhere.
        if (!read && m_bWireless == LINK_RECEIVER && m_bOnline.load() == 0) {
            pfnLog("CDevTarnMS::AccessData Online=0, cmd=0x%x, package=%d, return", cmd, k);
            return 0;
        }

        bool through = false;
        for (int attempt = 0; attempt < TARN_MS_TRIES && !through; ++attempt) {
            // Drops notices left from earlier packages, which would otherwise make this one look
            // rejected.
            m_AckReport.Clear();
            hid::HidError e = hid::HidSetFeature(handle, report, TARN_MS_REPORT_LEN);
            if (e != hid::HidError::Ok) {
                pfnLog("AccessData: SetFeature nErr=%d, nCmdID=%x", ErrorNumber(e), cmd);
                // Resending is useless once the device is gone; other send errors use up one of
                // the TARN_MS_TRIES attempts.
                if (DeviceGone(e)) return 0;
                pfnLog("AccessData: retry SetFeature now");
                base::SleepMs(TARN_MS_RETRY_PAUSE_MS);
                continue;
            }
            // Without a reader thread no notice can come: the package went through.
            TarnMsAckQueue::Notice notice{};
            // Silence means acceptance, so with the reader running a good package costs the whole
            // wait. Byte 3 of a notice names the rejected command; a notice for another command
            // does not cause a resend.
            if (m_bServiceRunning.load() && m_AckReport.Wait(TARN_MS_ACK_WAIT_MS, &notice) && notice[3] == cmd) {
                pfnLog("AccessData CRC err for nCmdID=%x, retry now", cmd);
                base::SleepMs(TARN_MS_RETRY_PAUSE_MS);
                continue;
            }
            through = true;
        }
        if (!through) return 0;

        if (read) {
            DelayMs(delayMs);
            BYTE reply[TARN_MS_REPORT_LEN] = {};
            reply[0] = TARN_MS_REPORT_ID;
            hid::HidError e = hid::HidGetFeature(handle, reply, TARN_MS_REPORT_LEN);
            if (e != hid::HidError::Ok) {
                pfnLog("AccessData: GetFeature nErr=%d, nCmdID=%x", ErrorNumber(e), cmd);
                return 0;
            }
            // The reply must echo the command in byte 2; otherwise it belongs to something else
            // and its data is not copied.
            if (reply[2] != cmd) {
                pfnLog("AccessData: GetFeature Failed, cmd id unmatch, Buffer[2]=%x, bBuf[2]=%x", cmd, reply[2]);
                return 0;
            }
            if (n > 0) std::memcpy(data + offset, reply + 8, (size_t)n);
        }
    }
    // The receiver's offline notice for the last package comes during that package's wait: the
    // write went nowhere.
    if (!read && m_bWireless == LINK_RECEIVER && m_bOnline.load() == 0) {
        pfnLog("CDevTarnMS::AccessData Online=0 after the last package, cmd=0x%x, return", cmd);
        return 0;
    }
    return 1;
}

// Runs a command on the object's own handle. A null failText leaves the logging to the caller, as
// SetOnBoard does to add the index.
int32_t CDevTarnMS::Block(BYTE cmd, BYTE sub, BYTE* data, int32_t length, int32_t delayMs, bool read,
                          const char* failText) {
    int32_t r = AccessData(m_hDev, cmd, sub, data, length, delayMs, read);
    if (!r && failText) pfnLog("%s", failText);
    return r;
}

// ---- commands (the block ones forwarded to the proxy when there is one) ----

int32_t CDevTarnMS::SetMatrix(int32_t layer, const BYTE* data, int32_t length) {
    if (m_pProxy) return m_pProxy->SetMatrix(layer, data, length);
    // The layer travels as the sub-command. Casting const away is sound in the write commands
    // because AccessData stores into data only when reading.
    return Block(0x01, (BYTE)layer, const_cast<BYTE*>(data), length, 20, false, nullptr);
}
int32_t CDevTarnMS::GetMatrix(int32_t layer, BYTE* buffer, int32_t length) {
    if (m_pProxy) return m_pProxy->GetMatrix(layer, buffer, length);
    return Block(0x41, (BYTE)layer, buffer, length, 20, true, nullptr);
}
int32_t CDevTarnMS::SetMacro(const BYTE* data, int32_t length) {
    if (m_pProxy) return m_pProxy->SetMacro(data, length);
    return Block(0x03, 0, const_cast<BYTE*>(data), length, 20, false, "SetMacro failed");
}
int32_t CDevTarnMS::GetMacro(BYTE* buffer, int32_t length) {
    return Block(0x43, 0, buffer, length, 20, true, "GetMacro failed");
}
int32_t CDevTarnMS::SetLED(const BYTE* data, int32_t length) {
    if (m_pProxy) return m_pProxy->SetLED(data, length);
    return Block(0x04, 0, const_cast<BYTE*>(data), length, 20, false, "SetLED failed");
}
int32_t CDevTarnMS::GetLED(BYTE* buffer, int32_t length) {
    if (m_pProxy) return m_pProxy->GetLED(buffer, length);
    return Block(0x44, 0, buffer, length, 20, true, "GetLED failed");
}
int32_t CDevTarnMS::SetScreenParam(const BYTE* data, int32_t length) {
    if (m_pProxy) return m_pProxy->SetScreenParam(data, length);
    return Block(0x0B, 0, const_cast<BYTE*>(data), length, 20, false, "SetScreenParam failed");
}
int32_t CDevTarnMS::SetOnBoard(int32_t index) {
    if (m_pProxy) return m_pProxy->SetOnBoard(index);
    BYTE b = (BYTE)index;
    int32_t r = Block(0x0A, 0, &b, 1, 20, false, nullptr);
    if (!r) pfnLog("SetOnBoard failed, nOnBoard=%d", index);
    return r;
}
// Writes the index only on success, so the caller's value survives a failed read on this object's
// own interface.
int32_t CDevTarnMS::GetOnBoard(BYTE* index) {
    if (m_pProxy) return m_pProxy->GetOnBoard(index);
    BYTE b = 0;
    int32_t r = Block(0x4A, 0, &b, 1, 50, true, "GetOnBoard failed");
    if (r && index) *index = b;
    return r;
}
// Returns 0 for a failed read as well as for index 0; use the pointer form, as SyncCfg does, where
// the difference matters.
int32_t CDevTarnMS::GetOnBoard(int32_t /*value*/) {
    BYTE b = 0;
    return GetOnBoard(&b) ? b : 0;
}
int32_t CDevTarnMS::Reset() { return Block(0x06, 0, nullptr, 0, 20, false, "Reset failed"); }

int32_t CDevTarnMS::SetRealData(const BYTE* data, int32_t length, int32_t /*value*/) {
    // Live data is refused while settings are being applied. The caller sees the same 0 as for a
    // failed transfer, but nothing is logged.
    if (m_bApplying.load()) return 0;
    return Block(0x08, 0, const_cast<BYTE*>(data), length, 7, false, "SetRealData failed");
}
int32_t CDevTarnMS::GetRealData(BYTE* buffer, int32_t length) {
    if (m_bApplying.load()) return 0;
    return Block(0x88, 0, buffer, length, 20, true, "GetRealData failed");
}

// Takes the handle as a parameter because FindHIDDevice calls it on an interface it has not yet
// accepted into m_hDev. The buffer must hold six bytes.
int32_t CDevTarnMS::GetPassword(intptr_t handle, BYTE* code) {
    if (!code) return 0;
    if (!AccessData(handle, 0x05, 1, code, 6, 20, true)) {
        pfnLog("GetPassword failed");
        return 0;
    }
    return 1;
}

// The device reports level and charging in one byte: 80 gives level 80 and charging 0, while 255
// gives charging 1 and also level 255. Check charging before treating the level as a percentage.
int32_t CDevTarnMS::ReadPower(BYTE* level, BYTE* charging) {
    BYTE b = 0;
    if (!Block(0x09, 1, &b, 1, 20, true, "GetPower failed")) return 0;
    pfnLog("CDevTarnMS::ReadPower  %d", b);
    if (level) *level = b;
    if (charging) *charging = b == 255 ? 1 : 0;
    return 1;
}

// On a cable it returns 1 without writing online, so the caller must set a starting value. It
// leaves m_bOnline alone, which follows the reader thread's notices. The query works while the
// mouse is offline because AccessData holds back only writes.
int32_t CDevTarnMS::GetOnline(BYTE* online) {
    if (m_bWireless == LINK_WIRED) return 1;
    BYTE b = 0;
    if (!Block(0x07, 0, &b, 1, 20, true, "GetOnline failed")) return 0;
    pfnLog("GetOnline = %d", b);
    if (online) *online = b;
    return 1;
}

// ---- conversion and apply ----

int32_t CDevTarnMS::GetHdMacroSize(const ST_MACRO* macro) { return (int32_t)StMacro_To_HdMacro(macro, pDEV, nullptr); }

DWORD CDevTarnMS::keyinfo_to_hardware_code(const ST_KEYINFO* key, const ST_DEV* record) {
    if (!key) return TARN_NO_CODE;
    // The leading :: reaches the free function, which the member of the same name hides. A null
    // record falls back to this object's own.
    return ::keyinfo_to_hardware_code(*key, record ? record : pDEV);
}

int32_t CDevTarnMS::ApplySetting(ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag, int32_t nData) {
    return tarn_ms_apply_setting(this, profile, hProgress, progressMsg, nFlag, nData);
}

// ---- identification and state ----

int32_t CDevTarnMS::FindHIDDevice() {
    ST_DEV* d = pDEV;
    if (!d) return 0;
    m_bMediaOnly = 0;
    bool bMedia = false, bMismatch = false;
    hid::HidHandle taken = 0;
    ST_HIDENTRY* entry = nullptr;
    for (ST_HIDENTRY& e : HidTable) {
        if (e.szDevPath.empty() || e.nVID != d->VID || e.nPID != d->PID) continue;
        if (e.nUsagePage == 0x000C && e.nUsage == 1) {
            bMedia = true;
            continue;
        }
        if (!(e.nUsagePage == 0xFF02 && e.nUsage == 2 && e.nFeatureLen == 520 && e.nInputLen == 8)) continue;
        hid::HidHandle h = 0;
        hid::HidError err = hid::HidOpen(e.szDevPath, &h);
        if (err != hid::HidError::Ok) {
            pfnLog("CreateFile err=%d", ErrorNumber(err));
            continue;
        }
        base::SleepMs(20);
        // With bytes 0 and 5 both zero the interface is taken without reading a code.
        bool take = d->nPsd[0] == 0 && d->nPsd[5] == 0;
        if (!take) {
            BYTE code[6] = {};
            // Unlike a wrong code, an unreadable one does not set bMismatch; the entry is just
            // passed over.
            if (!GetPassword(h, code)) {
                pfnLog("GetPassword failed");
                hid::HidClose(h);
                continue;
            }
            if (std::memcmp(code, d->nPsd, 6) == 0) {
                take = true;
            } else {
                pfnLog("Psd unmatch: cfg=%x,%x,%x,%x,%x,%x, dev=%x,%x,%x,%x,%x,%x", d->nPsd[0], d->nPsd[1], d->nPsd[2],
                       d->nPsd[3], d->nPsd[4], d->nPsd[5], code[0], code[1], code[2], code[3], code[4], code[5]);
                // The second code counts as present when one of its first four bytes is nonzero,
                // but all six must match. Without one, the second log line shows the first code
                // again.
                const bool second = d->nPsd2[0] || d->nPsd2[1] || d->nPsd2[2] || d->nPsd2[3];
                if (second && std::memcmp(code, d->nPsd2, 6) == 0) {
                    take = true;
                } else {
                    const BYTE* shown = second ? d->nPsd2 : d->nPsd;
                    pfnLog("Psd unmatch 2: cfg=%x,%x,%x,%x,%x,%x, dev=%x,%x,%x,%x,%x,%x", shown[0], shown[1], shown[2],
                           shown[3], shown[4], shown[5], code[0], code[1], code[2], code[3], code[4], code[5]);
                    bMismatch = true;
                    hid::HidClose(h);
                    continue;
                }
            }
        }
        taken = h;
        entry = &e;
        break;
    }
    if (taken) {
        pfnLog("CDevTarnMS::FindHIDDevice for %s, hDev=%x (%s), id=%04x_%04x", d->szName.c_str(), (unsigned)taken,
               "Wired", entry->nVID, entry->nPID);
        entry->bInUse = 1;
        m_nVer = 0;
        // Closes the handle of an earlier search, but not when the new one has the same value,
        // which would close the interface just taken.
        if (m_hDev && m_hDev != taken) hid::HidClose(m_hDev);
        m_hDev = taken;
        m_bWireless = LINK_WIRED;
        SetPath(entry->szDevPath);
        // SyncCfg talks through m_hDev, so the handle has to be stored first. If it fails,
        // ClearHandle closes the handle again so that none stays open on a mouse that was not
        // accepted.
        if (SyncCfg() == 1) return 1;
        ClearHandle();
        return -1;
    }
    // A code that did not match proves the command interface could be opened: no access problem.
    return find_result_without_interface(bMedia, false, bMismatch);
}

// Copies the device's state into the record: firmware version, on-board profile, general block,
// then power. A missing version or profile index is only logged, whereas an unsupported sensor
// ends the call with 0.
int32_t CDevTarnMS::SyncCfg() {
    ST_DEV* d = pDEV;
    if (!d || !d->pVar) return 0;
    const ST_DEVVAR& v = *d->pVar;
    hid::HidAttributes a;
    if (hid::HidGetAttributes(m_hDev, &a) == hid::HidError::Ok) {
        m_nVer = a.version;
        pfnLog("SyncCfg: FW Version=0x%x", (unsigned)m_nVer);
    } else {
        pfnLog("SyncCfg: GetVersionNumber failed!");
    }

    // Set first, so a failed or out-of-range read leaves profile 0. With OnBoardNum 3 the indexes
    // 0 to 2 are accepted, and 3 is logged and ignored.
    d->nCurOnBoard = 0;
    if (v.OnBoardNum > 1) {
        base::SleepMs(30);
        BYTE index = 0;
        if (GetOnBoard(&index)) {
            pfnLog("SyncCfg: nCurOnBoard=%d", index);
            if (index < v.OnBoardNum)
                d->nCurOnBoard = index;
            else
                pfnLog("SyncCfg: Get Wrong OnBoard!!");
        } else {
            pfnLog("SyncCfg: GetOnBoard failed");
        }
    }

    base::SleepMs(30);
    BYTE block[TARN_MS_GENERAL_LEN];
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::memset(block, 0, sizeof block);
        if (!GetLED(block, TARN_MS_GENERAL_LEN)) {
            pfnLog("SyncCfg: GetLED failed");
            base::SleepMs(300);
            continue;
        }
        const int rate = block[2] & 0x0F;
        // Both tests must pass before the block is used; the range 1 to 4 also keeps rate inside
        // kRates below.
        if (block[0] == 0x64 && rate >= 1 && rate <= 4) {
            log_hex(block, 100, 0, "SyncCfg(load):");
            // The upper half of byte 3 counts levels from 1: 0x31 gives level 2, and an upper half
            // of 0 is raised from -1 to 0.
            int level = (block[3] >> 4) - 1;
            if (level < 0) level = 0;
            d->nCurDpiLevel = level;
            pfnLog("SyncCfg: nSensor=%d, nCurLevel=%d, SyncMask=0x%x", block[1] & 0x1F, level, v.SyncMask);
            const int32_t id = GetSenosr(block[1] & 0x1F);
            bool known = false;
            // Entries with Sensor 0 are unused places in the definition and must not match.
            for (const ST_SENSORCFG& t : v.stSensor)
                if (t.Sensor != 0 && t.Sensor == id) known = true;
            if (!known) {
                const std::string text = base::Format("SyncCfg: UnSupport Sensor 0x%04x", (unsigned)id);
                pfnLog("%s", text.c_str());
                base::ShowSkinnedMessage(text, m_hWnd);
                return 0;
            }
            d->nSensorId = id;
            if (v.SyncMask & 1) {
                // The rates are written as hexadecimal digits: code 4 gives 0x1000, not 1000.
                // Index 0 is never reached, because rate is at least 1 here.
                static const int32_t kRates[5] = {0, 0x125, 0x250, 0x500, 0x1000};
                d->nCurHZ = kRates[rate];
                pfnLog("SyncCfg: nCurHZ=%x", (unsigned)d->nCurHZ);
            }
            const ST_SENSORCFG* t = get_sensor_cfg(d);
            if ((v.SyncMask & 2) && t && (t->ShowLOD & 0xFF) > 0) {
                // Looks the device's code up backwards: the index of the first LodHW entry equal
                // to the lower half of byte 4 becomes nCurLOD. Without a match the record keeps
                // its old value.
                for (int i = 0; i < 8; ++i)
                    if (t->LodHW[i] == (block[4] & 0x0F)) {
                        d->nCurLOD = i;
                        pfnLog("SyncCfg: nCurLOD=%x", (unsigned)i);
                        break;
                    }
            }
            break;
        }
        pfnLog("SyncCfg: GetLED Err: read valid data, retry now");
        log_hex(block, TARN_MS_GENERAL_LEN, 0, nullptr);
        base::SleepMs(300);
        if (attempt == 3 && m_hWnd) {
            base::ShowSkinnedMessage("SyncCfg: GetLED Err", m_hWnd);
            return 0;
        }
    }

    if (v.ShowPower) {
        base::SleepMs(30);
        // Only a wireless mouse is asked; on a cable the record gets 100 and not charging. A
        // failed read leaves the previous power values in place.
        if (IsWireless()) {
            BYTE level = 0, charging = 0;
            if (ReadPower(&level, &charging)) {
                d->nPower = level;
                d->bCharging = charging;
                d->bPowerKnown = 1;
            }
        } else {
            d->nPower = 100;
            d->bCharging = 0;
            d->bPowerKnown = 1;
        }
    }
    m_bSyncOK = 1;
    return 1;
}

// ---- reader thread ----

int32_t CDevTarnMS::StartService(HWND hWnd) {
    // A reader that ended by itself still counts as started until StopService has joined it, so
    // call StopService before starting again.
    if (m_bServiceRunning.load() || m_Service.Joinable()) return 1;
    CHidDev::StartService(hWnd);
    m_hWndNotify.store(hWnd);
    m_bStop = 0;
    // The event must exist before the thread starts, since the thread uses it without a null
    // check.
    m_hExitEvent = std::make_unique<base::Event>(false, false);
    m_bServiceRunning = true;
    m_Service.Start([this]() { DevTarnMS_ServiceThread(); }, "TarnMsService", TARN_MS_SERVICE_STACK);
    return 1;
}

int32_t CDevTarnMS::StopService() {
    if (!m_Service.Joinable()) return 1;
    // Stop, wake the blocked read (the cancel stays in force), join; only then close what the
    // thread uses.
    m_bStop = 1;
    // The thread can block in two places: the event ends its pauses, and the cancel ends a read
    // that has no time limit.
    if (m_hExitEvent) m_hExitEvent->Set();
    if (m_hDev) hid::HidCancelRead(m_hDev);
    m_Service.Join();
    m_bServiceRunning = false;
    m_hExitEvent.reset();
    return 1;
}

void CDevTarnMS::DevTarnMS_ServiceThread() {
    pfnLog("DevTarnMS_ServiceThread Start...");
    BYTE buf[64];
    while (!m_bStop.load()) {
        // Read anew on each pass, so a handle stored or cleared since the last report is noticed.
        // While it is 0 the thread looks again every 500 ms, unless the exit event ends the wait.
        const intptr_t h = m_hDev;
        if (!h) {
            if (m_hExitEvent->Wait(500)) break;
            continue;
        }
        std::memset(buf, 0, sizeof buf);
        buf[0] = TARN_MS_REPORT_ID;
        size_t got = 0;
        hid::HidError e = hid::HidRead(h, buf, TARN_MS_NOTICE_LEN, base::INFINITE, &got);
        if (e == hid::HidError::Ok) {
            // Runs on this thread, so slow work there would hold up the next report, including a
            // bad-sum notice AccessData may be waiting for.
            Read(buf);
            continue;
        }
        if (e == hid::HidError::Cancelled) {
            pfnLog("DevTarnMS_ServiceThread hObject[1] is signal");
            break;
        }
        pfnLog("DevTarnMS_ServiceThread ReadFile Err=%d\n", ErrorNumber(e));
        if (DeviceGone(e)) break;
        // Keeps failing: a pause before the next read instead of spinning on the error.
        if (m_hExitEvent->Wait(100)) break;
    }
    pfnLog("DevTarnMS_ServiceThread Exit");
}

// Sorts one input report. Reports without the mark in byte 1 are dropped, and bad-sum notices go
// only to the waiting transfer. The rest are posted to the window, online notices after m_bOnline
// is updated, so the window's handler finds the new state.
void CDevTarnMS::Read(const BYTE* r) {
    log_hex(r, TARN_MS_NOTICE_LEN, 0, "CDevTarnMS::Read: ");
    if (r[1] != TARN_MS_NOTICE_MARK) return;
    if (r[2] == TARN_MS_NOTICE_BAD_SUM) {
        m_AckReport.Push(r);
        return;
    }
    if (r[2] == TARN_MS_NOTICE_ONLINE) {
        m_bOnline = r[3];
        pfnLog("m_bOnline = %x", r[3]);
    }
    HWND w = m_hWndNotify.load();
    // Byte 2 is the low byte and byte 3 the next one: 0x05 and 0x01 arrive as 0x0105. The message
    // is handled later and carries the record's address, so the record must still exist then.
    if (w) PostMessage(w, WM_DEVICE_BEHAVIOR, (WPARAM)((WPARAM)r[3] << 8 | r[2]), (LPARAM)(uintptr_t)pDEV);
}

// Blocks until a report or an error arrives. Returns 0 for a report, -3 when the device is gone
// and -1 for other errors, a cancelled read included. A given report buffer needs
// TARN_MS_NOTICE_LEN bytes; with null the data is discarded.
int32_t ReadData_Mouse(intptr_t hDev, BYTE* report) {
    BYTE buf[TARN_MS_NOTICE_LEN] = {TARN_MS_REPORT_ID};
    size_t got = 0;
    hid::HidError e = hid::HidRead(hDev, buf, sizeof buf, base::INFINITE, &got);
    if (e == hid::HidError::NotConnected) {
        pfnLog("ReadData_Mouse Err, dev is plugout, hDev=%x", (unsigned)hDev);
        return -3;
    }
    if (e != hid::HidError::Ok) {
        pfnLog("ReadData_Mouse Err=0x%x, hDev=%x", (unsigned)ErrorNumber(e), (unsigned)hDev);
        return -1;
    }
    if (report) std::memcpy(report, buf, sizeof buf);
    return 0;
}
