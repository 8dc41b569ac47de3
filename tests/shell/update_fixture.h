// What the tests of the update buttons and the update check share: the skinned boxes answered
// from inside their own loops, and a main window that counts the exits posted to it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "controls/msg_dlg.h"
#include "core/message_ids.h"
#include "shell/quill_dlg.h"
#include "tests/support/box_watch.h"
#include "tests/support/waits.h"

// Answers every skinned box that opens while it lives: OK, or Cancel to a confirmation when told
// so; keeps the boxes' texts.
class SkinnedBoxes {
public:
    explicit SkinnedBoxes(const std::atomic<bool>* confirm)
        : confirm_(confirm), expect_([this](HWND h) {
              CMsgDlg* box = testing_support::MsgBoxOf(h);
              if (!box) return;
              texts_.push_back(box->m_strText);
              const bool cancel = box->m_nMode == MSG_MODE_CONFIRM && !*confirm_;
              ::PostMessage(h, WM_COMMAND, cancel ? IDCANCEL : IDOK, 0);
          }) {}
    std::vector<std::string> Take() { return std::exchange(texts_, {}); }

private:
    const std::atomic<bool>* confirm_;
    std::vector<std::string> texts_;
    testing_support::ExpectBox expect_;
};

// The main window as far as the page needs it: the exits posted to it are counted, not run.
struct MainStandIn : CQuillDlg {
    int exits = 0;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m == WM_QUILL_EXIT_DEFERRED) {
            ++exits;
            return 0;
        }
        return CQuillDlg::WindowProc(m, w, l);
    }
    BOOL DestroyWindow() override { return CDialog::DestroyWindow(); }
};
