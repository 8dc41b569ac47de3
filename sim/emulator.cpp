/*
 * Gives the device emulators their common mechanics: a locked log of reports and refusals, a
 * checksum over device memory, the timing of numbered answers and the decoding of system values.
 * The log and the pace counter read or compare times in microseconds, while the fault delays are
 * in milliseconds. Log readers get copies, so a test can walk them while reports still arrive.
 */
#include "sim/emulator.h"

#include "platform/base/clock.h"
#include "platform/base/text.h"

namespace sim {

void Recorder::Add(SimRecord::Kind kind, const BYTE* data, size_t length) {
    // The record is built before the lock is taken, so the lock covers just the append.
    SimRecord r{base::GetClock().NowUs(), kind, std::vector<BYTE>(data, data + length)};
    std::lock_guard<std::mutex> g(mu_);
    records_.push_back(std::move(r));
}

std::vector<SimRecord> Recorder::Records() const {
    std::lock_guard<std::mutex> g(mu_);
    return records_;
}

std::vector<SimRecord> Recorder::Of(SimRecord::Kind kind) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<SimRecord> out;
    for (const auto& r : records_)
        if (r.kind == kind) out.push_back(r);
    return out;
}

void Recorder::AddProtocolError(std::string text) {
    std::lock_guard<std::mutex> g(mu_);
    errors_.push_back(std::move(text));
}

std::vector<std::string> Recorder::ProtocolErrors() const {
    std::lock_guard<std::mutex> g(mu_);
    return errors_;
}

void Recorder::Clear() {
    std::lock_guard<std::mutex> g(mu_);
    records_.clear();
    errors_.clear();
}

void MemoryChecksum::Mix(BYTE b) {
    hash_ ^= b;
    hash_ *= 0x01000193u;  // unsigned: wraps modulo 2^32
}

// The length goes in first as four bytes, low byte first: 1024 is mixed as 00 04 00 00. An empty
// piece therefore still changes the hash.
void MemoryChecksum::Add(const BYTE* data, size_t length) {
    const uint32_t n = (uint32_t)length;
    for (int i = 0; i < 4; ++i) Mix((BYTE)(n >> (8 * i)));
    for (size_t i = 0; i < length; ++i) Mix(data[i]);
}

void MemoryChecksum::Add(const std::vector<BYTE>& piece) { Add(piece.data(), piece.size()); }

bool ScheduleAnswer(const FaultKnobs& faults, int n, int* delayMs) {
    *delayMs = 0;
    if (faults.dropAnswer && n == faults.dropAnswer) return false;
    if (faults.delayAnswer && n == faults.delayAnswer) *delayMs = faults.delayMs;
    // An entry here overrides delayAnswer, and the last match wins: with delayAnswer 3, delayMs
    // 200 and an entry {3, 50}, answer 3 is 50 ms late.
    for (const LateAnswer& l : faults.lateAnswers)
        if (l.n == n) *delayMs = l.ms;
    return true;
}

namespace {
const std::vector<BYTE> kBootKeyboardDescriptor = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};
}  // namespace

BootKeyboardInterface::BootKeyboardInterface(WORD vid, WORD pid, WORD version)
    : SimInterface(vid, pid, version, kBootKeyboardDescriptor) {}

hid::HidError BootKeyboardInterface::OnWrite(const BYTE*, size_t length) {
    return length == 2 ? hid::HidError::Ok : hid::HidError::InvalidArgument;
}

bool DecodeSysValues(const std::vector<BYTE>& p, SysValues* out, std::string* why) {
    if (p.size() != 14) {
        *why = base::Format("system values of %zu bytes, not 14", p.size());
        return false;
    }
    // Decoding goes into a local, so *out stays untouched when a check below fails.
    SysValues v;
    v.volume = p[0];
    v.cpu = p[1];
    v.memory = p[2];
    // Low byte first: 0xE8, 0x07 gives 0x07E8, the year 2024. The year has no row in the range
    // table below, so any value passes.
    v.year = p[3] | (p[4] << 8);
    v.month = p[5];
    v.day = p[6];
    v.hour = p[7];
    v.minute = p[8];
    v.second = p[9];
    v.weekday = p[10];
    const struct {
        const char* name;
        int value, low, high;
    } fields[] = {{"volume", v.volume, 0, 100},
                  {"processor load", v.cpu, 0, 100},
                  {"memory load", v.memory, 0, 100},
                  {"month", v.month, 1, 12},
                  {"day", v.day, 1, 31},
                  {"hour", v.hour, 0, 23},
                  {"minute", v.minute, 0, 59},
                  {"second", v.second, 0, 60},
                  {"day of the week", v.weekday, 0, 6}};
    for (const auto& f : fields)
        if (f.value < f.low || f.value > f.high) {
            *why = base::Format("%s %d out of %d-%d", f.name, f.value, f.low, f.high);
            return false;
        }
    for (size_t i = 11; i < 14; ++i)
        if (p[i] != 0) {
            *why = base::Format("byte %zu is %u, not 0", i, p[i]);
            return false;
        }
    *out = v;
    return true;
}

void PaceCounter::Check(int64_t sinceUs, int64_t nowUs, int waitMs) {
    // With a wait of 50 ms, a gap of 49,999 us counts and one of 50,000 us does not.
    if (sinceUs > 0 && nowUs - sinceUs < (int64_t)waitMs * 1000) ++short_;
}

}  // namespace sim
