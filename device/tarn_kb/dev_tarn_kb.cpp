/*
 * Exchanges HID feature reports with a Tarn keyboard, cutting longer data into packages behind an
 * eight-byte header. Settings blocks go to m_pProxy when one is set, otherwise through Block to
 * AccessData. Screen pages also need an answer: the reader thread puts matching input reports into
 * m_Ring, and wait_tarn_ack takes them out for AccessData_Page and SetGIFParam. Methods that hold
 * LockIo call others that take it again, so the lock must allow this on one thread. The reader
 * runs outside that lock and is joined before the destructor closes the handle.
 */
#include "device/tarn_kb/dev_tarn_kb.h"

#include <cstring>
#include <vector>

#include "core/devlist.h"
#include "core/helpers.h"
#include "core/log.h"
#include "device/tarn_kb/tarn_kb_apply.h"
#include "device/tarn_kb/tarn_kb_convert.h"
#include "device/tarn_kb/tarn_kb_find.h"
#include "platform/hid/hid.h"

namespace {

// Sends one feature report, up to three tries 'pauseMs' apart; the HID layer's error of the last
// try, or Ok.
hid::HidError SendFeature(intptr_t hDev, const BYTE* report, int32_t pauseMs) {
    hid::HidError e = hid::HidError::NotConnected;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The pause lies between tries and not after the last: with 70 ms, three failures cost 140
        // ms of waiting besides the calls.
        if (attempt > 0) DelayMs(pauseMs);
        e = hid::HidSetFeature(hDev, report, TARN_REPORT_LEN);
        if (e == hid::HidError::Ok) return e;
    }
    return e;
}

}  // namespace

CDevTarnKB::CDevTarnKB(ST_DEV* record) {
    m_nProtocol = HIDDEV_TAG_TARN_KB;
    pDEV = record;
    m_hDev = 0;
    m_hProgressWnd.store(nullptr);
    m_bReset = 0;
}

CDevTarnKB::~CDevTarnKB() {
    // Must come first: StopService cancels the blocked read through m_hDev and joins the reader,
    // which uses both the handle and the ring released below.
    StopService();
    if (m_hDev) hid::HidClose(m_hDev);
    m_hDev = 0;
    m_szPath.clear();
    m_Ring.Destroy();
}

// Requests and answers both carry this id in their first byte. Without a record it is 9.
BYTE CDevTarnKB::ReportId() const { return (pDEV && pDEV->nFw == FW_TARN_KB) ? 6 : 9; }

void CDevTarnKB::ClearHandle() {
    if (m_hDev) hid::HidClose(m_hDev);
    m_hDev = 0;
    m_szPath.clear();
}

// Runs one command as a series of packages and stops at the first that fails. A result of 0 can
// therefore mean a partly done transfer: earlier packages may have reached the keyboard, or the
// front of data may already be filled.
int32_t AccessData(BYTE* data, CDevTarnKB* dev, intptr_t hDev, int32_t nOper, BYTE cmd, BYTE sub, int32_t length,
                   int32_t delayMs) {
    if (!dev || !hDev || length <= 0) {
        pfnLog("CDevTarnKB::AccessData Param err, hDev=%x", (unsigned)hDev);
        return 0;
    }
    if (nOper != TARN_OPER_WRITE && nOper != TARN_OPER_READ) {
        pfnLog("CDevTarnKB::AccessData nOper err");
        return 0;
    }
    // Held for the whole series, so that another thread's package cannot land between two of these
    // or between a request and its answer.
    auto lock = dev->LockIo();
    // Rounds up: one byte more than a full package makes two, the second with n = 1. Count and
    // index travel in one byte each, so a transfer must stay within 255 packages.
    const int32_t packages = (length + TARN_PACKAGE_LEN - 1) / TARN_PACKAGE_LEN;
    BYTE report[TARN_REPORT_LEN];
    for (int32_t k = 0, offset = 0; k < packages; ++k, offset += TARN_PACKAGE_LEN) {
        const int32_t n = length - offset < TARN_PACKAGE_LEN ? length - offset : TARN_PACKAGE_LEN;
        DelayMs(delayMs);
        std::memset(report, 0, sizeof report);
        report[0] = dev->ReportId();
        report[1] = cmd;
        report[2] = sub;
        report[3] = 0;
        report[4] = (BYTE)packages;
        report[5] = (BYTE)k;
        report[6] = (BYTE)(n & 0xFF);
        report[7] = (BYTE)((n >> 8) & 0xFF);
        // A read request goes out with zeros in the data part; its n tells how many bytes are
        // wanted.
        if (nOper == TARN_OPER_WRITE && data) std::memcpy(report + 8, data + offset, (size_t)n);
        hid::HidError e = SendFeature(hDev, report, 70);
        if (e != hid::HidError::Ok) {
            pfnLog("CDevTarnKB::AccessData err=%d", (int)e);
            return 0;
        }
        if (nOper == TARN_OPER_READ) {
            DelayMs(delayMs);
            report[0] = dev->ReportId();
            e = hid::HidGetFeature(hDev, report, TARN_REPORT_LEN);
            if (e != hid::HidError::Ok) {
                // A read whose answer never came fails: its zeros are not the device's data.
                pfnLog("CDevTarnKB::AccessData read err=%d", (int)e);
                return 0;
            }
            if (data) std::memcpy(data + offset, report + 8, (size_t)n);
        }
    }
    return 1;
}

int32_t CDevTarnKB::Block(BYTE cmd, BYTE sub, const BYTE* data, BYTE* out, int32_t length, int32_t delayMs,
                          int32_t oper, const char* failText) {
    // The direction decides which of the two pointers is passed on. The const_cast holds because
    // AccessData does not store into data when writing.
    int32_t r = oper == TARN_OPER_WRITE
                    ? AccessData(const_cast<BYTE*>(data), this, m_hDev, oper, cmd, sub, length, delayMs)
                    : AccessData(out, this, m_hDev, oper, cmd, sub, length, delayMs);
    if (!r && failText) pfnLog("%s", failText);
    return r;
}

// ---- the conversion and apply of the family ----

int32_t CDevTarnKB::FindHIDDevice() { return TarnKB_FindHIDDevice(this); }

int32_t CDevTarnKB::GetHdMacroSize(const ST_MACRO* macro) { return tarn_hd_macro_size(macro, pDEV); }

int32_t CDevTarnKB::ApplySetting(ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag, int32_t nData) {
    return tarn_kb_apply_setting(this, profile, hProgress, progressMsg, nFlag, nData);
}

DWORD CDevTarnKB::keyinfo_to_hardware_code(const ST_KEYINFO* key, const ST_DEV* record) {
    if (!key) return TARN_NO_CODE;
    // The leading :: is needed: inside the class the plain name would find this method instead of
    // the free function. A null record falls back to the device's own.
    return ::keyinfo_to_hardware_code(*key, record ? record : pDEV);
}

// ---- block operations (forwarded to the proxy when there is one) ----

int32_t CDevTarnKB::SetMatrix(int32_t layer, const BYTE* data, int32_t length) {
    // With a proxy the own handle is not used. In this group the read command is the write command
    // with the top bit set, here 0x03 and 0x83, and the layer or group travels in the sub byte.
    if (m_pProxy) return m_pProxy->SetMatrix(layer, data, length);
    return Block(0x03, (BYTE)layer, data, nullptr, length, 20, TARN_OPER_WRITE, nullptr);
}
int32_t CDevTarnKB::GetMatrix(int32_t layer, BYTE* buffer, int32_t length) {
    if (m_pProxy) return m_pProxy->GetMatrix(layer, buffer, length);
    return Block(0x83, (BYTE)layer, nullptr, buffer, length, 20, TARN_OPER_READ, nullptr);
}
int32_t CDevTarnKB::SetLED(const BYTE* data, int32_t length) {
    if (m_pProxy) return m_pProxy->SetLED(data, length);
    return Block(0x04, 0, data, nullptr, length, 20, TARN_OPER_WRITE, "SetLED failed");
}
int32_t CDevTarnKB::GetLED(BYTE* buffer, int32_t length) {
    if (m_pProxy) return m_pProxy->GetLED(buffer, length);
    return Block(0x84, 0, nullptr, buffer, length, 20, TARN_OPER_READ, "GetLED failed");
}
int32_t CDevTarnKB::SetMacro(const BYTE* data, int32_t length) {
    if (m_pProxy) return m_pProxy->SetMacro(data, length);
    return Block(0x05, 0, data, nullptr, length, 20, TARN_OPER_WRITE, "SetMacro failed");
}
int32_t CDevTarnKB::GetMacro(BYTE* buffer, int32_t length) {
    if (m_pProxy) return m_pProxy->GetMacro(buffer, length);
    return Block(0x85, 0, nullptr, buffer, length, 20, TARN_OPER_READ, "GetMacro failed");
}
int32_t CDevTarnKB::SetGame(int32_t group, const BYTE* data, int32_t length) {
    if (m_pProxy) return m_pProxy->SetGame(group, data, length);
    return Block(0x06, (BYTE)group, data, nullptr, length, 20, TARN_OPER_WRITE, "SetGame failed");
}
int32_t CDevTarnKB::GetGame(int32_t group, BYTE* buffer, int32_t length) {
    if (m_pProxy) return m_pProxy->GetGame(group, buffer, length);
    return Block(0x86, (BYTE)group, nullptr, buffer, length, 20, TARN_OPER_READ, "GetGame failed");
}
int32_t CDevTarnKB::SetLedRgbTab(const BYTE* data, int32_t length) {
    if (m_pProxy) return m_pProxy->SetLedRgbTab(data, length);
    return Block(0x0A, 0, data, nullptr, length, 20, TARN_OPER_WRITE, "SetLedRgbTab failed");
}
int32_t CDevTarnKB::GetLedRgbTab(BYTE* buffer, int32_t length) {
    if (m_pProxy) return m_pProxy->GetLedRgbTab(buffer, length);
    return Block(0x8A, 0, nullptr, buffer, length, 20, TARN_OPER_READ, "GetLedRgbTab failed");
}
int32_t CDevTarnKB::SetScreenParam(const BYTE* data, int32_t length) {
    // SysParam_Thread gets here on its own thread. Without a proxy, the lock in AccessData makes
    // its packet wait until a running page transfer has ended.
    if (m_pProxy) return m_pProxy->SetScreenParam(data, length);
    return Block(0x0B, 0, data, nullptr, length, 20, TARN_OPER_WRITE, "SetScreenParam failed");
}
int32_t CDevTarnKB::ResetDevice(int32_t value) {
    if (m_pProxy) return m_pProxy->ResetDevice(value);
    // Only the low byte is sent, so 0x1FF arrives as 0xFF. A local is enough because AccessData
    // copies it into the report before returning.
    BYTE b = (BYTE)(value & 0xFF);
    return Block(0x11, 0, &b, nullptr, 1, 20, TARN_OPER_WRITE, "ResetDevice failed");
}

// ---- real-time frames: never while an apply runs ----

int32_t CDevTarnKB::SetRealData(const BYTE* data, int32_t length, int32_t /*value*/) {
    // A frame that comes during an apply is dropped with result 0, not kept for later. These
    // frames do not go to the proxy, and they pause 7 ms per package where the settings blocks
    // pause 20.
    if (m_bApplying.load()) return 0;
    return Block(0x08, 0, data, nullptr, length, 7, TARN_OPER_WRITE, nullptr);
}
int32_t CDevTarnKB::SetRealData2(const BYTE* data, int32_t length, int32_t /*value*/) {
    if (m_bApplying.load()) return 0;
    return Block(0x0E, 0, data, nullptr, length, 7, TARN_OPER_WRITE, nullptr);
}
int32_t CDevTarnKB::GetRealData(BYTE* buffer, int32_t length) {
    if (m_bApplying.load()) return 0;
    return Block(0x88, 0, nullptr, buffer, length, 20, TARN_OPER_READ, "GetRealData failed");
}

int32_t CDevTarnKB::IsAborted() {
    // With a proxy its flag alone counts; an abort set on this object is then not seen.
    if (m_pProxy) return m_pProxy->m_bAbort.load() ? 1 : 0;
    return m_bAbort.load() ? 1 : 0;
}

// ---- code, power, state ----

int32_t CDevTarnKB::GetPassword(BYTE* code, intptr_t handle) {
    if (!code) return 0;
    // Cleared before anything else can fail, so after a failure the caller finds six zeros and no
    // old bytes.
    std::memset(code, 0, 6);
    // The handle is a parameter and m_hDev is not used, so the code can be read before this object
    // has a handle of its own.
    if (!handle) {
        pfnLog("GetPassword failed");
        return 0;
    }
    auto lock = LockIo();
    DelayMs(20);
    // The same header AccessData would build to read 6 bytes with command 0x82, sub 1, as package
    // 0 of 1. It is built here because a lost answer has its own result, TARN_PSD_FETCH_FAILED,
    // where AccessData returns 0 for both kinds of failure.
    BYTE report[TARN_REPORT_LEN] = {};
    report[0] = ReportId();
    report[1] = 0x82;
    report[2] = 1;
    report[4] = 1;
    report[6] = 6;
    if (SendFeature(handle, report, 70) != hid::HidError::Ok) {
        pfnLog("GetPassword failed");
        return 0;
    }
    DelayMs(20);
    std::memset(report, 0, sizeof report);
    // The memset also wiped the report id, which the feature read needs in the first byte.
    report[0] = ReportId();
    hid::HidError e = hid::HidGetFeature(handle, report, TARN_REPORT_LEN);
    if (e != hid::HidError::Ok) {
        pfnLog("CDevTarnKB::AccessData read err=%d", (int)e);
        pfnLog("GetPassword failed");
        return TARN_PSD_FETCH_FAILED;
    }
    std::memcpy(code, report + 8, 6);
    return 1;
}

int32_t CDevTarnKB::ReadPower(BYTE* level, BYTE* charging) {
    BYTE b[2] = {};
    if (!Block(0x87, 2, nullptr, b, 2, 20, TARN_OPER_READ, nullptr)) {
        pfnLog("CDevTarnKB::ReadPower failed");
        return 0;
    }
    pfnLog("CDevTarnKB::ReadPower  %d, %d", b[0], b[1]);
    if (level) *level = b[0];
    // Charging needs a high nibble that is not 0 and a low nibble of 0: 0x10 gives 1, while 0x11
    // and 0x00 give 0.
    if (charging) *charging = ((b[1] & 0xF0) != 0 && (b[1] & 0x0F) == 0) ? 1 : 0;
    return 1;
}

int32_t CDevTarnKB::SyncCfg() {
    hid::HidAttributes a;
    if (hid::HidGetAttributes(m_hDev, &a) == hid::HidError::Ok) {
        m_nVer = a.version;
        pfnLog("FW Version=0x%x", (unsigned)m_nVer);
    } else {
        pfnLog("GetVersionNumber failed!");
    }
    if (pDEV && pDEV->pVar && pDEV->pVar->ShowPower) {
        DelayMs(30);
        BYTE level = 0, charging = 0;
        // On a failed reading the record keeps its earlier power values, and bPowerKnown is not
        // set. SyncCfg still ends with 1.
        if (ReadPower(&level, &charging)) {
            pDEV->nPower = level;
            pDEV->bCharging = charging;
            pDEV->bPowerKnown = 1;
        }
    }
    m_bSyncOK = 1;
    return 1;
}

// Changes the mode by reading the 128-byte LED block, altering it and writing it back. Mode -1
// clears byte 9 and leaves byte 10 as it was; any other mode is an index into LedOpt and must lie
// below KB_EFFECT_ROWS.
int32_t CDevTarnKB::SetLedMode(int32_t mode) {
    BYTE block[128] = {};
    if (mode != -1 && (mode < 0 || mode >= KB_EFFECT_ROWS || !pDEV || !pDEV->pVar)) return 0;
    // Covers the read and the write together. Without a proxy, another thread's LED block sent
    // between them would be overwritten by the older copy.
    auto lock = LockIo();
    DelayMs(30);
    if (!GetLED(block, 128)) return 0;
    // A block without its marker is not the keyboard's configuration: writing it back would
    // replace the keyboard's settings with it.
    if (block[126] != 0x5A || block[127] != 0xA5) {
        pfnLog("SetLedMode: wrong led profile data, not written");
        return 0;
    }
    block[9] = 0;
    if (mode != -1) block[10] = pDEV->pVar->LedOpt[mode].nMode;
    DelayMs(30);
    return SetLED(block, 128);
}

// ---- reader thread and screen data ----

int32_t CDevTarnKB::StartService(HWND hWnd) {
    CHidDev::StartService(hWnd);
    // The result is 1 even when no reader starts. Without a screen the ring is not created here,
    // and wait_tarn_ack can then do nothing but time out.
    if (!pDEV || !pDEV->bShowScreen) return 1;
    if (m_bServiceRunning.load()) return 1;
    if (!m_Ring.Create(TARN_RING_SIZE)) return 1;
    // The event must exist before the thread starts, since the thread looks at it first.
    m_hExitEvent = std::make_unique<base::Event>(false, false);
    m_bServiceRunning = true;
    m_Service.Start([this]() { ServiceThread_Tarn(); }, "TarnService", TARN_SERVICE_STACK);
    return 1;
}

int32_t CDevTarnKB::StopService() {
    if (!m_bServiceRunning.load() && !m_Service.Joinable()) return 1;
    // Signal, wake the blocked read, join; only then close what the thread uses.
    if (m_hExitEvent) m_hExitEvent->Set();
    if (m_hDev) hid::HidCancelRead(m_hDev);
    m_Service.Join();
    m_bServiceRunning = false;
    m_hExitEvent.reset();
    return 1;
}

void CDevTarnKB::ServiceThread_Tarn() {
    pfnLog("ServiceThread_Tarn Start...");
    BYTE buf[TARN_ACK_LEN];
    for (;;) {
        // Looked at before every read, because the read itself has no time limit: after
        // StopService cancels it, the loop comes back here and ends.
        if (m_hExitEvent->IsSet()) {
            pfnLog("ServiceThread_Tarn: hObject[1] is signal");
            break;
        }
        if (!m_hDev) {
            // Waits on the exit event instead of sleeping, so a stop is noticed at once while
            // there is no handle.
            if (m_hExitEvent->Wait(200)) {
                pfnLog("ServiceThread_Tarn: hObject[1] is signal");
                break;
            }
            continue;
        }
        // Cleared for each read, so a report shorter than the buffer is followed by zeros and not
        // by bytes of the one before.
        std::memset(buf, 0, sizeof buf);
        size_t got = 0;
        hid::HidError e = hid::HidRead(m_hDev, buf, sizeof buf, base::INFINITE, &got);
        if (e == hid::HidError::Cancelled) continue;  // StopService, or a cancel of the read
        if (e != hid::HidError::Ok) {
            pfnLog("ServiceThread_Tarn Err=%d", (int)e);
            // The thread ends here but m_bServiceRunning stays set, so StopService has to run
            // before StartService can launch another reader.
            if (e == hid::HidError::NotConnected) break;
            // Keeps failing: pause before the next try instead of spinning on the error.
            if (m_hExitEvent->Wait(100)) {
                pfnLog("ServiceThread_Tarn: hObject[1] is signal");
                break;
            }
            continue;
        }
        log_hex(buf, TARN_ACK_LEN, 0, "Read(Wired):");
        // Other reports are logged and dropped. Records go in at the full TARN_ACK_LEN, the size
        // wait_tarn_ack takes out, which keeps the ring aligned to whole records.
        if (buf[1] == 0x0A && buf[2] == 6) m_Ring.Write(buf, TARN_ACK_LEN);
    }
    pfnLog("ServiceThread_Tarn Exit");
}

// Takes records from the ring until one decides the result. Up to two foreign records are passed
// over and the third gives WAIT_REPLY_FOREIGN. Every read has its own time limit, so a call can
// last nearly three times TARN_ACK_TIMEOUT_MS.
int32_t wait_tarn_ack(CDevTarnKB* dev, BYTE* buffer) {
    if (!buffer || !dev) return WAIT_REPLY_ERROR;
    if (dev->m_Ring.Capacity() == 0) {
        // No reader thread (a keyboard without a screen): nothing ever arrives.
        base::SleepMs(TARN_ACK_TIMEOUT_MS);
        return WAIT_REPLY_TIMEOUT;
    }
    for (int foreign = 0;;) {
        if (dev->m_Ring.Read(buffer, TARN_ACK_LEN, TARN_ACK_TIMEOUT_MS, nullptr) != TARN_ACK_LEN)
            return WAIT_REPLY_TIMEOUT;
        // Tested before byte 1, so a record starting with 0xFF counts as unplugged whatever
        // follows it.
        if (buffer[0] == 0xFF) return WAIT_REPLY_UNPLUGGED;
        if (buffer[1] == 0x0A) return WAIT_REPLY_OK;
        if (++foreign >= 3) return WAIT_REPLY_FOREIGN;
    }
}

// Measures how far acked lies behind sent, on a circle of 256. With sent 0x02 and acked 0xFE the
// distance is 4, so it is stale. Equal numbers give 0, and acked 5 for sent 3 gives 0xFE; neither
// is stale.
bool tarn_ack_is_stale(BYTE acked, BYTE sent) {
    const BYTE back = (BYTE)(sent - acked);
    return back >= 1 && back < 0x80;
}

// Sends the data page by page and moves on once the keyboard has accepted the current page. A
// cancel by the user also returns 1, so a caller must ask IsAborted to tell it from a complete
// transfer. A failed send, a missing answer or too many refusals return 0.
int32_t CDevTarnKB::AccessData_Page(const BYTE* data, int32_t length, int32_t frame, PageProgressFn progress) {
    if (!data || length <= 0) {
        pfnLog("CDevTarnKB::AccessData_Page Param err");
        return 0;
    }
    auto lock = LockIo();
    // Drops answers left from earlier exchanges, which could otherwise be taken for the answer to
    // the first page.
    m_Ring.Clear();
    const int32_t pages = (length + TARN_PACKAGE_LEN - 1) / TARN_PACKAGE_LEN;
    // p counts the packets and s the bytes sent so far. Both are taken back after a refusal, so p
    // equals k whenever a page is built.
    int32_t p = 0, s = 0;
    BYTE report[TARN_REPORT_LEN];
    BYTE ack[TARN_ACK_LEN];
    for (int32_t k = 0; k < pages; ++k) {
        const int32_t offset = k * TARN_PACKAGE_LEN;
        const int32_t n = length - offset < TARN_PACKAGE_LEN ? length - offset : TARN_PACKAGE_LEN;
        for (int32_t resends = 0;; ++resends) {
            std::memset(report, 0, sizeof report);
            report[0] = ReportId();
            report[1] = 0x0C;
            report[2] = 0;
            report[3] = (BYTE)frame;
            // Only the low byte fits, so page 256 carries 0 again. That is why late answers are
            // judged by distance on the circle and not by a plain comparison.
            report[4] = (BYTE)(p & 0xFF);
            report[5] = 0;
            report[6] = (BYTE)(n & 0xFF);
            report[7] = (BYTE)((n >> 8) & 0xFF);
            std::memcpy(report + 8, data + offset, (size_t)n);
            log_hex(report, 32, 0, "Send:");
            if (m_hDev) {
                hid::HidError e = SendFeature(m_hDev, report, 100);
                if (e != hid::HidError::Ok) {
                    pfnLog("CDevTarnKB::AccessData_Page err=%d", (int)e);
                    return 0;
                }
            }
            ++p;
            s += n;
            // Called before the answer is known: s can reach length while the last page is still
            // open, and a resend reports the same s again.
            if (progress) progress(frame, length, s);
            pfnLog("CDevTarnKB::AccessData_Page send package %d ok, dataUnit=%d", p, k);
            // An acknowledgement of a packet before this one (packet numbers are one byte, so
            // "before" is up to half the circle back) is a late answer to an earlier page: skipped.
            int32_t w;
            while ((w = wait_tarn_ack(this, ack)) == WAIT_REPLY_OK && tarn_ack_is_stale(ack[4], report[4]))
                pfnLog("CDevTarnKB::AccessData_Page late answer of packet %d skipped", ack[4]);
            if (w != WAIT_REPLY_OK) {
                pfnLog("CDevTarnKB::AccessData_Page timeout, k=%d", k);
                return 0;
            }
            // Both parts are needed: a nonzero byte 3 and this packet's own number. An answer with
            // a number ahead of it is not skipped as late and counts as a refusal.
            if (ack[3] != 0 && ack[4] == report[4]) break;  // accepted
            pfnLog("CDevTarnKB::AccessData_Page send this page, Buffer=%x %x %x %x %x", ack[0], ack[1], ack[2], ack[3],
                   ack[4]);
            // Takes the page back out of the counts, so the resend has the same number: for k = 2,
            // p went from 2 to 3 and is now 2 again.
            --p;
            s -= n;
            if (IsAborted()) {
                pfnLog("CDevTarnKB::AccessData_Page cancel by user");
                return 1;
            }
            // resends starts at 0, so a page goes out at most TARN_PAGE_MAX_RESENDS + 1 times.
            if (resends >= TARN_PAGE_MAX_RESENDS) {
                pfnLog("CDevTarnKB::AccessData_Page page %d refused %d times", k, resends + 1);
                return 0;
            }
            DelayMs(25);
        }
        // A cancel takes effect between pages or between resends; a page already sent is still
        // waited for.
        if (IsAborted()) {
            pfnLog("CDevTarnKB::AccessData_Page cancel by user");
            return 1;
        }
    }
    return 1;
}

// Sends the animation's parameters and waits for the answer: 1 when accepted, 0 when the send
// failed or the keyboard refused, -1 when no usable answer came.
int32_t CDevTarnKB::SetGIFParam(int32_t index, int32_t frames, int32_t delay, int32_t mode) {
    pfnLog("SetGIFParam: nGifIndex=%d, nFrameNum=%d, nGifDelay=%d", index, frames, delay);
    auto lock = LockIo();
    // Must come before the send, since clearing afterwards could throw away the answer being
    // waited for. The lock stays held until that answer is in.
    m_Ring.Clear();
    BYTE b[5];
    // Index and mode share a byte, with the mode in the top two bits: index 3 with mode 1 gives
    // 0x43. The index has to stay below 64, or it runs into the mode bits.
    b[0] = (BYTE)((index & 0xFF) | ((mode << 6) & 0xFF));
    b[1] = (BYTE)(frames & 0xFF);
    // Frames and delay go low byte first: 300 frames are 0x012C and give 2C, then 01.
    b[2] = (BYTE)((frames >> 8) & 0xFF);
    b[3] = (BYTE)(delay & 0xFF);
    b[4] = (BYTE)((delay >> 8) & 0xFF);
    if (!AccessData(b, this, m_hDev, TARN_OPER_WRITE, 0x0D, 0, 5, 20)) {
        pfnLog("SetGIFParam failed");
        return 0;
    }
    BYTE ack[TARN_ACK_LEN];
    // Unplugged and foreign results also end here with -1, not just a timeout.
    if (wait_tarn_ack(this, ack) != WAIT_REPLY_OK) {
        pfnLog("SetGIFParam: timeout");
        return -1;
    }
    log_hex(ack, TARN_ACK_LEN, 0, "SetGIFParam WaitData:");
    if (ack[3]) return 1;
    pfnLog("SetGIFParam: respond unmatch");
    return 0;
}
