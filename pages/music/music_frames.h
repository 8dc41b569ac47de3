// Music frames: the music thread Music_Theard and the frames it builds every 20 ms from the
// averaged band levels for every keyboard (key LEDs and light bar) and mouse that takes part, the
// effect files of the keyboard modes (stream_h.txt, flower.txt, audiobar.txt, happy.txt) and the
// state each settings window keeps between cycles.
//
// Threads: each cycle the thread takes a snapshot of what it needs on the UI thread (device
// objects, definitions, the key page picture's geometry, the music settings); it builds and sends
// the frames on its own thread. The state is written only by the music thread; the preview colours
// the music page reads are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/devvar.h"
#include "core/hid_dev.h"
#include "pages/lighting/effect_units.h"
#include "shell/page_services.h"

constexpr int MUSIC_LEVEL_COUNT = 23;
constexpr int MUSIC_CYCLE_MS = 20;
constexpr int MUSIC_START_WAIT_MS = 2000;
constexpr DWORD MUSIC_IDLE_MS = 1800000;
constexpr int MUSIC_KB_GRACE_MS = 4000;
constexpr int MUSIC_MS_GRACE_MS = 3000;
constexpr int MUSIC_ROWS = 6;
constexpr int MUSIC_ROW_KEYS = 30;
constexpr int MUSIC_LINES = 24;
constexpr int MUSIC_BARS = 30;
constexpr int MUSIC_SEGMENTS = 8;
constexpr int MUSIC_LED_SLOTS = 126;
constexpr int MUSIC_FRAME_BYTES = 378;
constexpr int MUSIC_GROUP_FRAME_MAX = 200;

// The colour-line block of stream_h.txt and flower.txt (id 1, step 30).
struct ST_MUSIC_COLORLINES {
    ST_EFFECT hdr;
    COLORREF colors[8];
    int32_t nColors;
    int32_t nHold;
    int32_t nBlend;
    int32_t nBlend2;
    int32_t nLines;  // flower: its number of lines
    DWORD reserved[41];
    ST_KEYUNIT lines[MUSIC_LINES];
};
static_assert(sizeof(ST_MUSIC_COLORLINES) == 3684);

struct ST_MUSIC_BAR {
    int32_t nSegments;  // 1..8; 0 ends the table
    BYTE keys[MUSIC_SEGMENTS][8];
};

// A row spark of modes 7 and 8.
struct ST_MUSIC_SPARK {
    int32_t start, length, progress, kind;
};

// The keyboard music state a keyboard settings window keeps.
struct ST_KB_MUSIC_STATE : IMusicState {
    int32_t nDivider = 0;
    int32_t nSkip = 0;
    int32_t nPrevLevel = 0;
    int32_t bRising = 0;
    int32_t nWavePhase = 360;
    int32_t history[30] = {};
    int32_t ripple[5] = {};  // centre x, centre y, size, step, end size
    COLORREF clrRipple = 0;
    ST_MUSIC_SPARK sparks[MUSIC_ROWS] = {};
    int32_t nHeldLevel = 0;
    int32_t nRows = 0;
    int32_t rowKeys[MUSIC_ROWS] = {};
    BYTE rows[MUSIC_ROWS][MUSIC_ROW_KEYS] = {};
    DWORD nReconnectTick = 0;
    std::atomic<COLORREF> preview[KB_MAX_KEYS] = {};
    COLORREF palette[KB_MAX_KEYS] = {};
    std::unique_ptr<ST_MUSIC_COLORLINES> pBlock;
    ST_MUSIC_BAR bars[MUSIC_BARS] = {};
};

// The mouse's held level, level colour and reconnect tick (CSettingMSDlg).
struct ST_MS_MUSIC_STATE : IMusicState {
    int32_t nHeldLevel = 0;
    COLORREF clrLevel = 0;
    DWORD nReconnectTick = 0;
};

// What one cycle knows of the key page's picture.
struct ST_MUSIC_GEOMETRY {
    bool bPicture = false;
    KB_RECTF bounds{};
    int unitH = 0;
    int eftKeyNum = 0;
    RECT rects[KB_MAX_KEYS] = {};
    DWORD codes[KB_MAX_KEYS] = {};
    // The rows of the six start keys (GetKeyOnSameLine), in start-key order, empty ones kept.
    DWORD starts[MUSIC_ROWS] = {};
    int rowLen[MUSIC_ROWS] = {};
    BYTE rowKeys[MUSIC_ROWS][KB_ROW_KEYS] = {};
    // Fills everything from a picture (UI thread); start keys from the definition. The rows are
    // those of before when it was taken from the same keys and start keys (they are searched
    // again only when the picture's keys changed).
    void Take(const IKbPicture& picture, const ST_DEVVAR& var, const ST_MUSIC_GEOMETRY* before = nullptr);
    // The same keys, rows and bounds.
    bool operator==(const ST_MUSIC_GEOMETRY& o) const;
    // The picture's KeyFromPointForEffect over the copy.
    int KeyFromPointForEffect(int x, int y) const;
};

// The music settings of one cycle.
struct ST_MUSIC_SETTINGS {
    int32_t bOff = 1, nMode = 0, bColorful = 1, nBright = 5;
    COLORREF clr = 0x00FF00;
    static ST_MUSIC_SETTINGS FromGlobal();
};

// One device of a cycle.
struct ST_MUSIC_TARGET {
    std::shared_ptr<IMusicState> state;
    std::shared_ptr<CHidDev> dev;
    std::shared_ptr<const ST_DEVVAR> var;
    std::string devFolder;
    bool bKeyboard = true;
    bool bHandle = false;  // the device object has a handle
    int32_t bBT = 0;
    std::shared_ptr<const ST_MUSIC_GEOMETRY> geo;
};

// The context of one cycle: the settings, the clock, and the configuration the frames read.
struct ST_MUSIC_CYCLE {
    ST_MUSIC_SETTINGS set;
    const int32_t* levels = nullptr;  // 23 levels, 0..100
    bool changed = false;
    bool silent = false;
    int32_t Suwnd = 0;
    int32_t nDebug = 0;
    std::string appDir;  // program folder, with its closing '/'
};

// The light-bar reconnect tick, one for every keyboard.
extern std::atomic<DWORD> g_lightBarReconnectTick;

void build_kb_music_frame(const ST_MUSIC_TARGET& t, ST_MUSIC_CYCLE& c);
void build_lightbar_music_frame(const ST_MUSIC_TARGET& t, ST_MUSIC_CYCLE& c);
void build_mouse_music_frame(const ST_MUSIC_TARGET& t, ST_MUSIC_CYCLE& c);

// The effect files.
int init_stream(ST_MUSIC_COLORLINES* block, const std::string& path);
int init_flower(ST_MUSIC_COLORLINES* block, const std::string& path);
int init_audiobar(const std::string& path, ST_MUSIC_BAR* bars);
int read_key_lines(int codes[30][30], const std::string& path);

// Brightness step b (1..5) of a colour; mode helpers.
COLORREF music_bright(COLORREF c, int b);
COLORREF music_scale(COLORREF c, int num, int den);
void music_lit(int level, int n, int* k, int* rem);

class CQuillDlg;
// The music thread (gPageFactories.MusicThread).
void Music_Theard(CQuillDlg* dlg);
// What a cycle reads on the UI thread (whether a settings window is current, the devices and
// their pictures), offered ahead by the UI thread: the music page's bar timer offers it at each
// tick, so that the cycles while the page shows need not wait for the UI thread. A cycle takes an
// offer of at most MUSIC_OFFER_FRESH_MS ago, else asks the UI thread itself. Withdrawn when the
// bar timer stops and when the music thread ends.
constexpr int MUSIC_OFFER_FRESH_MS = 70;
void offer_music_snapshot(CQuillDlg* dlg);
void withdraw_music_snapshot();

// The new states the settings windows keep (gPageFactories.MusicState).
std::shared_ptr<IMusicState> make_music_state(bool keyboard);
