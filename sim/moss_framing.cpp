/*
 * Carries the 20-byte report framing for its subclasses: arrival, frame checks, pacing, answers
 * and the joining of packages. A subclass is to call Arrive first, then RefuseBadFrame, and pass
 * writes to TakePackage or reads to AnswerBlock; replies run through Answer to Emit, where the
 * answer faults take hold. Separate counters for reports, answers and reads decide when a fault
 * fires, and refused reports and dropped answers move them too. Late answers wait on threads of
 * their own, which the destructor cancels and joins.
 */
#include "sim/moss_framing.h"

#include <algorithm>
#include <cstring>

#include "platform/base/text.h"

namespace sim {

std::vector<BYTE> MossFramedInterface::FramedDescriptor(BYTE usage, BYTE id) {
    return {0x06, 0x02, 0xFF, 0x09, usage, 0xA1, 0x01, 0x85, id,   0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
            0x08, 0x95, 0x13, 0x09, 0x01,  0x81, 0x02, 0x95, 0x13, 0x09, 0x01, 0x91, 0x02, 0xC0};
}

// Leaves out byte 19, so the same sum serves to fill that byte and to check it. Only the low 8
// bits stay: 0x13, 0x07, 0x01 and zeros give 0x1B.
BYTE MossFramedInterface::Sum(const BYTE* r) {
    unsigned s = 0;
    for (size_t i = 0; i + 1 < kReportLen; ++i) s += r[i];
    return (BYTE)s;
}

MossFramedInterface::MossFramedInterface(WORD vid, WORD pid, WORD version, BYTE usage, BYTE id)
    : SimInterface(vid, pid, version, FramedDescriptor(usage, id)), id_(id) {}

// The waiting threads use this object, so they must end before its members go; a std::thread
// destroyed while still joinable would terminate the process.
MossFramedInterface::~MossFramedInterface() { JoinDelayed(); }

void MossFramedInterface::JoinDelayed() {
    std::vector<Delayed> ds;
    {
        std::lock_guard<std::mutex> g(threadsMu_);
        ds.swap(delayed_);
    }
    // All alarms are cancelled before the first join, so no join waits out a delay.
    for (auto& d : ds) d.alarm->Cancel();  // answers not yet due never come
    for (auto& d : ds) d.thread.join();
}

bool MossFramedInterface::Arrive(const BYTE* data, size_t length, int* n, hid::HidError* result) {
    rec_.Add(SimRecord::Write, data, length);
    *n = ++reports_;
    if (faults_.unplugAtPacket && *n >= faults_.unplugAtPacket) {
        Unplug();
        *result = hid::HidError::NotConnected;
        return false;
    }
    if (length != kReportLen || data[0] != id_) {
        rec_.AddProtocolError(
            base::Format("report of %zu bytes with id %u, not 20 with id 0x%02X", length, length ? data[0] : 0, id_));
        *result = hid::HidError::IoError;
        return false;
    }
    Pace(data);
    return true;
}

bool MossFramedInterface::RefuseBadFrame(const BYTE* data, bool answered) {
    const BYTE cmd = data[1], packages = data[2], index = data[3];
    const int count = data[4] & 0x0F;
    if (data[19] != Sum(data)) {
        Refuse(base::Format("command 0x%02X: sum 0x%02X, not 0x%02X", cmd, data[19], Sum(data)), cmd, packages, index,
               answered);
        return true;
    }
    if (count > kData) {
        Refuse(base::Format("command 0x%02X: count %d", cmd, count), cmd, packages, index, answered);
        return true;
    }
    for (int i = 5 + count; i < 19; ++i)
        if (data[i] != 0) {
            Refuse(base::Format("command 0x%02X: byte %d past the data is not 0", cmd, i), cmd, packages, index,
                   answered);
            return true;
        }
    return false;
}

void MossFramedInterface::Pace(const BYTE* r) {
    const int m = PaceMember(r[1]);
    if (m != 0 && m != 1) return;
    const BYTE cmd = r[1], packages = r[2], index = r[3];
    const int count = r[4] & 0x0F;
    const int64_t now = base::GetClock().NowUs();
    std::lock_guard<std::mutex> g(paceMu_);
    // The report after a macro block is checked even when it carries no data. The mask 0xCF below
    // drops bits 4 and 5, so 0x03 and 0x13 both set the flag while the read 0x43 does not.
    if (afterMacro_[m]) {
        pace_[m].Check(lastUs_[m], now, 100);
        afterMacro_[m] = false;
    } else if (count > 0) {
        pace_[m].Check(lastUs_[m], now, (cmd & 0x80) ? 10 : 15);
    }
    // Requests move this mark too, so the next package is measured from them.
    lastUs_[m] = now;
    // A macro block (0x03, the second device's 0x13): its last package.
    if (count > 0 && (cmd & 0xCF) == 0x03 && index + 1 == packages) afterMacro_[m] = true;
}

void MossFramedInterface::Emit(std::vector<BYTE> r, bool isAnswer) {
    int delay = 0;
    if (isAnswer) {
        // Counted before the faults, so a dropped answer still uses up its number; the foreign
        // report below does not.
        const int n = ++answers_;
        if (framing_.foreignAt && n == framing_.foreignAt) {
            // A report of the receiver that answers nothing the host asked (a key report).
            BYTE f[kReportLen] = {id_, 0x30, 1, 0, 0x01, 0x04};
            f[19] = Sum(f);
            rec_.Add(SimRecord::Input, f, kReportLen);
            EmitInput(f, kReportLen);
        }
        if (!ScheduleAnswer(faults_, n, &delay)) return;
        // errorAt 3 with errorRun 2 marks answers 3 and 4. Byte 2 is covered by the sum, which is
        // therefore made anew.
        if (framing_.errorAt && n >= framing_.errorAt &&
            (framing_.errorRun < 0 || n < framing_.errorAt + framing_.errorRun)) {
            r[2] |= 0x80;
            r[19] = Sum(r.data());
        }
    }
    if (delay > 0) {
        // Due on the process clock: on the virtual clock of a test it is as late as on a real one.
        auto alarm = std::make_shared<base::Alarm>(base::GetClock().NowUs() + (int64_t)delay * 1000);
        // The thread keeps its own copy of the report, since this call returns before it is due;
        // answers without a delay can overtake it. The list holds the alarm so that JoinDelayed
        // can cancel it.
        std::lock_guard<std::mutex> g(threadsMu_);
        delayed_.push_back(Delayed{alarm, std::thread([this, alarm, r]() {
                                       alarm->Wait([&] {
                                           rec_.Add(SimRecord::Input, r.data(), r.size());
                                           EmitInput(r.data(), r.size());
                                       });
                                   })});
        return;
    }
    rec_.Add(SimRecord::Input, r.data(), r.size());
    EmitInput(r.data(), r.size());
}

void MossFramedInterface::Answer(BYTE cmd, BYTE packages, BYTE index, BYTE sub, const BYTE* data, int count,
                                 bool error) {
    std::vector<BYTE> r(kReportLen, 0);
    r[0] = id_;
    r[1] = cmd;
    r[2] = (BYTE)(packages | (error ? 0x80 : 0));
    r[3] = index;
    // Sub 2 with 14 bytes gives 0x2E. A count over 14 would run the copy below into the sum byte.
    r[4] = (BYTE)((sub << 4) | (count & 0x0F));
    if (data && count > 0) std::memcpy(&r[5], data, (size_t)count);
    r[19] = Sum(r.data());
    Emit(std::move(r), true);
}

hid::HidError MossFramedInterface::Refuse(const std::string& why, BYTE cmd, BYTE packages, BYTE index, bool answer) {
    rec_.AddProtocolError(why);
    if (answer) Answer(cmd, packages & 0x7F, index, 0, nullptr, 0, true);
    return hid::HidError::Ok;  // the receiver took the report; its answer tells the error
}

void MossFramedInterface::AnswerBlock(BYTE cmd, BYTE sub, std::vector<BYTE> block) {
    const int n = ++reads_;
    if (block.size() > (size_t)kMaxPackages * kData) block.resize((size_t)kMaxPackages * kData);
    // Rounds up: 128 bytes make 10 packages, the last with 2. An empty block still gets one
    // package, so the host has an answer.
    const int packages = block.empty() ? 1 : (int)((block.size() + kData - 1) / kData);
    std::vector<int> order;
    if (!framing_.readOrder.empty() && (framing_.readOrderAt == 0 || framing_.readOrderAt == n)) {
        order = framing_.readOrder;
    } else {
        for (int i = 0; i < packages; ++i) order.push_back(i);
    }
    for (int i : order) {
        if (i < 0 || i >= packages) continue;
        const size_t off = (size_t)i * kData;
        const int count = (int)std::min<size_t>(kData, block.size() > off ? block.size() - off : 0);
        Answer(cmd, (BYTE)packages, (BYTE)i, sub, block.data() + off, count);
    }
}

// The checks without state come first, so a package they refuse leaves w untouched and the host
// can send it again in correct form. Answers and refusals go out with mu released; only store runs
// under it.
hid::HidError MossFramedInterface::TakePackage(const BYTE* data, const MossBlockRule* rule, bool answered,
                                               std::mutex& mu, MossWrite& w,
                                               const std::function<void(const std::vector<BYTE>&)>& store) {
    const BYTE cmd = data[1], packages = data[2], index = data[3], sub = data[4] >> 4;
    const int count = data[4] & 0x0F;
    if (rule && sub > rule->maxSub)
        return Refuse(base::Format("command 0x%02X: sub-command %u", cmd, sub), cmd, packages, index, true);
    if (packages == 0 || index >= packages || packages > kMaxPackages)
        return Refuse(base::Format("command 0x%02X: package %u of %u", cmd, index, packages), cmd, packages, index,
                      answered);
    if (count == 0 || (index + 1 < packages && count != kData))
        return Refuse(base::Format("command 0x%02X: package %u of %u holds %d bytes", cmd, index, packages, count), cmd,
                      packages, index, answered);
    // Only the last package tells the whole size: 30 packages, the last with 14 bytes, give 420.
    // Earlier packages of a block of the wrong size are still accepted.
    const size_t total = (size_t)(packages - 1) * kData + (size_t)count;
    if (rule && index + 1 == packages &&
        ((rule->size && total != rule->size && total != rule->size2) || total > rule->max))
        return Refuse(base::Format("command 0x%02X: block of %zu bytes", cmd, total), cmd, packages, index, true);
    std::string outOfOrder, interleaved;
    {
        std::lock_guard<std::mutex> g(mu);
        const bool same = w.cmd == cmd && w.sub == sub && w.count == packages;
        // While package 3 is awaited, package 2 is a repeat; after the last package (nextIndex -1)
        // only that last one is.
        const bool repeat = same && (w.nextIndex < 0 ? index + 1 == packages : index + 1 == w.nextIndex);
        if (repeat) {
            // The host sent the last package again (its answer was lost): taken again.
            w.nextIndex = index;
            if (w.nextIndex == 0) w.pending.clear();
        }
        if (index == 0 && !repeat && w.nextIndex >= 0) {
            // A new block in the middle of another: the half-received one is lost.
            interleaved = base::Format("command 0x%02X/%u: a new block while 0x%02X/%u waits for package %d of %u", cmd,
                                       sub, w.cmd, w.sub, w.nextIndex, w.count);
        }
        if (index == 0) {
            w.cmd = cmd;
            w.sub = sub;
            w.count = packages;
            w.pending.clear();
        } else if (!same || w.nextIndex != index) {
            std::string expected = w.nextIndex < 0
                                       ? std::string("package 0")
                                       : base::Format("0x%02X/%u package %d of %u", w.cmd, w.sub, w.nextIndex, w.count);
            outOfOrder = base::Format("command 0x%02X/%u: package %u of %u, expected %s", cmd, sub, index, packages,
                                      expected.c_str());
        }
    }
    // w is unchanged on this path, so the package it expects is still taken afterwards.
    if (!outOfOrder.empty()) return Refuse(outOfOrder, cmd, packages, index, answered);
    if (!interleaved.empty()) rec_.AddProtocolError(interleaved);
    {
        std::lock_guard<std::mutex> g(mu);
        // For a repeat this cuts off the first copy: package 2 goes back to 28 bytes before its
        // data is appended. pending outlives store, so a repeated last package can complete the
        // block again.
        w.pending.resize((size_t)index * kData);
        w.pending.insert(w.pending.end(), data + 5, data + 5 + count);
        w.nextIndex = index + 1 < packages ? index + 1 : -1;
        if (w.nextIndex < 0) store(w.pending);
    }
    // Answered after the store, so a host that has the answer finds the block in place.
    if (answered) Answer(cmd, packages, index, 0, nullptr, 0);
    return hid::HidError::Ok;
}

}  // namespace sim
