// The fuzz target of the automation channel runs the lines it is given against the whole program:
// before a line runs, what would end the program or reach outside the scratch folder is made
// harmless. The line is split into words as the channel splits it (at every white-space character
// of the C locale, not only blanks and tabs), so that no separator hides a command from the filter.
#pragma once

#include <string>
#include <vector>

namespace fuzz_filter {

inline bool IsChannelBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsChannelBlank(line[i])) ++i;
        size_t j = i;
        while (j < line.size() && !IsChannelBlank(line[j])) ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// The line as it may run: `quit` left out (empty), the file `snapshot` and `filedialog` name one of
// the scratch folder, `sim plug` the given scenario, a `wait` of 20 ms at most.
inline std::string Harmless(const std::string& line, const std::string& scratch, const std::string& scenario) {
    const std::vector<std::string> w = Words(line);
    if (w.empty()) return line;
    const std::string& cmd = w[0];
    if (cmd == "quit") return {};
    if (cmd == "snapshot" && w.size() >= 3) return line.substr(0, line.rfind(w.back())) + scratch + "/snap.png";
    if (cmd == "filedialog" && w.size() >= 2 && w[1] != "cancel") return "filedialog " + scratch + "/picked.kvx";
    if (cmd == "sim" && w.size() >= 2 && w[1] == "plug") return "sim plug " + scenario;
    if (cmd == "wait" && w.size() >= 3) return line.substr(0, line.rfind(w.back())) + "20";
    return line;
}

}  // namespace fuzz_filter
