// Processor and memory load: the processor's time counters from /proc/stat (a load is the busy
// share of the time between two readings) and the physical memory in use from /proc/meminfo
// (MemTotal less MemAvailable). Tests install their own service, or feed the parsers text.
#pragma once

#include <cstdint>
#include <string>

namespace sys {

// The processor's time counters since boot, in clock ticks, summed over all processors.
struct CpuTimes {
    uint64_t busy = 0;   // user, nice, system, irq, softirq, steal
    uint64_t total = 0;  // busy, idle and iowait
};

// The "cpu " line of /proc/stat. false when it is missing or has fewer than four counters.
bool ParseProcStat(const std::string& text, CpuTimes* out);
// The busy share between two readings in percent, the integer part, at most 100; 0 when no time
// passed or a counter went back.
int CpuLoadBetween(const CpuTimes& before, const CpuTimes& after);
// The physical memory in use in percent ((MemTotal - MemAvailable) x 100 / MemTotal, the integer
// part). false when either line is missing or MemTotal is 0.
bool ParseMemInfo(const std::string& text, int* load);

class SystemLoad {
public:
    virtual ~SystemLoad() = default;
    virtual bool ReadCpuTimes(CpuTimes* out) = 0;
    virtual bool ReadMemoryLoad(int* load) = 0;
};

// The service in use: the installed one, else the one reading /proc.
SystemLoad& GetSystemLoad();
// Installs a service for the whole process (tests); nullptr restores the /proc one.
void SetSystemLoad(SystemLoad* load);

}  // namespace sys
