// Shared pieces of the discovery tests: interfaces with chosen collections, a backend that refuses
// chosen nodes, an owner that records what discovery asks of the main window, a window that
// records the posted messages, and a stand-in for the receiver families' operations.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/devlist.h"
#include "device/combo/combo_family.h"
#include "device/discovery.h"
#include "device/moss/moss_family.h"
#include "device/tarn_ms/tarn_ms_family.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"
#include "tests/device/test_owner.h"
#include "tests/support/log_capture.h"
#include "tests/support/waits.h"

namespace disc_test {

// One vendor-defined or consumer collection: report lengths include the report-id byte.
struct Col {
    WORD page;
    WORD usage;
    BYTE id;
    int in = 0, out = 0, feat = 0;
};

inline std::vector<BYTE> Descriptor(const std::vector<Col>& cols) {
    std::vector<BYTE> d;
    for (const Col& c : cols) {
        if (c.page > 0xFF) {
            d.insert(d.end(), {0x06, (BYTE)(c.page & 0xFF), (BYTE)(c.page >> 8)});
        } else {
            d.insert(d.end(), {0x05, (BYTE)c.page});
        }
        d.insert(d.end(), {0x09, (BYTE)c.usage, 0xA1, 0x01});
        if (c.id) d.insert(d.end(), {0x85, c.id});
        d.insert(d.end(), {0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08});
        const int extra = c.id ? 1 : 0;
        auto item = [&](int len, BYTE tag) {
            if (len <= extra) return;
            const int n = len - extra;
            d.insert(d.end(), {0x96, (BYTE)(n & 0xFF), (BYTE)(n >> 8), 0x09, 0x01, tag, 0x02});
        };
        item(c.in, 0x81);
        item(c.out, 0x91);
        item(c.feat, 0xB1);
        d.push_back(0xC0);
    }
    return d;
}

// An interface that answers nothing (enough for the table and the classification).
class PlainInterface : public hid::sim::SimInterface {
public:
    PlainInterface(WORD vid, WORD pid, const std::vector<Col>& cols)
        : SimInterface(vid, pid, 0x0100, disc_test::Descriptor(cols)) {}
};

// The sim host with chosen nodes refused (AccessDenied), as for a user without the udev rule.
class DenyingBackend : public hid::HidBackend {
public:
    explicit DenyingBackend(hid::HidBackend& inner) : inner_(inner) {}
    const char* Name() const override { return "denying"; }
    std::vector<hid::HidDeviceInfo> Enumerate() override { return inner_.Enumerate(); }
    hid::HidError Open(const std::string& path, std::shared_ptr<hid::HidDevice>* out) override {
        std::string node;
        int col = 0;
        hid::SplitCollectionPath(path, &node, &col);
        if (denied.count(node)) return hid::HidError::AccessDenied;
        return inner_.Open(path, out);
    }
    std::unique_ptr<hid::HidMonitor> StartMonitor(hid::HidNoticeFn fn) override { return inner_.StartMonitor(fn); }
    std::set<std::string> denied;

private:
    hid::HidBackend& inner_;
};

// Records the messages posted to it.
class MsgWindow : public CWnd {
public:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_NEW_WIRELESS || msg == WM_DEVICECHANGE) got.push_back({msg, w, l});
        return CWnd::WindowProc(msg, w, l);
    }
    struct Msg {
        UINT msg;
        WPARAM w;
        LPARAM l;
    };
    std::vector<Msg> got;
};

using testing_support::Pump;

// The receiver families' operations as the watchers use them, answered from a script per receiver
// path: online byte, device code, the input reports that come while waiting.
struct ReceiverScript {
    BYTE online = 1;
    BYTE code[6] = {};
    bool codeFails = false;
    std::vector<std::vector<BYTE>> reports;  // handed out one by one; then the read fails (unplugged)
    bool readsBlock = false;                 // reads wait for a real input report of the receiver
};

class FakeReceiverObject : public CHidDev {
public:
    explicit FakeReceiverObject(uint32_t tag) { m_nProtocol = tag; }
    ~FakeReceiverObject() override {
        if (m_hDev) hid::HidClose(m_hDev);
    }
    int32_t StartService(HWND h) override {
        ++started;
        return CHidDev::StartService(h);
    }
    int32_t StopService() override {
        ++stopped;
        return 1;
    }
    int32_t GetOnline(BYTE* online) override;
    int started = 0;
    int stopped = 0;
};

class FakeFamilies {
public:
    static FakeFamilies& Get() {
        static FakeFamilies f;
        return f;
    }
    // The shipped families, with test doubles for the receiver families' device classes and
    // receiver exchanges (the watchers and the receiver questions are the families' own code).
    void Install(bool withReceivers = true) {
        moss = gFamilyMoss;
        mouse = gFamilyTarnMS;
        combo = gFamilyCombo;
        moss.pfnNew = [](ST_DEV*) -> std::shared_ptr<CHidDev> {
            return std::make_shared<FakeReceiverObject>(HIDDEV_TAG_MOSS);
        };
        combo.pfnNew = [](ST_DEV*) -> std::shared_ptr<CHidDev> {
            return std::make_shared<FakeReceiverObject>(HIDDEV_TAG_COMBO);
        };
        if (withReceivers) {
            mouse.pfnNew = [](ST_DEV*) -> std::shared_ptr<CHidDev> {
                return std::make_shared<FakeReceiverObject>(HIDDEV_TAG_TARN_MS);
            };
            moss.pfnSendCmd = &SendCmd;
            moss.pfnGetData = &GetData;
            mouse.pfnGetCode = [](CHidDev* d, BYTE* code) -> int32_t {
                return SendCmd(d->m_hDev, 0, 0x05, code, 6, 0, 1);
            };
            mouse.pfnReadReport = [](CHidDev* d, BYTE* buf, int32_t len) -> int32_t {
                BYTE b[20] = {};
                if (GetData(d->m_hDev, b, -1) != 0) return 0;
                std::memcpy(buf, b, (size_t)len);
                return 1;
            };
            combo.pfnSendCmd = &SendCmd;
            combo.pfnStartReceiver = [](ST_COMBO* c) { Get().comboServices.push_back(c); };
        }
        std::vector<const ST_FAMILY*> list = DefaultDiscoveryFamilies();
        for (const ST_FAMILY*& f : list) {
            if (f == &gFamilyMoss) f = &moss;
            if (f == &gFamilyTarnMS) f = &mouse;
            if (f == &gFamilyCombo) f = &combo;
        }
        gDiscoveryFamilies = list;
        std::lock_guard<std::mutex> g(mu);
        scripts.clear();
        comboServices.clear();
        cmds.clear();
    }
    void Script(const std::string& path, const ReceiverScript& s) {
        std::lock_guard<std::mutex> g(mu);
        scripts[path] = s;
    }
    static int32_t SendCmd(intptr_t h, BYTE id, BYTE cmd, BYTE* buf, int32_t len, int32_t, int32_t) {
        FakeFamilies& f = Get();
        std::lock_guard<std::mutex> g(f.mu);
        f.cmds.push_back({hid::HidHandlePath(h), id, cmd});
        auto it = f.scripts.find(hid::HidHandlePath(h));
        if (it == f.scripts.end()) return 0;
        if (cmd == 0x07) {
            // Moss: one online byte; combo: keyboard byte, mouse byte.
            std::memset(buf, it->second.online, (size_t)len);
            if (len == 2) {
                buf[0] = it->second.online & 1;
                buf[1] = (it->second.online >> 1) & 1;
            }
            return 1;
        }
        if (it->second.codeFails) return 0;
        std::memcpy(buf, it->second.code, 6);
        if (cmd == 0x15) buf[5] ^= 0x80;  // the mouse member's code differs in its last byte
        return 1;
    }
    static int32_t GetData(intptr_t h, BYTE* buf, int32_t) {
        FakeFamilies& f = Get();
        std::unique_lock<std::mutex> g(f.mu);
        auto it = f.scripts.find(hid::HidHandlePath(h));
        if (it != f.scripts.end() && it->second.readsBlock) {
            g.unlock();
            size_t got = 0;
            return hid::HidRead(h, buf, 20, base::INFINITE, &got) == hid::HidError::Ok ? 0 : -1;
        }
        if (it == f.scripts.end() || it->second.reports.empty()) return -3;
        std::vector<BYTE> r = it->second.reports.front();
        it->second.reports.erase(it->second.reports.begin());
        std::memcpy(buf, r.data(), std::min<size_t>(r.size(), 20));
        return 0;
    }
    struct Cmd {
        std::string path;
        BYTE id, cmd;
    };
    ST_FAMILY moss, mouse, combo;  // the installed descriptors (the watchers hold on to them)
    std::mutex mu;
    std::map<std::string, ReceiverScript> scripts;
    std::vector<ST_COMBO*> comboServices;
    std::vector<Cmd> cmds;
};

inline int32_t FakeReceiverObject::GetOnline(BYTE* online) {
    BYTE b = 0;
    FakeFamilies::SendCmd(m_hDev, 0x13, 0x07, &b, 1, 0, 1);
    *online = b;
    return 1;
}

// Receiver interfaces of the three kinds.
inline std::vector<Col> MossReceiver() { return {{0xFF02, 2, 0x13, 20, 20, 0}}; }
inline std::vector<Col> MouseReceiver() { return {{0xFF02, 2, 0x07, 8, 0, 520}}; }
inline std::vector<Col> ComboReceiver() { return {{0xFF02, 1, 0x15, 20, 20, 0}}; }

// The fixture every discovery test starts from: an empty registry, the sim host as backend,
// headless windows, the virtual clock, the log and the message boxes recorded.
class DiscoveryFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        boxSink = std::make_unique<base::RecordingMessageSink>();  // after the window layer's own sink
        destroy_device_registry();
        reset_discovery_state();
        gDiscoveryFamilies = DefaultDiscoveryFamilies();
        gVar.Suwnd = 0;
        gVar.szOnlyShow.clear();
        hid::SetBackend(&host);
        win.CreateEx(0, "QuillTest", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0);
        owner.hWnd = win.m_hWnd;
        // The watchers hand their devices over on this thread, while it waits.
        owner.queueCalls = true;
    }
    void TearDown() override {
        owner.Refuse();
        StopWatcherThreads();
        destroy_device_registry();
        reset_discovery_state();
        gDiscoveryFamilies = DefaultDiscoveryFamilies();
        gVar.Suwnd = 0;
        hid::SetBackend(nullptr);
        host.Clear();
        win.DestroyWindow();
        boxSink.reset();
        base::SetMessageSink(nullptr);
        ui::Shutdown();
    }

    ST_DEV* AddRecord(const std::string& name, WORD vid, WORD pid, int fw, int type = DEV_TYPE_KEYBOARD, WORD vidW = 0,
                      WORD pidW = 0, const BYTE* code = nullptr) {
        ST_DEV r;
        r.szName = name;
        r.szShortName = name;
        r.VID = vid;
        r.PID = pid;
        r.VID_Wireless = vidW;
        r.PID_Wireless = pidW;
        r.nFw = fw;
        r.nDevType = type;
        if (code) std::memcpy(r.nPsd, code, 6);
        return gDevList.Add(std::move(r));
    }
    std::shared_ptr<sim::TarnKbEmulator> PlugTarn(WORD pid, int protocol, bool screen = false,
                                                  const BYTE* code = nullptr) {
        sim::TarnKbEmulator::Config c;
        c.vid = 0x1209;
        c.pid = pid;
        c.protocol = protocol;
        c.screen = screen;
        if (code) std::memcpy(c.code, code, 6);
        auto e = std::make_shared<sim::TarnKbEmulator>(c);
        EXPECT_FALSE(host.Plug(e).empty());
        return e;
    }
    std::string Plug(WORD vid, WORD pid, const std::vector<Col>& cols) {
        std::string node = host.Plug(std::make_shared<PlainInterface>(vid, pid, cols));
        EXPECT_FALSE(node.empty());
        return node;
    }
    // Runs the watchers' hand-overs until every watcher has ended.
    void JoinWatchers() {
        while (JoinFinishedWatchers() > 0) {
            owner.RunQueued();
            std::this_thread::yield();
        }
    }
    // Pumps the owner window's messages (and runs the hand-overs) until it has n of them (real
    // time, at most 5 s).
    bool WaitMessages(size_t n) {
        for (int i = 0; i < 5000; ++i) {
            owner.RunQueued();
            Pump();
            if (win.got.size() >= n) return win.got.size() == n;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    int TableCount() {
        int n = 0;
        for (const ST_HIDENTRY& e : HidTable) n += !e.szDevPath.empty();
        return n;
    }

    base::ScopedVirtualClock clock;
    std::unique_ptr<base::RecordingMessageSink> boxSink;
    base::RecordingMessageSink& boxes() { return *boxSink; }
    hid::sim::SimHost host;
    TestOwner owner;
    MsgWindow win;
    testing_support::LogCapture logs;
};

}  // namespace disc_test
