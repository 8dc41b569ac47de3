// Key-code tables and key names: the HID usage / virtual-key pair table, the modifier bits, the
// display names of virtual keys and of key functions, the look-up of a virtual key in a 144-key
// table, the key-combination texts, and the remaps between US key positions and the German,
// Spanish, French and Turkish layouts. The names come from the UI texts and, for keys named by
// their character, from the keyboard layout service (platform/sys).
#pragma once

#include <cstddef>
#include <string>

#include "core/keyinfo.h"
#include "platform/base/types.h"

struct ST_SENSORCFG;

// Modifier bits (the HID boot-keyboard byte; byte 0 of a class-2 dwMacroID).
constexpr BYTE MOD_LCTRL = 0x01;
constexpr BYTE MOD_LSHIFT = 0x02;
constexpr BYTE MOD_LALT = 0x04;
constexpr BYTE MOD_LWIN = 0x08;
constexpr BYTE MOD_RCTRL = 0x10;
constexpr BYTE MOD_RSHIFT = 0x20;
constexpr BYTE MOD_RALT = 0x40;
constexpr BYTE MOD_RWIN = 0x80;

// Function classes (top byte of dwFunID).
constexpr DWORD FUN_CLASS_MOUSE = 1;
constexpr DWORD FUN_CLASS_KEY = 2;
constexpr DWORD FUN_CLASS_MEDIA = 3;
constexpr DWORD FUN_CLASS_SYSTEM = 4;
constexpr DWORD FUN_CLASS_MACRO = 5;
constexpr DWORD FUN_CLASS_ADVANCED = 6;
constexpr DWORD FUN_CLASS_DEVICE = 8;
constexpr DWORD FUN_CLASS_PARAM = 9;
constexpr DWORD FUN_CLASS_PROFILE = 11;

// The Fn keys' virtual keys.
constexpr BYTE VK_FN = 250;
constexpr BYTE VK_FN2 = 251;
constexpr BYTE VK_KEYPAD_ENTER = 0xFD;

// The HID usage / virtual key pairs, ended by {0, 0}.
struct ST_HIDVK {
    BYTE usage;
    BYTE vk;
};
constexpr int HID_VK_PAIRS = 115;
extern const ST_HIDVK g_HidVkTable[HID_VK_PAIRS + 1];

// Fields of a class-2 (keyboard key) assignment: modifier bits, key, second key.
inline BYTE keyinfo_modifiers(const ST_KEYINFO& k) { return (BYTE)(k.dwMacroID & 0xFF); }
inline BYTE keyinfo_key(const ST_KEYINFO& k) { return (BYTE)((k.dwMacroID >> 8) & 0xFF); }
inline BYTE keyinfo_key2(const ST_KEYINFO& k) { return (BYTE)((k.dwMacroID >> 16) & 0xFF); }

// The HID usage of a virtual key; 0 when the table has none.
BYTE vk_to_hid_usage(BYTE vk);
// Display name of a virtual key or a macro event code (UTF-8); empty when it has none.
std::string vk_to_key_name(unsigned code);
// Display name of a key function. values: the u16 words of the mouse's sensor table (count of
// them), or null; the DPI-level function reads the word at index (parameter + 45), which holds
// the level's DPI step, when that index lies inside the table.
std::string fun_to_text(const ST_KEYINFO& keyinfo, const WORD* values, size_t count);
// The same with the sensor table itself (or null).
std::string fun_to_text(const ST_KEYINFO& keyinfo, const ST_SENSORCFG* sensor = nullptr);
// The key-combination text: "Ctrl", "Alt", "Shift", "Win", the two key names, joined by " + ".
std::string key_combo_to_text(BYTE modify, BYTE vk1, BYTE vk2);
// The virtual key of a class-2 assignment (its key, or its first modifier's key); 0 for none.
BYTE keyinfo_to_vk(const ST_KEYINFO& keyinfo);
// Finds the virtual key in a 144-entry key table (an entry with dwFunID 0 ends it): byte 12 of the
// matching entry (index set when given), or -1.
int key_table_find(const ST_KEYINFO* table, BYTE vk, int* index);
int key_table_index(const ST_KEYINFO* table, BYTE vk);

// The fixed remaps between US key positions and the four layouts.
BYTE vk_us_to_de(BYTE vk);
BYTE vk_de_to_us(BYTE vk);
BYTE vk_us_to_es(BYTE vk);
BYTE vk_es_to_us(BYTE vk);
BYTE vk_us_to_fr(BYTE vk);
BYTE vk_fr_to_us(BYTE vk);
BYTE vk_us_to_tr(BYTE vk);
BYTE vk_tr_to_us(BYTE vk);
// The remap chosen by the primary language of the current keyboard layout (7 German, 10 Spanish,
// 12 French, 31 Turkish; any other: unchanged).
BYTE vk_layout_to_us(BYTE vk);
BYTE vk_us_to_layout(BYTE vk);
