// The window of a hosted page: a dialog made as a hidden child of its host window, which then
// places it over its page area, shows and hides it and deletes it with itself. A page class derives
// from CHostedPage with the page interface it offers (shell/page_services.h).
#pragma once

#include <memory>

#include "core/config.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"
#include "shell/hosted_dialog.h"
#include "shell/page_services.h"

template <class Interface>
class CHostedPage : public CHostedDialog, public Interface {
public:
    CWnd* Wnd() override { return this; }
    void SetUIText() override {}
    void ScaleLayout() override {}
    void SetPageArea(const RECT& area, const ui::Bitmap* background) override {
        m_rcPage = area;
        m_pPageBkg = background;
    }

    // Creates the page's window, hidden, as a child of host and initialises it. false without a
    // host window or when the window cannot be made.
    bool CreatePage(CWnd* host) {
        if (!host || !host->m_hWnd) return false;
        if (!CreateEx(0, "", WS_CHILD, RECT{}, host->m_hWnd, 0)) return false;
        SendMessage(WM_INITDIALOG, 0, 0);
        return true;
    }

    // A page paints the host's background under it (the page colour without one), so that the
    // parts it does not draw over match the window around it.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_ERASEBKGND) return 1;
        if (msg == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(m_hWnd, &ps);
            if (!dc) return 0;
            RECT c;
            GetClientRect(&c);
            ui::MemCanvas mem(c.right, c.bottom);
            mem.FillSolidRect(c, gVar.clrBkg);
            if (m_pPageBkg && !m_pPageBkg->IsEmpty())
                mem.DrawBitmap(*m_pPageBkg, c, RECT{0, 0, m_pPageBkg->Width(), m_pPageBkg->Height()});
            dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
            EndPaint(m_hWnd, &ps);
            return 0;
        }
        return CDialog::WindowProc(msg, wParam, lParam);
    }

    RECT m_rcPage{};                         // the host's page area
    const ui::Bitmap* m_pPageBkg = nullptr;  // the host's background under it, not owned
};

// Makes a page of class Page (built from args) as a child of host; null when its window cannot be
// made.
template <class Page, class Interface, class... Args>
std::unique_ptr<Interface> make_hosted_page(CWnd* host, Args... args) {
    auto page = std::make_unique<Page>(args...);
    if (!page->CreatePage(host)) return nullptr;
    return page;
}
