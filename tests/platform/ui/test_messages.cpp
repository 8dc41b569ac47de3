// Message queue: posted and sent order, dead handles, cross-thread posts and sends, the
// pre-translation walk.
#include <atomic>
#include <thread>

#include "platform/base/sync.h"
#include "platform/ui/input.h"
#include "ui_test_util.h"

using namespace uitest;

namespace {

// Values from WM_USER up belong to the application, so no standard message can be mistaken for one
// of these in a log.
constexpr UINT kA = WM_USER + 1, kB = WM_USER + 2, kC = WM_USER + 3;

class MessagesTest : public HeadlessTest {};

TEST_F(MessagesTest, SendRunsAtOncePostsKeepTheirOrder) {
    LogWnd w;
    w.watch = {kA, kB, kC};
    MakeTop(w, {0, 0, 100, 100});
    PostMessage(w.m_hWnd, kA, 1, 0);
    PostMessage(w.m_hWnd, kB, 2, 0);
    // A send runs the window procedure before it returns, so kC overtakes kA and kB, which are
    // already queued; the log holds kC alone until Pump dispatches the posts.
    EXPECT_EQ(SendMessage(w.m_hWnd, kC, 3, 0), 0);
    EXPECT_EQ(w.Messages(), (std::vector<UINT>{kC}));
    Pump();
    EXPECT_EQ(w.Messages(), (std::vector<UINT>{kC, kA, kB}));
    // Pointer-sized parameters travel whole.
    PostMessage(w.m_hWnd, kA, (WPARAM)UINTPTR_MAX, (LPARAM)INTPTR_MIN);
    Pump();
    // On a 64-bit build a queue that narrowed these to 32 bits would give 0xFFFFFFFF here and 0
    // for lParam, so the two extremes expose any loss.
    EXPECT_EQ(w.log.back().wParam, (WPARAM)UINTPTR_MAX);
    EXPECT_EQ(w.log.back().lParam, (LPARAM)INTPTR_MIN);
}

TEST_F(MessagesTest, MessagesToADestroyedWindowAreDroppedAndHandlesAreNeverReused) {
    LogWnd a;
    MakeTop(a, {0, 0, 10, 10});
    // Copied because destruction sets a.m_hWnd to null, and the checks below need the dead
    // handle's value.
    HWND old = a.m_hWnd;
    EXPECT_EQ(CWnd::GetSafeHwnd(&a), old);
    PostMessage(old, kA, 0, 0);  // queued, then its window dies
    DestroyWindow(old);
    EXPECT_FALSE(IsWindow(old));
    EXPECT_EQ(a.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::GetSafeHwnd(&a), nullptr);
    EXPECT_EQ(CWnd::GetSafeHwnd(nullptr), nullptr);
    EXPECT_FALSE(PostMessage(old, kB, 0, 0));
    EXPECT_EQ(SendMessage(old, kB, 0, 0), 0);
    LogWnd b;
    // b watches both messages: if it were given the old handle's value, the kA still queued for
    // that handle would show up in its log.
    b.watch = {kA, kB};
    MakeTop(b, {0, 0, 10, 10});
    EXPECT_NE(b.m_hWnd, old);
    Pump();
    EXPECT_TRUE(b.log.empty());
}

TEST_F(MessagesTest, AWindowObjectMayDeleteItselfWhenItsWindowIsGone) {
    // Static, since a local struct's methods cannot use the function's automatic variables, and
    // the flag has to outlive the object; it is reset because a static keeps its value when the
    // test is repeated.
    static bool deleted;
    deleted = false;
    struct SelfDeleting : CWnd {
        void PostNcDestroy() override {
            deleted = true;
            delete this;
        }
    };
    // Must come from new, as PostNcDestroy deletes it. The handle is copied below because w
    // dangles once the close has been handled.
    auto* w = new SelfDeleting;
    w->CreateEx(0, "x", WS_POPUP | WS_VISIBLE, {0, 0, 10, 10}, nullptr, 0);
    HWND h = w->m_hWnd;
    PostMessage(h, WM_CLOSE, 0, 0);  // the default handling destroys the window inside its own message
    // Still queued when WM_CLOSE destroys the window, so it must be dropped and not dispatched to
    // the freed object.
    PostMessage(h, kA, 0, 0);
    Pump();
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(MessagesTest, CrossThreadSendRunsOnTheUiThreadAndBlocksTheSender) {
    LogWnd w;
    std::thread::id seen;
    // Returning true takes the message with *r as its result, so the sender's 21 comes back as 42;
    // false leaves other messages to the usual handling.
    w.hook = [&](UINT m, WPARAM wp, LPARAM, LRESULT* r) {
        if (m != kA) return false;
        seen = std::this_thread::get_id();
        *r = (LRESULT)wp * 2;
        return true;
    };
    MakeTop(w, {0, 0, 10, 10});
    std::atomic<LRESULT> result{-1};
    std::atomic<bool> done{false};
    base::Thread t;
    t.Start([&] {
        result = SendMessage(w.m_hWnd, kA, 21, 0);
        done = true;
    });
    // The sender stays blocked until the UI thread takes messages.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    // Pumping has to come before Join: the sender waits for this thread, so joining first would
    // deadlock. done is set after result, so result is final once the loop ends.
    while (!done) {
        Pump();
        std::this_thread::yield();
    }
    t.Join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(seen, std::this_thread::get_id());
}

TEST_F(MessagesTest, CrossThreadPostsArriveInOrderAndRefusedCallsReturnTheirFallback) {
    LogWnd w;
    w.watch = {kA};
    MakeTop(w, {0, 0, 10, 10});
    base::Thread t;
    t.Start([&] {
        for (int i = 0; i < 500; ++i) PostMessage(w.m_hWnd, kA, (WPARAM)i, 0);
    });
    // Joining without pumping works here because a post does not wait for the UI thread; all 500
    // are queued before the first is dispatched.
    t.Join();
    Pump();
    ASSERT_EQ(w.log.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(w.log[i].wParam, (WPARAM)i);

    ui::RefuseCrossThreadCalls(true);
    LRESULT r = 0;
    base::Thread t2;
    // Nothing pumps while t2 runs, so the call can only end by being refused: it yields the
    // fallback 77, where the callable would have given 1.
    t2.Start([&] { r = ui::RunOnUiThread([] { return (LRESULT)1; }, 77); });
    t2.Join();
    EXPECT_EQ(r, 77);
    // The switch is not tied to this test's window, so it is turned back off for the tests that
    // follow.
    ui::RefuseCrossThreadCalls(false);
}

TEST_F(MessagesTest, RefusingReleasesASenderAlreadyWaiting) {
    std::atomic<LRESULT> r{0};
    base::Thread t;
    t.Start([&] { r = ui::RunOnUiThread([] { return (LRESULT)1; }, 5); });
    // Gives the worker time to be blocked in its call. This thread takes no messages meanwhile, so
    // the callable cannot run and the later Join depends on the refusal waking the sender.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ui::RefuseCrossThreadCalls(true);
    t.Join();
    EXPECT_EQ(r, 5);
    ui::RefuseCrossThreadCalls(false);
}

TEST_F(MessagesTest, PreTranslationWalksFromTargetToTopLevelAndStopsWhenTaken) {
    LogWnd top, mid, leaf;
    std::vector<std::string> walk;
    MakeTop(top, {0, 0, 100, 100});
    MakeChild(mid, top.m_hWnd, {0, 0, 50, 50});
    MakeChild(leaf, mid.m_hWnd, {0, 0, 20, 20});
    leaf.watch = {kA, kB};
    // Drained before the pre hooks are set, so messages left over from creating the windows cannot
    // add entries to walk.
    Pump();
    leaf.log.clear();
    top.pre = [&](MSG*) {
        walk.push_back("top");
        return FALSE;
    };
    mid.pre = [&](MSG* m) {
        walk.push_back("mid");
        // True for kB only: kA passes on to top and is then dispatched, while kB stops here,
        // before top sees it.
        return m->message == kB;
    };
    leaf.pre = [&](MSG*) {
        walk.push_back("leaf");
        return FALSE;
    };
    PostMessage(leaf.m_hWnd, kA, 0, 0);
    Pump();
    EXPECT_EQ(walk, (std::vector<std::string>{"leaf", "mid", "top"}));
    EXPECT_EQ(leaf.Messages(), (std::vector<UINT>{kA}));
    walk.clear();
    PostMessage(leaf.m_hWnd, kB, 0, 0);
    Pump();
    EXPECT_EQ(walk, (std::vector<std::string>{"leaf", "mid"}));
    EXPECT_EQ(leaf.Messages(), (std::vector<UINT>{kA}));  // taken before dispatch
}

TEST_F(MessagesTest, FindWindowWorksFromAnyThreadWithoutRegardToCase) {
    LogWnd a, b;
    MakeTop(a, {0, 0, 10, 10}, WS_POPUP, "QuillMsgTopWindow");
    MakeTop(b, {0, 0, 10, 10}, WS_POPUP, "MyProgressDlg..");
    HWND f1 = nullptr, f2 = nullptr, f3 = nullptr;
    base::Thread t;
    t.Start([&] {
        f1 = FindWindow(nullptr, "quillmsgtopwindow");
        f2 = FindWindow(nullptr, "MyProgressDlg..");
        f3 = FindWindow(nullptr, "nothing");
    });
    // Joined without pumping, so the lookups must finish without the UI thread serving them.
    t.Join();
    EXPECT_EQ(f1, a.m_hWnd);
    EXPECT_EQ(f2, b.m_hWnd);
    EXPECT_EQ(f3, nullptr);
}

TEST_F(MessagesTest, WaitForQueueDrainedReturnsAfterEarlierPostsWereDispatched) {
    LogWnd w;
    w.watch = {kA};
    MakeTop(w, {0, 0, 10, 10});
    std::atomic<bool> drained{false};
    base::Thread t;
    t.Start([&] {
        PostMessage(w.m_hWnd, kA, 0, 0);
        // The post comes first on the same thread, so when the wait reports success kA has already
        // been dispatched and logged.
        drained = ui::WaitForQueueDrained(5000);
    });
    while (!drained) Pump();
    t.Join();
    EXPECT_EQ(w.log.size(), 1u);
}

}  // namespace

// The exit's wait: the calls of other threads are served meanwhile (and a posted message is not),
// it ends as soon as done() holds, and ends at its time limit when done() never does (done() gives
// in after 5 s here, so that a wait without its limit fails rather than hangs).
TEST_F(MessagesTest, ServeCrossThreadCallsUntilServesCallsAndEndsByDoneOrAtItsLimit) {
    LogWnd w;
    w.watch = {kA};
    MakeTop(w, {0, 0, 10, 10});
    std::atomic<bool> served{false};
    base::Thread t;
    t.Start([&] {
        // Queued ahead of the call, so the wait has to serve the call while leaving this earlier
        // message in place.
        PostMessage(w.m_hWnd, kA, 0, 0);
        ui::RunOnUiThread([&] {
            served = true;
            return (LRESULT)0;
        });
    });
    EXPECT_TRUE(ui::ServeCrossThreadCallsUntil([&] { return served.load(); }, 20000));
    t.Join();
    EXPECT_TRUE(w.log.empty()) << "a posted message waits for the loop";

    const auto start = std::chrono::steady_clock::now();
    // done() would turn true only after 5 s, far beyond the 50 ms limit, so false shows that the
    // limit ended the wait.
    const bool done = ui::ServeCrossThreadCallsUntil(
        [&] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(5); }, 50);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(done) << "ended by its limit, not by done()";
    EXPECT_GE(took, std::chrono::milliseconds(50));
    Pump();
    // The post was held back during both waits, not lost: an ordinary pump now delivers it.
    EXPECT_EQ(w.log.size(), 1u);
}
