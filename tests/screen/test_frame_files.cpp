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
            base::RecoverFileSets(szDataDir, 1);
            base::RemoveTemporariesOfOthers(szDataDir, 1);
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

TEST_F(FrameFilesTest, AJournalThatNamesFilesOutsideTheFolderIsLeftAlone) {
    Fresh(1, 0xFF102030);
    const std::string victim = dir_.Write("victim.txt", "keep");
    const std::string journal = Folder() + "screen_img.journal";
    const std::string text = "quill file set\ncommitted\nd ../victim.txt\n";
    ASSERT_TRUE(base::AtomicWriteFile(journal, text.data(), text.size()));
    base::RecoverFileSets(szDataDir, 1);
    EXPECT_TRUE(base::FileExists(victim));
    EXPECT_TRUE(base::FileExists(journal));
}

}  // namespace
