/*
 * Turns the text of /proc/stat and /proc/meminfo into load figures. The default service reads the
 * file anew on each call and hands its text to a parser, which writes its output only on success.
 * Processor load takes two readings compared by CpuLoadBetween; memory load takes one.
 */
#include "platform/sys/system_load.h"

#include <atomic>
#include <sstream>

#include "platform/base/files.h"

namespace sys {

namespace {

// An unreadable file gives empty text, which both parsers reject, so the read reports false.
std::string ReadWhole(const char* path) { return base::ReadFileText(path, base::kMaxProgramFileBytes).value_or(""); }

// The value of a "Name:   1234 kB" line.
bool MemValue(const std::string& text, const std::string& name, uint64_t* out) {
    size_t at = 0;
    const std::string key = name + ":";
    while ((at = text.find(key, at)) != std::string::npos) {
        // Only a match at a line start counts, not the tail of a longer name.
        if (at == 0 || text[at - 1] == '\n') {
            std::istringstream ls(text.substr(at + key.size(), 64));
            uint64_t v = 0;
            if (!(ls >> v)) return false;
            *out = v;
            return true;
        }
        at += key.size();
    }
    return false;
}

class ProcSystemLoad final : public SystemLoad {
public:
    bool ReadCpuTimes(CpuTimes* out) override { return ParseProcStat(ReadWhole("/proc/stat"), out); }
    bool ReadMemoryLoad(int* load) override { return ParseMemInfo(ReadWhole("/proc/meminfo"), load); }
};

// Not owned: an installed service must outlive its use.
std::atomic<SystemLoad*> g_installed{nullptr};

}  // namespace

bool ParseProcStat(const std::string& text, CpuTimes* out) {
    // The space after "cpu" keeps out the per-processor lines such as "cpu0".
    size_t at = text.rfind("cpu ", 0) == 0 ? 0 : text.find("\ncpu ");
    if (at == std::string::npos) return false;
    if (at != 0) ++at;
    size_t end = text.find('\n', at);
    std::istringstream ls(text.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4));
    // user nice system idle iowait irq softirq steal (guest time is already within user and nice)
    uint64_t v[8] = {};
    int n = 0;
    while (n < 8 && (ls >> v[n])) ++n;
    // Counters missing after the fourth count as 0.
    if (n < 4) return false;
    const uint64_t idle = v[3] + v[4];
    const uint64_t busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    out->busy = busy;
    out->total = busy + idle;
    return true;
}

int CpuLoadBetween(const CpuTimes& before, const CpuTimes& after) {
    // The counters are unsigned, so a backward step would wrap to a huge difference.
    if (after.total <= before.total || after.busy < before.busy) return 0;
    const uint64_t dt = after.total - before.total, db = after.busy - before.busy;
    if (db >= dt) return 100;
    // 50 busy of 200 elapsed ticks gives 25.
    return (int)(db * 100 / dt);
}

bool ParseMemInfo(const std::string& text, int* load) {
    uint64_t total = 0, avail = 0;
    if (!MemValue(text, "MemTotal", &total) || !MemValue(text, "MemAvailable", &avail) || total == 0) return false;
    if (avail > total) avail = total;
    *load = (int)((total - avail) * 100 / total);
    return true;
}

SystemLoad& GetSystemLoad() {
    if (SystemLoad* s = g_installed.load()) return *s;
    static ProcSystemLoad proc;
    return proc;
}

void SetSystemLoad(SystemLoad* load) { g_installed.store(load); }

}  // namespace sys
