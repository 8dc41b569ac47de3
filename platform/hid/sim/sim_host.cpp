/*
 * Presents emulated interfaces as device nodes whose collections can be opened. Plug parses an
 * interface's descriptor and lists its node; emitted input goes through the port to OnInput, which
 * copies it to the queues of the handles open on the owning collection, while writes and feature
 * calls run the interface's handlers on the caller's thread. Plugging and unplugging also queue
 * notices, which each monitor delivers on its own thread. The host's lock guards the lists of
 * nodes and monitors, a node's lock its subscriptions and gone flag; where both are held, the
 * host's is taken first.
 */
#include "platform/hid/sim/sim_host.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/hid/input_queue.h"
#include "platform/hid/report_descriptor.h"

namespace hid::sim {

// ---- SimInterface ----

SimInterface::SimInterface(WORD vid, WORD pid, WORD version, std::vector<BYTE> descriptor)
    : vid_(vid), pid_(pid), version_(version), descriptor_(std::move(descriptor)) {}

SimInterface::~SimInterface() = default;

HidError SimInterface::OnWrite(const BYTE*, size_t) { return HidError::IoError; }
HidError SimInterface::OnSetFeature(const BYTE*, size_t) { return HidError::IoError; }
HidError SimInterface::OnGetFeature(BYTE*, size_t) { return HidError::IoError; }

// The port is called with portMu_ held, so AttachPort cannot return while a delivery is still
// running. That fixes the order portMu_, then the host's mu_: host code must call Unplug and
// AttachPort with mu_ free, or the two could deadlock.
void SimInterface::EmitInput(const BYTE* data, size_t length) {
    std::lock_guard<std::mutex> g(portMu_);
    if (port_ && plugged_) port_->OnInput(this, data, length);
}

void SimInterface::Unplug() {
    SimPort* port;
    {
        std::lock_guard<std::mutex> g(portMu_);
        if (!plugged_) return;
        // Cleared under the lock, so of two concurrent calls only one reaches the port and one
        // notice goes out.
        plugged_ = false;
        port = port_;
    }
    if (port) port->OnUnplug(this);
}

bool SimInterface::Plugged() const {
    std::lock_guard<std::mutex> g(portMu_);
    return plugged_;
}

void SimInterface::AttachPort(SimPort* port) {
    std::lock_guard<std::mutex> g(portMu_);
    port_ = port;
    // Attaching makes an unplugged interface usable again; detaching with null leaves the flag as
    // it was.
    if (port) plugged_ = true;
}

// ---- host ----

// A node lives as long as its host lists it or a handle holds it; its own lock guards its state,
// so a handle that outlives the host is still safe to use (it answers NotConnected).
struct SimHost::Node {
    // iface, path and desc are settled before Plug lists the node and do not change afterwards, so
    // they are read without mu.
    std::shared_ptr<SimInterface> iface;
    std::string path;
    ParsedDescriptor desc;
    std::mutex mu;
    // Set once and never cleared: plugging the same interface again makes a new node, and old
    // handles stay disconnected.
    bool gone = false;
    struct Sub {
        // Weak, so the handle alone decides how long its queue lives; OnInput sweeps out expired
        // entries.
        std::weak_ptr<InputQueue> queue;
        int collection;
    };
    std::vector<Sub> subs;
};

struct SimHost::Monitor final : public HidMonitor {
    SimHost* host;
    HidNoticeFn fn;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<HidNotice> q;
    bool stop = false;
    std::thread t;

    Monitor(SimHost* h, HidNoticeFn f) : host(h), fn(std::move(f)) {
        // Started in the constructor body, when the mutex, the condition variable and the queue it
        // uses already exist.
        t = std::thread([this]() {
            std::unique_lock<std::mutex> lk(mu);
            for (;;) {
                cv.wait(lk, [&]() { return stop || !q.empty(); });
                // Stopping wins over pending notices: those still queued are dropped.
                if (stop) return;
                HidNotice n = q.front();
                q.pop_front();
                // Unlocked for the callback, so a slow one does not block Push, and through it
                // Notify, which holds the host's lock.
                lk.unlock();
                fn(n);
                lk.lock();
            }
        });
    }
    void Push(const HidNotice& n) {
        {
            std::lock_guard<std::mutex> g(mu);
            q.push_back(n);
        }
        cv.notify_all();
    }
    // Leaves the host's list first, under the lock Notify holds for its whole walk, so no Push can
    // come once the members go. The join waits for a callback in progress; a callback must
    // therefore not destroy its own monitor, and the host must outlive it.
    ~Monitor() override {
        {
            std::lock_guard<std::mutex> g(host->mu_);
            auto& m = host->monitors_;
            m.erase(std::remove(m.begin(), m.end(), this), m.end());
        }
        {
            std::lock_guard<std::mutex> g(mu);
            stop = true;
        }
        cv.notify_all();
        t.join();
    }
};

namespace {
thread_local uintptr_t tOpener = 0;

// Names the handle for the call it spans.
class OpenerScope {
public:
    // Keeping the former value lets scopes nest: if a handler writes to a second handle, the first
    // one's value is back when that inner call returns.
    explicit OpenerScope(const void* handle) : saved_(tOpener) { tOpener = (uintptr_t)handle; }
    ~OpenerScope() { tOpener = saved_; }
    OpenerScope(const OpenerScope&) = delete;
    OpenerScope& operator=(const OpenerScope&) = delete;

private:
    uintptr_t saved_;
};
}  // namespace

// Lets a handler tell which open handle its call came from: the handle's address, valid on the
// calling thread during a write or feature call, and 0 outside of one.
uintptr_t CurrentOpener() { return tOpener; }

class SimHost::OpenDevice final : public HidDevice {
public:
    OpenDevice(std::shared_ptr<Node> node, int collection)
        : node_(std::move(node)), collection_(collection), queue_(std::make_shared<InputQueue>()) {}
    ~OpenDevice() override { Close(); }

    std::shared_ptr<InputQueue> Queue() { return queue_; }

    HidError Write(const BYTE* data, size_t length) override {
        // The returned pointer keeps the interface alive through the call, and no node lock is
        // held meanwhile, so a handler may emit input or unplug its own interface.
        auto iface = Live();
        if (!iface) return HidError::NotConnected;
        OpenerScope opener(this);
        return iface->OnWrite(data, length);
    }
    HidError Read(BYTE* buffer, size_t length, DWORD timeoutMs, size_t* got) override {
        return queue_->Read(buffer, length, timeoutMs, got);
    }
    void CancelRead() override { queue_->Cancel(); }
    void ResetCancel() override { queue_->ResetCancel(); }
    HidError SetFeature(const BYTE* data, size_t length) override {
        auto iface = Live();
        if (!iface) return HidError::NotConnected;
        OpenerScope opener(this);
        return iface->OnSetFeature(data, length);
    }
    HidError GetFeature(BYTE* buffer, size_t length) override {
        auto iface = Live();
        if (!iface) return HidError::NotConnected;
        // Byte 0 is left as the caller set it; the rest is zeroed, so bytes the handler does not
        // fill read as 0.
        if (length > 1) std::memset(buffer + 1, 0, length - 1);
        OpenerScope opener(this);
        return iface->OnGetFeature(buffer, length);
    }
    HidError GetAttributes(HidAttributes* out) override {
        auto iface = Live();
        if (!iface) return HidError::NotConnected;
        out->vid = iface->Vid();
        out->pid = iface->Pid();
        out->version = iface->Version();
        return HidError::Ok;
    }
    // Can run twice, from the caller and again from the destructor. The flag is atomic because
    // Live tests it without a lock while other threads may be closing.
    void Close() override {
        closed_ = true;
        queue_->Shut(HidError::Cancelled);
    }

private:
    std::shared_ptr<SimInterface> Live() {
        if (closed_.load()) return nullptr;
        std::lock_guard<std::mutex> g(node_->mu);
        if (node_->gone) return nullptr;
        return node_->iface;
    }
    std::shared_ptr<Node> node_;
    [[maybe_unused]] int collection_;
    std::shared_ptr<InputQueue> queue_;
    std::atomic<bool> closed_{false};
};

SimHost::SimHost() = default;

SimHost::~SimHost() { Clear(); }

SimHost& SimHost::Instance() {
    // Built on first use; its destructor runs Clear at process exit.
    static SimHost host;
    return host;
}

std::vector<HidDeviceInfo> SimHost::Enumerate() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<HidDeviceInfo> out;
    for (const auto& n : nodes_) {
        AppendCollectionInfos(n->path, n->iface->Vid(), n->iface->Pid(), n->iface->Version(), n->desc, &out);
    }
    return out;
}

HidError SimHost::Open(const std::string& path, std::shared_ptr<HidDevice>* out) {
    if (!out) return HidError::InvalidArgument;
    *out = nullptr;
    std::string node;
    int col = 0;
    if (!SplitCollectionPath(path, &node, &col)) return HidError::InvalidArgument;
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& n : nodes_) {
        if (n->path != node) continue;
        // Paths count collections from 1, the parser from 0: with two collections, 2 opens index 1
        // and 3 is refused.
        if (col > (int)n->desc.collections.size()) return HidError::NotConnected;
        auto dev = std::make_shared<OpenDevice>(n, col - 1);
        // mu_ is still held here, so OnUnplug cannot take the node off the list between the lookup
        // and the subscription; it will find this queue and shut it.
        std::lock_guard<std::mutex> ng(n->mu);
        n->subs.push_back({dev->Queue(), col - 1});
        *out = dev;
        return HidError::Ok;
    }
    return HidError::NotConnected;
}

std::unique_ptr<HidMonitor> SimHost::StartMonitor(HidNoticeFn notify) {
    auto m = std::make_unique<Monitor>(this, std::move(notify));
    std::lock_guard<std::mutex> g(mu_);
    // Nodes plugged before this point are not announced; Enumerate lists them.
    monitors_.push_back(m.get());
    return m;
}

void SimHost::Notify(const HidNotice& n) {
    std::lock_guard<std::mutex> g(mu_);
    for (Monitor* m : monitors_) m->Push(n);
}

// Returns the node's path, or an empty string, with nothing listed, for a null interface, a
// malformed descriptor or one without collections.
std::string SimHost::Plug(std::shared_ptr<SimInterface> iface) {
    if (!iface) return {};
    auto node = std::make_shared<Node>();
    if (!ParseReportDescriptor(iface->Descriptor().data(), iface->Descriptor().size(), &node->desc) ||
        node->desc.collections.empty())
        return {};
    node->iface = iface;
    {
        std::lock_guard<std::mutex> g(mu_);
        node->path = "sim/hidraw" + std::to_string(nextNode_++);
        nodes_.push_back(node);
    }
    // The node is listed before the port is attached, so the first report finds it, and announced
    // last, so a monitor's callback can open the path at once. The notice names collection 1 even
    // when there are more.
    iface->AttachPort(this);
    Notify(HidNotice{true, MakeCollectionPath(node->path, 1), iface->Vid(), iface->Pid()});
    return node->path;
}

// Sums over the handles of all the node's collections: two handles with one blocked read each give
// 2, an unlisted interface 0.
int SimHost::ReadsWaiting(const SimInterface* iface) {
    std::shared_ptr<Node> n;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (auto& each : nodes_)
            if (each->iface.get() == iface) n = each;
    }
    if (!n) return 0;
    int waiting = 0;
    std::lock_guard<std::mutex> g(n->mu);
    for (auto& s : n->subs)
        if (auto q = s.queue.lock()) waiting += q->Waiting();
    return waiting;
}

void SimHost::Unplug(SimInterface* iface) {
    if (iface) iface->Unplug();
}

void SimHost::OnUnplug(SimInterface* iface) {
    std::shared_ptr<Node> node;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
            if ((*it)->iface.get() == iface) {
                node = *it;
                // Off the list first, so no new handle can open it; the local pointer keeps the
                // node for the steps below.
                nodes_.erase(it);
                break;
            }
        }
    }
    if (!node) return;
    {
        std::lock_guard<std::mutex> g(node->mu);
        node->gone = true;
        // Shutting the queues wakes blocked reads with NotConnected.
        for (auto& s : node->subs)
            if (auto q = s.queue.lock()) q->Shut(HidError::NotConnected);
        node->subs.clear();
    }
    Notify(HidNotice{false, MakeCollectionPath(node->path, 1), iface->Vid(), iface->Pid()});
}

void SimHost::OnInput(SimInterface* iface, const BYTE* data, size_t length) {
    if (!data || length == 0) return;
    std::shared_ptr<Node> n;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (auto& each : nodes_)
            if (each->iface.get() == iface) n = each;
    }
    if (!n) return;
    // Without report ids the first byte is not taken for one and the owner is looked up under 0;
    // with ids, a report starting with 3 goes to the owner of input id 3.
    int col = n->desc.CollectionOf(ReportKind::Input, n->desc.numbered ? data[0] : 0);
    if (col < 0) return;  // a report the descriptor does not declare is dropped
    std::lock_guard<std::mutex> g(n->mu);
    if (n->gone) return;
    auto& subs = n->subs;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [](const Node::Sub& s) { return s.queue.expired(); }),
               subs.end());
    for (auto& s : subs)
        if (s.collection == col)
            if (auto q = s.queue.lock()) q->Push(data, length);
}

void SimHost::Clear() {
    // Works on a copy, because each Unplug comes back through OnUnplug, which locks mu_ and erases
    // from nodes_. Detaching afterwards keeps an interface that outlives the host from calling it.
    std::vector<std::shared_ptr<SimInterface>> all = Interfaces();
    for (auto& i : all) {
        i->Unplug();
        i->AttachPort(nullptr);
    }
}

std::string SimHost::NodeOf(const SimInterface* iface) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& n : nodes_)
        if (n->iface.get() == iface) return n->path;
    return {};
}

std::vector<std::shared_ptr<SimInterface>> SimHost::Interfaces() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::shared_ptr<SimInterface>> out;
    for (auto& n : nodes_) out.push_back(n->iface);
    return out;
}

// True also means there was nothing to load: no loader, no simulation requested, or the variable
// unset or empty; a later call can then still load.
bool SetSimScenarioLoader(SimScenarioLoader loader) {
    static std::mutex mu;
    static bool loaded = false;
    std::lock_guard<std::mutex> g(mu);
    if (loaded || !loader || !SimRequested()) return true;
    const char* file = std::getenv("QUILL_SIM");
    if (!file || !*file) return true;
    // Set before the loader runs, so a failed load is reported once and not retried. The lock is
    // held throughout, so the loader must not call this function again.
    loaded = true;
    return loader(file);
}

}  // namespace hid::sim
