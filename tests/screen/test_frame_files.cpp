// The frame files rewritten as one set: a save killed at any rename or removal leaves, once the
// next start has run, wholly the old frames or wholly the new ones and no temporary file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/config.h"
#include "core/dev_helpers.h"
#include "platform/base/file_set.h"
#include "platform/base/files.h"
#include "screen/frame_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace {

// The kill: while armed, the process ends at once at its kill-th rename, unlink or remove, as a
// process killed between two of its steps does.
int gKillAt = -1;
int gCalls = 0;

void MaybeKill() {
    if (gKillAt >= 0 && gCalls++ == gKillAt) _exit(7);
}

template <class F>
F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
    MaybeKill();
    static auto real = Real<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}
extern "C" int unlink(const char* path) noexcept {
    MaybeKill();
    static auto real = Real<int (*)(const char*)>("unlink");
    return real(path);
}
extern "C" int remove(const char* path) noexcept {
    MaybeKill();
    static auto real = Real<int (*)(const char*)>("remove");
    return real(path);
}

namespace {

class FrameFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldDataDir_ = szDataDir;
        szDataDir = dir_.path() + "/";
        dev_.szName = "Birch 104S";
    }
    void TearDown() override { szDataDir = oldDataDir_; }

    std::string Folder() const { return get_dev_data_dir(&dev_); }
    // The device folder with n frames of colours base, base + 1, ... and the delay file only.
    void Fresh(int n, ui::ARGB base) {
        ASSERT_TRUE(base::MakeDirs(Folder()));
        for (const base::DirEntry& e : base::ListDir(Folder())) ASSERT_EQ(unlink((Folder() + e.name).c_str()), 0);
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(ui::SavePng(ui::Bitmap(16, 8, base + i), get_screen_image_path(i, &dev_)));
        ASSERT_TRUE(base::AtomicWriteFile(Folder() + "gif_delay.gcc", "\x64\0\0\0", 4));
    }
    // Every file name in the device folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const base::DirEntry& e : base::ListDir(Folder())) out.push_back(e.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The names of a set of n frames with the delay file.
    static std::vector<std::string> SetNames(int n) {
        std::vector<std::string> out{"gif_delay.gcc"};
        for (int i = 0; i < n; ++i) out.push_back("screen_img" + std::to_string(i) + ".png");
        std::sort(out.begin(), out.end());
        return out;
    }
    // The colour of frame files 0 .. n-1.
    std::vector<ui::ARGB> Colours(int n) const {
        std::vector<ui::ARGB> out;
        for (int i = 0; i < n; ++i) out.push_back(ui::LoadBitmapFile(get_screen_image_path(i, &dev_)).GetPixel(3, 3));
        return out;
    }

    testing_support::TempDir dir_;
    std::string oldDataDir_;
    ST_DEV dev_;
};

TEST_F(FrameFilesTest, ASaveKilledAtAnyRenameOrRemovalLeavesTheOldOrTheNewSetAfterTheNextStart) {
    struct Case {
        int oldCount, newCount;
    } cases[] = {{3, 2}, {2, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.oldCount) + " frames replaced by " + std::to_string(c.newCount));
        const ui::ARGB oldBase = 0xFF0000A0, newBase = 0xFF00B000;
        std::vector<ui::ARGB> oldColours, newColours;
        for (int i = 0; i < c.oldCount; ++i) oldColours.push_back(oldBase + i);
        for (int i = 0; i < c.newCount; ++i) newColours.push_back(newBase + i);
        std::vector<ui::Bitmap> frames;
        for (int i = 0; i < c.newCount; ++i) frames.emplace_back(16, 8, newBase + i);
        std::vector<const ui::Bitmap*> pointers;
        for (const ui::Bitmap& b : frames) pointers.push_back(&b);
        bool sawOld = false, sawNew = false, finished = false;
        for (int kill = 0; !finished && kill < 100; ++kill) {
            SCOPED_TRACE("killed at step " + std::to_string(kill));
            Fresh(c.oldCount, oldBase);
            fflush(nullptr);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                gCalls = 0;
                gKillAt = kill;
                replace_frame_files(&dev_, pointers, 512);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            finished = WEXITSTATUS(status) == 0;
            // The next start, as the program's own does it.
            recover_data_file_sets(szDataDir);
            base::RemoveTemporariesOfOthers(szDataDir, 1, is_data_file_name);
            const std::vector<std::string> names = Names();
            if (names == SetNames(c.newCount) && Colours(c.newCount) == newColours) {
                sawNew = true;
            } else {
                // Wholly the old set, and never again once the new one was there.
                EXPECT_FALSE(sawNew);
                EXPECT_EQ(names, SetNames(c.oldCount));
                EXPECT_EQ(Colours(c.oldCount), oldColours);
                sawOld = true;
            }
        }
        EXPECT_TRUE(finished);
        EXPECT_TRUE(sawOld);
        EXPECT_TRUE(sawNew);
    }
}

// Only a journal of our own set, under its own name and naming its own frames only, acts at the
// start; any other is left as it is, with a log line, and so is every file it names.
TEST_F(FrameFilesTest, AJournalThatIsNotOneOfOurSetsIsLeftAlone) {
    struct Case {
        const char* what;
        std::string journal;  // below the data folder
        std::string text;
    } cases[] = {
        {"a name of no set of ours beside the stores", "mac.journal",
         "quill file set\ncommitted\nd mac.dct\nd gSetting.dct\nd Register.dct\n"},
        {"a name of no set of ours in the device folder", "Birch 104S/profile.journal",
         "quill file set\ncommitted\nd profile.dct\n"},
        {"the frame set naming the device's store", "Birch 104S/screen_img.journal",
         "quill file set\ncommitted\nd profile.dct\n"},
        {"the frame set naming a frame and a store", "Birch 104S/screen_img.journal",
         "quill file set\ncommitted\nw screen_img0.png\nd profile.dct\n"},
        {"the frame set naming a frame of another name", "Birch 104S/screen_img.journal",
         "quill file set\ncommitted\nd screen_img00.png\nd screen_img512.png\nd screen_img1.png.new\n"},
        {"the frame set undoing a store's staged file", "screen_img.journal",
         "quill file set\nprepared\nw gSetting.dct\n"},
        {"the frame set naming a file outside the folder", "Birch 104S/screen_img.journal",
         "quill file set\ncommitted\nd ../victim.txt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh(1, 0xFF102030);
        std::vector<std::string> files = {"victim.txt",
                                          "mac.dct",
                                          "gSetting.dct",
                                          "gSetting.dct.new",
                                          "Register.dct",
                                          "Birch 104S/profile.dct",
                                          "Birch 104S/screen_img0.png.new",
                                          "Birch 104S/screen_img00.png",
                                          "Birch 104S/screen_img512.png",
                                          "Birch 104S/screen_img1.png.new"};
        for (const std::string& f : files) dir_.Write(f, "keep " + f);
        const std::string journal = szDataDir + c.journal;
        ASSERT_TRUE(base::AtomicWriteFile(journal, c.text.data(), c.text.size()));
        testing_support::LogCapture log;
        recover_data_file_sets(szDataDir);
        for (const std::string& f : files) EXPECT_EQ(base::ReadFileText(szDataDir + f).value_or(""), "keep " + f) << f;
        EXPECT_EQ(Colours(1), std::vector<ui::ARGB>{0xFF102030});
        EXPECT_EQ(base::ReadFileText(journal).value_or(""), c.text);
        EXPECT_EQ(log.CountContaining("File set journal left alone"), 1);
        EXPECT_TRUE(log.Has(journal));
        ::unlink(journal.c_str());
    }
}

// A journal under a name that is no set of ours, a near-name of the frame set's among them, is
// left alone even when it lists only frame files: the frames, their staged files and the journal
// stay, and the log line says why.
TEST_F(FrameFilesTest, AJournalUnderANameOfNoSetOfOursIsLeftAloneWhateverItLists) {
    const char* names[] = {"mac.journal",         "profile.journal",   "screen_img0.journal",
                           "screen_imgs.journal", "screen_im.journal", "img.journal"};
    const char* texts[] = {"quill file set\ncommitted\nw screen_img0.png\nd screen_img1.png\n",
                           "quill file set\nprepared\nw screen_img0.png\nw screen_img1.png\n"};
    for (const char* name : names) {
        for (const std::string text : texts) {
            SCOPED_TRACE(std::string(name) + ": " + text);
            Fresh(2, 0xFF405060);
            ASSERT_TRUE(ui::SavePng(ui::Bitmap(16, 8, 0xFF00FF00), get_screen_image_path(0, &dev_) + ".new"));
            ASSERT_TRUE(ui::SavePng(ui::Bitmap(16, 8, 0xFF00FF01), get_screen_image_path(1, &dev_) + ".new"));
            const std::string journal = Folder() + name;
            ASSERT_TRUE(base::AtomicWriteFile(journal, text.data(), text.size()));
            testing_support::LogCapture log;
            recover_data_file_sets(szDataDir);
            std::vector<std::string> expect = {"gif_delay.gcc",   name,
                                               "screen_img0.png", "screen_img0.png.new",
                                               "screen_img1.png", "screen_img1.png.new"};
            std::sort(expect.begin(), expect.end());
            EXPECT_EQ(Names(), expect);
            EXPECT_EQ(Colours(2), (std::vector<ui::ARGB>{0xFF405060, 0xFF405061}));
            EXPECT_EQ(base::ReadFileText(journal).value_or(""), text);
            EXPECT_EQ(log.Count("File set journal left alone (no set of ours): " + journal), 1);
            ::unlink(journal.c_str());
        }
    }
}

// A set the program itself cut off still finishes at the start beside a journal left alone.
TEST_F(FrameFilesTest, ARealInterruptedFrameSetStillFinishesBesideAForeignJournal) {
    Fresh(2, 0xFF000010);
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(16, 8, 0xFF00FF00), get_screen_image_path(0, &dev_) + ".new"));
    const std::string text = "quill file set\ncommitted\nw screen_img0.png\nd screen_img1.png\n";
    ASSERT_TRUE(base::AtomicWriteFile(Folder() + "screen_img.journal", text.data(), text.size()));
    const std::string foreign = dir_.Write("mac.journal", "quill file set\ncommitted\nd mac.dct\n");
    dir_.Write("mac.dct", "macros");
    recover_data_file_sets(szDataDir);
    EXPECT_EQ(Names(), SetNames(1));
    EXPECT_EQ(Colours(1), std::vector<ui::ARGB>{0xFF00FF00});
    EXPECT_TRUE(base::FileExists(foreign));
    EXPECT_EQ(base::ReadFileText(szDataDir + "mac.dct").value_or(""), "macros");
}

}  // namespace
