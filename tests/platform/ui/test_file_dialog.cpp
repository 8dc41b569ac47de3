// The file question's answers: queued paths with the default extension added, cancel, none queued,
// the replace question of a save, the automation command that queues them, and the folder each
// question opens in.
#include <gtest/gtest.h>

#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/xdg.h"
#include "platform/ui/file_dialog.h"
#include "tests/platform/ui/ui_test_util.h"
#include "tests/support/test_support.h"

namespace {

TEST(FileDialog, AnswersComeFromTheQueue) {
    testing_support::TempDir dir;
    ui::ClearFileDialogAnswers();
    const std::string plain = dir.path() + "/mine", dotted = dir.path() + "/mine.bin";
    EXPECT_EQ(ui::RunFileDialogCommand(" " + plain + " "), "ok");
    EXPECT_EQ(ui::RunFileDialogCommand("cancel"), "ok");
    EXPECT_EQ(ui::RunFileDialogCommand(""), "error: filedialog <path>|cancel|last");
    ui::QueueFileDialogAnswer(dotted);
    CFileDialog open(true, "kvx", "", 0, "kvx(*.kvx)|*.kvx|");
    ASSERT_EQ(open.DoModal(), IDOK);
    EXPECT_EQ(open.GetPathName(), plain + ".kvx");
    EXPECT_EQ(open.GetFileTitle(), "mine");
    EXPECT_EQ(open.DoModal(), IDCANCEL);  // the queued cancel
    ASSERT_EQ(open.DoModal(), IDOK);
    EXPECT_EQ(open.GetPathName(), dotted);  // an extension of its own stays
    EXPECT_EQ(open.DoModal(), IDCANCEL);    // nothing queued

    // A save over an existing file asks first; "no" cancels.
    ASSERT_TRUE(base::AtomicWriteFile(dotted, "x", 1));
    base::RecordingMessageSink boxes(IDNO);
    CFileDialog save(false, "kvx", "mine.kvx", OFN_OVERWRITEPROMPT, "kvx(*.kvx)|*.kvx|");
    ui::QueueFileDialogAnswer(dotted);
    EXPECT_EQ(save.DoModal(), IDCANCEL);
    ASSERT_EQ(boxes.Messages().size(), 1u);
    ui::QueueFileDialogAnswer(dir.path() + "/new");
    EXPECT_EQ(save.DoModal(), IDOK);
    EXPECT_EQ(boxes.Messages().size(), 1u);
}

// Each question takes its texts from the program's source when it is asked (the chooser's title,
// the replace question's title and text with the file's name for each %s and nothing else of it
// read as a format), English for a text the source leaves empty or without a source; `filedialog
// last` tells the last question, also one a queued answer took.
class FileDialogTexts : public uitest::HeadlessTest {};

TEST_F(FileDialogTexts, TheQuestionsAskInTheProgramsWords) {
    testing_support::TempDir dir;
    ui::ClearFileDialogAnswers();
    ui::HeadlessPresenter* headless = ui::GetHeadlessPresenter();
    ASSERT_NE(headless, nullptr);
    std::string open = "Öffnen";
    ui::SetFileDialogTextSource([&open] {
        return ui::FileDialogTexts{open, "Speichern unter", "", "„%s“ gibt es: %d%% ersetzen? (%s)", "Öffnen",
                                   "",   "Abbrechen"};
    });
    EXPECT_EQ(CFileDialog(true, "kvx", "", 0, "Bilder \"alle\"|*.png;*.gif|kvx (*.kvx)|*.kvx|").DoModal(), IDCANCEL);
    EXPECT_EQ(headless->LastFileChooser().title, "Öffnen");
    EXPECT_EQ(headless->LastFileChooser().acceptButton, "Öffnen");
    EXPECT_EQ(headless->LastFileChooser().cancelButton, "Abbrechen");
    EXPECT_EQ(
        ui::RunFileDialogCommand("last"),
        "ok open \"Öffnen\" accept=\"Öffnen\" cancel=\"Abbrechen\" filters=\"Bilder \\\"alle\\\"\",\"kvx (*.kvx)\"");
    open = "Ouvrir";  // the source is asked again by each question
    EXPECT_EQ(CFileDialog(true, "kvx", "", 0, "").DoModal(), IDCANCEL);
    EXPECT_EQ(headless->LastFileChooser().title, "Ouvrir");
    EXPECT_EQ(CFileDialog(false, "kvx", "mine", 0, "").DoModal(), IDCANCEL);
    EXPECT_EQ(headless->LastFileChooser().title, "Speichern unter");
    EXPECT_EQ(headless->LastFileChooser().acceptButton, "Save");  // left empty: English
    EXPECT_EQ(headless->LastFileChooser().cancelButton, "Abbrechen");

    const std::string there = dir.path() + "/x.kvx";
    ASSERT_TRUE(base::AtomicWriteFile(there, "x", 1));
    {
        base::RecordingMessageSink boxes(IDNO);
        ui::QueueFileDialogAnswer(there);
        const int asked = headless->FileChoosers();
        EXPECT_EQ(CFileDialog(false, "kvx", "mine", OFN_OVERWRITEPROMPT, "").DoModal(), IDCANCEL);
        EXPECT_EQ(headless->FileChoosers(), asked);  // the queue answered
        EXPECT_EQ(ui::RunFileDialogCommand("last"),
                  "ok save \"Speichern unter\" accept=\"Save\" cancel=\"Abbrechen\" filters=");
        ASSERT_EQ(boxes.Messages().size(), 1u);
        EXPECT_EQ(boxes.Messages()[0].text, "„x.kvx“ gibt es: %d%% ersetzen? (x.kvx)");
        EXPECT_EQ(boxes.Messages()[0].title, "Confirm Save As");
        EXPECT_EQ(boxes.Messages()[0].type & 0xF, MB_YESNO);
    }
    ui::SetFileDialogTextSource(nullptr);
    EXPECT_EQ(CFileDialog(false, "kvx", "mine", 0, "").DoModal(), IDCANCEL);
    EXPECT_EQ(headless->LastFileChooser().title, "Save As");
    EXPECT_EQ(headless->LastFileChooser().acceptButton, "Save");
    EXPECT_EQ(headless->LastFileChooser().cancelButton, "Cancel");
    base::RecordingMessageSink boxes(IDNO);
    ui::QueueFileDialogAnswer(there);
    EXPECT_EQ(CFileDialog(false, "kvx", "mine", OFN_OVERWRITEPROMPT, "").DoModal(), IDCANCEL);
    ASSERT_EQ(boxes.Messages().size(), 1u);
    EXPECT_EQ(boxes.Messages()[0].text, "x.kvx already exists.\nDo you want to replace it?");
}

// A language that leaves any one of the texts out: that text is the English one and each other is
// the language's; an open question without its button's text asks with "Open" on it.
TEST_F(FileDialogTexts, EachTextALanguageLacksIsTheEnglishOne) {
    ui::ClearFileDialogAnswers();
    using Field = std::string ui::FileDialogTexts::*;
    const Field fields[] = {&ui::FileDialogTexts::open,         &ui::FileDialogTexts::saveAs,
                            &ui::FileDialogTexts::replaceTitle, &ui::FileDialogTexts::replace,
                            &ui::FileDialogTexts::openButton,   &ui::FileDialogTexts::saveButton,
                            &ui::FileDialogTexts::cancelButton};
    const ui::FileDialogTexts english,
        german{"Öffnen", "Speichern unter", "Ersetzen?", "%s ersetzen?", "Öffnen!", "Speichern", "Abbrechen"};
    for (Field lacking : fields) {
        ui::FileDialogTexts lang = german;
        lang.*lacking = "";
        ui::SetFileDialogTextSource([lang] { return lang; });
        ui::FileDialogTexts want = german;
        want.*lacking = english.*lacking;
        const ui::FileDialogTexts got = ui::CurrentFileDialogTexts();
        for (Field f : fields) EXPECT_EQ(got.*f, want.*f) << "lacking " << english.*lacking;
        EXPECT_EQ(CFileDialog(true, "kvx", "", 0, "").DoModal(), IDCANCEL);
        EXPECT_EQ(ui::RunFileDialogCommand("last"), "ok open \"" + want.open + "\" accept=\"" + want.openButton +
                                                        "\" cancel=\"" + want.cancelButton + "\" filters=")
            << "lacking " << english.*lacking;
    }
    ui::SetFileDialogTextSource(nullptr);
}

// The chooser opens in the folder of the same question's last choice in this run (a queued answer
// is a choice too), else in the home folder, never in the program's working folder; a suggested
// name with a folder of its own opens there.
class FileDialogFolders : public uitest::HeadlessTest {};

TEST_F(FileDialogFolders, EachQuestionOpensWhereItsLastChoiceWasElseAtHome) {
    testing_support::TempDir dir;
    ASSERT_TRUE(base::MakeDirs(dir.path() + "/profiles") && base::MakeDirs(dir.path() + "/macros"));
    ui::ClearFileDialogAnswers();
    ui::ForgetFileDialogFolders();
    ui::HeadlessPresenter* headless = ui::GetHeadlessPresenter();
    ASSERT_NE(headless, nullptr);
    const std::string home = base::HomeDir();
    ASSERT_FALSE(home.empty());
    auto ask = [&](const char* question, bool open, const std::string& name = "") {
        CFileDialog d(open, "kvx", name, 0, "kvx(*.kvx)|*.kvx|", nullptr, question);
        const int before = headless->FileChoosers();
        EXPECT_EQ(d.DoModal(), IDCANCEL);  // the headless chooser cancels
        EXPECT_EQ(headless->FileChoosers(), before + 1);
        return headless->LastFileChooser().currentFolder;
    };
    EXPECT_EQ(ask("profile export", false, "mine"), home);
    EXPECT_EQ(ask("macro import", true), home);
    // Choices: an export into profiles/, an import from macros/.
    ui::QueueFileDialogAnswer(dir.path() + "/profiles/mine.kvx");
    ASSERT_EQ(CFileDialog(false, "kvx", "mine", 0, "", nullptr, "profile export").DoModal(), IDOK);
    ui::QueueFileDialogAnswer(dir.path() + "/macros/a.mcr");
    ASSERT_EQ(CFileDialog(true, "mcr", "", 0, "", nullptr, "macro import").DoModal(), IDOK);
    EXPECT_EQ(ask("profile export", false, "mine"), dir.path() + "/profiles");
    EXPECT_EQ(ask("macro import", true), dir.path() + "/macros");
    EXPECT_EQ(ask("profile import", true), home);  // another question: its own folder
    EXPECT_EQ(ask("profile export", false, dir.path() + "/macros/x"), dir.path() + "/macros");
    // A cancel keeps the last choice.
    ui::QueueFileDialogAnswer(std::nullopt);
    EXPECT_EQ(CFileDialog(false, "kvx", "mine", 0, "", nullptr, "profile export").DoModal(), IDCANCEL);
    EXPECT_EQ(ask("profile export", false, "mine"), dir.path() + "/profiles");
    ui::ForgetFileDialogFolders();
}

}  // namespace
