// packaging/70-quill.rules gives the logged-in user access to the hidraw nodes of exactly the
// devices the program's definitions name: every wired and every receiver pair of data/Dev, once
// for USB and once for Bluetooth, and nothing else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "core/config.h"
#include "core/devlist.h"
#include "platform/base/files.h"
#include "tests/support/test_support.h"

namespace {

using Pair = std::pair<unsigned, unsigned>;

// The registry is global, so it is emptied before the scan, to count only these two folders, and
// again afterwards. The set holds copies of the ids and outlives the ST_DEV objects.
std::set<Pair> DefinitionPairs() {
    destroy_device_registry();
    gVar.szOnlyShow.clear();
    const std::string dev = testing_support::SourceDir() + "/data/Dev/";
    scan_definition_folder(dev + "ms/", DEV_TYPE_MOUSE);
    scan_definition_folder(dev + "kb/", DEV_TYPE_KEYBOARD);
    std::set<Pair> out;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
        // A pair counts only when both halves are non-zero. The set merges equal pairs, so a
        // receiver shared by several models counts once.
        if (d->VID && d->PID) out.insert({d->VID, d->PID});
        if (d->VID_Wireless && d->PID_Wireless) out.insert({d->VID_Wireless, d->PID_Wireless});
    }
    destroy_device_registry();
    return out;
}

}  // namespace

TEST(UdevRule, ListsExactlyTheIdsOfTheDefinitions) {
    auto text = base::ReadFileText(testing_support::SourceDir() + "/packaging/70-quill.rules");
    ASSERT_TRUE(text.has_value());
    const std::regex usb(
        R"re(^SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="([0-9a-f]{4})", ATTRS\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess"$)re");
    // The Bluetooth form wants upper-case hex and the USB form lower-case. Both are compared as
    // numbers, so 0a1b and 0A1B each become 2587.
    const std::regex bt(R"re(^SUBSYSTEM=="hidraw", KERNELS=="\*:([0-9A-F]{4}):([0-9A-F]{4})\.\*", TAG\+="uaccess"$)re");
    std::set<Pair> usbPairs, btPairs;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::smatch m;
        if (std::regex_match(line, m, usb)) {
            // insert reports false for a pair already present, so a rule listed twice fails here,
            // although the finished set would look the same.
            EXPECT_TRUE(usbPairs.insert({std::stoul(m[1], nullptr, 16), std::stoul(m[2], nullptr, 16)}).second) << line;
        } else if (std::regex_match(line, m, bt)) {
            EXPECT_TRUE(btPairs.insert({std::stoul(m[1], nullptr, 16), std::stoul(m[2], nullptr, 16)}).second) << line;
        } else {
            // The failure does not end the loop, so every line of another form is reported in one
            // run.
            ADD_FAILURE() << "not a hidraw uaccess rule: " << line;
        }
    }
    const std::set<Pair> defs = DefinitionPairs();
    // The fixed count keeps an empty scan from agreeing with an empty rules file. A model with new
    // ids changes this number.
    EXPECT_EQ(defs.size(), 9u);  // the sample models: five wired pairs and four receiver pairs
    EXPECT_EQ(usbPairs, defs);
    EXPECT_EQ(btPairs, defs);
}

TEST(UdevRule, MatchesItsGenerator) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
    const std::string cmd = "python3 '" + testing_support::SourceDir() + "/tools/udevgen/gen_udev_rules.py' --check";
    EXPECT_EQ(std::system(cmd.c_str()), 0)
        << "packaging/70-quill.rules is out of date: run tools/udevgen/gen_udev_rules.py";
}
