// The per-device parameter block ST_DEVVAR and its records: the lighting effect rows ST_LEDOPT and
// the mouse sensor tables ST_SENSORCFG. A block is filled by the definition readers (devdefs.h for
// mice, kbdefs.h for keyboards) and owned by its device record (devlist.h).
//
// The block is one flat record of fixed-width fields: a common head, the keyboard part (KB.ini)
// and the mouse part (the mouse definition). Fields that both parts name alike (ShowLED,
// ShowPower, LedMask, the sleep lists...) exist once and are filled by whichever reader runs for
// the record. Only memory holds a block; it is never written to a file.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/keyinfo.h"
#include "platform/base/types.h"

// Sizes of the tables of a block.
constexpr int KB_MAX_KEYS = 144;        // keys of a keyboard, per layer
constexpr int KB_LAYERS = 4;            // layer 0 (KEY), FN1, FN2, TAP
constexpr int KB_EFFECT_ROWS = 24;      // LedOpt1..24
constexpr int KB_SIDE_ROWS = 5;         // SideLedOpt1..5
constexpr int KB_LED_PLANE = 126;       // LED positions of one colour plane
constexpr BYTE KB_NO_LED = 0xFF;        // the LED index of a key without an LED (not below KB_LED_PLANE)
constexpr int KB_MAX_MATRIX_LEN = 144;  // entries of one key-matrix layer
constexpr int KB_DUDUVAV_GROUPS = 5;    // per-key colour groups
constexpr int KB_DUDUVAV_KEYS = 40;     // keys of one group
constexpr int MS_MAX_KEYS = 21;         // buttons of a mouse, per layer
constexpr int MS_LAYERS = 2;
constexpr int MS_EFFECT_ROWS = 24;
constexpr int MS_SENSOR_TABLES = 4;
constexpr int SENSOR_MAX_LEVELS = 8;     // DPI levels a table and a profile hold
constexpr int SENSOR_MAX_STEPS = 520;    // DPI steps of one table
constexpr int MAX_MACRO_BUFFER = 10240;  // the device families' macro block buffer

// One lighting effect row (keyboard, side light and mouse alike).
struct ST_LEDOPT {
    BYTE bValid;          // 1 when the row is defined
    BYTE nKind;           // effect kind of the preview
    BYTE nMode;           // the device's own effect number
    BYTE bShowSpeed;      // slider 1 shown
    BYTE bShowLight;      // slider 2 shown
    BYTE bShowDirection;  // direction buttons shown
    BYTE bShowOption;     // option check shown
    BYTE nColor;          // keyboard: colour option; mouse: colour count (at most 8)
    COLORREF clrPreset[8];
};
static_assert(sizeof(ST_LEDOPT) == 40);
static_assert(offsetof(ST_LEDOPT, clrPreset) == 8);

// One DPI table of a mouse sensor (sections SENSOR_1..SENSOR_4 of the mouse definition).
struct ST_SENSORCFG {
    int32_t Sensor;                  // sensor id; 0 ends the list of tables
    int32_t DM;                      // DPI levels the device stores (at most 8)
    int32_t DpiUILevels;             // DPI levels shown (at most DM)
    int32_t DEFLEVEL;                // default level (below DM)
    int32_t DPI[SENSOR_MAX_LEVELS];  // default DPI of each level
    COLORREF DC[SENSOR_MAX_LEVELS];  // default colour of each level
    int32_t DPIH;                    // gap between the level boxes of the DPI page
    int32_t nSensorId;               // the id again, written before the step table is built
    int32_t nStepNum;                // valid entries of wDpi / wHw (at most 520)
    WORD wDpi[SENSOR_MAX_STEPS];     // the DPI values a level may take, in order
    WORD wHw[SENSOR_MAX_STEPS];      // the hardware code of each step
    int32_t ShowLOD;                 // >0: lift-off offered; bits 0-7 step count, bits 8-15 default index
    BYTE LodUI[8];                   // lift-off distances shown (mm)
    BYTE LodHW[8];                   // codes sent for them
};

struct ST_DEVVAR {
    // ---- common head ----
    int32_t nMacroBufferSize;  // MacroBufferSize: bytes of macro memory (at most 10240)
    int32_t MaxLoopCnt;
    int32_t MaxDelay;
    int32_t MaxAction;

    // ---- keyboard part (KB.ini) ----
    // (The key tables are 4-byte aligned so that their 32-bit fields can be read in place.)
    alignas(4) ST_KEYINFO stKeyInfo[KB_LAYERS][KB_MAX_KEYS];  // default keys: KEY, FN1, FN2, TAP
    RECT rcKey[KB_MAX_KEYS];                                  // each key's rectangle on the keyboard picture
    COLORREF clrKeyOv;
    COLORREF clrKeyDn;
    COLORREF clrKeyHasFunc;
    int32_t FillKeyWhenHasFunc;
    int32_t nKeyNum;  // keys read from KEY (layer 0), at most 144
    POINT ptKB;
    int32_t ShowEffect;  // keyboard: bit i = effect row i offered; mouse: show the effect list
    BYTE ShowLED;
    BYTE ShowMusic;  // bit 0 keyboard, bit 1 light bar (mouse: takes part in music)
    BYTE ShowPower;
    BYTE ShowPowerText;
    int32_t ShowDebounce;
    int32_t LedMask;
    int32_t ChannelMask;
    int32_t MusicMask;
    int32_t LayerMask;
    WORD ShowAutoDetect;
    BYTE FnAlign;
    BYTE KeyLineStart[6];
    int32_t CfgVal;           // byte index (bits 0-7, below 128) and value (bits 8-15)
    BYTE LightBarLedPos[22];  // LED indexes of the keyboard's light bar (below 126)
    BYTE nLightBarLedNum;     // count of LightBarLedPos
    BYTE ShowTapTip;
    BYTE DefSideLedIndex;  // below 5
    BYTE ShowSideLED;
    BYTE ShowDevTy;
    BYTE NaviInx[8];
    BYTE RGB;
    BYTE FnNotToSet;
    BYTE IC2481;
    BYTE XYDirect;
    BYTE SubFw;
    BYTE CmdReset;
    BYTE VirtualKB;
    BYTE ResetItem[4];  // two pairs {byte index (below 128), value}
    int32_t WheelMode;
    BYTE KnobIndex[4];  // key indexes (below 144), 0 none
    BYTE ShowSleep;
    BYTE nSleepNum;  // count of SleepUI / SleepHW (at most 16)
    int32_t SleepTime;
    int32_t SleepUI[16];
    BYTE SleepHW[16];
    int32_t nSpeedNum;  // 1..8
    BYTE Speed[8];
    BYTE SpeedHW[8];
    int32_t nLightNum;  // 1..20
    BYTE Light[20];
    BYTE LightHW[20];
    int32_t SideLightNum;      // 1..5
    BYTE KeyNotToSet[20];      // key indexes, 0xFF none
    BYTE KeyNotToSetColor[4];  // key indexes, 0xFF none
    int32_t UnRectKey;         // matrix index of the non-rectangular key
    POINT ptUnRect[8];         // its outline, ended by an x of 0
    int32_t MaxEftKeyIndex;    // keys the preview animates, 0 = 144
    int32_t RespireType;
    int32_t KbLayout;
    int32_t KbDrawType;
    int32_t KbLanguage;
    int32_t MusicUI;
    BYTE nDefLedIndex;                                    // DefLedIndex, below 24
    BYTE DuduvavIndex;                                    // 255 none
    BYTE DuduvavKey[KB_DUDUVAV_GROUPS][KB_DUDUVAV_KEYS];  // virtual keys of each group, 0 ends
    COLORREF clrDuduvav;
    BYTE DuduvavGroupNum;  // at most 5
    BYTE StartGp;
    BYTE MaxFnNum;   // Fenn Fn table entries (at most 62)
    BYTE MatrixLen;  // 1..144
    BYTE CRC;
    BYTE SyncKB;
    BYTE LightBarMusicCmd;
    BYTE RGBIndex[3];  // each below 3 (keyboard default 2,1,0; mouse 0,1,2)
    BYTE GameRGBIndex[3];
    BYTE MusicRGBIndex[3];
    BYTE RandomVal;
    BYTE LedParam[48];  // per effect row: brightness step, speed step << 4 | flags
    ST_LEDOPT LedOpt[KB_EFFECT_ROWS];
    ST_LEDOPT SideLedOpt[KB_SIDE_ROWS];
    WORD nSendSysParam;  // SendSysParam: system-values period in ms, 0 none
    WORD nSyncMask;      // keyboard SyncMask: bit 1 volume, bit 2 load
    BYTE SendTimeOnOpenKB;
    BYTE RGBScreen;
    BYTE LatticeW;
    BYTE DrawLatticeLine;
    int32_t FrameViewPos[3];  // left = x, top = y, right = x + width
    SIZE siScreen;            // screen width and height in pixels
    int32_t MaxScreenFrame;
    int32_t DrawFrameTime;
    BYTE nListEffectNum;  // effects the keyboard lighting page listed (written by the page)

    // ---- mouse part (the mouse definition) ----
    alignas(4) ST_KEYINFO stMsKey[MS_LAYERS][MS_MAX_KEYS];  // default buttons, K%d_1 and K%d_2
    RECT Mark[MS_MAX_KEYS];                                 // button areas on the mouse picture
    POINT ptKeyMarkDlg;
    POINT ptKey;
    int32_t KEYH;
    int32_t Sensor;  // sensor id of the model
    ST_SENSORCFG stSensor[MS_SENSOR_TABLES];
    BYTE DPIRGBIndex[3];  // each below 3
    int32_t Enhance;
    int32_t OnBoardNum;
    int32_t KeyMask;
    BYTE ShowDpiColor;
    BYTE ShowRGBSw;
    BYTE ShowModeSW;
    BYTE ShowColorAddDec;
    BYTE ShowSys;
    BYTE ApplyDpiForClick;
    BYTE ChangeDpiColor;
    int32_t ShowSideKeySw;  // second << 16 | first
    int32_t EffectNum;      // lighting effects offered (at most 24)
    int32_t DR;             // default report rate code
    int32_t RATE[4];        // report rates offered, in rate code (0x125 ... 0x1000)
    int32_t KM;             // KEY KM / 2: button count (at most 21)
    int32_t MDNUM;          // KEY MDNUM / 3
    BYTE SteadyLEDPos[8];   // [0] preset index, [1..7] colour positions (below 8)
    int32_t Debounce;       // >0: offered; bits 0-7 step count (at most 12), bits 8-15 default
    BYTE DebounceUI[12];
    BYTE DebounceHW[12];
    ST_LEDOPT MsLedOpt[MS_EFFECT_ROWS];
    int32_t LightBarNum;           // 1..4
    BYTE LightBarLedNum[4];        // at most 20 each
    BYTE MsLightBarLedPos[4][20];  // keys LightBarLedPos1..4
    BYTE SyncMask;                 // mouse: bit 0 rate, bit 1 lift-off, bit 2 debounce
};
static_assert(std::is_trivially_copyable_v<ST_DEVVAR>);
static_assert(std::is_standard_layout_v<ST_DEVVAR>);
