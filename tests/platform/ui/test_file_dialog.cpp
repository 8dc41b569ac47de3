// The file question's answers: queued paths with the default extension added, cancel, none queued,
// the replace question of a save, and the automation command that queues them.
#include <gtest/gtest.h>

#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/ui/file_dialog.h"
#include "tests/support/test_support.h"

namespace {

TEST(FileDialog, AnswersComeFromTheQueue) {
    testing_support::TempDir dir;
    ui::ClearFileDialogAnswers();
    const std::string plain = dir.path() + "/mine", dotted = dir.path() + "/mine.bin";
    EXPECT_EQ(ui::RunFileDialogCommand(" " + plain + " "), "ok");
    EXPECT_EQ(ui::RunFileDialogCommand("cancel"), "ok");
    EXPECT_EQ(ui::RunFileDialogCommand(""), "error: filedialog <path>|cancel");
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

}  // namespace
