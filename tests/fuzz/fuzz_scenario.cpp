// Fuzz target: scenario files (an INI of our own) held in memory, read into emulated devices.
// Every device made has its interfaces; the errors name a section per line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/ini.h"
#include "sim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    base::IniDoc doc = base::IniDoc::FromBytes(std::vector<uint8_t>(data, data + size));
    std::string errors;
    std::vector<sim::SimDevice> devs = sim::ReadScenarioDoc(doc, &errors);
    for (const sim::SimDevice& d : devs)
        if (d.interfaces.empty()) abort();
    if (!errors.empty() && (errors[0] != '[' || errors.back() != '\n')) abort();
    return 0;
}
