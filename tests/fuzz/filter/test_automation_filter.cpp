// The automation target's filter against every separator the channel splits a line at: a line that
// would end the program or write outside the scratch folder never runs as it came.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/automation_filter.h"

namespace {

// The words as the channel reads them (a stream's words).
std::vector<std::string> AsTheChannelSplits(const std::string& line) {
    std::vector<std::string> v;
    std::istringstream in(line);
    std::string w;
    while (in >> w) v.push_back(w);
    return v;
}

TEST(AutomationFilter, EverySeparatorTheChannelTakesIsSeenByTheFilter) {
    const std::string scratch = "/dev/shm/quill-fuzz-automation-1", scenario = "/src/sim/scenarios/all-samples.ini";
    struct Case {
        std::string line, expected;
    };
    const Case cases[] = {
        {"quit", ""},
        {"\vquit", ""},
        {"\fquit", ""},
        {"\rquit", ""},
        {"quit\r", ""},
        {" \t quit", ""},
        {"snapshot Quill /x/a.png", "snapshot Quill " + scratch + "/snap.png"},
        {"snapshot\vQuill\v/etc/a.png", "snapshot\vQuill\v" + scratch + "/snap.png"},
        {"snapshot\fQuill\f/etc/a.png", "snapshot\fQuill\f" + scratch + "/snap.png"},
        {"snapshot\rQuill\r/etc/a.png", "snapshot\rQuill\r" + scratch + "/snap.png"},
        {"snapshot Quill\v/etc/a.png\r", "snapshot Quill\v" + scratch + "/snap.png"},
        {"filedialog\v/etc/a.kvx", "filedialog " + scratch + "/picked.kvx"},
        {"filedialog\fcancel", "filedialog\fcancel"},
        {"sim\rplug\r/etc/x.ini", "sim plug " + scenario},
        {"wait\vQuill\v600000", "wait\vQuill\v20"},
        {"wait\fQuill 600000\r", "wait\fQuill 20"},
        {"windows", "windows"},
        {"\v", "\v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        const std::string out = fuzz::Harmless(c.line, scratch, scenario);
        EXPECT_EQ(out, c.expected);
        const std::vector<std::string> w = AsTheChannelSplits(out);
        if (w.empty()) continue;
        EXPECT_NE(w[0], "quit");
        if (w[0] == "snapshot") {
            EXPECT_EQ(w.back(), scratch + "/snap.png");
        }
    }
}

}  // namespace
