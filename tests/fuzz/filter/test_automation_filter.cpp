// The automation fuzz target's filter splits a line as the channel does: a command separated by
// any white space the channel takes (vertical tab, form feed, carriage return as well as blanks and
// tabs) is still seen, so that no line ends the program or writes outside the scratch folder.
#include <gtest/gtest.h>

#include "tests/fuzz/automation_filter.h"

namespace {

TEST(AutomationFuzzFilter, EverySeparatorOfTheChannelIsASeparatorOfTheFilter) {
    const std::string scratch = "/scratch", scenario = "/scratch/samples.ini";
    struct Case {
        std::string line, want;
    };
    const Case cases[] = {
        {"snapshot Quill /elsewhere/x.png", "snapshot Quill /scratch/snap.png"},
        {"snapshot\vQuill\v/elsewhere/x.png", "snapshot\vQuill\v/scratch/snap.png"},
        {"snapshot\fQuill\f/elsewhere/x.png", "snapshot\fQuill\f/scratch/snap.png"},
        {"snapshot\rQuill\r/elsewhere/x.png", "snapshot\rQuill\r/scratch/snap.png"},
        {"quit", ""},
        {"\vquit", ""},
        {"\fquit\f", ""},
        {"quit\r", ""},
        {"\t quit", ""},
        {"filedialog\v/elsewhere/p.kvx", "filedialog /scratch/picked.kvx"},
        {"filedialog\fcancel", "filedialog\fcancel"},
        {"sim\rplug\r/elsewhere/s.ini", "sim plug /scratch/samples.ini"},
        {"wait\vQuill\v600000", "wait\vQuill\v20"},
        {"windows", "windows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        EXPECT_EQ(fuzz_filter::Harmless(c.line, scratch, scenario), c.want);
    }
}

}  // namespace
