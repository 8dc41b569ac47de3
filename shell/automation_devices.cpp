/*
 * Handles the channel's `device` command in two stages. The first runs once on the UI thread: it
 * finds the record, posts WM_CUR_DEV_CHANGED and turns a refusal into an error text at once. If
 * the post went out, the answer holds a closure instead of a text. Each call of that closure looks
 * at the state on the UI thread again and gives either the final text or nullopt, which means not
 * yet.
 */
#include "shell/automation_devices.h"

#include "core/devlist.h"
#include "core/message_ids.h"
#include "platform/base/clock.h"
#include "platform/ui/automation.h"
#include "platform/ui/dialog.h"
#include "platform/ui/messages.h"
#include "shell/quill_dlg.h"
#include "shell/setting_dlg.h"

namespace {

// How long `device` waits for the posted change to be taken (real time).
constexpr int kCurrentWaitMs = 10000;

// The record of that name that has a device object (the last such one in the list), or null.
ST_DEV* find_connected_record(const std::string& name) {
    ST_DEV* found = nullptr;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == name && d->pHidDev) found = d;
    return found;
}

bool has_record_named(const std::string& name) {
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == name) return true;
    return false;
}

}  // namespace

// Registered through the "Later" variant because the handler may give back a closure to be asked
// again, not just a finished string.
void AddDeviceAutomationCommands() { ui::AddAutomationCommandLater("device", &RunAutomationDevice); }

ui::AutomationAnswer RunAutomationDevice(const std::string& args) {
    std::string name = args;
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) return {"error: device <name>: a model name", {}};
    // The UI-thread lambdas can hand back only an LRESULT, so each outcome travels as a code and
    // its text is built afterwards.
    enum Step : LRESULT { NoWindow = 1, ModalOpen, NoRecord, NoDevice, NoSettings, Posted, Current };
    ST_DEV* record = nullptr;
    const LRESULT posted = ui::RunOnUiThread(
        [&]() -> LRESULT {
            CQuillDlg* dlg = g_pMainDlg;
            if (!dlg || dlg->m_bExiting) return NoWindow;
            // A click would not reach the strip behind a box's modal loop.
            if (ui::ModalDepth() > 0 && ui::InnermostModalWindow() != dlg->m_hWnd) return ModalOpen;
            record = find_connected_record(name);
            // The second search only tells two failures apart: a listed name without a device
            // object gives NoDevice, an unlisted name NoRecord.
            if (!record) return has_record_named(name) ? NoDevice : NoRecord;
            if (!record->pSettingDlg) return NoSettings;
            ::PostMessage(dlg->m_hWnd, WM_CUR_DEV_CHANGED, (WPARAM)record, 0);
            return Posted;
        },
        NoWindow);
    if (posted == NoWindow) return {"error: no main window", {}};
    if (posted == ModalOpen) return {"error: a modal box is open", {}};
    if (posted == NoRecord) return {"error: no device named " + name, {}};
    if (posted == NoDevice) return {"error: " + name + " is not connected", {}};
    if (posted == NoSettings) return {"error: " + name + " has no settings window", {}};
    // The clock counts microseconds, so 10000 ms becomes 10,000,000; LL keeps the product in 64
    // bits.
    const int64_t end = base::RealClock().NowUs() + kCurrentWaitMs * 1000LL;
    // Captured by value, since the closure outlives this call and its locals.
    return {"", [name, record, end]() -> std::optional<std::string> {
                // The record is looked up again: it may have left meanwhile.
                const LRESULT state = ui::RunOnUiThread(
                    [&]() -> LRESULT {
                        CQuillDlg* dlg = g_pMainDlg;
                        if (!dlg || dlg->m_bExiting) return NoWindow;
                        // The old pointer is only compared here, not read through, so it does no
                        // harm if the record is gone.
                        if (find_connected_record(name) != record) return NoDevice;
                        return dlg->GetCurSettingDev() == record ? Current : Posted;
                    },
                    NoWindow);
                if (state == NoWindow) return "error: the program ended";
                if (state == NoDevice) return "error: " + name + " left";
                if (state == Current) return "ok " + name;
                // Checked after the state, so a change that took effect just at the deadline still
                // answers ok.
                if (base::RealClock().NowUs() >= end) return "error: " + name + " did not become current";
                return std::nullopt;
            }};
}
