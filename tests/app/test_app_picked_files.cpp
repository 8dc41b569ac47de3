// Every file question that reads what a user picks, answered with every kind of file that is not
// a picture, profile or macro file of ours: a FIFO (nobody writes into it), a link to /dev/zero
// (endless), a folder, and a regular file over the reader's bound. Each ends at once with the
// question's failure box (Open picture has none: the overlay stays away), the window keeps
// answering, nothing is added, and the stores in the data folder are the same bytes after the
// exit. And the stores themselves, replaced by a FIFO or a link to /dev/zero: the start goes on
// as without them and the exit leaves them standing.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "pages/keys/profile_files.h"
#include "pages/macros/macro_file.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "quill_process.h"

namespace {

using e2e::Until;
std::string At(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

// Where the questions are asked in the main window (client coordinates; the pages stand at
// (66, 70)): the screen page's Import and Open picture buttons and the frame strip's add button;
// the keyboard's and the mouse's profile import buttons above their profile lists; the macro
// library's import button.
constexpr int kPageX = 66, kPageY = 70;
const std::string kScreenImport = At(kPageX + 818 + 60, kPageY + 80 + 13);
const std::string kScreenOpen = At(kPageX + 818 + 60, kPageY + 126 + 13);
const std::string kScreenAdd = At(kPageX + 773 + 84 + 9, kPageY + 402 + 9);
const std::string kKeysImport = At(kPageX + 218 - 8 - 18 - 3 * 26 + 9, kPageY + 99 + 9);
const std::string kMouseImport = At(kPageX + 114 + 9, kPageY + 101 + 9);
const std::string kMacroImport = At(kPageX + 192 - 4 * 26 + 9, kPageY + 46 + 9);

// The box comes at once: the bound only keeps a loaded machine from failing the test.
constexpr int kBoxWithinMs = 3000;

// The visible top-level windows of a `windows` answer, by "#id".
std::set<std::string> Shown(const std::string& answer) {
    std::set<std::string> ids;
    std::istringstream in(answer.substr(answer.rfind("ok ", 0) == 0 ? 3 : 0));
    std::string w;
    while (std::getline(in, w, ';')) {
        if (!w.empty() && w[0] == ' ') w.erase(0, 1);
        if (w.size() > 7 && w.compare(w.size() - 7, 7, "visible") == 0) ids.insert(w.substr(0, w.find(' ')));
    }
    return ids;
}

// Every file under the folder with its bytes (links and FIFOs by what they are, never read).
std::map<std::string, std::string> Files(const std::string& folder, const std::string& under = "") {
    std::map<std::string, std::string> out;
    for (const base::DirEntry& e : base::ListDir(folder + under)) {
        const std::string rel = under + "/" + e.name;
        struct stat st {};
        if (lstat((folder + rel).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            out.merge(Files(folder, rel));
        else if (S_ISREG(st.st_mode))
            out[rel] = base::ReadFileText(folder + rel).value_or("<unreadable>");
        else
            out[rel] = base::Format("<mode %o ino %llu>", st.st_mode, (unsigned long long)st.st_ino);
    }
    return out;
}

// Keeps a program that reads without end from taking the machine: killed past 1.5 GB resident.
class MemoryGuard {
public:
    explicit MemoryGuard(e2e::QuillSandbox& box, int n) {
        thread_ = std::thread([this, pid = box.Pid(n)] {
            while (!stop_ && pid > 0) {
                const std::string status = base::ReadFileText("/proc/" + std::to_string(pid) + "/status").value_or("");
                const size_t at = status.find("VmRSS:");
                if (at != std::string::npos && std::atoll(status.c_str() + at + 6) > 1500 * 1024) {
                    kill(pid, SIGKILL);
                    killed_ = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~MemoryGuard() {
        stop_ = true;
        thread_.join();
    }
    bool Killed() const { return killed_; }

private:
    std::atomic<bool> stop_{false}, killed_{false};
    std::thread thread_;
};

// A FIFO nobody writes into. A reader that waits on it past kReleaseAfterMs (a program that
// opens it waiting for a writer) is let go by a writer that comes and leaves, so that the test
// fails instead of hanging.
class Fifo {
public:
    static constexpr int kReleaseAfterMs = 15000;
    explicit Fifo(const std::string& path) : path_(path) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        release_ = std::thread([this] {
            const auto from = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReleaseAfterMs);
            while (!stop_) {
                if (std::chrono::steady_clock::now() >= from) Release();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~Fifo() {
        stop_ = true;
        release_.join();
        Release();
    }
    const std::string& path() const { return path_; }

private:
    void Release() const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
    }
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread release_;
};

struct Question {
    const char* name;
    const char* page;  // the navigation's page type and the name `settings` shows
    int pageType;
    std::string button;
    bool box;         // a failure box is shown (Open picture has none)
    bool picker;      // the picture picker shows after the box and is then cancelled
    int64_t bound;    // the reader's bound
    const char* ext;  // the question's extension (a name without one gets it added)
};

class PickedFiles : public ::testing::Test {
protected:
    void Start(const std::string& scenario, int run) {
        box_.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'", run);
        ASSERT_TRUE(c_.Connect(box_.Socket(run), 20000)) << box_.Output(run);
        ASSERT_EQ(c_.Command("wait Quill E2E 10000"), "ok");
        const std::string settings = Until(c_, "settings", [](const std::string& a) {
            return a.find("shown=") != std::string::npos && a.find(" 1@") != std::string::npos;
        });
        ASSERT_NE(settings.find(" 1@"), std::string::npos) << settings;
    }
    void Navigate(int type, const char* shown) {
        const std::string settings = c_.Command("settings");
        const size_t at = settings.find(" " + std::to_string(type) + "@");
        ASSERT_NE(at, std::string::npos) << settings;
        const size_t from = at + std::to_string(type).size() + 2;
        std::string xy = settings.substr(from, settings.find(' ', from) - from);
        if (!xy.empty() && xy.back() == '*') xy.pop_back();
        ASSERT_EQ(c_.Command("click Quill E2E " + xy.substr(0, xy.find(',')) + " " + xy.substr(xy.find(',') + 1)),
                  "ok");
        EXPECT_NE(
            Until(c_, "settings",
                  [&](const std::string& a) { return a.find(std::string("shown=") + shown) != std::string::npos; })
                .find(std::string("shown=") + shown),
            std::string::npos);
    }
    void Quit(int run) {
        EXPECT_EQ(c_.Command("quit"), "ok");
        ASSERT_EQ(box_.WaitExit(run, 20000), 0) << box_.Output(run);
        c_.Close();
    }
    std::string Data() const { return box_.Dir("data") + "/Quill"; }

    // Asks each question with each bad file; the box (when the question has one) within the bound,
    // closed with Enter, the picker then cancelled; the window answers and shows what it showed.
    void AskAll(const std::vector<Question>& questions) {
        for (const Question& q : questions) {
            Navigate(q.pageType, q.page);
            const std::string stem = box_.Dir(std::string(q.name) + "_");
            const std::string zero = stem + "zero." + q.ext, folder = stem + "folder." + q.ext;
            const std::string big = stem + "big." + q.ext;
            ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            ASSERT_TRUE(base::AtomicWriteFile(big, "", 0));
            ASSERT_EQ(truncate(big.c_str(), (off_t)q.bound + 1), 0);
            Fifo fifo(stem + "fifo." + q.ext);
            for (const std::string& bad : {fifo.path(), zero, folder, big}) {
                SCOPED_TRACE(std::string(q.name) + " " + bad);
                const std::set<std::string> before = Shown(c_.Command("windows"));
                ASSERT_EQ(c_.Command("filedialog " + bad), "ok");
                ASSERT_EQ(c_.Command("click Quill E2E " + q.button), "ok");
                std::set<std::string> now;
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoxWithinMs);
                do {
                    now = Shown(c_.Command("windows"));
                } while (q.box && now.size() == before.size() && std::chrono::steady_clock::now() < until);
                if (q.box) {
                    // The box stands before the picker shows; the picker is cancelled after it.
                    ASSERT_EQ(now.size(), before.size() + 1) << "the failure box: " << c_.Command("windows");
                    EXPECT_EQ(c_.Command("key 13"), "ok");
                    if (q.picker) {
                        ASSERT_EQ(c_.Command("wait QuillMsgTopWindow 10000"), "ok");
                        EXPECT_EQ(c_.Command("click QuillMsgTopWindow 365 627"), "ok");  // its Cancel
                    }
                }
                EXPECT_EQ(Shown(Until(c_, "windows", [&](const std::string& a) { return Shown(a) == before; })),
                          before);
                EXPECT_NE(c_.Command("settings").find(std::string("shown=") + q.page), std::string::npos);
            }
        }
    }

    e2e::QuillSandbox box_;
    ui::AutomationClient c_;
};

TEST_F(PickedFiles, EveryQuestionRefusesWhatIsNotARegularFileWithinItsBoundAtOnce) {
    const std::string birch = box_.Dir("birch.ini"), gale = box_.Dir("gale.ini");
    e2e::QuillSandbox::Run(
        "printf '[Birch 104S]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0002\\nProtocol=26\\nScreen=1\\n' > '" + birch +
        "'");
    e2e::QuillSandbox::Run(
        "printf '[Gale M25]\\nFamily=tarn_ms\\nPID=0x0008\\nCode=0x47,0x41,0x4C,0x00,0x00,0x01\\nSensor=15\\n' > '" +
        gale + "'");
    const int64_t image = ui::kMaxImageBytes, kvx = (int64_t)KVX_FILE_MAX, mcr = (int64_t)MACRO_FILE_MAX;
    const std::vector<Question> keyboard = {
        {"import", "screen", 12, kScreenImport, true, true, image, "gif"},
        {"add", "screen", 12, kScreenAdd, true, true, image, "png"},
        {"open", "screen", 12, kScreenOpen, false, false, image, "png"},
        {"kvx", "keys", 1, kKeysImport, true, false, kvx, "kvx"},
        {"mcr", "macro", 2, kMacroImport, true, false, mcr, "mcr"},
    };
    const std::vector<Question> mouse = {{"mouse_kvx", "mouse", 1, kMouseImport, true, false, kvx, "kvx"}};
    int run = 0;
    for (const auto& [scenario, questions] : {std::pair{birch, keyboard}, std::pair{gale, mouse}}) {
        // The first start makes the stores and the second settles what it takes from the device;
        // the third asks every question.
        for (int settle = 0; settle < 2; ++settle) {
            ASSERT_NO_FATAL_FAILURE(Start(scenario, run));
            ASSERT_NO_FATAL_FAILURE(Quit(run++));
        }
        const auto stores = Files(Data());
        ASSERT_FALSE(stores.empty());
        ASSERT_NO_FATAL_FAILURE(Start(scenario, run));
        {
            MemoryGuard guard(box_, run);
            AskAll(questions);
            EXPECT_FALSE(guard.Killed());
        }
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(Quit(run++));
        EXPECT_EQ(Files(Data()), stores);
        // Only the first device's run is needed to make its stores; the next scenario starts anew.
        e2e::QuillSandbox::Run("rm -rf '" + Data() + "'");
    }
}

// The stores, each replaced by a FIFO or a link to /dev/zero: the start goes on as without them
// (the window comes and answers) and names them in one box, the exit writes none of them over and
// names them in a box before the end, and the same FIFO or link stands there afterwards.
TEST_F(PickedFiles, StoresThatAreNotRegularFilesAreLeftStandingByTheStartAndTheExit) {
    const std::string birch = box_.Dir("birch.ini");
    e2e::QuillSandbox::Run(
        "printf '[Birch 104S]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0002\\nProtocol=26\\nScreen=1\\n' > '" + birch +
        "'");
    ASSERT_NO_FATAL_FAILURE(Start(birch, 0));
    ASSERT_NO_FATAL_FAILURE(Quit(0));
    const std::vector<std::string> stores = {"mac.dct", "gSetting.dct", "Birch 104S/profile.dct"};
    for (const std::string& name : stores) ASSERT_TRUE(base::FileExists(Data() + "/" + name)) << name;
    std::remove((Data() + "/gSetting.dct").c_str());
    ASSERT_EQ(symlink("/dev/zero", (Data() + "/gSetting.dct").c_str()), 0);
    std::remove((Data() + "/mac.dct").c_str());
    std::remove((Data() + "/Birch 104S/profile.dct").c_str());
    {
        Fifo mac(Data() + "/mac.dct"), profiles(Data() + "/Birch 104S/profile.dct");
        const auto standing = Files(Data());
        ASSERT_NO_FATAL_FAILURE(Start(birch, 1));
        // Once the window is up, one box names every store refused; Enter answers it.
        const auto boxNames = [&](const std::string& answer) {
            for (const std::string& name : stores)
                EXPECT_NE(answer.find(Data() + "/" + name), std::string::npos) << name << "\n" << answer;
        };
        std::string told = Until(c_, "box", [](const std::string& a) { return a.rfind("ok ", 0) == 0; });
        EXPECT_NE(told.find("could not be read"), std::string::npos) << told;
        boxNames(told);
        EXPECT_EQ(c_.Command("key 13"), "ok");
        EXPECT_EQ(Until(c_, "box", [](const std::string& a) { return a.rfind("ok ", 0) != 0; }), "error: no box");
        {
            MemoryGuard guard(box_, 1);
            Navigate(2, "macro");
            Navigate(1, "keys");
            EXPECT_FALSE(guard.Killed());
        }
        // The exit names what it did not keep, and ends once that is answered.
        EXPECT_EQ(c_.Command("quit"), "ok");
        c_.Close();  // the channel ends a connection after its quit; a new one asks on
        ASSERT_TRUE(c_.Connect(box_.Socket(1), 20000)) << box_.Output(1);
        told = Until(c_, "box", [](const std::string& a) { return a.rfind("ok ", 0) == 0; });
        EXPECT_NE(told.find("could not be saved"), std::string::npos) << told;
        boxNames(told);
        EXPECT_EQ(c_.Command("key 13"), "ok");
        ASSERT_EQ(box_.WaitExit(1, 20000), 0) << box_.Output(1);
        c_.Close();
        EXPECT_EQ(Files(Data()), standing);
    }
    char target[64] = {};
    EXPECT_GT(readlink((Data() + "/gSetting.dct").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/zero");
    const std::string log = box_.Log();
    for (const std::string& name : stores) {
        EXPECT_NE(log.find("kept as it is: " + Data() + "/" + name), std::string::npos) << name << "\n" << log;
        EXPECT_NE(log.find("not written over: " + Data() + "/" + name), std::string::npos) << name << "\n" << log;
    }
}

}  // namespace
