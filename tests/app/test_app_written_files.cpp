// The files the program writes, each with something planted under its name before the start: a
// hard link to the macro library, a symbolic link to it, a FIFO nobody opens, a link to a device,
// a folder. Under the log (Debug=2), the start's data-folder check, the screen frames' staged file
// and journal, the snapshot's path, and the stores themselves. The program starts and answers,
// its exit ends in time, the library keeps its bytes and mode, and every planted thing either
// stands as it stood or (a link under a name the program writes anew) was replaced without its
// target changing. A snapshot that cannot be written says so.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/base/files.h"
#include "platform/ui/automation.h"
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

TEST(WrittenFiles, NothingPlantedUnderANameTheProgramWritesIsWrittenThroughOrWaitedOn) {
    e2e::QuillSandbox box;
    const std::string birch = box.Dir("birch.ini");
    e2e::QuillSandbox::Run(
        "printf '[Birch 104S]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0002\\nProtocol=26\\nScreen=1\\n' > '" + birch +
        "'");
    const std::string data = box.Dir("data") + "/Quill", device = data + "/Birch 104S";
    ui::AutomationClient c;
    int run = 0;
    auto start = [&] {
        box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + birch + "'", run);
        ASSERT_TRUE(c.Connect(box.Socket(run), 20000)) << box.Output(run);
        ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok") << box.Output(run);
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
    // A first run makes the stores; the library gets a few bytes of its own.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(quit());
    const std::string mac = data + "/mac.dct";
    ASSERT_TRUE(base::FileExists(mac));
    ASSERT_TRUE(base::FileExists(device + "/profile.dct"));
    const std::string library = Library(mac);

    for (Planted p : kEveryPlanted) {
        SCOPED_TRACE(PlantedName(p));
        const std::string shot = box.Dir("shot.png");
        // Under the names written anew (the log, the snapshot) a link is replaced; under the
        // others (read first, or a temporary of a write that does not come) all stays.
        const std::map<std::string, bool> names = {
            {box.Dir("desk") + "/Log.txt", true},    {shot, true},
            {data + "/.write-test", false},          {device + "/screen_img0.png.new", false},
            {device + "/screen_img.journal", false},
        };
        std::map<std::string, std::string> before;
        for (const auto& [name, anew] : names) {
            std::remove(name.c_str());
            rmdir(name.c_str());
            ASSERT_TRUE(Plant(p, name, mac)) << name;
            before[name] = Standing(name);
        }
        ASSERT_NO_FATAL_FAILURE(start());
        const std::string answer = c.Command("snapshot Quill E2E " + shot);
        const bool refused = p == Planted::Fifo || p == Planted::DeviceLink || p == Planted::Folder;
        if (refused) {
            EXPECT_EQ(answer, "error: cannot write " + shot);
        } else {
            EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        }
        ASSERT_NO_FATAL_FAILURE(quit());
        EXPECT_EQ(Library(mac), library);
        for (const auto& [name, anew] : names) {
            SCOPED_TRACE(name);
            // The log's start puts a fresh file in place of all but a folder; the snapshot, an
            // export, replaces only a link.
            const bool link = p == Planted::HardLink || p == Planted::SymLink;
            const bool replaced = anew && (name == shot ? link : p != Planted::Folder);
            if (replaced) {
                EXPECT_TRUE(base::FileExists(name) && !base::ReadFileText(name).value_or("").empty());
            } else {
                EXPECT_EQ(Standing(name), before.at(name));
            }
        }
        // The log was kept in the fresh file, except where a folder stands.
        if (p != Planted::Folder) {
            EXPECT_NE(box.Log().find("Mk AppData="), std::string::npos);
        }
        for (const auto& [name, anew] : names) {
            std::remove(name.c_str());
            rmdir(name.c_str());
        }
    }
}

}  // namespace
