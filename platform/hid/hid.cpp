#include "platform/hid/hid.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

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

std::atomic<HidBackend*> g_override{nullptr};

struct HandleEntry {
    std::shared_ptr<HidDevice> dev;
    std::string path;
};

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

std::shared_ptr<HidDevice> Find(HidHandle h) {
    std::lock_guard<std::mutex> g(HandleMutex());
    auto it = Handles().find(h);
    return it == Handles().end() ? nullptr : it->second.dev;
}

}  // namespace

bool SimRequested() {
    const char* v = std::getenv("QUILL_HID");
    return v && std::strcmp(v, "sim") == 0;
}

HidBackend& GetBackend() {
    if (HidBackend* b = g_override.load()) return *b;
    if (SimRequested()) return sim::SimHost::Instance();
    static HidrawBackend hidraw;
    return hidraw;
}

void SetBackend(HidBackend* backend) { g_override.store(backend); }

std::vector<HidDeviceInfo> HidEnumerate() { return GetBackend().Enumerate(); }

HidHandle HidAdoptDevice(std::shared_ptr<HidDevice> dev, const std::string& path) {
    if (!dev) return 0;
    std::lock_guard<std::mutex> g(HandleMutex());
    HidHandle h = g_nextHandle++;
    Handles()[h] = HandleEntry{std::move(dev), path};
    return h;
}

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
    dev->Close();
}

HidError HidWrite(HidHandle h, const BYTE* data, size_t length) {
    auto dev = Find(h);
    if (!dev) return HidError::NotConnected;
    if (!data || length == 0) return HidError::InvalidArgument;
    return dev->Write(data, length);
}

HidError HidRead(HidHandle h, BYTE* buffer, size_t length, DWORD timeoutMs, size_t* got) {
    if (got) *got = 0;
    auto dev = Find(h);
    if (!dev) return HidError::NotConnected;
    return dev->Read(buffer, length, timeoutMs, got);
}

void HidCancelRead(HidHandle h) {
    if (auto dev = Find(h)) dev->CancelRead();
}

void HidResetCancel(HidHandle h) {
    if (auto dev = Find(h)) dev->ResetCancel();
}

HidError HidSetFeature(HidHandle h, const BYTE* data, size_t length) {
    auto dev = Find(h);
    if (!dev) return HidError::NotConnected;
    if (!data || length == 0) return HidError::InvalidArgument;
    return dev->SetFeature(data, length);
}

HidError HidGetFeature(HidHandle h, BYTE* buffer, size_t length) {
    auto dev = Find(h);
    if (!dev) return HidError::NotConnected;
    if (!buffer || length == 0) return HidError::InvalidArgument;
    return dev->GetFeature(buffer, length);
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

std::string MakeCollectionPath(const std::string& node, int collection) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "&col%02d", collection);
    return node + suffix;
}

}  // namespace hid
