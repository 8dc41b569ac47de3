// Start and end of the window layer, the plain message box, and the session's end (SIGTERM,
// SIGHUP, SIGINT, the display's loss).
#include "platform/ui/ui.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <utility>

#include "platform/base/msgbox.h"
#include "platform/base/sync.h"
#include "platform/base/text.h"
#include "platform/base/xdg.h"
#include "platform/ui/automation.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/internal.h"

using namespace ui::detail;

namespace ui {

namespace {
int gSigPipe[2] = {-1, -1};
std::atomic<bool> gSessionEndPending{false};
std::atomic<bool> gSessionEndDelivered{false};
std::atomic<unsigned> gSessionEnds{0};
base::Thread* gSigThread = nullptr;

// The signals that end the program as the session's end does: the session's own end and service
// managers (SIGTERM), the terminal it was started from closed (SIGHUP), Ctrl+C there (SIGINT).
// One that was ignored when the program started stays ignored: started with nohup, the program
// outlives its terminal; started in the background of a script, Ctrl+C there is not for it.
constexpr int kSessionEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
bool gHandled[std::size(kSessionEndSignals)] = {};

void OnSessionEndSignal(int) {
    char c = 1;
    if (gSigPipe[1] >= 0) {
        ssize_t r = write(gSigPipe[1], &c, 1);
        (void)r;
    }
}

// A line written to an output whose reader has gone fails (EPIPE) and the program goes on. A
// handler rather than SIG_IGN: an ignored signal stays ignored in the programs this one starts,
// a handled one is back to the default there.
void OnBrokenPipe(int) {}

// The main window is asked once, however many ends come (a session's end may close the display,
// the terminal and send SIGTERM at once); each is counted, and a later one wakes the UI thread for
// an exit that waits to see it.
void DeliverSessionEnd(bool counted = false) {
    if (!counted) ++gSessionEnds;
    HWND main = GetMainWindow();
    if (main) {
        gSessionEndPending = false;
        if (!gSessionEndDelivered.exchange(true))
            PostMessage(main, WM_QUERYENDSESSION, 0, 0);
        else
            ui::detail::Wake();
    } else {
        gSessionEndPending = true;
    }
}
}  // namespace

bool Initialize(PresenterKind kind, std::string* error) {
    auto& s = S();
    if (s.running) return true;
    // Pixel buffers (decoded pictures, canvases, pixbufs) are large and mostly short-lived: from
    // the heap, the buffers of one paint serve the next without the system's page faults (a
    // mapping of its own is new zeroed pages each time), and the message loop gives the free pages
    // back before it waits. Fixed thresholds: glibc's sliding ones would keep what a burst freed.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    mallopt(M_TRIM_THRESHOLD, kHeapTrimBytes);
    ResetLayerState();
    Presenter* p = nullptr;
    std::string err;
    if (kind == PresenterKind::Auto) {
        std::string env = base::ToLowerAscii(base::GetEnv("QUILL_UI"));
        if (env == "headless") {
            kind = PresenterKind::Headless;
        } else {
            p = CreateGtkPresenter(&err);
            if (!p) {
                kind = PresenterKind::Headless;  // no display: run without one
                if (error) *error = err;
            }
        }
    } else if (kind == PresenterKind::Gtk) {
        p = CreateGtkPresenter(&err);
        if (!p) {
            if (error) *error = err;
            return false;
        }
    }
    if (!p) p = new HeadlessPresenter();
    s.ownedPresenter.reset(p);
    s.presenter = p;
    s.uiThread = std::this_thread::get_id();
    {
        std::lock_guard lk(s.qmu);
        s.refuse = false;
    }
    s.running = true;
    InstallPlainMessageBox();
    return true;
}

void InstallPlainMessageBox() {
    base::SetMessageSink([](const base::MessageRequest& r) -> int {
        auto show = [&]() -> LRESULT { return ::MessageBox(nullptr, r.text, r.title, r.type); };
        return (int)RunOnUiThread(show, (r.type & 0xF) == MB_YESNO ? IDNO : IDCANCEL);
    });
}

void Shutdown() {
    auto& s = S();
    if (!s.running) return;
    RefuseCrossThreadCalls(true);
    StopAutomation();
    base::SetMessageSink(nullptr);
    for (HWND h : GetTopLevelWindows()) DestroyWindow(h);
    if (gSigThread) {
        for (size_t i = 0; i < std::size(kSessionEndSignals); ++i)
            if (std::exchange(gHandled[i], false)) signal(kSessionEndSignals[i], SIG_DFL);
        char c = 0;
        ssize_t r = write(gSigPipe[1], &c, 1);
        (void)r;
        gSigThread->Join();
        delete gSigThread;
        gSigThread = nullptr;
        close(gSigPipe[0]);
        close(gSigPipe[1]);
        gSigPipe[0] = gSigPipe[1] = -1;
    }
    s.running = false;
    s.presenter = nullptr;
    s.ownedPresenter.reset();
    ResetLayerState();
}

bool IsInitialized() { return S().running; }
Presenter* GetPresenter() { return S().presenter; }
HeadlessPresenter* GetHeadlessPresenter() { return dynamic_cast<HeadlessPresenter*>(S().presenter); }

void InstallSessionEndHandler() {
    if (gSigThread || pipe2(gSigPipe, O_CLOEXEC) != 0) return;
    gSessionEndDelivered = false;
    gSessionEnds = 0;
    gSigThread = new base::Thread();
    gSigThread->Start(
        [] {
            char c;
            while (read(gSigPipe[0], &c, 1) == 1) {
                if (c == 0) return;
                DeliverSessionEnd();
            }
        },
        "session-end");
    struct sigaction sa {};
    sa.sa_handler = OnSessionEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSessionEndSignals); ++i) {
        struct sigaction was {};
        sigaction(kSessionEndSignals[i], nullptr, &was);
        gHandled[i] = was.sa_handler != SIG_IGN;
        if (gHandled[i]) sigaction(kSessionEndSignals[i], &sa, nullptr);
    }
    sa.sa_handler = OnBrokenPipe;
    sigaction(SIGPIPE, &sa, nullptr);
}

unsigned SessionEndsSeen() { return gSessionEnds.load(); }

}  // namespace ui

// The session's end that came before any main window existed goes to the first one.
namespace ui::detail {
void MainWindowSet() {
    if (ui::gSessionEndPending) ui::DeliverSessionEnd(true);
}

void DisplayLost() {
    std::fprintf(stderr, "quill: the display went away: ending as at the session's end\n");
    ui::DeliverSessionEnd();
}
}  // namespace ui::detail

// ---------------------------------------------------------------------------------------------
// The plain message box

namespace {

class PlainBox : public CDialog {
public:
    PlainBox(HWND owner, const std::string& text, const std::string& caption, UINT type) : CDialog(owner), text_(text) {
        m_strTitle = caption;
        m_size = SIZE{380, 160};
        switch (type & 0xF) {
            case MB_OKCANCEL:
                buttons_ = {{"OK", IDOK}, {"Cancel", IDCANCEL}};
                break;
            case MB_YESNO:
                buttons_ = {{"Yes", IDYES}, {"No", IDNO}};
                break;
            default:
                buttons_ = {{"OK", IDOK}};
                break;
        }
    }

    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        switch (msg) {
            case WM_PAINT:
                Paint();
                return 0;
            case WM_ERASEBKGND:
                return 1;
            case WM_LBUTTONUP: {
                POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
                for (size_t i = 0; i < buttons_.size(); ++i)
                    if (PtInRect(ButtonRect(i), p)) EndDialog(buttons_[i].second);
                return 0;
            }
            case WM_COMMAND:
                if (LOWORD(w) == IDOK) {
                    EndDialog(buttons_.front().second);
                    return 0;
                }
                if (LOWORD(w) == IDCANCEL) {
                    EndDialog(buttons_.back().second);
                    return 0;
                }
                break;
        }
        return CDialog::WindowProc(msg, w, l);
    }

private:
    RECT ButtonRect(size_t i) const {
        int n = (int)buttons_.size();
        int bw = 90, gap = 10, total = n * bw + (n - 1) * gap;
        int x = (m_size.cx - total) / 2 + (int)i * (bw + gap);
        return RECT{x, m_size.cy - 40, x + bw, m_size.cy - 14};
    }
    void Paint() {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(m_hWnd, &ps);
        if (!dc) return;
        RECT c;
        GetClientRect(&c);
        dc->FillSolidRect(c, RGB(240, 240, 240));
        dc->FrameRect(c, RGB(120, 120, 120));
        dc->FillSolidRect(RECT{1, 1, c.right - 1, 28}, RGB(220, 224, 232));
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(RGB(0, 0, 0));
        dc->DrawText(m_strTitle, RECT{10, 1, c.right - 10, 28},
                     DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        dc->DrawText(text_, RECT{16, 36, c.right - 16, c.bottom - 48},
                     DT_WORDBREAK | DT_CENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        for (size_t i = 0; i < buttons_.size(); ++i) {
            RECT b = ButtonRect(i);
            dc->FillSolidRect(b, RGB(225, 225, 225));
            dc->FrameRect(b, RGB(100, 100, 100));
            dc->DrawText(buttons_[i].first, b, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
        }
        EndPaint(m_hWnd, &ps);
    }

public:
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    std::vector<std::pair<std::string, int>> buttons_;
};

}  // namespace

bool ui::PlainMessageBoxText(HWND hwnd, std::string* text) {
    const auto* box = dynamic_cast<const PlainBox*>(CWnd::FromHandle(hwnd));
    if (!box) return false;
    if (text) *text = box->Text();
    return true;
}

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    if (!ui::IsUiThread()) return IDCANCEL;
    PlainBox box(owner, text, caption, type);
    INT_PTR r = box.DoModal();
    if (r == -1) return IDCANCEL;
    return (int)r;
}

// Fontconfig, Pango, GTK and the accessibility bus keep process-wide caches that they never free.
// Every program that starts the layer tells the leak checker (in sanitizer builds) to ignore those
// libraries; our own allocations are still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpango\nleak:libharfbuzz\nleak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\n"
           "leak:libgobject-2.0\nleak:libgio-2.0\nleak:libgdk_pixbuf\nleak:libcairo\nleak:libX11\nleak:libxkbcommon\n"
           "leak:libatk\nleak:libatk-bridge\nleak:libdbus\nleak:libgmodule\n";
}
