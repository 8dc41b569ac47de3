#include "core/kbdefs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/devdefs.h"
#include "core/helpers.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"

using defs::IniReader;

namespace {

constexpr const char* OPT = "OPT";

// The comma-separated pieces of a list, empty pieces skipped (as parse_int_list does).
std::vector<std::string_view> SplitPieces(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// One unsigned number in the base (leading white space and a sign allowed, "0x" in base 16);
// false when the piece has no number or anything follows it.
bool ParseNumber(std::string_view piece, int base, uint32_t* out) {
    std::string s(piece);
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(begin, &end, base);
    if (end == begin || *end != '\0') return false;
    *out = (uint32_t)v;
    return true;
}

bool StartsWithHexPrefix(std::string_view piece) {
    size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t')) ++i;
    return piece.size() >= i + 2 && piece[i] == '0' && (piece[i + 1] == 'x' || piece[i + 1] == 'X');
}

void SetByte(ST_KEYINFO& k, int offset, BYTE value) { reinterpret_cast<BYTE*>(&k)[offset] = value; }

// A modifier key becomes a pure modifier: virtual key 0, the modifier bit, its own key in byte 7.
bool ModifierOf(BYTE vk, BYTE* bit) {
    switch (vk) {
        case 16:
        case 160:
            *bit = 0x02;
            return true;  // Shift, left Shift
        case 17:
        case 162:
            *bit = 0x01;
            return true;  // Ctrl, left Ctrl
        case 18:
        case 164:
            *bit = 0x04;
            return true;  // Alt, left Alt
        case 91:
            *bit = 0x08;
            return true;  // left Windows
        case 92:
            *bit = 0x80;
            return true;  // right Windows
        case 161:
            *bit = 0x20;
            return true;  // right Shift
        case 163:
            *bit = 0x10;
            return true;  // right Ctrl
        case 165:
            *bit = 0x40;
            return true;  // right Alt
        default:
            return false;
    }
}

// A keyboard key (class 2): virtual key in byte 5, modifiers in byte 4; a modifier code is
// rewritten as a pure modifier.
void SetKeyboardKey(ST_KEYINFO& e, uint32_t code, uint32_t mods) {
    e.dwFunID = 2u << 24;
    BYTE vk = (BYTE)(code & 0xFF);
    SetByte(e, 5, vk);
    SetByte(e, 4, (BYTE)(mods & 0xFF));
    BYTE bit = 0;
    if (ModifierOf(vk, &bit)) {
        SetByte(e, 5, 0);
        SetByte(e, 4, bit);
        SetByte(e, 7, vk);
    }
}

const COLORREF kListB[8] = {RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(0, 0, 255),     RGB(255, 255, 0),
                            RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255), RGB(0, 0, 0)};

// Built-in effect rows 0-12: kind, device number, slider 1, slider 2, direction, option, colour
// option.
const BYTE kKbRows[13][7] = {{5, 0, 1, 1, 0, 1, 1},  {7, 1, 1, 0, 0, 0, 0},   {17, 2, 1, 1, 0, 1, 1},
                             {12, 3, 1, 1, 0, 1, 1}, {1, 4, 0, 1, 0, 1, 1},   {3, 5, 1, 0, 0, 1, 1},
                             {2, 6, 1, 0, 0, 0, 0},  {19, 7, 1, 1, 0, 1, 1},  {15, 8, 1, 1, 0, 1, 1},
                             {13, 9, 1, 0, 0, 0, 0}, {20, 10, 1, 1, 0, 1, 1}, {16, 11, 1, 1, 0, 0, 0},
                             {18, 12, 1, 1, 0, 1, 1}};

// A list of up to 32 decimal bytes, widened for set_ledopt_header.
int ReadLedOptNumbers(const IniReader& ini, const std::string& key, uint32_t* num) {
    std::string text = ini.Str(OPT, key.c_str());
    if (text.empty()) return 0;
    BYTE b[32] = {};
    int cnt = parse_byte_list(10, b, text.c_str(), 32);
    for (int i = 0; i < cnt; ++i) num[i] = b[i];
    return cnt;
}

// RGBIndex-like lists: up to 3 bytes, their sum must be 3.
void ReadRgbIndex(const IniReader& ini, const char* key, BYTE* out, const BYTE* def, const char* message) {
    BYTE b[3] = {};
    int n = ini.Bytes(OPT, key, 10, b, 3);
    if (n > 0) {
        std::memcpy(out, b, 3);
        if (b[0] + b[1] + b[2] != 3) defs::Warning(message);
    } else {
        std::memcpy(out, def, 3);
    }
}

}  // namespace

std::string kb_ini_path(const ST_DEV* rec) {
    if (!rec) return {};
    return base::ResolveNoCase(rec->szPath + "/KB.ini");
}

// ---------------------------------------------------------------------------------------------
// Keys

void check_key_duplicates(int count, const ST_KEYINFO* keys) {
    if (!keys) return;
    count = std::clamp(count, 0, KB_MAX_KEYS);
    for (int i = 0; i < count; ++i) {
        if (!keys[i].dwFunID) continue;
        for (int j = i + 1; j < count; ++j) {
            if (keys[j].dwFunID && keys[i].nMatrix == keys[j].nMatrix) {
                defs::Warning(base::Format("错误：Key%d 和 Key%d 的按键位置重复了", i + 1, j + 1));
                return;
            }
        }
    }
    // Keys without an LED (an index at or above the plane) share none.
    for (int i = 0; i < count; ++i) {
        if (!keys[i].dwFunID || keys[i].nLed >= KB_LED_PLANE) continue;
        for (int j = i + 1; j < count; ++j) {
            if (keys[j].dwFunID && keys[i].nLed == keys[j].nLed) {
                defs::Warning(base::Format("错误：Key%d 和 Key%d 的灯光位置重复了", i + 1, j + 1));
                return;
            }
        }
    }
}

int ReadKeyboardKeys(RECT* rects, ST_KEYINFO* keys, const std::string& path, int indexFlag, KB_KEYMAP* map,
                     int matrixLimit, int ledLimit) {
    if (map) *map = KB_KEYMAP{};
    if (!rects || !keys) return 0;
    matrixLimit = std::clamp(matrixLimit, 0, KB_MAX_KEYS);
    ledLimit = std::clamp(ledLimit, 0, KB_MAX_KEYS);
    IniReader ini(base::ResolveNoCase(path));
    uint32_t num[9] = {};  // a number not given keeps the previous key's value
    int stored = 0;
    int noLed = 0, noLedKey = 0, noLedValue = 0;  // keys whose LED index is past the LED table
    for (int n = 1; stored < KB_MAX_KEYS; ++n) {
        std::string key = base::Format("K%d", n);
        std::string text = ini.Str("KEY", key.c_str(), 259);
        if (text.empty()) break;
        int count = 0;
        for (std::string_view piece : SplitPieces(text)) {
            if (count >= 9) break;
            int base = (count >= 4 && count <= 6) ? 16 : 10;
            uint32_t val = 0;
            if (!ParseNumber(piece, base, &val)) {
                defs::Error(base::Format("ReadKeyboardKeys: Data parse error for K%d", n));
                break;
            }
            num[count++] = val;
        }

        ST_KEYINFO e{};
        const uint32_t cls = num[4], code = num[5], par = num[6];
        if (cls == 2) {
            if (code >= 1 && code <= 5) {  // a mouse button
                e.dwFunID = 2u << 24;
                SetByte(e, 5, (BYTE)code);
                e.dwParam = par;
            } else {
                SetKeyboardKey(e, code, par);
            }
        } else {
            e.dwFunID = (cls << 24) | (code & 0xFFFFFF);
            if (cls == 9) e.dwParam = par;
        }
        if (indexFlag) {
            uint32_t matrix = num[7];
            uint32_t led = count == 8 ? num[7] : num[8];
            // A key placed outside the matrix would take another key's cell: it is rejected.
            if (matrix >= (uint32_t)matrixLimit || led >= (uint32_t)KB_MAX_KEYS) {
                defs::Warning("Wrong matrix index value!");
                if (map) {
                    map->slot.push_back(-1);
                    ++map->rejected;
                }
                continue;
            }
            e.nMatrix = (BYTE)matrix;
            e.nLed = (BYTE)led;
            // One past the LED table has no LED (rather than another key's).
            if (led >= (uint32_t)ledLimit) {
                if (noLed++ == 0) {
                    noLedKey = n;
                    noLedValue = (int)led;
                }
                e.nLed = KB_NO_LED;
            }
        }
        rects[stored] = RECT{(LONG)num[0], (LONG)num[1], (LONG)num[2], (LONG)num[3]};
        keys[stored] = e;
        if (map) map->slot.push_back(stored);
        ++stored;
    }
    if (noLed) {
        std::string more = noLed > 1 ? base::Format(" (and %d more keys)", noLed - 1) : std::string();
        defs::Warning(base::Format("Definition value out of range: Key%d LED index=%d in %s, no LED%s", noLedKey,
                                   noLedValue, path.c_str(), more.c_str()));
    }
    if (indexFlag) check_key_duplicates(stored, keys);
    return stored;
}

int ReadLayer(ST_KEYINFO* keys, const char* section, const ST_DEV* rec, const KB_KEYMAP* map) {
    if (!keys || !section || !rec) return 0;
    IniReader ini(kb_ini_path(rec));
    uint32_t num[3] = {};
    int set = 0;
    const int last = KB_MAX_KEYS + (map ? map->rejected : 0);
    for (int n = 1; n <= last; ++n) {
        std::string key = base::Format("K%d", n);
        std::string text = ini.Str(section, key.c_str(), 259);
        if (text.empty()) continue;
        int count = 0;
        for (std::string_view piece : SplitPieces(text)) {
            if (count >= 3) break;
            if (!StartsWithHexPrefix(piece)) {
                base::ShowMessage(base::Format("非法格式，%s节的数值必须以0x开头: %s", section, text.c_str()), "Info",
                                  MB_OK | MB_ICONINFORMATION);
                return set;
            }
            uint32_t val = 0;
            if (!ParseNumber(piece, 16, &val)) {
                defs::Error(base::Format("ReadLayer: Data parse error for K%d", n));
                break;
            }
            num[count++] = val;
        }

        // Key number n sits where layer 0 put it (rejected keys of layer 0 close up the table).
        int slot = n - 1;
        if (map) {
            if ((size_t)(n - 1) < map->slot.size())
                slot = map->slot[n - 1];
            else
                slot = n - 1 - map->rejected;
        }
        if (slot < 0 || slot >= KB_MAX_KEYS) continue;

        ST_KEYINFO& e = keys[slot];
        const uint32_t cls = num[0], code = num[1], par = num[2];
        if (cls == 2) {
            SetKeyboardKey(e, code, par);
        } else {
            e.dwFunID = (cls << 24) | (code & 0xFFFFFF);
            if (cls == 9) e.dwParam = par;
        }
        ++set;
    }
    return set;
}

// ---------------------------------------------------------------------------------------------
// ReadKeyboardIni

int ReadKeyboardIni(const std::string& pathIn, ST_DEV* rec) {
    if (!rec) return 0;
    if (!rec->pVar) rec->pVar = new_dev_var();
    if (!rec->pVar) return 0;
    ST_DEVVAR& v = *rec->pVar;
    const std::string path = base::ResolveNoCase(pathIn);
    IniReader ini(path);

    // 2. identity and macro limits
    rec->szUID = ini.Str(OPT, "UID", DEV_UID_MAX);
    rec->nFwVerNeedToUpdate = ini.Int(OPT, "FwVerNeedToUpdate", 0);
    rec->bForceUpdate = ini.Int(OPT, "ForceUpdate", 0);
    v.nMacroBufferSize = ini.Int(OPT, "MacroBufferSize", 4096);
    v.MaxLoopCnt = ini.Int(OPT, "MaxLoopCnt", 0);
    v.MaxDelay = ini.Int(OPT, "MaxDelay", 0);
    v.MaxAction = ini.Int(OPT, "MaxAction", 0);

    // 3. key picture colours
    v.clrKeyOv = ini.Color(OPT, "clrKeyOv", RGB(255, 255, 255));
    v.clrKeyDn = ini.Color(OPT, "clrKeyDn", RGB(255, 255, 255));
    v.clrKeyHasFunc = ini.Color(OPT, "clrKeyHasFunc", RGB(232, 69, 29));

    // 4. sleep
    v.ShowSleep = (BYTE)ini.Int(OPT, "ShowSleep", 1);
    uint32_t sleepUI[16] = {};
    int nSleep = ini.Ints(OPT, "SleepUI", 10, sleepUI, 16);
    if (nSleep > 0) {
        v.nSleepNum = (BYTE)nSleep;
        for (int i = 0; i < nSleep; ++i) v.SleepUI[i] = (int32_t)sleepUI[i];
        int nHw = ini.Bytes(OPT, "SleepHW", 10, v.SleepHW, 16);
        if (nHw != nSleep) defs::Warning("SleepUI!=SleepHW");
    } else {
        v.nSleepNum = 10;
        const int def[10] = {30, 60, 90, 120, 180, 240, 300, 600, 900, 1200};
        for (int i = 0; i < 10; ++i) {
            if (rec->nFw == FW_FENN_KB) {
                v.SleepUI[i] = i + 1;
                v.SleepHW[i] = (BYTE)(i + 1);
            } else {
                v.SleepUI[i] = def[i];
                v.SleepHW[i] = (BYTE)(def[i] / 30);
            }
        }
    }

    // 5. speed steps
    v.nSpeedNum = ini.Bytes(OPT, "Speed", 10, v.Speed, 8);
    if (v.nSpeedNum == 0) {
        v.nSpeedNum = 4;
        for (int i = 0; i < 4; ++i) v.Speed[i] = v.SpeedHW[i] = (BYTE)(i + 1);
    } else {
        int nHw = ini.Bytes(OPT, "SpeedHW", 10, v.SpeedHW, 8);
        if (nHw == 0)
            std::memcpy(v.SpeedHW, v.Speed, sizeof(v.Speed));
        else if (nHw != v.nSpeedNum)
            defs::Warning("SpeedUI!=SpeedHW");
    }

    // 6. brightness steps
    v.nLightNum = ini.Bytes(OPT, "Light", 10, v.Light, 20);
    if (v.nLightNum == 0) {
        v.nLightNum = 20;
        for (int i = 0; i < 20; ++i) v.Light[i] = v.LightHW[i] = (BYTE)(i + 1);
    } else {
        int nHw = ini.Bytes(OPT, "LightHW", 10, v.LightHW, 20);
        if (nHw == 0)
            std::memcpy(v.LightHW, v.Light, sizeof(v.Light));
        else if (nHw != v.nLightNum)
            defs::Warning("LightUI!=LightHW");
    }

    // 7.
    v.SideLightNum = ini.Int(OPT, "SideLightNum", 5);
    read_ini_point(path, 0, &v.ptKB, 0, "ptKB");

    // 8. default brightness and speed step of each effect row. A step outside the tables is
    // reported (the first one, as an error) and every such step is brought into the table, so
    // that no profile starts with a step the device has no code for.
    if (ini.Bytes(OPT, "LedParam", 16, v.LedParam, 48) == 0) {
        for (int i = 0; i < 24; ++i) {
            v.LedParam[2 * i] = (BYTE)(v.nLightNum - 1);
            v.LedParam[2 * i + 1] = (BYTE)(v.nSpeedNum * 16 - 9);
        }
    } else {
        bool reported = false;
        for (int i = 0; i < 24; ++i) {
            BYTE& light = v.LedParam[2 * i];
            BYTE& speed = v.LedParam[2 * i + 1];
            if (light > v.nLightNum - 1) {
                if (!reported) defs::Error("LedParam: wrong light >= pVar->nLightNum");
                reported = true;
                light = (BYTE)(v.nLightNum - 1);
            }
            if ((speed >> 4) > v.nSpeedNum - 1) {
                if (!reported) defs::Error("LedParam: wrong speed >= pVar->nSpeedNum");
                reported = true;
                speed = (BYTE)(((v.nSpeedNum - 1) << 4) | (speed & 0x0F));
            }
        }
    }

    // 9. the non-rectangular key
    uint32_t un[30] = {};
    int nUn = ini.Ints(OPT, "UnRectKey", 10, un, 30);
    if (nUn >= 9) {
        v.UnRectKey = (int32_t)un[0];
        int pts = 0;
        for (int i = 1; i + 1 < nUn && pts < 8; i += 2) {
            if (un[i] == 0) break;
            v.ptUnRect[pts++] = POINT{(LONG)un[i], (LONG)un[i + 1]};
        }
        if (pts > 0 && !(v.ptUnRect[0] == v.ptUnRect[pts - 1])) defs::Error("EnterPt[0]!=EnterPt[Last] ");
    }

    // 10. switches
    v.ShowAutoDetect = (WORD)ini.Int(OPT, "ShowAutoDetect", 0);
    v.CfgVal = ini.Int(OPT, "CfgVal", 0);
    v.KbLayout = ini.Int(OPT, "KbLayout", 0);
    v.KbDrawType = ini.Int(OPT, "KbDrawType", 0);
    v.FillKeyWhenHasFunc = ini.Int(OPT, "FillKeyWhenHasFunc", 0);
    v.RespireType = ini.Int(OPT, "RespireType", 0);
    v.KbLanguage = ini.Int(OPT, "KbLanguage", 0);
    v.SyncKB = (BYTE)ini.Int(OPT, "SyncKB", 1);
    v.LightBarMusicCmd = (BYTE)ini.Int(OPT, "LightBarMusicCmd", 0);
    v.ShowEffect = ini.Int(OPT, "ShowEffect", 16777215);
    v.ShowLED = (BYTE)ini.Int(OPT, "ShowLED", 1);
    v.ShowMusic = (BYTE)ini.Int(OPT, "ShowMusic", 1);
    v.ShowPower = (BYTE)ini.Int(OPT, "ShowPower", 0);
    v.ShowPowerText = (BYTE)ini.Int(OPT, "ShowPowerText", 1);
    v.ShowDebounce = ini.Int(OPT, "ShowDebounce", 0);
    v.RandomVal = (BYTE)ini.Int(OPT, "RandomVal", 7);
    v.MusicUI = ini.Int(OPT, "MusicUI", 0);
    v.MaxFnNum = (BYTE)ini.Int(OPT, "MaxFnNum", 48);
    v.MatrixLen = (BYTE)ini.Int(OPT, "MatrixLen", 128);
    v.CRC = (BYTE)ini.Int(OPT, "CRC", 1);
    v.LayerMask = ini.Int(OPT, "LayerMask", 0);
    v.SleepTime = ini.Int(OPT, "SleepTime", 120);
    v.LedMask = ini.Int(OPT, "LedMask", 0);
    v.ChannelMask = ini.Int(OPT, "ChannelMask", 0);
    v.MusicMask = ini.Int(OPT, "MusicMask", 0);
    v.MaxEftKeyIndex = ini.Int(OPT, "MaxEftKeyIndex", 0);
    v.nDefLedIndex = (BYTE)ini.Int(OPT, "DefLedIndex", 0);
    v.WheelMode = ini.Int(OPT, "WheelMode", 0);
    v.FnAlign = (BYTE)ini.Int(OPT, "FnAlign", 1);
    v.ShowTapTip = (BYTE)ini.Int(OPT, "ShowTapTip", 0);
    v.ShowSideLED = (BYTE)ini.Int(OPT, "ShowSideLED", 0);
    v.ShowDevTy = (BYTE)ini.Int(OPT, "ShowDevTy", 1);
    v.RGB = (BYTE)ini.Int(OPT, "RGB", 1);
    v.FnNotToSet = (BYTE)ini.Int(OPT, "FnNotToSet", 1);
    v.IC2481 = (BYTE)ini.Int(OPT, "IC2481", 0);
    v.XYDirect = (BYTE)ini.Int(OPT, "XYDirect", 1);
    v.SubFw = (BYTE)ini.Int(OPT, "SubFw", 0);
    v.CmdReset = (BYTE)ini.Int(OPT, "CmdReset", 0);
    v.VirtualKB = (BYTE)ini.Int(OPT, "VirtualKB", 0);
    v.DefSideLedIndex = (BYTE)ini.Int(OPT, "DefSideLedIndex", 0);

    // 11. lists
    ini.Bytes(OPT, "ResetItem", 10, v.ResetItem, 4);
    ini.Bytes(OPT, "KeyLineStart", 16, v.KeyLineStart, 6);
    ini.Bytes(OPT, "KnobIndex", 10, v.KnobIndex, 4);
    if (ini.Bytes(OPT, "NaviInx", 10, v.NaviInx, 8) == 0)
        for (int i = 0; i < 8; ++i) v.NaviInx[i] = (BYTE)i;
    v.nLightBarLedNum = (BYTE)ini.Bytes(OPT, "LightBarLedPos", 10, v.LightBarLedPos, 22);
    if (v.nLightBarLedNum == 0) {
        v.nLightBarLedNum = 10;
        for (int i = 0; i < 10; ++i) v.LightBarLedPos[i] = (BYTE)(i + 1);
    }

    // 12. keys that cannot be reassigned or coloured (0xFF: none)
    std::memset(v.KeyNotToSet, 0xFF, sizeof(v.KeyNotToSet));
    ini.Bytes(OPT, "KeyNotToSet", 10, v.KeyNotToSet, 20);
    std::memset(v.KeyNotToSetColor, 0xFF, sizeof(v.KeyNotToSetColor));
    ini.Bytes(OPT, "KeyNotToSetColor", 10, v.KeyNotToSetColor, 4);

    // 13. system values
    v.nSendSysParam = (WORD)ini.Int(OPT, "SendSysParam", 0);
    v.nSyncMask = (WORD)ini.Int(OPT, "SyncMask", 7);
    v.SendTimeOnOpenKB = (BYTE)ini.Int(OPT, "SendTimeOnOpenKB", 0);

    // 14. the screen, only for a keyboard that has one
    if (rec->bShowScreen) {
        v.RGBScreen = (BYTE)ini.Int(OPT, "RGBScreen", 1);
        v.MaxScreenFrame = ini.Int(OPT, "MaxScreenFrame", 16);
        v.LatticeW = (BYTE)ini.Int(OPT, "LatticeW", 1);
        v.DrawLatticeLine = (BYTE)ini.Int(OPT, "DrawLatticeLine", 1);
        v.DrawFrameTime = ini.Int(OPT, "DrawFrameTime", 0);
        uint32_t si[2] = {};
        int nSi = ini.Ints(OPT, "siScreen", 10, si, 2);
        if (nSi >= 1) v.siScreen.cx = (LONG)si[0];
        if (nSi >= 2) v.siScreen.cy = (LONG)si[1];
        uint32_t fv[3] = {};
        int nFv = ini.Ints(OPT, "FrameViewPos", 10, fv, 3);
        if (nFv == 1 || nFv == 2) defs::Error("FrameViewPos只能有3个值");
        if (nFv >= 1) v.FrameViewPos[0] = (int32_t)fv[0];
        if (nFv >= 2) v.FrameViewPos[1] = (int32_t)fv[1];
        if (nFv >= 3) v.FrameViewPos[2] = (int32_t)(fv[0] + fv[2]);
    }

    // 15. colour byte orders
    const BYTE defOrder[3] = {2, 1, 0};
    ReadRgbIndex(ini, "RGBIndex", v.RGBIndex, defOrder, "R G B Index Error");
    ReadRgbIndex(ini, "GameRGBIndex", v.GameRGBIndex, defOrder, "clrGmKey RGB Index Error");
    ReadRgbIndex(ini, "MusicRGBIndex", v.MusicRGBIndex, v.RGBIndex, "Music RGB Index Error");

    // 16. per-key colour groups
    v.DuduvavIndex = (BYTE)ini.Int(OPT, "DuduvavIndex", -1);
    v.DuduvavGroupNum = (BYTE)ini.Int(OPT, "DuduvavGroupNum", 5);
    defs::ClampByte(v.DuduvavGroupNum, 0, KB_DUDUVAV_GROUPS, "DuduvavGroupNum", path);
    v.StartGp = (BYTE)ini.Int(OPT, "StartGp", 32);
    v.clrDuduvav = ini.Color(OPT, "clrDuduvav", RGB(255, 255, 255));
    for (int i = 1; i <= v.DuduvavGroupNum; ++i)
        ini.Bytes(OPT, base::Format("DuduvavKey%d", i).c_str(), 16, v.DuduvavKey[i - 1], KB_DUDUVAV_KEYS);

    // 17. the key table and its layers: matrix indexes within the device's matrix (the Fenn
    // matrix holds 132 keys; the others MatrixLen entries, with CRC the last one the check word),
    // LED indexes within one colour plane.
    const int matrixLen = std::clamp<int>(v.MatrixLen, v.CRC ? 2 : 1, KB_MAX_MATRIX_LEN);
    const int matrixLimit = rec->nFw == FW_FENN_KB ? 132 : matrixLen - (v.CRC ? 1 : 0);
    KB_KEYMAP map;
    v.nKeyNum = ReadKeyboardKeys(v.rcKey, v.stKeyInfo[0], path, 1, &map, matrixLimit, KB_LED_PLANE);
    ReadLayer(v.stKeyInfo[1], "FN1", rec, &map);
    ReadLayer(v.stKeyInfo[2], "FN2", rec, &map);
    ReadLayer(v.stKeyInfo[3], "TAP", rec, &map);

    // 18. built-in effect rows
    for (int r = 0; r < 13; ++r) {
        ST_LEDOPT& row = v.LedOpt[r];
        const BYTE* b = kKbRows[r];
        row.bValid = 1;
        row.nKind = b[0];
        row.nMode = b[1];
        row.bShowSpeed = b[2];
        row.bShowLight = b[3];
        row.bShowDirection = b[4];
        row.bShowOption = b[5];
        row.nColor = b[6];
        std::memcpy(row.clrPreset, kListB, sizeof(kListB));
    }

    // 19. effect rows of the definition: colours start from list B and the given ones replace
    // them in order up to the first black one.
    for (int n = 1; n <= KB_EFFECT_ROWS; ++n) {
        uint32_t num[32] = {};
        int cnt = ReadLedOptNumbers(ini, base::Format("LedOpt%d", n), num);
        if (cnt < 1) continue;
        ST_LEDOPT& row = v.LedOpt[n - 1];
        defs::set_ledopt_header(row, num);
        std::memcpy(row.clrPreset, kListB, sizeof(kListB));
        for (int c = 0; c < 8 && 7 + 3 * c + 2 < cnt; ++c) {
            COLORREF clr = RGB(num[7 + 3 * c], num[8 + 3 * c], num[9 + 3 * c]);
            if (clr == 0) break;
            row.clrPreset[c] = clr;
        }
    }

    // 20. side-light rows: their colours are taken as given (missing ones black).
    if (v.ShowSideLED) {
        for (int n = 1; n <= KB_SIDE_ROWS; ++n) {
            uint32_t num[32] = {};
            int cnt = ReadLedOptNumbers(ini, base::Format("SideLedOpt%d", n), num);
            if (cnt < 1) continue;
            ST_LEDOPT& row = v.SideLedOpt[n - 1];
            defs::set_ledopt_header(row, num);
            if (cnt > 7)
                for (int c = 0; c < 8; ++c) row.clrPreset[c] = RGB(num[7 + 3 * c], num[8 + 3 * c], num[9 + 3 * c]);
        }
    }

    check_keyboard_var(rec, path);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The bounding pass of a keyboard block

int check_keyboard_var(ST_DEV* rec, const std::string& path) {
    if (!rec || !rec->pVar) return 0;
    ST_DEVVAR& v = *rec->pVar;
    int n = 0;
    n += defs::Clamp(v.nMacroBufferSize, 0, MAX_MACRO_BUFFER, "MacroBufferSize", path);
    // One matrix layer holds at most 144 entries; with CRC the last one is the check word.
    n += defs::ClampByte(v.MatrixLen, v.CRC ? 2 : 1, KB_MAX_MATRIX_LEN, "MatrixLen", path);
    // The Fenn matrix has 256 entries: 132 keys, then two Fn tables of MaxFnNum entries.
    n += defs::ClampByte(v.MaxFnNum, 0, (256 - 132) / 2, "MaxFnNum", path);

    // The keys' matrix and LED indexes were bounded as they were read.
    v.nKeyNum = std::clamp(v.nKeyNum, 0, KB_MAX_KEYS);

    for (int i = 0; i < 3; ++i) {
        n += defs::ClampByte(v.RGBIndex[i], 0, 2, "RGBIndex", path);
        n += defs::ClampByte(v.GameRGBIndex[i], 0, 2, "GameRGBIndex", path);
        n += defs::ClampByte(v.MusicRGBIndex[i], 0, 2, "MusicRGBIndex", path);
    }

    // ResetItem pairs and CfgVal name bytes of the 128-byte configuration block; one that names
    // a byte outside it is dropped.
    for (int p = 0; p < 2; ++p) {
        if (v.ResetItem[2 * p] >= 128) {
            defs::Dropped("ResetItem", v.ResetItem[2 * p], path);
            v.ResetItem[2 * p] = v.ResetItem[2 * p + 1] = 0;
            ++n;
        }
    }
    if ((v.CfgVal & 0xFF) >= 128) {
        defs::Dropped("CfgVal", v.CfgVal, path);
        v.CfgVal = 0;
        ++n;
    }

    n += defs::ClampByte(v.DuduvavGroupNum, 0, KB_DUDUVAV_GROUPS, "DuduvavGroupNum", path);
    n += defs::ClampByte(v.nDefLedIndex, 0, KB_EFFECT_ROWS - 1, "DefLedIndex", path);
    n += defs::ClampByte(v.DefSideLedIndex, 0, KB_SIDE_ROWS - 1, "DefSideLedIndex", path);
    n += defs::Clamp(v.SideLightNum, 1, KB_SIDE_ROWS, "SideLightNum", path);
    n += defs::Clamp(v.MaxEftKeyIndex, 0, KB_MAX_KEYS, "MaxEftKeyIndex", path);

    // Key indexes that name no key are dropped (0xFF: none).
    for (BYTE& k : v.KeyNotToSet) {
        if (k != 0xFF && k >= KB_MAX_KEYS) {
            defs::Dropped("KeyNotToSet", k, path);
            k = 0xFF;
            ++n;
        }
    }
    for (BYTE& k : v.KeyNotToSetColor) {
        if (k != 0xFF && k >= KB_MAX_KEYS) {
            defs::Dropped("KeyNotToSetColor", k, path);
            k = 0xFF;
            ++n;
        }
    }
    for (BYTE& k : v.KnobIndex) n += defs::ClampByte(k, 0, KB_MAX_KEYS - 1, "KnobIndex", path);

    v.nLightBarLedNum = std::min<BYTE>(v.nLightBarLedNum, 22);
    for (int i = 0; i < v.nLightBarLedNum; ++i)
        n += defs::ClampByte(v.LightBarLedPos[i], 0, KB_LED_PLANE - 1, "LightBarLedPos", path);

    // Layout A of the Tarn configuration block places effect m's row at byte 83 + 2m, before the
    // marker bytes 126-127.
    if (v.SubFw == 1)
        for (ST_LEDOPT& row : v.LedOpt)
            if (row.bValid) n += defs::ClampByte(row.nMode, 0, 20, "LedOpt mode", path);

    n += defs::Clamp(v.siScreen.cx, 0, INT32_MAX, "siScreen width", path);
    n += defs::Clamp(v.siScreen.cy, 0, INT32_MAX, "siScreen height", path);
    n += defs::Clamp(v.MaxScreenFrame, 0, INT32_MAX, "MaxScreenFrame", path);
    return n;
}
