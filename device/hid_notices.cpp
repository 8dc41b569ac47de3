// The hot-plug notices of the HID backend, turned into WM_DEVICECHANGE for the main window.
#include "device/discovery.h"
#include "platform/base/text.h"

ST_HIDNOTICE make_hid_notice(const hid::HidNotice& n) {
    ST_HIDNOTICE out;
    out.nEvent = n.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    out.nVID = n.vid;
    out.nPID = n.pid;
    out.szVID = base::Format("%04X", n.vid);
    out.szPID = base::Format("%04X", n.pid);
    out.szPath = n.path;
    // The four-digit padding shows here: vendor 0x1A2 and product 3 with path "p" give
    // \\?\HID#VID_01A2&PID_0003#p.
    out.szName = "\\\\?\\HID#VID_" + out.szVID + "&PID_" + out.szPID + "#" + n.path;
    return out;
}

bool CHidNotices::Start(HWND hOwner) {
    Stop();
    {
        // The owner is set before the monitor starts, because Post may run on the monitor's thread
        // at once and reads it.
        std::lock_guard<std::mutex> g(mu_);
        hOwner_ = hOwner;
    }
    monitor_ = hid::GetBackend().StartMonitor([this](const hid::HidNotice& n) { Post(n); });
    return monitor_ != nullptr;
}

void CHidNotices::Stop() {
    // The join comes before the lock: Post takes mu_ on that thread, so joining with mu_ held
    // could wait for ever.
    monitor_.reset();  // joins the monitor's thread
    std::lock_guard<std::mutex> g(mu_);
    waiting_.clear();
}

void CHidNotices::Post(const hid::HidNotice& n) {
    ST_HIDNOTICE notice = make_hid_notice(n);
    HWND h;
    LPARAM key;
    {
        std::lock_guard<std::mutex> g(mu_);
        h = hOwner_;
        key = nextKey_++;
        if (nextKey_ <= 0) nextKey_ = 1;
        // Notices whose message was dropped (the window went away) are not kept for ever.
        if (waiting_.size() >= kKeep) waiting_.erase(waiting_.begin());
        waiting_.emplace_back(key, std::move(notice));
    }
    // The notice is already stored when the message goes out, so the window can call Take with
    // this key as soon as it arrives.
    PostMessage(h, WM_DEVICECHANGE, n.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, key);
}

bool CHidNotices::Take(LPARAM key, ST_HIDNOTICE* out) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->first != key) continue;
        // A null out drops the notice but still returns true.
        if (out) *out = std::move(it->second);
        waiting_.erase(it);
        return true;
    }
    return false;
}
