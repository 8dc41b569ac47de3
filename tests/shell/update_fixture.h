// What the tests of the update buttons and the update check share: the skinned boxes answered
// from a thread of their own, and a main window that counts the exits posted to it.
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
#include "tests/support/waits.h"

// Answers every skinned box that opens while it lives: OK, or Cancel to a confirmation when told
// so; keeps the boxes' texts.
class SkinnedBoxes {
public:
    explicit SkinnedBoxes(const std::atomic<bool>* confirm) : confirm_(confirm), thread_([this] { Run(); }) {}
    ~SkinnedBoxes() {
        stop_ = true;
        // The thread may be waiting for this thread: serve it until it ends.
        while (!ended_) {
            testing_support::Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread_.join();
    }
    std::vector<std::string> Take() {
        std::lock_guard lk(mu_);
        return std::exchange(texts_, {});
    }

private:
    void Run() {
        HWND last = nullptr;
        while (!stop_) {
            ui::RunOnUiThread([&]() -> LRESULT {
                HWND h = FindWindow(nullptr, kMsgTopWindowTitle);
                auto* box =
                    h && h != last && IsWindowVisible(h) ? dynamic_cast<CMsgDlg*>(CWnd::FromHandle(h)) : nullptr;
                if (!box) return 0;
                last = h;
                {
                    std::lock_guard lk(mu_);
                    texts_.push_back(box->m_strText);
                }
                const bool cancel = box->m_nMode == MSG_MODE_CONFIRM && !*confirm_;
                ::PostMessage(h, WM_COMMAND, cancel ? IDCANCEL : IDOK, 0);
                return 0;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ended_ = true;
    }
    const std::atomic<bool>* confirm_;
    std::mutex mu_;
    std::vector<std::string> texts_;
    std::atomic<bool> stop_{false}, ended_{false};
    std::thread thread_;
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
