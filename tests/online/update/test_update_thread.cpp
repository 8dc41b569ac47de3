// The update check against a server's update folder: what a user's and an automatic check offer,
// download and report to the preferences page, and what the page does with the downloaded file
// (the desktop's opener is a fake one first in PATH that writes down its folder and arguments).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "core/dev_helpers.h"
#include "core/hid_dev.h"
#include "online/http_client.h"
#include "online/update.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/net/tcp.h"
#include "tests/online/update/web_stub.h"
#include "tests/shell/prefs_fixture.h"
#include "tests/shell/update_fixture.h"
#include "tests/support/stand_in_process.h"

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
        // The fake opener: its folder and each argument on a line of their own.
        opened_ = dir_.File("opened.txt");
        const std::string gio =
            dir_.Write("bin/gio", "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > '" + opened_ + "'\n");
        ::chmod(gio.c_str(), 0755);
        path_.emplace("PATH", dir_.File("bin").c_str());
        timeout_.emplace("QUILL_NET_TIMEOUT_MS", "300");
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
    std::string DataFolder() const { return szDataDir.substr(0, szDataDir.size() - 1); }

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
    const std::string path = szDataDir + name;
    EXPECT_EQ(Boxes(), Texts({"tc_update2"}));
    EXPECT_EQ(Page().m_strDriverFile, path);
    EXPECT_EQ(Opened(), (std::vector<std::string>{DataFolder(), "open", path}));
    EXPECT_FALSE(base::FileExists(szDataDir + "x"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The bar followed the download and went away; the program is on its way out.
    EXPECT_EQ(Page().m_sliderDownload.CurValue(), 100);
    EXPECT_FALSE(::IsWindowVisible(Page().m_sliderDownload.m_hWnd));
    EXPECT_FALSE(::IsWindowVisible(main_.m_hWnd));
    EXPECT_EQ(main_.exits, 1);

    // The next check takes the file already there.
    main_.exits = 0;
    Run(UPDATE_KIND_DRIVER, 0);
    EXPECT_TRUE(Logged(path + " already exists"));
    EXPECT_EQ(Requests("/update/quill/win/setup;%20touch%20x.bin"), 1);
    EXPECT_EQ(Opened().size(), 3u);
}

TEST_F(UpdateCheck, TheResultHandlerChecksSizesAndEndsOnlyOnceTheOpenerStarted) {
    struct Case {
        const char* what;
        bool driver;
        int64_t size;  // -1: no file
        bool emptyPath, opener;
        const char* box;     // the skinned box, or none
        bool plain;          // the plain box naming the file
        bool opened, stays;  // the file is still there afterwards
        const char* log;
    } cases[] = {
        {"driver too small", true, 1048575, false, true, "tc_update5", false, false, true,
         "Drv file size wrong= 1048575"},
        {"driver", true, 1048576, false, true, nullptr, false, true, true, nullptr},
        {"firmware too small", false, 102399, false, true, "tc_update5", false, false, false,
         "Fw file size wrong=102399"},
        {"firmware", false, 102400, false, true, nullptr, false, true, true, nullptr},
        {"driver gone", true, -1, false, true, "tc_update5", false, false, false, nullptr},
        {"firmware gone", false, -1, false, true, "tc_update5", false, false, false, nullptr},
        {"no path", true, 1048576, true, true, nullptr, false, false, true, nullptr},
        {"no opener", true, 1048576, false, false, nullptr, true, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_.File(std::string("dl/") + (c.driver ? "drv" : "fw") + ".bin");
        ::unlink(path.c_str());
        if (c.size >= 0) {
            dir_.Write("dl/" + base::BaseName(path), std::string((size_t)c.size, 'b'));
            ::chmod(path.c_str(), 0755);  // left there executable: it loses that before it is opened
        }
        Page().m_strDriverFile = c.driver && !c.emptyPath ? path : "";
        Page().m_strFwFile = !c.driver && !c.emptyPath ? path : "";
        if (!c.opener) path_.emplace("PATH", dir_.File("nothing").c_str());
        fixtureBoxes_->Clear();
        main_.exits = 0;
        main_.ShowWindow(SW_SHOW);
        Page().OnUpdateResult(c.driver ? 1 : 2, 2);
        if (!c.opener) path_.emplace("PATH", dir_.File("bin").c_str());
        Pump();
        EXPECT_EQ(Boxes(), c.box ? Texts({c.box}) : std::vector<std::string>{});
        const auto plain = fixtureBoxes_->Messages();
        ASSERT_EQ(plain.size(), c.plain ? 1u : 0u);
        if (c.plain) {
            EXPECT_NE(plain[0].text.find(path), std::string::npos) << plain[0].text;
        }
        const std::vector<std::string> opened = Opened();
        const std::vector<std::string> want = {dir_.File("dl"), "open", path};
        EXPECT_EQ(opened, c.opened ? want : std::vector<std::string>{});
        EXPECT_EQ(main_.exits, c.opened ? 1 : 0);
        EXPECT_EQ(::IsWindowVisible(main_.m_hWnd) != 0, !c.opened);
        EXPECT_EQ(base::FileExists(path), c.stays && c.size >= 0);
        if (c.opened) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0111, 0u);
        }
        if (c.log) {
            EXPECT_TRUE(Logged(c.log));
        }
    }
}

TEST_F(UpdateCheck, FailuresAreToldToAUserAndTheNextCheckRunsAgain) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* log;
    } cases[] = {
        {"description 404", [] {}, "url is not exist"},
        {"silent server",
         [this] {
             Serve("/update/quill/update_version.xml", Reply{{}, true});
         },
         "not connect to inet"},
        {"no server",
         [] {
             const std::string none = "127.0.0.1:1";
             set_update_server_for_test(&none);
         },
         "not connect to inet"},
        {"no XML", [this] { ServeDescription("not xml <"); }, "Load XML Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lk(mu_);
            files_.clear();
        }
        c.arrange();
        Run(UPDATE_KIND_DRIVER, 0);
        EXPECT_EQ(Boxes(), Texts({"tc_update5"}));
        EXPECT_TRUE(Logged(c.log));
        EXPECT_FALSE(update_busy());
        // Silent for the automatic check.
        Run(UPDATE_KIND_CHECK, 1);
        EXPECT_EQ(Boxes(), std::vector<std::string>{});
        const std::string server = web_->Address();
        set_update_server_for_test(&server);
    }
    // Then the description is there: the next check reads it; a file the server lacks, or whose
    // body breaks off, fails with no file left.
    ServeDescription(Description(Drv("106", "gone.bin")));
    Serve("/update/quill/broken.bin",
          Reply{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "10\r\n0123456789"}});
    confirm_ = true;
    Run(UPDATE_KIND_DRIVER, 0);
    EXPECT_EQ(Boxes(), Texts({"tc_update2", "tc_update5"}));
    EXPECT_TRUE(Logged("Download DRV Err=0x800c0005"));
    EXPECT_FALSE(base::FileExists(szDataDir + "gone.bin"));
    cfgUPD = ST_UPDCFG{};
    ServeDescription(Description(Drv("106", "broken.bin")));
    Run(UPDATE_KIND_DRIVER, 0);
    EXPECT_EQ(Boxes(), Texts({"tc_update2", "tc_update5"}));
    EXPECT_TRUE(Logged("Download DRV Err=0x800c0008"));
    EXPECT_FALSE(base::FileExists(szDataDir + "broken.bin"));
    EXPECT_FALSE(base::FileExists(szDataDir + "broken.bin.part"));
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

TEST_F(UpdateCheck, FirmwareGoesToTheDeviceFolderAndTheAutomaticCheckOnlyReports) {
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
    // A user's check, agreed: into the device's data folder, then opened.
    confirm_ = true;
    Run(UPDATE_KIND_FIRMWARE, 0);
    const std::string path = get_dev_data_dir(&kb_) + "kb.bin";
    EXPECT_EQ(Boxes(), Texts({"tc_update1"}));
    EXPECT_TRUE(Logged("Start check FW, nLocalFwVer=105, szUID=cd3"));
    EXPECT_EQ(Page().m_strFwFile, path);
    EXPECT_EQ(Opened(), (std::vector<std::string>{path.substr(0, path.size() - 7), "open", path}));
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

TEST_F(UpdateCheck, AnUnsafeFileNameIsRefusedBeforeAnythingIsOfferedOrDownloaded) {
    size_t requests = 0;
    // The program's own files in the data folders are refused as well, whatever the case.
    for (const char* file :
         {"..", "dir/", "a\\b", "x\x01y", "profile.dct", "Register.DCT", "gif_delay.gcc", "screen_img3.png",
          "update_version.xml", "KB.ini", "Alder 104.ini", "kb.bin.part", "screen_img0.png.new", "mac.dct.tmp4242"}) {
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

// A firmware entry named as the device folder's store: refused before the question, and neither
// the check nor the result handler opens or deletes the store.
TEST_F(UpdateCheck, AFileNamedAsAStoreLeavesTheStoreAsItWas) {
    const std::string store = get_dev_data_dir(&kb_) + "profile.dct";
    std::string bytes(13312, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 31);
    base::MakeDirs(get_dev_data_dir(&kb_));
    ASSERT_TRUE(base::AtomicWriteFile(store, bytes.data(), bytes.size()));
    ServeDescription(Description("", Dev("ALDER104,CEDAR104F,CD34", "0x9999", "profile.dct")));
    confirm_ = true;
    Run(UPDATE_KIND_FIRMWARE, 0);
    EXPECT_EQ(Boxes(), Texts({"tc_update5"}));
    EXPECT_TRUE(Logged("Refused update file name: profile.dct"));
    EXPECT_EQ(Page().m_strFwFile, "");
    // The handler given such a path (driver or firmware) opens and deletes nothing.
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        (kind == 1 ? Page().m_strDriverFile : Page().m_strFwFile) = store;
        Page().OnUpdateResult((WPARAM)kind, 2);
        Pump();
        EXPECT_EQ(Boxes(), Texts({"tc_update5"}));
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
    } cases[] = {
        {"endless description", "update_version.xml=endless", UPDATE_KIND_DRIVER, Texts({"tc_update5"}),
         "Download Err=0x800700df"},
        {"description above its bound", "update_version.xml=huge", UPDATE_KIND_DRIVER, Texts({"tc_update5"}),
         "Download Err=0x800700df"},
        {"trickling description", "update_version.xml=trickle:50", UPDATE_KIND_DRIVER, Texts({"tc_update5"}),
         "not connect to inet"},
        {"driver above its bound", "drv.bin=huge-length", UPDATE_KIND_DRIVER, Texts({"tc_update2", "tc_update5"}),
         "Download DRV Err=0x800700df"},
        {"trickling firmware", "fw.bin=trickle:50", UPDATE_KIND_FIRMWARE, Texts({"tc_update1", "tc_update5"}),
         "Download FW Err=0x800c0008"},
        {"firmware named as the store", "update_version.xml=store-name", UPDATE_KIND_FIRMWARE, Texts({"tc_update5"}),
         "Refused update file name: profile.dct"},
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
        CAutoMem reply(64);
        EXPECT_TRUE(http_get(reply, "_control/reset"));
        EXPECT_TRUE(
            http_get(reply, ("_control/fault?script=update/quill/" + fault.substr(0, eq) + "&mode=" + mode).c_str()));
        gVar.szServerAddr = saved;
        for (int automatic : {0, 1}) {
            cfgUPD = ST_UPDCFG{};
            confirm_ = true;
            Run(c.kind, automatic);
            EXPECT_EQ(Boxes(), automatic ? std::vector<std::string>{} : c.boxes) << automatic;
        }
        EXPECT_TRUE(Logged(c.log));
        for (const std::string& f : {szDataDir + "drv.bin", get_dev_data_dir(&kb_) + "fw.bin"}) {
            EXPECT_FALSE(base::FileExists(f));
            EXPECT_FALSE(base::FileExists(f + ".part"));
        }
        EXPECT_FALSE(base::FileExists(szDataDir + "update_version.xml.part"));
        EXPECT_EQ(Opened(), std::vector<std::string>{});
        ::unlink((szDataDir + "update_version.xml").c_str());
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
