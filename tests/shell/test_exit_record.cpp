// What an exit that asked nobody could not keep: the record it writes in the data folder, and the
// next start's box that tells it once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>

#include "core/stores.h"
#include "platform/base/files.h"
#include "shell/exit_record.h"
#include "tests/shell/shell_fixture.h"
#include "tests/shell/update_fixture.h"
#include "tests/support/waits.h"

namespace {

// Runs the main window until the boxes of its start were answered, then posts the exit's message;
// the texts of every box shown, in order.
std::vector<std::string> RunToTheExit(UINT msg, WPARAM w, const std::function<void()>& atExit = nullptr) {
    std::atomic<bool> confirm{true};
    std::vector<std::string> told;
    {
        SkinnedBoxes boxes(&confirm);
        TestMain dlg;
        bool asked = false;
        dlg.onInit = [&](TestMain* d) { d->SetTimer(1, 10); };
        dlg.onTimer = [&](TestMain* d) {
            for (std::string& t : boxes.Take()) told.push_back(std::move(t));
            // A box of the start was posted before the first tick: it is answered by now.
            if (asked || FindWindow(nullptr, kMsgTopWindowTitle)) return;
            asked = true;
            if (atExit) atExit();
            d->PostMessage(msg, w, 0);
        };
        dlg.DoModal();
        testing_support::WaitUntil([&] { return !FindWindow(nullptr, kMsgTopWindowTitle); });
        for (std::string& t : boxes.Take()) told.push_back(std::move(t));
    }
    return told;
}

TEST(ExitRecord, EveryWholeLineOfEitherKindIsReadOnceAndNothingElse) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> stores, devices;
    } cases[] = {
        {"the room the start takes", std::string(kExitRecordRoom, '\n'), {}, {}},
        {"both kinds, in order",
         "store /d/mac.dct\ndevice Elm 104R\nstore /d/gSetting.dct\n",
         {"/d/mac.dct", "/d/gSetting.dct"},
         {"Elm 104R"}},
        {"a name twice", "device Elm 104R\ndevice Elm 104R\n", {}, {"Elm 104R"}},
        {"a last line cut off", "store /d/mac.dct\ndevice Elm", {"/d/mac.dct"}, {}},
        {"other lines, empty names, a NUL", std::string("stores x\ndevice \nstore a\0b\n\nfoo\n", 33), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ST_EXITRECORD r = parse_exit_record(c.text);
        EXPECT_EQ(r.stores, c.stores);
        EXPECT_EQ(r.devices, c.devices);
        EXPECT_EQ(parse_exit_record(exit_record_text(r)).stores, c.stores) << "written as read";
    }
}

// The room is taken while the program runs; the exit with nothing to tell leaves no record.
TEST_F(ShellTest, WhatTheLastExitDidNotKeepIsToldOnceAtTheNextStart) {
    const std::string path = dir_.File(kExitRecordName);
    ST_EXITRECORD last;
    last.stores = {dir_.File("mac.dct"), dir_.File("gSetting.dct")};
    last.devices = {"Elm 104R"};
    ASSERT_TRUE(write_exit_record(last));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        int64_t room = -1;
        const std::vector<std::string> told =
            RunToTheExit(WM_COMMAND, ID_TRAY_EXIT, [&] { room = base::FileSize(path); });
        EXPECT_EQ(room, (int64_t)kExitRecordRoom);
        EXPECT_EQ(told, run == 0 ? std::vector<std::string>{exit_record_box_text(last)} : std::vector<std::string>{});
        EXPECT_FALSE(base::FileExists(path));
    }
    const std::string text = exit_record_box_text(last);
    for (const std::string& name : {last.stores[0], last.stores[1], last.devices[0]})
        EXPECT_NE(text.find("\n" + name), std::string::npos) << text;
}

// A store the exit cannot keep (refused at the start: a FIFO stands under its name) is told by
// the exit's box when the user asked for the exit, and written down for the next start when the
// session's end asked nobody.
TEST_F(ShellTest, TheStoresASessionsEndCouldNotKeepAreWrittenDownTheUsersExitTellsThem) {
    const std::string path = dir_.File(kExitRecordName), store = dir_.File("gSetting.dct");
    ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
    for (const bool sessionEnd : {true, false}) {
        SCOPED_TRACE(sessionEnd ? "the session's end" : "the user's exit");
        take_exit_record();
        std::vector<std::string> told =
            RunToTheExit(sessionEnd ? WM_QUERYENDSESSION : WM_COMMAND, sessionEnd ? 0 : ID_TRAY_EXIT);
        ASSERT_FALSE(told.empty());
        told.erase(told.begin());  // the start's
        const ST_EXITRECORD written = parse_exit_record(base::ReadFileText(path).value_or(""));
        if (sessionEnd) {
            EXPECT_TRUE(told.empty());
            EXPECT_EQ(written.stores, std::vector<std::string>{store});
        } else {
            EXPECT_EQ(told, std::vector<std::string>{store_box_text("tc_store_not_kept", {store})});
            EXPECT_FALSE(base::FileExists(path));
        }
    }
}

}  // namespace
