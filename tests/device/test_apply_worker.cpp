// The apply worker against a small owner and a device object that records its applies, on the
// virtual clock, with headless windows standing in for the progress window.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/hid_dev.h"
#include "core/macro.h"
#include "core/profile.h"
#include "core/ui_text.h"
#include "core/xml.h"
#include "device/apply_worker.h"
#include "device/macro_snapshot.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "tests/device/test_owner.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#include "tests/support/waits.h"

namespace {

using testing_support::Pump;
using testing_support::WaitUntil;

struct ApplyCall {
    DWORD nFlag;
    HWND hProgress;
    UINT msg;
    int64_t atMs;
};

class FakeDev : public CHidDev {
public:
    int32_t ApplySetting(ST_PROFILE* profile, HWND hProgress, UINT msg, int32_t nFlag, int32_t nData) override {
        EXPECT_EQ(nData, 0);
        {
            std::lock_guard<std::mutex> g(mu);
            calls.push_back({(DWORD)nFlag, hProgress, msg, base::NowMs()});
            busy = true;
        }
        cv.notify_all();
        int32_t r = onApply ? onApply(profile) : result;
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return !hold; });
        busy = false;
        return r;
    }
    std::vector<ApplyCall> Calls() {
        std::lock_guard<std::mutex> g(mu);
        return calls;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> g(mu);
            hold = false;
        }
        cv.notify_all();
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ApplyCall> calls;
    bool hold = false;
    bool busy = false;
    int32_t result = 1;
    std::function<int32_t(ST_PROFILE*)> onApply;
};

// A top-level window that counts the WM_CLOSE it gets (and stays).
class ProgressWnd : public CWnd {
public:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_CLOSE) {
            ++closes;
            if (onClose) onClose();
            return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }
    int closes = 0;
    std::function<void()> onClose;
};

// The thread that lets go of the watched mutex, if it is not the test's, waits right after its
// unlock until the test has looked (pthread_mutex_unlock below).
std::atomic<pthread_mutex_t*> gWatched{nullptr};
std::thread::id gTestThread;  // written before gWatched is set
std::atomic<int> gLetGo{0};
std::atomic<int> gLooked{0};

// While one lives, the test sees what an onlooker sees the moment the other thread lets go of the
// mutex, before that thread goes on.
class HoldAfterLetGo {
public:
    explicit HoldAfterLetGo(std::mutex* m) {
        gTestThread = std::this_thread::get_id();
        gLetGo = 0;
        gLooked = 0;
        gWatched.store(m->native_handle(), std::memory_order_release);
    }
    ~HoldAfterLetGo() { gWatched.store(nullptr, std::memory_order_release); }
    HoldAfterLetGo(const HoldAfterLetGo&) = delete;
    HoldAfterLetGo& operator=(const HoldAfterLetGo&) = delete;
    // Until the other thread has let go once more since the last look.
    bool WaitForLetGo() {
        const int next = gLooked.load() + 1;
        return WaitUntil([&] { return gLetGo.load() >= next; });
    }
    // The look is taken: the thread goes on.
    void Release() { ++gLooked; }
};

class ApplyWorkerTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        boxes = std::make_unique<base::RecordingMessageSink>();
        gVar.GoWithNoDev = 0;
        dev.nDevType = DEV_TYPE_KEYBOARD;
        hid = std::make_shared<FakeDev>();
        hid->m_hDev = 5;
        dev.pHidDev = hid;
        std::memset(&profile, 0, sizeof profile);
        profile.dwID = 0x4242;
        owner.dev = &dev;
        owner.profile = &profile;
        ASSERT_TRUE(StartApplyThread(nullptr, &owner));
    }
    void TearDown() override {
        hid->Release();
        StopApplyThread();
        base::SetMessageSink(nullptr);
        boxes.reset();
        ui::Shutdown();
        gVar.GoWithNoDev = 0;
    }
    // Waits until the worker has finished n passes that reached the device.
    bool WaitOver(int n) {
        return WaitUntil([&] { return logs.Count("Apply Over") >= n; });
    }
    HWND MakeProgress(ProgressWnd& w) {
        w.CreateEx(0, APPLY_PROGRESS_TITLE, WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 40}, nullptr, 0);
        return w.m_hWnd;
    }

    base::ScopedVirtualClock clock;
    std::unique_ptr<base::RecordingMessageSink> boxes;
    testing_support::LogCapture logs;
    TestOwner owner;
    ST_DEV dev;
    std::shared_ptr<FakeDev> hid;
    ST_PROFILE profile;
};

}  // namespace

extern "C" int pthread_mutex_unlock(pthread_mutex_t* m) noexcept {
    static const auto real = reinterpret_cast<int (*)(pthread_mutex_t*)>(dlsym(RTLD_NEXT, "pthread_mutex_unlock"));
    const int r = real(m);
    if (m == gWatched.load(std::memory_order_acquire) && std::this_thread::get_id() != gTestThread) {
        const int n = ++gLetGo;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (gLooked.load() < n && gWatched.load() == m && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    }
    return r;
}

TEST_F(ApplyWorkerTest, RequestsWaitingTogetherAreCombinedAndABusyPassKeepsItsCode) {
    hid->hold = true;
    RequestApplySilent(APPLY_KEYS);
    ASSERT_TRUE(WaitUntil([&] { return hid->Calls().size() == 1; }));
    // While the first pass runs: keys, then lighting with a progress window, then the done event.
    RequestApplySilent(APPLY_KEYS);
    RequestApply(APPLY_LIGHT);
    RequestApplySilent(APPLY_SET_DONE | APPLY_COLOR_TABLE);
    hid->Release();
    ASSERT_TRUE(WaitOver(2));
    ASSERT_TRUE(WaitUntil([&] { return g_ApplyReq.hSemaphore->Count() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto calls = hid->Calls();
    ASSERT_EQ(calls.size(), 2u);  // the later wakes find the slot empty
    EXPECT_EQ(calls[0].nFlag, APPLY_KEYS);
    EXPECT_EQ(calls[1].nFlag, APPLY_KEYS | APPLY_LIGHT | APPLY_COLOR_TABLE | APPLY_WITH_PROGRESS | APPLY_SET_DONE);
    EXPECT_EQ(calls[1].msg, APPLY_PROGRESS_MSG);
    EXPECT_TRUE(owner.done.IsSet());
    EXPECT_EQ(logs.Count("Apply Over"), 2);
    EXPECT_TRUE(logs.HasPrefix("Start Apply: hDevice=0x5, nFlag=0x1, nData=0x0"));
    EXPECT_TRUE(boxes->Messages().empty());
}

// What the worker has to do is seen from outside: the requests waiting (combined ones once) and
// the one served, until its pass ended (its "Apply Over" written).
TEST_F(ApplyWorkerTest, ItsLoadCountsRequestsWaitingAndTheOneServedUntilItsPassEnds) {
    auto load = [] {
        const ApplyWorkerLoad l = GetApplyWorkerLoad();
        return std::make_pair(l.queued, l.running);
    };
    EXPECT_EQ(load(), std::make_pair(size_t{0}, false));
    hid->hold = true;
    RequestApplySilent(APPLY_KEYS);
    ASSERT_TRUE(WaitUntil([&] { return hid->Calls().size() == 1; }));
    EXPECT_EQ(load(), std::make_pair(size_t{0}, true));
    RequestApplySilent(APPLY_LIGHT);
    RequestApplySilent(APPLY_DPI);
    EXPECT_EQ(load(), std::make_pair(size_t{1}, true));
    // Another profile of the device made current: its request waits beside it.
    auto second = std::make_unique<ST_PROFILE>(profile);
    second->dwID = 0x4343;
    owner.RunOnUiThread([&] {
        owner.windows.emplace_back(&dev, &profile);
        owner.profile = second.get();
    });
    RequestApplySilent(APPLY_LIGHT);
    EXPECT_EQ(load(), std::make_pair(size_t{2}, true));
    hid->Release();
    ASSERT_TRUE(WaitUntil([&] { return load() == std::make_pair(size_t{0}, false); }));
    EXPECT_EQ(hid->Calls().size(), 3u);
    EXPECT_EQ(logs.Count("Apply Over"), 3);
    owner.RunOnUiThread([&] { owner.profile = &profile; });
}

// A request waits from the moment it is made, also while no worker runs (the exit sequence
// stopped it), until a worker takes it.
TEST_F(ApplyWorkerTest, ARequestMadeWhileTheWorkerIsStoppedIsQueued) {
    StopApplyThread();
    RequestApplySilent(APPLY_KEYS);
    RequestApplySilent(APPLY_LIGHT);  // combined with the first
    const ApplyWorkerLoad l = GetApplyWorkerLoad();
    EXPECT_EQ(l.queued, 1u);
    EXPECT_FALSE(l.running);
    EXPECT_EQ(l.requested, 2u);
    EXPECT_TRUE(hid->Calls().empty());
}

// To a thread that polls the load from a request until the worker is idle, the worker is never
// idle before that request's pass has reached the device: the take and the mark that a pass runs
// are one step under the lock. The load can change only while the worker holds the lock, so the
// onlooker looks each time the worker has just let go of it, before the worker goes on.
TEST_F(ApplyWorkerTest, ALoadPolledFromARequestOnIsIdleOnlyOnceItsPassEnded) {
    std::atomic<int> applied{0};
    hid->onApply = [&](ST_PROFILE*) {
        ++applied;
        return 1;
    };
    HoldAfterLetGo hold(&g_ApplyReq.lock);
    for (int pass = 1; pass <= 3; ++pass) {
        SCOPED_TRACE(pass);
        RequestApplySilent(APPLY_KEYS);
        for (bool idle = false; !idle;) {
            ASSERT_TRUE(hold.WaitForLetGo()) << "the worker never let go of the lock";
            const ApplyWorkerLoad l = GetApplyWorkerLoad();
            idle = l.queued == 0 && !l.running;
            EXPECT_TRUE(!idle || applied.load() == pass) << "idle before the device had the request";
            hold.Release();
        }
    }
    EXPECT_EQ(applied.load(), 3);
}

TEST_F(ApplyWorkerTest, WaitsForTheProgressWindowAndClosesItTwice) {
    ProgressWnd w;
    HWND h = MakeProgress(w);
    int64_t start = base::NowMs();
    RequestApply(APPLY_WHOLE_PROFILE);
    ASSERT_TRUE(WaitOver(1));
    auto calls = hid->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].hProgress, h);
    EXPECT_EQ(calls[0].nFlag, 0x80FFu);
    EXPECT_GE(calls[0].atMs - start, 100);  // one look, after 100 ms
    EXPECT_LT(calls[0].atMs - start, 200);
    Pump();
    EXPECT_EQ(w.closes, 2);

    // Never found: the apply runs without a window after the 20 looks.
    w.DestroyWindow();
    start = base::NowMs();
    RequestApply(APPLY_KEYS);
    ASSERT_TRUE(WaitOver(2));
    calls = hid->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].hProgress, nullptr);
    EXPECT_GE(calls[1].atMs - start, 2000);
    // Without 0x8000 nothing is looked for.
    start = base::NowMs();
    RequestApplySilent(APPLY_KEYS | APPLY_WITH_PROGRESS);
    ASSERT_TRUE(WaitOver(3));
    calls = hid->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].nFlag, APPLY_KEYS);
    EXPECT_LT(calls[2].atMs - start, 100);
}

TEST_F(ApplyWorkerTest, WithoutDeviceTheProgressWindowClosesAndTheWaiterIsReleased) {
    struct Case {
        const char* name;
        std::function<void(ApplyWorkerTest*)> setup;
        bool startLogged;
    } cases[] = {
        {"no settings window", [](ApplyWorkerTest* t) { t->owner.dev = nullptr; }, false},
        {"no device object", [](ApplyWorkerTest* t) { t->dev.pHidDev.reset(); }, false},
        {"device not open", [](ApplyWorkerTest* t) { t->hid->m_hDev = 0; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner.dev = &dev;
        dev.pHidDev = hid;
        hid->m_hDev = 5;
        owner.done.Reset();
        owner.outcomes.clear();
        { logs.Clear(); }
        c.setup(this);
        ProgressWnd w;
        MakeProgress(w);
        RequestApply(APPLY_WHOLE_PROFILE | APPLY_SET_DONE);
        ASSERT_TRUE(WaitUntil([&] { return owner.done.IsSet(); }));
        ASSERT_TRUE(WaitUntil([&] {
            Pump();
            return w.closes >= 1;
        }));
        EXPECT_EQ(w.closes, 1);
        EXPECT_TRUE(hid->Calls().empty());
        EXPECT_TRUE(boxes->Messages().empty());
        EXPECT_EQ(logs.Count("Apply Over"), 0);
        EXPECT_EQ(logs.HasPrefix("Start Apply:"), c.startLogged);
        // Whoever waits for the request learns that nothing was applied.
        using Outcome = std::pair<DWORD, ApplyOutcome>;
        EXPECT_EQ(owner.Outcomes(),
                  std::vector<Outcome>{
                      Outcome(APPLY_WHOLE_PROFILE | APPLY_SET_DONE | APPLY_WITH_PROGRESS, ApplyOutcome::NoDevice)});
    }

    // GoWithNoDev runs the request against the closed device.
    gVar.GoWithNoDev = 1;
    owner.dev = &dev;
    dev.pHidDev = hid;
    hid->m_hDev = 0;
    RequestApplySilent(APPLY_LIGHT);
    ASSERT_TRUE(WaitOver(1));
    ASSERT_EQ(hid->Calls().size(), 1u);
}

TEST_F(ApplyWorkerTest, FailureBoxComesBeforeTheEventAndTheClose) {
    std::mutex seqMu;
    std::vector<std::string> seq;
    auto note = [&](const std::string& s) {
        std::lock_guard<std::mutex> g(seqMu);
        seq.push_back(s);
    };
    std::atomic<bool> eventSetDuringBox{true};
    std::atomic<bool> boxOpen{false}, boxRelease{false};
    base::MessageRequest shown;
    base::SetMessageSink([&](const base::MessageRequest& r) {
        shown = r;
        eventSetDuringBox = owner.done.IsSet();
        for (const auto& [flag, outcome] : owner.Outcomes())
            if (outcome == ApplyOutcome::Failed) note("failed");
        note("box");
        boxOpen = true;
        while (!boxRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return IDOK;
    });
    ProgressWnd w;
    MakeProgress(w);
    w.onClose = [&] { note("close"); };
    hid->result = 0;
    RequestApply(APPLY_KEYS | APPLY_SET_DONE);
    // While the box is up, pumping shows no close, and the waiter is not released.
    ASSERT_TRUE(WaitUntil([&] { return boxOpen.load(); }));
    for (int i = 0; i < 30; ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(owner.done.IsSet());
    boxRelease = true;
    ASSERT_TRUE(WaitOver(1));
    EXPECT_TRUE(owner.done.IsSet());
    Pump();
    EXPECT_FALSE(eventSetDuringBox.load());
    // The failure is reported before the box: a waiter need not look for the box.
    std::vector<std::string> want = {"failed", "box", "close", "close"};
    EXPECT_EQ(seq, want);
    EXPECT_EQ(shown.text, APPLY_FAILED_TEXT);
    EXPECT_EQ(shown.title, "Error");
    EXPECT_EQ(shown.type, (UINT)(MB_OK | MB_ICONWARNING));
}

// Once the exit began a failed pass asks nobody: its device is noted instead. The exit's stop then
// tells the running pass's device to stop (no progress window armed its abort) and waits for it,
// drops a request still waiting, and notes both devices.
TEST_F(ApplyWorkerTest, TheExitsStopAbortsThePassDropsTheRestAndNotesEachDevice) {
    dev.szName = "Alder 104";
    ApplyWorkerExitBegins();
    hid->result = 0;
    RequestApplySilent(APPLY_KEYS);
    ASSERT_TRUE(WaitOver(1));
    EXPECT_TRUE(boxes->Messages().empty());
    EXPECT_EQ(TakeNotAppliedAtExit(), std::vector<std::string>{"Alder 104"});
    // Its marks went back into the profile: the exit saves the profiles again.
    EXPECT_EQ(GetApplyWorkerLoad().writtenBack, 1u);

    // A device that waits for answers until it is told to stop, as a cancelled apply answers 1.
    hid->result = 1;
    std::atomic<bool> sawAbort{false};
    hid->onApply = [&](ST_PROFILE*) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!hid->IsAborted() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawAbort = hid->IsAborted() != 0;
        return 1;
    };
    RequestApplySilent(APPLY_LIGHT);
    ASSERT_TRUE(WaitUntil([&] { return hid->Calls().size() == 2; }));
    ST_DEV other;
    other.szName = "Birch 104S";
    owner.dev = &other;
    RequestApplySilent(APPLY_KEYS);
    owner.dev = &dev;
    ui::RefuseCrossThreadCalls(true);
    EXPECT_TRUE(StopApplyThreadWithin(10000));
    ui::RefuseCrossThreadCalls(false);
    EXPECT_TRUE(sawAbort);
    EXPECT_FALSE(ApplyWorkerAbandoned());
    EXPECT_EQ(hid->Calls().size(), 2u) << "the dropped request reaches no device";
    EXPECT_EQ(TakeNotAppliedAtExit(), (std::vector<std::string>{"Birch 104S", "Alder 104"}));
    EXPECT_TRUE(boxes->Messages().empty());
}

TEST_F(ApplyWorkerTest, FailureTextOfAMossDevice) {
    base::RecordingMessageSink rec;
    hid->result = 0;
    hid->m_nProtocol = HIDDEV_TAG_MOSS;
    ui_text_document().SetDoc("<text><config><tc_msg1>x</tc_msg1></config></text>");
    load_ui_texts();
    RequestApplySilent(APPLY_KEYS);
    ASSERT_TRUE(WaitOver(1));
    ui_text_document().SetDoc("<text><config><tc_msg53>Moss says no</tc_msg53></config></text>");
    load_ui_texts();
    RequestApplySilent(APPLY_KEYS);
    ASSERT_TRUE(WaitOver(2));
    hid->m_nProtocol = HIDDEV_TAG_TARN_KB;  // other families always get the plain text
    RequestApplySilent(APPLY_KEYS);
    ASSERT_TRUE(WaitOver(3));
    auto msgs = rec.Messages();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].text, APPLY_FAILED_TEXT);
    EXPECT_EQ(msgs[1].text, "Moss says no");
    EXPECT_EQ(msgs[2].text, APPLY_FAILED_TEXT);
    ui_text_document().SetDoc("<text><config></config></text>");
    load_ui_texts();
}

TEST_F(ApplyWorkerTest, TheDeviceConvertsACopyAndItsMarksReturnToTheProfile) {
    ASSERT_TRUE(create_macro_root());
    std::vector<BYTE> mbuf(MACRO_HEAD_SIZE, 0);
    ST_MACRO* m = reinterpret_cast<ST_MACRO*>(mbuf.data());
    ASSERT_TRUE(new_macro_data("keep", m));
    ST_MACRO* stored = add_macro_data(MACRO_ROOT_ID, m);
    ASSERT_NE(stored, nullptr);
    const DWORD macroId = stored->dwID;

    profile.key[0][3].dwFunID = 5u << 24;
    profile.key[0][3].dwMacroID = macroId;
    profile.dwChangedLayers = 0x5;    // layers 0 and 2
    profile.kb.dwColorSetMask = 0x3;  // groups 0 and 1
    ST_PROFILE* seen = nullptr;
    bool macroFound = false;
    hid->hold = true;
    hid->onApply = [&](ST_PROFILE* p) {
        seen = p;
        // The UI deletes the macro and edits layer 2 and group 1 while the device converts.
        owner.RunOnUiThread([&] {
            delete_macro_node(macroId);
            profile.key[2][0].dwFunID = 2u << 24;
            profile.kb.clrKey[1][0] = RGB(1, 2, 3);
        });
        macroFound = apply_find_macro(macroId) != nullptr;
        p->dwChangedLayers = 0x2;  // written 0 and 2, added 1
        p->kb.dwColorSetMask = 0;
        return 1;
    };
    RequestApplySilent(APPLY_WHOLE_PROFILE);
    ASSERT_TRUE(WaitUntil([&] { return hid->Calls().size() == 1; }));
    hid->Release();
    ASSERT_TRUE(WaitOver(1));
    EXPECT_NE(seen, &profile);
    EXPECT_TRUE(macroFound);
    EXPECT_EQ(get_macro_data(macroId), nullptr);
    // Layer 0 was written as it is; layer 2 changed meanwhile and stays marked; layer 1 was added.
    EXPECT_EQ(profile.dwChangedLayers, 0x6u);
    EXPECT_EQ(profile.kb.dwColorSetMask, 0x2u);
    // A profile switched meanwhile is left alone.
    hid->onApply = [&](ST_PROFILE* p) {
        owner.RunOnUiThread([&] { profile.dwID = 0x777; });
        p->dwChangedLayers = 0;
        return 1;
    };
    RequestApplySilent(APPLY_KEYS);
    ASSERT_TRUE(WaitOver(2));
    EXPECT_EQ(profile.dwChangedLayers, 0x6u);
    free_macro_tree();
}

TEST_F(ApplyWorkerTest, ARequestGoesToTheDeviceAndProfileItWasMadeFor) {
    // While a first apply holds the worker, requests are made with one or the other device's
    // settings window current; the user ends on the second device.
    struct Request {
        int device;  // 0 or 1: whose settings window is current when it is made
        DWORD code;
    };
    struct Case {
        const char* name;
        std::vector<Request> requests;
        bool secondLeaves;  // the second device is unplugged before the worker takes its request
        std::vector<DWORD> want[2];
    } cases[] = {
        {"one device", {{0, APPLY_KEYS}, {0, APPLY_LIGHT}}, false, {{APPLY_RESET, APPLY_KEYS | APPLY_LIGHT}, {}}},
        {"two devices interleaved",
         {{0, APPLY_KEYS}, {1, APPLY_KEY_COLORS}, {0, APPLY_LIGHT}, {1, APPLY_COLOR_TABLE}},
         false,
         {{APPLY_RESET, APPLY_KEYS | APPLY_LIGHT}, {APPLY_KEY_COLORS | APPLY_COLOR_TABLE}}},
        {"device gone", {{1, APPLY_KEY_COLORS}, {0, APPLY_KEYS}}, true, {{APPLY_RESET, APPLY_KEYS}, {}}},
    };
    ST_DEV dev2;
    dev2.nDevType = DEV_TYPE_KEYBOARD;
    dev2.szName = "Second";
    ST_PROFILE profile2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.Clear();
        owner.outcomes.clear();
        std::shared_ptr<FakeDev> hids[2] = {std::make_shared<FakeDev>(), std::make_shared<FakeDev>()};
        hids[0]->m_hDev = 5;
        hids[1]->m_hDev = 6;
        hid = hids[0];
        dev.pHidDev = hids[0];
        dev2.pHidDev = hids[1];
        std::memset(&profile2, 0, sizeof profile2);
        profile2.dwID = 0x5151;
        profile.dwChangedLayers = 0x1;
        profile2.dwChangedLayers = 0x3;
        ST_DEV* devs[2] = {&dev, &dev2};
        ST_PROFILE* profiles[2] = {&profile, &profile2};
        std::vector<DWORD> seenIds[2];
        for (int i = 0; i < 2; ++i)
            hids[i]->onApply = [&, i](ST_PROFILE* p) {
                seenIds[i].push_back(p ? p->dwID : 0);
                if (p) p->dwChangedLayers = 0;  // every marked layer written
                return 1;
            };
        const auto makeCurrent = [&](int i) {
            owner.RunOnUiThread([&] {
                owner.dev = devs[i];
                owner.profile = profiles[i];
                owner.windows = {{devs[1 - i], profiles[1 - i]}};
            });
        };
        makeCurrent(0);
        hids[0]->hold = true;
        RequestApplySilent(APPLY_RESET);
        ASSERT_TRUE(WaitUntil([&] { return hids[0]->Calls().size() == 1; }));
        for (const Request& r : c.requests) {
            makeCurrent(r.device);
            RequestApplySilent(r.code);
        }
        makeCurrent(1);
        if (c.secondLeaves) owner.RunOnUiThread([&] { dev2.pHidDev.reset(); });
        hids[0]->Release();
        const size_t passes = c.want[0].size() + c.want[1].size();
        ASSERT_TRUE(WaitOver((int)passes));
        ASSERT_TRUE(WaitUntil([&] { return owner.Outcomes().size() == passes + (c.secondLeaves ? 1 : 0); }));
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            std::vector<DWORD> got;
            for (const ApplyCall& call : hids[i]->Calls()) got.push_back(call.nFlag);
            EXPECT_EQ(got, c.want[i]);
            // Each device converts its own window's profile, and its marks return there, though
            // the first device's window is no longer current.
            EXPECT_EQ(seenIds[i], std::vector<DWORD>(c.want[i].size(), profiles[i]->dwID));
            if (!c.want[i].empty()) {
                EXPECT_EQ(profiles[i]->dwChangedLayers, 0u);
            }
        }
        // Served in the order the requests came: the first device's second pass first.
        std::vector<std::string> starts;
        for (const std::string& l : logs.Lines())
            if (l.rfind("Start Apply: ", 0) == 0) starts.push_back(l.substr(13, 11));
        std::vector<std::string> wantStarts(c.want[0].size(), "hDevice=0x5");
        wantStarts.insert(wantStarts.end(), c.want[1].size(), "hDevice=0x6");
        EXPECT_EQ(starts, wantStarts);
        if (c.secondLeaves) {
            // The request of the device that left ends as its failure, in the log alone.
            EXPECT_EQ(logs.Count("Apply: Second has left, nFlag=0x10 not applied"), 1);
            auto outcomes = owner.Outcomes();
            EXPECT_NE(
                std::find(outcomes.begin(), outcomes.end(), std::make_pair(APPLY_KEY_COLORS, ApplyOutcome::Failed)),
                outcomes.end());
        } else {
            EXPECT_EQ(profile2.dwChangedLayers, c.want[1].empty() ? 0x3u : 0u);
        }
        EXPECT_TRUE(boxes->Messages().empty());
    }
    owner.windows.clear();
}

// A progress window that waits for requests ends with the last of them, whichever pass serves
// it: requests made for it while an earlier one runs are combined into the next pass, and the
// window stays through the first pass's end. One whose requests are served already, or that waits
// for a request never made, is closed at once.
TEST_F(ApplyWorkerTest, AProgressWindowEndsWhenTheLastRequestItWaitsForIsServed) {
    std::atomic<bool> gate{false};
    std::atomic<int> applies{0};
    hid->onApply = [&](ST_PROFILE*) {
        if (++applies == 2) WaitUntil([&] { return gate.load(); }, 20000);
        return 1;
    };
    hid->hold = true;
    ProgressWnd w;
    const HWND h = MakeProgress(w);
    const uint64_t first = RequestApply(APPLY_LIGHT);
    WaitInProgressWindow(h, first);
    // A window that waits for the first request alone ends with its pass, whatever comes after.
    ProgressWnd alone;
    WaitInProgressWindow(MakeProgress(alone), first);
    ASSERT_TRUE(WaitUntil([&] { return hid->Calls().size() == 1; }));
    uint64_t last = 0;
    for (int i = 0; i < 3; ++i) WaitInProgressWindow(h, last = RequestApply(APPLY_LIGHT));
    // A window that waits for a request combined with an earlier one ends with that pass only.
    ProgressWnd combined;
    WaitInProgressWindow(MakeProgress(combined), last);
    EXPECT_EQ(GetApplyWorkerLoad().queued, 1u);
    hid->Release();
    ASSERT_TRUE(WaitOver(1));
    ASSERT_TRUE(WaitUntil([&] { return applies.load() == 2; }));
    ASSERT_TRUE(WaitUntil([&] {
        Pump();
        return alone.closes >= 1;
    })) << "its one request was served";
    EXPECT_EQ(w.closes, 0) << "the requests of the next pass still wait in it";
    EXPECT_EQ(combined.closes, 0) << "its request is combined into the next pass";
    EXPECT_TRUE(ProgressWindowAwaited(h));
    gate = true;
    ASSERT_TRUE(WaitOver(2));
    ASSERT_TRUE(WaitUntil([&] {
        Pump();
        return w.closes >= 2;
    }));
    EXPECT_EQ(w.closes, 2);
    EXPECT_FALSE(ProgressWindowAwaited(h));
    ASSERT_TRUE(WaitUntil([&] {
        Pump();
        return combined.closes >= 1;
    }));
    auto calls = hid->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].hProgress, h) << "the pass feeds the window its requests wait in";
    EXPECT_EQ(calls[1].nFlag, APPLY_LIGHT | APPLY_WITH_PROGRESS);

    // Nothing queued or running will end these: closed at once.
    ProgressWnd late, never;
    WaitInProgressWindow(MakeProgress(late), first);
    WaitInProgressWindow(MakeProgress(never), 0);
    Pump();
    EXPECT_EQ(late.closes, 1);
    EXPECT_EQ(never.closes, 1);
    EXPECT_FALSE(ProgressWindowAwaited(late.m_hWnd));
    ForgetProgressWindow(h);
    for (ProgressWnd* gone : {&w, &late, &never, &alone, &combined}) gone->DestroyWindow();

    // A window that comes only after the pass stopped looking for it still ends with its request.
    hid->hold = true;
    const uint64_t slow = RequestApply(APPLY_KEYS);
    ASSERT_TRUE(WaitUntil([&] { return hid->Calls().size() == 3; }));
    EXPECT_EQ(hid->Calls()[2].hProgress, nullptr);
    ProgressWnd after;
    WaitInProgressWindow(MakeProgress(after), slow);
    EXPECT_TRUE(ProgressWindowAwaited(after.m_hWnd));
    hid->Release();
    ASSERT_TRUE(WaitUntil([&] {
        Pump();
        return after.closes >= 1;
    }));
    EXPECT_FALSE(ProgressWindowAwaited(after.m_hWnd));
}
