/*
 * Builds the controls of the page, paints its labels and turns button clicks into changes of the
 * frame list. The list lives in m_view, while the frame files on disk are the lasting copy: adding
 * or deleting changes the list first, then OnAddOrDel writes the files and reads them back, and an
 * import reloads what the picker wrote. The view and the strip each hold a current index, and the
 * commands here move both together. The controls are made on the first SetPageArea, so code that
 * can run earlier checks a child's window handle first. The frame delay is held in
 * m_view.m_nDelay, which the edit field feeds and the view's play thread reads.
 */
#include "screen/screen_dlg.h"

#include <algorithm>
#include <optional>

#include "controls/key_filter.h"
#include "controls/kit_font.h"
#include "controls/menu_dlg.h"
#include "controls/msg_dlg.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/hid_dev.h"
#include "core/log.h"
#include "core/ui_text.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/file_dialog.h"
#include "screen/burn_screen_dlg.h"
#include "screen/frame_files.h"
#include "screen/pick_image_dlg.h"

namespace {

constexpr UINT kViewId = 104;
// Shortest delay in milliseconds handed to the picker for an import; typed numbers are raised to
// it as well when the definition has DrawFrameTime of 1 or more.
constexpr int kMinImportDelay = 90;
constexpr int kMaxDelay = 65535;
// Long enough for the user to go on typing: the field is overwritten only when this time passes
// without another change.
constexpr int kFixShownAfterMs = 1500;
constexpr DWORD kOpenFlags = 0x1001;  // read-only box checked, the file must exist
// The file types of the picture questions, named in the language in use.
std::string picture_filter() { return get_ui_text("tc_file_images") + "|*.png;*.jpg;*bmp||"; }
std::string import_filter() { return get_ui_text("tc_file_images") + "|*.png;*.jpg;*bmp;*gif||"; }

// At scale level 0 the distance stays as it is; otherwise it is multiplied by gScaleFactor and
// truncated, so 10 at a factor of 1.25 gives 12.
int scaled_gap(int v) { return gVar.nScaleLevel != 0 ? (int)(v * gScaleFactor) : v; }

// A child without a window gives an empty rectangle at 0,0, so a caller that places something
// beside a child has to check that the child exists.
RECT child_rect(const CWnd& child, HWND parent) {
    RECT r{};
    if (child.m_hWnd) get_rect_in_parent(child.m_hWnd, &r, parent);
    return r;
}

}  // namespace

CScreenDlg::CScreenDlg(ST_DEV* record) : m_pDev(record) {}

CScreenDlg::~CScreenDlg() {
    if (m_hWnd) KillTimer(TIMER_SCREEN_DELAY_FIX);
    // The strip holds a pointer to m_view, so its window is destroyed here while the view is still
    // alive.
    for (CWnd* w : std::initializer_list<CWnd*>{&m_editDelay, &m_strip})
        if (w->m_hWnd) w->DestroyWindow();
    // The view's own destruction stores the delay and joins its play thread.
}

// True only with a record, a definition and a positive width and height. Import, AddFrame and
// LoadDefaultGif test this first, which is why Import can use Definition() without a null check.
bool CScreenDlg::HasScreen() const {
    const ST_DEVVAR* v = Definition();
    return v && v->siScreen.cx > 0 && v->siScreen.cy > 0;
}

// The base call comes first because InitControls reads the page rectangle and the background.
// m_bControls lets the controls be built once; later calls only pass the new area on.
void CScreenDlg::SetPageArea(const RECT& area, const ui::Bitmap* background) {
    CHostedPage<IScreenPage>::SetPageArea(area, background);
    if (!m_bControls && m_hWnd) {
        m_bControls = true;
        InitControls();
    }
}

// The order matters: the strip and the buttons are placed from m_rcView, the check box and the
// edit field from buttons already made, and the field's first number is the delay that the view
// loads while it is created.
void CScreenDlg::InitControls() {
    const ST_DEVVAR* v = Definition();
    const RECT& rp = gVar.rcPage;
    // A picture of the window's size: shared with every page that cuts from the same file (or a
    // file of the same bytes), and with nobody's use it goes.
    if (const ui::Bitmap skin = load_skin_image("screen_nr.png"); !skin.IsEmpty())
        m_pBkg = crop_bitmap(&skin, rp.left + gVar.NaviW, rp.top, rp.right, rp.bottom);
    const ui::Bitmap* bkg = Background();

    // Each screen pixel takes c view pixels: the lattice square, plus one for the grid line when
    // lines are drawn. A screen 100 wide with squares of 3 and lines has c = 4, so the view runs
    // from 98 to 498. Without a definition the view is empty.
    const int W = v ? (int)v->siScreen.cx : 0, H = v ? (int)v->siScreen.cy : 0;
    const int lattice = v ? v->LatticeW : 1;
    const int lines = v ? v->DrawLatticeLine : 0;
    const int c = lines ? lattice + 1 : lattice;
    m_rcView = RECT{98, 80, 98 + c * W, 80 + c * H};
    // These fields are filled before Create, since Create uses m_rcWindow and the view loads its
    // frames during window creation, with the screen size given here as the fallback.
    m_view.m_rcWindow = m_rcView;
    m_view.m_nScreenW = W;
    m_view.m_nScreenH = H;
    m_view.m_bDrawLatticeLine = lines;
    m_view.m_nLatticeW = lattice;
    m_view.Create(this, m_pDev);

    const int pageW = m_rcPage.right - m_rcPage.left;
    RECT rcStrip{};
    // The definition gives left, top and right of the strip, and the height is 110 either way.
    // With no usable width there, the strip goes 80 below the view, at twice its width plus 40: a
    // view from 98 to 498 gives a strip from 98 to 938.
    if (v && v->FrameViewPos[2] - v->FrameViewPos[0] >= 1)
        rcStrip = RECT{v->FrameViewPos[0], v->FrameViewPos[1], v->FrameViewPos[2], v->FrameViewPos[1] + 110};
    else
        rcStrip = RECT{m_rcView.left, m_rcView.bottom + 80, m_rcView.left + 2 * (m_rcView.right - m_rcView.left) + 40,
                       m_rcView.bottom + 190};
    // Keeps the right edge 40 inside the page: on a page 900 wide, a strip ending at 938 is cut to
    // 860.
    if (rcStrip.right >= pageW) rcStrip.right = pageW - 40;
    m_strip.CreateEx(0, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, rcStrip, m_hWnd, kViewId);
    m_strip.CreateScrollBars(9, gVar.clrThumb, 0, gVar.clrBkg, 0);
    // The strip scrolls sideways only, so its vertical bar stays hidden.
    if (m_strip.m_barV.m_hWnd) m_strip.m_barV.ShowWindow(SW_HIDE);
    m_strip.m_pView = &m_view;
    m_strip.Layout();

    auto text_button = [&](CPngBtn& b, const char* key, int x, int y) {
        NewSmallPngButton3(&b, this, bkg, "button_nr.png", "button_ov.png", "button_dn.png", FALSE,
                           get_ui_text(key).c_str(), RECT{x, y, x + 120, y + 26});
    };
    // The text buttons form a column 80 to the right of the view, one every 46 pixels, each 120 by
    // 26.
    const int bx = m_rcView.right + 80;
    text_button(m_btnImport, "tc_screen7", bx, m_rcView.top);
    text_button(m_btnOpen, "tc_screen8", bx, m_rcView.top + 46);
    text_button(m_btnApply, "tc_screen9", bx, m_rcView.top + 92);
    text_button(m_btnClear, "tc_screen10", bx, m_rcView.top + 138);
    text_button(m_btnPlay, "tc_PL", bx, m_rcView.top + 184);
    // The check box, 13 by 13, is placed from the Apply button's real rectangle, so that button
    // must exist by now. It starts checked, which makes Apply paint all frames until the user
    // clears it.
    const RECT apply = child_rect(m_btnApply, m_hWnd);
    if (NewSmallPngButton3(&m_btnAll, this, bkg, "Check_nr.png", "Check_nr.png", "Check_dn.png", TRUE, nullptr,
                           RECT{apply.right + 30, apply.top + 6, apply.right + 43, apply.top + 19}))
        m_btnAll.SetCheck(TRUE);
    const RECT play = child_rect(m_btnPlay, m_hWnd);
    m_editDelay.m_bNumeric = 1;
    m_editDelay.CreateEdit(this, RECT{play.right + 30, play.top + 1, play.right + 80, play.bottom - 1}, gVar.clrEdit,
                           gVar.clrTxtColor);
    m_editDelay.SetNumber(m_view.m_nDelay.load());

    text_button(m_btnTransfer, "tc_screen12", rcStrip.left, rcStrip.bottom + 40);
    // The three icons are laid out from the right, each 18 wide with 24 between them. For a strip
    // ending at 938, add spans 915 to 933, delete 873 to 891 and export 831 to 849.
    const RECT add{rcStrip.right - 23, rcStrip.top - 28, rcStrip.right - 5, rcStrip.top - 10};
    const RECT del{add.left - 42, add.top, add.left - 24, add.bottom};
    const RECT exp{del.left - 42, add.top, del.left - 24, add.bottom};
    NewSmallPngButton3(&m_btnAdd, this, bkg, "new_nr.png", "new_ov.png", "new_ov.png", FALSE, nullptr, add);
    NewSmallPngButton3(&m_btnDel, this, bkg, "del_nr.png", "del_ov.png", "del_ov.png", FALSE, nullptr, del);
    NewSmallPngButton3(&m_btnExport, this, bkg, "export_nr.png", "export_ov.png", "export_ov.png", FALSE, nullptr, exp);
    // The text buttons already have their captions; this call is what gives the icon buttons their
    // tips.
    UpdateTexts();
}

// Can run before the controls exist, as buttons without a window are skipped. The closing
// Invalidate is needed for the labels, which are not windows: Paint fetches their text anew each
// time.
void CScreenDlg::UpdateTexts() {
    const struct {
        CPngBtn* btn;
        const char* key;
    } captions[] = {{&m_btnImport, "tc_screen7"}, {&m_btnOpen, "tc_screen8"}, {&m_btnApply, "tc_screen9"},
                    {&m_btnClear, "tc_screen10"}, {&m_btnPlay, "tc_PL"},      {&m_btnTransfer, "tc_screen12"}};
    for (const auto& c : captions)
        if (c.btn->m_hWnd) c.btn->SetText(get_ui_text(c.key), 0, 0);
    // The frame strip's icon buttons tell what they do in a tip.
    const struct {
        CPngBtn* btn;
        const char* key;
    } tips[] = {{&m_btnAdd, "tc_screen_add"}, {&m_btnDel, "tc_screen_del"}, {&m_btnExport, "tc_screen_export"}};
    for (const auto& t : tips)
        if (t.btn->m_hWnd) t.btn->SetTooltip(get_ui_text(t.key));
    if (m_hWnd) Invalidate(FALSE);
}

// Does nothing at scale level 0 or without a window. m_rcView is scaled together with the child
// windows so that the stored rectangle goes on matching the view.
void CScreenDlg::ScaleLayout() {
    if (gVar.nScaleLevel == 0 || !m_hWnd) return;
    scale_rect(m_rcView);
    for (CWnd* w : std::initializer_list<CWnd*>{&m_btnImport, &m_btnPlay, &m_btnApply, &m_btnAll, &m_btnClear,
                                                &m_btnOpen, &m_btnTransfer, &m_btnAdd, &m_btnDel, &m_btnExport,
                                                &m_editDelay, &m_view, &m_strip})
        if (w->m_hWnd) scale_child_rect(w->m_hWnd, m_hWnd);
    if (m_editDelay.m_hWnd) m_editDelay.CenterText();
    m_strip.ScaleLayout();
    Invalidate(FALSE);
}

// Draws everything into a memory canvas and copies it to the window in one step, so no half-drawn
// state shows. The labels are placed from the children's present rectangles and so follow them
// after scaling.
void CScreenDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c{};
    GetClientRect(&c);
    // A canvas is made at least 1 by 1, as the client area can be empty.
    ui::MemCanvas mem(std::max(1, (int)c.right), std::max(1, (int)c.bottom));
    mem.FillSolidRect(c, gVar.clrBkg);
    if (const ui::Bitmap* bkg = Background(); bkg && !bkg->IsEmpty()) {
        RECT dst = c;
        // When the window is wider than the background picture, the target grows by one pixel each
        // way for the stretch.
        if (c.right > bkg->Width()) {
            dst.right += 1;
            dst.bottom += 1;
        }
        mem.DrawBitmap(*bkg, dst, RECT{0, 0, bkg->Width(), bkg->Height()});
    }
    mem.SelectFont(kit_font2());
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    constexpr UINT kLine = DT_SINGLELINE | DT_VCENTER;
    const int gap = scaled_gap(10);
    const RECT view = child_rect(m_view, m_hWnd), strip = child_rect(m_strip, m_hWnd);
    mem.DrawText(get_ui_text("tc_screen4"), RECT{view.left, view.top - gap - 25, view.right, view.top - gap}, kLine);
    // The count comes straight from the list, so whoever adds or removes frames must have this
    // strip of the page repainted; OnAddOrDel invalidates just that band.
    mem.DrawText(base::Format("%s  (%d %s)", get_ui_text("tc_screen5").c_str(), m_view.m_listImg.m_list.count,
                              get_ui_text("tc_screen18").c_str()),
                 RECT{strip.left, strip.top - gap - 22, strip.right, strip.top - gap}, kLine);
    if (m_btnOpen.m_hWnd) {
        const RECT open = child_rect(m_btnOpen, m_hWnd);
        mem.DrawText(get_ui_text("tc_screen2"), RECT{open.right + 30, open.top, c.right, open.bottom}, kLine);
    }
    if (m_btnAll.m_hWnd && m_btnAll.IsWindowVisible()) {
        const RECT all = child_rect(m_btnAll, m_hWnd);
        mem.DrawText(get_ui_text("tc_screen6"),
                     RECT{all.right + gap, all.top - 1, all.right + gap + 290, all.bottom - 1}, kLine);
    }
    if (m_editDelay.m_hWnd) {
        const RECT e = child_rect(m_editDelay, m_hWnd);
        mem.DrawText(get_ui_text("tc_screen16"), RECT{e.right + 10, e.top, e.right + 300, e.bottom}, kLine);
    }
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

// For commands that must not run while the play thread moves the current index. A caller that gets
// true returns at once, since the user has already been told.
bool CScreenDlg::RefusedWhilePlaying() {
    if (m_view.m_bPlay.load() == 0) return false;
    show_msg(get_ui_text("tc_screen17"), nullptr, m_hWnd);
    return true;
}

// Runs on every change of the field. The view gets the corrected delay at once, but the field
// keeps what was typed until the timer fires. With a floor of 90, typing 500 passes through 5 and
// 50, both stored as 90 with the timer restarted; at 500 no correction is needed and the timer is
// dropped.
void CScreenDlg::OnDelayChanged() {
    int status = 0;
    int value = m_editDelay.GetNumber(&status);
    // A pasted minus sign makes no delay. Not a number (an empty field): a correction still due
    // would write into the field the user is typing in.
    if (status != 1 || value < 0) {
        KillTimer(TIMER_SCREEN_DELAY_FIX);
        return;
    }
    const ST_DEVVAR* v = Definition();
    const int typed = value;
    // The upper bound holds for every screen, the lower one only where DrawFrameTime is 1 or more:
    // 70000 becomes 65535 everywhere, while 5 stays 5 on a screen without that setting.
    if (value > kMaxDelay)
        value = kMaxDelay;
    else if (v && v->DrawFrameTime >= 1 && value < kMinImportDelay)
        value = kMinImportDelay;
    // The play thread reads this value anew for each frame, so a running animation picks up the
    // change without a restart.
    m_view.m_nDelay = value;
    // The corrected number is shown only after the last change that needs it; a change that
    // needs none drops a correction still due.
    if (value != typed)
        SetTimer(TIMER_SCREEN_DELAY_FIX, kFixShownAfterMs);
    else
        KillTimer(TIMER_SCREEN_DELAY_FIX);
}

// The picture only becomes the view's overlay; no frame changes until Apply paints it in.
void CScreenDlg::OpenPicture() {
    if (RefusedWhilePlaying()) return;
    CFileDialog dlg(true, "png", "", kOpenFlags, picture_filter(), m_hWnd, "screen picture");
    if (dlg.DoModal() != IDOK) return;
    m_view.OpenPicture(dlg.GetPathName());
}

void CScreenDlg::Import() {
    if (!HasScreen()) return;
    CFileDialog dlg(true, "png", "", kOpenFlags, import_filter(), m_hWnd, "screen import");
    if (dlg.DoModal() != IDOK) return;
    const std::string path = dlg.GetPathName();
    if (path.empty()) return;
    // Only the list in memory is emptied; the files stay. ReloadFrames below therefore runs after
    // OK and Cancel alike: it brings in the imported frames or the former ones, and drops the
    // view's map entries for the old bitmaps.
    m_view.m_listImg.m_list.RemoveAll();
    CPickImageDlg pick(m_hWnd);
    pick.m_pDev = m_pDev;
    pick.m_strPath = path;
    pick.m_nFrameLimit = Definition()->MaxScreenFrame;
    // In this mode the picker leaves its frames in the frame files, so the page takes only the
    // delay from it and reads the rest from disk.
    pick.m_bSinglePicture = 0;
    pick.m_nMinDelay = kMinImportDelay;
    if (pick.DoModal() == IDOK) {
        m_view.m_nDelay = pick.m_nDelay;
        m_editDelay.SetNumber(pick.m_nDelay);
        Invalidate(FALSE);
    }
    m_view.ReloadFrames();
    m_view.Invalidate(FALSE);
    m_strip.Layout();
}

// Inserts the picked picture after the current frame and makes it the current one: with three
// frames and index 1, the new frame lands at 2 and both indices become 2. In an empty list it
// becomes frame 0. OnAddOrDel then writes the files.
void CScreenDlg::AddFrame() {
    if (!HasScreen()) return;
    CFileDialog dlg(true, "png", "", kOpenFlags, picture_filter(), m_hWnd, "screen picture");
    if (dlg.DoModal() != IDOK) return;
    CPickImageDlg pick(m_hWnd);
    pick.m_pDev = m_pDev;
    pick.m_strPath = dlg.GetPathName();
    pick.m_nFrameLimit = 1;
    pick.m_bSinglePicture = 1;
    if (pick.DoModal() != IDOK || !pick.m_pResult) return;
    CMyList& list = m_view.m_listImg.m_list;
    if (list.count == 0) {
        m_view.m_nCurIndex = 0;
        m_strip.m_nCurIndex = 0;
    }
    const int cur = m_view.m_nCurIndex.load();
    if (cur >= 0) {
        // The list takes ownership when the insertion succeeds; otherwise the bitmap still belongs
        // to this method and is deleted here.
        ui::Bitmap* frame = pick.m_pResult.release();
        const BOOL added = list.count == 0 ? list.AddTail(frame) : list.InsertAfter(cur, frame);
        if (!added) delete frame;
    }
    if (list.count > 1) {
        m_view.m_nCurIndex = m_view.m_nCurIndex.load() + 1;
        m_strip.m_nCurIndex += 1;
    }
    OnAddOrDel();
    m_view.Invalidate(FALSE);
    m_strip.Invalidate(FALSE);
}

// The index stays where it is and so names the frame that followed; after the last frame it wraps
// to the first. Of four frames, deleting 1 leaves index 1, and deleting 3 gives 0. An index
// outside the list does nothing.
void CScreenDlg::DeleteFrame() {
    CMyList& list = m_view.m_listImg.m_list;
    const int i = m_view.m_nCurIndex.load(), n = list.count;
    if (i < 0 || i >= n) return;
    const int next = i >= n - 1 ? 0 : i;
    list.RemoveNode(list.GetAt(i));
    m_view.m_nCurIndex = next;
    m_strip.m_nCurIndex = next;
    OnAddOrDel();
    // The strip's offset of a frame is its index times thumbnail plus gap. This comes after
    // OnAddOrDel, which has laid the strip out for the new count.
    m_strip.EnsureVisible(next * (m_strip.m_nThumbW + m_strip.m_nGap));
    m_view.Invalidate(FALSE);
    m_strip.Invalidate(FALSE);
}

// Expects the list already changed in memory. It saves the frames in list order and then reloads
// them, so bitmap pointers taken from the list before this call are no longer valid after it.
void CScreenDlg::OnAddOrDel() {
    CMyList& list = m_view.m_listImg.m_list;
    std::vector<ui::Bitmap> copies;
    for (MYLIST_NODE* n = list.head; n; n = n->next)
        if (auto* b = static_cast<ui::Bitmap*>(n->item)) copies.emplace_back(*b);
    // A node without a bitmap is not copied. Stopping here on a mismatch keeps an incomplete list
    // from replacing the files.
    if ((int)copies.size() != list.count) {
        pfnLog("OnAddOrDel: Image count unmatch");
        return;
    }
    // The pointers are taken only once copies is complete, because a growing vector moves its
    // elements.
    std::vector<const ui::Bitmap*> frames;
    for (const ui::Bitmap& b : copies) frames.push_back(&b);
    // The new files are in place before the old ones go; a failed write keeps files and list.
    if (replace_frame_files(m_pDev, frames, kMaxScreenImageIndex) == FrameFilesResult::WriteFailed) {
        // The list goes back to the frames the files hold.
        pfnLog("OnAddOrDel: frame files not written, %d frames kept", list.count);
        m_view.ReloadFrames();
        m_strip.Layout();
        Invalidate(FALSE);
        show_msg(get_ui_text("tc_screen_write_failed"), nullptr, m_hWnd);
        return;
    }
    m_view.ReloadFrames();
    m_strip.Layout();
    const RECT strip = child_rect(m_strip, m_hWnd);
    // Only the title with the frame count has to be repainted here, not the whole page; the strip
    // and the view are invalidated by the callers.
    const RECT band{strip.left, strip.top - 50, strip.left + 300, strip.top};
    InvalidateRect(&band, FALSE);
}

// Sends the list to the keyboard through a modal dialog. A device linked through a receiver and a
// list longer than the definition's MaxScreenFrame are each refused with a message; an empty list
// ends it silently.
void CScreenDlg::Transfer() {
    const ST_DEVVAR* v = Definition();
    if (!m_pDev || !v) return;
    if (m_pDev->pHidDev && m_pDev->pHidDev->m_bWireless == LINK_RECEIVER) {
        show_msg(get_ui_text("tc_screen19"), nullptr, m_hWnd);
        return;
    }
    CMyList& list = m_view.m_listImg.m_list;
    if (list.count <= 0) return;
    if (list.count > v->MaxScreenFrame) {
        show_msg_fmt(m_hWnd, "%s %d", get_ui_text("tc_screen3").c_str(), v->MaxScreenFrame);
        return;
    }
    // The transfer's thread reads copies (sharing the pixels), never the bitmaps the page draws.
    std::vector<ui::Bitmap> copies;
    for (ui::Bitmap* b : list.Items<ui::Bitmap>()) {
        // A second bound beside MaxScreenFrame: no more than kMaxBurnFrames are handed over, even
        // if the definition permits more.
        if ((int)copies.size() >= kMaxBurnFrames) break;
        copies.emplace_back(*b);
    }
    std::vector<const ui::Bitmap*> frames;
    for (const ui::Bitmap& b : copies) frames.push_back(&b);
    CBurnScreenDlg dlg(m_hWnd);
    dlg.SetFrames(m_pDev, frames, m_view.m_nDelay.load());
    // DoModal returns only when the dialog has ended, so the local copies and the pointers to them
    // last as long as it runs.
    dlg.DoModal();
}

// Replaces the frames with those of screen.gif from the device's folder. A missing or unreadable
// file ends it silently; one of another size than the screen brings a message and leaves the
// frames alone. Only the pictures are taken, the delay stays as it was.
void CScreenDlg::LoadDefaultGif() {
    if (!m_pDev || !HasScreen()) return;
    const ST_DEVVAR* v = Definition();
    const std::string path = base::ResolveNoCase(m_pDev->szPath + "/screen.gif");
    if (!base::FileExists(path)) return;
    std::optional<ui::Image> gif = ui::LoadImageFile(path);
    if (!gif || gif->Width() == 0) return;
    if (gif->Width() != v->siScreen.cx || gif->Height() != v->siScreen.cy) {
        show_msg_text(u"默认GIF的分辨率跟屏幕的分辨率不一致", m_hWnd);
        return;
    }
    std::vector<const ui::Bitmap*> frames;
    // The pointers refer to bitmaps inside gif, which has to stay alive until the files are
    // written.
    for (const ui::ImageFrame& f : gif->frames) frames.push_back(&f.bitmap);
    // The animation's frames are written before the user's go; a failed write keeps them.
    if (replace_frame_files(m_pDev, frames, kMaxScreenImageIndex) == FrameFilesResult::WriteFailed) {
        pfnLog("LoadDefaultGif: frame files not written, the frames stay");
        show_msg(get_ui_text("tc_screen_write_failed"), nullptr, m_hWnd);
        return;
    }
    // Playing stops only after the files are written, so a failure leaves a running animation
    // undisturbed.
    m_view.m_bPlay = 0;
    m_view.ReloadFrames();
    m_view.Invalidate(FALSE);
    m_strip.Layout();
    Invalidate(FALSE);
}

// Controls are told apart by window handle, not by id. A message without a handle goes to the base
// class first, which also keeps a button that was never created, whose handle is null, from
// matching.
BOOL CScreenDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    if (!from) return CHostedPage<IScreenPage>::OnCommand(wParam, lParam);
    if (from == m_editDelay.m_hWnd) {
        if (HIWORD(wParam) == EN_CHANGE) OnDelayChanged();
        return TRUE;
    }
    if (from == m_btnImport.m_hWnd) {
        Import();
    } else if (from == m_btnOpen.m_hWnd) {
        OpenPicture();
    } else if (from == m_btnApply.m_hWnd) {
        m_view.ApplyPicture(m_btnAll.m_bChecked);
        m_strip.Invalidate(FALSE);
    } else if (from == m_btnAll.m_hWnd) {
        // The check box does not toggle itself: the page flips its state on each click, and Apply
        // reads it.
        m_btnAll.SetCheck(!m_btnAll.m_bChecked);
    } else if (from == m_btnClear.m_hWnd) {
        // An empty path removes the overlay without loading another.
        m_view.OpenPicture("");
        m_view.ResetCaption();
    } else if (from == m_btnPlay.m_hWnd) {
        // Only the flag changes here. The play thread looks at it every 500 ms while idle, so
        // playing can start up to half a second later.
        m_view.m_bPlay = m_view.m_bPlay.load() ? 0 : 1;
        m_strip.Invalidate(FALSE);
    } else if (from == m_btnAdd.m_hWnd) {
        if (RefusedWhilePlaying()) return TRUE;
        const ST_DEVVAR* v = Definition();
        // The limit is tested before the file dialog opens, so the user does not choose a picture
        // that cannot be added.
        if (v && m_view.m_listImg.m_list.count >= v->MaxScreenFrame)
            show_msg(get_ui_text("tc_screen13"), nullptr, m_hWnd);
        else
            AddFrame();
    } else if (from == m_btnDel.m_hWnd) {
        if (RefusedWhilePlaying()) return TRUE;
        DeleteFrame();
    } else if (from == m_btnExport.m_hWnd) {
        m_view.Export();
    } else if (from == m_btnTransfer.m_hWnd) {
        Transfer();
    } else {
        return CHostedPage<IScreenPage>::OnCommand(wParam, lParam);
    }
    return TRUE;
}

BOOL CScreenDlg::PreTranslateMessage(MSG* msg) { return dialog_page_key_filter(this, msg); }

LRESULT CScreenDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_ERASEBKGND:
            // Paint covers the whole client area, so erasing first would only cause flicker.
            return 1;
        case WM_PAINT:
            Paint();
            return 0;
        case WM_TIMER:
            if (wParam == TIMER_SCREEN_DELAY_FIX) {
                // A window timer repeats until it is killed; this one is meant to fire once and
                // then show the corrected delay.
                KillTimer(TIMER_SCREEN_DELAY_FIX);
                m_editDelay.SetNumber(m_view.m_nDelay.load());
                return 0;
            }
            break;
        case WM_LBUTTONDOWN:
            close_popup_menu();
            return 0;
        default:
            break;
    }
    return CHostedPage<IScreenPage>::WindowProc(msg, wParam, lParam);
}

// The caller owns the page. Its controls do not exist yet at this point; they come with the first
// SetPageArea.
std::unique_ptr<IScreenPage> make_screen_page(CWnd* host, ST_DEV* record) {
    auto page = std::make_unique<CScreenDlg>(record);
    if (!page->CreatePage(host)) return nullptr;
    return page;
}
