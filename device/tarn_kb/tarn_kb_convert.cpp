/*
 * Turns a profile into the bytes the keyboard stores, without sending them.
 * keyinfo_to_hardware_code gives the 32-bit code of a key; FillMatrix places those codes by matrix
 * position, packs the macros in use into one block and then writes each macro's position into the
 * keys that play it, so codes come before macros. The lighting functions fill colour groups and
 * the colour table, and one of two FillCfg functions patches a configuration block supplied by the
 * caller. All of them take positions, hardware levels and byte orders from the device record's
 * definition, which they leave unchanged.
 */
#include "device/tarn_kb/tarn_kb_convert.h"

#include <cstring>
#include <map>

#include "core/helpers.h"
#include "core/keytable.h"
#include "core/log.h"
#include "device/macro_snapshot.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"

namespace {

bool debug_log_on() { return (uint32_t)nDebugLevel != 0; }

// The block is only touched inside its size.
void put(BYTE* block, size_t limit, long index, int value) {
    if (index >= 0 && (size_t)index < limit) block[index] = (BYTE)value;
}

// Translates a profile step into the keyboard's own value; a step outside the table gives 0.
// sizeof stands for the number of entries, which holds only while they are single bytes. The next
// two functions work the same way.
BYTE light_hw(const ST_DEVVAR& v, int step) {
    return (step >= 0 && step < (int)sizeof v.LightHW) ? v.LightHW[step] : 0;
}
BYTE speed_hw(const ST_DEVVAR& v, int step) {
    return (step >= 0 && step < (int)sizeof v.SpeedHW) ? v.SpeedHW[step] : 0;
}
BYTE sleep_hw(const ST_DEVVAR& v, int index) {
    return (index >= 0 && index < (int)sizeof v.SleepHW) ? v.SleepHW[index] : 0;
}

// Has to agree with the clamp in tarn_kb_apply_setting, which sends this many entries, since the
// check entry goes into the last of them.
int matrix_len(const ST_DEVVAR& v) {
    int n = v.MatrixLen;
    if (n < 1) n = 1;
    if (n > TARN_MATRIX_ENTRIES) n = TARN_MATRIX_ENTRIES;
    return n;
}

// index tells where red, green and blue go within the three bytes. A position above 2 falls back
// to the reversed order, red last. Pure red becomes FF 00 00 with index 0, 1, 2 and 00 00 FF with
// index 3, 3, 3.
void put_rgb(BYTE* entry, const BYTE* index, COLORREF c) {
    const BYTE comp[3] = {GetRValue(c), GetGValue(c), GetBValue(c)};
    for (int k = 0; k < 3; ++k) {
        BYTE at = index[k] < 3 ? index[k] : (BYTE)(2 - k);
        entry[at] = comp[k];
    }
}

// The ResetItem pairs of a reset request.
void apply_reset_items(BYTE* block, const ST_DEVVAR& v) {
    // The four bytes are two pairs of index and value. A pair of two zeros is unused, while index
    // 0 with a value, or an index with value 0, is written. An index past the block is passed
    // over.
    if (!(v.ResetItem[0] || v.ResetItem[1] || v.ResetItem[2] || v.ResetItem[3])) return;
    pfnLog("ResetItem:");
    for (int p = 0; p < 2; ++p) {
        BYTE index = v.ResetItem[2 * p];
        BYTE value = v.ResetItem[2 * p + 1];
        if (!index && !value) continue;
        if (index >= TARN_LED_BLOCK) continue;
        block[index] = value;
        pfnLog("Cfg[%d]=%02x", index, value);
    }
}

// The direction nibble of a row: RandomVal for a multi-colour row, else the row's direction.
BYTE row_direction(const ST_DEVVAR& v, const ST_LEDPARAM& row) { return row.bOption ? v.RandomVal : row.nDirection; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Key codes

DWORD keyinfo_to_hardware_code(const ST_KEYINFO& key, const ST_DEV* record) {
    // The class picks the table and the low 24 bits of dwFunID the row in it. A combination
    // without a row gives TARN_NO_CODE, which makes FillMatrix fail. The result is a number whose
    // lowest byte is sent first, so 0x00010301 reaches the keyboard as 01 03 01 00.
    const DWORD cls = keyinfo_class(key);
    const DWORD code = key.dwFunID & 0x00FFFFFF;
    const bool keyboard = record && record->nDevType == DEV_TYPE_KEYBOARD;
    switch (cls) {
        case 1:
            switch (code) {
                case 0x11:
                    return 0x00010101;
                case 0x12:
                    return 0x00010301;
                case 0x13:
                    return 0x00010201;
                case 0x14:
                    // Codes 0x14 and 0x15 trade places between keyboards and other devices;
                    // macro_item_code makes a similar exchange for the forward and back buttons.
                    return keyboard ? 0x00010501 : 0x00010401;
                case 0x15:
                    return keyboard ? 0x00010401 : 0x00010501;
                case 0x16:
                    return 0x32020101;
                case 0x17:
                    return 0x32030101;
                case 0x19:
                    return 0x00000801;
                case 0x1A:
                    return 0x00000901;
                case 0x1B:
                    return 0x32FF0701;
                case 0x1C:
                    return 0x32FF0601;
                default:
                    return TARN_NO_CODE;
            }
        case 2: {
            const BYTE mods = keyinfo_modifiers(key);
            const BYTE vk = keyinfo_key(key);
            const BYTE vk2 = keyinfo_key2(key);
            if (mods == 0 && vk == 0xFA) return 0x0000000D;
            if (mods == 0 && vk == 0xFB) return 0x0000010D;
            // The parameter is already a finished code for these keys and bypasses the HID
            // conversion.
            if (vk >= 1 && vk <= 5) return key.dwParam;
            // Keys listed here have a fixed code, and their modifiers and second key are dropped.
            // From 0x88 on the codes repeat those of class 3 and 4, for example 0x88 and 0x21 both
            // give 0x83010002, so a change belongs in both tables.
            switch (vk) {
                case 0x40:
                    return 0x2C000000;
                case 0x88:
                    return 0x83010002;
                case 0x89:
                    return 0xCD000002;
                case 0x8A:
                    return 0xB7000002;
                case 0x8B:
                    return 0xB6000002;
                case 0x8C:
                    return 0xB5000002;
                case 0x8D:
                    return 0xE9000002;
                case 0x8E:
                    return 0xEA000002;
                case 0x8F:
                    return 0xE2000002;
                case 0x99:
                    return 0x92010002;
                case 0x9A:
                    return 0x94010002;
                case 0x9B:
                    return 0x23020002;
                default:
                    break;
            }
            // An ordinary key: byte 0 stays 0, byte 1 holds the modifiers, byte 2 the second key's
            // usage and byte 3 the first key's. Modifiers 0x01 with usages 0x04 and 0x05 give
            // 0x04050100.
            return (DWORD)mods << 8 | (DWORD)vk_to_hid_usage(vk2) << 16 | (DWORD)vk_to_hid_usage(vk) << 24;
        }
        case 3:
        case 4:
            switch (code) {
                case 0x21:
                    return 0x83010002;
                case 0x22:
                    return 0xCD000002;
                case 0x23:
                    return 0xB7000002;
                case 0x24:
                    return 0xB6000002;
                case 0x25:
                    return 0xB5000002;
                case 0x26:
                    return 0xE9000002;
                case 0x27:
                    return 0xEA000002;
                case 0x28:
                    return 0xE2000002;
                case 0x29:
                    return 0x6F000002;
                case 0x2A:
                    return 0x70000002;
                case 0x30:
                    return 0x8A010002;
                case 0x31:
                    return 0x92010002;
                case 0x32:
                    return 0x94010002;
                case 0x33:
                    return 0x21020002;
                case 0x34:
                    return 0x23020002;
                case 0x35:
                    return 0x24020002;
                case 0x36:
                    return 0x25020002;
                case 0x37:
                    return 0x26020002;
                case 0x38:
                    return 0x27020002;
                case 0x39:
                    return 0x2A020002;
                default:
                    return TARN_NO_CODE;
            }
        case 5:
            // A macro that no longer exists gives no code, so the whole conversion fails instead
            // of leaving a key that points at nothing.
            if (!apply_find_macro(key.dwMacroID)) {
                pfnLog("keyinfo_to_hardware_code can't find macro id 0x%x", key.dwMacroID);
                return TARN_NO_CODE;
            }
            // The top byte belongs to the macro's position, which is known only after the macros
            // are packed; FillMatrix fills it in then. Mode 0 with three repeats gives 0x00030103,
            // and as the third macro it ends up as 0x02030103.
            switch (key.nMode) {
                case 0:
                    return 0x00000103 | (DWORD)key.nRepeat << 16;
                case 1:
                    return 0x00010203;
                case 2:
                    return 0x00010403;
                default:
                    return 0x00010003;
            }
        case 6:
            switch (code) {
                case 0x43:
                    return 0x001D0100;
                case 0x48:
                    return 0x00160100;
                case 0x51:
                    return 0x003D0400;
                case 0x52:
                    return 0x000F0800;
                case 0x54:
                    return 0x00150800;
                case 0x55:
                    return 0x00070800;
                case 0x56:
                    return 0x002E0100;
                case 0x57:
                    return 0x002D0100;
                case 0x5A:
                    return 0x004C0500;
                case 0x60:
                    return 0x00000007;
                case 0x61:
                    return 0x01000007;
                case 0x62:
                    return 0x02000007;
                case 0x63:
                    return 0x04000007;
                case 0x64:
                    return 0x02000010;
                case 0x65:
                    return 0x04000010;
                case 0x66:
                    return 0x07000005;
                case 0x67:
                    return 0x07000006;
                case 0x68:
                    return 0x07000007;
                case 0x69:
                    return 0x07000008;
                case 0x6A:
                    return 0x07000009;
                // Zero is a valid code here and gives an all-zero entry. It must stay distinct
                // from TARN_NO_CODE, which stops the conversion.
                case 0xA2:
                    return 0;
                default:
                    return TARN_NO_CODE;
            }
        case 8:
            switch (code) {
                case 0xA2:
                case 0xA7:
                    return 0;
                case 0xA4: {
                    // Fire key: parameter = key << 16 | count1 << 8 | count2.
                    const BYTE fireKey = (BYTE)(key.dwParam >> 16);
                    // The two counts change places on the way: count2 goes to byte 2 and count1 to
                    // byte 3. Fire keys 0xF0 to 0xF4 also set byte 0 to 1 and byte 1 to 1 through
                    // 5. Parameter 0x00F10305 gives 0x03050201.
                    DWORD hw = (DWORD)(key.dwParam & 0xFF) << 16 | (DWORD)((key.dwParam >> 8) & 0xFF) << 24;
                    if (fireKey >= 0xF0 && fireKey <= 0xF4) hw |= 0x01 | (DWORD)(fireKey - 0xF0 + 1) << 8;
                    return hw;
                }
                case 0xA6:
                    // The parameter counts from 1 and the keyboard from 0, so 3 gives 0x02000505.
                    return 0x00000505 | (key.dwParam - 1) << 24;
                case 0xA8:
                    return 0x00000105;
                case 0xA9:
                    return 0x00000205;
                case 0xAA:
                    return 0x00000405;
                case 0xAB:
                    return 0x0000000E;
                case 0xAD:
                    return key.dwParam;
                case 0xAE:
                    return 0x00000008;
                default:
                    return TARN_NO_CODE;
            }
        case 9:
            // Code 0 passes the parameter as it is. Other codes reverse its bytes, 0x11223344
            // becoming 0x44332211, so that the low-byte-first transfer sends 11 22 33 44.
            if (code == 0) return key.dwParam;
            return (key.dwParam & 0xFF) << 24 | (key.dwParam & 0xFF00) << 8 | (key.dwParam >> 8 & 0xFF00) |
                   key.dwParam >> 24;
        default:
            return TARN_NO_CODE;
    }
}

// ---------------------------------------------------------------------------------------------
// Macros

namespace {

// Type and code byte of one macro item; code 0 means the item has no device form.
void macro_item_code(const ST_MACRO_ITEM& item, bool keyboard, int* type, BYTE* code) {
    // The type ends up in the high nibble of the item's first byte: 0 an ordinary key, 1 a
    // modifier, 2 a mouse button, 3 and 4 movement in X and Y, 5 the wheel. Modifiers are Windows
    // virtual keys turned into HID usages; the generic Shift, Ctrl and Alt count as the left ones.
    const WORD c = item.wCode;
    *type = 0;
    *code = 0;
    switch (c) {
        case 16:
        case 160:
            *type = 1;
            *code = 0xE1;
            return;
        case 17:
        case 162:
            *type = 1;
            *code = 0xE0;
            return;
        case 18:
        case 164:
            *type = 1;
            *code = 0xE2;
            return;
        case 91:
            *type = 1;
            *code = 0xE3;
            return;
        case 92:
            *type = 1;
            *code = 0xE7;
            return;
        case 161:
            *type = 1;
            *code = 0xE5;
            return;
        case 163:
            *type = 1;
            *code = 0xE4;
            return;
        case 165:
            *type = 1;
            *code = 0xE6;
            return;
        case MACRO_CODE_LBUTTON:
            *type = 2;
            *code = 0x01;
            return;
        case MACRO_CODE_RBUTTON:
            *type = 2;
            *code = 0x02;
            return;
        case MACRO_CODE_MBUTTON:
            *type = 2;
            *code = 0x04;
            return;
        case MACRO_CODE_FORWARD:
            *type = 2;
            *code = keyboard ? 0x10 : 0x08;
            return;
        case MACRO_CODE_BACK:
            *type = 2;
            *code = keyboard ? 0x08 : 0x10;
            return;
        case MACRO_CODE_WHEEL_UP:
            *type = 5;
            *code = (BYTE)(item.dwAmount & 0xFF);
            return;
        // Down is the negative amount in one byte, so 3 steps become 0xFD. An amount whose low
        // byte is 0 gives code 0 here, as it does for the other wheel and move items, and the
        // caller then leaves the item out.
        case MACRO_CODE_WHEEL_DOWN:
            *type = 5;
            *code = (BYTE)((0u - item.dwAmount) & 0xFF);
            return;
        case MACRO_CODE_MOVE_X:
            *type = 3;
            *code = (BYTE)(item.dwAmount & 0xFF);
            return;
        case MACRO_CODE_MOVE_Y:
            *type = 4;
            *code = (BYTE)(item.dwAmount & 0xFF);
            return;
        default:
            *type = 0;
            *code = c < 256 ? vk_to_hid_usage((BYTE)c) : 0;
            return;
    }
}

}  // namespace

// Builds the whole form in a local buffer, copies it only when it fits and returns its full length
// either way. A call without out therefore measures, and a result above capacity tells the caller
// that nothing was written.
size_t StMacro_To_HdMacro(const ST_MACRO* macro, const ST_DEV* record, BYTE* out, size_t capacity) {
    if (!macro) return 0;
    const bool keyboard = record && record->nDevType == DEV_TYPE_KEYBOARD;
    std::vector<BYTE> form;
    size_t chars = 0;
    while (chars < MACRO_NAME_UNITS && macro->szName[chars]) ++chars;
    form.reserve(1 + 2 * chars + 4 * (size_t)macro->nItemNum);
    // The name's length in bytes has a single byte to itself, which suffices for names of up to
    // 127 units.
    form.push_back((BYTE)(2 * chars));
    for (size_t i = 0; i < chars; ++i) {
        form.push_back((BYTE)(macro->szName[i] & 0xFF));
        form.push_back((BYTE)(macro->szName[i] >> 8));
    }
    const ST_MACRO_ITEM* items = macro_items(macro);
    for (DWORD i = 0; i < macro->nItemNum; ++i) {
        const ST_MACRO_ITEM& item = items[i];
        // A zero code ends the macro even when nItemNum says there is more.
        if (item.wCode == 0) break;
        int type;
        BYTE code;
        macro_item_code(item, keyboard, &type, &code);
        // The item's delay is dropped along with it, so the items that follow play earlier by that
        // much.
        if (code == 0) {
            pfnLog("StMacro_To_HdMacro: get wrong hid");
            continue;
        }
        // The delay has 20 bits: four in the first byte, sixteen in the next two, high byte first.
        // 70000 is 0x11170 and is stored as 1, 0x11 and 0x70. Longer delays are capped at 0xFFFFF,
        // since cutting off high bits would turn a long delay into a short one.
        DWORD delay = item.dwDelay > 0xFFFFF ? 0xFFFFF : item.dwDelay;
        BYTE head = (BYTE)(type << 4 | (delay >> 16 & 0x0F));
        // Types go up to 5, so the top bit of the type nibble is free to carry the wFlags state of
        // keys and buttons. Movement and wheel items leave it clear.
        if (type <= 2 && item.wFlags == 0) head |= 0x80;
        form.push_back(head);
        form.push_back((BYTE)(delay >> 8));
        form.push_back((BYTE)delay);
        form.push_back(code);
    }
    if (out && form.size() <= capacity) std::memcpy(out, form.data(), form.size());
    return form.size();
}

int tarn_hd_macro_size(const ST_MACRO* macro, const ST_DEV* record) {
    return (int)StMacro_To_HdMacro(macro, record, nullptr);
}

// Counts keys, not macros: two keys with the same macro count as 2, and a macro id that cannot be
// found still counts. The apply only asks whether the number is above 0.
int count_macro_keys(const ST_KEYINFO* keys) {
    if (!keys) return 0;
    int n = 0;
    for (int k = 0; k < PROFILE_KEYS; ++k)
        if (keyinfo_class(keys[k]) == FUN_CLASS_MACRO) ++n;
    return n;
}

int count_macro_keys_in_layers(const ST_PROFILE* profile, DWORD skipMask, DWORD layerMask) {
    if (!profile) return 0;
    int n = 0;
    for (int l = 0; l < PROFILE_LAYERS; ++l)
        if (!(skipMask >> l & 1) && (layerMask >> l & 1)) n += count_macro_keys(profile->key[l]);
    return n;
}

void log_key_layers(const TarnMatrix matrix, int matrixLen, DWORD skipMask, DWORD dirtyMask) {
    if (!debug_log_on() || !matrix) return;
    // A length out of range logs the full width here, unlike matrix_len, which clamps a length
    // below 1 to 1.
    if (matrixLen < 1 || matrixLen > TARN_MATRIX_ENTRIES) matrixLen = TARN_MATRIX_ENTRIES;
    for (int l = 0; l < 4; ++l) {
        if ((skipMask >> l & 1) || !(dirtyMask >> l & 1)) continue;
        pfnLog("Key Layer%d ---------------------", l + 1);
        log_hex_grouped(nullptr, reinterpret_cast<const BYTE*>(matrix[l]), (UINT)matrixLen * 4, 40, 4);
    }
}

int FillMatrix(TarnMatrix matrix, int* macroSize, const ST_DEV* record, const ST_PROFILE* profile, BYTE* block,
               int* macroCount) {
    // The matrix must arrive zeroed, because keys without a function are passed over. macroSize
    // must point to the limit for the macro data. On failure the matrix may be partly filled and
    // is not fit to send.
    if (!profile || !matrix || !record || !record->pVar) return 0;
    const ST_DEVVAR& v = *record->pVar;
    if (v.SyncKB) DelayMs(30);
    const int mlen = matrix_len(v);
    const DWORD skip = (DWORD)v.LayerMask;

    // Codes of every layer not skipped.
    for (int l = 0; l < PROFILE_LAYERS; ++l) {
        if (skip >> l & 1) continue;
        for (int k = 0; k < PROFILE_KEYS; ++k) {
            const ST_KEYINFO& key = profile->key[l][k];
            if (!key.dwFunID) continue;
            DWORD code = keyinfo_to_hardware_code(key, record);
            // The position belongs to the physical key, so layer 0 of the definition serves all
            // layers.
            int index = v.stKeyInfo[0][k].nMatrix;
            if (code == TARN_NO_CODE || index >= TARN_MATRIX_ENTRIES) {
                std::string text = base::Format(
                    "Invaild keycode, Layer=%d, Key[%d](Major=%x, Minor=%x, Combo{modify=%x, vk1=%x, vk2=%x}, "
                    "Parameter=%x), MatrixInx=%d, ",
                    l, k, keyinfo_class(key), key.dwFunID & 0xFFFFFF, keyinfo_modifiers(key), keyinfo_key(key),
                    keyinfo_key2(key), key.dwParam, index);
                // The first unusable key ends the conversion. The box waits for the user, which is
                // why the apply gives up the device lock around this call.
                base::ShowMessage(base::TruncateBytes(text, 259), "Info", MB_OK | MB_ICONINFORMATION);
                return 0;
            }
            matrix[l][index] = code;
        }
        // Set after the layer's keys, so the check value wins over a key placed in the last entry.
        if (v.CRC) matrix[l][mlen - 1] = TARN_MATRIX_CHECK;
    }

    // Macros: each distinct macro converted once, in the order its first key is met. The positions
    // are kept in this call's own table, never in the shared macro records.
    const int limit = *macroSize;
    // Macro data is gathered apart from the block because it starts behind the table, whose length
    // is known only once the macros have been counted.
    std::vector<BYTE> data(TARN_MACRO_DATA_MAX);
    size_t dataLen = 0;
    struct Entry {
        WORD offset;
        WORD length;
    };
    std::vector<Entry> table;
    std::map<DWORD, int> placed;  // macro id -> 1-based position
    bool tooSmall = false;
    for (int l = 0; l < PROFILE_LAYERS; ++l) {
        if (skip >> l & 1) continue;
        for (int k = 0; k < PROFILE_KEYS; ++k) {
            const ST_KEYINFO& key = profile->key[l][k];
            if (keyinfo_class(key) != FUN_CLASS_MACRO) continue;
            const ST_MACRO* m = apply_find_macro(key.dwMacroID);
            if (!m) {
                pfnLog("Key[%d][%d] Set To Macro NULL", l, k);
                continue;
            }
            auto it = placed.find(m->dwID);
            // Positions start at 1 so that 0 can mean not yet placed. The key itself receives the
            // position minus one.
            int pos = it == placed.end() ? 0 : it->second;
            pfnLog("Key[%d][%d] Set To Macro %s(0x%08x), Macro_Buffer_ID=%d", l, k, macro_name(m).c_str(), m->dwID,
                   pos);
            if (pos == 0) {
                // Room is what is left of the data buffer, but no more than one macro may take.
                size_t room = TARN_MACRO_DATA_MAX - dataLen;
                if (room > TARN_HD_MACRO_MAX) room = TARN_HD_MACRO_MAX;
                size_t need = StMacro_To_HdMacro(m, record, nullptr);
                // Converting without a target gives the length before anything is stored. The
                // break leaves just this layer's loop; tooSmall is what makes the function fail in
                // the end.
                if ((int)(WORD)dataLen >= limit || (int)table.size() >= TARN_MACRO_TABLE_MAX || need > room) {
                    pfnLog("!!!!Macro buffer too small");
                    tooSmall = true;
                    break;
                }
                pos = (int)table.size() + 1;
                placed[m->dwID] = pos;
                pfnLog("New Assign Buffer_ID= %d", pos);
                size_t len = StMacro_To_HdMacro(m, record, data.data() + dataLen, room);
                table.push_back(Entry{(WORD)dataLen, (WORD)len});
                dataLen += len;
            }
            int index = v.stKeyInfo[0][k].nMatrix;
            // Keeps the three lower bytes written by the first pass and replaces the top one. Two
            // keys sharing a macro get the same position here.
            if (index < TARN_MATRIX_ENTRIES)
                matrix[l][index] = (matrix[l][index] & 0x00FFFFFF) | (DWORD)(pos - 1) << 24;
        }
    }
    // A key that cannot have its macro in the keyboard's memory would play another macro: the
    // conversion fails instead.
    if (tooSmall) return 0;
    // Without macros macroSize and macroCount are not touched, so the caller has to start its
    // count at 0.
    if (table.empty()) return 1;

    const size_t n = table.size();
    size_t total = 0;
    // Offsets counted from the start of the data become offsets from the start of the block by
    // adding the table, four bytes per macro. Two macros of 30 and 20 bytes move from 0 and 30 to
    // 8 and 38, and the block is 58 bytes long.
    for (Entry& e : table) {
        e.offset = (WORD)(e.offset + 4 * n);
        total += e.length;
    }
    if (total != dataLen) {
        pfnLog("!!!!nTotalSize!=nAddr");
        return 0;
    }
    // Without a block the call still reports size and count. A given block needs room for the
    // table and all the data.
    if (block) {
        for (size_t i = 0; i < n; ++i) {
            block[4 * i] = (BYTE)table[i].offset;
            block[4 * i + 1] = (BYTE)(table[i].offset >> 8);
            block[4 * i + 2] = (BYTE)table[i].length;
            block[4 * i + 3] = (BYTE)(table[i].length >> 8);
        }
        std::memcpy(block + 4 * n, data.data(), dataLen);
    }
    *macroSize = (int)(4 * n + dataLen);
    if (macroCount) *macroCount = (int)n;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Lighting

void fill_color_group(BYTE* out, const ST_DEV* record, const ST_PROFILE* profile, int group, int ledLimit) {
    // Clearing first leaves the LEDs that no key claims dark. The colours are stored as three
    // planes, one byte per LED in each, not as triples.
    if (!out) return;
    std::memset(out, 0, TARN_GROUP_SIZE);
    if (!record || !record->pVar || !profile || group < 0 || group >= PROFILE_COLOR_SETS) return;
    const ST_DEVVAR& v = *record->pVar;
    BYTE planeOf[3];
    // Says which plane takes red, green and blue, with the same reversed fallback as put_rgb. With
    // planes 0, 1 and 2, LED 5 has its red at 5, its green at TARN_GROUP_PLANE + 5 and its blue at
    // twice TARN_GROUP_PLANE + 5.
    for (int c = 0; c < 3; ++c) planeOf[c] = v.GameRGBIndex[c] < 3 ? v.GameRGBIndex[c] : (BYTE)(2 - c);
    for (int k = 0; k < KB_MAX_KEYS; ++k) {
        const ST_KEYINFO& def = v.stKeyInfo[0][k];
        if (!def.dwFunID) continue;
        int i = def.nLed;
        // The plane bound keeps a large LED index from landing in the next colour's plane.
        if (i >= ledLimit || i >= (int)TARN_GROUP_PLANE) continue;
        COLORREF c = profile->kb.clrKey[group][k];
        out[planeOf[0] * TARN_GROUP_PLANE + i] = GetRValue(c);
        out[planeOf[1] * TARN_GROUP_PLANE + i] = GetGValue(c);
        out[planeOf[2] * TARN_GROUP_PLANE + i] = GetBValue(c);
    }
}

size_t fill_color_table(BYTE* out, const ST_DEV* record, const ST_PROFILE* profile) {
    if (!out || !record || !record->pVar || !profile) return 0;
    const ST_DEVVAR& v = *record->pVar;
    // Clears the longer size even for a keyboard without CRC, so out must have
    // TARN_COLOR_TABLE_CRC_SIZE bytes in either case.
    std::memset(out, 0, TARN_COLOR_TABLE_CRC_SIZE);
    for (int i = 0; i < TARN_TABLE_ROWS; ++i) {
        // The first 21 bytes stay zero: row 0 starts at byte 21 and row 2 at byte 63.
        BYTE* entry = out + 21 * (i + 1);
        for (int c = 0; c < LEDPARAM_COLORS; ++c) put_rgb(entry + 3 * c, v.RGBIndex, profile->kb.led[i].clr[c]);
    }
    // The return value is the length to send, so without CRC the check bytes are neither set nor
    // transmitted.
    if (!v.CRC) return TARN_COLOR_TABLE_SIZE;
    out[506] = 0x5A;
    out[507] = 0xA5;
    return TARN_COLOR_TABLE_CRC_SIZE;
}

int tarn_led_mode_code(const ST_DEVVAR& var, int row) {
    // An unknown row gives 0, which FillCfg_LowDaly takes as a row without a mode.
    if (row < 0 || row >= KB_EFFECT_ROWS) return 0;
    return var.LedOpt[row].nMode;
}

int tarn_side_color_code(COLORREF color, int nFw) {
    // Protocol 26 numbers red and green, and also cyan and magenta, the other way round. A
    // COLORREF keeps red in its low byte, so 0x0000FF is red.
    const bool fw26 = nFw == FW_TARN_KB_SCREEN;
    switch (color & 0x00FFFFFF) {
        case 0x0000FF:
            return fw26 ? 1 : 0;
        case 0x00FF00:
            return fw26 ? 0 : 1;
        case 0xFF0000:
            return 2;
        case 0x00FFFF:
            return 3;
        case 0xFFFF00:
            return fw26 ? 4 : 5;
        case 0xFF00FF:
            return fw26 ? 5 : 4;
        case 0xFFFFFF:
            return 6;
        // A colour outside the seven fixed ones gets code 0, which shows as green on protocol 26
        // and as red otherwise.
        default:
            return 0;
    }
}

int FillCfg_LowDaly(const ST_DEV* record, BYTE* block, const ST_PROFILE* profile, DWORD nFlag) {
    if (!record || !record->pVar || !block || !profile) return 1;
    const ST_DEVVAR& v = *record->pVar;
    const ST_KBLIGHT& kb = profile->kb;
    // Reset values go in first, so the profile's own settings below win where both name the same
    // byte.
    if (nFlag & 0x20) apply_reset_items(block, v);
    if (nFlag & 0x02) {
        block[33] = (BYTE)tarn_led_mode_code(v, (int)kb.nLedIndex);
        for (int i = 0; i < TARN_TABLE_ROWS; ++i) {
            if ((DWORD)v.LedMask >> i & 1) continue;
            // Rows are stored by mode code, not by row number. Code 1 uses bytes 85 and 86, and
            // code 20, the last that fits, uses 123 and 124.
            int m = tarn_led_mode_code(v, i);
            if (m == 0) continue;
            const ST_LEDPARAM& row = kb.led[i];
            const BYTE d = row_direction(v, row);
            const BYTE light = light_hw(v, row.nLight);
            const BYTE speed = speed_hw(v, row.nSpeed);
            // A row ends before the block's check bytes 126-127, or is left out.
            if (84 + 2 * m >= 126) continue;
            block[83 + 2 * m] = light;
            // Direction takes the low nibble and speed the high one: direction 2 with speed 3
            // gives 0x32.
            block[84 + 2 * m] = (BYTE)((d & 0x0F) | speed << 4);
            if (m == i) {
                block[34] = d;
                block[35] = light;
                block[36] = speed;
            }
        }
    }
    // From here on nothing depends on nFlag, so a request with bit 0x100 and without 0x02 updates
    // these bytes and leaves the lighting as it was read. Bytes 126 and 127 also keep what was
    // read.
    if (v.ShowDebounce) {
        block[2] = (BYTE)kb.nDebounce;
        block[3] = (BYTE)kb.nDebounce;
    }
    block[8] = kb.bTapOff ? 0 : (BYTE)kb.nTapTime;
    block[9] = kb.bSleepOff ? 0 : sleep_hw(v, kb.nSleepIndex);
    block[5] = 0;
    pfnLog("FillCfg_LowDaly: Cfg[2](Debounce)=%d, Cfg[8](Tap)=%d, Cfg[9](Sleep)=%d", block[2], block[8], block[9]);
    return 1;
}

int FillCfg_SideLED(BYTE* block, const ST_DEV* record, const ST_PROFILE* profile, DWORD nFlag, bool resetFlag) {
    if (!record || !record->pVar || !block || !profile) return 1;
    const ST_DEVVAR& v = *record->pVar;
    const ST_KBLIGHT& kb = profile->kb;
    if (nFlag & 0x20) apply_reset_items(block, v);
    if (nFlag & 0x02) {
        block[9] = kb.nLedIndex == v.DuduvavIndex ? 1 : 0;
        block[10] = (BYTE)tarn_led_mode_code(v, (int)kb.nLedIndex);
        // The keyboard counts its colour groups from StartGp, the profile from 0.
        block[11] = (BYTE)(v.StartGp + kb.nColorSet);
        block[56] = 0xFF;
        block[57] = 0xFF;
        // Here the place follows the row number, unlike in FillCfg_LowDaly: row 0 uses bytes 58
        // and 59, row 3 uses 64 and 65. LedMask plays no part.
        for (int i = 0; i < TARN_TABLE_ROWS; ++i) {
            const ST_LEDPARAM& row = kb.led[i];
            const BYTE d = row_direction(v, row);
            block[58 + 2 * i] = light_hw(v, row.nLight);
            block[59 + 2 * i] = (BYTE)((d & 0x0F) | speed_hw(v, row.nSpeed) << 4);
        }
    }
    if (v.ShowDebounce) block[3] = (BYTE)kb.nDebounce;
    block[22] = kb.bTapOff ? 0 : (BYTE)kb.nTapTime;
    // The byte has the opposite sense of the profile's field: 1 when bAutoDetect is 0.
    if (v.ShowAutoDetect == 1) block[23] = kb.bAutoDetect == 0 ? 1 : 0;
    block[24] = kb.bSleepOff ? 0 : sleep_hw(v, kb.nSleepIndex);
    if (v.WheelMode) {
        // The wheel mode is sent only if a knob key of layer 0 differs from the definition; with
        // default knob keys the byte is 0. A knob index of 0 marks an unused place.
        bool changed = false;
        for (int j = 0; j < 4; ++j) {
            int k = v.KnobIndex[j];
            if (k == 0 || k >= KB_MAX_KEYS) continue;
            const ST_KEYINFO& now = profile->key[0][k];
            const ST_KEYINFO& def = v.stKeyInfo[0][k];
            // For keys of class FUN_CLASS_KEY an equal dwFunID is not enough to count as
            // unchanged; dwMacroID has to match as well.
            if (now.dwFunID != def.dwFunID)
                changed = true;
            else if (keyinfo_class(now) == FUN_CLASS_KEY && now.dwMacroID != def.dwMacroID)
                changed = true;
        }
        block[26] = changed ? (BYTE)v.WheelMode : 0;
        pfnLog("nWheelMode=%d", block[26]);
    }
    if (v.ShowSideLED) {
        // An index outside the rows falls back to row 0, so sideLed is not read past its end.
        DWORD s = kb.nSideLedIndex < PROFILE_SIDE_ROWS ? kb.nSideLedIndex : 0;
        const ST_LEDPARAM& row = kb.sideLed[s];
        int mode = s < (DWORD)KB_SIDE_ROWS ? v.SideLedOpt[s].nMode : 0;
        int color = row.bOption ? 7 : tarn_side_color_code(row.clr[0], record->nFw);
        // Protocol 26 keeps colour, light, speed and mode in bytes 50 to 53; the others keep mode,
        // colour, light and speed in 18 to 21. Light and speed are the profile's raw steps here,
        // not passed through the hardware tables.
        if (record->nFw == FW_TARN_KB_SCREEN) {
            block[50] = (BYTE)color;
            block[51] = row.nLight;
            block[52] = row.nSpeed;
            block[53] = (BYTE)mode;
        } else {
            block[18] = (BYTE)mode;
            block[19] = (BYTE)color;
            block[20] = row.nLight;
            block[21] = row.nSpeed;
        }
        pfnLog("SideLED: mode=%d, nLight=%d, nSpeed=%d, nColor=%d", mode, row.nLight, row.nSpeed, color);
    }
    // The low byte of CfgVal is the place and the next byte the value, so 0x0A1E sets byte 30 to
    // 0x0A. It comes after the profile's settings and therefore overrides them.
    if (resetFlag && v.CfgVal != 0) {
        int index = v.CfgVal & 0xFF;
        int value = (v.CfgVal >> 8) & 0xFF;
        put(block, TARN_LED_BLOCK, index, value);
        pfnLog("Cfg[%d] = 0x%x", index, value);
    }
    // Written last so that no earlier step can overwrite them; the apply refuses a block it reads
    // back without these two bytes.
    if (v.CRC) {
        block[126] = 0x5A;
        block[127] = 0xA5;
    }
    return 1;
}
