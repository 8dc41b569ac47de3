// The lighting preview blocks: the ST_EFFECT header (shell/page_services.h) followed by each
// effect's own data. Blocks stay inside the process, so their layouts are ours; each is trivially
// copyable, so a picture copies exactly its size bytes. The builders fill them; the engine
// (effect_preview.h) steps them.
#pragma once

#include <type_traits>

#include "pages/lighting/effect_units.h"
#include "shell/page_services.h"

// The ids of the effects the preview knows (the effect kind ids of the definition's rows).
enum : DWORD {
    EFFECT_FIXON = 1,
    EFFECT_COLORCYCLE = 2,
    EFFECT_BREATH = 3,
    EFFECT_PAOMA = 5,
    EFFECT_STREAM = 7,
    EFFECT_STREAMWAVE = 8,
    EFFECT_SINE = 12,
    EFFECT_WHEEL = 13,
    EFFECT_FLOWER = 14,
    EFFECT_RAIN = 15,
    EFFECT_TWINKLE = 16,
    EFFECT_KEYGLOW = 17,
    EFFECT_SHADOW = 18,
    EFFECT_LINERIPPLE = 19,
    EFFECT_DIAMOND = 20,
    EFFECT_STARS = 21,
    EFFECT_GRADIENT = 22,
    EFFECT_PERFECT = 26,
    EFFECT_BARS = 27,
    EFFECT_ROTATE = 28,
    EFFECT_WINDMILL = 29,
    EFFECT_ROWCYCLE = 30,
    EFFECT_SEQUENCE = 31,
    EFFECT_SPIRAL = 32,
    EFFECT_LINERUNNER = 33,
    EFFECT_CORNERWAVE = 35,
    EFFECT_BURST = 36,
};

// The part of several blocks that drives units through a cycle of colours.
struct ST_UNITPHASE {
    COLORREF clr[8];
    int32_t nClrNum;  // at most 8
    int32_t nHold;    // ms each colour is held
    int32_t nBlend;   // ms it blends into the next
    int32_t nPeriod;  // nClrNum * (nHold + nBlend)
    ST_KEYUNIT units[MAX_KEY_UNIT];
    int32_t nUnitNum;
};

// 1: static colours.
struct ST_EFFECT_FIXON {
    ST_EFFECT hdr;
    COLORREF clrKey[KB_MAX_KEYS];
};

// 2 (one unit), 7, 13, 14, 28, 30: units through a colour cycle.
struct ST_EFFECT_UNITS {
    ST_EFFECT hdr;
    ST_UNITPHASE up;
    int32_t nBright;
};

// 3: breathing.
struct ST_EFFECT_BREATH {
    ST_EFFECT hdr;
    COLORREF clrPalette[7];
    COLORREF clrKey[KB_MAX_KEYS];
    COLORREF clrSingle;
    int32_t nPalNum;  // 7
    int32_t nMode;    // RespireType
    int32_t nPalIndex;
    int32_t nDir;     // 0 dimming, 1 brightening
    int32_t nBottom;  // 5
    int32_t nTop;     // 180 (255 from the page)
    DWORD bOption;
    DWORD bStarted;
};

// 5: one light running a path.
constexpr int PAOMA_PATH = 257;
struct ST_EFFECT_PAOMA {
    ST_EFFECT hdr;
    DWORD path[PAOMA_PATH];
    int32_t nPos;
    int32_t nLen;
    COLORREF clr;
    COLORREF clrLast;
    int32_t nBright;
    DWORD bOption;
};

// 8: stream wave.
struct ST_EFFECT_STREAMWAVE {
    ST_EFFECT hdr;
    COLORREF clr[5];
    int32_t nClrNum;
    int32_t nClrIndex;
    int32_t nFlash;
    int32_t nFade;
    int32_t nOff;
    int32_t nFadeSteps;
    int32_t nTick;
    DWORD bReversing;
    ST_KEYUNIT units[MAX_KEY_UNIT];
    int32_t nUnitNum;
    int32_t nOffsetMode;
};

// 12: sine wave.
struct ST_EFFECT_SINE {
    ST_EFFECT hdr;
    COLORREF clr;
    int32_t nLevel;
    DWORD dwReserved;
    DWORD bOption;
    int32_t nBright;
    DWORD bStarted;
    int32_t nAmplitude;
    int32_t nPhase;
    int32_t nX0;
    int32_t nYc;
    int32_t nSweep;
    float fXScale;
};

// 15: rain.
struct ST_EFFECT_RAIN {
    ST_EFFECT hdr;
    COLORREF clr;
    DWORD dwReserved;
    ST_KEYUNIT units[MAX_KEY_UNIT];
    int32_t nUnitNum;
    int32_t nLevel;
    DWORD bOption;
    COLORREF clrLast;
};

// 16: twinkle.
struct ST_EFFECT_TWINKLE {
    ST_EFFECT hdr;
    COLORREF clr;
    DWORD bOption;
    int32_t nBright;
};

// 17: key glow (reactive).
struct ST_EFFECT_KEYGLOW {
    ST_EFFECT hdr;
    COLORREF clr;
    DWORD bOption;
    int32_t nPress;
    int32_t nFade;
    COLORREF clrKey[KB_MAX_KEYS];
    int32_t nLevel[KB_MAX_KEYS];
};

// 18: shadow (reactive).
struct ST_EFFECT_SHADOW {
    ST_EFFECT hdr;
    COLORREF clr;
    DWORD bOption;
    int32_t nTop;
    int32_t nRecover;
    DWORD bStarted;
    COLORREF clrKey[KB_MAX_KEYS];
    int32_t nLevel[KB_MAX_KEYS];
};

// 19 and 26: line ripple (reactive); 19 leaves the column table empty.
struct ST_RIPPLE {
    int32_t nRow, nLeft, nRight, nCol, nUp, nDown;
};
constexpr int RIPPLE_SLOTS = 10;
struct ST_EFFECT_LINERIPPLE {
    ST_EFFECT hdr;
    ST_KEYLINE rows[KEYLINE_ROWS];
    ST_KEYLINE cols[KEYLINE_COLS_TABLE];
    ST_RIPPLE slot[RIPPLE_SLOTS];
    COLORREF clr;
    COLORREF clrLast;
    DWORD bOption;
    int32_t nLevel;  // 220
    int32_t nFade;   // 45
};

// 20: diamond (reactive).
struct ST_EFFECT_DIAMOND {
    ST_EFFECT hdr;
    COLORREF clrPalette[6];
    COLORREF clr;
    COLORREF clrLast;
    POINT pt[4];  // top, left, bottom, right
    int32_t nGrow;
    DWORD bActive;
    int32_t nPressed;
    int32_t nReserved;
    DWORD bOption;
};

// 21: stars.
struct ST_STARKEY {
    COLORREF clr;
    int32_t nLevel;
    DWORD dwReserved;
};
struct ST_EFFECT_STARS {
    ST_EFFECT hdr;
    COLORREF clr;
    COLORREF clrLast;
    DWORD bOption;
    int32_t nLit;
    int32_t nFade;
    int32_t nReserved;
    int32_t nPerStep;
    ST_STARKEY key[KB_MAX_KEYS];
};

// 22: gradient.
struct ST_EFFECT_GRADIENT {
    ST_EFFECT hdr;
    COLORREF clrStop[6];
    int32_t nStops;
    int32_t nLength;
    int32_t nBright;
    int32_t nPos[KB_MAX_KEYS];
};

// 27: bars.
struct ST_EFFECT_BARS {
    ST_EFFECT hdr;
    COLORREF clr[6];
    int32_t nBright;
    DWORD bOption;
    int32_t nClrIndex;
    DWORD bStarted;
    int32_t nBand;
    DWORD bOut;
    int32_t nLeftEdge;
    int32_t nRightEdge;
    RECT bar1;
    RECT bar2;
    int32_t nStep;
};

// 29: windmill.
constexpr int WINDMILL_UNITS = 40;
struct ST_EFFECT_WINDMILL {
    ST_EFFECT hdr;
    COLORREF clr;
    ST_KEYUNIT units[WINDMILL_UNITS];
    int32_t nUnitNum;
    int32_t nCur;
    int32_t nHoldA, nHoldCountA, nCounterA;
    int32_t nHoldB, nHoldCountB, nCounterB;
    int32_t nPause;
    int32_t nLevel;
    int32_t nBright;
    DWORD bOption;
    COLORREF clrLast;
};

// 31: sequence.
constexpr int SEQUENCE_UNITS = 37;
struct ST_EFFECT_SEQUENCE {
    ST_EFFECT hdr;
    COLORREF clr;
    ST_KEYUNIT units[SEQUENCE_UNITS];
    int32_t nUnitNum;
    int32_t nCur;
    int32_t nSpecial;
    DWORD bFirstPass;
    DWORD bCursor;
    int32_t nCursor;
    int32_t nDivider, nDivCount;
    int32_t nPasses, nPass;
    COLORREF clrCursor[7];
    DWORD bWaitFade;
    int32_t nPause;
    int32_t nLevel;
    DWORD bOption;
    COLORREF clrLast;
};

// 32: spiral.
constexpr int SPIRAL_PATH = 152;
struct ST_EFFECT_SPIRAL {
    ST_EFFECT hdr;
    COLORREF clr;
    BYTE path[SPIRAL_PATH];
    int32_t nPos;
    BYTE path2[8];
    POINT pt[4];
    int32_t nGrow;
    int32_t nPhase;
    int32_t nDivider;
    int32_t nPause;
    int32_t nLevel;
    DWORD bOption;
    COLORREF clrLast;
    int32_t nDivCount;
};

// 33: line runner.
constexpr int RUNNER_SLOT = 24;
struct ST_EFFECT_LINERUNNER {
    ST_EFFECT hdr;
    COLORREF clr;
    BYTE slot[6][RUNNER_SLOT];
    DWORD nDir[6];
    int32_t nPos[6];
    int32_t nLevel;
    DWORD bOption;
    COLORREF clrLast;
};

// 35: corner wave.
struct ST_EFFECT_CORNERWAVE {
    ST_EFFECT hdr;
    COLORREF clr;
    POINT pt[3];
    int32_t nGrow;
    DWORD nCorner;  // 0 top left, 1 top right
    DWORD dwReserved;
    int32_t nLevel;
    DWORD bOption;
    COLORREF clrLast;
};

// 36: burst.
constexpr int BURST_FRAMES = 31;
struct ST_EFFECT_BURST {
    ST_EFFECT hdr;
    COLORREF clr;
    POINT pt[4];
    int32_t nGrow;
    ST_KEYUNIT units[BURST_FRAMES + 1];  // the frames, then an empty one
    int32_t nLastFrame;                  // 31
    int32_t nCur;
    int32_t nPhase;
    int32_t nHoldFrame;  // 15
    int32_t nHoldCount;
    int32_t nFade;  // 8
    int32_t nLevel;
    DWORD bOption;
    COLORREF clrLast;
};

// The block size an effect id needs (0 for an id the preview does not know).
size_t effect_block_size(DWORD id);

// The random palette: red, green, blue, magenta, cyan, yellow.
extern const COLORREF kEffectPalette[6];
