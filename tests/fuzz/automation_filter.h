// What the automation target makes of a command line before it runs it: the lines that would end
// the program or reach outside its scratch folder made harmless.
#pragma once

#include <string>
#include <vector>

namespace fuzz {

// The words of a line as the channel splits it: at any white space of the C locale (blank, tab,
// line end, vertical tab, form feed, carriage return), so that no separator the channel takes
// hides a word from the filter.
inline std::vector<std::string> ChannelWords(const std::string& line) {
    static const char kSpace[] = " \t\n\v\f\r";
    std::vector<std::string> out;
    size_t i = line.find_first_not_of(kSpace);
    while (i != std::string::npos) {
        const size_t j = line.find_first_of(kSpace, i);
        out.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
        i = j == std::string::npos ? j : line.find_first_not_of(kSpace, j);
    }
    return out;
}

// The line as it may run in the target; empty to leave it out. `quit` is left out, the file that
// `snapshot` or `filedialog` names is one of the scratch folder, `sim plug` takes the scenario
// and `wait` waits at most 20 ms.
inline std::string Harmless(const std::string& line, const std::string& scratch, const std::string& scenario) {
    const std::vector<std::string> w = ChannelWords(line);
    if (w.empty()) return line;
    const std::string& cmd = w[0];
    if (cmd == "quit") return {};
    if (cmd == "snapshot" && w.size() >= 3) return line.substr(0, line.rfind(w.back())) + scratch + "/snap.png";
    if (cmd == "filedialog" && w.size() >= 2 && w[1] != "cancel") return "filedialog " + scratch + "/picked.kvx";
    if (cmd == "sim" && w.size() >= 2 && w[1] == "plug") return "sim plug " + scenario;
    if (cmd == "wait" && w.size() >= 3) return line.substr(0, line.rfind(w.back())) + "20";
    return line;
}

}  // namespace fuzz
