/*
 * Gives the program small integer handles for opened HID devices and sends its report calls to the
 * backend in force. An open asks that backend for a device and stores it with its path in a
 * mutex-guarded table; later calls look the handle up there and work on a shared copy, with the
 * table unlocked. HidTransfer carries the reports both ways and, after the device call, hands the
 * result to Publish, which feeds the trace and the registered taps on the calling thread. The
 * table and the tap list have separate locks, and neither is held while the other is taken.
 */
#include "platform/hid/hid.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "platform/hid/hidraw/hidraw_backend.h"
#include "platform/hid/sim/sim_host.h"

namespace hid {

const char* HidErrorName(HidError e) {
    switch (e) {
        case HidError::Ok:
            return "ok";
        case HidError::NotConnected:
            return "not connected";
        case HidError::AccessDenied:
            return "access denied";
        case HidError::Timeout:
            return "time-out";
        case HidError::Cancelled:
            return "cancelled";
        case HidError::InvalidArgument:
            return "invalid argument";
        case HidError::IoError:
            return "I/O error";
    }
    return "?";
}

namespace {

// Not owned: whoever installs a backend must keep it alive until it is replaced and no call is
// still using it.
std::atomic<HidBackend*> g_override{nullptr};

struct HandleEntry {
    std::shared_ptr<HidDevice> dev;
    std::string path;
};

// A function-local static exists from its first use, so handles work even during the static
// initialisation of another source file.
std::mutex& HandleMutex() {
    static std::mutex m;
    return m;
}
std::map<HidHandle, HandleEntry>& Handles() {
    static std::map<HidHandle, HandleEntry> m;
    return m;
}
// Handle values are never reused, so a stale handle can never reach another device.
HidHandle g_nextHandle = 0x100;

// Returns a counted reference and drops the lock, so a read that blocks for long does not hold up
// other handles, and a HidClose meanwhile cannot destroy the device under the running call.
std::shared_ptr<HidDevice> Find(HidHandle h) {
    std::lock_guard<std::mutex> g(HandleMutex());
    auto it = Handles().find(h);
    return it == Handles().end() ? nullptr : it->second.dev;
}

// Traffic taps: held shared while they run, so a removal waits for the running calls.
std::shared_mutex g_tapMu;
std::vector<std::pair<int, HidTrafficFn>> g_taps;
// Follows the size of g_taps, so that Publish can skip its work without taking the tap lock.
std::atomic<int> g_tapCount{0};
int g_nextTap = 1;

// A two-byte set on handle 0x100 gives "hid set 0x100 /dev/hidraw0&col01 2: 02 a5"; the byte a5 is
// split into 10 and 5, which index 'a' and '5' in kHex.
void TraceLine(const HidTraffic& t) {
    static const char kHex[] = "0123456789abcdef";
    char head[64];
    std::snprintf(head, sizeof head, "hid %s %#llx ", HidDirectionName(t.dir), (unsigned long long)t.handle);
    std::string line = head;
    line += t.path.empty() ? "?" : t.path;
    line += ' ';
    line += std::to_string(t.length);
    line += ':';
    for (size_t i = 0; i < t.length; ++i) {
        line += ' ';
        line += kHex[t.data[i] >> 4];
        line += kHex[t.data[i] & 15];
    }
    if (t.result != HidError::Ok) {
        line += " (";
        line += HidErrorName(t.result);
        line += ')';
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);  // one write: lines of threads never mix
}

// Runs after the device call. The path is looked up only now, so a handle closed during the call
// yields an empty path, which the trace prints as "?". The local path must outlive t, which holds
// a reference to it.
void Publish(HidDirection dir, HidHandle h, const BYTE* data, size_t length, HidError result) {
    const bool trace = HidTraceRequested();
    if (!trace && g_tapCount.load() == 0) return;
    const std::string path = HidHandlePath(h);
    const HidTraffic t{dir, h, path, data, length, result};
    if (trace) TraceLine(t);
    std::shared_lock<std::shared_mutex> g(g_tapMu);
    for (const auto& [id, fn] : g_taps) fn(t);
}

}  // namespace

bool SimRequested() {
    const char* v = std::getenv("QUILL_HID");
    return v && std::strcmp(v, "sim") == 0;
}

// The order is an installed override, then the simulated host, then hidraw. The test is repeated
// on each call, and the hidraw backend is constructed only when a call first gets that far.
HidBackend& GetBackend() {
    if (HidBackend* b = g_override.load()) return *b;
    if (SimRequested()) return sim::SimHost::Instance();
    static HidrawBackend hidraw;
    return hidraw;
}

void SetBackend(HidBackend* backend) { g_override.store(backend); }

std::vector<HidDeviceInfo> HidEnumerate() { return GetBackend().Enumerate(); }

// Takes over the caller's reference. Numbering starts at 0x100, so the 0 returned for a null
// device cannot be mistaken for a handle.
HidHandle HidAdoptDevice(std::shared_ptr<HidDevice> dev, const std::string& path) {
    if (!dev) return 0;
    std::lock_guard<std::mutex> g(HandleMutex());
    HidHandle h = g_nextHandle++;
    Handles()[h] = HandleEntry{std::move(dev), path};
    return h;
}

// *out is cleared first, so it reads 0 after a failure. The table lock is not held during the
// backend's Open, which may be slow.
HidError HidOpen(const std::string& path, HidHandle* out) {
    if (out) *out = 0;
    if (!out || path.empty()) return HidError::InvalidArgument;
    std::shared_ptr<HidDevice> dev;
    HidError e = GetBackend().Open(path, &dev);
    if (e != HidError::Ok) return e;
    *out = HidAdoptDevice(std::move(dev), path);
    return HidError::Ok;
}

void HidClose(HidHandle h) {
    std::shared_ptr<HidDevice> dev;
    {
        std::lock_guard<std::mutex> g(HandleMutex());
        auto it = Handles().find(h);
        if (it == Handles().end()) return;
        dev = std::move(it->second.dev);
        Handles().erase(it);
    }
    // Outside the lock, because closing may wait for a reader thread to end. Of two threads
    // closing one handle, only the one that erased the entry gets here.
    dev->Close();
}

const char* HidDirectionName(HidDirection d) {
    switch (d) {
        case HidDirection::SetFeature:
            return "set";
        case HidDirection::GetFeature:
            return "get";
        case HidDirection::Output:
            return "write";
        case HidDirection::Input:
            return "read";
    }
    return "?";
}

namespace {
// -1 until the variable is read; then 0 or 1.
std::atomic<int> g_trace{-1};
}  // namespace

// Threads racing on the first call may both read the variable; that is harmless, since each stores
// what it read. Only the exact value "1" turns the trace on.
bool HidTraceRequested() {
    int t = g_trace.load(std::memory_order_relaxed);
    if (t < 0) {
        const char* v = std::getenv("QUILL_HID_TRACE");
        t = v && std::strcmp(v, "1") == 0 ? 1 : 0;
        g_trace.store(t, std::memory_order_relaxed);
    }
    return t == 1;
}

void HidRereadTraceSetting() { g_trace.store(-1, std::memory_order_relaxed); }

// An empty function is refused with 0, an id no tap receives. The exclusive lock waits for running
// taps, so adding or removing a tap from inside one would block on itself.
int HidAddTrafficTap(HidTrafficFn fn) {
    if (!fn) return 0;
    std::unique_lock<std::shared_mutex> g(g_tapMu);
    int id = g_nextTap++;
    g_taps.emplace_back(id, std::move(fn));
    ++g_tapCount;
    return id;
}

void HidRemoveTrafficTap(int id) {
    std::unique_lock<std::shared_mutex> g(g_tapMu);
    for (auto it = g_taps.begin(); it != g_taps.end(); ++it)
        if (it->first == id) {
            g_taps.erase(it);
            --g_tapCount;
            return;
        }
}

// The handle is checked before the buffer, so an unknown handle gives NotConnected even when the
// buffer is null. The reference in dev keeps the device alive until the call returns.
HidError HidTransfer(HidDirection dir, HidHandle h, BYTE* buffer, size_t length, DWORD timeoutMs, size_t* got) {
    if (got) *got = 0;
    auto dev = Find(h);
    if (!dev) return HidError::NotConnected;
    if (!buffer || length == 0) return HidError::InvalidArgument;
    HidError e = HidError::InvalidArgument;
    switch (dir) {
        case HidDirection::SetFeature:
            e = dev->SetFeature(buffer, length);
            Publish(dir, h, buffer, length, e);
            break;
        case HidDirection::GetFeature:
            e = dev->GetFeature(buffer, length);
            // After a failure only byte 0, the requested report id, is meaningful, so one byte is
            // published.
            Publish(dir, h, buffer, e == HidError::Ok ? length : 1, e);
            break;
        case HidDirection::Output:
            e = dev->Write(buffer, length);
            Publish(dir, h, buffer, length, e);
            break;
        case HidDirection::Input: {
            // A local count, since got may be null while Publish still needs the number of bytes
            // read.
            size_t n = 0;
            e = dev->Read(buffer, length, timeoutMs, &n);
            if (got) *got = n;
            if (e == HidError::Ok) Publish(dir, h, buffer, n, e);
            break;
        }
    }
    return e;
}

// The set and write buffers are only read: HidTransfer passes them to the const calls.
HidError HidWrite(HidHandle h, const BYTE* data, size_t length) {
    return HidTransfer(HidDirection::Output, h, const_cast<BYTE*>(data), length, 0, nullptr);
}

HidError HidRead(HidHandle h, BYTE* buffer, size_t length, DWORD timeoutMs, size_t* got) {
    return HidTransfer(HidDirection::Input, h, buffer, length, timeoutMs, got);
}

// Gets through while another thread waits in HidRead on the same handle, because that reader holds
// a device reference and not the table lock.
void HidCancelRead(HidHandle h) {
    if (auto dev = Find(h)) dev->CancelRead();
}

int HidReadsWaiting(HidHandle h) {
    auto dev = Find(h);
    return dev ? dev->ReadsWaiting() : 0;
}

void HidResetCancel(HidHandle h) {
    if (auto dev = Find(h)) dev->ResetCancel();
}

HidError HidSetFeature(HidHandle h, const BYTE* data, size_t length) {
    return HidTransfer(HidDirection::SetFeature, h, const_cast<BYTE*>(data), length, 0, nullptr);
}

HidError HidGetFeature(HidHandle h, BYTE* buffer, size_t length) {
    return HidTransfer(HidDirection::GetFeature, h, buffer, length, 0, nullptr);
}

HidError HidGetAttributes(HidHandle h, HidAttributes* out) {
    auto dev = Find(h);
    if (!dev) return HidError::NotConnected;
    if (!out) return HidError::InvalidArgument;
    return dev->GetAttributes(out);
}

std::string HidHandlePath(HidHandle h) {
    std::lock_guard<std::mutex> g(HandleMutex());
    auto it = Handles().find(h);
    return it == Handles().end() ? std::string() : it->second.path;
}

// "/dev/hidraw3&col02" has the suffix at 12, so the node is the first 12 characters and the digits
// "02" give 2. At most three digits are accepted, which keeps n at 999 or below. A malformed
// suffix leaves the outputs untouched.
bool SplitCollectionPath(const std::string& path, std::string* node, int* collection) {
    size_t pos = path.rfind("&col");
    if (pos == std::string::npos) {
        if (node) *node = path;
        if (collection) *collection = 1;
        return !path.empty();
    }
    std::string digits = path.substr(pos + 4);
    if (digits.empty() || digits.size() > 3) return false;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || pos == 0) return false;
    if (node) *node = path.substr(0, pos);
    if (collection) *collection = n;
    return true;
}

// Pads to two digits: 1 gives "&col01" and 123 gives "&col123". The longest int takes 11
// characters, which with "&col" and the terminator just fills the 16 bytes.
std::string MakeCollectionPath(const std::string& node, int collection) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "&col%02d", collection);
    return node + suffix;
}

}  // namespace hid
