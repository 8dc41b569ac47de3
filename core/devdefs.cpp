/*
 * Turns a tree of ini definition files into records of gDevList and fills the parameter block of
 * each mouse record. The folder scan hands matching paths to ReadDeviceIni, which adds the record
 * first and then calls ReadMouseIni on the copy the list keeps. ReadMouseIni opens the file again,
 * stores defaults and parsed values straight in the block, and reads the numbered sensor sections,
 * whose DPI steps come from the file or from BuildSensorDpiTable. check_mouse_var has to run last,
 * because it bounds values that were stored raw. Problems are shown in message boxes and reading
 * goes on.
 */
#include "core/devdefs.h"

#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/helpers.h"
#include "core/log.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"

// ---------------------------------------------------------------------------------------------
// Shared reader helpers

namespace defs {

// An absent or empty key returns 0 and leaves out untouched, so whatever the array held before the
// call remains. Callers that need zeros or defaults must put them there themselves.
int IniReader::Ints(const char* section, const char* key, int base, uint32_t* out, int capacity) const {
    std::string v = Str(section, key);
    if (v.empty()) return 0;
    return parse_int_list(base, out, v.c_str(), capacity);
}

int IniReader::Bytes(const char* section, const char* key, int base, BYTE* out, int capacity) const {
    std::string v = Str(section, key);
    if (v.empty()) return 0;
    return parse_byte_list(base, out, v.c_str(), capacity);
}

// The triple starts at zero, so a list that is too short leaves the remaining components at 0:
// "255" alone gives pure red. def is used only when the text is empty.
COLORREF IniReader::Color(const char* section, const char* key, COLORREF def) const {
    std::string v = Str(section, key, 259);
    if (v.empty()) return def;
    BYTE rgb[3] = {0, 0, 0};
    parse_byte_list(10, rgb, v.c_str(), 3);
    return RGB(rgb[0], rgb[1], rgb[2]);
}

void Warning(const std::string& text) { base::ShowMessage(text, "Warning", MB_OK); }
void Error(const std::string& text) { base::ShowMessage(text, "Error", MB_OK); }

// Needs lo <= hi. With limits 1 to 6, a 9 becomes 6 and a -2 becomes 1. The old value is saved
// before v is overwritten so that the message can show both.
bool Clamp(int32_t& v, int32_t lo, int32_t hi, const char* name, const std::string& path) {
    if (v >= lo && v <= hi) return false;
    int32_t was = v;
    v = v < lo ? lo : hi;
    Warning(base::Format("Definition value out of range: %s=%d in %s, using %d", name, was, path.c_str(), v));
    return true;
}

// Widens the byte to a 32-bit copy because Clamp works on an int32_t reference, and writes back
// only after a change. The limits must fit a byte, or the cast back would alter the clamped value.
bool ClampByte(BYTE& v, int32_t lo, int32_t hi, const char* name, const std::string& path) {
    int32_t x = v;
    if (!Clamp(x, lo, hi, name, path)) return false;
    v = (BYTE)x;
    return true;
}

void Dropped(const char* name, int32_t value, const std::string& path) {
    Warning(base::Format("Definition value out of range: %s=%d in %s, ignored", name, value, path.c_str()));
}

// Reads n[0] to n[6], so the array needs seven readable entries even when the list was shorter;
// ReadMouseIni passes a zero-filled one. Colours are not touched here, only the header fields and
// the valid flag.
void set_ledopt_header(ST_LEDOPT& row, const uint32_t* n) {
    row.bValid = 1;
    row.nMode = (BYTE)n[0];
    row.nKind = (BYTE)n[1];
    row.bShowSpeed = (BYTE)n[2];
    row.bShowLight = (BYTE)n[3];
    row.bShowDirection = (BYTE)n[4];
    row.bShowOption = (BYTE)n[5];
    row.nColor = (BYTE)n[6] == 0x80 ? 0 : (BYTE)n[6];
}

}  // namespace defs

using defs::IniReader;

// ---------------------------------------------------------------------------------------------
// Folder scan

namespace {

// "ini" as the first three characters after the last dot of the name (so ".inix" counts and
// ".INI" does not).
bool IsDefinitionName(const std::string& name) {
    // A name that ends in its dot is fine here: dot + 1 then equals the length, which compare
    // accepts, and the empty tail does not match.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    return name.compare(dot + 1, 3, "ini") == 0;
}

}  // namespace

int scan_ini_folder(const std::string& folder, INI_CALLBACK callback, int kind) {
    // The path is cut first and then measured, so one of 257 units or more is skipped as a whole
    // instead of being scanned under a shortened name. The result is still 1, so the caller does
    // not learn of it.
    std::string dir = base::TruncateUtf16Units(folder, 259);
    if (base::Utf16Length(dir) >= 257) return 1;
    // The slash is added once here because both the recursion and the callback build their paths
    // as dir + name.
    if (dir.empty() || dir.back() != '/') dir += '/';
    for (const base::DirEntry& e : base::ListDir(dir)) {
        if (e.isDir) {
            if (e.name.empty() || e.name[0] == '.' || e.name[0] == '$') continue;
            scan_ini_folder(dir + e.name, callback, kind);
        } else if (IsDefinitionName(e.name)) {
            // The callback's result is ignored, so one definition cannot stop the scan of the
            // others.
            if (callback) callback(dir + e.name, kind);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// ReadDeviceIni

int ReadDeviceIni(const std::string& path, int kind) {
    IniReader ini(path);
    ST_DEV rec;
    rec.szName = ini.Str("OPT", "Name", DEV_NAME_MAX);
    // With szOnlyShow set, a definition of another name is left before anything is added or warned
    // about. Only the first 30 UTF-16 units count, without regard to case, so names that differ
    // later are treated as equal.
    if (!gVar.szOnlyShow.empty() &&
        !base::EqualsNoCase(base::TruncateUtf16Units(rec.szName, 30), base::TruncateUtf16Units(gVar.szOnlyShow, 30)))
        return 1;

    rec.nDevType = kind;
    // Keeps the folder of the definition without its trailing slash: "Dev/ms/a/x.ini" gives
    // "Dev/ms/a". A path without a slash gives an empty folder.
    size_t slash = path.rfind('/');
    rec.szPath =
        base::TruncateUtf16Units(slash == std::string::npos ? std::string() : path.substr(0, slash), DEV_PATH_MAX);

    rec.VID = (WORD)ini.Int("OPT", "VID", 0);
    rec.PID = (WORD)ini.Int("OPT", "PID", 0);
    rec.VID_Wireless = (WORD)ini.Int("OPT", "VID_Wireless", 0);
    rec.PID_Wireless = (WORD)ini.Int("OPT", "PID_Wireless", 0);
    rec.nFw = ini.Int("OPT", "Fw", 0);
    ini.Bytes("OPT", "Psd", 16, rec.nPsd, 6);
    ini.Bytes("OPT", "Psd2", 16, rec.nPsd2, 6);
    rec.szShortName = ini.Str("OPT", "ShortName", DEV_SHORTNAME_MAX);

    // A half-filled wired pair is reported only when neither wireless id is set, and the same
    // holds the other way round. The record is added even after a warning.
    const std::string unassigned = base::Format("Unassigned VID or PID for ini: %s", path.c_str());
    if ((rec.VID == 0 || rec.PID == 0) && rec.VID_Wireless == 0 && rec.PID_Wireless == 0) defs::Warning(unassigned);
    if ((rec.VID_Wireless == 0 || rec.PID_Wireless == 0) && rec.VID == 0 && rec.PID == 0) defs::Warning(unassigned);

    rec.bShowScreen = ini.Int("OPT", "ShowScreen", 0);

    // rec is moved from here, so later steps must use the pointer that Add returns. It is null
    // when memory ran out, and then no mouse block is read.
    ST_DEV* added = gDevList.Add(std::move(rec));
    if (added && kind == DEV_TYPE_MOUSE) ReadMouseIni(path, added);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Sensor tables

namespace {

// The one place that appends a step. A negative count restarts at 0 and a full table drops the
// step silently, so callers can run past the limit without writing outside the arrays. Both values
// are cut to 16 bits.
void AddStep(ST_SENSORCFG* t, int64_t dpi, int64_t code) {
    if (t->nStepNum < 0) t->nStepNum = 0;
    if (t->nStepNum >= SENSOR_MAX_STEPS) return;
    t->wDpi[t->nStepNum] = (WORD)dpi;
    t->wHw[t->nStepNum] = (WORD)code;
    ++t->nStepNum;
}

// Steps from..to by step, codes from firstCode by codeStep.
void AddRange(ST_SENSORCFG* t, int from, int to, int step, int firstCode, int codeStep, int* nextCode) {
    // step must be above 0, as the loop ends only when dpi passes to. The code also advances for
    // steps that a full table drops, so nextCode depends on the range alone and a following range
    // continues the numbering.
    int code = firstCode;
    for (int dpi = from; dpi <= to; dpi += step) {
        AddStep(t, dpi, code);
        code += codeStep;
    }
    if (nextCode) *nextCode = code;
}

// The list must end in 0, since no length is passed. Codes follow the order of the entries, not
// the size of the DPI values, so inserting an entry shifts the code of those after it.
void AddList(ST_SENSORCFG* t, const int* dpis, int firstCode) {
    int code = firstCode;
    for (int i = 0; dpis[i] != 0; ++i) AddStep(t, dpis[i], code++);
}

const int kDpi3050[] = {500, 750, 1000, 1250, 1500, 1750, 2000, 2500, 3000, 3500, 4000, 0};
const int kDpi3360[] = {500,  800,  1000, 1200, 1600, 2000, 2500, 2800,  3000,  3200,  3500,
                        4000, 4500, 5000, 6000, 7000, 8000, 9000, 10000, 12000, 24000, 0};
const int kDpi7350[] = {600, 800, 1000, 1200, 1600, 2000, 2400, 3200, 0};
const int kDpi3065[] = {800, 100, 1300, 1600, 2000, 2600, 3200, 4800, 0};

}  // namespace

// Where a sensor has two ranges, the second takes its first code from next, so the order of the
// calls matters. An id that falls to the default leaves the count as it was, which ReadSensorSteps
// uses to detect a sensor without steps.
void BuildSensorDpiTable(int32_t sensorId, ST_SENSORCFG* t) {
    if (!t || sensorId == 0) return;
    int next = 0;
    switch (sensorId) {
        // Fixed lists, codes 1, 2, 3...
        case 0x3050:
            AddList(t, kDpi3050, 1);
            break;
        case 0x3310:
            // 100 steps whose code is the DPI divided by 50: 50 gives 1 and 5000 gives 100.
            AddRange(t, 50, 5000, 50, 1, 1, nullptr);
            break;
        case 0x3360:
            AddList(t, kDpi3360, 1);
            break;
        case 0x3389:
            // 100 to 16000 makes 160 steps with codes 1 to 160, so next is 161 and 17000 to 26000
            // takes 161 to 170.
            AddRange(t, 100, 16000, 100, 1, 1, &next);
            AddRange(t, 17000, 26000, 1000, next, 1, nullptr);
            break;
        case 0x7350:
            AddList(t, kDpi7350, 1);
            break;
        // Ids whose steps follow a rule.
        case 0x3065:
            AddList(t, kDpi3065, 1);
            break;
        case 0x3311:
            // Codes start at 0 here: 12000 DPI gets 119, and the coarse range goes on from 120 at
            // 13000 to 131 at 24000.
            AddRange(t, 100, 12000, 100, 0, 1, &next);
            AddRange(t, 13000, 24000, 1000, next, 1, nullptr);
            break;
        case 0x3333:
            // The range starts at 200, so 200 has code 1 and 8000 has 79; 9000 then continues with
            // 80.
            AddRange(t, 200, 8000, 100, 1, 1, &next);
            AddRange(t, 9000, 16000, 1000, next, 1, nullptr);
            break;
        case 0x3335:
            AddRange(t, 100, 16000, 100, 0, 1, nullptr);
            break;
        case 0x3370:
            AddRange(t, 100, 19000, 100, 0, 1, nullptr);
            break;
        case 0x3395:
            // The code is DPI / 100 - 1, which makes 259 for 26000. That is more than a byte
            // holds, so the codes need the 16 bits of wHw.
            AddRange(t, 100, 26000, 100, 0, 1, nullptr);
            break;
        case 0x6400:
            // Three parts share one numbering: 200 to 6200 takes codes 1 to 121, 6500 to 12000
            // takes 122 to 133, and the single last step 12400, which fits neither spacing, takes
            // 134.
            AddRange(t, 200, 6200, 50, 1, 1, &next);
            AddRange(t, 6500, 12000, 500, next, 1, &next);
            AddStep(t, 12400, next);
            break;
        case 0x8920:
            AddRange(t, 100, 10000, 100, 1, 1, nullptr);
            break;
        // 0x5050, 0x9800, 0x3212, 0x3320, 0x3325, 0x3330, 0x3610, 0x3327, 0x3606 and 0x3104 are
        // table-driven sensors whose step lists this program does not carry: a definition for
        // one of them must give DPIRANGE or DPISET (otherwise it is reported as unassigned).
        default:
            break;
    }
}

int32_t GetSenosr(int32_t number) {
    // The sensor numbers a mouse reports, and the sensor ids they stand for.
    static const struct {
        int32_t number, id;
    } kSensors[] = {{1, 0x5050},  {2, 0x3050},  {3, 0x9800},  {4, 0x3320},  {5, 0x3330},  {6, 0x3360},  {7, 0x3610},
                    {8, 0x3212},  {9, 0x3310},  {11, 0x3325}, {12, 0x7350}, {14, 0x3327}, {15, 0x3389}, {16, 0x3606},
                    {17, 0x3335}, {19, 0x3104}, {20, 0x3370}, {23, 0x3395}, {24, 0x3311}, {28, 0x8920}, {29, 0x3065}};
    // Stays 0 for numbers missing from the table, such as 10 or 13. The loop does not stop at a
    // match, so a number entered twice would resolve to its last entry.
    int32_t id = 0;
    for (const auto& s : kSensors)
        if (s.number == number) id = s.id;
    pfnLog("GetSenosr: nSensor=0x%x, nValue=%d", id, number);
    return id;
}

namespace {

const COLORREF kLevelColors[8] = {RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(0, 0, 255),     RGB(0, 255, 255),
                                  RGB(255, 255, 0), RGB(255, 0, 255), RGB(255, 255, 255), RGB(0, 0, 0)};

// The step table of one sensor section (DPIRANGEALIAS / DPIRANGE, else DPISET or the built-in
// table, with DPIHW).
void ReadSensorSteps(const IniReader& ini, const char* sec, ST_SENSORCFG* t, const ST_DEV* rec) {
    // Up to ten pairs of computed DPI and replacement DPI; an odd last number is dropped by the
    // division. The replacement changes only the DPI stored for a step, never its code, and a
    // replacement of -1 leaves the step as computed. Aliases apply to DPIRANGE steps only.
    uint32_t alias[20] = {};
    int aliasPairs = ini.Ints(sec, "DPIRANGEALIAS", 10, alias, 20) / 2;
    auto aliased = [&](int64_t dpi) -> int64_t {
        for (int i = 0; i < aliasPairs; ++i) {
            if (dpi == (int64_t)(int32_t)alias[2 * i] && (int32_t)alias[2 * i + 1] != -1)
                return (int32_t)alias[2 * i + 1];
        }
        return dpi;
    };

    uint32_t range[20] = {};
    int nRange = ini.Ints(sec, "DPIRANGE", 10, range, 20);
    if (nRange >= 1) {
        if (nRange <= 4) defs::Warning("Wrong DPIRANGE");
        // One range: start, end, step, first code, code step. Every step is made while the DPI
        // is not above the end and the table has room; the start is always taken.
        auto make = [&](int64_t start, int64_t end, int64_t step, int64_t code, int64_t codeStep) {
            // The sums are made in 64 bits so that large 32-bit numbers from the file cannot
            // overflow. The room check also ends a range whose step is 0 or negative, which might
            // never pass its end.
            for (int64_t j = 0; t->nStepNum < SENSOR_MAX_STEPS; ++j) {
                int64_t dpi = start + j * step;
                if (j > 0 && dpi > end) break;
                AddStep(t, aliased(dpi), code + j * codeStep);
            }
        };
        int64_t s1 = (int32_t)range[0], e1 = (int32_t)range[1], st1 = (int32_t)range[2];
        int64_t c1 = (int32_t)range[3], cs1 = (int32_t)range[4];
        // Remembered so that the first range's own steps can be counted even if the table already
        // held some.
        int before = t->nStepNum;
        make(s1, e1, st1, c1, cs1);
        if (nRange >= 6) {
            // A zero code step or first code means "carry on from the first range". With
            // 100,300,100,1,1 the first range makes three steps with codes 1, 2 and 3, so the
            // second starts at 1 + 3 * 1 = 4.
            int64_t cs2 = (int32_t)range[9] != 0 ? (int32_t)range[9] : cs1;
            int64_t c2 = (int32_t)range[8] != 0 ? (int32_t)range[8] : c1 + (int64_t)(t->nStepNum - before) * cs1;
            make((int32_t)range[5], (int32_t)range[6], (int32_t)range[7], c2, cs2);
        }
        // DPIRANGE takes precedence: once it has a number, DPISET, DPIHW and the built-in table
        // are not consulted.
        return;
    }

    uint32_t set[SENSOR_MAX_STEPS];
    int nSet = ini.Ints(sec, "DPISET", 10, set, SENSOR_MAX_STEPS);
    // The codes are placeholders here. They are set below, either from DPIHW or by counting from
    // 1.
    for (int i = 0; i < nSet; ++i) AddStep(t, set[i], 0);
    if (nSet == 0) {
        BuildSensorDpiTable(t->Sensor, t);
        if (t->nStepNum == 0)
            defs::Warning(base::Format("Unassigned %x value for dev: %s", (unsigned)t->Sensor, rec->szName.c_str()));
    }
    uint32_t hw[SENSOR_MAX_STEPS];
    int nHw = ini.Ints(sec, "DPIHW", 10, hw, SENSOR_MAX_STEPS);
    // DPIHW replaces the codes of DPISET steps and of built-in ones alike. The array is cleared
    // first, so with five steps and three codes the last two steps have code 0; the mismatch is
    // only reported.
    if (nHw > 0) {
        std::memset(t->wHw, 0, sizeof(t->wHw));
        for (int i = 0; i < nHw; ++i) t->wHw[i] = (BYTE)hw[i];
        if (nHw != t->nStepNum) defs::Warning("DPISET Num != DPIHW Num");
    } else if (nSet > 0) {
        // Reached only for DPISET steps without DPIHW. Built-in steps already carry their codes
        // and must not be renumbered, as some tables start at 0.
        for (int i = 0; i < t->nStepNum; ++i) t->wHw[i] = (WORD)(i + 1);
    }
}

void ReadSensorSection(const IniReader& ini, int n, ST_SENSORCFG* t, ST_DEV* rec) {
    std::string secName = base::Format("SENSOR_%d", n);
    const char* sec = secName.c_str();
    const std::string& path = ini.Path();
    t->Sensor = ini.Int(sec, "Sensor", 0);
    t->DM = ini.Int(sec, "DM", 6);
    // DM has to be bounded first because it is the limit of the next two values and of the DPI
    // loop below. With DM at 4, DpiUILevels may be 1 to 4 and DEFLEVEL 0 to 3.
    defs::Clamp(t->DM, 1, SENSOR_MAX_LEVELS, "DM", path);
    t->DpiUILevels = ini.Int(sec, "DpiUILevels", t->DM);
    defs::Clamp(t->DpiUILevels, 1, t->DM, "DpiUILevels", path);
    t->DEFLEVEL = ini.Int(sec, "DEFLEVEL", 0);
    defs::Clamp(t->DEFLEVEL, 0, t->DM - 1, "DEFLEVEL", path);
    t->DPIH = ini.Int(sec, "DPIH", 16);
    t->ShowLOD = ini.Int(sec, "ShowLOD", 0);
    if (t->ShowLOD > 0) {
        ini.Bytes(sec, "LodUI", 10, t->LodUI, 8);
        ini.Bytes(sec, "LodHW", 10, t->LodHW, 8);
        // Bits 0-7: the number of lift-off steps (the lists hold 8); bits 8-15 the default one.
        int32_t steps = t->ShowLOD & 0xFF, def = (t->ShowLOD >> 8) & 0xFF;
        defs::Clamp(steps, 0, 8, "ShowLOD steps", path);
        defs::Clamp(def, 0, std::max(steps - 1, 0), "ShowLOD default", path);
        // Puts the two bounded bytes back and keeps the bits above them. For example 0x0503 means
        // 3 steps with default 5; the default is clamped to 2 and the value becomes 0x0203.
        t->ShowLOD = (t->ShowLOD & ~0xFFFF) | (def << 8) | steps;
    }
    t->nSensorId = t->Sensor;
    // Must come before the DPI levels are read, because each default level is looked up among
    // these steps.
    ReadSensorSteps(ini, sec, t, rec);

    uint32_t dpi[8] = {};
    int nDpi = ini.Ints(sec, "DPI", 10, dpi, 8);
    if (nDpi == t->DM) {
        for (int i = 0; i < nDpi; ++i) {
            bool found = false;
            for (int s = 0; s < t->nStepNum; ++s) {
                // The match is exact and against the stored step, so where an alias replaced a DPI
                // the level has to name the replacement. A level that matches no step is not
                // assigned.
                if (t->wDpi[s] == dpi[i]) {
                    found = true;
                    break;
                }
            }
            if (found)
                t->DPI[i] = (int32_t)dpi[i];
            else
                defs::Warning(
                    base::Format("Wrong default dpi value %d for sensor %04x", (int)dpi[i], (unsigned)t->Sensor));
        }
    } else if (nDpi > 0) {
        // Without this the levels would silently stay at 0 DPI.
        defs::Warning(base::Format("DPI has %d values but DM is %d for sensor %04x in %s", nDpi, t->DM,
                                   (unsigned)t->Sensor, path.c_str()));
    }

    // Level colours: each full triple sets its level and the levels past them stay black; no
    // number at all gives the built-in colours.
    BYTE dc[24] = {};
    // Only whole triples count: seven numbers set two levels, and the seventh is ignored.
    int nDc = ini.Bytes(sec, "DC", 10, dc, 24);
    if (nDc == 0)
        std::memcpy(t->DC, kLevelColors, sizeof(t->DC));
    else
        std::memset(t->DC, 0, sizeof(t->DC));
    for (int i = 0; i + 1 <= nDc / 3 && i < SENSOR_MAX_LEVELS; ++i)
        t->DC[i] = RGB(dc[3 * i], dc[3 * i + 1], dc[3 * i + 2]);
}

// Built-in rows 0-9 of a mouse.
struct MsRow {
    BYTE kind, number, s1, s2, dir, opt, count;
    int colors;  // 0 list A, 1 magenta, 2 the seven of row 2, 3 the eight of row 5, 4 green+magenta
};
// Row 6, for example, has kind 4, number 6, no sliders, direction or option, and two colours taken
// from list 4, green and magenta. A row with count 0 is still given list A as its preset.
const MsRow kMsRows[10] = {{5, 0, 1, 0, 1, 0, 0, 0}, {1, 1, 0, 1, 0, 0, 1, 1}, {3, 2, 1, 0, 0, 0, 7, 2},
                           {0, 3, 1, 0, 0, 0, 0, 0}, {2, 4, 1, 0, 0, 0, 0, 0}, {0, 5, 0, 0, 0, 0, 8, 3},
                           {4, 6, 0, 0, 0, 0, 2, 4}, {0, 7, 1, 0, 0, 0, 0, 0}, {9, 8, 1, 0, 0, 0, 0, 0},
                           {0, 0, 0, 0, 0, 0, 0, 0}};

// Copies sizeof(row.clrPreset) bytes whatever the list, so each source array must have as many
// entries as clrPreset; short lists are padded with 0 for that reason.
void SetMsRowColors(ST_LEDOPT& row, int which) {
    const COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0), blue = RGB(0, 0, 255), cyan = RGB(0, 255, 255),
                   yellow = RGB(255, 255, 0), magenta = RGB(255, 0, 255), white = RGB(255, 255, 255),
                   black = RGB(0, 0, 0);
    const COLORREF listA[8] = {red, green, blue, cyan, yellow, magenta, white, black};
    const COLORREF row2[8] = {red, green, blue, cyan, yellow, RGB(250, 0, 250), white, 0};
    const COLORREF row5[8] = {red, green, blue, yellow, cyan, white, RGB(250, 128, 0), magenta};
    const COLORREF row6[8] = {green, magenta, 0, 0, 0, 0, 0, 0};
    const COLORREF row1[8] = {magenta, 0, 0, 0, 0, 0, 0, 0};
    const COLORREF* src = listA;
    switch (which) {
        case 1:
            src = row1;
            break;
        case 2:
            src = row2;
            break;
        case 3:
            src = row5;
            break;
        case 4:
            src = row6;
            break;
        default:
            break;
    }
    std::memcpy(row.clrPreset, src, sizeof(row.clrPreset));
}

// Addresses ST_KEYINFO by raw byte offset, so the member order and packing of that struct are part
// of the contract: moving a member changes what the key reader writes. The offset must lie inside
// the struct.
void SetKeyBytes(ST_KEYINFO& k, int offset, BYTE value) { reinterpret_cast<BYTE*>(&k)[offset] = value; }
BYTE KeyByte(const ST_KEYINFO& k, int offset) { return reinterpret_cast<const BYTE*>(&k)[offset]; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// ReadMouseIni

int ReadMouseIni(const std::string& path, ST_DEV* rec) {
    if (!rec) return 0;
    // A block the record already has is reused and written over, not replaced, so pointers to it
    // stay valid.
    if (!rec->pVar) rec->pVar = new_dev_var();
    if (!rec->pVar) return 0;
    ST_DEVVAR& v = *rec->pVar;
    IniReader ini(path);
    const char* OPT = "OPT";

    rec->szUID = ini.Str(OPT, "UID", DEV_UID_MAX);
    rec->nFwVerNeedToUpdate = ini.Int(OPT, "FwVerNeedToUpdate", 0);
    rec->bForceUpdate = ini.Int(OPT, "ForceUpdate", 0);
    v.nMacroBufferSize = ini.Int(OPT, "MacroBufferSize", 4096);
    v.Sensor = ini.Int(OPT, "Sensor", 0);
    v.ShowLED = (BYTE)ini.Int(OPT, "ShowLED", 1);
    v.ShowDpiColor = (BYTE)ini.Int(OPT, "ShowDpiColor", 1);
    v.ShowEffect = (BYTE)ini.Int(OPT, "ShowEffect", 0);
    v.ShowPower = (BYTE)ini.Int(OPT, "ShowPower", 0);
    v.ShowPowerText = (BYTE)ini.Int(OPT, "ShowPowerText", 0);
    v.DR = ini.Int(OPT, "DR", 1280);

    // Rates in base 16, so that "125" is the code 0x125 and prints back as the rate.
    uint32_t rate[4] = {};
    // One number is enough to replace the whole default set; the rates not given are then 0, as
    // the array starts zeroed.
    if (ini.Ints(OPT, "RATE", 16, rate, 4) > 0) {
        for (int i = 0; i < 4; ++i) v.RATE[i] = (int32_t)rate[i];
    } else {
        v.RATE[0] = 0x125;
        v.RATE[1] = 0x250;
        v.RATE[2] = 0x500;
        v.RATE[3] = 0x1000;
    }

    // The default 0, 1, 2 leaves the three colour components in their order. Values above 2 are
    // clamped later in check_mouse_var.
    if (ini.Bytes(OPT, "RGBIndex", 10, v.RGBIndex, 3) == 0) {
        v.RGBIndex[0] = 0;
        v.RGBIndex[1] = 1;
        v.RGBIndex[2] = 2;
    }
    if (ini.Bytes(OPT, "DPIRGBIndex", 10, v.DPIRGBIndex, 3) == 0) {
        v.DPIRGBIndex[0] = 0;
        v.DPIRGBIndex[1] = 1;
        v.DPIRGBIndex[2] = 2;
    }

    v.ShowSleep = (BYTE)ini.Int(OPT, "ShowSleep", 1);
    v.SleepTime = (BYTE)ini.Int(OPT, "SleepTime", 5);
    uint32_t sleepUI[16] = {};
    int nSleep = ini.Ints(OPT, "SleepUI", 10, sleepUI, 16);
    if (nSleep > 0) {
        // SleepUI and SleepHW are paired by index, and nSleepNum follows SleepUI alone. A SleepHW
        // list of another length is reported and kept as read.
        v.nSleepNum = (BYTE)nSleep;
        for (int i = 0; i < nSleep; ++i) v.SleepUI[i] = (int32_t)sleepUI[i];
        int nHw = ini.Bytes(OPT, "SleepHW", 10, v.SleepHW, 16);
        if (nHw != nSleep) defs::Warning("SleepUI!=SleepHW");
    } else {
        const int def[8] = {1, 2, 3, 4, 5, 10, 15, 20};
        v.nSleepNum = 8;
        for (int i = 0; i < 8; ++i) {
            v.SleepUI[i] = def[i];
            v.SleepHW[i] = (BYTE)def[i];
        }
    }

    v.Debounce = ini.Int(OPT, "Debounce", 0);
    // Debounce is packed like ShowLOD: the low byte is the number of steps and the next byte the
    // default one. Both lists hold 12, the bound check_mouse_var applies to the count.
    if (v.Debounce > 0) {
        ini.Bytes(OPT, "DebounceUI", 10, v.DebounceUI, 12);
        ini.Bytes(OPT, "DebounceHW", 10, v.DebounceHW, 12);
    }

    read_ini_point(path, 680, &v.ptKeyMarkDlg, 20, "ptKeyMarkDlg");
    read_ini_point(path, 310, &v.ptKey, 80, "ptKey");

    v.LedMask = ini.Int(OPT, "LedMask", 0);
    v.ShowModeSW = (BYTE)ini.Int(OPT, "ShowModeSW", 1);
    v.ShowRGBSw = (BYTE)ini.Int(OPT, "ShowRGBSw", 1);
    v.Enhance = ini.Int(OPT, "Enhance", -1);
    v.ShowSys = (BYTE)ini.Int(OPT, "ShowSys", 1);
    v.OnBoardNum = ini.Int(OPT, "OnBoardNum", 1);
    v.ShowColorAddDec = (BYTE)ini.Int(OPT, "ShowColorAddDec", 1);
    v.ApplyDpiForClick = (BYTE)ini.Int(OPT, "ApplyDpiForClick", 1);
    v.ChangeDpiColor = (BYTE)ini.Int(OPT, "ChangeDpiColor", 1);
    v.ShowSleep = (BYTE)ini.Int(OPT, "ShowSleep", 0);  // this second read decides
    ini.Bytes(OPT, "SteadyLEDPos", 10, v.SteadyLEDPos, 8);
    v.SendTimeOnOpenKB = (BYTE)ini.Int(OPT, "SendTimeOnOpenKB", 0);
    v.KeyMask = ini.Int(OPT, "KeyMask", 0);
    v.CmdReset = (BYTE)ini.Int(OPT, "CmdReset", 0);
    v.SyncMask = (BYTE)ini.Int(OPT, "SyncMask", 0);

    uint32_t side[2] = {};
    int nSide = ini.Ints(OPT, "ShowSideKeySw", 10, side, 2);
    // The first number becomes the low word and the second the high word: "3,1" gives 0x00010003.
    // With one number the high word is 0.
    if (nSide > 0) v.ShowSideKeySw = (int32_t)((side[1] << 16) | side[0]);

    v.ShowMusic = (BYTE)ini.Int(OPT, "ShowMusic", 0);
    v.LightBarNum = ini.Int(OPT, "LightBarNum", 1);
    ini.Bytes(OPT, "LightBarLedNum", 10, v.LightBarLedNum, 4);
    for (int i = 1; i <= 4; ++i)
        ini.Bytes(OPT, base::Format("LightBarLedPos%d", i).c_str(), 10, v.MsLightBarLedPos[i - 1], 20);

    v.EffectNum = ini.Int(OPT, "EffectNum", 0);

    // The built-in rows are laid down first so that a LedOpt key only has to exist for a row that
    // differs.
    for (int r = 0; r < 10; ++r) {
        ST_LEDOPT& row = v.MsLedOpt[r];
        const MsRow& b = kMsRows[r];
        row.bValid = 1;
        row.nKind = b.kind;
        row.nMode = b.number;
        row.bShowSpeed = b.s1;
        row.bShowLight = b.s2;
        row.bShowDirection = b.dir;
        row.bShowOption = b.opt;
        row.nColor = b.count;
        SetMsRowColors(row, b.colors);
    }
    for (int n = 1; n <= MS_EFFECT_ROWS; ++n) {
        uint32_t num[40] = {};
        std::string key = base::Format("LedOpt%d", n);
        std::string text = ini.Str(OPT, key.c_str());
        if (text.empty()) continue;
        // Decimal bytes, as the lists of this file are.
        BYTE b[40] = {};
        int cnt = parse_byte_list(10, b, text.c_str(), 40);
        // A key without numbers leaves the built-in row in force. A shorter list than seven still
        // sets the whole header, with zeros for what is missing.
        if (cnt < 1) continue;
        for (int i = 0; i < cnt; ++i) num[i] = b[i];
        ST_LEDOPT& row = v.MsLedOpt[n - 1];
        defs::set_ledopt_header(row, num);
        // Up to seven numbers change the header and keep the row's preset colours. More than seven
        // clear the eight colours and fill one for each full triple: 13 numbers leave six after
        // the header, so two colours are set.
        if (cnt > 7) {
            std::memset(row.clrPreset, 0, sizeof(row.clrPreset));
            for (int c = 0; c < 8 && 7 + 3 * c + 2 < cnt; ++c)
                row.clrPreset[c] = RGB(num[7 + 3 * c], num[8 + 3 * c], num[9 + 3 * c]);
        }
    }

    // Both are stored as integer quotients: MDNUM 9 gives 3, and KM 7 gives 3. KM is bounded
    // afterwards in check_mouse_var.
    v.MDNUM = ini.Int("KEY", "MDNUM", 3) / 3;
    v.KEYH = ini.Int("KEY", "KEYH", 10);
    v.KM = ini.Int("KEY", "KM", 0) / 2;

    for (int n = 1; n <= MS_MAX_KEYS; ++n) {
        BYTE m[4] = {};
        // The first missing mark ends the loop, so marks must be numbered without gaps. The K keys
        // below may have gaps, since a missing one is merely skipped.
        if (ini.Bytes("KEY", base::Format("Mark%d", n).c_str(), 10, m, 4) < 1) break;
        // The file gives left, top, width and height, while a RECT wants right and bottom:
        // 10,20,30,40 becomes 10,20,40,60.
        v.Mark[n - 1] = RECT{m[0], m[1], m[0] + m[2], m[1] + m[3]};
    }

    for (int l = 1; l <= MS_LAYERS; ++l) {
        for (int n = 1; n <= MS_MAX_KEYS; ++n) {
            uint32_t k[4] = {};
            if (ini.Ints("KEY", base::Format("K%d_%d", n, l).c_str(), 16, k, 4) < 1) continue;
            ST_KEYINFO& e = v.stMsKey[l - 1][n - 1];
            // Cleared first because most kinds below fill only some members, and values left from
            // an earlier reading would otherwise remain in the rest.
            e = ST_KEYINFO{};
            e.nMatrix = (BYTE)k[3];
            // The general form has the kind in the top byte and the low byte of the second number
            // at the bottom: 1,F1,0,4 gives 0x010000F1 with nMatrix 4. The cases below adjust it
            // for kinds that use more of the numbers.
            e.dwFunID = (k[0] << 24) | (k[1] & 0xFF);
            switch (k[0]) {
                case 2:
                    e.dwFunID = 2u << 24;
                    // The second number is split over two bytes, low byte first: 1234 puts 0x34 at
                    // offset 5 and 0x12 at offset 6. The byte at offset 4 is combined with OR, so
                    // bits already there survive.
                    SetKeyBytes(e, 5, (BYTE)(k[1] & 0xFF));
                    SetKeyBytes(e, 6, (BYTE)((k[1] >> 8) & 0xFF));
                    SetKeyBytes(e, 4, (BYTE)(KeyByte(e, 4) | (k[2] & 0x0F)));
                    break;
                case 5:
                case 12:
                    // The second number is dropped for these two kinds; the third one names the
                    // macro.
                    e.dwFunID = k[0] << 24;
                    e.dwMacroID = k[2];
                    break;
                case 8:
                    if ((k[1] & 0xFF) == 0xA6 || (k[1] & 0xFF) == 0xA4) e.dwParam = k[2];
                    break;
                case 9:
                    e.dwFunID = (9u << 24) | (k[1] & 0xFF);
                    e.dwParam = k[2];
                    break;
                default:
                    break;
            }
        }
    }

    for (int n = 1; n <= MS_SENSOR_TABLES; ++n) {
        ST_SENSORCFG& t = v.stSensor[n - 1];
        // Sensor sections must be numbered from 1 without a gap, because the first one that is
        // absent or has id 0 ends the reading.
        if (ini.Int(base::Format("SENSOR_%d", n).c_str(), "Sensor", 0) == 0) break;
        ReadSensorSection(ini, n, &t, rec);
    }
    rec->nSensorId = v.Sensor;

    // Last on purpose: counts and positions are stored unchecked above, and nothing should use the
    // block before they are bounded.
    check_mouse_var(rec, path);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The bounding pass of a mouse block

int check_mouse_var(ST_DEV* rec, const std::string& path) {
    if (!rec || !rec->pVar) return 0;
    ST_DEVVAR& v = *rec->pVar;
    int n = 0;
    // Each Clamp result adds 1 when it changed something, so a packed value such as Debounce can
    // count twice.
    n += defs::Clamp(v.nMacroBufferSize, 0, MAX_MACRO_BUFFER, "MacroBufferSize", path);
    for (int i = 0; i < 3; ++i) {
        n += defs::ClampByte(v.RGBIndex[i], 0, 2, "RGBIndex", path);
        n += defs::ClampByte(v.DPIRGBIndex[i], 0, 2, "DPIRGBIndex", path);
    }
    // SteadyLEDPos[0] names a preset; the others are colour positions of a 26-byte lighting
    // record (2 + 3 x position must stay inside it).
    for (int i = 1; i < 8; ++i) n += defs::ClampByte(v.SteadyLEDPos[i], 0, 7, "SteadyLEDPos", path);
    if (v.Debounce > 0) {
        int32_t steps = v.Debounce & 0xFF, def = (v.Debounce >> 8) & 0xFF;
        n += defs::Clamp(steps, 0, 12, "Debounce steps", path);
        n += defs::Clamp(def, 0, std::max(steps - 1, 0), "Debounce default", path);
        v.Debounce = (v.Debounce & ~0xFFFF) | (def << 8) | steps;
    }
    // The bar count and the LED counts have to be bounded before the position loop, which uses
    // them as its limits for indexing MsLightBarLedPos.
    n += defs::Clamp(v.LightBarNum, 0, 4, "LightBarNum", path);
    for (int i = 0; i < 4; ++i) n += defs::ClampByte(v.LightBarLedNum[i], 0, 20, "LightBarLedNum", path);
    // A music frame holds 20 LEDs per bar: LED i of bar b goes to slot 20 b + its position.
    for (int b = 0; b < v.LightBarNum; ++b)
        for (int i = 0; i < v.LightBarLedNum[b]; ++i)
            n += defs::ClampByte(v.MsLightBarLedPos[b][i], 0, 19, "LightBarLedPos", path);
    n += defs::Clamp(v.EffectNum, 0, MS_EFFECT_ROWS, "EffectNum", path);
    n += defs::Clamp(v.KM, 0, MS_MAX_KEYS, "KM", path);
    for (int r = 0; r < MS_EFFECT_ROWS; ++r) {
        ST_LEDOPT& row = v.MsLedOpt[r];
        if (!row.bValid) continue;
        n += defs::ClampByte(row.nColor, 0, 8, "LedOpt colour count", path);
        // The Tarn mouse places effect m's record at 78 + 26m of its 400-byte block.
        if (rec->nFw == FW_TARN_MS) n += defs::ClampByte(row.nMode, 0, 11, "LedOpt mode", path);
    }
    for (int t = 0; t < MS_SENSOR_TABLES; ++t) {
        ST_SENSORCFG& s = v.stSensor[t];
        n += defs::Clamp(s.nStepNum, 0, SENSOR_MAX_STEPS, "sensor steps", path);
    }
    return n;
}

// Every definition file of the folder tree becomes one record of the device list (mice with their
// parameter blocks; keyboards read theirs from KB.ini when their settings window is first made).
void scan_definition_folder(const std::string& folder, int kind) { scan_ini_folder(folder, &ReadDeviceIni, kind); }
