/*
 * Writes the parts of a profile that a change code asks for into the keyboard: an optional reset,
 * the key layers with their macro block, colour groups, the colour table and last the LED
 * configuration block. The steps share one device lock, let go during the matrix conversion, and
 * one cancel flag. A step that fails or is cancelled leaves the single do-while block, so the
 * closing messages and field resets still run. The conversion functions lay out the bytes and the
 * device object's setters send them. Change marks in the profile are cleared after their step, so
 * a stopped run repeats it.
 */
#include "device/tarn_kb/tarn_kb_apply.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/devlist.h"
#include "core/helpers.h"
#include "core/log.h"
#include "device/tarn_kb/tarn_kb_convert.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/ui/window.h"

namespace {

bool debug_log_on() { return (uint32_t)nDebugLevel != 0; }

// FillCfg_LowDaly and FillCfg_SideLED test this bit as a literal 0x20, so the value has to change
// in both places.
constexpr DWORD kResetBit = 0x20;

// The matrix layer as the keyboard receives it: little-endian 32-bit entries.
std::vector<BYTE> layer_bytes(const TarnMatrix matrix, int layer, int entries) {
    // entries must not exceed TARN_MATRIX_ENTRIES; the apply clamps it. An entry 0x00010203 goes
    // out as 03 02 01 00.
    std::vector<BYTE> out((size_t)entries * 4);
    for (int i = 0; i < entries; ++i) {
        DWORD c = matrix[layer][i];
        out[4 * i] = (BYTE)c;
        out[4 * i + 1] = (BYTE)(c >> 8);
        out[4 * i + 2] = (BYTE)(c >> 16);
        out[4 * i + 3] = (BYTE)(c >> 24);
    }
    return out;
}

// The table of the macro block and each macro's name and bytes, with the debug log on.
void log_macro_block(const BYTE* block, int size, int count) {
    if (!debug_log_on()) return;
    pfnLog("Macro data: (total size=%d)", size);
    log_hex(block, (UINT)size, 32, nullptr);
    for (int i = 0; i < count; ++i) {
        // A table row is an offset from the block's start and a length, both little-endian 16-bit
        // values. Rows that reach past size or have no length byte are left out of the log.
        int addr = block[4 * i] | block[4 * i + 1] << 8;
        int len = block[4 * i + 2] | block[4 * i + 3] << 8;
        if (addr + len > size || len < 1) continue;
        const BYTE* m = block + addr;
        // The first byte is the name's length in bytes, held to what the macro has so that the
        // loops below stay inside it. A two-letter name has 4 here and its items start at m[5].
        int nameLen = m[0];
        if (1 + nameLen > len) nameLen = len - 1;
        std::u16string name;
        for (int k = 0; 2 * k + 2 <= nameLen; ++k) name.push_back((char16_t)(m[1 + 2 * k] | m[2 + 2 * k] << 8));
        std::string line =
            base::Format("Macro[%d]: addr=0x%x(%d), size=0x%x(%d include name size), name=", i, addr, addr, len, len);
        line += base::Utf16ToUtf8(name);
        line += ", data=\n";
        for (int k = 1 + nameLen; k < len; ++k) line += base::Format("%02x ", m[k]);
        pfnLog("%s", line.c_str());
    }
}

}  // namespace

int32_t tarn_kb_apply_setting(CDevTarnKB* dev, ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag,
                              int32_t nData) {
    // These cases end with 0 before the lock is taken or a message is posted. The rest of the run
    // relies on pDEV and pVar being set.
    if (!dev || !profile || !profile->dwID || !dev->pDEV || !dev->pDEV->pVar) return 0;
    if (hProgress && !IsWindow(hProgress)) hProgress = nullptr;
    const ST_DEV* record = dev->pDEV;
    const ST_DEVVAR& v = *record->pVar;
    const bool noDev = gVar.GoWithNoDev != 0;
    const int wait = gVar.WaitTm;
    const DWORD skip = (DWORD)v.LayerMask & 0xF;

    // The whole run is one exchange with the keyboard.
    auto io = dev->LockIo();

    // Must give the same length as matrix_len in the conversion: FillMatrix puts the check entry
    // at this length minus one, and the layer write sends exactly this many entries.
    int mlen = v.MatrixLen;
    if (mlen < 1) mlen = 1;
    if (mlen > TARN_MATRIX_ENTRIES) mlen = TARN_MATRIX_ENTRIES;
    dev->nMatrixLen = mlen;
    dev->nLedIndexLimit = mlen;
    dev->m_hProgressWnd.store(hProgress);
    // A cancel left over from before must not stop this run.
    dev->ResetAbort();
    if (!dev->m_pProxy)
        pfnLog("CDevTarnKB::ApplySetting: hWnd=%x, nFlag=%x, nData=%x, nFw=%d, nMatrixLen=%d, bApplyNoDev=%d",
               (unsigned)(uintptr_t)hProgress, (unsigned)nFlag, (unsigned)nData, record->nFw, mlen, noDev ? 1 : 0);

    if (hProgress) PostMessage(hProgress, progressMsg, 20, 0);
    dev->m_bApplying.store(1);
    DelayMs(wait);

    DWORD flag = (DWORD)nFlag;
    int32_t result = 0;
    // A step that failed ends the run, but for a run without the device, which goes on.
    auto stop_on_failure = [&]() { return !noDev; };
    // Asked between exchanges. A cancel sets the result to 1, so a step that then leaves the block
    // reports the run as done.
    auto aborted = [&]() {
        if (!dev->IsAborted()) return false;
        if (hProgress) PostMessage(hProgress, TARN_APPLY_CANCELLED_MSG, 0, 0);
        result = 1;
        return true;
    };

    do {
        // Without CmdReset the bit stays set and takes effect later: it opens the colour group
        // step and makes the FillCfg functions apply the definition's reset values.
        if (flag & kResetBit) {
            dev->m_bReset = 1;
            if (v.CmdReset) {
                pfnLog("Reset using cmd");
                if (!dev->ResetDevice(0) && stop_on_failure()) break;
                // The keyboard holds its defaults now; the rest of the request is written as
                // without the reset bit, so that a whole profile (0xFF) reaches the keyboard.
                flag &= ~kResetBit;
            }
        }

        if (flag & 0x01) {
            TarnMatrix matrix = {};
            std::vector<BYTE> block(TARN_MACRO_BLOCK_MAX, 0);
            // The conversion touches no device and may show a box, which waits for the UI
            // thread: the device stays free meanwhile, so that the UI thread never waits for it.
            io.unlock();
            if (v.nMacroBufferSize > (int)TARN_MACRO_BLOCK_MAX)
                base::ShowMessage("nMacroBufferSize > sizeof(bMacro)", "", MB_OK);
            // size goes in as the limit of the macro data and comes out as the bytes of table and
            // data. Without macros it keeps the limit and count stays 0, which is why the macro
            // write tests count.
            int size = v.nMacroBufferSize;
            int count = 0;
            const int filled = FillMatrix(matrix, &size, record, profile, block.data(), &count);
            io.lock();
            if (!filled) {
                pfnLog("FillMatrix Err");
                if (stop_on_failure()) break;
            }
            pfnLog("Matrix (Save)-------------------------");
            // Counted before the marks are widened. If no marked layer holds a macro key, the
            // keyboard keeps its macro block, and the positions in the unmarked layers still match
            // it.
            int need = count_macro_keys_in_layers(profile, skip, profile->dwChangedLayers);
            pfnLog("nKeyDirty=0x%x, nMacroNum=%d, nNeedWriteMacro=%d", profile->dwChangedLayers, count, need);
            // With macro keys in layers 0 and 2 and only layer 0 marked, the marks go from 0x1 to
            // 0x5.
            if (need > 0) {
                // The macro block is renumbered on every write, so every layer holding macro keys is
                // written again with it (the current layer too: its positions would go stale).
                for (int l = 0; l < PROFILE_LAYERS; ++l)
                    if (!(skip >> l & 1) && count_macro_keys(profile->key[l]) > 0) profile->dwChangedLayers |= 1u << l;
            }
            log_key_layers(matrix, mlen, skip, profile->dwChangedLayers);
            // A break inside the layer loop would not leave the do block, so this flag carries the
            // decision out.
            bool stopped = false;
            for (int l = 0; l < PROFILE_LAYERS && !stopped; ++l) {
                if ((skip >> l & 1) || !(profile->dwChangedLayers >> l & 1)) continue;
                std::vector<BYTE> bytes = layer_bytes(matrix, l, mlen);
                if (!dev->SetMatrix(l, bytes.data(), mlen * 4)) {
                    pfnLog("SetMatrix Err, layer=%d", l);
                    if (stop_on_failure()) stopped = true;
                }
                if (!stopped && aborted()) stopped = true;
                if (!stopped) DelayMs(50);
            }
            if (stopped) break;
            // The marks stay until the macro block the layers refer to has reached the keyboard
            // too: a run that stops before it writes the layers and the block again next time.
            if (count > 0 && need > 0) {
                log_macro_block(block.data(), size, count);
                DelayMs(wait);
                if (!dev->SetMacro(block.data(), size) && stop_on_failure()) break;
                if (aborted()) break;
                DelayMs(50);
            }
            profile->dwChangedLayers = 0;
        }

        // Colour groups are sent when their effect is the selected one, or for a reset without a
        // command whatever the effect. A stop midway keeps the whole mask, so groups already sent
        // go out again next time.
        if (((flag & 0x10) && profile->kb.nLedIndex == v.DuduvavIndex) || (flag & kResetBit)) {
            std::vector<BYTE> groups(KB_DUDUVAV_GROUPS * TARN_GROUP_SIZE, 0);
            pfnLog("bDirtyFlag = 0x%x", profile->kb.dwColorSetMask);
            int groupNum = v.DuduvavGroupNum < KB_DUDUVAV_GROUPS ? v.DuduvavGroupNum : KB_DUDUVAV_GROUPS;
            bool stopped = false;
            for (int g = 0; g < groupNum && !stopped; ++g) {
                if (!(profile->kb.dwColorSetMask >> g & 1)) continue;
                BYTE* out = groups.data() + g * TARN_GROUP_SIZE;
                fill_color_group(out, record, profile, g, dev->nLedIndexLimit);
                if (debug_log_on()) {
                    pfnLog("ColorGroup[%d]: ", g);
                    for (int plane = 0; plane < 3; ++plane) log_hex(out + plane * TARN_GROUP_PLANE, 64, 0, nullptr);
                }
                DelayMs(wait);
                if (!dev->SetGame(g, out, (int32_t)TARN_GROUP_SIZE) && stop_on_failure()) stopped = true;
                if (!stopped && aborted()) stopped = true;
            }
            if (stopped) break;
            profile->kb.dwColorSetMask = 0;
        }

        // Bits 0x02 and 0x100 lead on to the configuration block. Bit 0x40 without either of them
        // ends here as done, and no colour table is sent.
        if ((flag & 0x102) == 0) {
            result = 1;
            break;
        }

        if (profile->kb.nLedIndex != v.DuduvavIndex && (flag & 0x40)) {
            BYTE table[TARN_COLOR_TABLE_CRC_SIZE];
            size_t len = fill_color_table(table, record, profile);
            DelayMs(120);
            log_hex_grouped("rgbTab: ", table, (UINT)len, 21, 3);
            int ok = dev->SetLedRgbTab(table, (int32_t)len);
            // Asked before ok is judged, so a transfer that failed while a cancel was pending
            // counts as cancelled, not failed.
            if (aborted()) break;
            if (!ok) {
                pfnLog("SetLedRgbTab error");
                if (stop_on_failure()) break;
            }
        }

        DelayMs(wait);
        BYTE cfg[TARN_LED_BLOCK] = {};
        // The FillCfg functions change single bytes and keep the rest, so the keyboard's present
        // block is needed first. Without a device the block starts as zeros.
        if (!noDev) {
            bool good = false, stopped = false;
            for (int attempt = 1; attempt <= 5; ++attempt) {
                // A failed read ends the run at once. A read without the check bytes is repeated,
                // five reads in all, because writing back a garbled block would spoil settings the
                // profile does not cover.
                if (!dev->GetLED(cfg, (int32_t)TARN_LED_BLOCK)) {
                    pfnLog("GetLED failed");
                    stopped = true;
                    break;
                }
                if (aborted()) {
                    stopped = true;
                    break;
                }
                if (debug_log_on()) log_hex(cfg, (UINT)TARN_LED_BLOCK, 10, "Cfg(Load): ");
                if (cfg[126] == 0x5A && cfg[127] == 0xA5) {
                    good = true;
                    break;
                }
                if (attempt == 5) {
                    pfnLog("!!!Failed, Get wrong led profile data.");
                    stopped = true;
                    break;
                }
                pfnLog("!!!Get wrong led profile data, retry now.");
                DelayMs(100);
            }
            if (stopped || !good) break;
        }
        // The last argument of FillCfg_SideLED is true for a reset that no reset command has
        // already carried out.
        if (v.SubFw == 1)
            FillCfg_LowDaly(record, cfg, profile, flag);
        else
            FillCfg_SideLED(cfg, record, profile, flag, dev->m_bReset != 0 && (flag & kResetBit) != 0);
        DelayMs((flag & 0x40) ? 100 : 60);
        if (debug_log_on()) log_hex(cfg, (UINT)TARN_LED_BLOCK, 10, "Cfg(Save): ");
        if (!dev->SetLED(cfg, (int32_t)TARN_LED_BLOCK) && stop_on_failure()) break;
        if (aborted()) break;
        if (hProgress) PostMessage(hProgress, progressMsg, 40, 0);
        result = 1;
    } while (false);

    // Failed and cancelled runs come through here too, so the window also gets its 100 then; the
    // outcome is in the return value.
    dev->m_bApplying.store(0);
    dev->m_bReset = 0;
    if (hProgress) {
        PostMessage(hProgress, progressMsg, 100, 0);
        DelayMs(500);
    } else {
        DelayMs(30);
    }
    dev->ResetAbort();
    // Later exchanges must never post to the window of this run.
    dev->m_hProgressWnd.store(nullptr);
    return result;
}
