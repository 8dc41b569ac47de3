/*
 * Serves emulated HID interfaces through umockdev, so that reads, writes and ioctls on a mock
 * /dev/hidrawN reach a SimInterface. Plug builds the sysfs entries, connects the node's callbacks
 * and attaches the node as the interface's port. From then on input flows from the emulator
 * through OnInput to waiting reads or per-client queues, and requests flow from the client through
 * OnWrite and OnIoctl to the emulator, while a pump thread ends idle reads. Client state sits
 * behind the node's mutex and the node list behind Impl's; where both are held, Impl's is taken
 * first.
 */
#include "tests/platform/hid/hidraw/umockdev_harness.h"

#include <errno.h>
#include <linux/hidraw.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hid/report_descriptor.h"

namespace {

using hid::HidError;

// Turns the emulator's result into the errno a client sees when its write or feature ioctl fails.
// Values without a case of their own, such as IoError, come out as EPROTO.
int ErrnoOf(HidError e) {
    switch (e) {
        case HidError::Ok:
            return 0;
        case HidError::NotConnected:
            return ENODEV;
        case HidError::AccessDenied:
            return EACCES;
        case HidError::Timeout:
            return ETIMEDOUT;
        case HidError::InvalidArgument:
            return EINVAL;
        default:
            return EPROTO;  // the device refused the request
    }
}

// State of one open descriptor, keyed by its umockdev client in HarnessNode::clients and guarded
// by that node's mu. There is room for one held read.
struct Client {
    UMockdevIoctlClient* pending = nullptr;  // a read waiting for a report (referenced)
    // Start of the pending read, from which Pump measures its 20 ms; it means nothing while
    // pending is null.
    std::chrono::steady_clock::time_point since;
    // Reports that could not be handed to a read at once, oldest first; OnInput keeps at most 64.
    std::deque<std::vector<BYTE>> reports;
};

}  // namespace

// One plugged interface and its clients. Once Plug succeeds, the node stays allocated until the
// harness is destroyed, even after an unplug, because the signal callbacks and StallReads hold its
// raw address.
struct HarnessNode final : public hid::sim::SimPort {
    UmockdevHarness::Impl* owner = nullptr;
    std::shared_ptr<hid::sim::SimInterface> iface;
    std::string devnode, hidrawSys, hidSys, usbSys;
    bool numbered = false;
    UMockdevIoctlBase* handler = nullptr;
    // Guards clients, recent, gone and stalled. It is not recursive, so it must be free while the
    // emulator is called: an emulator that emits input from inside a request comes back through
    // OnInput, which locks it.
    std::mutex mu;
    std::map<UMockdevIoctlClient*, Client> clients;
    // Late reports with their arrival times, replayed by OnConnected. They are trimmed when a new
    // report comes, so stale ones can linger until then.
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<BYTE>>> recent;
    // Set once by Remove and never cleared; plugging the interface again makes a new node.
    bool gone = false;
    bool stalled = false;  // reads are neither answered nor failed (the stall knob)

    // Gives every client its own copy of the report: a waiting read is completed at once,
    // otherwise the copy is queued. With an unnumbered descriptor, {0, 1, 2} reaches the clients
    // as {1, 2}.
    void OnInput(hid::sim::SimInterface*, const BYTE* data, size_t length) override {
        if (!data || length == 0) return;
        // hidraw hands unnumbered reports over without the report-id byte.
        std::vector<BYTE> r =
            numbered ? std::vector<BYTE>(data, data + length) : std::vector<BYTE>(data + 1, data + length);
        std::lock_guard<std::mutex> g(mu);
        auto now = std::chrono::steady_clock::now();
        while (!recent.empty() && now - recent.front().first > std::chrono::milliseconds(200)) recent.pop_front();
        recent.emplace_back(now, r);
        for (auto& [c, st] : clients) {
            if (st.pending && !stalled) {
                CompleteRead(c, st, r);
            } else {
                // A client that does not read loses its oldest reports: with 64 queued, the 65th
                // pushes out the first.
                if (st.reports.size() >= 64) st.reports.pop_front();
                st.reports.push_back(r);
            }
        }
    }
    void OnUnplug(hid::sim::SimInterface*) override;

    // Answers the held read with one report. The caller holds mu, and st.pending must be set and
    // be c. A report longer than the read's buffer is cut: 7 bytes into a 4-byte read give 4, and
    // the other 3 are lost.
    static void CompleteRead(UMockdevIoctlClient* c, Client& st, const std::vector<BYTE>& r) {
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c);
        size_t cap = arg->data_len > 0 ? (size_t)arg->data_len : 0;
        size_t n = r.size() < cap ? r.size() : cap;
        std::memcpy(arg->data, r.data(), n);
        umockdev_ioctl_client_complete(c, (glong)n, 0);
        // Drops the reference OnRead took, after the last use of the client; the null then marks
        // that no read is held.
        g_object_unref(st.pending);
        st.pending = nullptr;
    }
    // Ends the held read with -1 and the given errno. The caller holds mu and has checked that
    // pending is set.
    static void FailRead(Client& st, int err) {
        umockdev_ioctl_client_complete(st.pending, -1, err);
        g_object_unref(st.pending);
        st.pending = nullptr;
    }

    static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer self) {
        auto* n = static_cast<HarnessNode*>(self);
        std::lock_guard<std::mutex> g(n->mu);
        // The handler learns of an open a little after the open returned: reports emitted just
        // before belong to the new descriptor too.
        Client& st = n->clients[c];
        auto now = std::chrono::steady_clock::now();
        // The age is checked again because recent may not have been trimmed for a while: a report
        // 150 ms old is replayed, one 300 ms old is not.
        for (const auto& [t, r] : n->recent)
            if (now - t < std::chrono::milliseconds(200)) st.reports.push_back(r);
    }
    // The descriptor is closed, so a read still held is released without an answer and its queue
    // goes with it.
    static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer self) {
        auto* n = static_cast<HarnessNode*>(self);
        std::lock_guard<std::mutex> g(n->mu);
        auto it = n->clients.find(c);
        if (it == n->clients.end()) return;
        if (it->second.pending) g_object_unref(it->second.pending);
        n->clients.erase(it);
    }
    // Returning TRUE tells umockdev that the request is taken, even when the answer comes later
    // from OnInput, Pump, Remove or SetStalled.
    static gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer self) {
        auto* n = static_cast<HarnessNode*>(self);

        std::lock_guard<std::mutex> g(n->mu);
        Client& st = n->clients[c];
        // Checked before the queue, so reports left unread at removal are not delivered. During a
        // stall the read is held instead, and SetStalled fails it later.
        if (n->gone && !n->stalled) {
            umockdev_ioctl_client_complete(c, -1, EIO);  // hidraw's read on a removed node
            return TRUE;
        }
        // The extra reference keeps the client alive after this callback returns, until the read
        // is completed, failed or the client vanishes.
        st.pending = static_cast<UMockdevIoctlClient*>(g_object_ref(c));
        st.since = std::chrono::steady_clock::now();
        // The read is registered as pending first because CompleteRead expects it there and clears
        // it.
        if (!st.reports.empty() && !n->stalled) {
            std::vector<BYTE> r = std::move(st.reports.front());
            st.reports.pop_front();
            CompleteRead(c, st, r);
        }
        return TRUE;
    }
    static gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer self) {
        auto* n = static_cast<HarnessNode*>(self);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c);
        // Gone locks and releases mu before the emulator is called, so the emulator is free to
        // emit input while it handles the write.
        HidError e = n->Gone() ? HidError::NotConnected : n->iface->OnWrite(arg->data, (size_t)arg->data_len);
        if (e == HidError::Ok)
            umockdev_ioctl_client_complete(c, (glong)arg->data_len, 0);
        else
            umockdev_ioctl_client_complete(c, -1, ErrnoOf(e));
        return TRUE;
    }
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer self) {
        auto* n = static_cast<HarnessNode*>(self);
        gulong req = umockdev_ioctl_client_get_request(c);
        // Feature requests carry their buffer length inside the request number, so they are
        // matched by type and number; comparing the whole value would fit a single length.
        bool set = _IOC_TYPE(req) == 'H' && _IOC_NR(req) == 0x06;
        bool get = _IOC_TYPE(req) == 'H' && _IOC_NR(req) == 0x07;
        // As hidraw does, a removed node refuses every request, known or not.
        if (n->Gone()) {
            umockdev_ioctl_client_complete(c, -1, ENODEV);
            return TRUE;
        }
        if (req == HIDIOCGRAWINFO) {
            // Resolving maps the client's buffer at the pointer it passed; null means that the
            // address could not be read, hence EFAULT.
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(c), 0,
                                                               sizeof(struct hidraw_devinfo), nullptr);
            if (!d) {
                umockdev_ioctl_client_complete(c, -1, EFAULT);
                return TRUE;
            }
            struct hidraw_devinfo info {};
            info.bustype = 3;  // BUS_USB
            // The struct's fields are signed 16 bits, so an id from 0x8000 up appears negative
            // until the reader casts it back.
            info.vendor = (__s16)n->iface->Vid();
            info.product = (__s16)n->iface->Pid();
            std::memcpy(d->data, &info, sizeof info);
            umockdev_ioctl_client_complete(c, 0, 0);
            return TRUE;
        }
        if (!set && !get) {
            umockdev_ioctl_client_complete(c, -1, ENOTTY);
            return TRUE;
        }
        // The length of the report including its id byte, as the caller encoded it in the request;
        // a length of 0 is refused below.
        size_t len = _IOC_SIZE(req);
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(c), 0, len, nullptr);
        if (!d || len == 0) {
            umockdev_ioctl_client_complete(c, -1, EFAULT);
            return TRUE;
        }
        HidError e;
        if (set) {
            e = n->iface->OnSetFeature(d->data, len);
        } else {
            // Byte 0 holds the report id being asked for and must survive. The rest is cleared so
            // that whatever the emulator does not fill reads as zero.
            if (len > 1) std::memset(d->data + 1, 0, len - 1);
            e = n->iface->OnGetFeature(d->data, len);
        }
        if (e == HidError::Ok)
            umockdev_ioctl_client_complete(c, (glong)len, 0);
        else
            umockdev_ioctl_client_complete(c, -1, ErrnoOf(e));
        return TRUE;
    }
    // Takes mu itself, so it must not be called with mu held.
    bool Gone() {
        std::lock_guard<std::mutex> g(mu);
        return gone;
    }
    // Completes reads idle for a while with EAGAIN, so that a reader thread asked to stop sees it
    // (an emulated read cannot be interrupted by a signal).
    void Pump() {
        auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> g(mu);
        // A stalled node must not answer even with EAGAIN, or the reader would wake and run.
        if (stalled) return;
        for (auto& [c, st] : clients)
            if (st.pending && now - st.since > std::chrono::milliseconds(20)) FailRead(st, EAGAIN);
    }
    // When a stall ends on a live node, held reads are left to Pump, which fails them with EAGAIN;
    // on a removed node they get the EIO that Remove withheld.
    void SetStalled(bool on) {
        std::lock_guard<std::mutex> g(mu);
        stalled = on;
        if (on || !gone) return;
        for (auto& [c, st] : clients)
            if (st.pending) FailRead(st, EIO);
    }
};

struct UmockdevHarness::Impl {
    UMockdevTestbed* tb = nullptr;
    std::mutex mu;
    // Nodes are appended and not erased before the destructor, and each is allocated separately,
    // so a pointer from FindNode survives later plugs.
    std::vector<std::unique_ptr<HarnessNode>> nodes;
    int next = 0;
    std::atomic<bool> stop{false};
    std::thread pump;

    HarnessNode* FindNode(const std::string& devnode) {
        std::lock_guard<std::mutex> g(mu);
        for (auto& n : nodes)
            if (n->devnode == devnode) return n.get();
        return nullptr;
    }
    HarnessNode* Find(const hid::sim::SimInterface* iface) {
        std::lock_guard<std::mutex> g(mu);
        for (auto& n : nodes)
            if (n->iface.get() == iface) return n.get();
        return nullptr;
    }
    // The kernel's order: the node is marked gone (its ioctls and writes fail from here on) and
    // its pending reads are woken with EIO, then the "remove" uevent is sent.
    void Remove(HarnessNode* n) {
        {
            std::lock_guard<std::mutex> g(n->mu);
            // A second removal of the same node does nothing, so its uevent is sent once.
            if (n->gone) return;
            n->gone = true;
            if (!n->stalled)
                for (auto& [c, st] : n->clients)
                    if (st.pending) HarnessNode::FailRead(st, EIO);
        }
        // Sent with the node's lock released; the hidraw device then leaves the testbed before its
        // hid parent.
        umockdev_testbed_uevent(tb, ("/sys" + n->hidrawSys).c_str(), "remove");
        umockdev_testbed_remove_device(tb, ("/sys" + n->hidrawSys).c_str());
        umockdev_testbed_remove_device(tb, ("/sys" + n->hidSys).c_str());
    }
};

void HarnessNode::OnUnplug(hid::sim::SimInterface*) { owner->Remove(this); }

UmockdevHarness::UmockdevHarness() : impl_(std::make_unique<Impl>()) {
    impl_->tb = umockdev_testbed_new();
    // Unprivileged threads (the access knob) must be able to reach the sysfs tree.
    gchar* root = umockdev_testbed_get_root_dir(impl_->tb);
    chmod(root, 0755);
    g_free(root);
    // Started last, when the testbed exists. It wakes every 5 ms, so an idle read gets its EAGAIN
    // a little after 20 ms.
    impl_->pump = std::thread([this]() {
        while (!impl_->stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard<std::mutex> g(impl_->mu);
            for (auto& n : impl_->nodes) n->Pump();
        }
    });
}

UmockdevHarness::~UmockdevHarness() {
    // The pump walks the node list, so it is stopped and joined before the nodes are taken apart.
    impl_->stop = true;
    impl_->pump.join();
    for (auto& n : impl_->nodes) {
        // The test may still own the interface, so it must not keep a pointer to a node that is
        // about to be freed.
        n->iface->AttachPort(nullptr);
        {
            std::lock_guard<std::mutex> g(n->mu);
            for (auto& [c, st] : n->clients)
                if (st.pending) HarnessNode::FailRead(st, EIO);
        }
        // The handler's callbacks carry the node's address, so it is detached before the node list
        // is destroyed.
        umockdev_testbed_detach_ioctl(impl_->tb, n->devnode.c_str(), nullptr);
        g_object_unref(n->handler);
    }
    g_object_unref(impl_->tb);
}

// umockdev-wrapper works by preloading this library; without it, opens of /dev/hidrawN would go to
// the real system.
bool UmockdevHarness::InMockEnvironment() {
    const char* preload = getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

// Returns an empty string if umockdev rejects the description or the handler.
std::string UmockdevHarness::Plug(std::shared_ptr<hid::sim::SimInterface> iface) {
    auto n = std::make_unique<HarnessNode>();
    n->owner = impl_.get();
    n->iface = iface;
    hid::ParsedDescriptor d;
    hid::ParseReportDescriptor(iface->Descriptor().data(), iface->Descriptor().size(), &d);
    n->numbered = d.numbered;
    int k;
    {
        std::lock_guard<std::mutex> g(impl_->mu);
        // Numbers are not reused, so an interface plugged again gets new paths and a new devnode.
        k = impl_->next++;
    }
    char buf[512];
    // For k = 0, vendor 1209 and product 0010, the USB path ends in usb1/1-1, the hid path adds
    // /1-1:1.0/0003:1209:0010.0001, and the hidraw path adds /hidraw/hidraw0.
    std::snprintf(buf, sizeof buf, "/devices/pci0000:00/0000:00:14.0/usb1/1-%d", k + 1);
    n->usbSys = buf;
    std::snprintf(buf, sizeof buf, "%s/1-%d:1.0/0003:%04X:%04X.%04X", n->usbSys.c_str(), k + 1, iface->Vid(),
                  iface->Pid(), k + 1);
    n->hidSys = buf;
    n->hidrawSys = n->hidSys + "/hidraw/hidraw" + std::to_string(k);
    n->devnode = "/dev/hidraw" + std::to_string(k);

    // An H: line takes a binary attribute as hex digits, so the bytes 05 01 become "0501".
    std::string hex;
    for (BYTE b : iface->Descriptor()) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", b);
        hex += h;
    }
    // The whole description must fit here, and each descriptor byte takes two characters. Parents
    // are listed before their children: USB device, USB interface, hid, hidraw.
    char text[8192];
    std::snprintf(
        text, sizeof text,
        "P: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=%04x\n\n"
        "P: %s/1-%d:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n\n"
        "P: %s\nE: SUBSYSTEM=hid\nE: HID_ID=0003:%08X:%08X\nH: report_descriptor=%s\n\n"
        "P: %s\nN: hidraw%d\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw%d\n",
        n->usbSys.c_str(), iface->Vid(), iface->Pid(), iface->Version(), n->usbSys.c_str(), k + 1, n->hidSys.c_str(),
        iface->Vid(), iface->Pid(), hex.c_str(), n->hidrawSys.c_str(), k, k);
    GError* err = nullptr;
    if (!umockdev_testbed_add_from_string(impl_->tb, text, &err)) {
        std::fprintf(stderr, "umockdev: %s\n", err ? err->message : "?");
        if (err) g_error_free(err);
        return {};
    }
    n->handler = umockdev_ioctl_base_new();
    // Connected before the attach below, so no request can arrive while a callback is missing.
    g_signal_connect(n->handler, "client-connected", G_CALLBACK(HarnessNode::OnConnected), n.get());
    g_signal_connect(n->handler, "client-vanished", G_CALLBACK(HarnessNode::OnVanished), n.get());
    g_signal_connect(n->handler, "handle-ioctl", G_CALLBACK(HarnessNode::OnIoctl), n.get());
    g_signal_connect(n->handler, "handle-read", G_CALLBACK(HarnessNode::OnRead), n.get());
    g_signal_connect(n->handler, "handle-write", G_CALLBACK(HarnessNode::OnWrite), n.get());
    if (!umockdev_testbed_attach_ioctl(impl_->tb, n->devnode.c_str(), n->handler, &err)) {
        std::fprintf(stderr, "umockdev attach: %s\n", err ? err->message : "?");
        if (err) g_error_free(err);
        return {};
    }
    iface->AttachPort(n.get());
    // Copied out now because the move below leaves n null.
    std::string devnode = n->devnode, sys = n->hidrawSys;
    {
        std::lock_guard<std::mutex> g(impl_->mu);
        impl_->nodes.push_back(std::move(n));
    }
    return devnode;
}

void UmockdevHarness::Unplug(hid::sim::SimInterface* iface) {
    if (iface) iface->Unplug();  // reaches OnUnplug through the port
}

UmockdevHarness::StallReads::StallReads(UmockdevHarness& h, const std::string& devnode)
    : node_(h.impl_->FindNode(devnode)) {
    // An unknown devnode gives a null node, and the object then does nothing.
    if (node_) node_->SetStalled(true);
}

UmockdevHarness::StallReads::~StallReads() {
    if (node_) node_->SetStalled(false);
}

// Must be created and destroyed on the thread that does the opening, since the file-system user is
// set per thread.
UmockdevHarness::DenyAccess::DenyAccess(UmockdevHarness& h, const std::string& devnode) {
    gchar* root = umockdev_testbed_get_root_dir(h.impl_->tb);
    root_ = root;
    file_ = std::string(root) + devnode;
    g_free(root);
    char real[4096];
    // The node may be a symbolic link; the mode to change is the target's. readlink writes no
    // terminator, so one byte is kept for it.
    ssize_t n = readlink(file_.c_str(), real, sizeof real - 1);
    if (n > 0) {
        real[n] = 0;
        // A relative target is joined to the link's directory: a link /r/dev/hidraw0 to "x" gives
        // /r/dev/x.
        file_ = real[0] == '/' ? std::string(real) : file_.substr(0, file_.rfind('/') + 1) + real;
    }
    struct stat st {};
    stat(file_.c_str(), &st);
    // Keeps the permission bits and drops the file type, which chmod does not take.
    oldMode_ = st.st_mode & 07777;
    // No rights at all: its owner (a normal user running the tests) is refused by the mode alone.
    chmod(file_.c_str(), 0);
    // The preload library reaches the handler through a socket beside the node; that one stays
    // open to everyone, so only the node itself refuses.
    for (const char* sub : {"/ioctl", "/ioctl/dev"}) chmod((std::string(root_) + sub).c_str(), 0755);
    sock_ = std::string(root_) + "/ioctl" + devnode;
    struct stat ss {};
    stat(sock_.c_str(), &ss);
    oldSockMode_ = ss.st_mode & 07777;
    chmod(sock_.c_str(), 0777);
    // Root's overrides of the mode go with a file-system user other than root (for a normal user
    // this changes nothing).
    oldFsuid_ = setfsuid(65534);
}

UmockdevHarness::DenyAccess::~DenyAccess() {
    // The user comes back first: under the unprivileged one, root could not change the modes of
    // files it owns.
    setfsuid(oldFsuid_);
    chmod(file_.c_str(), oldMode_);
    chmod(sock_.c_str(), oldSockMode_);
}
