// The preferences page: program preferences kept and saved, the start-up entry written and removed
// (and valid by the desktop entry rules), the language switch re-texting the page, the sleep texts,
// the device switches' apply requests and the debounce range refusal.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "controls/msg_dlg.h"
#include "controls/ui_helpers.h"
#include "core/hid_dev.h"
#include "platform/base/autostart.h"
#include "platform/base/files.h"
#include "platform/base/ini.h"
#include "platform/ui/input.h"
#include "tests/shell/prefs_fixture.h"
#include "tests/support/box_watch.h"

namespace {

using testing_support::Pump;

// desktop-file-validate's verdict on a file: its output, empty when valid; nullopt without the tool.
std::optional<std::string> Validate(const std::string& path) {
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) return std::nullopt;
    std::string out = path + ".out";
    int rc = std::system(("desktop-file-validate '" + path + "' >'" + out + "' 2>&1").c_str());
    std::string text = base::ReadFileText(out).value_or("");
    return rc == 0 ? text : "failed: " + text;
}

// Runs a click and answers the text of the box it shows, read and closed from inside the box's
// modal loop ("" when none came).
std::string ReadBoxOf(const std::function<void()>& click) { return testing_support::ExpectBox::ReadOne(click); }

TEST_F(PrefsTest, APreferenceChangedOnThePageSurvivesTheStore) {
    ST_DEV kb = Record(DEV_TYPE_KEYBOARD);
    Open(kb);
    CPreferencesDlg& page = Page();
    EXPECT_TRUE(page.m_rdClose[0].m_bChecked);
    Click(page, page.m_rdClose[1]);
    EXPECT_TRUE(page.m_rdClose[1].m_bChecked);
    EXPECT_FALSE(page.m_rdClose[0].m_bChecked);
    const int dpi = gSetting.bDpiNotice, upd = gSetting.bAutoUpdate;
    Click(page, page.m_swAutoUpdate);
    EXPECT_EQ(gSetting.bCloseToTray, 1);
    // The text beside each radio says what it stores: the second keeps the program in the tray.
    EXPECT_NE(get_ui_text("tc_msg8").find("tray"), std::string::npos) << get_ui_text("tc_msg8");
    EXPECT_EQ(get_ui_text("tc_msg7").find("tray"), std::string::npos) << get_ui_text("tc_msg7");
    EXPECT_EQ(gSetting.bAutoUpdate, !upd);
    EXPECT_EQ(gSetting.bDpiNotice, dpi);  // a keyboard has no DPI notice switch
    EXPECT_EQ(Slot(), std::nullopt);      // program preferences never reach the device
    ASSERT_TRUE(save_gsetting());

    default_gsetting(&gSetting);
    ASSERT_TRUE(load_gsetting());
    EXPECT_EQ(gSetting.bCloseToTray, 1);
    EXPECT_EQ(gSetting.bAutoUpdate, !upd);
    // A page made afterwards shows the stored choice.
    adv_.reset();
    setting_.reset();
    Open(kb);
    EXPECT_TRUE(Page().m_rdClose[1].m_bChecked);
    EXPECT_FALSE(Page().m_rdClose[0].m_bChecked);
    EXPECT_EQ(Page().m_swAutoUpdate.m_bChecked, !upd);
}

TEST_F(PrefsTest, TheFirmwareButtonCallsOnlyAVersionItReadTheNewest) {
    struct VersionDev : CHidDev {
        explicit VersionDev(int32_t v) { m_nVer = v; }
    };
    struct Case {
        int32_t ver, need;
        const char* key;
    } cases[] = {
        {0x103, 0x102, "tc_update3"},     // newer than the update
        {0, 0x102, "tc_update_unknown"},  // never read: not "the newest"
        {0, 0, "tc_update_unknown"},      // never read, no update asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ST_DEV kb = Record(DEV_TYPE_KEYBOARD);
        kb.nFwVerNeedToUpdate = c.need;
        kb.pHidDev = std::make_shared<VersionDev>(c.ver);
        Open(kb);
        const std::string said = ReadBoxOf([&] { Click(Page(), Page().m_btnFwUpdate); });
        EXPECT_FALSE(get_ui_text(c.key).empty());
        EXPECT_EQ(said, get_ui_text(c.key));
        adv_.reset();
        setting_.reset();
    }
}

TEST_F(PrefsTest, TheStartUpSwitchWritesAndRemovesAValidAutostartEntry) {
    gVar.Title = "Quill Pro/2";
    ST_DEV ms = Record(DEV_TYPE_MOUSE, FW_TARN_MS);
    gSetting.bAutoStart = 0;
    Open(ms);
    const std::string path = dir_.path() + "/config/autostart/Quill Pro_2.desktop";
    EXPECT_EQ(base::AutostartEntryPath(gVar.Title), path);
    EXPECT_FALSE(base::FileExists(path));

    Click(Page(), Page().m_swAutoStart);
    EXPECT_EQ(gSetting.bAutoStart, 1);
    ASSERT_TRUE(base::FileExists(path));
    std::string text = base::ReadFileText(path).value_or("");
    EXPECT_NE(text.find("Name=Quill Pro/2\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=" + base::DesktopExecArg(base::ExecutablePath()) + " -s\n"), std::string::npos);
    if (auto verdict = Validate(path)) {
        EXPECT_EQ(*verdict, "");
    } else {
        GTEST_LOG_(INFO) << "desktop-file-validate is not installed: the entry was not validated";
    }

    // Deleted by hand, the next profile load puts it back; switched off, it is removed.
    std::remove(path.c_str());
    Page().LoadFromProfile(Profile());
    EXPECT_TRUE(base::FileExists(path));
    Click(Page(), Page().m_swAutoStart);
    EXPECT_EQ(gSetting.bAutoStart, 0);
    EXPECT_FALSE(base::FileExists(path));
    // Off with an entry left behind: the load removes it.
    ASSERT_TRUE(base::WriteAutostartEntry(gVar.Title, {"/bin/true", "-s"}));
    Page().LoadFromProfile(Profile());
    EXPECT_FALSE(base::FileExists(path));
}

TEST_F(PrefsTest, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
    struct Case {
        const char* arg;
        const char* value;  // as written in the file
    } cases[] = {
        {"/usr/bin/quill", "/usr/bin/quill"},
        {"-s", "-s"},
        {"/opt/My Apps/quill", "\"/opt/My Apps/quill\""},
        {"/a\"b", "\"/a\\\\\"b\""},  // quote escaped, then the backslash of the string escaped
        {"/a$b`c", "\"/a\\\\$b\\\\`c\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},  // a backslash: quoted-escaped, then string-escaped
        {"/100%", "/100%%"},
        {"", "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(base::DesktopExecArg(c.arg), c.value) << c.arg;
    EXPECT_EQ(base::SafeFileName(".hidden"), "_hidden");
    EXPECT_EQ(base::SafeFileName(""), "_");
    EXPECT_EQ(base::SafeFileName("a/b\tc"), "a_b_c");
    // Every quoting form passes the validator.
    std::vector<std::string> argv{"/opt/My Apps/quill", "/a\"b", "/a$b`c", "/a\\b", "/100%", "-s"};
    ASSERT_TRUE(base::WriteAutostartEntry("Odd", argv));
    if (auto verdict = Validate(base::AutostartEntryPath("Odd"))) {
        EXPECT_EQ(*verdict, "");
    }
}

TEST_F(PrefsTest, TheLanguageSwitchReTextsThePageAndIsStored) {
    ST_DEV kb = SleepKeyboard();
    Open(kb);
    Profile()->kb.nSleepIndex = 2;
    Page().LoadFromProfile(Profile());
    set_ui_text_refresh([this] { adv_->UpdateTexts(); });
    const std::string english = adv_->m_btnTab[0].m_strText, sleepEn = Page().m_lblSleep.m_strText;
    const std::string resetEn = Page().m_btnReset.m_strText;
    ASSERT_EQ(english, "Device information");

    CPreferencesDlg& page = Page();
    page.m_cmbLang.SelectIndex(1);
    Click(page, page.m_cmbLang);
    EXPECT_EQ(gVar.nLangIndex, 1);
    EXPECT_EQ(adv_->m_btnTab[0].m_strText, "Geräteinformationen");
    EXPECT_NE(page.m_btnReset.m_strText, resetEn);
    EXPECT_EQ(page.m_btnReset.m_strText, get_ui_text("tc_restore"));
    // The sleep label shows the same entry in the new language's unit.
    EXPECT_EQ(page.m_lblSleep.m_strText, "5 " + get_ui_text("tc_msg37"));
    EXPECT_NE(get_ui_text("tc_msg37"), "");
    EXPECT_EQ(sleepEn.substr(0, 2), "5 ");
    EXPECT_EQ(read_lang_index(), 1);
}

// A choice that cannot be kept says so: the start-up entry's folder is a file, lang.ini a folder.
TEST_F(PrefsTest, ASettingThatCannotBeWrittenSaysSoAndTheSwitchShowsWhatStands) {
    ST_DEV kb = SleepKeyboard();
    gSetting.bAutoStart = 0;
    Open(kb);
    const std::string entry = base::AutostartEntryPath(gVar.Title);
    const std::string folder = entry.substr(0, entry.rfind('/'));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    std::ofstream(folder) << "not a folder";
    EXPECT_EQ(ReadBoxOf([&] { Click(Page(), Page().m_swAutoStart); }), get_ui_text("tc_setting_save_failed"));
    EXPECT_FALSE(Page().m_swAutoStart.m_bChecked);
    EXPECT_EQ(gSetting.bAutoStart, 0);

    std::filesystem::remove(lang_ini_path());
    std::filesystem::create_directories(lang_ini_path());
    CPreferencesDlg& page = Page();
    page.m_cmbLang.SelectIndex(1);
    const std::string said = ReadBoxOf([&] { Click(page, page.m_cmbLang); });
    EXPECT_EQ(gVar.nLangIndex, 1);  // this run shows it
    EXPECT_FALSE(get_ui_text("tc_setting_save_failed").empty());
    EXPECT_EQ(said, get_ui_text("tc_setting_save_failed"));
    EXPECT_TRUE(std::filesystem::is_directory(lang_ini_path()));
}

// A language whose texts cannot be read is not kept: its box is shown once (by the language's
// load), lang.ini keeps the language whose texts were taken, and the chooser names it again.
TEST_F(PrefsTest, ALanguageWhoseTextsCannotBeReadIsNotKept) {
    ST_DEV kb = SleepKeyboard();
    Open(kb);
    CPreferencesDlg& page = Page();
    page.m_cmbLang.SelectIndex(0);
    Click(page, page.m_cmbLang);
    ASSERT_EQ(read_lang_index(), 0);
    const std::string english = page.m_cmbLang.m_strText, ok = get_ui_text("tc_ok");
    ASSERT_EQ(english, gVar.Lang[0].name);
    const std::string code = gVar.Lang[1].code;
    gVar.Lang[1].code = "none-such";  // its text.xml is not there
    page.m_cmbLang.SelectIndex(1);
    ASSERT_NE(page.m_cmbLang.m_strText, english);
    Click(page, page.m_cmbLang);
    gVar.Lang[1].code = code;
    EXPECT_EQ(base::IniGetInt(lang_ini_path(), "OPT", "LangIndex", -1), 0);
    EXPECT_EQ(read_lang_index(), 0);
    EXPECT_EQ(gVar.nLangIndex, 0);
    EXPECT_EQ(get_ui_text("tc_ok"), ok);
    EXPECT_EQ(page.m_cmbLang.m_strText, english);
    EXPECT_EQ(page.m_cmbLang.m_nValue, 0);
}

TEST_F(PrefsTest, SleepTextsInMinutesOrSeconds) {
    set_language(0, false);
    const std::string min = get_ui_text("tc_msg37"), sec = get_ui_text("tc_msg36");
    ASSERT_NE(min, sec);
    ST_DEV tarn = Record(DEV_TYPE_KEYBOARD, FW_TARN_KB), fenn = Record(DEV_TYPE_KEYBOARD, FW_FENN_KB),
           mouse = Record(DEV_TYPE_MOUSE, FW_TARN_MS);
    struct Case {
        const ST_DEV* dev;
        int v;
        std::string text;
    } cases[] = {{&tarn, 30, "30 " + sec},   {&tarn, 60, "1 " + min},  {&tarn, 300, "5 " + min},
                 {&tarn, 90, "90 " + sec},   {&tarn, 0, "0 " + sec},   {&fenn, 30, "30 " + min},
                 {&fenn, 300, "300 " + min}, {&mouse, 90, "90 " + min}};
    for (const Case& c : cases) EXPECT_EQ(sleep_text(c.dev, c.v), c.text) << c.v;
}

TEST_F(PrefsTest, DeviceSwitchesStoreTheProfileAndRequestTheirOwnApply) {
    for (int32_t kind : {DEV_TYPE_KEYBOARD, DEV_TYPE_MOUSE}) {
        SCOPED_TRACE(kind);
        ST_DEV r = Record(kind, kind == DEV_TYPE_MOUSE ? FW_TARN_MS : FW_FENN_KB);
        r.pVar->ShowSleep = 1;
        r.pVar->nSleepNum = 2;
        r.pVar->SleepUI[0] = 1;
        r.pVar->SleepUI[1] = 5;
        r.pVar->ShowAutoDetect = 1;
        Open(r);
        CPreferencesDlg& page = Page();
        ASSERT_NE(page.m_swSleep.m_hWnd, nullptr);
        ASSERT_TRUE(page.m_swSleep.m_bChecked);
        EXPECT_TRUE(IsWindowVisible(page.m_lblSleep.m_hWnd));
        gVar.ApplyNow = 0;  // the page asks the worker straight, whatever ApplyNow says
        Click(page, page.m_swSleep);
        EXPECT_FALSE(page.m_swSleep.m_bChecked);
        EXPECT_FALSE(IsWindowVisible(page.m_lblSleep.m_hWnd));
        const DWORD code = kind == DEV_TYPE_MOUSE ? APPLY_LIGHT : APPLY_KB_CONFIG;
        EXPECT_EQ(Slot(), std::optional<DWORD>(code));
        if (kind == DEV_TYPE_MOUSE) {
            EXPECT_EQ(Profile()->ms.bSleepOff, 1);
            EXPECT_EQ(page.m_swTap.m_hWnd, nullptr);
            EXPECT_EQ(page.m_swAutoDetect.m_hWnd, nullptr);
        } else {
            EXPECT_EQ(Profile()->kb.bSleepOff, 1);
            ClearSlot();
            const WORD before = Profile()->kb.bAutoDetect;
            Click(page, page.m_swAutoDetect);
            EXPECT_EQ(Profile()->kb.bAutoDetect, before ? 0 : 1);
            EXPECT_EQ(Slot(), std::optional<DWORD>(APPLY_KB_CONFIG));
            ClearSlot();
            Click(page, page.m_swTap);
            EXPECT_EQ(Profile()->kb.bTapOff, page.m_swTap.m_bChecked ? 0u : 1u);
            EXPECT_EQ(IsWindowVisible(page.m_lblTap.m_hWnd), page.m_swTap.m_bChecked);
            EXPECT_EQ(Slot(), std::optional<DWORD>(APPLY_KB_CONFIG));
        }
        ClearSlot();
        adv_.reset();
        setting_.reset();
    }
}

TEST_F(PrefsTest, AReversedDebounceRangeIsRefusedAndItsControlsAreNotShown) {
    struct Case {
        int32_t show;
        bool ok;
        int lo, hi;
    } cases[] = {{0x0300, true, 0, 4},     {0x03000000, true, 0, 3},  {0x0C020000, true, 2, 12},
                 {0x05050000, true, 5, 5}, {0x01050000, false, 5, 1}, {(int32_t)0xFF000000, true, 0, 255}};
    for (const Case& c : cases) {
        int lo = -1, hi = -1;
        EXPECT_EQ(debounce_range(c.show, &lo, &hi), c.ok) << std::hex << c.show;
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
    }
    ST_DEV good = Record(DEV_TYPE_KEYBOARD), reversed = Record(DEV_TYPE_KEYBOARD);
    good.pVar->ShowDebounce = 0x0C020000;
    reversed.pVar->ShowDebounce = 0x01050000;
    Open(good);
    EXPECT_NE(Page().m_lblDebounce.m_hWnd, nullptr);
    adv_.reset();
    setting_.reset();
    Open(reversed);
    EXPECT_NE(Page().SectionIndex(ADV_SEC_DEBOUNCE), -1);  // the section stays, without controls
    EXPECT_EQ(Page().m_lblDebounce.m_hWnd, nullptr);
    const WORD before = Profile()->kb.nDebounce;
    Page().SaveToProfile(nullptr);
    EXPECT_EQ(Profile()->kb.nDebounce, before);
}

TEST_F(PrefsTest, SwitchesAndRadiosSitOnThePagesColour) {
    gVar.clrBkg = RGB(35, 35, 37);
    ST_DEV kb = Record(DEV_TYPE_KEYBOARD);
    Open(kb);
    CPreferencesDlg& page = Page();
    // Six wheel steps bring the start-up switch, the close radios and the tap switch into view.
    for (int i = 0; i < 6; ++i) page.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)(SHORT)-WHEEL_DELTA), 0);
    const ui::ARGB bkg = ui::ArgbFromColorref(gVar.clrBkg);
    for (CPngBtn* b : {&page.m_swAutoStart, &page.m_swTap, &page.m_rdClose[0], &page.m_rdClose[1]}) {
        ASSERT_NE(b->m_hWnd, nullptr);
        for (bool checked : {false, true}) {
            SCOPED_TRACE(checked);
            b->SetCheck(checked);
            Pump();
            // The image's corner is see-through: what shows there is the button's own fill.
            const ui::Bitmap& img = checked ? *b->m_pImgDown : *b->m_pImgNormal;
            ASSERT_EQ(ui::ArgbA(img.GetPixel(0, 0)), 0);
            const ui::Bitmap px = ui::ReadWindowPixels(setting_->m_hWnd);
            const RECT r = get_rect_in_parent(b->m_hWnd, nullptr, setting_->m_hWnd);
            ASSERT_GT(r.top, 0);
            ASSERT_LT(r.bottom, px.Height());
            EXPECT_EQ(px.GetPixel(r.left, r.top), bkg);
            EXPECT_EQ(px.GetPixel(r.right - 1, r.bottom - 1), bkg);
        }
    }
}

}  // namespace
