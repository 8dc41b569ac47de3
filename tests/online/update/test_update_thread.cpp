// The update check against a server's update folder: what a user's and an automatic check offer,
// download and report to the preferences page, and what the page does with the downloaded file
// (the desktop's opener is a fake one first in PATH that writes down its folder and arguments).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/dev_helpers.h"
#include "core/hid_dev.h"
#include "online/http_client.h"
#include "online/update.h"
#include "platform/base/files.h"
#include "platform/base/private_folder.h"
#include "platform/base/text.h"
#include "platform/net/tcp.h"
#include "tests/online/update/web_stub.h"
#include "tests/shell/prefs_fixture.h"
#include "tests/shell/update_fixture.h"
#include "tests/support/stand_in_process.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/user_namespace.h"

namespace {

using testing_support::Pump;
using update_tests::Ok;
using update_tests::Reply;
using update_tests::Status;
using update_tests::WebStub;

struct FwDev : CHidDev {
    explicit FwDev(int32_t ver) { m_nVer = ver; }
};

std::string Description(const std::string& drv, const std::string& devs = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><update>" + drv + devs + "</update>";
}
std::string Drv(const std::string& version, const std::string& file) {
    return "<drv version=\"" + version + "\" file=\"" + file + "\"/>";
}
std::string Dev(const std::string& uid, const std::string& version, const std::string& file) {
    return "<dev uid=\"" + uid + "\" version=\"" + version + "\" file=\"" + file + "\"/>";
}

class UpdateCheck : public PrefsTest {
protected:
    void SetUp() override {
        PrefsTest::SetUp();
        gVar.Ver = 0x105;
        gVar.bUpdateByLocal = 0;
        cfgUPD = ST_UPDCFG{};
        web_ = std::make_unique<WebStub>([this](const std::string& target) {
            std::lock_guard lk(mu_);
            auto it = files_.find(target);
            return it == files_.end() ? Status(404) : it->second;
        });
        const std::string server = web_->Address();
        set_update_server_for_test(&server);
        // The fake opener: its folder and each argument on a line of their own; then it ends with
        // $OPENER_EXIT (0 when unset). With $OPENER_RELEASE set it first waits (at most 30 s) for
        // that file, and removes it.
        opened_ = dir_.File("opened.txt");
        const std::string gio = dir_.Write(
            "bin/gio",
            "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > '" + opened_ +
                "'\nif [ -n \"$OPENER_RELEASE\" ]; then\n  i=0\n"
                "  while [ ! -e \"$OPENER_RELEASE\" ] && [ $i -lt 1500 ]; do /bin/sleep 0.02; i=$((i+1)); done\n"
                "  /bin/rm -f \"$OPENER_RELEASE\"\nfi\nexit ${OPENER_EXIT:-0}\n");
        ::chmod(gio.c_str(), 0755);
        path_.emplace("PATH", dir_.File("bin").c_str());
        // The waits a loaded machine needs: a test process held up for a moment (descheduled,
        // paging) must not fail an exchange the server answers. A case that waits for a
        // time-out sets its own short one.
        timeout_.emplace("QUILL_NET_TIMEOUT_MS", "20000");
        kb_ = Record(DEV_TYPE_KEYBOARD);
        kb_.szUID = "cd3";
        kb_.pHidDev = std::make_shared<FwDev>(0x105);
        Open(kb_);
        main_.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 10, 10}, nullptr, 0);
        g_pMainDlg = &main_;
        boxes_.emplace(&confirm_);
    }
    void TearDown() override {
        boxes_.reset();
        g_pMainDlg = nullptr;
        main_.DestroyWindow();
        kb_.pHidDev.reset();
        set_update_server_for_test(nullptr);
        web_.reset();
        cfgUPD = ST_UPDCFG{};
        PrefsTest::TearDown();
    }
    void Serve(const std::string& target, Reply reply) {
        std::lock_guard lk(mu_);
        files_[target] = std::move(reply);
    }
    void ServeDescription(const std::string& xml) { Serve("/update/quill/update_version.xml", Ok(xml)); }
    // One check on a thread of its own, this thread serving its questions and the page's messages
    // until it ended and its reports were handled.
    void Run(int kind, int automatic) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            UpdateThread(ST_UPDPARAM{&Page(), &kb_, kind, automatic});
            done = true;
        });
        while (!done) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        t.join();
        Pump();
    }
    std::vector<std::string> Boxes() { return boxes_->Take(); }
    static std::vector<std::string> Texts(std::initializer_list<const char*> keys) {
        std::vector<std::string> out;
        for (const char* k : keys) out.push_back(get_ui_text(k));
        return out;
    }
    // The fake opener's lines (its folder, then its arguments), none when it did not run.
    std::vector<std::string> Opened() {
        std::vector<std::string> lines;
        if (!testing_support::WaitUntil([&] { return base::FileExists(opened_); }, 300)) return lines;
        testing_support::WaitUntil([&] { return base::ReadFileText(opened_).value_or("").ends_with("\n"); }, 2000);
        std::string text = base::ReadFileText(opened_).value_or("");
        ::unlink(opened_.c_str());
        for (size_t at = 0; at < text.size();) {
            size_t eol = text.find('\n', at);
            lines.push_back(text.substr(at, eol - at));
            at = eol + 1;
        }
        return lines;
    }
    int Requests(const std::string& target) {
        int n = 0;
        for (const std::string& t : web_->Targets()) n += t.substr(0, t.find('?')) == target ? 1 : 0;
        return n;
    }
    // The download folder, with and without its closing '/'.
    static std::string Downloads() { return update_download_dir(); }
    static std::string DownloadFolder() { return base::DirName(update_download_dir()); }
    // Until the page has the opener's result (its timer is gone).
    bool OpenerDone() {
        return testing_support::WaitUntil([&] {
            Pump();
            return !GetTimerState(Page().m_hWnd, TIMER_PREF_OPENER, nullptr);
        });
    }

    std::mutex mu_;
    std::map<std::string, Reply> files_;
    std::unique_ptr<WebStub> web_;
    std::optional<testing_support::ScopedEnv> path_, timeout_;
    std::string opened_;
    ST_DEV kb_;
    MainStandIn main_;
    std::atomic<bool> confirm_{false};
    std::optional<SkinnedBoxes> boxes_;
};

TEST_F(UpdateCheck, TheDriverIsOfferedOnlyWhenItsVersionIsAboveOurs) {
    struct Case {
        const char* what;
        std::string drv;
        bool offered;
    } cases[] = {
        {"106", Drv("106", "s.bin"), true},
        {"0x106", Drv("0x106", "s.bin"), true},
        {"105", Drv("105", "s.bin"), false},
        {"0x104", Drv("0x104", "s.bin"), false},
        {"1.06", Drv("1.06", "s.bin"), false},
        {"no drv element", "", false},
        {"negative", Drv("ffffffff", "s.bin"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cfgUPD = ST_UPDCFG{};
        ServeDescription(Description(c.drv));
        Run(UPDATE_KIND_DRIVER, 0);  // asked and declined, or told it is up to date
        EXPECT_EQ(Boxes(), Texts({c.offered ? "tc_update2" : "tc_update3"}));
        EXPECT_EQ(Requests("/update/quill/s.bin"), 0);
    }
}

TEST_F(UpdateCheck, AnAgreedDriverIsDownloadedAndOpenedWithoutAShellAndTheProgramEnds) {
    const std::string name = "setup; touch x.bin";
    ServeDescription(Description(Drv("0x106", "win/" + name)));
    Serve("/update/quill/win/setup;%20touch%20x.bin", Ok(std::string(1048576, 'd')));
    confirm_ = true;
    Run(UPDATE_KIND_DRIVER, 0);
    ASSERT_TRUE(OpenerDone());
    // In the download folder under its plain name.
    const std::string path = Downloads() + "setup_touch_x.bin";
    EXPECT_EQ(Downloads(), dir_.File("cache/quill/downloads/"));
    EXPECT_EQ(Boxes(), Texts({"tc_update2"}));
    EXPECT_EQ(Page().m_strDriverFile, path);
    EXPECT_EQ(Opened(), (std::vector<std::string>{DownloadFolder(), "open", path}));
    EXPECT_FALSE(base::FileExists(Downloads() + "x"));
    EXPECT_FALSE(base::FileExists(szDataDir + name));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The bar followed the download and went away; the program is on its way out.
    EXPECT_EQ(Page().m_sliderDownload.CurValue(), 100);
    EXPECT_FALSE(::IsWindowVisible(Page().m_sliderDownload.m_hWnd));
    EXPECT_FALSE(::IsWindowVisible(main_.m_hWnd));
    EXPECT_EQ(main_.exits, 1);

    // The next check does not take the file that is there: it is downloaded anew.
    main_.exits = 0;
    Run(UPDATE_KIND_DRIVER, 0);
    ASSERT_TRUE(OpenerDone());
    EXPECT_TRUE(Logged(path + " is there already: removed, downloaded anew"));
    EXPECT_EQ(Requests("/update/quill/win/setup;%20touch%20x.bin"), 2);
    EXPECT_EQ(Opened().size(), 3u);
}

TEST_F(UpdateCheck, TheResultHandlerChecksSizesAndEndsOnlyOnceTheOpenerOpened) {
    struct Case {
        const char* what;
        bool driver;
        int64_t size;  // -1: no file
        bool emptyPath;
        const char* opener;     // "records" (then ends with 0), "fails" (records, ends with 2, as gio
                                // does without a handler), "none" (no opener in PATH)
        const char* box;        // the skinned box, or none
        bool plain;             // the plain box naming the file
        bool ran, ends, stays;  // the opener ran; the program ends; the file is still there afterwards
        const char* log;
    } cases[] = {
        {"driver too small", true, 1048575, false, "records", "tc_update5", false, false, false, true,
         "Drv file size wrong= 1048575"},
        {"driver", true, 1048576, false, "records", nullptr, false, true, true, true, "OnUpdateResult: the opener of "},
        {"firmware too small", false, 102399, false, "records", "tc_update5", false, false, false, false,
         "Fw file size wrong=102399"},
        {"firmware", false, 102400, false, "records", nullptr, false, true, true, true, nullptr},
        {"driver gone", true, -1, false, "records", "tc_update5", false, false, false, false, nullptr},
        {"firmware gone", false, -1, false, "records", "tc_update5", false, false, false, false, nullptr},
        {"no path", true, 1048576, true, "records", nullptr, false, false, false, true, nullptr},
        {"no opener", true, 1048576, false, "none", nullptr, true, false, false, true, "(opener exit code -1)"},
        {"the opener finds no handler", true, 1048576, false, "fails", nullptr, true, true, false, true,
         "(opener exit code 2)"},
        {"the opener finds none for firmware", false, 102400, false, "fails", nullptr, true, true, false, true,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Downloads() + (c.driver ? "drv" : "fw") + ".bin";
        ::unlink(path.c_str());
        if (c.size >= 0) {
            dir_.Write("cache/quill/downloads/" + base::BaseName(path), std::string((size_t)c.size, 'b'));
            ::chmod(path.c_str(), 0755);  // left there executable: it loses that before it is opened
        }
        Page().m_strDriverFile = c.driver && !c.emptyPath ? path : "";
        Page().m_strFwFile = !c.driver && !c.emptyPath ? path : "";
        std::optional<testing_support::ScopedEnv> exit;
        if (std::string(c.opener) == "none") path_.emplace("PATH", dir_.File("nothing").c_str());
        if (std::string(c.opener) == "fails") exit.emplace("OPENER_EXIT", "2");
        fixtureBoxes_->Clear();
        logs_.Clear();
        main_.exits = 0;
        main_.ShowWindow(SW_SHOW);
        Page().OnUpdateResult(c.driver ? 1 : 2, 2);
        ASSERT_TRUE(OpenerDone());
        path_.emplace("PATH", dir_.File("bin").c_str());
        EXPECT_EQ(Boxes(), c.box ? Texts({c.box}) : std::vector<std::string>{});
        const auto plain = fixtureBoxes_->Messages();
        ASSERT_EQ(plain.size(), c.plain ? 1u : 0u);
        if (c.plain) {
            EXPECT_NE(plain[0].text.find("No program of the desktop opens the downloaded file: " + path),
                      std::string::npos)
                << plain[0].text;
        }
        const std::vector<std::string> opened = Opened();
        const std::vector<std::string> want = {DownloadFolder(), "open", path};
        EXPECT_EQ(opened, c.ran ? want : std::vector<std::string>{});
        EXPECT_EQ(main_.exits, c.ends ? 1 : 0);
        EXPECT_EQ(::IsWindowVisible(main_.m_hWnd) != 0, !c.ends);
        EXPECT_EQ(base::FileExists(path), c.stays && c.size >= 0);
        if (c.ran) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0111, 0u);
        }
        if (c.log) {
            EXPECT_TRUE(Logged(c.log));
        }
    }
}

// The file handed to the opener is the file checked: one put in its place after the checks (a
// file of the same size, or none) is refused with the failed download's box and nothing is
// opened; the program stays.
TEST_F(UpdateCheck, AFileSwappedAfterTheChecksIsNeverHandedToTheOpener) {
    const std::string path = Downloads() + "fw.bin", other = Downloads() + "other.bin";
    struct Case {
        const char* what;
        std::function<void()> swap;
        bool opened;
    } cases[] = {
        {"left as checked", [] {}, true},
        {"another file renamed over it", [&] { ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0); }, false},
        {"removed", [&] { ASSERT_EQ(::unlink(path.c_str()), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir_.Write("cache/quill/downloads/fw.bin", std::string(102400, 'f'));
        dir_.Write("cache/quill/downloads/other.bin", std::string(102400, 'o'));
        Page().m_strFwFile = path;
        logs_.Clear();
        main_.exits = 0;
        main_.ShowWindow(SW_SHOW);
        std::vector<std::string> handed;
        set_before_hand_over_for_test([&](const std::string& at) {
            handed.push_back(at);
            c.swap();
        });
        Page().OnUpdateResult(2, 2);
        set_before_hand_over_for_test(nullptr);
        ASSERT_TRUE(OpenerDone());
        EXPECT_EQ(handed, std::vector<std::string>{path});
        EXPECT_EQ(Boxes(), c.opened ? std::vector<std::string>{} : Texts({"tc_update5"}));
        EXPECT_EQ(Opened(),
                  c.opened ? (std::vector<std::string>{DownloadFolder(), "open", path}) : std::vector<std::string>{});
        EXPECT_EQ(main_.exits, c.opened ? 1 : 0);
        EXPECT_EQ(Logged("OnUpdateResult: " + path + " is no longer the file checked"), !c.opened);
        ::unlink(path.c_str());
        ::unlink(other.c_str());
    }
}

// An opener that neither ends nor fails shows the file itself: 5 s on the process clock after its
// start the file counts as opened; before, the window works and the program stays.
TEST_F(UpdateCheck, AnOpenerThatRunsOnCountsAsOpenedAfterFiveSeconds) {
    const std::string release = dir_.File("release");
    testing_support::ScopedEnv hold("OPENER_RELEASE", release.c_str());
    // The opener ends before the test's folder goes.
    struct Release {
        std::string file;
        ~Release() {
            std::ofstream(file) << "go";
            testing_support::WaitUntil([&] { return !base::FileExists(file); });
        }
    } released{release};
    base::ScopedVirtualClock clock;
    const std::string path = Downloads() + "drv.bin";
    dir_.Write("cache/quill/downloads/drv.bin", std::string(1048576, 'b'));
    Page().m_strDriverFile = path;
    main_.exits = 0;
    Page().OnUpdateResult(1, 2);
    // The opener runs (it wrote its record) while the page waits for it.
    ASSERT_TRUE(
        testing_support::WaitUntil([&] { return base::ReadFileText(opened_).value_or("").ends_with(path + "\n"); }));
    clock->AdvanceMs(4990);
    Pump();
    EXPECT_TRUE(GetTimerState(Page().m_hWnd, TIMER_PREF_OPENER, nullptr));
    EXPECT_EQ(main_.exits, 0);
    EXPECT_TRUE(::IsWindowVisible(main_.m_hWnd));
    clock->AdvanceMs(60);
    Pump();
    Pump();
    EXPECT_FALSE(GetTimerState(Page().m_hWnd, TIMER_PREF_OPENER, nullptr));
    EXPECT_EQ(main_.exits, 1);
    EXPECT_FALSE(::IsWindowVisible(main_.m_hWnd));
    EXPECT_TRUE(Logged("OnUpdateResult: the opener of " + path + " still works: taken as opened"));
    EXPECT_TRUE(fixtureBoxes_->Messages().empty());
}

TEST_F(UpdateCheck, FailuresAreToldToAUserAndTheNextCheckRunsAgain) {
    std::atomic<int> grown{0};
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* log;
        const char* wait = nullptr;  // the network's waits when the case waits for their end
    } cases[] = {
        {"description 404", [] {}, "url is not exist"},
        {"silent server",
         [this] {
             Serve("/update/quill/update_version.xml", Reply{{}, true});
         },
         "not connect to inet", "300"},
        {"no server",
         [] {
             const std::string none = "127.0.0.1:1";
             set_update_server_for_test(&none);
         },
         "not connect to inet"},
        {"no XML", [this] { ServeDescription("not xml <"); }, "Load XML Failed"},
        // A description that offers a driver, made one byte longer than its bound between its
        // download and its read-back: it is not read, so nothing is offered.
        {"the description grown past its bound before it is read back",
         [&] {
             ServeDescription(Description(Drv("106", "grown.bin")));
             base::SetFolderAfterLookForTest([&](const std::string& p, base::FolderStep step) {
                 if (step != base::FolderStep::Open || base::BaseName(p) != "update_version.xml") return;
                 ++grown;
                 const std::string offer = Description(Drv("106", "grown.bin"));
                 std::ofstream(p, std::ios::binary | std::ios::trunc)
                     << Description(std::string(UPD_MAX_DESCRIPTION + 1 - offer.size(), ' ') + Drv("106", "grown.bin"));
             });
         },
         "Load XML Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lk(mu_);
            files_.clear();
        }
        c.arrange();
        std::optional<testing_support::ScopedEnv> wait;
        if (c.wait) wait.emplace("QUILL_NET_TIMEOUT_MS", c.wait);
        Run(UPDATE_KIND_DRIVER, 0);
        EXPECT_EQ(Boxes(), Texts({"tc_update5"}));
        EXPECT_TRUE(Logged(c.log));
        EXPECT_FALSE(update_busy());
        // Silent for the automatic check.
        Run(UPDATE_KIND_CHECK, 1);
        EXPECT_EQ(Boxes(), std::vector<std::string>{});
        const std::string server = web_->Address();
        set_update_server_for_test(&server);
        base::SetFolderAfterLookForTest(nullptr);
    }
    EXPECT_EQ(grown, 2);  // the user's check and the automatic one
    // Then the description is there: the next check reads it; a file the server lacks, or whose
    // body breaks off, fails with no file left.
    ServeDescription(Description(Drv("106", "gone.bin")));
    Serve("/update/quill/broken.bin",
          Reply{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "10\r\n0123456789"}});
    confirm_ = true;
    Run(UPDATE_KIND_DRIVER, 0);
    EXPECT_EQ(Boxes(), Texts({"tc_update2", "tc_update5"}));
    EXPECT_TRUE(Logged("Download DRV Err=0x800c0005"));
    EXPECT_FALSE(base::FileExists(Downloads() + "gone.bin"));
    cfgUPD = ST_UPDCFG{};
    ServeDescription(Description(Drv("106", "broken.bin")));
    Run(UPDATE_KIND_DRIVER, 0);
    EXPECT_EQ(Boxes(), Texts({"tc_update2", "tc_update5"}));
    EXPECT_TRUE(Logged("Download DRV Err=0x800c0008"));
    EXPECT_FALSE(base::FileExists(Downloads() + "broken.bin"));
    EXPECT_FALSE(base::FileExists(Downloads() + "broken.bin.part"));
    EXPECT_EQ(Opened(), std::vector<std::string>{});
}

TEST_F(UpdateCheck, ARunningCheckKeepsASecondOneOut) {
    Serve("/update/quill/update_version.xml", Reply{{}, true});
    testing_support::ScopedEnv slow("QUILL_NET_TIMEOUT_MS", "5000");
    std::atomic<bool> done{false};
    std::thread first([&] {
        UpdateThread(ST_UPDPARAM{&Page(), &kb_, UPDATE_KIND_DRIVER, 1});
        done = true;
    });
    ASSERT_TRUE(testing_support::WaitUntil([&] { return Requests("/update/quill/update_version.xml") == 1; }));
    EXPECT_TRUE(update_busy());
    Run(UPDATE_KIND_DRIVER, 0);
    EXPECT_TRUE(Logged("UpdateThread return"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    net::CancelAll();
    first.join();
    net::ResumeAfterCancel();
    EXPECT_FALSE(update_busy());
    // The parameter's faults end a check before it takes the flag.
    UpdateThread(ST_UPDPARAM{nullptr, &kb_, 1, 0});
    UpdateThread(ST_UPDPARAM{&Page(), nullptr, 1, 0});
    EXPECT_EQ(logs_.Count("UpdateThread: wrong param"), 2);
    gVar.szUpdateDir.clear();
    UpdateThread(ST_UPDPARAM{&Page(), &kb_, 1, 0});
    EXPECT_TRUE(Logged("UpdateThread: gVar.szUpdateDir is null"));
    EXPECT_FALSE(update_busy());
}

TEST_F(UpdateCheck, FirmwareGoesToTheDownloadFolderAndTheAutomaticCheckOnlyReports) {
    ServeDescription(Description(Drv("0x106", "drv.bin"), Dev("AB12,CD34", "0x106", "fw/kb.bin")));
    Serve("/update/quill/fw/kb.bin", Ok(std::string(102400, 'f')));
    // The automatic check of both: no question, no download, no box.
    Run(UPDATE_KIND_CHECK, 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_TRUE(Logged("Driver need to update"));
    EXPECT_TRUE(Logged("device 0 need update, inx=0"));
    EXPECT_EQ(Requests("/update/quill/fw/kb.bin") + Requests("/update/quill/drv.bin"), 0);
    // Local updates on: the server's list is not used.
    gVar.bUpdateByLocal = 1;
    Run(UPDATE_KIND_FIRMWARE, 0);
    EXPECT_TRUE(Logged("Err: bUpdateByLocal=1"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    gVar.bUpdateByLocal = 0;
    // A user's check, agreed: into the download folder, then opened.
    confirm_ = true;
    Run(UPDATE_KIND_FIRMWARE, 0);
    ASSERT_TRUE(OpenerDone());
    const std::string path = Downloads() + "kb.bin";
    EXPECT_EQ(Boxes(), Texts({"tc_update1"}));
    EXPECT_TRUE(Logged("Start check FW, nLocalFwVer=105, szUID=cd3"));
    EXPECT_EQ(Page().m_strFwFile, path);
    EXPECT_EQ(Opened(), (std::vector<std::string>{DownloadFolder(), "open", path}));
    EXPECT_FALSE(base::FileExists(get_dev_data_dir(&kb_) + "kb.bin"));
    // Up to date, and a device without a device object.
    kb_.pHidDev = std::make_shared<FwDev>(0x106);
    Run(UPDATE_KIND_FIRMWARE, 0);
    EXPECT_TRUE(Logged("no device need update"));
    EXPECT_EQ(Boxes(), Texts({"tc_update3"}));
    kb_.pHidDev.reset();
    Run(UPDATE_KIND_FIRMWARE, 0);
    EXPECT_TRUE(Logged("Err: pParam->pDev->pHidDev=0"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

TEST_F(UpdateCheck, ANameWithNothingPlainInItIsRefusedBeforeAnythingIsOfferedOrDownloaded) {
    size_t requests = 0;
    for (const char* file : {"..", ".", "dir/", "._-", "\xe6\x97\xa5 \xe6\x9c\xac"}) {
        SCOPED_TRACE(file);
        cfgUPD = ST_UPDCFG{};
        ServeDescription(Description(Drv("106", file), Dev("CD34", "0x200", file)));
        confirm_ = true;
        Run(UPDATE_KIND_DRIVER, 0);
        EXPECT_EQ(Boxes(), Texts({"tc_update5"}));  // (0, 4): no question was asked
        Run(UPDATE_KIND_FIRMWARE, 0);
        EXPECT_EQ(Boxes(), Texts({"tc_update5"}));
        Run(UPDATE_KIND_CHECK, 1);
        EXPECT_EQ(Boxes(), std::vector<std::string>{});
        EXPECT_EQ(web_->Targets().size(), ++requests);  // the description only
        EXPECT_EQ(Opened(), std::vector<std::string>{});
        std::lock_guard lk(mu_);
        files_.clear();
    }
}

// What stands under the download's name in the download folder cannot be removed (a folder that
// holds a folder of its own, 0500, with a file in it, which even root's removal of a folder would
// not take whole without emptying it): the failure is told at once, no request for the file
// reaches the server and the folder stays as it was, for the driver and for the firmware.
TEST_F(UpdateCheck, ANameThatCannotBeClearedFailsBeforeAnyRequest) {
    ServeDescription(Description(Drv("0x106", "alder.exe"), Dev("CD34", "0x200", "alder.bin")));
    Serve("/update/quill/alder.exe", Ok(std::string(102400, 'd')));
    Serve("/update/quill/alder.bin", Ok(std::string(102400, 'f')));
    for (const char* name : {"alder.exe", "alder.bin"}) {
        SCOPED_TRACE(name);
        const std::string there = Downloads() + name;
        ASSERT_TRUE(base::MakeDirs(there + "/sub"));
        for (const std::string& d : {base::DirName(DownloadFolder()), DownloadFolder()}) ::chmod(d.c_str(), 0700);
        ASSERT_TRUE(base::AtomicWriteFile(there + "/sub/inside.txt", "kept", 4));
        ASSERT_EQ(::chmod((there + "/sub").c_str(), 0500), 0);
        cfgUPD = ST_UPDCFG{};
        confirm_ = true;
        Page().m_strDriverFile.clear();
        Page().m_strFwFile.clear();
        Run(std::string(name) == "alder.exe" ? UPDATE_KIND_DRIVER : UPDATE_KIND_FIRMWARE, 0);
        const std::vector<std::string> boxes = Boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back(), get_ui_text("tc_update5"));
        EXPECT_EQ(Requests(std::string("/update/quill/") + name), 0);
        EXPECT_EQ(Page().m_strDriverFile + Page().m_strFwFile, "");
        EXPECT_EQ(Opened(), std::vector<std::string>{});
        EXPECT_EQ(base::ReadFileText(there + "/sub/inside.txt").value_or(""), "kept");
        struct stat st {};
        EXPECT_TRUE(::stat((there + "/sub").c_str(), &st) == 0 && (st.st_mode & 07777) == 0500);
        ::chmod((there + "/sub").c_str(), 0700);  // the test's folder can be removed again
    }
}

// A firmware entry named as the device folder's store lands in the download folder: the store
// stays as it was, and the result handler given the store's own path opens and deletes nothing.
TEST_F(UpdateCheck, AFileNamedAsAStoreLandsInTheDownloadFolderAndTheStoreStays) {
    const std::string store = get_dev_data_dir(&kb_) + "profile.dct";
    std::string bytes(13312, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 31);
    base::MakeDirs(get_dev_data_dir(&kb_));
    ASSERT_TRUE(base::AtomicWriteFile(store, bytes.data(), bytes.size()));
    ServeDescription(Description("", Dev("ALDER104,CEDAR104F,CD34", "0x9999", "profile.dct")));
    Serve("/update/quill/profile.dct", Ok(std::string(102400, 'f')));
    confirm_ = true;
    Run(UPDATE_KIND_FIRMWARE, 0);
    ASSERT_TRUE(OpenerDone());
    EXPECT_EQ(Boxes(), Texts({"tc_update1"}));
    EXPECT_EQ(Page().m_strFwFile, Downloads() + "profile.dct");
    EXPECT_EQ(Opened(), (std::vector<std::string>{DownloadFolder(), "open", Downloads() + "profile.dct"}));
    EXPECT_EQ(base::ReadFileText(store).value_or(""), bytes);
    // The handler given a path outside the download folder (driver or firmware) opens and deletes
    // nothing.
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        main_.exits = 0;
        (kind == 1 ? Page().m_strDriverFile : Page().m_strFwFile) = store;
        Page().OnUpdateResult((WPARAM)kind, 2);
        Pump();
        EXPECT_EQ(Boxes(), Texts({"tc_update5"}));
        EXPECT_TRUE(Logged("Refused update file name: " + store));
        EXPECT_EQ(Opened(), std::vector<std::string>{});
        EXPECT_EQ(main_.exits, 0);
    }
    EXPECT_EQ(base::ReadFileText(store).value_or(""), bytes);
}

// The stand-in server's faults on the update folder: each check ends on its own failure path (a
// user's with tc_update5, the automatic one silent) within the time-outs, and leaves no file.
TEST_F(UpdateCheck, TheStandInsFaultsEndEachCheckOnItsFailurePath) {
    testing_support::TempDir folder;
    folder.Write("quill/update_version.xml", Description(Drv("0x106", "drv.bin"), Dev("CD34", "0x200", "fw.bin")));
    folder.Write("quill/drv.bin", std::string(1048576, 'd'));
    folder.Write("quill/fw.bin", std::string(102400, 'f'));
    const std::string store = get_dev_data_dir(&kb_) + "profile.dct";
    base::MakeDirs(get_dev_data_dir(&kb_));
    ASSERT_TRUE(base::AtomicWriteFile(store, "the store", 9));
    struct Case {
        const char* what;
        const char* fault;
        int kind;
        std::vector<std::string> boxes;
        const char* log;
        // The network's waits when the case waits for their end; then the description, when the
        // check needs it first, was read before (no exchange it needs may end by a short wait).
        const char* wait = nullptr;
        bool described = false;
    } cases[] = {
        {"endless description", "update_version.xml=endless", UPDATE_KIND_DRIVER, Texts({"tc_update5"}),
         "Download Err=0x800700df"},
        {"description above its bound", "update_version.xml=huge", UPDATE_KIND_DRIVER, Texts({"tc_update5"}),
         "Download Err=0x800700df"},
        {"trickling description", "update_version.xml=trickle:50", UPDATE_KIND_DRIVER, Texts({"tc_update5"}),
         "not connect to inet", "300"},
        {"driver above its bound", "drv.bin=huge-length", UPDATE_KIND_DRIVER, Texts({"tc_update2", "tc_update5"}),
         "Download DRV Err=0x800700df"},
        {"trickling firmware", "fw.bin=trickle:50", UPDATE_KIND_FIRMWARE, Texts({"tc_update1", "tc_update5"}),
         "Download FW Err=0x800c0008", "300", true},
        {"firmware with no plain name", "update_version.xml=store-name:..", UPDATE_KIND_FIRMWARE, Texts({"tc_update5"}),
         "Refused update file name: .."},
    };
    pid_t pid = -1;
    path_.reset();  // the interpreter from the PATH the test started with
    const int port = testing_support::SpawnStandIn(testing_support::SourceDir() + "/sim/web/fixture.json",
                                                   dir_.File("capture"), {"--update", folder.path()}, &pid);
    path_.emplace("PATH", dir_.File("bin").c_str());
    ASSERT_GT(port, 0);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    set_update_server_for_test(&server);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fault of this case alone, set through the server's control request.
        const std::string fault = c.fault;
        const size_t eq = fault.find('=');
        char mode[1024];
        url_encode_utf8(fault.substr(eq + 1).c_str(), mode);
        const std::string saved = gVar.szServerAddr;
        gVar.szServerAddr = server;
        {
            CAutoMem reply(64);
            EXPECT_TRUE(http_get(reply, "_control/reset"));
            EXPECT_TRUE(http_get(
                reply, ("_control/fault?script=update/quill/" + fault.substr(0, eq) + "&mode=" + mode).c_str()));
        }
        gVar.szServerAddr = saved;
        std::optional<testing_support::ScopedEnv> wait;
        if (c.wait) wait.emplace("QUILL_NET_TIMEOUT_MS", c.wait);
        for (int automatic : {0, 1}) {
            cfgUPD = ST_UPDCFG{};
            if (c.described) {
                ASSERT_TRUE(read_update_cfg(folder.File("quill/update_version.xml"), cfgUPD));
                cfgUPD.bLoaded = 1;
            }
            confirm_ = true;
            Run(c.kind, automatic);
            EXPECT_EQ(Boxes(), automatic ? std::vector<std::string>{} : c.boxes) << automatic;
        }
        EXPECT_TRUE(Logged(c.log));
        for (const std::string& f : {Downloads() + "drv.bin", Downloads() + "fw.bin"}) {
            EXPECT_FALSE(base::FileExists(f));
            EXPECT_FALSE(base::FileExists(f + ".part"));
        }
        EXPECT_FALSE(base::FileExists(Downloads() + "update_version.xml.part"));
        EXPECT_FALSE(base::FileExists(szDataDir + "update_version.xml"));
        EXPECT_EQ(Opened(), std::vector<std::string>{});
        ::unlink((Downloads() + "update_version.xml").c_str());
    }
    testing_support::StopStandIn(pid);
    EXPECT_EQ(base::ReadFileText(store).value_or(""), "the store");
}

TEST_F(UpdateCheck, TheCacheBustingQueryTakesTheProcessClocksLocalTime) {
    base::ScopedVirtualClock clock;
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 3;
    t.wDay = 5;
    t.wHour = 9;
    t.wMinute = 7;
    t.wSecond = 3;
    t.wMilliseconds = 45;
    clock->SetLocalTime(t);
    ServeDescription(Description(Drv("1", "a.bin")));
    EXPECT_EQ(init_update_cfg(&kb_), 1);
    EXPECT_EQ(web_->Targets(), std::vector<std::string>{"/update/quill/update_version.xml?ram=20243597345"});
    EXPECT_EQ(init_update_cfg(&kb_), 1);  // loaded once per run
    EXPECT_EQ(web_->Targets().size(), 1u);
    cfgUPD = ST_UPDCFG{};
    EXPECT_EQ(init_update_cfg(nullptr), 0);
}

}  // namespace

namespace {

// The update check against the stand-in server with the download folder arranged beforehand.
class DownloadFolderCheck : public UpdateCheck {
protected:
    void SetUp() override {
        UpdateCheck::SetUp();
        if (HasFatalFailure()) return;
        path_.reset();  // the interpreter from the PATH the test started with
        port_ = testing_support::SpawnStandIn(testing_support::SourceDir() + "/sim/web/fixture.json",
                                              server_.File("capture"), {"--update", server_.File("update")}, &pid_);
        path_.emplace("PATH", dir_.File("bin").c_str());
        ASSERT_GT(port_, 0);
        const std::string server = "127.0.0.1:" + std::to_string(port_);
        set_update_server_for_test(&server);
        // The stores of the data folder (the sandbox's top), as a user left them.
        for (const char* name : {"mac.dct", "gSetting.dct", "Register.dct"}) Store(name);
        base::MakeDirs(get_dev_data_dir(&kb_));
        Store(get_dev_data_dir(&kb_).substr(szDataDir.size()) + "profile.dct");
        dir_.Write("other/keep.bin", "another folder's file");
    }
    void TearDown() override {
        testing_support::StopStandIn(pid_);
        UpdateCheck::TearDown();
    }
    void Store(const std::string& name) {
        std::string bytes(2376, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 7 + name.size());
        dir_.Write(name, bytes);
    }
    // The stand-in's update folder: the description of one firmware entry naming file, and the
    // firmware the server sends.
    void Offer(const std::string& file) {
        server_.Write("update/quill/update_version.xml", Description("", Dev("CD34", "0x200", file)));
        server_.Write("update/quill/" + file, Firmware());
    }
    static std::string Firmware() {
        std::string bytes(120000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i % 251);
        return bytes;
    }
    static unsigned ModeOf(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0u;
    }
    // Every entry of the sandbox (the data folder, the cache, another folder) but the download
    // folder's own files and the fake opener's record.
    testing_support::TreeSnapshot Sandbox() {
        return testing_support::SnapshotTree(dir_.path(), [](const std::string& rel) {
            return rel == "opened.txt" || rel.rfind("cache/quill/downloads/", 0) == 0;
        });
    }

    testing_support::TempDir server_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Each arrangement of the download folder a user (or another program of theirs) may have left:
// nothing outside the download folder is written, removed or changed in mode, the opener is
// handed only a file this download wrote (never one found there, whoever's it is), and a folder
// that is refused is told with the failure box. Each runs as the
// first check of the program (the description is fetched) and as a later one (it was read).
TEST_F(DownloadFolderCheck, NothingOutsideTheDownloadFolderChangesWhateverWasFoundThere) {
    // Some arrangements hand a folder to another user.
    if (testing_support::RanInOwnUserNamespace()) return;
    const std::string cache = dir_.File("cache"), downloads = dir_.File("cache/quill/downloads");
    auto real = [=] {
        ::mkdir((cache + "/quill").c_str(), 0700);
        ::mkdir(downloads.c_str(), 0700);
    };
    auto link = [](const std::string& target, const std::string& at) { return ::symlink(target.c_str(), at.c_str()); };
    enum Opens { kNothing, kDownloaded };
    struct Case {
        const char* what;
        std::string file;  // the firmware's name in the description
        std::function<void()> arrange;
        Opens opens;
        const char* log;           // a line the check or the handler logged
        bool folders0700 = false;  // quill/ and downloads/ were wider: they end 0700
    } cases[] = {
        {"downloads a link to the data folder, firmware named as the library", "mac.dct",
         [&] {
             ::mkdir((cache + "/quill").c_str(), 0700);
             link(dir_.path(), downloads);
         },
         kNothing, "Download folder refused: "},
        {"downloads a link to another folder", "alder.bin",
         [&] {
             ::mkdir((cache + "/quill").c_str(), 0700);
             link(dir_.File("other"), downloads);
         },
         kNothing, "cache/quill/downloads: a symbolic link, not a folder"},
        {"quill a link to another folder", "alder.bin", [&] { link(dir_.File("other"), cache + "/quill"); }, kNothing,
         "cache/quill: a symbolic link, not a folder"},
        {"the firmware's name a link to an executable elsewhere", "alder.bin",
         [&] {
             real();
             dir_.Write("other/alder.bin", std::string(200000, 'x'));
             ::chmod(dir_.File("other/alder.bin").c_str(), 0755);
             link(dir_.File("other/alder.bin"), downloads + "/alder.bin");
         },
         kDownloaded, "alder.bin is not a regular file: removed"},
        {"the firmware's name a FIFO", "alder.bin",
         [&] {
             real();
             ::mkfifo((downloads + "/alder.bin").c_str(), 0600);
         },
         kDownloaded, "alder.bin is not a regular file: removed"},
        {"the firmware's name a folder", "alder.bin",
         [&] {
             real();
             dir_.Write("cache/quill/downloads/alder.bin/inside.txt", "kept");
         },
         kNothing, "alder.bin is a folder: no download"},
        {"an executable regular file of the user's already there", "alder.bin",
         [&] {
             real();
             dir_.Write("cache/quill/downloads/alder.bin", std::string(110000, 'r'));
             ::chmod((downloads + "/alder.bin").c_str(), 0755);
         },
         kDownloaded, "alder.bin is there already: removed, downloaded anew"},
        {"another user's file already there", "alder.bin",
         [&] {
             real();
             dir_.Write("cache/quill/downloads/alder.bin", std::string(110000, 'r'));
             ASSERT_EQ(::chown((downloads + "/alder.bin").c_str(), 12345, 12345), 0);
         },
         kDownloaded, "alder.bin is there already: removed, downloaded anew"},
        {"the firmware's name a hard link to an executable elsewhere", "alder.bin",
         [&] {
             real();
             dir_.Write("other/alder.bin", std::string(200000, 'x'));
             ::chmod(dir_.File("other/alder.bin").c_str(), 0755);
             ASSERT_EQ(::link(dir_.File("other/alder.bin").c_str(), (downloads + "/alder.bin").c_str()), 0);
         },
         kDownloaded, "alder.bin is there already: removed, downloaded anew"},
        {"the cache top writable by others", "alder.bin",
         [&] {
             real();
             ::chmod(cache.c_str(), 0777);
         },
         kNothing, "cache: writable by others"},
        {"the cache top another user's", "alder.bin",
         [&] {
             real();
             ASSERT_EQ(::chown(cache.c_str(), 12345, 12345), 0);
         },
         kNothing, "cache: owned by another user"},
        {"quill another user's", "alder.bin",
         [&] {
             real();
             ASSERT_EQ(::chown((cache + "/quill").c_str(), 12345, 12345), 0);
         },
         kNothing, "cache/quill: owned by another user"},
        {"quill and downloads made 0777", "alder.bin",
         [&] {
             real();
             ::chmod((cache + "/quill").c_str(), 0777);
             ::chmod(downloads.c_str(), 0777);
         },
         kDownloaded, "OnUpdateResult: the opener of", true},
        {"the description's own name as the firmware's", "../other/update_version.xml", [&] { real(); }, kNothing,
         "Refused update file name: update_version.xml"},
    };
    for (const Case& c : cases) {
        for (bool described : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (described ? ", the description read before" : ""));
            std::filesystem::remove_all(cache);
            std::filesystem::remove_all(dir_.File("other"));
            ::mkdir(cache.c_str(), 0755);
            dir_.Write("other/keep.bin", "another folder's file");
            Offer(c.file);
            c.arrange();
            if (HasFatalFailure()) return;
            const auto before = Sandbox();
            cfgUPD = ST_UPDCFG{};
            if (described) {
                ASSERT_TRUE(read_update_cfg(server_.File("update/quill/update_version.xml"), cfgUPD));
                cfgUPD.bLoaded = 1;
            }
            logs_.Clear();
            confirm_ = true;
            main_.exits = 0;
            Page().m_strFwFile.clear();
            Run(UPDATE_KIND_FIRMWARE, 0);
            ASSERT_TRUE(OpenerDone());
            EXPECT_TRUE(Logged(c.log)) << c.log;
            auto after = Sandbox();
            auto want = before;
            if (c.folders0700) {
                EXPECT_EQ(ModeOf(cache + "/quill"), 0700u);
                EXPECT_EQ(ModeOf(downloads), 0700u);
                for (auto* s : {&after, &want}) {
                    s->erase("cache/quill");
                    s->erase("cache/quill/downloads");
                }
            }
            EXPECT_EQ(after, want);
            const std::vector<std::string> opened = Opened();
            const std::vector<std::string> boxes = Boxes();
            if (c.opens == kNothing) {
                EXPECT_EQ(opened, std::vector<std::string>{});
                EXPECT_EQ(main_.exits, 0);
                // The user hears that the update failed.
                ASSERT_FALSE(boxes.empty());
                EXPECT_EQ(boxes.back(), get_ui_text("tc_update5"));
                EXPECT_EQ(Page().m_strFwFile, "");
                continue;
            }
            const std::string path = downloads + "/alder.bin";
            EXPECT_EQ(opened, (std::vector<std::string>{downloads, "open", path}));
            EXPECT_EQ(main_.exits, 1);
            EXPECT_EQ(ModeOf(path), 0644u);  // a regular file without execute rights
            EXPECT_EQ(base::ReadFileText(path).value_or(""), Firmware());
        }
    }
}

// A download folder that is refused is no file found there: a check the user started posts the
// failed download (0, 4) and never a file (kind, 2), and the page's paths stay empty.
TEST_F(DownloadFolderCheck, ARefusedDownloadFolderPostsAFailedDownloadAndNoFile) {
    // Some arrangements hand a folder to another user.
    if (testing_support::RanInOwnUserNamespace()) return;
    const std::string cache = dir_.File("cache"), quill = cache + "/quill";
    struct Case {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"quill a link to another folder", [&] { ASSERT_EQ(::symlink(dir_.File("other").c_str(), quill.c_str()), 0); }},
        {"quill another user's",
         [&] {
             ::mkdir(quill.c_str(), 0700);
             ::mkdir((quill + "/downloads").c_str(), 0700);
             ASSERT_EQ(::chown(quill.c_str(), 12345, 12345), 0);
         }},
    };
    for (const Case& c : cases) {
        for (int kind : {UPDATE_KIND_DRIVER, UPDATE_KIND_FIRMWARE}) {
            SCOPED_TRACE(std::string(c.what) + (kind == UPDATE_KIND_DRIVER ? ", driver" : ", firmware"));
            std::filesystem::remove_all(cache);
            ::mkdir(cache.c_str(), 0755);
            server_.Write("update/quill/update_version.xml",
                          Description(Drv("0x106", "alder.exe"), Dev("CD34", "0x200", "alder.bin")));
            server_.Write("update/quill/alder.exe", std::string(1048576, 'd'));
            server_.Write("update/quill/alder.bin", Firmware());
            c.arrange();
            if (HasFatalFailure()) return;
            cfgUPD = ST_UPDCFG{};
            ASSERT_TRUE(read_update_cfg(server_.File("update/quill/update_version.xml"), cfgUPD));
            cfgUPD.bLoaded = 1;
            confirm_ = true;
            Page().m_strDriverFile.clear();
            Page().m_strFwFile.clear();
            std::vector<std::pair<WPARAM, LPARAM>> results;
            start_update(&Page(), &kb_, kind, 0);
            ASSERT_TRUE(testing_support::WaitUntil([&] {
                MSG m;
                while (PeekMessage(&m, PM_REMOVE)) {
                    if (m.message == WM_QUIT) break;
                    if (m.message == WM_UPDATE_RESULT && m.hwnd == Page().m_hWnd)
                        results.emplace_back(m.wParam, m.lParam);
                    DispatchMessage(&m);
                }
                return !results.empty() && !update_busy();
            }));
            stop_update();  // joins the finished check's thread; the network is free again after
            net::ResumeAfterCancel();
            Pump();
            EXPECT_EQ(results, (std::vector<std::pair<WPARAM, LPARAM>>{{0, 4}}));
            EXPECT_EQ(Page().m_strDriverFile, "");
            EXPECT_EQ(Page().m_strFwFile, "");
            EXPECT_EQ(Opened(), std::vector<std::string>{});
            EXPECT_EQ(main_.exits, 0);
        }
    }
}

// An agreed driver or firmware download with quill/ a link to another folder: neither check
// makes a folder through the link before the download folder is refused.
TEST_F(DownloadFolderCheck, AnAgreedDownloadMakesNoFolderThroughALinkedQuillFolder) {
    const std::string cache = dir_.File("cache");
    server_.Write("update/quill/update_version.xml",
                  Description(Drv("0x106", "drv.bin"), Dev("CD34", "0x200", "alder.bin")));
    server_.Write("update/quill/drv.bin", Firmware());
    server_.Write("update/quill/alder.bin", Firmware());
    for (int kind : {UPDATE_KIND_DRIVER, UPDATE_KIND_FIRMWARE}) {
        SCOPED_TRACE(kind);
        std::filesystem::remove_all(cache);
        std::filesystem::remove_all(dir_.File("other"));
        ::mkdir(cache.c_str(), 0755);
        dir_.Write("other/keep.bin", "another folder's file");
        ASSERT_EQ(::symlink(dir_.File("other").c_str(), (cache + "/quill").c_str()), 0);
        cfgUPD = ST_UPDCFG{};
        ASSERT_TRUE(read_update_cfg(server_.File("update/quill/update_version.xml"), cfgUPD));
        cfgUPD.bLoaded = 1;
        const auto before = Sandbox();
        logs_.Clear();
        confirm_ = true;
        Run(kind, 0);
        EXPECT_TRUE(Logged("cache/quill: a symbolic link, not a folder"));
        EXPECT_EQ(Sandbox(), before);
        EXPECT_FALSE(base::FileExists(dir_.File("other/downloads")));
        EXPECT_EQ(Opened(), std::vector<std::string>{});
    }
}

// quill/ or downloads/ replaced by a link to another folder between the check's look at it and its
// open: the update is refused with the failed download's box, and nothing lands in or changes the
// other folder.
TEST_F(DownloadFolderCheck, AFolderSwappedForALinkAfterItsLookTakesNothingThroughIt) {
    const std::string cache = dir_.File("cache");
    for (const char* swapped : {"quill", "quill/downloads"}) {
        SCOPED_TRACE(swapped);
        std::filesystem::remove_all(cache);
        std::filesystem::remove_all(dir_.File("other"));
        ::mkdir(cache.c_str(), 0755);
        ASSERT_TRUE(base::PrivateFolder::Open(cache, {"quill", "downloads"}).IsOpen());
        dir_.Write("other/keep.bin", "another folder's file");
        ::chmod(dir_.File("other").c_str(), 0755);
        Offer("alder.bin");
        const auto other = testing_support::SnapshotTree(dir_.File("other"));
        const std::string at = cache + "/" + swapped;
        int swaps = 0;
        base::SetFolderAfterLookForTest([&](const std::string& p, base::FolderStep step) {
            if (p != at || step != base::FolderStep::Open) return;
            ++swaps;
            std::filesystem::remove_all(p);
            ASSERT_EQ(::symlink(dir_.File("other").c_str(), p.c_str()), 0);
        });
        cfgUPD = ST_UPDCFG{};
        logs_.Clear();
        confirm_ = true;
        Run(UPDATE_KIND_FIRMWARE, 0);
        base::SetFolderAfterLookForTest(nullptr);
        EXPECT_EQ(swaps, 1);
        EXPECT_TRUE(Logged("Download folder refused: " + at + ": not a folder"));
        EXPECT_EQ(Boxes(), Texts({"tc_update5"}));
        EXPECT_EQ(testing_support::SnapshotTree(dir_.File("other")), other);
        EXPECT_EQ(ModeOf(dir_.File("other")), 0755u);
        EXPECT_EQ(Opened(), std::vector<std::string>{});
    }
}

// With the usual umask the download folder and quill/ end 0700, after a download and after the
// description's fetch alone, also when they were there before with 0777.
TEST_F(DownloadFolderCheck, TheFolderAndItsParentAre0700AfterADownloadAndAfterTheDescriptionAlone) {
    struct Umask {
        mode_t old = ::umask(022);
        ~Umask() { ::umask(old); }
    } mask;
    const std::string quill = dir_.File("cache/quill"), downloads = quill + "/downloads";
    Offer("alder.bin");
    for (bool before : {false, true}) {
        for (bool download : {false, true}) {
            SCOPED_TRACE(std::string(before ? "there with 0777" : "missing") +
                         (download ? ", a download" : ", the description alone"));
            std::filesystem::remove_all(quill);
            if (before) {
                ::mkdir(quill.c_str(), 0777);
                ::mkdir(downloads.c_str(), 0777);
                ::chmod(quill.c_str(), 0777);
                ::chmod(downloads.c_str(), 0777);
            }
            cfgUPD = ST_UPDCFG{};
            confirm_ = true;
            if (download) {
                Run(UPDATE_KIND_FIRMWARE, 0);
                ASSERT_TRUE(OpenerDone());
                EXPECT_EQ(Opened().size(), 3u);
            } else {
                Run(UPDATE_KIND_CHECK, 1);  // only reports what is newer
                EXPECT_TRUE(Logged("device 0 need update, inx=0"));
                EXPECT_TRUE(base::FileExists(downloads + "/update_version.xml"));
            }
            EXPECT_EQ(ModeOf(quill), 0700u);
            EXPECT_EQ(ModeOf(downloads), 0700u);
        }
    }
}

}  // namespace
