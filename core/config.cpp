/*
 * Fills gVar from the settings file in the program folder, then scans the mouse and keyboard
 * definition folders. LoadDeviceDefinitions drives this: it resets gVar, calls LoadCfgIni and only
 * then starts the scans. The paths are built by plain concatenation on szAppDir, so that must be
 * set, with its closing slash, before any loading. find_program_folder returns a folder in that
 * form but does not store it.
 */
#include "core/config.h"

#include <cstring>

#include "core/helpers.h"
#include "core/log.h"
#include "core/macro.h"
#include "platform/base/files.h"
#include "platform/base/ini.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/base/xdg.h"

ST_GVAR gVar;
std::string szAppDir;
std::string szDataDir;

std::string data_file_path(const std::string& name) { return szDataDir.empty() ? std::string() : szDataDir + name; }

namespace {

constexpr const char* kOpt = "OPT";

using Ini = base::IniDoc;

int32_t ReadInt(const Ini& ini, const char* key, int32_t def) { return ini.GetInt(kOpt, key, def); }

// The default is the empty string, so callers treat an absent key and an empty value alike.
std::string ReadStr(const Ini& ini, const char* key, size_t maxUnits) { return ini.GetString(kOpt, key, "", maxUnits); }

// A colour key: up to three decimal numbers, red, green, blue. Absent or empty: the default.
COLORREF ReadColor(const Ini& ini, const char* key, COLORREF def) {
    std::string v = ReadStr(ini, key, 259);
    if (v.empty()) return def;
    // Zeroed so that a component the parse does not write counts as 0 instead of being
    // indeterminate.
    BYTE rgb[3] = {0, 0, 0};
    parse_byte_list(10, rgb, v.c_str(), 3);
    return RGB(rgb[0], rgb[1], rgb[2]);
}

// Reads Lang1 to Lang10 into slots 0 to 9 and stops at the first gap: without Lang3, a Lang4 is
// never looked at.
void ReadLanguages(const Ini& ini) {
    for (int n = 1; n <= MAX_LANG; ++n) {
        std::string key = base::Format("Lang%d", n);
        std::string v = ReadStr(ini, key.c_str(), 259);
        if (v.empty()) break;
        std::string head = base::TruncateUtf16Units(v, 260);
        size_t comma = head.find(',');
        // Text must follow the first comma. "English,en" has its comma at 7 and gives the name
        // "English" and the code "en"; "English," ends the list with a message, and the entries
        // already stored stay.
        if (comma == std::string::npos || comma + 1 >= v.size()) {
            base::ShowMessage(base::Format("Lang%d is invalidate", n), "Error", MB_OK);
            break;
        }
        gVar.Lang[n - 1].name = base::TruncateUtf16Units(v.substr(0, comma), 19);
        gVar.Lang[n - 1].code = base::TruncateUtf16Units(v.substr(comma + 1), 19);
    }
}

}  // namespace

std::string cfg_ini_path() { return szAppDir + "Cfg.ini"; }

void LoadCfgIni() {
    const std::string path = base::ResolveNoCase(cfg_ini_path());
    const Ini ini(path);

    nDebugLevel = ReadInt(ini, "Debug", 0);
    gVar.UIDebug = ReadInt(ini, "UIDebug", 0);
    gVar.Title = ReadStr(ini, "Title", 49);
    gVar.szUpdateDir = ReadStr(ini, "UpdateDir", 79);
    gVar.bUpdateByLocal = ReadInt(ini, "UpdateByLocal", 1);
    gVar.Ver = ReadInt(ini, "Ver", 0);

    // Runs after the first group of settings, so nDebugLevel already holds its configured value
    // here.
    init_log();

    gVar.Suwnd = ReadInt(ini, "Suwnd", 0);
    gVar.BtnTips = ReadInt(ini, "BtnTips", 0);
    gVar.ApplyNow = ReadInt(ini, "ApplyNow", 0);
    gVar.ForceNoisy = ReadInt(ini, "ForceNoisy", 1);
    gVar.FontName = ReadStr(ini, "FontName", 29);
    gVar.appdir = ReadStr(ini, "appdir", 29);
    if (gVar.appdir.empty()) {
        base::ShowMessage("APPDATA=NULL", "Error", MB_OK);
        // Without a name every store would land in the root of the data folder.
        gVar.appdir = "Quill";
    }

    gVar.szOnlyShow = ReadStr(ini, "szOnlyShow", 19);
    gVar.TrayIcon = ReadInt(ini, "TrayIcon", 2);
    gVar.GoWithNoDev = ReadInt(ini, "GoWithNoDev", 0);
    gVar.ExitOnPlugOut = ReadInt(ini, "ExitOnPlugOut", 1);
    gVar.DrawLine = ReadInt(ini, "DrawLine", 0);
    gVar.EnableYun = ReadInt(ini, "EnableYun", 0);
    gVar.szServerAddr = ReadStr(ini, "ServerAddr", 63);
    gVar.MacLayout = (BYTE)ReadInt(ini, "MacLayout", 0);
    gVar.ReactionEffect = (BYTE)ReadInt(ini, "ReactionEffect", 0);
    gVar.MacroInsertMask = ReadInt(ini, "MacroInsertMask", 1);
    gVar.WaitTm = ReadInt(ini, "WaitTm", 30);
    gVar.ImgKey = ReadInt(ini, "ImgKey", 0);
    gVar.PageDeflate = ReadInt(ini, "PageDeflate", 0);
    gVar.ShowDevNameInPage = (BYTE)ReadInt(ini, "ShowDevNameInPage", 3);
    gVar.ShowDevList = (BYTE)ReadInt(ini, "ShowDevList", 1);
    gVar.ShowMacro = (BYTE)ReadInt(ini, "ShowMacro", 1);
    gVar.ShowColorHEX = (BYTE)ReadInt(ini, "ShowColorHEX", 1);
    gVar.Rotating = (BYTE)ReadInt(ini, "Rotating", 0);
    // The cast to BYTE keeps the low eight bits, here and in the other BYTE settings: 300 would
    // become 44.
    gVar.ItemH = (BYTE)ReadInt(ini, "ItemH", 28);
    gVar.NaviW = ReadInt(ini, "NaviW", 66);
    gVar.ProListW = ReadInt(ini, "ProListW", 218);
    gVar.ProListTxtOffset = ReadInt(ini, "ProListTxtOffset", 13);

    gVar.clrTxtColor = ReadColor(ini, "clrTxtColor", RGB(0, 0, 0));
    gVar.clrBtnTxtNr = ReadColor(ini, "clrBtnTxtNr", RGB(0, 0, 0));
    gVar.clrBtnTxtOv = ReadColor(ini, "clrBtnTxtOv", RGB(0, 0, 0));
    gVar.clrBtnTxtDn = ReadColor(ini, "clrBtnTxtDn", RGB(0, 0, 0));
    // The defaults chain: normal menu text falls back to the button text, and the hover colour
    // below to normal menu text, so these reads must keep their order.
    gVar.clrMenuTxtNr = ReadColor(ini, "clrMenuTxtNr", gVar.clrBtnTxtNr);
    gVar.clrMenuTxtOv = ReadColor(ini, "clrMenuTxtOv", gVar.clrMenuTxtNr);
    gVar.clrMenuNr = ReadColor(ini, "clrMenuNr", RGB(27, 27, 37));
    gVar.clrMenuOv = ReadColor(ini, "clrMenuOv", RGB(0, 93, 145));
    gVar.clrMenuFrame = ReadColor(ini, "clrMenuFrame", RGB(71, 71, 71));
    gVar.clrListBoxBkg = ReadColor(ini, "clrListBoxBkg", RGB(0, 0, 0));
    gVar.clrListBoxBkgItem = ReadColor(ini, "clrListBoxBkgItem", RGB(0, 0, 0));
    gVar.clrListBoxTextDn = ReadColor(ini, "clrListBoxTextDn", RGB(0, 0, 0));
    // Black counts as unset here, so an explicit 0, 0, 0 also takes the general text colour.
    if (gVar.clrListBoxTextDn == 0) gVar.clrListBoxTextDn = gVar.clrTxtColor;
    gVar.clrBkg = ReadColor(ini, "clrBkg", RGB(35, 35, 37));
    gVar.clrMask = ReadColor(ini, "clrMask", RGB(0, 0, 0));
    gVar.clrMaskFill = ReadColor(ini, "clrMaskFill", RGB(0, 0, 0));
    gVar.clrEdit = ReadColor(ini, "clrEdit", RGB(30, 30, 30));
    // The default 1 is a marker, equal to RGB(1, 0, 0), and not a colour to draw with. It lets a
    // configured black be kept, while an absent key takes clrEdit.
    gVar.clrEdit2 = ReadColor(ini, "clrEdit2", 1);
    if (gVar.clrEdit2 == 1) gVar.clrEdit2 = gVar.clrEdit;
    gVar.clrThumb = ReadColor(ini, "clrThumb", RGB(121, 126, 126));
    gVar.clrLine = ReadColor(ini, "clrLine", RGB(49, 49, 49));
    gVar.clrBarNr = ReadColor(ini, "clrBarNr", RGB(126, 126, 126));
    gVar.clrBarOv = ReadColor(ini, "clrBarOv", RGB(35, 123, 255));
    gVar.clrTime = ReadColor(ini, "clrTime", RGB(6, 109, 167));
    gVar.clrFunTextCheck = ReadColor(ini, "clrFunTextCheck", RGB(0, 0, 0));
    gVar.clrActionViewItemNr = ReadColor(ini, "clrActionViewItemNr", RGB(48, 48, 50));
    gVar.clrActionViewItemDn = ReadColor(ini, "clrActionViewItemDn", RGB(66, 66, 68));
    gVar.clrActionViewTitle = ReadColor(ini, "clrActionViewTitle", RGB(26, 26, 26));

    std::string fs = ReadStr(ini, "FontSize", 1039);
    if (!fs.empty()) parse_byte_list(10, gVar.FontSize, fs.c_str(), 16);

    std::string masking = ReadStr(ini, "clrMasking", 259);
    if (!masking.empty()) {
        BYTE argb[4] = {0, 0, 0, 0};
        // Alpha comes first: 180, 35, 36, 37 gives nMaskingAlpha 180 and the colour RGB(35, 36,
        // 37). If nothing parses, both fields keep their values.
        if (parse_byte_list(10, argb, masking.c_str(), 4) > 0) {
            gVar.nMaskingAlpha = argb[0];
            gVar.clrMasking = RGB(argb[1], argb[2], argb[3]);
        }
    }

    read_ini_point(path, 130, &gVar.ptNavi, 12, "ptNavi");
    read_ini_rect(path, &gVar.rcHomePageBtn, "rcHomePageBtn");
    // Falls back to an area 480 wide and 500 high when the rectangle cannot be read.
    if (!read_ini_rect(path, &gVar.rcKeyList, "rcKeyList")) gVar.rcKeyList = RECT{400, 68, 880, 568};

    ReadLanguages(ini);
    load_mcr_key(path);
}

int32_t LoadDeviceDefinitions() {
    // Starting from a fresh value keeps old languages or icons from surviving a reload. It also
    // returns nScaleLevel and nLangIndex to 0, and LoadCfgIni does not set them, so they have to
    // be set after this call.
    gVar = ST_GVAR{};
    LoadCfgIni();
    scan_definition_folder(base::TruncateUtf16Units(szAppDir + "Dev/ms/", 259), 0);
    scan_definition_folder(base::TruncateUtf16Units(szAppDir + "Dev/kb/", 259), 1);
    return 1;
}

// The environment variable wins without a check that its folder exists. Otherwise the first
// existing candidate is taken: for a program in /usr/bin that is /usr/share/quill, then /usr/data,
// then /usr/bin/data, and at last /usr/bin itself.
std::string find_program_folder() {
    std::string dir = base::GetEnv("QUILL_APPDIR");
    if (dir.empty()) {
        std::string exe = base::ExecutableDir();
        const std::string candidates[] = {
            base::PathJoin(base::DirName(exe), "share/quill"),
            base::PathJoin(base::DirName(exe), "data"),
            base::PathJoin(exe, "data"),
        };
        for (const std::string& c : candidates) {
            if (base::DirExists(c)) {
                dir = c;
                break;
            }
        }
        if (dir.empty()) dir = exe;
    }
    // Callers append names directly, as cfg_ini_path does, so the slash has to be there.
    if (dir.back() != '/') dir += '/';
    return dir;
}
