// The X server's primary selection as another program on the desktop sees it, through connections
// of its own: one reads the selection, one holds it (kept apart from the tests: Xlib's macros clash
// with GoogleTest's names).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Asks the owner of PRIMARY for its text as UTF8_STRING and waits up to timeoutMs for the answer.
// False when nobody owns the selection, the owner refuses or does not answer. The owner may be this
// process: call it from another thread while the UI thread keeps its main loop running.
bool ReadXPrimary(std::string* out, int timeoutMs) {
    Display* dpy = XOpenDisplay(std::getenv("DISPLAY"));
    if (!dpy) return false;
    bool ok = false;
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom prop = XInternAtom(dpy, "QUILL_TEST_PRIMARY", False);
    if (XGetSelectionOwner(dpy, XA_PRIMARY) != None) {
        XConvertSelection(dpy, XA_PRIMARY, utf8, prop, w, CurrentTime);
        XFlush(dpy);
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        bool answered = false;
        while (!answered && Clock::now() < end) {
            while (!answered && XPending(dpy)) {
                XEvent e;
                XNextEvent(dpy, &e);
                if (e.type != SelectionNotify || e.xselection.requestor != w) continue;
                answered = true;
                if (e.xselection.property == None) break;
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(dpy, w, prop, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                                       &data) == Success &&
                    format == 8) {
                    out->assign(reinterpret_cast<const char*>(data), count);
                    ok = true;
                }
                if (data) XFree(data);
            }
            if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
    return ok;
}

// Another program holding PRIMARY with a text: it answers TARGETS, UTF8_STRING and STRING on a
// thread of its own until it is stopped.
struct XPrimaryOwner {
    Display* dpy = nullptr;
    Window w = 0;
    std::string text;
    std::atomic<bool> stop{false};
    std::thread thread;

    void Serve() {
        const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
        const Atom targets = XInternAtom(dpy, "TARGETS", False);
        while (!stop) {
            while (XPending(dpy)) {
                XEvent e;
                XNextEvent(dpy, &e);
                if (e.type != SelectionRequest) continue;
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent answer{};
                answer.xselection.type = SelectionNotify;
                answer.xselection.requestor = r.requestor;
                answer.xselection.selection = r.selection;
                answer.xselection.target = r.target;
                answer.xselection.time = r.time;
                answer.xselection.property = r.property != None ? r.property : r.target;
                if (r.target == targets) {
                    Atom list[] = {targets, utf8, XA_STRING};
                    XChangeProperty(dpy, r.requestor, answer.xselection.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(list), 3);
                } else if (r.target == utf8 || r.target == XA_STRING) {
                    XChangeProperty(dpy, r.requestor, answer.xselection.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text.data()), (int)text.size());
                } else {
                    answer.xselection.property = None;
                }
                XSendEvent(dpy, r.requestor, False, NoEventMask, &answer);
                XFlush(dpy);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

// Null when the display cannot be opened or the selection could not be taken.
XPrimaryOwner* StartXPrimaryOwner(const std::string& text) {
    auto* o = new XPrimaryOwner;
    o->dpy = XOpenDisplay(std::getenv("DISPLAY"));
    if (!o->dpy) {
        delete o;
        return nullptr;
    }
    o->text = text;
    o->w = XCreateSimpleWindow(o->dpy, DefaultRootWindow(o->dpy), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(o->dpy, XA_PRIMARY, o->w, CurrentTime);
    XFlush(o->dpy);
    if (XGetSelectionOwner(o->dpy, XA_PRIMARY) != o->w) {
        XDestroyWindow(o->dpy, o->w);
        XCloseDisplay(o->dpy);
        delete o;
        return nullptr;
    }
    o->thread = std::thread([o] { o->Serve(); });
    return o;
}

void StopXPrimaryOwner(XPrimaryOwner* o) {
    if (!o) return;
    o->stop = true;
    o->thread.join();
    XDestroyWindow(o->dpy, o->w);
    XCloseDisplay(o->dpy);
    delete o;
}
