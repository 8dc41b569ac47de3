/*
 * Checks where log lines go at each debug level tried, how they are stamped, cut and laid out, and
 * what happens when something else stands where Log.txt should be. The fixture points
 * XDG_DESKTOP_DIR at a temporary folder and collects the debugger output in a vector. A test picks
 * a level through Init, writes lines, then compares the vector and the file's text. Level 0 writes
 * nowhere, level 1 goes to the vector, and 2, 5 and -1 go to the file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "tests/support/planted.h"
#include "tests/support/test_support.h"

using testing_support::kEveryPlanted;
using testing_support::Plant;
using testing_support::Planted;
using testing_support::PlantedName;
using testing_support::ScopedEnv;
using testing_support::Standing;
using testing_support::TempDir;
using testing_support::WaitsOnFifo;

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_debugger_output_for_test([this](const std::string& s) { debugger_.push_back(s); });
    }
    // The hook goes first because its lambda holds this fixture; the restart at level 0 then
    // leaves logging off for the next test.
    void TearDown() override {
        set_debugger_output_for_test(nullptr);
        nDebugLevel = 0;
        init_log();
    }
    void Init(int32_t level) {
        nDebugLevel = level;
        init_log();
    }
    std::string File() { return base::ReadFileText(dir_.File("Log.txt")).value_or("<missing>"); }

    // Declared before desk_, whose initializer reads dir_.path().
    TempDir dir_;
    ScopedEnv desk_{"XDG_DESKTOP_DIR", dir_.path().c_str()};
    std::vector<std::string> debugger_;
};

}  // namespace

TEST_F(LogTest, LevelZeroWritesNothing) {
    dir_.Write("Log.txt", "old");
    Init(0);
    pfnLog("hello %d", 1);
    BYTE b[2] = {1, 2};
    log_hex(b, 2, 0, "x");
    EXPECT_TRUE(debugger_.empty());
    EXPECT_EQ(File(), "old");
}

TEST_F(LogTest, LevelOneGoesToTheDebuggerAndLeavesTheFile) {
    dir_.Write("Log.txt", "old");
    Init(1);
    pfnLog("hello %s", "there");
    // Both texts are longer than their function allows: the whole delivered string is cut to 8191
    // characters for pfnLogA and 511 for pfnLog.
    pfnLogA("%s", std::string(9000, 'n').c_str());
    pfnLog("%s", std::string(600, 'w').c_str());
    ASSERT_EQ(debugger_.size(), 3u);
    EXPECT_EQ(debugger_[0], "QX  hello there");
    EXPECT_EQ(debugger_[1].size(), 8191u);
    EXPECT_EQ(debugger_[2].size(), 511u);
    EXPECT_EQ(File(), "old");
}

TEST_F(LogTest, FileEntriesCarryTheStamp) {
    for (int32_t level : {2, 5, -1}) {
        SCOPED_TRACE(level);
        dir_.Write("Log.txt", "old");
        base::ScopedVirtualClock vc;
        SYSTEMTIME t{};
        t.wHour = 12;
        t.wMinute = 34;
        t.wSecond = 56;
        t.wMilliseconds = 789;
        vc->SetLocalTime(t);
        Init(level);
        pfnLog("first %d", 1);
        pfnLogA("%s", "");
        // The stamp is minutes, seconds and milliseconds, so hour 12 does not show. The newline
        // comes before each entry, not after it, and "old" is gone because the start replaced the
        // file. An empty text still makes an entry.
        EXPECT_EQ(File(), "\n34:56.789   first 1\n34:56.789   ");
        struct stat st;
        ASSERT_EQ(stat(dir_.File("Log.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_TRUE(debugger_.empty());
}

// Log.txt planted as each thing that must not be written through: the start puts a fresh empty
// file in its place (a folder stays, and the lines go to the debugger output), nothing waits on a
// FIFO, and the file a link leads to keeps its bytes and mode. The same things put in its place
// while the program runs: each line is refused, the debugger output says so, nothing waits.
TEST_F(LogTest, NothingPlantedAsTheLogIsWrittenThroughOrWaitedOn) {
    const std::string target = dir_.Write("mac.dct", "the library");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const std::string log = dir_.File("Log.txt");
    for (bool running : {false, true}) {
        for (Planted p : kEveryPlanted) {
            SCOPED_TRACE(std::string(PlantedName(p)) + (running ? ", put there while running" : ", at the start"));
            std::remove(log.c_str());
            rmdir(log.c_str());
            debugger_.clear();
            if (running) {
                Init(2);
                std::remove(log.c_str());  // the file the start made, taken away meanwhile
            }
            ASSERT_TRUE(Plant(p, log, target));
            // Taken after planting and before any line is logged, so a later difference comes from
            // the logging alone.
            const std::string planted = Standing(log), targetBefore = Standing(target);
            EXPECT_FALSE(WaitsOnFifo(
                [&] {
                    // In the start case the opening of the log runs inside the watched call too,
                    // since that is where a FIFO could block.
                    if (!running) Init(2);
                    pfnLog("line %d", 1);
                    pfnLogA("line %d", 2);
                },
                log));
            EXPECT_EQ(Standing(target), targetBefore);
            if (running) {
                EXPECT_EQ(Standing(log), planted);
                // One message for each of the two lines; the lines' own text is not passed on.
                EXPECT_EQ(debugger_.size(), 2u);
                for (const std::string& l : debugger_) EXPECT_EQ(l, "Open Log failed");
            } else if (p == Planted::Folder) {
                EXPECT_EQ(Standing(log), planted);
                // Three entries: the failure at the start, then both lines, which fall back to the
                // debugger output.
                ASSERT_EQ(debugger_.size(), 3u);
                EXPECT_EQ(debugger_[0], "QX  Open Log failed");
                EXPECT_EQ(debugger_[2], "QX  line 2");
            } else {
                EXPECT_TRUE(debugger_.empty());
                EXPECT_NE(File().find("line 2"), std::string::npos);
                struct stat st {};
                // lstat does not follow a link, so a link to a regular file would fail the next
                // check; a link count of 1 rules out a hard link to the target.
                ASSERT_EQ(lstat(log.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_nlink, 1u);
                EXPECT_EQ(st.st_mode & 0777, 0600u);
            }
        }
    }
}

TEST_F(LogTest, ConcurrentLinesAreAllKept) {
    Init(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) pfnLog("t%d line %d", t, i);
        });
    for (auto& th : threads) th.join();
    std::string f = File();
    size_t lines = 0;
    for (char c : f) lines += c == '\n';
    // Each entry brings exactly one newline, so 8 threads of 200 lines give 1600.
    EXPECT_EQ(lines, 1600u);
    EXPECT_NE(f.find("t7 line 199"), std::string::npos);
}

TEST_F(LogTest, HexDumps) {
    Init(1);
    BYTE three[3] = {0x01, 0x02, 0xAB};
    log_hex(three, 3, 0, "pre");
    BYTE four[4] = {1, 2, 3, 4};
    // The third argument is the bytes per line, 0 meaning all on one. Four bytes at two per line
    // end exactly on a break, which leaves the third, empty "QX  " entry.
    log_hex(four, 4, 2, nullptr);
    BYTE six[6] = {0, 1, 2, 3, 4, 5};
    log_hex_grouped("g", six, 6, 4, 2);
    std::vector<std::string> expected = {
        "QX  pre 01 02 ab ", "QX  01 02 ", "QX  03 04 ", "QX  ", "QX  g 00 01  02 03  ", "QX  g 04 05  ",
    };
    EXPECT_EQ(debugger_, expected);
    debugger_.clear();
    log_hex(nullptr, 3, 0, "p");
    log_hex(three, 0, 0, "p");
    EXPECT_TRUE(debugger_.empty());
}

TEST_F(LogTest, BufferFormatters) {
    char buf[LOG_BUFFER_CHARS] = {};
    BYTE abc[3] = {0x0A, 0x0B, 0x0C};
    append_hex_bytes(buf, 3, abc);
    EXPECT_STREQ(buf, "a,b,c");

    int32_t idx[2] = {3, 7};
    append_frame_indexes(buf, 2, idx);
    EXPECT_STREQ(buf, "BurnScreen: nFIndex[]=3,7");

    struct Case {
        UINT count;
        std::string expected;
    };
    std::string line40;
    for (int i = 0; i < 40; ++i) line40 += base::Format("%02x ", i) + ((i + 1) % 4 == 0 ? " " : "");
    // Lines hold 40 bytes, with an extra blank after every fourth byte only if another byte
    // follows. So 40 bytes end in a single blank and one newline, while 41 keep both blanks,
    // break, and put 28 on a second line.
    Case cases[] = {
        {5, "00 01 02 03  04 \n"},
        {40, line40.substr(0, line40.size() - 1) + "\n"},
        {41, line40 + "\n28 \n"},
    };
    BYTE data[64];
    for (int i = 0; i < 64; ++i) data[i] = (BYTE)i;
    for (const Case& c : cases) {
        char b[LOG_BUFFER_CHARS] = {};
        log_hex_block(b, data, c.count);
        EXPECT_EQ(std::string(b), c.expected) << c.count;
    }

    char small[8] = "abcdef";  // already holds capacity - 1 characters
    // With no room left the text stays as it is and the result is its length, 6.
    EXPECT_EQ(append_format(small, 7, "%s", "zz"), 6);
    EXPECT_STREQ(small, "abcdef");
    char room[8] = "ab";
    // "ab" plus eight characters needs 10 but only 7 fit: the start is kept, terminated, and -1
    // reports the cut.
    EXPECT_EQ(append_format(room, 8, "%s", "cdefghij"), -1);
    EXPECT_STREQ(room, "abcdefg");
    EXPECT_EQ(append_format(room, 0, "x"), 0);
}
