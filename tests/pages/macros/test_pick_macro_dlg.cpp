// The macro picker and the rapid-fire key dialog, made modeless on a headless host: the results of
// each option, the mode kept in the picked macro, the empty library's button, and a missing
// background picture for each.
#include <filesystem>

#include "controls/ui_helpers.h"
#include "pages/macros/pick_macro_dlg.h"
#include "tests/pages/keys/key_page_fixture.h"

namespace {

using namespace keytest;

// szAppDir and gVar.ShowMacro are globals that outlive a test, so SetUp keeps their values and
// TearDown puts them back; a test may repoint szAppDir, as HideBackground does, without undoing
// it.
class PickDialogTest : public KeyPageTest {
protected:
    void SetUp() override {
        KeyPageTest::SetUp();
        savedAppDir_ = szAppDir;
        savedShow_ = gVar.ShowMacro;
        gVar.ShowMacro = 1;
    }
    void TearDown() override {
        gVar.ShowMacro = savedShow_;
        szAppDir = savedAppDir_;
        KeyPageTest::TearDown();
    }
    // A program folder whose skins are the build's but for pickfundlg.png.
    void HideBackground() {
        namespace fs = std::filesystem;
        const fs::path from = fs::path(savedAppDir_) / "skins", to = fs::path(dir_.path()) / "app" / "skins";
        // A real "other" folder is needed so that its entries can be linked one by one with a
        // single picture left out.
        fs::create_directories(to / "other");
        // Linking "other" whole would bring the picture back, and create_symlink throws on a name
        // that already exists.
        for (const auto& e : fs::directory_iterator(from))
            if (e.path().filename() != "other") fs::create_symlink(e.path(), to / e.path().filename());
        for (const auto& e : fs::directory_iterator(from / "other"))
            if (e.path().filename() != "pickfundlg.png")
                fs::create_symlink(e.path(), to / "other" / e.path().filename());
        // The closing slash matters: callers append relative paths straight to szAppDir.
        szAppDir = dir_.path() + "/app/";
    }
    BYTE savedShow_ = 0;
    std::string savedAppDir_;
};

TEST_F(PickDialogTest, PickerOptionsGiveTheirRunWords) {
    ST_MACRO* m = AddMacro("picked", 2);
    // Option 2 puts the count in the high word of the run word: "7" gives 0x70000, and "0" is
    // raised to one, 0x10000. Options 0 and 1 give 2 and 1 whatever the count says, and only these
    // two are kept in the macro as its mode; option 2 stores 0.
    struct Case {
        int option;
        const char* count;
        DWORD runWord;
        DWORD storedMode;
    } cases[] = {{0, "1", 2, 2}, {1, "9", 1, 1}, {2, "7", 0x70000, 0}, {2, "0", 0x10000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        CPickMacroDlg dlg(host_.m_hWnd);
        ASSERT_TRUE(dlg.Create(host_.m_hWnd));
        ASSERT_NE(dlg.m_tree.SelectByKey((int32_t)m->dwID), nullptr);
        dlg.CheckOption(c.option);
        dlg.m_editCount.SetWindowText(c.count);
        dlg.OnOK();
        // The result carries only the low 24 bits of the macro's id.
        EXPECT_EQ(dlg.m_dwMacroID, m->dwID & 0xFFFFFF);
        EXPECT_EQ(dlg.m_dwRunWord, c.runWord);
        EXPECT_EQ(m->dwRunMode, c.storedMode);
        dlg.DestroyWindow();
    }
}

TEST_F(PickDialogTest, PickerPreselectsTheStoredModeAndRefusesFolders) {
    ST_MACRO* m = AddMacro("moded", 1);
    CMacroNode* folder = add_macro_folder(MACRO_ROOT_ID, "folder");
    m->dwRunMode = 2;
    CPickMacroDlg dlg(host_.m_hWnd);
    ASSERT_TRUE(dlg.Create(host_.m_hWnd));
    // The macro already holds mode 2, but no row has been clicked yet, so the stored mode does not
    // show.
    EXPECT_EQ(dlg.CheckedOption(), 2) << "the third option at start";
    const ST_TREEITEM* row = dlg.m_tree.SelectByKey((int32_t)m->dwID);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->icon, nullptr) << "the library's macro icon";
    // A click turns the stored mode back into its option: mode 2 is option 0, mode 1 is option 1.
    dlg.OnTreeRowClicked(dlg.m_tree.SelectByKey((int32_t)m->dwID)->item);
    EXPECT_EQ(dlg.CheckedOption(), 0);
    // Changed behind the open dialog: the next click on the same row has to read the macro afresh.
    m->dwRunMode = 1;
    dlg.OnTreeRowClicked(dlg.m_tree.SelectByKey((int32_t)m->dwID)->item);
    EXPECT_EQ(dlg.CheckedOption(), 1);
    dlg.m_tree.SelectByKey((int32_t)folder->dwID);
    dlg.OnOK();
    EXPECT_EQ(dlg.m_dwMacroID, 0u) << "a folder row is a cancel";
    EXPECT_EQ(m->dwRunMode, 1u);
    dlg.DestroyWindow();
}

TEST_F(PickDialogTest, AnEmptyLibraryOffersOnlyTheWayToTheMacroPage) {
    CPickMacroDlg dlg(host_.m_hWnd);
    ASSERT_TRUE(dlg.Create(host_.m_hWnd));
    EXPECT_TRUE(dlg.m_bEmptyLibrary);
    EXPECT_EQ(dlg.m_nTreeBottom, 240);
    ASSERT_NE(dlg.m_btnEmpty.m_hWnd, nullptr);
    EXPECT_FALSE(IsWindowVisible(dlg.m_radio[0].m_hWnd));
    EXPECT_FALSE(IsWindowVisible(dlg.m_editCount.m_hWnd));
    dlg.DestroyWindow();
}

TEST_F(PickDialogTest, RapidFireKeysStartFromTheirParameterWord) {
    // The second row has another function code, so the dialog must start from its defaults 240, 0
    // and 50.
    struct Case {
        ST_KEYINFO key;
        BYTE firedKey, first, second;
    } cases[] = {{Rec(FIREKEY_FUNCTION, 0, 0, 0), 0, 0, 0}, {Rec(0x05000000), 240, 0, 50}};
    // From the low byte up, 0x03 is the first number 3, 0x50 the second number 80 and 0xF2 the key
    // 242.
    cases[0].key.dwParam = 0xF25003;
    cases[0].firedKey = 242;
    cases[0].first = 3;
    cases[0].second = 80;
    for (const Case& c : cases) {
        CFirekeyDlg dlg(&host_);
        // SetKey comes before Create: it fills the members, and the controls take their starting
        // values from them.
        dlg.SetKey(c.key);
        EXPECT_EQ(dlg.m_nKey, c.firedKey);
        EXPECT_EQ(dlg.m_nFirst, c.first);
        EXPECT_EQ(dlg.m_nSecond, c.second);
        ASSERT_TRUE(dlg.Create(host_.m_hWnd));
        EXPECT_EQ(dlg.m_editFirst.GetNumber(), c.first);
        EXPECT_EQ(dlg.m_editSecond.GetNumber(), c.second);
        EXPECT_EQ(dlg.m_comboKey.m_strText, vk_to_key_name(c.firedKey));
        dlg.DestroyWindow();
    }
    // Middle button with 3 and 80 is the parameter word 0xF25003.
    CFirekeyDlg dlg(&host_);
    ASSERT_TRUE(dlg.Create(host_.m_hWnd));
    // The chooser's entry value is not the key code: entry 3 ends up as 0xF2 in the word.
    dlg.m_comboKey.SelectValue(3);
    dlg.OnCommand(0, (LPARAM)dlg.m_comboKey.m_hWnd);
    dlg.m_editFirst.SetNumber(3);
    dlg.m_editSecond.SetNumber(80);
    dlg.OnOK();
    EXPECT_EQ(dlg.ParamWord(), 0xF25003u);
    // A key of 0 is refused with a message and the dialog stays.
    dlg.m_nKey = 0;
    // Run returns the texts of the boxes raised inside the lambda.
    auto boxes = probe_.Run([&] { dlg.OnOK(); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The value of key is invalid");
    dlg.DestroyWindow();
}

// The note under the key chooser wraps in the chooser's column: right of it, where the numbers'
// labels stand, the box looks as it does without the note.
TEST_F(PickDialogTest, TheRapidFireNoteStaysClearOfTheNumbersLabels) {
    // Builds the dialog with the given note and returns the pixels to the right of it, row by row,
    // so two results compare pixel for pixel. The checks inside are EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    auto shot = [&](const char* note) {
        EXPECT_TRUE(ui_text_document().SetDoc(std::string("<root><config><tc_ms9>Rapid fire</tc_ms9>"
                                                          "<tc_ms10>Interval (ms)</tc_ms10><tc_ms11>Shots</tc_ms11>"
                                                          "<tc_ms12>") +
                                              note + "</tc_ms12></config></root>"));
        // The texts have to be loaded before the dialog is created, or it would show the previous
        // note.
        load_ui_texts();
        CFirekeyDlg dlg(&host_);
        EXPECT_TRUE(dlg.Create(host_.m_hWnd));
        dlg.ShowWindow(SW_SHOW);
        dlg.Invalidate(TRUE);
        dlg.UpdateWindow();
        Pump();
        const RECT chooser = get_rect_in_parent(dlg.m_comboKey.m_hWnd, nullptr, dlg.m_hWnd);
        const RECT numbers = get_rect_in_parent(dlg.m_editSecond.m_hWnd, nullptr, dlg.m_hWnd);
        const ui::Bitmap b = ui::ReadWindowPixels(dlg.m_hWnd);
        std::vector<ui::ARGB> right;
        // The strip is up to 60 rows below the chooser, from 8 px left of the number field to the
        // window's right edge, cut off at the bitmap's height.
        for (int y = chooser.bottom; y < chooser.bottom + 60 && y < b.Height(); ++y)
            for (int x = numbers.left - 8; x < b.Width(); ++x) right.push_back(b.GetPixel(x, y));
        dlg.DestroyWindow();
        return right;
    };
    const auto without = shot("");
    const auto with = shot("The key is pressed repeatedly while the button is held.");
    // Two empty strips would compare equal and prove nothing.
    ASSERT_FALSE(without.empty());
    EXPECT_TRUE(with == without);
}

TEST_F(PickDialogTest, AMissingBackgroundClosesThePickerAndIsToldByTheRapidFireDialog) {
    // With a macro in the library, an empty one cannot be what closes the picker.
    AddMacro("any", 1);
    HideBackground();
    CPickMacroDlg pick(host_.m_hWnd);
    EXPECT_EQ(pick.DoModal(), IDCANCEL);
    CFirekeyDlg fire(&host_);
    // ASSERT_TRUE leaves only the lambda here; the box checks below still run.
    std::vector<std::string> boxes = probe_.Run([&] { ASSERT_TRUE(fire.Create(host_.m_hWnd)); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "pickfundlg.png missed");
    EXPECT_TRUE(IsWindow(fire.m_hWnd)) << "the dialog stays usable";
    fire.DestroyWindow();
}

}  // namespace
