/*
 * Sends a profile to the keyboard in stages picked by bits of the change code: 0x01 for macros and
 * key matrix, 0x10 for the per-key colours, 0x02 for the profile block. The stages sit in a loop
 * body that runs once, so a break skips what is left and lands on the shared closing steps. The
 * profile block is read before the colours go out and written after them, carrying over the bytes
 * the conversion does not set. With gVar.GoWithNoDev set, a failed step does not end the run.
 */
#include "device/fenn/fenn_apply.h"

#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/devlist.h"
#include "core/helpers.h"
#include "core/log.h"
#include "device/fenn/fenn_convert.h"
#include "platform/base/msgbox.h"
#include "platform/ui/window.h"

namespace {

bool debug_log_on() { return (uint32_t)nDebugLevel != 0; }

// Writes the least significant byte first whatever the host's byte order: 0xE0000006 goes out as
// 06 00 00 E0. out must hold 1024 bytes.
void matrix_bytes(const DWORD* matrix, BYTE* out) {
    for (int i = 0; i < fenn::MATRIX_ENTRIES; ++i) {
        out[4 * i] = (BYTE)matrix[i];
        out[4 * i + 1] = (BYTE)(matrix[i] >> 8);
        out[4 * i + 2] = (BYTE)(matrix[i] >> 16);
        out[4 * i + 3] = (BYTE)(matrix[i] >> 24);
    }
}

// The reverse of matrix_bytes. The casts come before the shifts so that a top byte of 0x80 or more
// is not shifted into the sign bit of an int.
void matrix_from_bytes(const BYTE* in, DWORD* matrix) {
    for (int i = 0; i < fenn::MATRIX_ENTRIES; ++i)
        matrix[i] =
            (DWORD)in[4 * i] | (DWORD)in[4 * i + 1] << 8 | (DWORD)in[4 * i + 2] << 16 | (DWORD)in[4 * i + 3] << 24;
}

// The keys, then the two Fn tables (only with the log on).
void dump_matrix(const DWORD* matrix, int fnNum) {
    if (!debug_log_on()) return;
    BYTE bytes[fenn::MATRIX_ENTRIES * 4];
    matrix_bytes(matrix, bytes);
    pfnLog("Key Matrix----------------------------");
    log_hex_grouped(nullptr, bytes, 4 * fenn::MATRIX_KEYS, 40, 4);
    pfnLog("Fn Matrix (Single key func)----------------------------");
    log_hex_grouped(nullptr, bytes + 4 * fenn::MATRIX_KEYS, (UINT)(4 * fnNum), 40, 4);
    pfnLog("Fn Matrix (Fn Combo key func)----------------------------");
    // With fnNum at its bound of 62 this table starts at byte 776 and ends at 1024, the end of the
    // buffer; a larger count would read past it.
    log_hex_grouped(nullptr, bytes + 4 * (fenn::MATRIX_KEYS + fnNum), (UINT)(4 * fnNum), 40, 4);
}

// Reads the keyboard's matrix (its Fn references) into the work matrix, then converts the
// profile's keys and macros into it.
int fill_matrix(CDevFennKB* dev, const ST_PROFILE* profile, DWORD* matrix, BYTE* macros, int* count) {
    const ST_DEV* record = dev->pDEV;
    const int fnNum = fenn::max_fn_num(*record->pVar);
    pfnLog("FillMatrix (nMatrixNum=%d, nMaxFnNum=%d, bSyncKB=%d) ---------------------------------------",
           fenn::MATRIX_KEYS, record->pVar->MaxFnNum, 1);
    // A zero entry carries no Fn reference, so when no matrix is loaded over these zeros every key
    // goes to its own entry.
    std::memset(matrix, 0, sizeof(DWORD) * fenn::MATRIX_ENTRIES);
    if (dev->m_hMain) {
        BYTE bytes[fenn::MATRIX_ENTRIES * 4];
        if (!dev->GetKeyMatrix(bytes)) {
            // With GoWithNoDev the zeroed matrix is used as it stands. Otherwise the run fails
            // here, before a matrix that lacks the keyboard's Fn references can be sent back.
            if (!gVar.GoWithNoDev) {
                base::ShowMessage("Read matrix err, bSyncKB=1", "Info", MB_OK | MB_ICONINFORMATION);
                return fenn::FILL_FAILED;
            }
        } else {
            matrix_from_bytes(bytes, matrix);
        }
        pfnLog("Matrix (Load)-------------------------");
        dump_matrix(matrix, fnNum);
        DelayMs(30);
    }
    return fenn::FillMatrix(matrix, record, profile, macros, count);
}

}  // namespace

int32_t fenn_apply_setting(CDevFennKB* dev, ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag,
                           int32_t nData) {
    // Returns before m_bApplying is set, so a refused call touches neither the flag nor the
    // progress window.
    if (!dev || !profile || !profile->dwID || !dev->pDEV || !dev->pDEV->pVar) return 0;
    // A handle that no longer names a window counts as none: nothing is posted to it and the
    // closing wait is the short one.
    if (hProgress && !IsWindow(hProgress)) hProgress = nullptr;
    const ST_DEV* record = dev->pDEV;
    const ST_DEVVAR& v = *record->pVar;
    const bool noDev = gVar.GoWithNoDev != 0;
    const DWORD flag = (DWORD)nFlag;
    pfnLog("CDevFennKB::ApplySetting: hWnd=%x, nFlag=%x, nData=%x, nFw=%d", (unsigned)(uintptr_t)hProgress,
           (unsigned)nFlag, (unsigned)nData, record->nFw);
    if (hProgress) PostMessage(hProgress, progressMsg, 20, 0);
    dev->m_bApplying.store(1);
    DelayMs(30);

    // The effects the lighting page lists; the profile block and the colour table hold one entry
    // for each.
    const int listed = fenn::listed_effect_count(v);
    const int fnNum = fenn::max_fn_num(v);
    // A break leaves this at 0, that is failed, unless the step that breaks sets it first.
    int32_t result = 0;
    do {
        if (flag & 0x01) {
            DWORD matrix[fenn::MATRIX_ENTRIES];
            std::vector<BYTE> macros(fenn::MACRO_AREA, 0);
            int count = 0;
            const int filled = fill_matrix(dev, profile, matrix, macros.data(), &count);
            if (filled) {
                bool stopped = false;
                // Rounds up to whole blocks of eight macros: 9 macros give (9 + 7) / 8 = 2 blocks,
                // 32 give 4, and 0 give none, so nothing is sent for a profile without macros.
                const int blocks = (count + fenn::MACROS_PER_BLOCK - 1) / fenn::MACROS_PER_BLOCK;
                for (int b = 0; b < blocks && b < 4 && !stopped; ++b) {
                    const BYTE selector = (BYTE)(FENN_SEL_MACRO0 + 4 * b);
                    const BYTE* block = macros.data() + (size_t)b * FENN_BLOCK_LEN;
                    pfnLog("Macro(0x%X):", selector);
                    if (debug_log_on()) log_hex(block, 512, 32, nullptr);
                    if (!dev->SetMacroData(b, block)) {
                        pfnLog("SetMacroData(%x) error, err=0x%x", selector, (unsigned)dev->LastError());
                        if (!noDev) stopped = true;
                    }
                    if (!stopped) DelayMs(50);
                }
                // Tested outside the for loop, where a break leaves the whole run. The matrix
                // names macros by slot number, so it must not go out when a slot's block was not
                // accepted.
                if (stopped) break;
            } else {
                pfnLog("FillMatrix Err");
                if (!noDev) break;
            }
            pfnLog("Matrix (Save)-------------------------");
            dump_matrix(matrix, fnNum);
            if (filled) {
                BYTE bytes[fenn::MATRIX_ENTRIES * 4];
                matrix_bytes(matrix, bytes);
                if (!dev->SetKeyMatrix(bytes)) {
                    pfnLog("SetKeyMatrix error, err=0x%x", (unsigned)dev->LastError());
                    if (!noDev) break;
                }
            }
            DelayMs(50);
        }

        // Declared outside the 0x02 branches because two of them use it, one to fill it and one to
        // send it. The zeros give the fill defined bytes to build on.
        BYTE block[FENN_PROFILE_BLOCK_LEN] = {};
        const bool perKey = profile->kb.nLedIndex == v.DuduvavIndex;

        if (flag & 0x02) {
            DelayMs(30);
            if (!dev->GetProfileBlock(block)) {
                if (!noDev) break;
            }
            if (debug_log_on()) {
                log_hex(block, 8, 0, "Cfg(Load-Global): ");
                log_hex(block + 8, 123, 0, "Cfg(Load-Pro1): ");
            }
            fenn::fill_profile_block(block, record, profile, listed);
            // Bit 0x40 counts only together with 0x02. With the per-key effect selected the table
            // is left out; that effect's colours go out below under bit 0x10.
            if (!perKey && (flag & 0x40)) {
                BYTE table[fenn::COLOR_TABLE_MAX];
                const size_t len = fenn::fill_color_table(table, record, profile, listed);
                log_hex_grouped("rgbTab: ", table, (UINT)len, 21, 3);
                DelayMs(20);
                if (!dev->SetLedRgbTab(table, (int32_t)len)) {
                    pfnLog("SetLedRgbTab error");
                    if (!noDev) break;
                }
                DelayMs(100);
            }
        }

        if ((flag & 0x10) && perKey) {
            std::vector<BYTE> area(fenn::PLANE_AREA, 0);
            const int groups = v.DuduvavGroupNum < KB_DUDUVAV_GROUPS ? v.DuduvavGroupNum : KB_DUDUVAV_GROUPS;
            bool stopped = false;
            for (int g = 0; g < groups && !stopped; ++g) {
                // Groups lie back to back without regard to the two halves: group 2 covers bytes
                // 756 to 1133 and so crosses the cut at 1024, which is why one half alone would
                // not carry it.
                BYTE* out = area.data() + (size_t)g * fenn::GROUP_LEN;
                fenn::fill_color_group(out, record, profile, g, dev->m_nLedNum);
                if (debug_log_on()) {
                    pfnLog("ColorGroup[%d]: ", g);
                    for (int plane = 0; plane < 3; ++plane) log_hex(out + plane * fenn::PLANE_LEN, 64, 0, nullptr);
                }
                DelayMs(30);
                // The whole area is sent after each group: the table grows group by group.
                const BYTE selectors[2] = {FENN_SEL_LED_MATRIX0, FENN_SEL_LED_MATRIX1};
                for (int half = 0; half < 2 && !stopped; ++half) {
                    if (!dev->SetLedMatrix(selectors[half], area.data() + (size_t)half * FENN_BLOCK_LEN)) {
                        pfnLog("SetLedMatrix(0x%X), err=0x%x", selectors[half], (unsigned)dev->LastError());
                        if (!noDev) stopped = true;
                    }
                    if (!stopped) DelayMs(50);
                }
            }
            if (stopped) break;
        }

        if (flag & 0x02) {
            if (debug_log_on()) {
                log_hex(block, 8, 0, "Cfg(Save-Global): ");
                log_hex(block + 8, 123, 0, "Cfg(Save-Pro1): ");
            }
            DelayMs(30);
            if (!dev->SetProfile(block)) {
                pfnLog("SetProfile error, err=0x%x", (unsigned)dev->LastError());
                result = noDev ? 1 : 0;
                break;
            }
        }
        result = 1;
    } while (false);

    // Full runs and breaks meet here, so the flag set at the start is cleared either way. A new
    // exit must be a break, not a return.
    dev->m_bApplying.store(0);
    dev->m_bReset = 0;
    if (hProgress) {
        // 100 is posted after a failure too; only the return value tells the two apart.
        PostMessage(hProgress, progressMsg, 100, 0);
        DelayMs(500);
    } else {
        DelayMs(30);
    }
    return result;
}
