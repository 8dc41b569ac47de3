/*
 * Applies a profile to a Tarn mouse. The keys become a matrix of 4-byte codes plus a macro buffer,
 * and the lighting, DPI and rate values are merged into the 400-byte general block.
 * tarn_ms_apply_setting drives the run: each bit of its flag selects one part, which is built here
 * and then sent through the device object's Set calls. The general block is first read from the
 * mouse and patched, so the fields not filled here go back as they came. Pointer settings take
 * another path and go to the operating system. The fill functions write only to buffers the caller
 * owns.
 */
#include "device/tarn_ms/tarn_ms_apply.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/devlist.h"
#include "core/log.h"
#include "core/macro.h"
#include "device/apply_worker.h"
#include "device/macro_snapshot.h"
#include "device/tarn_kb/tarn_kb_convert.h"
#include "device/tarn_ms/dev_tarn_ms.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/sys/pointer_settings.h"
#include "platform/ui/window.h"

namespace {

bool debug_log_on() { return (uint32_t)nDebugLevel != 0; }

constexpr DWORD kResetBit = 0x20;

// A layer count outside 1 to 3 counts as one layer, which bounds the layer index used on both the
// profile's keys and the matrix.
int matrix_layers(const ST_DEVVAR& v) { return (v.MDNUM >= 1 && v.MDNUM <= 3) ? v.MDNUM : 1; }

// The matrix position of key k: the definition's default key's matrix index, counted from 1
// (0 = none).
int matrix_index(const ST_DEVVAR& v, int k) { return v.stMsKey[0][k].nMatrix; }

// Low byte first, whatever the host's byte order: 1600 (0x0640) is stored as 40 06. Bits above the
// 16th are dropped.
void put_u16(BYTE* p, int value) {
    p[0] = (BYTE)(value & 0xFF);
    p[1] = (BYTE)((value >> 8) & 0xFF);
}

// The hardware code of a DPI value in the sensor's step table; false when the table lacks it.
bool dpi_to_hw(const ST_SENSORCFG& t, DWORD dpi, int* code) {
    // The step count is clamped to the table's capacity, so a bad count cannot run the loop past
    // the arrays. Only an exact match counts; nothing is rounded to a nearby step, and *code stays
    // untouched on a miss.
    const int steps = t.nStepNum < 0 ? 0 : (t.nStepNum > SENSOR_MAX_STEPS ? SENSOR_MAX_STEPS : t.nStepNum);
    for (int i = 0; i < steps; ++i)
        if (t.wDpi[i] == dpi) {
            *code = t.wHw[i];
            return true;
        }
    return false;
}

// Lays one layer out as the mouse takes it, four bytes per key with the low byte first: the code
// 0x02000105 becomes 05 01 00 02. The macro index in the top 8 bits therefore travels as the
// fourth byte of its key.
std::vector<BYTE> layer_bytes(const TarnMsMatrix m, int layer) {
    std::vector<BYTE> out(TARN_MS_MATRIX_KEYS * 4);
    for (int i = 0; i < TARN_MS_MATRIX_KEYS; ++i) {
        const DWORD c = m[layer][i];
        out[4 * i] = (BYTE)c;
        out[4 * i + 1] = (BYTE)(c >> 8);
        out[4 * i + 2] = (BYTE)(c >> 16);
        out[4 * i + 3] = (BYTE)(c >> 24);
    }
    return out;
}

// Reads the buffer back in the layout TarnMs_FillMatrix writes: count directory entries of 4 bytes
// (address, then length, both low byte first), followed by the macros. It is for the debug log
// only and changes nothing.
void log_macro_buffer(const BYTE* buffer, int size, int count) {
    if (!debug_log_on()) return;
    pfnLog("Macro data: (total size=%d)", size);
    log_hex(buffer, (UINT)size, 32, nullptr);
    for (int i = 0; i < count; ++i) {
        const int addr = buffer[4 * i] | buffer[4 * i + 1] << 8;
        const int len = buffer[4 * i + 2] | buffer[4 * i + 3] << 8;
        // An empty macro or an entry that reaches past the buffer is skipped, which also
        // guarantees that the name length at m[0] can be read.
        if (len < 1 || addr + len > size) continue;
        const BYTE* m = buffer + addr;
        // A macro starts with the byte length of its name, then the name in UTF-16 with the low
        // byte first, then the data. A three-character name gives m[0] = 6 and data from m[7]. A
        // length larger than the entry is cut to fit.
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

// The outcome is only logged and not returned, so a setting that fails or is unsupported stops
// neither the settings after it nor the apply.
void update_pointer_setting(sys::PointerSettings& service, sys::PointerSetting s, int32_t value) {
    switch (service.Update(s, value)) {
        case sys::PointerUpdate::Changed:
            pfnLog("Pointer settings: %s set to %d", sys::PointerSettingName(s), value);
            break;
        case sys::PointerUpdate::Unchanged:
            break;
        case sys::PointerUpdate::Unsupported:
            pfnLog("Pointer settings: %s has no counterpart on this system, skipped", sys::PointerSettingName(s));
            break;
        case sys::PointerUpdate::Failed:
            pfnLog("Pointer settings: setting %s to %d failed", sys::PointerSettingName(s), value);
            break;
    }
}

}  // namespace

// Rates are stored with their decimal digits written as hex, so 1000 is held as 0x1000. A plain
// decimal 1000 (0x3E8) matches no case and gets the default code 3, the same as 0x500.
int tarn_ms_rate_code(int32_t rate) {
    switch (rate) {
        case 0x125:
            return 1;
        case 0x250:
            return 2;
        case 0x500:
            return 3;
        case 0x1000:
            return 4;
        default:
            return 3;
    }
}

// ---------------------------------------------------------------------------------------------
// The key matrix and the macro buffer

int TarnMs_FillMatrix(CDevTarnMS* dev, int* macroSize, const ST_PROFILE* profile, TarnMsMatrix matrix, BYTE* macro,
                      int* macroCount) {
    // *macroSize is the capacity on entry and the used size on return, but it is set only when at
    // least one macro was placed. A caller must look at the macro count first. macro and
    // macroCount may be null.
    if (!dev || !profile || !matrix || !dev->pDEV || !dev->pDEV->pVar || !macroSize) return 0;
    const ST_DEV* record = dev->pDEV;
    const ST_DEVVAR& v = *record->pVar;
    const int layers = matrix_layers(v);

    for (int l = 0; l < layers; ++l)
        for (int k = 0; k < TARN_MS_MATRIX_KEYS; ++k) {
            const ST_KEYINFO& key = profile->key[l][k];
            // A key without a function leaves its matrix entry as the caller set it, so the caller
            // has to pass in a cleared matrix.
            if (!key.dwFunID) continue;
            const DWORD code = dev->keyinfo_to_hardware_code(&key, record);
            const int i = matrix_index(v, k);
            if (code == TARN_NO_CODE || i == 0 || i > TARN_MS_MATRIX_KEYS) {
                base::ShowMessage(
                    base::Format("Get Invaild keycode, nModes=%d, keyindex=%d, MatrixInx=%d, dwFunID=0x%08x", l, k,
                                 i - 1, key.dwFunID),
                    "Info", MB_OK | MB_ICONINFORMATION);
                return 0;
            }
            matrix[l][i - 1] = code;
        }

    // Each distinct macro once, in the order its first key is met; the numbers live in this
    // call's own table.
    const int limit = *macroSize;
    // The macros are collected here first because the directory in front of them grows with their
    // number, so their final addresses are not known until the loop ends.
    std::vector<BYTE> data(TARN_MS_MACRO_DATA_MAX, 0);
    size_t offset = 0;
    struct Entry {
        WORD addr;
        WORD size;
    };
    std::vector<Entry> dir;
    std::map<DWORD, int> number;  // macro id -> number from 1
    bool full = false;
    for (int l = 0; l < layers; ++l) {
        for (int k = 0; k < TARN_MS_MATRIX_KEYS; ++k) {
            const ST_KEYINFO& key = profile->key[l][k];
            // This second pass handles only macro keys. It must follow the pass above, which
            // stores the code whose low 24 bits are kept when the macro index is added.
            if (keyinfo_class(key) != 5) continue;
            const ST_MACRO* m = apply_find_macro(key.dwMacroID);
            if (!m) {
                pfnLog("Key[%d][%d] Set To Macro NULL", l, k);
                continue;
            }
            auto it = number.find(m->dwID);
            int n = it == number.end() ? 0 : it->second;
            pfnLog("Key[%d][%d] Set To Macro %s(0x%08x), Macro_Buffer_ID=%d", l, k, macro_name(m).c_str(), m->dwID, n);
            const int i = matrix_index(v, k);
            if (i == 0 || i > TARN_MS_MATRIX_KEYS) {
                base::ShowMessage("Matrix inx warning", "Warning", MB_OK);
                continue;
            }
            if (n < 1) {
                // The call with a null buffer only measures the macro, so the space check happens
                // before anything is written. Keys that share a macro skip this block and reuse
                // its number.
                const size_t need = StMacro_To_HdMacro(m, record, nullptr, TARN_MS_MACRO_DATA_MAX);
                if ((int)offset >= limit || offset + need > TARN_MS_MACRO_DATA_MAX ||
                    (int)dir.size() >= TARN_MS_MACRO_DIR_MAX) {
                    pfnLog("!!!!Macro buffer too small");
                    // The break leaves only this layer's loop; the flag is what makes the whole
                    // conversion fail afterwards.
                    full = true;
                    break;
                }
                n = (int)dir.size() + 1;
                number[m->dwID] = n;
                pfnLog("New Assign Buffer_ID= %d", n);
                const size_t len = StMacro_To_HdMacro(m, record, data.data() + offset, TARN_MS_MACRO_DATA_MAX - offset);
                dir.push_back(Entry{(WORD)offset, (WORD)len});
                offset += len;
            }
            // Numbers count from 1 in the table but from 0 in the matrix: the third macro has n =
            // 3 and puts 0x02 into the top byte.
            matrix[l][i - 1] = (matrix[l][i - 1] & 0x00FFFFFF) | (DWORD)(n - 1) << 24;
        }
    }
    // A key whose macro is not in the buffer would play the first macro: the conversion fails.
    if (full) return 0;
    if (dir.empty()) return 1;

    const size_t count = dir.size();
    size_t total = 0;
    for (Entry& e : dir) {
        // Addresses so far count from the start of the macro data; they now move behind the
        // directory. With two macros of 10 and 6 bytes, the offsets 0 and 10 become 8 and 18, and
        // the used size is 8 + 16 = 24.
        e.addr = (WORD)(e.addr + 4 * count);
        total += e.size;
    }
    if (total != offset) {
        pfnLog("!!!!nTotalSize!=nAddr");
        return 0;
    }
    if (macro) {
        for (size_t i = 0; i < count; ++i) {
            put_u16(macro + 4 * i, dir[i].addr);
            put_u16(macro + 4 * i + 2, dir[i].size);
        }
        std::memcpy(macro + 4 * count, data.data(), offset);
    }
    *macroSize = (int)(4 * count + offset);
    if (macroCount) *macroCount = (int)count;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The general block

int TarnMs_FillGeneral(CDevTarnMS* dev, BYTE* block, const ST_PROFILE* profile, int* badDpi) {
    ST_DEV* record = dev ? dev->pDEV : nullptr;
    const ST_SENSORCFG* t = get_sensor_cfg(record);
    // Returns 0 only for a DPI value without a hardware code. A missing sensor table or argument
    // returns 1 and leaves the block as it was passed in.
    if (!t || !block || !profile || !record->pVar) {
        pfnLog("FillGeneral param err");
        return 1;
    }
    const ST_DEVVAR& v = *record->pVar;
    const ST_MSLIGHT& ms = profile->ms;
    pfnLog("-------- FillGeneral --------");

    block[0] = 0x64;
    // Here and in bytes 4 and 5 only the low four bits are replaced; the high four keep what the
    // mouse reported.
    block[2] = (BYTE)((block[2] & 0xF0) | tarn_ms_rate_code(ms.nPollingRate));
    const int lod = (ms.nLiftOffIndex >= 0 && ms.nLiftOffIndex < 8) ? ms.nLiftOffIndex : 0;
    block[4] = (BYTE)((block[4] & 0xF0) | (t->LodHW[lod] & 0x0F));
    const int deb = (ms.nDebounceIndex >= 0 && ms.nDebounceIndex < 12) ? ms.nDebounceIndex : 0;
    block[5] = (BYTE)((block[5] & 0xF0) | (v.DebounceHW[deb] & 0x0F));

    // Clears the X codes (bytes 7 to 26), Y codes (27 to 46) and level colours (47 to 76), so that
    // levels the profile no longer has do not keep old values.
    std::memset(block + 7, 0, 70);
    int levels = (int)ms.nDpiLevels;
    if (levels < 0) levels = 0;
    if (levels > SENSOR_MAX_LEVELS) levels = SENSOR_MAX_LEVELS;
    for (int i = 0; i < levels; ++i) {
        const ST_DPILEVEL& lv = ms.dpiLevel[i];
        int x = 0, y = 0;
        // Without separate axes, the Y code is taken from the X value, and nDpiY is ignored.
        const DWORD yDpi = ms.bSeparateY ? lv.nDpiY : lv.nDpiX;
        // A value the sensor does not step to has no code: writing any code would set another DPI.
        if (!dpi_to_hw(*t, lv.nDpiX, &x) || !dpi_to_hw(*t, yDpi, &y)) {
            // Repeats the X lookup to tell which axis failed: if X has a code, the missing one
            // must be Y.
            const DWORD bad = dpi_to_hw(*t, lv.nDpiX, &x) ? yDpi : lv.nDpiX;
            pfnLog("FillGeneral: DPI %u of level %d is not a step of sensor 0x%04x", (unsigned)bad, i + 1,
                   (unsigned)t->Sensor);
            if (badDpi) *badDpi = (int)bad;
            return 0;
        }
        put_u16(block + 7 + 2 * i, x);
        put_u16(block + 27 + 2 * i, y);
    }

    // The record counts levels from 0, the mouse from 1. If the profile has fewer levels than the
    // current one needs, both fall back to the first level.
    int cur = record->nCurDpiLevel + 1;
    if (cur > levels || cur < 1) {
        record->nCurDpiLevel = 0;
        cur = 1;
    }
    // The current level goes in the high four bits and the number of levels in the low four: level
    // 2 of 5 is 0x25.
    block[3] = (BYTE)((cur << 4) | (levels & 0x0F));
    for (int i = 0; i < levels; ++i) {
        const COLORREF c = ms.dpiLevel[i].clrDpi;
        // A COLORREF holds red in its low byte. DPIRGBIndex gives the place of red, green and blue
        // within the three bytes; 2, 1, 0 would store blue first and red last. The remainder keeps
        // the place inside the triple.
        for (int b = 0; b < 3; ++b) block[47 + 3 * i + v.DPIRGBIndex[b] % 3] = (BYTE)(c >> (8 * b));
    }
    pfnLog("nCurLevel=%d, nNumOfLevel=%d", cur, levels);
    log_hex(block + 7, 20, 0, "DPI-X: ");
    log_hex(block + 27, 20, 0, "DPI-Y: ");
    log_hex(block + 47, 30, 0, "DPI-COLOR: ");

    const int row = (int)ms.nLedIndex;
    // nLedIndex is a row of the effect table, not a mode, so the row's mode number is what gets
    // written. It is 0 when the mouse shows no lighting or the row is out of range.
    block[77] = (v.ShowLED && row >= 0 && row < MS_EFFECT_ROWS) ? v.MsLedOpt[row].nMode : 0;

    const int presets = v.EffectNum < 12 ? v.EffectNum : 12;
    for (int i = 0; i < presets; ++i) {
        const ST_LEDOPT& opt = v.MsLedOpt[i];
        const int m = opt.nMode;
        if (m == 0) continue;
        // The definition readers bound the mode for protocol 25 only; a combo mouse runs this too.
        if (m > TARN_MS_LED_MODE_MAX) {
            pfnLog("FillGeneral: LedOpt%d mode %d has no record, skipped", i + 1, m);
            continue;
        }
        const ST_LEDPARAM& p = ms.led[i];
        // Records are placed by mode number, not by preset order. Each takes 26 bytes: two
        // settings bytes and eight colours of three bytes. Mode 3 starts at 78 + 78 = 156.
        BYTE* r = block + 78 + 26 * m;
        r[0] = (BYTE)((p.nSpeed << 4) | (p.nLight & 0x0F));
        // The mouse lighting page stores 3 for "up" and 4 for "down"; 1 is the same first
        // direction as written by older profiles. Either sets the direction bit.
        const bool up = p.nDirection == 1 || p.nDirection == 3;
        r[1] = (BYTE)(up ? (r[1] | 0x80) : (r[1] & 0x7F));
        // A colour count of 128 writes no colours, so the ones read from the mouse stay in the
        // record.
        int n = opt.nColor == 128 ? 0 : opt.nColor;
        if (n > 8) n = 8;
        if (n > LEDPARAM_COLORS) n = LEDPARAM_COLORS;
        const bool steady = v.SteadyLEDPos[0] != 0 && i == v.SteadyLEDPos[0];
        for (int j = 0; j < n; ++j) {
            // For the steady preset, the definition maps each colour to its slot: an entry of 5
            // sends the colour to r + 17. Other presets fill the slots in order. The remainder by
            // 8 keeps the slot within the record.
            const int pos = steady ? v.SteadyLEDPos[1 + j] % 8 : j;
            BYTE* at = r + 2 + 3 * pos;
            const COLORREF c = p.clr[j];
            for (int b = 0; b < 3; ++b) at[v.RGBIndex[b] % 3] = (BYTE)(c >> (8 * b));
        }
    }

    if (v.ShowSleep) {
        const int s = ms.nSleepIndex < 16 ? ms.nSleepIndex : 0;
        block[74] = ms.bSleepOff ? 0 : v.SleepHW[s];
    }
    return 1;
}

// The record's values kept in step with the mouse (SyncMask) follow a general block it took: the
// system page shows them again the next time it is shown.
namespace {
// Applies the same fallbacks as TarnMs_FillGeneral, so the record shows what was written and not
// what the profile asked for: an unknown rate such as 0x300 becomes code 3 and is recorded as
// 0x500.
void keep_general_in_step(ST_DEV* record, const ST_MSLIGHT& ms) {
    const int sync = record->pVar ? record->pVar->SyncMask : 0;
    static const int32_t kRates[5] = {0, 0x125, 0x250, 0x500, 0x1000};
    if (sync & 0x1) record->nCurHZ = kRates[tarn_ms_rate_code(ms.nPollingRate)];
    if (sync & 0x2) record->nCurLOD = (ms.nLiftOffIndex >= 0 && ms.nLiftOffIndex < 8) ? ms.nLiftOffIndex : 0;
    if (sync & 0x4) record->nCurDebounce = (ms.nDebounceIndex >= 0 && ms.nDebounceIndex < 12) ? ms.nDebounceIndex : 0;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// The pointer settings

void set_pointer_precision(const ST_MSLIGHT& ms) {
    const std::shared_ptr<sys::PointerSettings> service = sys::CurrentPointerSettings();
    update_pointer_setting(*service, sys::PointerSetting::EnhancedPrecision, ms.bEnhancePrecision != 0 ? 1 : 0);
    update_pointer_setting(*service, sys::PointerSetting::Speed, ms.nMouseSpeed);
}

void apply_windows_mouse_settings(const ST_MSLIGHT& ms) {
    const std::shared_ptr<sys::PointerSettings> service = sys::CurrentPointerSettings();
    if (!service->Available()) {
        pfnLog("Pointer settings: the system offers no pointer settings, skipped");
        return;
    }
    update_pointer_setting(*service, sys::PointerSetting::DoubleClickTime, ms.nDblClickTime);
    update_pointer_setting(*service, sys::PointerSetting::WheelScrollLines, ms.nWheelLines);
    set_pointer_precision(ms);
    update_pointer_setting(*service, sys::PointerSetting::Trails, ms.nTrails);
}

// ---------------------------------------------------------------------------------------------
// The apply

int32_t tarn_ms_apply_setting(CDevTarnMS* dev, ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag,
                              int32_t /*nData*/) {
    if (!dev || !profile || !profile->dwID || !dev->pDEV || !dev->pDEV->pVar) return 0;
    // A progress window that is already gone does not stop the apply; the run goes on without
    // progress messages.
    if (hProgress && !IsWindow(hProgress)) hProgress = nullptr;
    ST_DEV* record = dev->pDEV;
    const ST_DEVVAR& v = *record->pVar;
    const bool noDev = gVar.GoWithNoDev != 0;
    if (!dev->m_pProxy)
        pfnLog("CDevTarnMS::ApplySetting: hDev=%x, hWnd=%x, nFlag=%x", (unsigned)dev->m_hDev,
               (unsigned)(uintptr_t)hProgress, (unsigned)nFlag);

    if (hProgress) PostMessage(hProgress, progressMsg, 20, 0);
    // While this is set, GetRealData answers 0 at once. It is cleared after the loop below, so
    // every failure inside must leave by break; a return would keep the object marked as applying.
    dev->m_bApplying.store(1);
    base::SleepMs(30);

    DWORD flag = (DWORD)nFlag;
    int32_t result = 0;
    // A failed write ends the run, but for a run without the device, which goes on.
    const bool stopOnFailure = !noDev;
    do {
        // The reset has to come first, because it would wipe anything written before it.
        if ((flag & kResetBit) && v.CmdReset) {
            pfnLog("Reset");
            // A combo mouse has no handle of its own: the reset cannot reach it.
            const int32_t ok = dev->m_pProxy ? 0 : dev->Reset();
            if (!ok && stopOnFailure) break;
            // The mouse holds its defaults now; the rest of the request is written as without the
            // reset bit, so that a whole profile (0xFF) reaches the mouse.
            flag &= ~kResetBit;
        }

        if (flag & 0x01) {
            TarnMsMatrix matrix = {};
            std::vector<BYTE> macro(TARN_MS_MACRO_BUFFER, 0);
            int size = v.nMacroBufferSize;
            if (size > (int)TARN_MS_MACRO_BUFFER) {
                base::ShowMessage("nMacroBufferSize > sizeof(bMacro)", "", MB_OK);
                size = (int)TARN_MS_MACRO_BUFFER;
            }
            int count = 0;
            if (!TarnMs_FillMatrix(dev, &size, profile, matrix, macro.data(), &count)) {
                pfnLog("FillMatrix Err");
                if (stopOnFailure) break;
            }
            // Without macros, or after a failed fill, size still holds the capacity, so the count
            // decides whether any of the buffer is used.
            const int used = count > 0 ? size : 0;
            // The fill checks its limit only against the data offset at which a macro starts. The
            // full size, with the last macro and the directory, is compared here, and a failure
            // ends the run even without a device.
            if (used > v.nMacroBufferSize) {
                base::ShowMessage("nMacroBufferSize > hwParam.nMacroBufferSize", "", MB_OK);
                break;
            }
            // With the side-key switch on, the keys whose default function is one of these two ids
            // are blanked, whatever the profile assigned to them. This has to follow the fill,
            // which would write them again.
            if ((v.ShowSideKeySw != 0) && profile->ms.bSideKeySw != 0) {
                for (int k = 0; k < TARN_MS_MATRIX_KEYS; ++k) {
                    const ST_KEYINFO& def = v.stMsKey[0][k];
                    const int i = def.nMatrix;
                    if ((def.dwFunID == 0x01000014 || def.dwFunID == 0x01000015) && i >= 1 && i <= TARN_MS_MATRIX_KEYS)
                        matrix[0][i - 1] = 0;
                }
            }
            pfnLog("Matrix (Save)-------------------------");
            int need = 0;
            // Only layer 0 is sent below, so macro keys on that layer decide whether the macro
            // buffer is written.
            for (int k = 0; k <= 20; ++k)
                if (keyinfo_class(profile->key[0][k]) == 5) ++need;
            pfnLog(
                "nMacroNum=%d, nNeedWriteMacro=%d, nKeyDirty=0x%x, nModeNum=%d, hwParam.nMacroBufferSize=%d, "
                "nMacroBufferSize=%d",
                count, need, profile->dwChangedLayers, 1, v.nMacroBufferSize, used);
            if (debug_log_on()) {
                pfnLog("Key Layer%d ---------------------", 1);
                log_hex_grouped(nullptr, reinterpret_cast<const BYTE*>(matrix[0]), 48, 4, 4);
            }
            base::SleepMs(30);
            std::vector<BYTE> bytes = layer_bytes(matrix, 0);
            if (!dev->SetMatrix(0, bytes.data(), (int32_t)bytes.size())) {
                pfnLog("SetMatrix(%d) Error", 0);
                if (stopOnFailure) break;
            }
            // The mark stays until the macros the matrix refers to have reached the mouse too.
            if (count > 0 && need > 0) {
                log_macro_buffer(macro.data(), used, count);
                base::SleepMs(30);
                if (!dev->SetMacro(macro.data(), used) && stopOnFailure) break;
            }
            profile->dwChangedLayers = 0;
        }

        if (flag & 0x06) {
            BYTE block[TARN_MS_GENERAL_LEN] = {};
            base::SleepMs(30);
            // The current block is read first because the fill replaces only parts of it; writing
            // it without this read would zero all the other fields.
            if (!dev->GetLED(block, TARN_MS_GENERAL_LEN) && stopOnFailure) break;
            int badDpi = 0;
            if (!TarnMs_FillGeneral(dev, block, profile, &badDpi)) {
                // Reported once per apply; nothing of the block is written.
                base::ShowMessage(base::Format("DPI %d is not a value of this mouse's sensor", badDpi), "",
                                  MB_OK | MB_ICONWARNING);
                break;
            }
            if (debug_log_on()) {
                pfnLog("nCurMode = %d", block[77]);
                log_hex(block + 78, 208, 26, "LED: ");
                log_hex(block, TARN_MS_GENERAL_LEN, 30, "Cfg(Save): ");
            }
            base::SleepMs(30);
            // The record follows only after the mouse has taken the block, so a failed write
            // leaves the old values on show.
            if (dev->SetLED(block, TARN_MS_GENERAL_LEN))
                keep_general_in_step(record, profile->ms);
            else if (stopOnFailure)
                break;
            if (hProgress) PostMessage(hProgress, progressMsg, 40, 0);
        }

        // These go to the system, not to the mouse.
        if ((flag & APPLY_POINTER) && v.ShowSys) apply_windows_mouse_settings(profile->ms);

        if ((flag & 0x80) && v.OnBoardNum > 1) {
            base::SleepMs(30);
            if (!dev->SetOnBoard(record->nCurOnBoard) && stopOnFailure) break;
        }

        if (hProgress) PostMessage(hProgress, progressMsg, 60, 0);
        // Reached only when no step broke out, so a run that stopped early returns 0.
        result = 1;
    } while (false);

    dev->m_bApplying.store(0);
    dev->m_bReset = 0;
    // 100 is posted after a failed run too, so the progress window can finish; success is told
    // only by the return value.
    if (hProgress) {
        PostMessage(hProgress, progressMsg, 100, 0);
        base::SleepMs(500);
    } else {
        base::SleepMs(30);
    }
    return result;
}
