// Keyboard definitions: the keyboard part of the parameter block, read from the KB.ini beside a
// keyboard's definition (found without regard to case) when its settings window is first made.
#pragma once

#include <string>
#include <vector>

#include "core/devlist.h"

// Where each key number (K1, K2... of section KEY) landed in the key table: a rejected key leaves
// no slot and the next key takes its place, so the layers FN1, FN2 and TAP are placed through the
// same map and slot i is the same physical key in every layer.
struct KB_KEYMAP {
    std::vector<int> slot;  // slot[n - 1] for key number n: its slot, or -1 when it was rejected
    int rejected = 0;       // keys rejected in all
};

// Reads the keyboard block of "<folder>/KB.ini" (path is the KB.ini path; an absent file gives
// every default and no keys). 1 when read, 0 when the block cannot be allocated.
int ReadKeyboardIni(const std::string& path, ST_DEV* record);

// Reads section KEY, "K1"... into 144 rectangles and 144 default keys; returns the keys stored.
// indexFlag 1: a definition (matrix and LED indexes stored and checked, duplicates reported);
// 0: a layout file without them. map (optional) receives the key-number to slot map. With
// indexes, a key whose matrix index is matrixLimit or more (or whose LED index is 144 or more) is
// rejected with "Wrong matrix index value!" and the next key takes its slot; an LED index of
// ledLimit or more becomes KB_NO_LED (reported once). Duplicates are looked for after that.
int ReadKeyboardKeys(RECT* rects, ST_KEYINFO* keys, const std::string& path, int indexFlag, KB_KEYMAP* map = nullptr,
                     int matrixLimit = KB_MAX_KEYS, int ledLimit = KB_MAX_KEYS);

// Reads "K%d" of a section (FN1, FN2, TAP) of the record's KB.ini into one layer; returns the keys
// set. With a map, key n goes to the slot layer 0 gave it; without one, to slot n - 1.
int ReadLayer(ST_KEYINFO* keys, const char* section, const ST_DEV* record, const KB_KEYMAP* map = nullptr);

// Reports the first duplicate matrix index, else the first duplicate LED index, among the keys
// with a function (keys without an LED share none).
void check_key_duplicates(int count, const ST_KEYINFO* keys);

// The bounding pass over a keyboard block (run by ReadKeyboardIni): every count, index and offset
// value out of what the records hold is reported ("Warning") and clamped. Returns how many. The
// keys' own indexes are bounded by ReadKeyboardKeys.
int check_keyboard_var(ST_DEV* record, const std::string& path);

// The KB.ini of a record's definition folder.
std::string kb_ini_path(const ST_DEV* record);
