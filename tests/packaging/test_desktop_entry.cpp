// packaging/quill.desktop is a valid desktop entry that starts the installed program with the
// icon the install puts in the hicolor theme at every size, next to the program folder's
// appico.ico.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "platform/base/files.h"
#include "tests/support/test_support.h"

namespace {

// Both tests start from the source entry at this path. The first splits it into a key map,
// compares fixed values and then runs desktop-file-validate if the shell finds it. The second
// installs the build tree into a temporary prefix and compares the installed files with those they
// come from. Tool output goes to files in a temporary directory, so a failing command can show
// what it printed.
const std::string kEntry = testing_support::SourceDir() + "/packaging/quill.desktop";

bool HaveTool(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null").c_str()) == 0;
}

// Group headers have no '=' and drop out, so the keys of all groups share one map and a repeated
// key keeps its last value. An unreadable file gives an empty map.
std::map<std::string, std::string> EntryKeys() {
    std::map<std::string, std::string> keys;
    auto text = base::ReadFileText(kEntry);
    if (!text) return keys;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        // The search for '=' comes first, so line[0] is never read on an empty line. The split is
        // at the first '=', which leaves later ones in the value.
        if (eq != std::string::npos && line[0] != '#') keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

TEST(DesktopEntry, ValidatesAndNamesTheProgramAndItsIcon) {
    auto keys = EntryKeys();
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Quill");
    EXPECT_EQ(keys["Exec"], "quill");
    EXPECT_EQ(keys["Icon"], "quill");
    EXPECT_EQ(keys["Terminal"], "false");
    EXPECT_EQ(keys["Categories"], "Settings;HardwareSettings;");
    // The skip ends the test, so it stands after the key checks, which need no tool.
    if (!HaveTool("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    testing_support::TempDir dir;
    const std::string out = dir.File("out.txt");
    EXPECT_EQ(std::system(("desktop-file-validate '" + kEntry + "' >'" + out + "' 2>&1").c_str()), 0)
        << base::ReadFileText(out).value_or("");
    // Warnings and hints count too: the entry is clean.
    EXPECT_EQ(base::ReadFileText(out).value_or("?"), "");
}

TEST(DesktopEntry, TheInstallPutsTheEntryAndTheIconWhereTheDesktopLooks) {
    testing_support::TempDir dir;
    const std::string prefix = dir.File("prefix");
    ASSERT_EQ(std::system(("'" QUILL_CMAKE_COMMAND "' --install '" QUILL_BUILD_DIR "' --prefix '" + prefix + "' >'" +
                           dir.File("log") + "' 2>&1")
                              .c_str()),
              0)
        << base::ReadFileText(dir.File("log")).value_or("");
    EXPECT_EQ(base::ReadFileText(prefix + "/share/applications/quill.desktop"), base::ReadFileText(kEntry));
    EXPECT_TRUE(base::FileExists(prefix + "/bin/quill"));
    EXPECT_GT(base::FileSize(prefix + "/share/quill/appico.ico"), 0);
    for (int n : {16, 32, 48, 256}) {
        const std::string size = std::to_string(n) + "x" + std::to_string(n);
        EXPECT_EQ(base::ReadFileBytes(prefix + "/share/icons/hicolor/" + size + "/apps/quill.png"),
                  base::ReadFileBytes(QUILL_BUILD_DIR "/skingen/icons/" + size + "/apps/quill.png"))
            << size;
        // Two empty files would pass the comparison above, so the size is checked as well.
        EXPECT_GT(base::FileSize(prefix + "/share/icons/hicolor/" + size + "/apps/quill.png"), 0) << size;
    }
}

}  // namespace
