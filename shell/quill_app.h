// The application object: start-up (configuration, log, command line, data folder, single
// instance), the main dialog run modally, and the end of the run.
#pragma once

#include <string>
#include <vector>

#include "platform/base/single_instance.h"
#include "platform/base/types.h"
#include "platform/ui/ui_types.h"

class CQuillApp {
public:
    CQuillApp();
    ~CQuillApp();

    // The framework's part: keeps the arguments, runs InitInstance and then ExitInstance, whose
    // result is the process's exit code.
    int Run(int argc, char** argv);

    // Start-up in the fixed order; always FALSE (the main dialog's modal loop is the program's).
    BOOL InitInstance();
    // Stops the window layer, logs "Driver exit". Runs after every start.
    int ExitInstance();

    // 1 when the first argument is present and is not "-admin" (the autostart's "-s" and any other):
    // the start is delayed and the main window stays hidden.
    int m_bStartedWithArg = 0;
    // The single-instance guard (the platform's mutex handle); Held() is false when it failed.
    base::SingleInstance m_hMutex;
    // The lock of the data folder itself: one program per data folder, whatever runtime folders
    // the programs have.
    base::FolderLock m_dataLock;
    std::vector<std::string> m_args;  // argv, program name first
};

extern CQuillApp theApp;

// The command-line rule: logs "nArgs=%d" and "szArglist[1]=%s" and returns the started-with-
// argument flag for the argument vector (program name first).
int read_start_args(const std::vector<std::string>& args);

// What a second instance's request does in the first: posts WM_SHOWDRV to the top-level window
// when its text equals the title without regard to case (windows without text are skipped), and
// logs "Send WM_SHOWDRV to(%s), hWnd=0x%x". Always TRUE, so that every such window is told.
BOOL enum_windows_show_other(HWND hwnd, CQuillApp* app);
