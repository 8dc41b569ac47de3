/*
 * Exchanges 20-byte reports with a wireless receiver: blocks to write are cut into packages, and
 * answers to reads are put together from packages. Object calls take the I/O lock, clear the ring,
 * send, and wait in wait_moss_reply for what the reader thread put there, so they depend on
 * StartService having run. The raw-handle functions read the handle themselves and serve the time
 * before the reader runs. Both threads share the online state: the reader stores it from
 * notifications, and a 0 keeps ordinary reads and writes from sending.
 */
#include "device/moss/dev_moss.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/devlist.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/message_ids.h"
#include "core/profile.h"
#include "core/ui_text.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hid.h"
#include "platform/ui/window.h"

namespace {

bool debug_log_on() { return (uint32_t)nDebugLevel != 0; }

// Rounds up: 14 bytes need one package, 15 need two, and 0 gives none.
int32_t packages_of(int32_t length) { return (length + MOSS_PACKAGE_DATA - 1) / MOSS_PACKAGE_DATA; }

// The data bytes of an answer: the low nibble of byte 4, at most 14.
int32_t answer_count(const BYTE* r) {
    int32_t n = r[4] & 0x0F;
    // The nibble can say 15, and a copy of 15 bytes from byte 5 would take in the checksum at byte
    // 19.
    return n > MOSS_PACKAGE_DATA ? MOSS_PACKAGE_DATA : n;
}

// Places an answer's data at its index x 14 within a buffer of length bytes; the bytes placed.
int32_t place_package(BYTE* buffer, int32_t length, const BYTE* r) {
    const int32_t offset = r[3] * MOSS_PACKAGE_DATA;
    if (offset >= length) return 0;
    int32_t n = answer_count(r);
    // Trims the last package to the buffer: with length 30, index 2 starts at 28 and at most 2
    // bytes are copied.
    if (n > length - offset) n = length - offset;
    std::memcpy(buffer + offset, r + 5, (size_t)n);
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reports

BYTE moss_checksum(const BYTE* r) {
    unsigned sum = 0;
    for (int i = 0; i < MOSS_REPORT_LEN - 1; ++i) sum += r[i];
    return (BYTE)(sum & 0xFF);
}

void moss_build_report(BYTE* r, BYTE reportId, BYTE cmd, BYTE packages, BYTE index, BYTE sub, const BYTE* data,
                       int32_t count) {
    std::memset(r, 0, MOSS_REPORT_LEN);
    if (count < 0) count = 0;
    if (count > MOSS_PACKAGE_DATA) count = MOSS_PACKAGE_DATA;
    r[0] = reportId;
    r[1] = cmd;
    r[2] = packages;
    r[3] = index;
    // Sub-command and data count share this byte: sub 3 with 14 bytes gives 0x3E. A sub-command
    // above 15 loses its upper bits.
    r[4] = (BYTE)(((sub & 0x0F) << 4) | (count & 0x0F));
    if (data) std::memcpy(r + 5, data, (size_t)count);
    // The sum comes last because it covers the header and data bytes filled in above.
    r[19] = moss_checksum(r);
}

bool moss_error_answer(const BYTE* r) { return (r[2] & 0x80) != 0 || (r[1] & 0x80) != 0; }

// ---------------------------------------------------------------------------------------------
// Raw-handle exchanges

int32_t SendData_Moss(intptr_t hDev, const BYTE* report, int32_t /*timeoutMs*/) {
    // The HID layer's write ends by itself (a hidraw write cannot be cancelled), so the time-out
    // is the layer's; a time-out is retried as the pending write would be.
    for (int timeouts = 0;; ++timeouts) {
        hid::HidError e = hid::HidWrite(hDev, report, MOSS_REPORT_LEN);
        if (e == hid::HidError::Ok) return 1;
        if (e != hid::HidError::Timeout) {
            pfnLog("SendData_Moss Err=0x%x", (unsigned)e);
            return 0;
        }
        pfnLog("SendData_Moss TimeOut");
        // The fourth time-out in a row gives up, so a report is written at most four times.
        if (timeouts >= 3) return 0;
        DelayMs(10);
    }
}

int32_t GetData_Moss(intptr_t hDev, BYTE* buffer, int32_t timeoutMs) {
    if (!buffer) return -1;
    BYTE r[MOSS_REPORT_LEN] = {};
    r[0] = MOSS_REPORT_ID;
    size_t got = 0;
    const DWORD wait = timeoutMs < 0 ? base::INFINITE : (DWORD)timeoutMs;
    hid::HidError e = hid::HidRead(hDev, r, sizeof r, wait, &got);
    if (e == hid::HidError::Timeout) return -2;
    if (e == hid::HidError::NotConnected) {
        pfnLog("GetData_Moss Err, dev is plugout, hDev=%x", (unsigned)hDev);
        return -3;
    }
    if (e != hid::HidError::Ok) {
        pfnLog("GetData_Moss Err=0x%x, hDev=%x", (unsigned)e, (unsigned)hDev);
        return -1;
    }
    // The caller's buffer is touched only after a successful read; on every error it keeps its old
    // content.
    std::memcpy(buffer, r, MOSS_REPORT_LEN);
    return 0;
}

int32_t SendCMD_Moss(intptr_t hDev, BYTE reportId, BYTE cmd, BYTE* buffer, int32_t length, int32_t bLogTimeout,
                     int32_t tries) {
    // Zero here means a bad argument as well as a failed exchange; only a run of time-outs gives
    // -2.
    if (!hDev || !buffer || length <= 0) return 0;
    BYTE req[MOSS_REPORT_LEN];
    BYTE r[MOSS_REPORT_LEN];
    int32_t lengthRedos = 0, errorRedos = 0, readErrors = 0;
    int32_t packages = 0, index = 0, copied = 0;
    for (;;) {
        moss_build_report(req, reportId, cmd, 1, 0, 0, nullptr, 0);
        if (!SendData_Moss(hDev, req, 1000)) {
            pfnLog("!! SendCMD_Moss: send err=0x%x, cmd=0x%x", 0u, cmd);
            return 0;
        }
        // A new collection: the data sits at each package's index x 14.
        std::memset(buffer, 0, (size_t)length);
        // Forgetting the indexes together with the zeroed buffer keeps packages of an abandoned
        // round from counting towards this one.
        MossSeen seen;
        copied = 0;
        bool resend = false;
        for (int foreign = 0; !resend;) {
            int32_t g = GetData_Moss(hDev, r, 1000);
            if (g == -2) {
                // The tries are shared by all rounds and not refilled by a resend: with tries 5,
                // four time-outs each send the request again and the fifth ends the call.
                if (--tries > 0) {
                    resend = true;
                    continue;
                }
                if (bLogTimeout)
                    pfnLog("!! SendCMD_Moss: timeout, hDev=%x, cmd=0x%x, nPackages=%d, inx=%d, nCopys=%d",
                           (unsigned)hDev, cmd, packages, index, copied);
                return -2;
            }
            if (g == -3) {
                pfnLog("!! SendCMD_Moss: read err, hDev=%x, cmd=0x%x, nPackages=%d, inx=%d, nCopys=%d", (unsigned)hDev,
                       cmd, packages, index, copied);
                return 0;
            }
            if (g != 0) {
                // Read errors add up over all rounds, while the foreign count below starts again
                // with each request.
                if (++readErrors >= MOSS_MAX_BAD_ANSWERS) {
                    pfnLog("!! SendCMD_Moss: read err, hDev=%x, cmd=0x%x, nPackages=%d, inx=%d, nCopys=%d",
                           (unsigned)hDev, cmd, packages, index, copied);
                    return 0;
                }
                continue;
            }
            // Bit 7 is masked off so that an error answer to this command gets past this test and
            // reaches the error check below, instead of being skipped as foreign.
            if (r[0] != reportId || (r[1] & 0x7F) != cmd) {
                if (++foreign >= MOSS_MAX_BAD_ANSWERS) {
                    pfnLog("SendCMD_Moss: cmd unmatch for cmd=0x%x, nRetCmd=0x%x, package_index=%d, reread it", cmd,
                           r[1], r[3]);
                    return 0;
                }
                continue;
            }
            if (moss_error_answer(r)) {
                pfnLog("SendCMD_Moss: CRC check err for cmd=0x%x, redo it", cmd);
                if (++errorRedos > MOSS_MAX_RESENDS) return 0;
                resend = true;
                continue;
            }
            packages = r[2] & 0x7F;
            index = r[3];
            // A repeated index is neither copied nor added to the byte count, so a duplicate
            // cannot make up for a missing package.
            if (seen.Add(r[3])) copied += place_package(buffer, length, r);
            // The package with the highest index closes the round, even if it arrives before
            // others; the round is then judged incomplete and asked for again.
            if (index != packages - 1) continue;
            // place_package trims to the buffer, so the count can reach length but not pass it: 20
            // bytes wanted from two full packages count as 14 + 6.
            if (copied >= length && seen.Count() >= packages) return 1;
            // Four incomplete rounds are repeated; the fifth fails the call.
            if (++lengthRedos > 4) {
                pfnLog("SendCMD_Moss: read length unmatch, cmd=0x%x, recvBytes=%d, nSize=%d", cmd, copied, length);
                return 0;
            }
            resend = true;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The device object

CDevMoss::CDevMoss(ST_DEV* record) {
    m_nProtocol = HIDDEV_TAG_MOSS;
    pDEV = record;
    m_hDev = 0;
    m_hProgressWnd.store(nullptr);
    m_bReset = 0;
    m_Ring.Create(MOSS_RING_SIZE);
}

CDevMoss::~CDevMoss() {
    StopService();
    pfnLog("CDevMoss::ClearHandle");
    if (m_hDev) hid::HidClose(m_hDev);
    m_hDev = 0;
    m_szPath.clear();
    m_Ring.Destroy();
}

int32_t CDevMoss::FindHIDDevice() {
    // No search takes place: the call logs, leaves m_hDev as it was and returns 0.
    pfnLog("CDevMoss::FindHIDDevice for %s", pDEV ? pDEV->szShortName.c_str() : "");
    return 0;
}

void CDevMoss::ClearHandle() {
    // The reader thread reads on the handle: it ends before the handle goes.
    StopService();
    pfnLog("CDevMoss::ClearHandle");
    if (m_hDev) hid::HidClose(m_hDev);
    m_hDev = 0;
    m_szPath.clear();
}

int32_t CDevMoss::ReplyTimeout(int32_t normal, int32_t ic2481) const {
    // A missing record or variant falls back to the normal time-out.
    return pDEV && pDEV->pVar && pDEV->pVar->IC2481 ? ic2481 : normal;
}

int32_t wait_moss_reply(CDevMoss* dev, BYTE cmd, int32_t timeoutMs, BYTE* buffer, BYTE* index) {
    // A missing buffer is reported like an error answer, so callers have one failure path for
    // both.
    if (!dev || !buffer) return WAIT_REPLY_ERROR;
    for (int foreign = 0; foreign < MOSS_MAX_BAD_ANSWERS; ++foreign) {
        // The time-out applies to each report taken from the ring, not to the whole wait, so
        // foreign reports can stretch it. Any read that does not yield a full report, an abort
        // included, comes back as a time-out; callers tell the two apart with IsAborted.
        if (dev->m_Ring.Read(buffer, MOSS_REPORT_LEN, timeoutMs, dev->m_hAbortEvent.get()) != MOSS_REPORT_LEN)
            return WAIT_REPLY_TIMEOUT;
        // Every report taken from the ring signals the progress window, foreign ones and errors
        // included.
        if (HWND p = dev->m_hProgressWnd.load()) PostMessage(p, APPLY_REPLY_MSG, 0, 0);
        // This is tested before the command because the reader's own report has zeros after byte 0
        // and would otherwise pass for a foreign answer.
        if (buffer[0] == MOSS_GONE) return WAIT_REPLY_UNPLUGGED;
        // Either error bit of the answer to this command (receivers use one or the other).
        if ((buffer[2] & 0x80) != 0 || buffer[1] == (BYTE)(cmd | 0x80)) return WAIT_REPLY_ERROR;
        if (buffer[1] == cmd) {
            if (index) *index = buffer[3];
            return WAIT_REPLY_OK;
        }
    }
    return WAIT_REPLY_FOREIGN;
}

int32_t CDevMoss::AccessData(BYTE cmd, BYTE sub, const BYTE* data, int32_t length, int32_t bRetry, int32_t delayMs) {
    if (!m_hDev || length <= 0) {
        pfnLog("CDevMoss::AccessData param err, m_hDev=%x, nBytesToWrite=%d", (unsigned)m_hDev, length);
        return 0;
    }
    // Held for the whole block, so that another exchange under this lock cannot clear the ring or
    // mix its packages in between.
    auto lock = LockIo();
    const int32_t packages = packages_of(length);
    // Commands such as 0x88 have bit 7 set and are sent without waiting; 0x06 is the one exception
    // below 0x80.
    const bool answered = (cmd & 0x80) == 0 && cmd != 0x06;
    BYTE report[MOSS_REPORT_LEN];
    BYTE answer[MOSS_REPORT_LEN];
    for (int32_t p = 0; p < packages; ++p) {
        const int32_t offset = p * MOSS_PACKAGE_DATA;
        // The last package carries the rest: 30 bytes go out as 14, 14 and 2.
        const int32_t n = length - offset < MOSS_PACKAGE_DATA ? length - offset : MOSS_PACKAGE_DATA;
        for (int32_t resends = 0;; ++resends) {
            DelayMs(delayMs);
            moss_build_report(report, MOSS_REPORT_ID, cmd, (BYTE)packages, (BYTE)p, sub, data ? data + offset : nullptr,
                              n);
            // Only 0 counts as offline. The -1 that CheckOnline stores when no answer came still
            // lets the package go out.
            if (m_bOnline.load() == 0) {
                pfnLog("CDevMoss::AccessData Online=0, cmd=0x%x, package=%d, return", cmd, p);
                return 0;
            }
            // Cleared before the send, not after: a late answer to an earlier package must not
            // pass for this one's, and the new answer must not be thrown away.
            m_Ring.Clear();
            if (!SendData_Moss(m_hDev, report, 500)) {
                pfnLog("!! CDevMoss::AccessData: send package %d err=0x%x", p, 0u);
                return 0;
            }
            if (!answered) break;
            BYTE index = 0;
            const int32_t w = wait_moss_reply(this, cmd, ReplyTimeout(2000, 7000), answer, &index);
            // Asked before the result is looked at, because an aborted wait looks like a time-out.
            // The return of 1 keeps a cancel from being logged as a failure, so 1 does not prove
            // that every package was written.
            if (IsAborted()) {
                pfnLog("CDevMoss::AccessData: abort by user, cmd=0x%x", cmd);
                return 1;
            }
            if (w == WAIT_REPLY_OK) {
                // The answer must name the package just sent. Both sides are compared as bytes,
                // since the index travels as one byte; a mismatch fails the block without a
                // resend.
                if (index == (BYTE)p) break;
                pfnLog("!! CDevMoss::AccessData: package index err, cmd=0x%x, send=0x%x, in=0x%x", cmd, p, index);
                return 0;
            }
            // The reader thread may have stored an offline notification during the wait, which
            // makes further resends pointless.
            if (w == WAIT_REPLY_TIMEOUT && m_bOnline.load() == 0) {
                pfnLog("CDevMoss::AccessData Online=0, cmd=0x%x, package=%d, no more retry, return", cmd, p);
                return 0;
            }
            if (w == WAIT_REPLY_TIMEOUT || w == WAIT_REPLY_ERROR) {
                // Five resends are allowed, so one package is sent at most six times, and the
                // count starts again for the next package.
                if (bRetry && resends < MOSS_MAX_RESENDS) continue;
                pfnLog("!! CDevMoss::AccessData: %s err, cmd=0x%x, package=%d",
                       w == WAIT_REPLY_TIMEOUT ? "timeout" : "crc", cmd, p);
                return 0;
            }
            pfnLog("!! CDevMoss::AccessData: read err, cmd=0x%x, nRet=%d, package=%d", cmd, w, p);
            return 0;
        }
    }
    return 1;
}

int32_t CDevMoss::SendCMD(BYTE cmd, BYTE sub, BYTE* buffer, int32_t length) {
    return Read(cmd, sub, buffer, length, false);
}

int32_t CDevMoss::Read(BYTE cmd, BYTE sub, BYTE* buffer, int32_t length, bool evenOffline) {
    if (!m_hDev) return 0;
    // evenOffline lets CheckOnline ask while the stored state is 0; without it an offline device
    // could not be found online again this way.
    if (!evenOffline && m_bOnline.load() == 0) {
        pfnLog("CDevMoss::SendCMD Online=0, cmd=0x%x, return", cmd);
        return 0;
    }
    // A null buffer is allowed with any length: the first good answer then ends the read as an
    // acknowledgement.
    if (buffer && length <= 0) return 0;
    auto lock = LockIo();
    m_Ring.Clear();
    BYTE report[MOSS_REPORT_LEN];
    BYTE r[MOSS_REPORT_LEN];
    int32_t timeouts = 0, restarts = 0, bad = 0;
    int32_t index = 0;
    for (;;) {
        moss_build_report(report, MOSS_REPORT_ID, cmd, 1, 0, sub, nullptr, 0);
        if (!SendData_Moss(m_hDev, report, 500)) {
            pfnLog("!!CDevMoss::SendCMD: send err=0x%x, cmd=0x%x", 0u, cmd);
            return 0;
        }
        // This command gets no answer, as in AccessData, so success here means no more than that
        // the request was sent.
        if (cmd == 0x06) return 1;
        // A new collection: nothing seen, the data sits at each package's index x 14.
        MossSeen seen;
        if (buffer) std::memset(buffer, 0, (size_t)length);
        bool resend = false;
        while (!resend) {
            BYTE in = 0;
            const int32_t w = wait_moss_reply(this, cmd, ReplyTimeout(2000, 5000), r, &in);
            if (IsAborted()) {
                pfnLog("CDevMoss::SendCMD: abort by user, cmd=0x%x", cmd);
                // As in AccessData, a cancel returns 1; the buffer may then hold zeros or just
                // some of the packages.
                return 1;
            }
            if (w == WAIT_REPLY_OK) {
                if (!buffer) return 1;
                index = in;
                const int32_t packages = r[2] & 0x7F;
                // With three packages the indexes 0 to 2 are taken once each. Anything higher, a
                // repeat, or an answer that claims zero packages is passed over.
                if (in >= packages || !seen.Add(in)) {
                    pfnLog("CDrvMoss::SendCMD ignore index(%d) for cmd(0x%x)", in, cmd);
                    continue;
                }
                place_package(buffer, length, r);
                if (in != packages - 1) continue;
                // Completeness is judged by packages alone, not by bytes as in SendCMD_Moss: a
                // device that sends a shorter block succeeds and leaves zeros at the end of the
                // buffer.
                if (seen.Count() == packages) return 1;
                // Five restarts are allowed after a gap; the sixth incomplete round fails. This
                // count is separate from the one for time-outs.
                if (++restarts > MOSS_MAX_RESTARTS) {
                    pfnLog("!!CDevMoss::SendCMD: packages missing, hDev=%x, cmd=0x%x, got=%d of %d", (unsigned)m_hDev,
                           cmd, seen.Count(), packages);
                    return 0;
                }
                DelayMs(100);
                resend = true;
            } else if (w == WAIT_REPLY_TIMEOUT) {
                // The time-out may come from the device going offline meanwhile; the online query
                // itself goes on trying.
                if (!evenOffline && m_bOnline.load() == 0) {
                    pfnLog("CDevMoss::SendCMD Online=0, cmd=0x%x, inx=%d, no more retry, return", cmd, index);
                    return 0;
                }
                if (++timeouts > MOSS_MAX_RESENDS) {
                    pfnLog("!!CDevMoss::SendCMD: timeout, hDev=%x, cmd=0x%x, inx=%d", (unsigned)m_hDev, cmd, index);
                    return 0;
                }
                resend = true;
            } else if (w == WAIT_REPLY_UNPLUGGED) {
                pfnLog("!!CDevMoss::SendCMD: read err, hDev=%x, cmd=0x%x, inx=%d", (unsigned)m_hDev, cmd, index);
                return 0;
            } else if (++bad >= MOSS_MAX_BAD_ANSWERS) {
                // Error answers and waits full of foreign reports end up in this branch. Below the
                // limit the loop goes on waiting without a new request, and the count is kept
                // across resends.
                pfnLog("!!CDevMoss::SendCMD: bad answers, hDev=%x, cmd=0x%x, inx=%d", (unsigned)m_hDev, cmd, index);
                return 0;
            }
        }
    }
}

int32_t CDevMoss::Write(BYTE cmd, BYTE sub, const BYTE* data, int32_t length, const char* failText) {
    // Block writes resend on failure and pause 15 ms before each package; a null failText leaves
    // the logging to AccessData.
    int32_t r = AccessData(cmd, sub, data, length, 1, 15);
    if (!r && failText) pfnLog("%s", failText);
    return r;
}

// ---- the command table ----

int32_t CDevMoss::SetMatrix(int32_t layer, const BYTE* data, int32_t length) {
    // A block's read command is its write command with bit 6 set, as 0x01 and 0x41 here. The layer
    // travels as the sub-command, so just its low four bits reach the device.
    pfnLog("CDevMoss::SetMatrix layer=%d", layer);
    return Write(0x01, (BYTE)layer, data, length, nullptr);
}
int32_t CDevMoss::GetMatrix(int32_t layer, BYTE* buffer, int32_t length) {
    pfnLog("CDevMoss::GetMatrix layer=%d", layer);
    return SendCMD(0x41, (BYTE)layer, buffer, length);
}
int32_t CDevMoss::SetGame(int32_t group, const BYTE* data, int32_t length) {
    return Write(0x02, (BYTE)group, data, length, "SetGame failed");
}
int32_t CDevMoss::GetGame(int32_t group, BYTE* buffer, int32_t length) {
    return SendCMD(0x42, (BYTE)group, buffer, length);
}
int32_t CDevMoss::SetMacro(const BYTE* data, int32_t length) {
    pfnLog("CDevMoss::SetMacro");
    // Bypasses the block loop, which needs real data to step through: AccessData refuses a length
    // of 0 or less, and null data with a positive length goes out as zero bytes.
    if (!data || length <= 0) return Write(0x03, 0, data, length, "SetMacro failed");
    // Keeps other exchanges out between blocks. Write locks again inside, so LockIo has to admit
    // the thread that already holds it.
    auto lock = LockIo();
    // 1200 bytes become blocks 0, 1 and 2 of 512, 512 and 176 bytes. The block number sits in the
    // four-bit sub-command, which tells 16 blocks (8192 bytes) apart.
    for (int32_t block = 0, offset = 0; offset < length; ++block, offset += 512) {
        const int32_t n = length - offset < 512 ? length - offset : 512;
        if (!Write(0x03, (BYTE)block, data + offset, n, "SetMacro failed")) return 0;
        DelayMs(100);
        pfnLog("WriteMacroData %d", block);
    }
    return 1;
}
int32_t CDevMoss::GetMacro(BYTE* buffer, int32_t length) { return SendCMD(0x43, 0, buffer, length); }
int32_t CDevMoss::SetLED(const BYTE* data, int32_t length) {
    pfnLog("CDevMoss::SetLED");
    return Write(0x04, 0, data, length, "SetLED failed");
}
int32_t CDevMoss::GetLED(BYTE* buffer, int32_t length) {
    pfnLog("CDevMoss::GetLED");
    return SendCMD(0x44, 0, buffer, length);
}
int32_t CDevMoss::SetLedRgbTab(const BYTE* data, int32_t length) {
    return Write(0x09, 0, data, length, "SetLedRgbTab failed");
}
int32_t CDevMoss::GetLedRgbTab(BYTE* buffer, int32_t length) { return SendCMD(0x49, 0, buffer, length); }
int32_t CDevMoss::SetOnBoard(int32_t index) {
    pfnLog("CDevMoss::SetOnBoard");
    const BYTE b = (BYTE)index;
    return Write(0x0A, 0, &b, 1, "SetOnBoard failed");
}
int32_t CDevMoss::GetOnBoard(BYTE* out) {
    pfnLog("CDevMoss::GetOnBoard");
    BYTE b = 0;
    // On failure both m_nLastOnBoard and the caller's byte keep their earlier values.
    if (!SendCMD(0x4A, 0, &b, 1)) {
        pfnLog("GetOnBoard failed");
        return 0;
    }
    m_nLastOnBoard = b;
    if (out) *out = b;
    return 1;
}
int32_t CDevMoss::GetOnBoard(int32_t /*value*/) { return GetOnBoard((BYTE*)nullptr); }
int32_t CDevMoss::SetScreenParam(const BYTE* data, int32_t length) {
    return Write(0x0B, 0, data, length, "CDevMoss::SetScreenParam failed");
}
int32_t CDevMoss::ResetDevice(int32_t value) {
    if (!Read(0x06, (BYTE)(value & 0x0F), nullptr, 0, false)) {
        pfnLog("ResetDevice failed");
        return 0;
    }
    return 1;
}
int32_t CDevMoss::SetRealData(const BYTE* data, int32_t length, int32_t value) {
    if (m_bApplying.load()) return 1;  // the frame is skipped
    // Live frames go out without an answer or a resend, as bit 7 of 0x88 is set; a 1 means the
    // packages were handed to the HID layer.
    int32_t r = AccessData(0x88, (BYTE)(value & 0x0F), data, length, 0, 10);
    if (!r) pfnLog("SetRealData failed");
    return r;
}
int32_t CDevMoss::SetRealData2(const BYTE* data, int32_t length, int32_t value) {
    // A frame dropped during an apply returns 0 here, where SetRealData returns 1.
    if (m_bApplying.load()) return 0;
    const BYTE key = pDEV && pDEV->pVar ? pDEV->pVar->LightBarMusicCmd : 0;
    // Bit 7 is forced on so that AccessData does not wait for an answer: a configured 0x12 is sent
    // as 0x92, and 0 selects the default 0x8E.
    const BYTE cmd = key ? (BYTE)(key | 0x80) : 0x8E;
    int32_t r = AccessData(cmd, (BYTE)(value & 0x0F), data, length, 0, 10);
    if (!r) pfnLog("SetRealData failed");
    return r;
}

int32_t CDevMoss::ReadPower(BYTE* level, BYTE* charging) {
    BYTE b[2] = {};
    if (!SendCMD(0x4A, 0, b, 2)) {
        pfnLog("CDevMoss::ReadPower failed");
        return 0;
    }
    pfnLog("CDevMoss::ReadPower  %d, %d", b[0], b[1]);
    if (level) *level = b[0];
    // Charging needs a non-zero high nibble and a zero low nibble: 0x10 counts, 0x11 and 0x00 do
    // not.
    if (charging) *charging = ((b[1] & 0xF0) != 0 && (b[1] & 0x0F) == 0) ? 1 : 0;
    return 1;
}

int32_t CDevMoss::SyncCfg() {
    hid::HidAttributes a;
    if (m_hDev && hid::HidGetAttributes(m_hDev, &a) == hid::HidError::Ok) {
        m_nVer = a.version;
        pfnLog("FW Version=0x%x", (unsigned)m_nVer);
    }
    if (pDEV && pDEV->pVar && pDEV->pVar->ShowPower) {
        DelayMs(30);
        BYTE level = 0, charging = 0;
        // A failed reading leaves the record's power fields as they were.
        if (ReadPower(&level, &charging)) {
            pDEV->nPower = level;
            pDEV->bCharging = charging;
            pDEV->bPowerKnown = 1;
        }
    }
    // Set even when the version or the power could not be read; the return value does not report
    // those failures.
    m_bSyncOK = 1;
    return 1;
}

int32_t CDevMoss::CheckOnline() {
    BYTE b = 0;
    // While the reader thread runs it takes every input report of the handle, so the answer is
    // waited for in the ring; before, on the raw handle.
    const int32_t r =
        m_bServiceRunning.load() ? Read(0x07, 0, &b, 1, true) : SendCMD_Moss(m_hDev, MOSS_REPORT_ID, 0x07, &b, 1, 1, 5);
    // The device's byte is stored as it came, and every failure of either path becomes -1, which
    // the send checks do not treat as offline.
    m_bOnline.store(r == 1 ? (int32_t)b : -1);
    return m_bOnline.load();
}

// ---- through the Tarn keyboard's conversion ----

int32_t CDevMoss::ApplySetting(ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag, int32_t nData) {
    if (!profile || !profile->dwID || !pDEV) return 0;
    // A window that is already gone is replaced by null, so neither the replies nor the conversion
    // post to it.
    if (hProgress && !IsWindow(hProgress)) hProgress = nullptr;
    pfnLog("CDevMoss::ApplySetting: hWnd=%x, nFlag=%x, bBT=%x", (unsigned)(uintptr_t)hProgress, (unsigned)nFlag,
           (unsigned)pDEV->bBT);
    // Set before the conversion starts, because wait_moss_reply posts to this window for each
    // report it takes.
    m_hProgressWnd.store(hProgress);
    // A cancel left over from earlier would otherwise make the first wait of this apply count as
    // aborted.
    ResetAbort();
    if (m_bOnline.load() == 0) {
        base::ShowSkinnedMessage(get_ui_text("tc_msg44"), m_hWnd);
        // The user has been told by the message, so the call returns 1 without converting
        // anything.
        m_hProgressWnd.store(nullptr);
        return 1;
    }
    // From here until it is cleared, SetRealData and SetRealData2 drop their frames, which keeps
    // live lighting out of the apply's writes.
    m_bApplying.store(1);
    DelayMs(200);
    int32_t result;
    {
        // The inner scope destroys the converter, which points back at this object, before the
        // apply state is put back.
        CDevTarnKB kb(pDEV);
        kb.m_pProxy = this;
        kb.m_hWnd = m_hWnd;
        result = kb.ApplySetting(profile, hProgress, progressMsg, nFlag, nData);
    }
    DelayMs(50);
    ResetAbort();
    // The apply is over: a later cancel has nothing to stop.
    m_hProgressWnd.store(nullptr);
    m_bApplying.store(0);
    return result;
}

int32_t CDevMoss::GetHdMacroSize(const ST_MACRO* macro) {
    // No proxy is set, unlike in SetLedMode: the converter is asked for a size and is not linked
    // to this object.
    CDevTarnKB kb(pDEV);
    return kb.GetHdMacroSize(macro);
}

int32_t CDevMoss::SetLedMode(int32_t mode) {
    CDevTarnKB kb(pDEV);
    kb.m_pProxy = this;
    return kb.SetLedMode(mode);
}

DWORD CDevMoss::keyinfo_to_hardware_code(const ST_KEYINFO* /*key*/, const ST_DEV* /*record*/) { return 0; }

// ---- the reader thread ----

int32_t CDevMoss::StartService(HWND hWnd) {
    // Runs even when the reader is already up; the steps after the check happen once per reader
    // thread.
    CHidDev::StartService(hWnd);
    if (m_bServiceRunning.load()) return 1;
    m_hExitEvent = std::make_unique<base::Event>(false, false);
    // Cleared for a restart: StopService leaves it true, and a new thread would leave its loop at
    // once.
    m_bExit = false;
    // Set here and not by the thread, so that a StopService right after the start does not see
    // false and stop cancelling before the thread has begun to read.
    m_bServiceRunning = true;
    m_Service.Start([this]() { ServiceThread_Moss(); }, "MossService", MOSS_SERVICE_STACK);
    if (!m_hAbortEvent) m_hAbortEvent = std::make_unique<base::Event>(false, false);
    return 1;
}

int32_t CDevMoss::StopService() {
    // A reader that ended by itself, for instance after an unplug, still passes this check and is
    // joined below.
    if (!m_Service.Joinable()) return 1;
    // The flag goes first, so that a reader woken by the event or by a cancelled read finds it
    // set. The event ends the reader's pauses, the cancel ends its blocking read.
    m_bExit = true;
    if (m_hExitEvent) m_hExitEvent->Set();
    // A cancel ends only the read waiting at that moment: it is repeated until the thread is out.
    while (m_bServiceRunning.load()) {
        if (m_hDev) hid::HidCancelRead(m_hDev);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_Service.Join();
    // The event may go only after the join, since the reader waits on it.
    m_hExitEvent.reset();
    // The abort event stays with the object: a cancel from the UI may still come.
    return 1;
}

void CDevMoss::HandlePacket(const BYTE* r) {
    if (r[1] != MOSS_NOTIFY) {
        // Everything but notifications goes to the ring, where wait_moss_reply sorts out foreign
        // commands itself.
        m_Ring.Write(r, MOSS_REPORT_LEN);
        return;
    }
    if (debug_log_on()) log_hex(r, MOSS_REPORT_LEN, 0, "Read(Moss): ");
    if (r[5] == MOSS_KIND_ONLINE) {
        // Stored before the message is posted, so the window's handler and any waiting writer see
        // the new state.
        m_bOnline.store(r[6]);
        pfnLog("m_bOnline = %x", (unsigned)r[6]);
    }
    if (m_hWnd && IsWindow(m_hWnd)) {
        // Packs three bytes with the kind lowest: kind 2, r[6] = 1 and r[7] = 3 give 0x030102.
        const WPARAM word = ((WPARAM)(r[6] | (r[7] << 8)) << 8) | r[5];
        // The message carries the bare record pointer, so the record has to outlive messages still
        // in the queue.
        PostMessage(m_hWnd, WM_DEVICE_BEHAVIOR, word, (LPARAM)pDEV);
    }
}

void CDevMoss::ServiceThread_Moss() {
    pfnLog("ServiceThread_Moss Start...");
    BYTE r[MOSS_REPORT_LEN];
    while (!m_bExit.load()) {
        const intptr_t h = m_hDev;
        if (!h) {
            // Without a handle the thread looks again every 200 ms, and the exit event cuts the
            // pause short.
            if (m_hExitEvent->Wait(200)) break;
            continue;
        }
        std::memset(r, 0, sizeof r);
        r[0] = MOSS_REPORT_ID;
        size_t got = 0;
        hid::HidError e = hid::HidRead(h, r, sizeof r, base::INFINITE, &got);
        // A cancel without the exit flag just starts the next read; the loop condition decides
        // whether to end.
        if (e == hid::HidError::Cancelled) {
            if (m_bExit.load()) pfnLog("hObject[1] is signal");
            continue;
        }
        if (e != hid::HidError::Ok) {
            pfnLog("ServiceThread ReadFile Err=%d", (int)e);
            if (e == hid::HidError::NotConnected) {
                // Byte 1 of this report is 0, so HandlePacket puts it in the ring, where a waiting
                // writer learns of the unplug at once instead of running into its time-out.
                BYTE gone[MOSS_REPORT_LEN] = {MOSS_GONE};
                HandlePacket(gone);
                break;
            }
            if (e == hid::HidError::InvalidArgument) break;
            // Keeps failing: pause before the next try instead of spinning on the error.
            if (m_hExitEvent->Wait(100)) break;
            continue;
        }
        // Short reports are dropped so that the ring is filled in whole 20-byte steps; a partial
        // one would shift every later read.
        if (got < (size_t)MOSS_REPORT_LEN || r[0] != MOSS_REPORT_ID) continue;  // not a receiver report
        HandlePacket(r);
    }
    pfnLog("ServiceThread_Moss Exit");
    // Cleared as the last step, since StopService repeats its cancel until it sees this. After an
    // unplug it also sends CheckOnline back to the raw handle.
    m_bServiceRunning = false;
}
