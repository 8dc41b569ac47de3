// The screen page of a keyboard with a screen, CScreenDlg: the animation's frames in the magnified
// view and the filmstrip, the commands that import pictures and animations, add, delete and paint
// frames, play, export and transfer them, and the frame delay.
#pragma once

#include <memory>
#include <string>

#include "controls/my_edit.h"
#include "controls/png_btn.h"
#include "core/message_ids.h"
#include "screen/frame_views.h"
#include "screen/screen_view.h"
#include "shell/hosted_page.h"

class CScreenDlg : public CHostedPage<IScreenPage> {
public:
    explicit CScreenDlg(ST_DEV* record = nullptr);
    ~CScreenDlg() override;

    void SetPageArea(const RECT& area, const ui::Bitmap* background) override;
    void SetUIText() override { UpdateTexts(); }
    void UpdateTexts() override;
    void ScaleLayout() override;
    void LoadDefaultGif() override;

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    void OnDelayChanged();
    void AddFrame();
    void DeleteFrame();
    void Import();
    void Transfer();
    void OpenPicture();
    // Rewrites the frame files from the view's list and reloads them.
    void OnAddOrDel();

    RECT m_rcView{};
    CScreenView m_view;
    CFrameEditView m_strip;
    CPngBtn m_btnImport, m_btnPlay, m_btnApply, m_btnAll, m_btnClear, m_btnOpen, m_btnTransfer, m_btnAdd, m_btnDel,
        m_btnExport;
    CMyEdit m_editDelay;
    std::unique_ptr<ui::Bitmap> m_pBkg;  // the page's own background, when the skin has one
    ST_DEV* m_pDev = nullptr;

private:
    void InitControls();
    void Paint();
    // true (and the "stop playing first" box) while the view plays.
    bool RefusedWhilePlaying();
    const ui::Bitmap* Background() const { return m_pBkg ? m_pBkg.get() : m_pPageBkg; }
    const ST_DEVVAR* Definition() const { return m_pDev ? m_pDev->pVar.get() : nullptr; }
    bool HasScreen() const;
    bool m_bControls = false;
};

// The factory of gPageFactories: the page as a hidden child of host (null without a host).
std::unique_ptr<IScreenPage> make_screen_page(CWnd* host, ST_DEV* record);
