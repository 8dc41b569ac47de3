/*
 * Turns a profile's keys, macros and lighting into the byte layouts the keyboard takes, using the
 * tables of the device record and writing into buffers the caller owns. FillMatrix takes each
 * key's code from keyinfo_to_hardware_code, then goes over the macro keys again to give each
 * distinct macro a slot and put the slot's number in the key's entry. The matrix must already hold
 * the keyboard's entries or zeros, because Fn references in it redirect keys. The lighting
 * functions work apart from this; the profile block and the colour table must be given the same
 * effect count to describe the same rows.
 */
#include "device/fenn/fenn_convert.h"

#include <cstring>
#include <map>
#include <string>

#include "core/helpers.h"
#include "core/keytable.h"
#include "core/log.h"
#include "device/macro_snapshot.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"

namespace fenn {

namespace {

// The box of a macro the keyboard cannot hold (no slot left, or more events than its slot).
constexpr const char* kMacroLimitText = "nMacroBufferSize > hwParam.nMacroBufferSize";

// A step outside the table gives 0 instead of reading past it, so a profile with an odd step still
// converts. speed_hw follows the same rule.
BYTE light_hw(const ST_DEVVAR& v, int step) {
    return (step >= 0 && step < (int)sizeof v.LightHW) ? v.LightHW[step] : 0;
}
BYTE speed_hw(const ST_DEVVAR& v, int step) {
    return (step >= 0 && step < (int)sizeof v.SpeedHW) ? v.SpeedHW[step] : 0;
}

// The byte position of colour component c (0 red, 1 green, 2 blue). An index entry of 3 or more
// falls back to 2 - c, so a table of such entries gives the order blue, green, red.
BYTE channel_at(const BYTE* index, int c) { return index[c] < 3 ? index[c] : (BYTE)(2 - c); }

// With index {1, 2, 0} the colour red 10, green 20, blue 30 is stored as 30, 10, 20.
void put_rgb(BYTE* entry, const BYTE* index, COLORREF c) {
    const BYTE comp[3] = {GetRValue(c), GetGValue(c), GetBValue(c)};
    for (int k = 0; k < 3; ++k) entry[channel_at(index, k)] = comp[k];
}

// The HID usage of a macro event's code; 0 when it has none.
BYTE macro_usage(WORD code) {
    switch (code) {
        // The side-neutral Shift, Ctrl and Alt codes (16, 17, 18) are sent as the left-hand keys.
        case 16:
        case 160:
            return 0xE1;
        case 17:
        case 162:
            return 0xE0;
        case 18:
        case 164:
            return 0xE2;
        case 91:
            return 0xE3;
        case 92:
            return 0xE7;
        case 161:
            return 0xE5;
        case 163:
            return 0xE4;
        case 165:
            return 0xE6;
        case 240:
            return 0xF0;
        case 241:
            return 0xF1;
        case 242:
            return 0xF2;
        default:
            // Codes of 256 and up are refused before the cast, which would otherwise fold them
            // onto another key: 0x141 would become 0x41.
            return code < 256 ? vk_to_hid_usage((BYTE)code) : 0;
    }
}

// The events in slot form; out (when given) holds 128 bytes. *cut: an event did not fit.
int convert_macro(const ST_MACRO* macro, BYTE* out, bool* cut) {
    BYTE slot[HD_MACRO_LEN] = {};
    slot[0] = 0;
    slot[1] = 1;
    // off counts the two head bytes as well. A short event takes two bytes and a long one six, and
    // neither may end past offset 126, so 62 short events fill a slot and a 63rd sets *cut.
    int off = 2;
    *cut = false;
    const ST_MACRO_ITEM* items = macro->item;
    for (DWORD i = 0; i < macro->nItemNum; ++i) {
        const ST_MACRO_ITEM& item = items[i];
        // A zero code ends the list even when nItemNum says there are more items.
        if (item.wCode == 0) break;
        const BYTE usage = macro_usage(item.wCode);
        if (usage == 0) {
            pfnLog("StMacro_To_HdMacro: get wrong hid");
            // The event is dropped together with its delay and does not count as cut.
            continue;
        }
        // The top bit of an event's first byte is set when bit 0 of wFlags is clear. The delay
        // shares that byte, which leaves it seven bits and explains the limit of 128 below.
        const BYTE release = (item.wFlags & 1) ? 0 : 0x80;
        const DWORD d = item.dwDelay;
        if (d < 128) {
            if (off >= HD_MACRO_EVENTS) {
                *cut = true;
                break;
            }
            // Delays under 3 are raised to 3. A delay of 50 with wFlags 0 gives 0x80 | 50 = 0xB2.
            slot[off++] = (BYTE)(release | (d < 3 ? 3 : d));
            slot[off++] = usage;
        } else {
            if (off >= HD_MACRO_EVENTS - 4) {
                *cut = true;
                break;
            }
            // A long delay is split in two: the remainder stays with the key and the hundreds
            // follow in a four-byte record. 1234 with wFlags 0 gives 0xA2 (0x80 | 34), the usage,
            // 0, 3, 0, 12.
            const DWORD rest = d % 100, hundreds = d / 100;
            slot[off++] = (BYTE)(release | (rest < 3 ? 3 : rest));
            slot[off++] = usage;
            slot[off++] = 0;
            slot[off++] = 3;
            slot[off++] = (BYTE)((hundreds >> 8) & 0xFF);
            slot[off++] = (BYTE)(hundreds & 0xFF);
        }
    }
    if (out) std::memcpy(out, slot, HD_MACRO_LEN);
    return off;
}

}  // namespace

// The low byte of a code tells its kind, for example 0x07 for mouse, 0x06 for a lone modifier,
// 0x10 for a macro. 0 and NO_CODE differ: 0 is a valid code that FillMatrix writes, while NO_CODE
// makes it show a box and leave the entry alone.
DWORD keyinfo_to_hardware_code(const ST_KEYINFO& key) {
    const DWORD cls = keyinfo_class(key);
    const DWORD code = key.dwFunID & 0x00FFFFFF;
    switch (cls) {
        case FUN_CLASS_MOUSE:
            switch (code) {
                case 17:
                    return 0xF0000007;
                case 18:
                    return 0xF2000007;
                case 19:
                    return 0xF1000007;
                case 20:
                    return 0xF3000007;
                case 21:
                    return 0xF4000007;
                default:
                    return NO_CODE;
            }
        case FUN_CLASS_KEY: {
            const BYTE mods = keyinfo_modifiers(key);
            const BYTE vk = keyinfo_key(key);
            if (mods == 0 && vk == 0xFA) return 0x00000020;
            if (mods == 0 && vk == 0xFB) return 0x20010000;
            if (vk == 0) {
                // A pure modifier: one bit alone. The right Windows key (bit 7) sends the left
                // one's code.
                static const DWORD kModifier[8] = {0xE0000006, 0xE1000006, 0xE2000006, 0xE3000006,
                                                   0xE4000006, 0xE5000006, 0xE6000006, 0xE3000006};
                // Modifier bits 0x02 alone give 0xE1000006. Two or more bits, or none, match
                // nothing and end in code 0.
                for (int b = 0; b < 8; ++b)
                    if (mods == (BYTE)(1u << b)) return kModifier[b];
                return 0;
            }
            // Keys with fixed codes of their own; the modifiers are dropped for them. 136 to 143
            // give the same codes as the first eight entries of kMedia below.
            switch (vk) {
                case 136:
                    return 0x83010004;
                case 137:
                    return 0xCD000004;
                case 138:
                    return 0xB7000004;
                case 139:
                    return 0xB6000004;
                case 140:
                    return 0xB5000004;
                case 141:
                    return 0xE9000004;
                case 142:
                    return 0xEA000004;
                case 143:
                    return 0xE2000004;
                case 153:
                    return 0x92010004;
                case 154:
                    return 0x94010004;
                case 155:
                    return 0x23020004;
                default:
                    // Usage in the top byte, modifiers in the next: the A key (usage 0x04) with
                    // modifier bits 0x01 becomes 0x04010000.
                    return (DWORD)vk_to_hid_usage(vk) << 24 | (DWORD)mods << 16;
            }
        }
        case FUN_CLASS_MEDIA:
        case FUN_CLASS_SYSTEM: {
            static const DWORD kMedia[10] = {0x83010004, 0xCD000004, 0xB7000004, 0xB6000004, 0xB5000004,
                                             0xE9000004, 0xEA000004, 0xE2000004, 0x6F000004, 0x70000004};
            static const DWORD kSystem[10] = {0x8A010004, 0x92010004, 0x94010004, 0x21020004, 0x23020004,
                                              0x24020004, 0x25020004, 0x26020004, 0x27020004, 0x2A020004};
            // Both classes accept both ranges. Function 35, for instance, takes kMedia[2], which
            // is 0xB7000004.
            if (code >= 33 && code <= 42) return kMedia[code - 33];
            if (code >= 48 && code <= 57) return kSystem[code - 48];
            return NO_CODE;
        }
        case FUN_CLASS_MACRO:
            // The code holds only the play mode. The top byte stays 0 until FillMatrix writes the
            // slot number there.
            if (!apply_find_macro(key.dwMacroID)) {
                pfnLog("keyinfo_to_hardware_code can't find macro id 0x%x", key.dwMacroID);
                return NO_CODE;
            }
            switch (key.nMode) {
                case 0:
                    return 0x00010010;
                case 1:
                    return 0x00020010;
                case 2:
                    return 0x00040010;
                default:
                    return 0x00000010;
            }
        case FUN_CLASS_ADVANCED:
            switch (code) {
                case 67:
                    return 0x1D010000;
                case 72:
                    return 0x16010000;
                case 81:
                    return 0x3D040000;
                case 82:
                    return 0x0F080000;
                case 84:
                    return 0x15080000;
                case 85:
                    return 0x07080000;
                case 86:
                    return 0x2E010000;
                case 87:
                    return 0x2D010000;
                case 90:
                    return 0x4C050000;
                case 162:
                    return 0;
                default:
                    return NO_CODE;
            }
        case FUN_CLASS_DEVICE:
            if (code == 162) return 0;
            if (code == 173) return key.dwParam;
            return NO_CODE;
        case FUN_CLASS_PARAM:
            if (code == 0) return key.dwParam;
            // Reverses the four bytes: 0x11223344 becomes 0x44332211.
            return (key.dwParam & 0xFF) << 24 | (key.dwParam & 0xFF00) << 8 | (key.dwParam >> 8 & 0xFF00) |
                   key.dwParam >> 24;
        default:
            return NO_CODE;
    }
}

int StMacro_To_HdMacro(const ST_MACRO* macro, BYTE* out) {
    if (!macro || !out) return 0;
    bool cut = false;
    return convert_macro(macro, out, &cut);
}

// Runs the real conversion without an output buffer, so this test and the bytes written later
// cannot disagree about what fits.
bool hd_macro_fits(const ST_MACRO* macro) {
    if (!macro) return true;
    bool cut = false;
    convert_macro(macro, nullptr, &cut);
    return !cut;
}

int max_fn_num(const ST_DEVVAR& v) {
    // (256 - 132) / 2 = 62 entries for each of the two Fn tables.
    const int most = (MATRIX_ENTRIES - MATRIX_KEYS) / 2;
    return v.MaxFnNum > most ? most : v.MaxFnNum;
}

// Works in two passes over the keys: codes first, macro slot numbers second. The second pass finds
// the same entry as the first because a macro code's low byte is 0x10, which target_of does not
// take for a reference. After FILL_FAILED the matrix may be half filled and *macroCount is 0, so
// neither buffer should be sent.
int FillMatrix(DWORD* matrix, const ST_DEV* record, const ST_PROFILE* profile, BYTE* macros, int* macroCount) {
    if (macroCount) *macroCount = 0;
    if (!matrix || !record || !record->pVar || !profile || !macros) return FILL_FAILED;
    const ST_DEVVAR& v = *record->pVar;
    const int fnNum = max_fn_num(v);
    // The entry a key's code goes to: its own, or the single-key Fn table entry its Fn reference
    // names; -1 when the reference points outside the table.
    auto target_of = [&](int i) {
        if ((matrix[i] & 0xFF) != 2) return i;
        // The top byte is read as signed, so 0x80 and above count as outside the table. 0x05000002
        // leads to entry 132 + 5 = 137, and the reference itself stays in place.
        const int e = (int8_t)(matrix[i] >> 24);
        return (e >= 0 && e < fnNum) ? MATRIX_KEYS + e : -1;
    };

    for (int k = 0; k < MATRIX_KEYS; ++k) {
        const ST_KEYINFO& key = profile->key[0][k];
        // A key without an assignment keeps whatever entry the matrix came with.
        if (!key.dwFunID) continue;
        const DWORD code = keyinfo_to_hardware_code(key);
        const int i = v.stKeyInfo[0][k].nMatrix;
        // From 132 on the entries belong to the Fn tables, so such an index must not be written as
        // a key. The key is reported and skipped, and the others still convert.
        if (code == NO_CODE || i >= MATRIX_KEYS) {
            base::ShowMessage(base::Format("Get Invaild keycode, key index=%d, MatrixInx=%d", k, i), "Info",
                              MB_OK | MB_ICONINFORMATION);
            continue;
        }
        const int t = target_of(i);
        if (t >= 0) matrix[t] = code;
    }

    std::memset(macros, 0, MACRO_AREA);
    // Keys with the same macro share one slot, so the limit of 32 counts distinct macros, not
    // keys.
    std::map<DWORD, int> numbers;  // macro id -> its number in this run, from 1
    int count = 0;
    for (int k = 0; k < MATRIX_KEYS; ++k) {
        const ST_KEYINFO& key = profile->key[0][k];
        if (keyinfo_class(key) != FUN_CLASS_MACRO) continue;
        const ST_MACRO* m = apply_find_macro(key.dwMacroID);
        if (!m) {
            pfnLog("Key[%d][%d] Set To Macro NULL", 0, k);
            continue;
        }
        const int i = v.stKeyInfo[0][k].nMatrix;
        auto it = numbers.find(m->dwID);
        int number = it == numbers.end() ? 0 : it->second;
        pfnLog("Key[%d][%d] Set To Macro %s(0x%08x), Macro_Buffer_ID=%d, nMatrixInx=%d", 0, k, macro_name(m).c_str(),
               m->dwID, number, i);
        // Tested before a slot is given out, so a key that has no place in the matrix does not use
        // one up.
        if (i >= MATRIX_KEYS) {
            base::ShowMessage("Matrix inx warning", "Warning", MB_OK | MB_ICONWARNING);
            continue;
        }
        if (number == 0) {
            // A key whose macro gets no slot would play the first macro, and a macro cut at its
            // slot's end would play only part of itself: the conversion fails instead.
            if (count + 1 > MAX_MACROS) {
                pfnLog("Err: no buffer id to assign!!");
                base::ShowMessage(kMacroLimitText, "", MB_OK);
                return FILL_FAILED;
            }
            if (!hd_macro_fits(m)) {
                pfnLog("StMacro_To_HdMacro: macro %s does not fit its %d bytes", macro_name(m).c_str(), HD_MACRO_LEN);
                base::ShowMessage(kMacroLimitText, "", MB_OK);
                return FILL_FAILED;
            }
            number = ++count;
            numbers[m->dwID] = number;
            pfnLog("New assign bufferID= %d", number);
            // Numbers run from 1 because 0 means not placed yet, while slots run from 0: number 9
            // is written at byte 1024, the start of the second block.
            StMacro_To_HdMacro(m, macros + (size_t)(number - 1) * HD_MACRO_LEN);
        }
        const int t = target_of(i);
        if (t < 0) continue;
        // Only the top byte changes, so the play mode from the first pass survives: 0x00010010
        // with number 3 becomes 0x02010010.
        matrix[t] = (matrix[t] & 0x00FFFFFF) | (DWORD)(number - 1) << 24;
        pfnLog("Matrix[%d][%d] = 0x%08x", 0, t, matrix[t]);
    }
    if (macroCount) *macroCount = count;
    return FILL_OK;
}

int listed_effect_count(const ST_DEVVAR& v) {
    if (v.nListEffectNum) return v.nListEffectNum > MAX_LISTED_EFFECTS ? MAX_LISTED_EFFECTS : v.nListEffectNum;
    int n = 0;
    for (int i = 0; i < KB_EFFECT_ROWS && n < MAX_LISTED_EFFECTS; ++i)
        if (v.LedOpt[i].bValid && !((DWORD)v.LedMask >> i & 1)) ++n;
    return n;
}

void fill_profile_block(BYTE* block, const ST_DEV* record, const ST_PROFILE* profile, int listed) {
    if (!block || !record || !record->pVar || !profile) return;
    const ST_DEVVAR& v = *record->pVar;
    const ST_KBLIGHT& kb = profile->kb;
    // -1 marks an effect index outside the table. The block then gets mode 0 and directions are
    // not packed.
    const int cur = kb.nLedIndex < (DWORD)KB_EFFECT_ROWS ? (int)kb.nLedIndex : -1;
    block[12] = kb.nLedIndex == v.DuduvavIndex ? 1 : 0;
    block[13] = cur >= 0 ? v.LedOpt[cur].nMode : 0;
    block[14] = (BYTE)(v.StartGp + kb.nColorSet);
    // Without ShowSleep the byte keeps the value the block came with. When it is shown, 0xFF
    // stands for sleep switched off and an index outside the table gives 0.
    if (v.ShowSleep)
        block[25] = kb.bSleepOff ? 0xFF : (kb.nSleepIndex < sizeof v.SleepHW ? v.SleepHW[kb.nSleepIndex] : 0);
    block[28] = 0xFF;
    block[29] = 0xFF;
    // Decided by the current effect but applied to every row written below.
    const bool packDirection = cur >= 0 && v.LedOpt[cur].bShowDirection != 0;
    if (listed > MAX_LISTED_EFFECTS) listed = MAX_LISTED_EFFECTS;
    for (int i = 0; i < listed; ++i) {
        const ST_LEDPARAM& row = kb.led[i];
        BYTE d = row.bOption ? v.RandomVal : row.nDirection;
        // Keeps the low four bits and adds 0x80 when the row's own direction is 2, even if the low
        // bits come from RandomVal. A plain direction 2 becomes 0x82.
        if (packDirection) d = (BYTE)((d & 0x0F) | (row.nDirection == 2 ? 0x80 : 0));
        block[30 + 2 * i] = d;
        // Speed in the high four bits, brightness in the low four: table values 3 and 4 give 0x34.
        // The last possible row, 22, fills bytes 74 and 75.
        block[31 + 2 * i] = (BYTE)(speed_hw(v, row.nSpeed) << 4 | (light_hw(v, row.nLight) & 0x0F));
    }
}

size_t fill_color_table(BYTE* out, const ST_DEV* record, const ST_PROFILE* profile, int listed) {
    if (!out) return 0;
    std::memset(out, 0, COLOR_TABLE_MAX);
    if (!record || !record->pVar || !profile) return 0;
    if (listed > MAX_LISTED_EFFECTS) listed = MAX_LISTED_EFFECTS;
    if (listed < 0) listed = 0;
    for (int i = 0; i < listed; ++i) {
        // An entry is seven colours of three bytes, 21 in all, and row 0 starts at byte 21. All 23
        // rows make 21 x 24 = 504 bytes.
        BYTE* entry = out + 21 * (i + 1);
        for (int c = 0; c < LEDPARAM_COLORS; ++c)
            put_rgb(entry + 3 * c, record->pVar->RGBIndex, profile->kb.led[i].clr[c]);
    }
    return (size_t)21 * (listed + 1);
}

void fill_color_group(BYTE* out, const ST_DEV* record, const ST_PROFILE* profile, int group, int ledNum) {
    if (!out) return;
    std::memset(out, 0, GROUP_LEN);
    if (!record || !record->pVar || !profile || group < 0 || group >= PROFILE_COLOR_SETS) return;
    const ST_DEVVAR& v = *record->pVar;
    // Without this bound an LED number of 126 or more would land in the next plane or past the
    // group.
    if (ledNum > (int)PLANE_LEN) ledNum = (int)PLANE_LEN;
    for (int k = 0; k < KB_MAX_KEYS && k < PROFILE_KEYS; ++k) {
        const ST_KEYINFO& def = v.stKeyInfo[0][k];
        // LEDs of undefined keys stay at the zero set above, which is black.
        if (!def.dwFunID) continue;
        const int n = def.nLed;
        if (n >= ledNum) continue;
        const COLORREF c = profile->kb.clrKey[group][k];
        const BYTE comp[3] = {GetRValue(c), GetGValue(c), GetBValue(c)};
        // Each component goes to its own plane at the LED's number. When GameRGBIndex falls back
        // to blue, green, red, LED 5 has its blue at byte 5, green at 131 and red at 257.
        for (int ch = 0; ch < 3; ++ch) out[channel_at(v.GameRGBIndex, ch) * PLANE_LEN + n] = comp[ch];
    }
}

}  // namespace fenn
