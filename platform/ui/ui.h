// Starting and stopping the window layer, the plain message box, and the session's end.
#pragma once

#include <string>

#include "platform/ui/presenter.h"
#include "platform/ui/ui_types.h"

namespace ui {

enum class PresenterKind {
    Auto,  // QUILL_UI=headless chooses headless; otherwise GTK, or headless when no display opens
    Headless,
    Gtk,
};

// Set by Initialize for the process: allocations of at least kOwnMappingBytes are mapped on their
// own; the heap keeps what is freed at its top until the message loop waits
// (ReturnFreedPixelMemory) or the free top passes kHeapTrimBytes.
constexpr int kOwnMappingBytes = 32 * 1024 * 1024;
constexpr int kHeapTrimBytes = 64 * 1024 * 1024;

// Starts the layer on the calling thread, which becomes the UI thread, and installs the real
// message box as the sink of base::ShowMessage (a box asked for by another thread runs on the UI
// thread and blocks that thread until it is closed). false when the chosen presenter cannot start.
bool Initialize(PresenterKind kind = PresenterKind::Auto, std::string* error = nullptr);
// Destroys every window left, stops the automation channel and the session-end watcher, and puts
// the standard message sink back.
void Shutdown();
bool IsInitialized();
// Makes the window layer's own box (MessageBox below) the sink of base::ShowMessage again, for
// the program's own plain box to give its place back.
void InstallPlainMessageBox();
// The text of the window layer's own box when hwnd is one, else false.
bool PlainMessageBoxText(HWND hwnd, std::string* text);
Presenter* GetPresenter();
// The headless presenter when it is the one in use (tests set the screen size through it).
HeadlessPresenter* GetHeadlessPresenter();

// SIGTERM (how a desktop session's end and service managers stop a program), SIGHUP (the
// terminal it was started from closed) and SIGINT (Ctrl+C there), each unless it was ignored at
// the start (nohup, a script's background job), give the main window WM_QUERYENDSESSION, once
// however many come (the GTK presenter's display going away gives it
// too); when no main window exists yet it goes to the first one set. SIGPIPE no longer ends the
// process: a write to an output nobody reads fails with EPIPE.
void InstallSessionEndHandler();
// How many ends of the session came since the handler was installed (each signal and the display's
// loss, also those after the first, which asks the main window nothing again but wakes the UI
// thread): an exit that waits ends its waits when this grows. Any thread.
unsigned SessionEndsSeen();

}  // namespace ui

// The plain (unskinned) box: text, title, MB_OK/MB_OKCANCEL/MB_YESNO buttons; Enter answers the
// first button and Esc the last. Modal; owner null means the main window. UI thread.
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
