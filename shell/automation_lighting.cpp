/*
 * Reports the state of the lighting page currently shown as one line of text. The handler hops to
 * the UI thread, goes from the main window to the keyboard settings window and picks whichever of
 * its two light pages is visible. Both pages contribute their effect list; the lighting page adds
 * its picture's preview, timer and key state. The code only reads, so asking does not disturb a
 * running preview.
 */
#include "shell/automation_lighting.h"

#include "controls/tree_ctrl_ex.h"
#include "controls/ui_helpers.h"
#include "core/message_ids.h"
#include "platform/base/text.h"
#include "platform/ui/automation.h"
#include "platform/ui/messages.h"
#include "platform/ui/window.h"
#include "shell/page_services.h"
#include "shell/quill_dlg.h"
#include "shell/setting_kb_dlg.h"

namespace {

// Accepts a null page, and a page whose window has not been created yet; both count as not shown.
bool shown(ILightPage* page) {
    CWnd* w = page ? page->Wnd() : nullptr;
    return w && w->m_hWnd && ::IsWindowVisible(w->m_hWnd);
}

// "effects=<keys> selected=<key>" of a page's list.
std::string list_state(ILightPage& page) {
    std::string keys;
    // Stays -1 without a tree, without a selection, or when the selected item has no record.
    int selected = -1;
    if (CTreeCtrlEx* tree = page.EffectTree()) {
        // Goes through the root item and its siblings only, not their children; records with keys
        // 3 and 7 give "3,7".
        for (HTREEITEM i = tree->GetRootItem(); i; i = tree->GetNextSiblingItem(i))
            if (const ST_TREEITEM* r = tree->FindRecord(i)) keys += (keys.empty() ? "" : ",") + std::to_string(r->key);
        if (HTREEITEM sel = tree->GetSelectedItem())
            if (const ST_TREEITEM* r = tree->FindRecord(sel)) selected = r->key;
    }
    return "effects=" + keys + " selected=" + std::to_string(selected);
}

// "picture=... preview=... timer=... lit=... keys=..." of a picture; main is the main window.
std::string preview_state(IKbPicture& picture, HWND main) {
    // Each part added below starts with its own blank, because the result is appended straight to
    // list_state's text.
    std::string out;
    if (CWnd* w = picture.Wnd(); w && w->m_hWnd) {
        const RECT r = get_rect_in_parent(w->m_hWnd, nullptr, main);
        out += base::Format(" picture=%d,%d", (int)r.left, (int)r.top);
    }
    out += " preview=";
    if (const ST_EFFECT* block = picture.PreviewBlock())
        out += base::Format("%u,%u", (unsigned)block->id, (unsigned)block->interval);
    else
        out += "none";
    ui::TimerState timer;
    CWnd* w = picture.Wnd();
    if (w && w->m_hWnd && GetTimerState(w->m_hWnd, TIMER_EFFECT_PREVIEW, &timer))
        out += base::Format(" timer=%u,%llu,%lld", timer.periodMs, (unsigned long long)timer.fired,
                            (long long)timer.ageMs);
    else
        out += " timer=none";
    // The lit keys and a digest (FNV-1a) of every effect key's colour and brightness.
    int lit = 0;
    uint32_t digest = 2166136261u;
    auto mix = [&digest](uint32_t word) {
        // Feeds the word in from its lowest byte up, so the digest does not depend on the
        // machine's byte order: 0x00FF8000 goes in as 00, 80, FF, 00.
        for (int b = 0; b < 4; ++b) digest = (digest ^ (word >> (8 * b) & 0xFF)) * 16777619u;
    };
    // A key counts as lit only with both brightness and a colour other than black, but unlit keys
    // enter the digest too. Keys are mixed in index order, so swapping two keys' colours normally
    // changes it.
    for (int i = 0; i < picture.EffectKeyCount(); ++i) {
        if (picture.KeyBright(i) > 0 && picture.KeyColor(i) != 0) ++lit;
        mix(picture.KeyColor(i));
        mix((uint32_t)picture.KeyBright(i));
    }
    return out + base::Format(" lit=%d keys=%08x", lit, digest);
}

}  // namespace

void AddLightingAutomationCommands() { ui::AddAutomationCommand("lighting", &RunAutomationLighting); }

std::string RunAutomationLighting(const std::string&) {
    // The lambda writes into this local by reference; the text set here remains if there is no
    // main window.
    std::string answer = "error: no main window";
    ui::RunOnUiThread(
        [&]() -> LRESULT {
            CQuillDlg* dlg = g_pMainDlg;
            if (!dlg) return 0;
            // The cast gives null both for no settings window and for one of another kind, so the
            // next test covers both.
            auto* kb = dynamic_cast<CSettingKBDlg*>(dlg->m_pSettingDlg);
            if (!kb || !kb->m_hWnd || !::IsWindowVisible(kb->m_hWnd)) {
                answer = "error: no keyboard settings window";
                return 0;
            }
            // The lighting page is tested first and wins if both pages were visible.
            if (shown(kb->m_pLedDlg.get())) {
                answer = "ok lighting " + list_state(*kb->m_pLedDlg);
                if (IKbPicture* picture = kb->m_pLedDlg->KbPicture()) answer += preview_state(*picture, dlg->m_hWnd);
            } else if (shown(kb->m_pSideDlg.get())) {
                answer = "ok side-light " + list_state(*kb->m_pSideDlg);
            } else {
                answer = "error: no lighting page shown";
            }
            return 0;
        },
        0);
    return answer;
}
