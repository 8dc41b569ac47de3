/*
 * Lists, opens and watches Linux hidraw nodes through libudev. The handles open on one node share
 * a NodeState, whose single reader thread takes each input report, finds its collection and pushes
 * it into the queue of every handle on that collection; reads wait on those queues, while writes
 * and feature calls go straight to the node. The backend keeps only weak references, so the last
 * handle to let go stops the thread and closes the descriptors. Hot-plug notices come from a
 * separate monitor thread that sleeps on udev's socket.
 */
#include "platform/hid/hidraw/hidraw_backend.h"

#include <errno.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "platform/base/files.h"
#include "platform/hid/input_queue.h"
#include "platform/hid/report_descriptor.h"

namespace hid {

// ENOENT counts as not connected because a node can vanish between the scan that found it and the
// open.
HidError HidErrorFromErrno(int err) {
    switch (err) {
        case ENODEV:
        case EIO:
        case EPIPE:
        case ENXIO:
        case ENOENT:
        case ESHUTDOWN:
            return HidError::NotConnected;
        case EACCES:
        case EPERM:
            return HidError::AccessDenied;
        case ETIMEDOUT:
            return HidError::Timeout;
        case EINVAL:
            return HidError::InvalidArgument;
        default:
            return HidError::IoError;
    }
}

// Gives both kinds of device the same layout, with the report id in byte 0. A numbered report is
// copied as it is; an unnumbered 05 10 becomes 00 05 10 and is looked up under id 0. A negative
// result means that no collection takes the report.
int RouteInputReport(const ParsedDescriptor& desc, const BYTE* data, size_t n, std::vector<BYTE>* report) {
    report->clear();
    if (!data || n == 0) return -1;
    BYTE id = 0;
    if (desc.numbered) {
        report->assign(data, data + n);
        id = data[0];
    } else {
        report->reserve(n + 1);
        report->push_back(0);
        report->insert(report->end(), data, data + n);
    }
    return desc.CollectionOf(ReportKind::Input, id);
}

namespace {

// The signal that interrupts a reader thread's blocking read() when its node is closed.
int WakeSignal() { return SIGRTMIN + 3; }

// The handler does nothing, but it has to be there: the default action of a real-time signal ends
// the process, and an ignored signal would not interrupt read(). Signal handling is process-wide,
// so one installation serves every reader thread.
void InstallWakeHandler() {
    static std::once_flag once;
    std::call_once(once, []() {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the read returns EINTR
        sigaction(WakeSignal(), &sa, nullptr);
    });
}

// Owns one libudev context; u is null when libudev could not create it, so users test it first.
struct Udev {
    struct udev* u = udev_new();
    ~Udev() {
        if (u) udev_unref(u);
    }
};

// Facts about one hidraw node read from sysfs.
struct NodeFacts {
    std::string devnode;
    WORD vid = 0, pid = 0, version = 0;
    std::vector<BYTE> descriptor;
};

// An empty file counts as a failure, since a node without a descriptor cannot be used.
bool ReadWholeFile(const std::string& path, std::vector<BYTE>* out) {
    std::optional<std::vector<uint8_t>> bytes = base::ReadFileBytes(path, HID_MAX_DESCRIPTOR_SIZE);
    if (!bytes) return false;
    out->assign(bytes->begin(), bytes->end());
    return !out->empty();
}

// On false, f may be partly filled and must be dropped. The parent devices belong to dev in
// libudev, so they are not released here.
bool FactsOf(struct udev_device* dev, NodeFacts* f) {
    const char* node = udev_device_get_devnode(dev);
    if (!node) return false;
    f->devnode = node;
    struct udev_device* hidParent = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
    if (!hidParent) return false;
    const char* hidId = udev_device_get_property_value(hidParent, "HID_ID");
    unsigned bus = 0, vid = 0, pid = 0;
    // HID_ID holds bus, vendor and product in hex: "0003:00001234:00005678" gives vid 0x1234 and
    // pid 0x5678.
    if (!hidId || std::sscanf(hidId, "%x:%x:%x", &bus, &vid, &pid) != 3) return false;
    f->vid = (WORD)vid;
    f->pid = (WORD)pid;
    struct udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
    // Only USB devices have this parent; for others, such as Bluetooth ones, version stays 0.
    if (usb) {
        const char* bcd = udev_device_get_sysattr_value(usb, "bcdDevice");
        if (bcd) f->version = (WORD)std::strtoul(bcd, nullptr, 16);
    }
    const char* syspath = udev_device_get_syspath(hidParent);
    if (!syspath) return false;
    return ReadWholeFile(std::string(syspath) + "/report_descriptor", &f->descriptor);
}

// Orders /dev/hidraw2 before /dev/hidraw10.
bool NodeLess(const std::string& a, const std::string& b) {
    // da and db are where the trailing digits start. For hidraw2 and hidraw10 under /dev both are
    // 11 and the prefixes match, so 2 is compared with 10; a plain string comparison would put
    // hidraw10 first. Names without trailing digits fall back to that comparison.
    size_t da = a.find_last_not_of("0123456789") + 1, db = b.find_last_not_of("0123456789") + 1;
    if (a.compare(0, da, b, 0, db) != 0 || da == a.size() || db == b.size()) return a < b;
    return std::strtoul(a.c_str() + da, nullptr, 10) < std::strtoul(b.c_str() + db, nullptr, 10);
}

// A null onlyDevnode takes every node. Nodes whose facts cannot be read in full are left out, so
// an empty result can also mean that udev was unavailable.
std::vector<NodeFacts> ScanNodes(const char* onlyDevnode) {
    std::vector<NodeFacts> out;
    Udev udev;
    if (!udev.u) return out;
    struct udev_enumerate* en = udev_enumerate_new(udev.u);
    if (!en) return out;
    udev_enumerate_add_match_subsystem(en, "hidraw");
    udev_enumerate_scan_devices(en);
    struct udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en)) {
        struct udev_device* dev = udev_device_new_from_syspath(udev.u, udev_list_entry_get_name(entry));
        if (!dev) continue;
        NodeFacts f;
        const char* node = udev_device_get_devnode(dev);
        if (node && (!onlyDevnode || std::strcmp(node, onlyDevnode) == 0) && FactsOf(dev, &f)) out.push_back(f);
        udev_device_unref(dev);
    }
    udev_enumerate_unref(en);
    std::sort(out.begin(), out.end(),
              [](const NodeFacts& a, const NodeFacts& b) { return NodeLess(a.devnode, b.devnode); });
    return out;
}

}  // namespace

// One opened node, shared by its handles. Writes, feature reports and the presence check use
// ctlFd, while the reader thread alone uses readFd. The mutex guards subs; the three flags are
// atomic, as they are read without it.
struct HidrawBackend::NodeState {
    std::string devnode;
    NodeFacts facts;
    ParsedDescriptor desc;
    int ctlFd = -1;
    int readFd = -1;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::atomic<bool> exited{false};
    // Set once the device is known to be lost and never cleared: a node that comes back under the
    // same name gets a new NodeState.
    std::atomic<bool> gone{false};
    std::mutex mu;
    struct Sub {
        // Weak, so that this list does not keep the queue of a closed handle alive; Route drops
        // expired entries.
        std::weak_ptr<InputQueue> queue;
        // Zero-based, while the number in a path starts at 1.
        int collection;
    };
    std::vector<Sub> subs;

    // One signal would not do: it could land after the loop's stop check but before read() blocks,
    // and be lost. The descriptors are closed only after the join, so the thread cannot read from
    // a number the system has already given to another file.
    ~NodeState() {
        stop = true;
        if (reader.joinable()) {
            // A blocked read() ends on the wake signal (or, on an emulated node, when the
            // emulator completes it); keep signalling until the thread has seen the stop.
            while (!exited.load()) {
                pthread_kill(reader.native_handle(), WakeSignal());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            reader.join();
        }
        if (readFd >= 0) ::close(readFd);
        if (ctlFd >= 0) ::close(ctlFd);
    }

    // Asks the node itself whether it is still there. The reader thread learns of a removal only
    // when its pending read fails, and the system may announce the removal before that thread has
    // run; the kernel refuses every ioctl on a removed node with ENODEV from the moment it goes,
    // before its "remove" uevent is sent.
    bool Answers() {
        if (gone.load()) return false;
        struct hidraw_devinfo info;
        int r;
        do {
            r = ::ioctl(ctlFd, HIDIOCGRAWINFO, &info);
        } while (r < 0 && errno == EINTR);
        // Only ENODEV counts as gone; any other failure leaves the node in use. Shutting the
        // queues here ends waiting reads at once instead of when the reader thread notices the
        // loss.
        if (r < 0 && errno == ENODEV) {
            gone = true;
            ShutAll(HidError::NotConnected);
            return false;
        }
        return true;
    }

    // Takes mu itself, so the caller must not hold it.
    void ShutAll(HidError e) {
        std::lock_guard<std::mutex> g(mu);
        for (auto& s : subs)
            if (auto q = s.queue.lock()) q->Shut(e);
    }

    // A report that belongs to no collection is dropped before the lock is taken. Two handles on
    // the same collection both receive it.
    void Route(const BYTE* data, size_t n) {
        std::vector<BYTE> report;
        const int col = RouteInputReport(desc, data, n, &report);
        if (col < 0) return;
        std::lock_guard<std::mutex> g(mu);
        subs.erase(std::remove_if(subs.begin(), subs.end(), [](const Sub& s) { return s.queue.expired(); }),
                   subs.end());
        for (auto& s : subs)
            if (s.collection == col)
                if (auto q = s.queue.lock()) q->Push(report.data(), report.size());
    }

    // Ends on stop or on the loss of the device. After any other error it pauses in 50 steps of 2
    // ms, about 100 ms in all, so that a stop is still noticed quickly.
    void ReadLoop() {
        pthread_setname_np(pthread_self(), "hid-reader");
        std::vector<BYTE> buf(HID_MAX_DESCRIPTOR_SIZE);
        while (!stop.load()) {
            ssize_t n = ::read(readFd, buf.data(), buf.size());
            // Checked again after the read, since the wake signal may have ended it; a report that
            // arrives together with the stop is discarded.
            if (stop.load()) break;
            if (n > 0) {
                Route(buf.data(), (size_t)n);
                continue;
            }
            // A read of 0 bytes sets no errno, so it is treated as EIO, which maps to NotConnected
            // and ends the loop.
            int err = n < 0 ? errno : EIO;
            if (n < 0 && (err == EINTR || err == EAGAIN)) continue;
            if (HidErrorFromErrno(err) == HidError::NotConnected) {
                gone = true;
                ShutAll(HidError::NotConnected);
                break;
            }
            // An unexpected error: pause before the next try instead of spinning on it.
            for (int i = 0; i < 50 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Must stay the last step: the destructor signals the thread until it sees this flag, then
        // joins it.
        exited = true;
    }
};

namespace {

// One handle's view of a shared node. Reads touch only the handle's own queue; the other device
// calls first get the node through Live.
class HidrawDevice final : public HidDevice {
public:
    HidrawDevice(std::shared_ptr<HidrawBackend::NodeState> node, int collection)
        : node_(std::move(node)), collection_(collection), queue_(std::make_shared<InputQueue>()) {}
    ~HidrawDevice() override { Close(); }

    std::shared_ptr<InputQueue> Queue() { return queue_; }

    HidError Write(const BYTE* data, size_t length) override {
        // The local reference keeps the node and its descriptors open until the call returns, even
        // if another thread closes this handle meanwhile.
        auto n = Live();
        if (!n) return HidError::NotConnected;
        for (;;) {
            ssize_t r = ::write(n->ctlFd, data, length);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return HidErrorFromErrno(errno);
            return HidError::Ok;
        }
    }
    HidError Read(BYTE* buffer, size_t length, DWORD timeoutMs, size_t* got) override {
        return queue_->Read(buffer, length, timeoutMs, got);
    }
    void CancelRead() override { queue_->Cancel(); }
    void ResetCancel() override { queue_->ResetCancel(); }
    int ReadsWaiting() override { return queue_->Waiting(); }
    HidError SetFeature(const BYTE* data, size_t length) override {
        auto n = Live();
        if (!n) return HidError::NotConnected;
        // The length becomes part of the ioctl request number, whose size field is narrow, so it
        // is bounded before the macro is used.
        if (length > HID_MAX_DESCRIPTOR_SIZE) return HidError::InvalidArgument;
        // The ioctl is declared as reading and writing its buffer, so it gets a copy instead of
        // the caller's const bytes.
        std::vector<BYTE> copy(data, data + length);
        for (;;) {
            int r = ::ioctl(n->ctlFd, HIDIOCSFEATURE(length), copy.data());
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return HidErrorFromErrno(errno);
            return HidError::Ok;
        }
    }
    HidError GetFeature(BYTE* buffer, size_t length) override {
        auto n = Live();
        if (!n) return HidError::NotConnected;
        if (length > HID_MAX_DESCRIPTOR_SIZE) return HidError::InvalidArgument;
        // Clears everything behind the report id, so old buffer contents cannot pass for part of
        // the answer.
        if (length > 1) std::memset(buffer + 1, 0, length - 1);
        for (;;) {
            int r = ::ioctl(n->ctlFd, HIDIOCGFEATURE(length), buffer);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return HidErrorFromErrno(errno);
            // With a length of 8 and an answer of 5 bytes, bytes 5 to 7 are set to 0.
            if ((size_t)r < length) std::memset(buffer + r, 0, length - (size_t)r);
            return HidError::Ok;
        }
    }
    HidError GetAttributes(HidAttributes* out) override {
        auto n = Live();
        // The ids are stored, so they could be returned for an unplugged device too; asking the
        // node first makes the call fail as soon as the kernel has dropped it.
        if (!n || !n->Answers()) return HidError::NotConnected;
        out->vid = n->facts.vid;
        out->pid = n->facts.pid;
        out->version = n->facts.version;
        return HidError::Ok;
    }
    // The node is taken out under the lock but released outside it, since ending the last
    // reference joins the reader thread. Shutting the queue first lets waiting reads return before
    // that. A second call finds no node, so the destructor may repeat it.
    void Close() override {
        std::shared_ptr<HidrawBackend::NodeState> n;
        {
            std::lock_guard<std::mutex> g(mu_);
            n = std::move(node_);
        }
        queue_->Shut(HidError::Cancelled);
        // The node (and its reader thread) ends with its last handle.
        n.reset();
    }

private:
    // Null after Close or once the device is lost; callers turn both into NotConnected.
    std::shared_ptr<HidrawBackend::NodeState> Live() {
        std::lock_guard<std::mutex> g(mu_);
        if (!node_ || node_->gone.load()) return nullptr;
        return node_;
    }
    std::mutex mu_;
    std::shared_ptr<HidrawBackend::NodeState> node_;
    [[maybe_unused]] int collection_;
    std::shared_ptr<InputQueue> queue_;
};

// Returns -1 with errno set on failure. O_CLOEXEC keeps the descriptor out of programs the process
// starts.
int OpenNode(const std::string& devnode) {
    for (;;) {
        int fd = ::open(devnode.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno == EINTR) continue;
        return fd;
    }
}

}  // namespace

HidrawBackend::HidrawBackend() = default;
HidrawBackend::~HidrawBackend() = default;

// Works from udev and sysfs and opens no device node, so a device the user may not open is still
// listed. Nodes whose descriptor does not parse are skipped.
std::vector<HidDeviceInfo> HidrawBackend::Enumerate() {
    std::vector<HidDeviceInfo> out;
    for (const NodeFacts& f : ScanNodes(nullptr)) {
        ParsedDescriptor d;
        if (!ParseReportDescriptor(f.descriptor.data(), f.descriptor.size(), &d)) continue;
        AppendCollectionInfos(f.devnode, f.vid, f.pid, f.version, d, &out);
    }
    return out;
}

HidError HidrawBackend::Open(const std::string& path, std::shared_ptr<HidDevice>* out) {
    if (!out) return HidError::InvalidArgument;
    *out = nullptr;
    std::string devnode;
    int col = 0;
    if (!SplitCollectionPath(path, &devnode, &col)) return HidError::InvalidArgument;

    // Held to the end, so two threads opening collections of one node share a single NodeState
    // instead of each starting a reader.
    std::lock_guard<std::mutex> g(mu_);
    std::shared_ptr<NodeState> node;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        auto n = it->lock();
        if (!n) {
            it = nodes_.erase(it);
            continue;
        }
        // A lost node can linger while old handles still hold it; skipping it lets a replugged
        // device under the same name be opened afresh.
        if (n->devnode == devnode && !n->gone.load()) node = n;
        ++it;
    }
    if (!node) {
        std::vector<NodeFacts> facts = ScanNodes(devnode.c_str());
        if (facts.empty()) return HidError::NotConnected;
        node = std::make_shared<NodeState>();
        node->devnode = devnode;
        node->facts = facts.front();
        if (!ParseReportDescriptor(node->facts.descriptor.data(), node->facts.descriptor.size(), &node->desc))
            return HidError::IoError;
        node->ctlFd = OpenNode(devnode);
        // The error is worked out before node is destroyed, so the clean-up cannot change errno
        // first.
        if (node->ctlFd < 0) return HidErrorFromErrno(errno);
        node->readFd = OpenNode(devnode);
        if (node->readFd < 0) return HidErrorFromErrno(errno);
        InstallWakeHandler();
        // The thread gets a plain pointer on purpose: a shared one would keep the node alive for
        // good, and its destructor, which stops the thread, would never run.
        NodeState* raw = node.get();
        node->reader = std::thread([raw]() { raw->ReadLoop(); });
        nodes_.push_back(node);
    }
    // With two collections, "&col03" is refused. If the node was opened just for this call,
    // returning drops its only reference and ends the reader again.
    if (col > (int)node->desc.collections.size()) return HidError::NotConnected;
    auto dev = std::make_shared<HidrawDevice>(node, col - 1);
    {
        std::lock_guard<std::mutex> ng(node->mu);
        // Reports that arrived before this point are not delivered to the new handle.
        node->subs.push_back({dev->Queue(), col - 1});
    }
    *out = dev;
    return HidError::Ok;
}

namespace {

// If the udev monitor or the eventfd cannot be set up, no thread starts and the object simply
// gives no notices. It must not be destroyed from inside its own callback, because the destructor
// joins the thread that runs it.
class UdevMonitor final : public HidMonitor {
public:
    explicit UdevMonitor(HidNoticeFn fn) : fn_(std::move(fn)) {
        mon_ = udev_.u ? udev_monitor_new_from_netlink(udev_.u, "udev") : nullptr;
        if (!mon_) return;
        udev_monitor_filter_add_match_subsystem_devtype(mon_, "hidraw", nullptr);
        // Receiving starts before the scan, so a node that appears in between is picked up by the
        // scan, the event queue or both.
        udev_monitor_enable_receiving(mon_);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return;
        // A node's ids are gone from sysfs by the time its removal arrives: remember them.
        for (const NodeFacts& f : ScanNodes(nullptr)) ids_[f.devnode] = {f.vid, f.pid};
        t_ = std::thread([this]() { Loop(); });
    }
    ~UdevMonitor() override {
        // The write makes the eventfd readable, which ends the poll. Once the join returns no
        // further notice can arrive, and only then are the descriptors released.
        if (t_.joinable()) {
            const uint64_t one = 1;
            while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
            }
            t_.join();
        }
        if (wake_ >= 0) ::close(wake_);
        if (mon_) udev_monitor_unref(mon_);
    }

private:
    void Loop() {
        pthread_setname_np(pthread_self(), "hid-monitor");
        int fd = udev_monitor_get_fd(mon_);
        for (;;) {
            // The monitor's socket and the eventfd are real descriptors, so poll works here (also
            // under umockdev). No time-out: the thread sleeps until a uevent or the stop.
            struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
            int r = ::poll(p, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            // A stop request wins over a uevent that is ready at the same time, so events still
            // queued are dropped.
            if (r < 0 || p[1].revents || (p[0].revents & POLLNVAL)) break;
            if (!p[0].revents) continue;
            struct udev_device* dev = udev_monitor_receive_device(mon_);
            if (!dev) continue;
            const char* action = udev_device_get_action(dev);
            const char* node = udev_device_get_devnode(dev);
            // Other actions, such as "change", are passed over.
            if (action && node && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) {
                HidNotice n;
                n.arrival = std::strcmp(action, "add") == 0;
                // One notice stands for the whole node, named by its first collection, however
                // many it has.
                n.path = MakeCollectionPath(node, 1);
                struct udev_device* hidParent = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
                const char* hidId = hidParent ? udev_device_get_property_value(hidParent, "HID_ID") : nullptr;
                unsigned bus = 0, vid = 0, pid = 0;
                // On a removal the parent's properties may be gone; the ids remembered for the
                // node are used then, and if there are none they stay 0.
                if (hidId && std::sscanf(hidId, "%x:%x:%x", &bus, &vid, &pid) == 3) {
                    n.vid = (WORD)vid;
                    n.pid = (WORD)pid;
                } else if (auto it = ids_.find(node); it != ids_.end()) {
                    n.vid = it->second.first;
                    n.pid = it->second.second;
                }
                // The entry is stored on arrival for the later removal and erased once used, so a
                // different device under the same name cannot inherit old ids.
                if (n.arrival)
                    ids_[node] = {n.vid, n.pid};
                else
                    ids_.erase(node);
                fn_(n);
            }
            udev_device_unref(dev);
        }
    }
    HidNoticeFn fn_;
    Udev udev_;
    struct udev_monitor* mon_ = nullptr;
    int wake_ = -1;                                     // eventfd written once to end the thread
    std::map<std::string, std::pair<WORD, WORD>> ids_;  // the monitor thread's own
    std::thread t_;
};

}  // namespace

// Returns an object even when monitoring could not start; the caller ends the notices by
// destroying it.
std::unique_ptr<HidMonitor> HidrawBackend::StartMonitor(HidNoticeFn notify) {
    return std::make_unique<UdevMonitor>(std::move(notify));
}

}  // namespace hid
