// Key units of the lighting preview: the groups of keys that the unit files of a device's Cartoon
// folder and the built-in tables describe, the key names of those files (text_to_vk, which the
// music effect files share), the readers, and the built-in tables of the effects.
#pragma once

#include <string>

#include "core/devvar.h"
#include "platform/base/types.h"

constexpr int KEYUNIT_KEYS = 30;        // key codes of one unit
constexpr int MAX_KEY_UNIT = 25;        // units an effect keeps
constexpr int KEYUNIT_READ_MAX = 30;    // units one file gives at most
constexpr int KEYUNIT_COLOR_MAX = 26;   // units that take part in a colour file
constexpr int KEYLINE_COLUMNS = 144;    // key codes of one key line; the count follows them
constexpr int KEYLINE_ROWS = 6;         // key lines of the row table
constexpr int KEYLINE_COLS_TABLE = 22;  // key lines of the column table

// One group of keys.
struct ST_KEYUNIT {
    DWORD keys[KEYUNIT_KEYS];  // virtual-key codes, ending at the first 0 when fewer than 30
    int32_t nKeyNum;           // key count (units read from files carry it)
    int32_t nFade;             // fade counter (the stream wave)
    int32_t nPhase;            // position in the colour cycle, ms
    DWORD dwReserved;
    COLORREF clr;   // current colour
    int32_t nDrop;  // drop position (rain; -1 idle)
};
static_assert(sizeof(ST_KEYUNIT) == 36 * 4);

// A key line: codes in columns 0-143, then the line's key count.
struct ST_KEYLINE {
    DWORD keys[KEYLINE_COLUMNS];
    DWORD nKeyNum;
};
static_assert(sizeof(ST_KEYLINE) == 145 * 4);

// Where a device's unit files are read from and the key table their colours are laid onto.
struct ST_UNIT_SOURCE {
    std::string folder;               // the unit folder (unit_folder)
    const ST_DEVVAR* pVar = nullptr;  // the device's definition (key table)
};

// The device folder's "Cartoon" folder, or, when it does not exist, the program folder's
// "Cartoon/<KbLayout>".
std::string unit_folder(const std::string& devFolder, int kbLayout);

// The virtual-key code of a key name of the unit and music effect files (without regard to case);
// any other name shows the "Warning" box naming it and file, and gives 0.
DWORD text_to_vk(const std::string& file, const std::string& name);

// Reads one unit file: up to KEYUNIT_READ_MAX units into units (keys and key counts), and, with
// colors (KEYUNIT_READ_MAX entries, zeroed by the caller), the colour after a line's ':' at the
// position of the next unit (hasColor marks those positions, when given). A file that does not
// exist gives 0. Returns the number of units.
int init_key_color_unit_by_txt(ST_KEYUNIT* units, const std::string& path, COLORREF* colors, bool* hasColor);

// Reads the unit file into units (MAX_KEY_UNIT of them, which the caller zeroed): each unit's keys
// in order and its key count. Returns the number of units in the file; above MAX_KEY_UNIT the box
// "Init_KeyUnit Error" is shown and only the first MAX_KEY_UNIT are kept.
int Init_KeyUnit(const char* fileName, const ST_UNIT_SOURCE& source, ST_KEYUNIT* units);

// Lays the colours of a unit file onto 144 key colours (by the device's key table): colourless
// units are interpolated between their coloured neighbours when interpolate is on (a run at an end
// blends from or to 0). Keys outside every unit keep the colour they had.
void Init_KeyUnit_Color(const ST_UNIT_SOURCE& source, const char* fileName, COLORREF* keyColors, bool interpolate);

// The built-in tables, for an effect id (7, 8, 13, 14, 15, 26 the column table, 28, 29, 31, 36):
// the units with their key counts, and their number (0 for an id without a table).
const ST_KEYUNIT* builtin_units(int effectId, int* count);
// The spiral path of effect 32 (its key count in count).
const BYTE* builtin_spiral(int* count);
