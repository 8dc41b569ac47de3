// The files the program writes, each with something planted under its name before the start: a
// hard link to the macro library, a symbolic link to it, a FIFO nobody opens, a link to a device,
// a folder. Under the log (Debug=2), the start's data-folder check, the snapshot's path, and the
// stores themselves. The program starts and answers, its exit ends in time, the library keeps its
// bytes and mode, and every planted thing either stands as it stood or (a link under a name the
// program writes anew) was replaced without its target changing. A snapshot that cannot be
// written says so.
// Then each write a user makes through the window, with the same things planted under its name
// or under its temporary's: the screen frames (a frame deleted), the screen's GIF and PNG export,
// the key page's and the mouse page's profile export, the macro export, the start-up entry, the
// language and, at the exit, the frames' delay. A write that cannot be done is said where it was
// asked for, and nothing planted, nor what a link leads to, changes.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/base/files.h"
#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "quill_process.h"
#include "tests/support/planted.h"

namespace {

using testing_support::kEveryPlanted;
using testing_support::Plant;
using testing_support::Planted;
using testing_support::PlantedName;
using testing_support::Standing;

// The library's bytes and mode (it is written anew at every exit: its inode changes).
std::string Library(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_mode & 07777) + " " + base::ReadFileText(path).value_or("<unreadable>");
}

// A text of the program folder's language file, as the `box` answer gives it, up to its first
// place holder.
std::string UiText(const std::string& app, const char* lang, const std::string& key) {
    std::ifstream f(app + "/text/" + lang + "/text.xml");
    std::stringstream s;
    s << f.rdbuf();
    const std::string xml = s.str(), open = "<" + key + ">";
    const size_t at = xml.find(open);
    if (at == std::string::npos) return "<no " + key + ">";
    std::string text = xml.substr(at + open.size(), xml.find('<', at + open.size()) - at - open.size());
    for (size_t nl; (nl = text.find("&#10;")) != std::string::npos;) text.replace(nl, 5, "\\n");
    return text.substr(0, text.find("%s"));
}

bool RegularFile(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string At(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }
// The screen page's export and delete buttons above its strip, the key page's profile export, the
// macro library's new and export buttons and its first row, the mouse page's profile export, and on
// the preferences page the start-up switch and the language's drop-down.
const std::string kScreenExport = At(66 + 773 + 9, 70 + 402 + 9), kFrameDelete = At(66 + 815 + 9, 70 + 402 + 9);
const std::string kProfileExport = At(66 + 218 - 8 - 18 - 4 * 26 + 9, 70 + 99 + 9);
const std::string kMacroNew = At(66 + 192 + 9, 70 + 46 + 9), kMacroExport = At(66 + 192 - 5 * 26 + 9, 70 + 46 + 9);
const std::string kMacroRow0 = At(120, 70 + 70 + 14), kMouseExport = At(163, 180);
const std::string kAutoStart = At(333, 566), kLanguage = At(393, 389);

// The one visible window without a title (a drop-down's or a button's menu), "" for none.
std::string Menu(ui::AutomationClient& c) {
    std::string menu;
    e2e::Until(c, "windows", [&](const std::string& answer) {
        std::istringstream items(answer.substr(answer.find(' ') + 1));
        for (std::string w; std::getline(items, w, ';');)
            if (w.find(" \"\" ") != std::string::npos && w.find(" visible") != std::string::npos)
                menu = w.substr(w.find('#'), w.find(' ', w.find('#')) - w.find('#'));
        return !menu.empty();
    });
    return menu;
}

// Clicks the navigation button of that page type and waits for the page.
void Navigate(ui::AutomationClient& c, int type, const std::string& shown) {
    const std::string settings = c.Command("settings"), key = std::to_string(type) + "@";
    size_t at = settings.find(" " + key);
    if (at == std::string::npos) at = settings.find("=" + key);
    ++at;
    ASSERT_NE(at, 0u) << settings;
    std::string xy = settings.substr(at + key.size(), settings.find(' ', at + key.size()) - at - key.size());
    if (!xy.empty() && xy.back() == '*') xy.pop_back();
    xy[xy.find(',')] = ' ';
    ASSERT_EQ(c.Command("click Quill E2E " + xy), "ok");
    ASSERT_NE(e2e::Until(c, "settings", [&](const std::string& a) { return a.find("shown=" + shown) != a.npos; })
                  .find("shown=" + shown),
              std::string::npos);
}

void Current(ui::AutomationClient& c, const std::string& device) {
    ASSERT_EQ(e2e::Until(c, "device " + device, [](const std::string& a) { return a.rfind("ok", 0) == 0; }),
              "ok " + device);
}

std::string Box(ui::AutomationClient& c) {
    return e2e::Until(c, "box", [](const std::string& a) { return a.rfind("ok ", 0) == 0; });
}

// Answers the box shown (its answer shown) with its first button and waits until it is gone: no
// box, or the next one.
void Answer(ui::AutomationClient& c, const std::string& shown) {
    ASSERT_EQ(c.Command("key 13"), "ok");
    ASSERT_NE(e2e::Until(c, "box", [&](const std::string& a) { return a != shown; }), shown);
}

// An export's button clicked with path as the file question's answer; the question before a file
// is replaced, asked when something stands there, answered yes.
void Export(ui::AutomationClient& c, const std::string& button, const std::string& path) {
    struct stat st {};
    const bool there = lstat(path.c_str(), &st) == 0;
    ASSERT_EQ(c.Command("filedialog " + path), "ok");
    ASSERT_EQ(c.Command("click Quill E2E " + button), "ok");
    if (there) {
        const std::string question = Box(c);
        EXPECT_NE(question.find("already exists"), std::string::npos);
        ASSERT_NO_FATAL_FAILURE(Answer(c, question));
    }
}

TEST(WrittenFiles, NothingPlantedUnderANameTheProgramWritesIsWrittenThroughOrWaitedOn) {
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("two.ini");
    e2e::QuillSandbox::Run(
        "printf '[Birch 104S]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0002\\nProtocol=26\\nScreen=1\\n"
        "[Gale M25]\\nFamily=tarn_ms\\nVID=0x1209\\nPID=0x0008\\nVersion=0x0105\\n"
        "Code=0x47,0x41,0x4C,0x00,0x00,0x01\\nSensor=15\\n' > '" +
        scenario + "' && mkdir -p '" + box.Dir("out") + "' '" + box.Dir("config/autostart") +
        "' && printf 'not ours' > '" + box.Dir("outside") + "' && chmod 640 '" + box.Dir("outside") + "'");
    const std::string app = box.Dir("app"), data = box.Dir("data") + "/Quill", device = data + "/Birch 104S";
    const std::string outside = box.Dir("outside");
    ui::AutomationClient c;
    int run = 0;
    auto start = [&] {
        box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'", run);
        ASSERT_TRUE(c.Connect(box.Socket(run), 20000)) << box.Output(run);
        ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok") << box.Output(run);
        ASSERT_NO_FATAL_FAILURE(Current(c, "Gale M25"));
        ASSERT_NO_FATAL_FAILURE(Current(c, "Birch 104S"));
        const std::string settings = e2e::Until(c, "settings", [](const std::string& a) {
            return a.find("shown=") != std::string::npos && a.find(" 1@") != std::string::npos;
        });
        ASSERT_NE(settings.find(" 1@"), std::string::npos) << settings;
    };
    auto quit = [&] {
        EXPECT_EQ(c.Command("quit"), "ok");
        ASSERT_EQ(box.WaitExit(run, 20000), 0) << box.Output(run);
        c.Close();
        ++run;
    };
    // A first run makes the stores; the library gets a macro of its own.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(Navigate(c, 2, "macro"));
    ASSERT_EQ(c.Command("click Quill E2E " + kMacroNew), "ok");
    const std::string menu = Menu(c);
    ASSERT_FALSE(menu.empty()) << c.Command("windows");
    ASSERT_EQ(c.Command("click " + menu + " 80 13"), "ok");
    ASSERT_EQ(c.Command("wait QuillMsgTopWindow 5000"), "ok");
    ASSERT_EQ(c.Command("text kept"), "ok");
    ASSERT_EQ(c.Command("key 13"), "ok");
    ASSERT_EQ(e2e::Until(c, "box", [](const std::string& a) { return a.rfind("error", 0) == 0; }), "error: no box");
    ASSERT_NO_FATAL_FAILURE(quit());
    const std::string mac = data + "/mac.dct";
    ASSERT_TRUE(base::FileExists(mac));
    ASSERT_GT(base::FileSize(mac), 0);
    ASSERT_TRUE(base::FileExists(device + "/profile.dct"));
    const std::string library = Library(mac), far = Library(outside), null = Standing("/dev/null");
    // The settings as the first run left them (the start-up switch off), and two frames on the
    // screen: a GIF to export, and one to delete for a PNG.
    const std::string settings = data + "/gSetting.dct", kept = box.Dir("gSetting.kept");
    e2e::QuillSandbox::Run("cp '" + settings + "' '" + kept + "'");
    const std::string frame0 = device + "/screen_img0.png", frame1 = device + "/screen_img1.png";
    const ui::Bitmap blue(160, 80, 0xFF2040FF), red(160, 80, 0xFFFF4020);

    enum class Where { Name, Temporary };
    for (Where where : {Where::Name, Where::Temporary}) {
        for (Planted p : kEveryPlanted) {
            SCOPED_TRACE(PlantedName(p) +
                         std::string(where == Where::Name ? " under the name" : " under the temporary"));
            const std::string shot = box.Dir("shot.png");
            const std::string staged = device + "/screen_img0.png.new", journal = device + "/screen_img.journal";
            e2e::QuillSandbox::Run("rm -rf '" + box.Dir("out") + "'/* '" + data + "/lang.ini' '" + device +
                                   "/gif_delay.gcc' '" + box.Dir("config/autostart") + "'/* && cp '" + kept + "' '" +
                                   settings + "'");
            ASSERT_TRUE(ui::SavePng(blue, frame0) && ui::SavePng(red, frame1));
            // Under the names written anew (the log, the snapshot) a link is replaced; under the
            // others (read first, or a temporary of a write that does not come) all stays. The
            // staged frame and the journal stay through the start and meet the frame write.
            std::map<std::string, bool> names;
            if (where == Where::Name)
                names = {{box.Dir("desk") + "/Log.txt", true},
                         {shot, true},
                         {data + "/.write-test", false},
                         {staged, false},
                         {journal, false}};
            std::map<std::string, std::string> before;
            auto plant = [&](const std::string& name, const std::string& target) {
                std::remove(name.c_str());
                rmdir(name.c_str());
                ASSERT_TRUE(Plant(p, name, target)) << name;
                before[name] = Standing(name);
            };
            for (const auto& [name, anew] : names) ASSERT_NO_FATAL_FAILURE(plant(name, mac));
            ASSERT_NO_FATAL_FAILURE(start());
            if (where == Where::Name) {
                for (const std::string& name : {data + "/.write-test", staged, journal})
                    EXPECT_EQ(Standing(name), before.at(name)) << name << " at the start";
            }
            const bool refused = p == Planted::Fifo || p == Planted::DeviceLink || p == Planted::Folder;
            if (where == Where::Name) {
                const std::string answer = c.Command("snapshot Quill E2E " + shot);
                if (refused) {
                    EXPECT_EQ(answer, "error: cannot write " + shot);
                } else {
                    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
                }
            }

            // The writes in the order a user makes them, each planted for just before it.
            struct Write {
                std::string what;
                std::vector<std::string> names;  // planted under; the temporary is that of the last
                std::set<Planted> refused;       // at the name, told with the box
                std::set<Planted> taken;         // at the name, taken as there already: nothing written
                std::function<void()> go;        // to the page, before the plant
                std::function<void()> make;      // the clicks (none: at the exit)
                std::string file;                // a new file there once written
                std::function<bool()> also;      // and this holds
                std::string said;                // the box's text when it cannot be done
            };
            const std::set<Planted> notAFile{Planted::Fifo, Planted::DeviceLink, Planted::Folder};
            const std::set<Planted> aFolder{Planted::Folder};
            const std::string gif = box.Dir("out/anim.gif"), png = box.Dir("out/still.png"),
                              keys = box.Dir("out/keys.kvx"), macro = box.Dir("out/macro.mcr"),
                              mouse = box.Dir("out/mouse.kvx"), delays = device + "/gif_delay.gcc",
                              entry = box.Dir("config/autostart/Quill E2E.desktop"), lang = data + "/lang.ini";
            const std::string failed = UiText(app, "en", "tc_screen_export_failed");
            auto exportAt = [&](const std::string& button, const std::string& path) {
                return [&c, button, path] { Export(c, button, path); };
            };
            const std::vector<Write> writes = {
                {"the screen's animation",
                 {gif},
                 notAFile,
                 {},
                 [&] { Navigate(c, 12, "screen"); },
                 exportAt(kScreenExport, gif),
                 gif,
                 nullptr,
                 failed},
                {"the frames' delay",
                 {delays},
                 aFolder,
                 {},
                 nullptr,
                 nullptr,
                 delays,
                 [&] { return base::FileSize(delays) == 4; },
                 UiText(app, "de", "tc_store_not_kept") + delays},
                {"the frames",
                 where == Where::Name ? std::vector<std::string>{staged, journal} : std::vector<std::string>{journal},
                 aFolder,
                 {},
                 nullptr,
                 [&] { ASSERT_EQ(c.Command("click Quill E2E " + kFrameDelete), "ok"); },
                 frame0,
                 [&] { return !base::FileExists(frame1); },
                 UiText(app, "en", "tc_screen_write_failed")},
                // Two frames still when the delete could not be written: once nothing stands in
                // its way, it is, and one frame is a PNG.
                {"the screen's picture",
                 {png},
                 notAFile,
                 {},
                 [&] {
                     if (!base::FileExists(frame1)) return;
                     e2e::QuillSandbox::Run("rm -rf '" + staged + "' '" + journal + "'*");
                     ASSERT_EQ(c.Command("click Quill E2E " + kFrameDelete), "ok");
                     ASSERT_FALSE(base::FileExists(frame1));
                 },
                 exportAt(kScreenExport, png),
                 png,
                 nullptr,
                 failed},
                {"the key page's profile",
                 {keys},
                 notAFile,
                 {},
                 [&] { Navigate(c, 1, "keys"); },
                 exportAt(kProfileExport, keys),
                 keys,
                 nullptr,
                 "Create profile failed."},
                {"the macro",
                 {macro},
                 notAFile,
                 {},
                 [&] {
                     Navigate(c, 2, "macro");
                     ASSERT_EQ(c.Command("click Quill E2E " + kMacroRow0), "ok");
                 },
                 exportAt(kMacroExport, macro),
                 macro,
                 nullptr,
                 "Export failed, error="},
                {"the mouse page's profile",
                 {mouse},
                 notAFile,
                 {},
                 [&] { Current(c, "Gale M25"); },
                 exportAt(kMouseExport, mouse),
                 mouse,
                 nullptr,
                 "Create profile failed."},
                // An entry there already is the desktop's to start: a link to a file is left so.
                {"the start-up entry",
                 {entry},
                 aFolder,
                 {Planted::HardLink, Planted::SymLink},
                 [&] {
                     Current(c, "Birch 104S");
                     Navigate(c, 3, "settings");
                 },
                 [&] { ASSERT_EQ(c.Command("click Quill E2E " + kAutoStart), "ok"); },
                 entry,
                 [&] { return base::ReadFileText(entry).value_or("").find("\nExec=") != std::string::npos; },
                 UiText(app, "en", "tc_setting_save_failed")},
                {"the language",
                 {lang},
                 notAFile,
                 {},
                 nullptr,
                 [&] {
                     ASSERT_EQ(c.Command("click Quill E2E " + kLanguage), "ok");
                     const std::string list = Menu(c);
                     ASSERT_FALSE(list.empty());
                     ASSERT_EQ(c.Command("click " + list + " 50 41"), "ok");
                 },
                 lang,
                 [&] { return base::ReadFileText(lang).value_or("").find("LangIndex=1") != std::string::npos; },
                 UiText(app, "de", "tc_setting_save_failed")},
            };
            const pid_t pid = box.Pid(run);
            // What each write meets: refused (and told), taken as it stands, or written over.
            std::vector<char> outcome;
            std::vector<std::string> was;  // what stood where the new file goes, before the write
            std::vector<std::vector<std::string>> planted;
            auto written = [&](size_t i) {
                const Write& w = writes[i];
                return RegularFile(w.file) && Standing(w.file) != was[i] && (!w.also || w.also());
            };
            for (const Write& w : writes) {
                SCOPED_TRACE(w.what);
                std::vector<std::string> under = w.names;
                if (where == Where::Temporary) under = {w.names.back() + ".tmp" + std::to_string(pid)};
                const char o = where == Where::Temporary ? (p == Planted::Folder ? 'r' : 'w')
                               : w.refused.count(p)      ? 'r'
                               : w.taken.count(p)        ? 't'
                                                         : 'w';
                outcome.push_back(o);
                planted.push_back(under);
                if (w.go) {
                    ASSERT_NO_FATAL_FAILURE(w.go());
                }
                if (where == Where::Temporary || names.count(w.names.front()) == 0) {
                    for (const std::string& name : under) {
                        ASSERT_NO_FATAL_FAILURE(plant(name, p == Planted::SymLink ? outside : mac));
                    }
                }
                was.push_back(Standing(w.file));
                if (!w.make) continue;
                ASSERT_NO_FATAL_FAILURE(w.make());
                if (o == 'r') {
                    const std::string said = Box(c);
                    EXPECT_EQ(said.substr(0, 3 + w.said.size()), "ok " + w.said);
                    ASSERT_NO_FATAL_FAILURE(Answer(c, said));
                    EXPECT_EQ(c.Command("box"), "error: no box");
                } else {
                    EXPECT_EQ(c.Command("box"), "error: no box");
                }
                EXPECT_EQ(written(outcome.size() - 1), o == 'w');
                for (const std::string& name : under) {
                    if (o != 'w') {
                        EXPECT_EQ(Standing(name), before.at(name)) << name;
                    }
                }
            }
            // The exit: what it could not keep is told before the end (the channel ends the
            // client that asked for the exit; another is served until then).
            EXPECT_EQ(c.Command("quit"), "ok");
            c.Close();
            for (size_t i = 0; i < writes.size(); ++i) {
                if (writes[i].make) continue;
                SCOPED_TRACE(writes[i].what);
                if (outcome[i] == 'r') {
                    ASSERT_TRUE(c.Connect(box.Socket(run), 20000));
                    const std::string said = Box(c);
                    EXPECT_EQ(said.substr(0, 3 + writes[i].said.size()), "ok " + writes[i].said);
                    ASSERT_NO_FATAL_FAILURE(Answer(c, said));
                    c.Close();
                }
            }
            ASSERT_EQ(box.WaitExit(run, 20000), 0) << box.Output(run);
            ++run;
            for (size_t i = 0; i < writes.size(); ++i) {
                if (writes[i].make) continue;
                SCOPED_TRACE(writes[i].what);
                EXPECT_EQ(written(i), outcome[i] == 'w');
                for (const std::string& name : planted[i]) {
                    if (outcome[i] != 'w') {
                        EXPECT_EQ(Standing(name), before.at(name)) << name;
                    }
                }
            }
            EXPECT_EQ(Library(mac), library);
            EXPECT_EQ(Library(outside), far);
            EXPECT_EQ(Standing("/dev/null"), null);
            for (const auto& [name, anew] : names) {
                SCOPED_TRACE(name);
                // The log's start puts a fresh file in place of all but a folder; the snapshot, an
                // export, replaces only a link.
                const bool link = p == Planted::HardLink || p == Planted::SymLink;
                const bool replaced = anew && (name == shot ? link : p != Planted::Folder);
                if (replaced) {
                    EXPECT_TRUE(base::FileExists(name) && !base::ReadFileText(name).value_or("").empty());
                } else if (name != staged && name != journal) {
                    EXPECT_EQ(Standing(name), before.at(name));
                }
            }
            // The log was kept in the fresh file, except where a folder stands.
            if (where == Where::Name && p != Planted::Folder) {
                EXPECT_NE(box.Log().find("Mk AppData="), std::string::npos);
            }
            for (const auto& [name, st] : before) {
                std::remove(name.c_str());
                rmdir(name.c_str());
            }
        }
    }
}

}  // namespace
