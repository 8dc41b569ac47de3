// gVar, the program-wide settings read from section OPT of Cfg.ini, with the program folder and
// the per-user data folder beside it.
#pragma once

#include <memory>
#include <string>

#include "platform/base/types.h"

struct ST_FUNICON {
    DWORD dwFunID = 0;
    DWORD dwVK = 0;
    std::shared_ptr<void> pIcon;  // the row's icon image, loaded by the key page and owned by the table
};

struct ST_LANGENTRY {
    std::string name;  // display name, at most 19 characters
    std::string code;  // folder code under text/, at most 19 characters
};

constexpr int MAX_LANG = 10;
constexpr int FUN_ICON_ROWS = 160;

struct ST_GVAR {
    COLORREF clrTxtColor = 0;
    COLORREF clrBtnTxtNr = 0;
    COLORREF clrBtnTxtOv = 0;
    COLORREF clrBtnTxtDn = 0;
    COLORREF clrMenuTxtNr = 0;
    COLORREF clrMenuTxtOv = 0;
    COLORREF clrMenuNr = 0;
    COLORREF clrMenuOv = 0;
    COLORREF clrMenuFrame = 0;
    COLORREF clrListBoxBkg = 0;
    COLORREF clrListBoxBkgItem = 0;
    COLORREF clrListBoxTextDn = 0;
    COLORREF clrEdit = 0;
    COLORREF clrEdit2 = 0;
    COLORREF clrBkg = 0;
    COLORREF clrLine = 0;
    COLORREF clrThumb = 0;
    COLORREF clrMask = 0;
    COLORREF clrMasking = 0;
    COLORREF clrMaskFill = 0;
    COLORREF clrBarNr = 0;
    COLORREF clrBarOv = 0;
    COLORREF clrTime = 0;
    COLORREF clrFunTextCheck = 0;
    COLORREF clrActionViewItemNr = 0;
    COLORREF clrActionViewItemDn = 0;
    COLORREF clrActionViewTitle = 0;
    int32_t nMaskingAlpha = 0;
    std::string Title;  // at most 49 characters
    int32_t EnableYun = 0;
    // The account server, host[:port] (port 80 when none is named); empty: no server is spoken to.
    std::string szServerAddr;  // at most 63 characters
    int32_t Ver = 0;
    std::string szUpdateDir;  // at most 79 characters
    int32_t bUpdateByLocal = 0;
    int32_t UIDebug = 0;
    int32_t BtnTips = 0;
    std::string appdir;    // at most 29 characters
    std::string FontName;  // at most 29 characters; empty means "MS Shell Dlg"
    BYTE FontSize[16] = {};
    RECT rcPage{};
    RECT rcHomePageBtn{};
    std::string szOnlyShow;  // at most 19 characters
    ST_FUNICON stFunIcon[FUN_ICON_ROWS];
    int32_t ImgKey = 0;
    int32_t TrayIcon = 0;
    int32_t WaitTm = 0;
    int32_t Suwnd = 0;
    int32_t GoWithNoDev = 0;
    int32_t ApplyNow = 0;
    int32_t ForceNoisy = 0;
    int32_t ExitOnPlugOut = 0;
    int32_t nScaleLevel = 0;
    int32_t DrawLine = 0;
    int32_t NaviW = 0;
    int32_t ProListW = 0;
    int32_t ProListTxtOffset = 0;
    BYTE MacLayout = 0;
    BYTE ReactionEffect = 0;
    BYTE ShowDevNameInPage = 0;
    BYTE ShowDevList = 0;
    BYTE ShowMacro = 0;
    BYTE ShowColorHEX = 0;
    BYTE Rotating = 0;
    BYTE ItemH = 0;
    POINT ptNavi{};
    int32_t PageDeflate = 0;
    int32_t MacroInsertMask = 0;
    RECT rcKeyList{};
    ST_LANGENTRY Lang[MAX_LANG];
    int32_t nLangIndex = 0;
};

extern ST_GVAR gVar;
// The program folder and the per-user data folder, each ending in '/'.
extern std::string szAppDir;
extern std::string szDataDir;
// A file of the data folder: szDataDir followed by the name; empty when no data folder is used
// (none is known, or it was refused), so that nothing is read or written in its stead.
std::string data_file_path(const std::string& name);

// Clears gVar, reads Cfg.ini and scans the device definition folders. Always 1.
int32_t LoadDeviceDefinitions();
void LoadCfgIni();
// Path of Cfg.ini in the program folder.
std::string cfg_ini_path();

// The program folder: $QUILL_APPDIR when set, else the share/quill or data/ folder found beside the
// executable. Ends in '/'.
std::string find_program_folder();

// Scans one definition folder tree with the definition reader (kind 0 mice, 1 keyboards).
void scan_definition_folder(const std::string& folder, int kind);
