/*
 * Shows the current frame magnified, with an optional overlay picture that the user drags and
 * zooms before it is painted into frames. The frames are read from numbered files into a list that
 * owns them, and m_mapFileIndex remembers which file each bitmap came from, so painting writes
 * back to the right one. A play thread advances m_nCurIndex and asks for a repaint; it uses the
 * frame count and not the list, which belongs to the UI thread. Overlay positions are kept in view
 * pixels and converted to screen pixels when the picture is applied. The frame delay is loaded
 * when the window is created and stored when the view is destroyed.
 */
#include "screen/screen_view.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "controls/msg_dlg.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/log.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "platform/base/files.h"
#include "platform/ui/canvas.h"
#include "platform/ui/file_dialog.h"
#include "screen/frame_files.h"
#include "screen/image_tools.h"

namespace {

constexpr COLORREF kOverlayFrame = 0xFF0000;  // blue, as COLORREF
// Bounds of the stored delay in milliseconds: reading pulls a number into this range, writing
// refuses one outside it.
constexpr int kFirstPlayableDelay = 90;
constexpr int kLastPlayableDelay = 65535;
// A frame file holds a picture of the screen's size; one of more than this many times the
// screen's width or height is no frame of ours and is not decoded.
constexpr int kFrameSideBound = 4;

// Without a data folder for the record the path is empty, not a bare file name that would land in
// the working directory.
std::string gif_delay_path(const ST_DEV* record) {
    const std::string dir = get_dev_data_dir(record);
    return dir.empty() ? std::string() : dir + "gif_delay.gcc";
}

// dst one pixel larger in both directions when the destination is wider than the picture, as the
// frame and overlay are stretched.
RECT stretched(const RECT& dst, int pictureW) {
    RECT r = dst;
    if (dst.right - dst.left > pictureW) {
        r.right += 1;
        r.bottom += 1;
    }
    return r;
}

}  // namespace

// The list owns its bitmaps: what AddTail accepts is freed when its node is removed. Code that
// swaps a node's item directly, as ApplyPicture does, has to delete the old bitmap itself.
CIMGList::CIMGList() { m_list.SetOwningTyped<ui::Bitmap>(nullptr); }

CIMGList::~CIMGList() { m_list.RemoveAll(); }

// Gives null for a null list, a negative index or an index without a node. The list keeps the
// bitmap, so the pointer holds only until the next reload or removal.
ui::Bitmap* find_frame(CIMGList* list, int i) {
    if (!list || i < 0) return nullptr;
    MYLIST_NODE* n = list->m_list.GetAt(i);
    return n ? static_cast<ui::Bitmap*>(n->item) : nullptr;
}

// Returns 0 when there is no record or the file cannot be read, otherwise a delay within the
// playable range.
int read_gif_delay(const ST_DEV* record) {
    if (!record) return 0;
    // A store as the others: one that stands there but cannot be read is kept as it is.
    const std::string path = gif_delay_path(record);
    auto bytes = base::ReadFileBytes(path, base::kMaxProgramFileBytes);
    // errno is read directly after the failed read, before another call can change it.
    note_store_read(path, bytes ? 0 : errno);
    if (!bytes) return 0;
    // Little-endian; a short file gives the bytes it has, the rest zero (an empty one reads as 0).
    int32_t v = 0;
    // Two bytes 2C 01 give 300. An empty file gives 0, which the next test raises to 90.
    if (!bytes->empty()) std::memcpy(&v, bytes->data(), std::min<size_t>(4, bytes->size()));
    if (v < kFirstPlayableDelay) return kFirstPlayableDelay;
    if (v > kLastPlayableDelay) return kLastPlayableDelay;
    return v;
}

// Returns true only when the file was written. A delay out of range, such as the 0 that stands for
// no stored value, leaves the file as it is.
bool write_gif_delay(const ST_DEV* record, int delay) {
    if (!record || delay < kFirstPlayableDelay || delay > kLastPlayableDelay) return false;
    int32_t v = delay;
    const std::string path = gif_delay_path(record);
    // A store that could not be read earlier is not overwritten, so its contents are not lost to a
    // default.
    if (keep_refused_store(path)) return false;
    if (base::AtomicWriteFile(path, &v, 4, 0600)) return true;
    pfnLog("write_gif_delay: not written, errno=%d", errno);
    note_store_not_kept(path);
    return false;
}

CScreenView::CScreenView() = default;

// The delay is saved first, while the record and the value are still at hand. The thread uses
// members of this object, so it has to be joined before any of them is destroyed.
CScreenView::~CScreenView() {
    write_gif_delay(m_pDev, m_nDelay.load());
    m_pOverlay.reset();
    // The play thread is told to stop and joined before the frames it counts go.
    m_bStopping = true;
    // The event exists only if the window was created once. Setting it ends a wait at once, which
    // could otherwise last as long as the frame delay, up to 65 seconds.
    if (m_pStopEvent) m_pStopEvent->Set();
    m_thPlay.Join();
    if (m_hWnd) DestroyWindow();
    ClearFrames();
}

BOOL CScreenView::Create(CWnd* parent, ST_DEV* record) {
    if (!parent || !parent->m_hWnd) return FALSE;
    // Set before CreateEx, because WM_CREATE arrives during that call and loads this record's
    // frames and delay.
    m_pDev = record;
    return CreateEx(0, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, m_rcWindow, parent->m_hWnd, 104);
}

// The map is keyed by bitmap address, so it must be emptied with the list: a new bitmap could get
// the address of a freed one and inherit its file number.
void CScreenView::ClearFrames() {
    m_listImg.m_list.RemoveAll();
    m_mapFileIndex.clear();
    m_nFrameCount = 0;
}

// Throws the list away and rebuilds it from the files, which also serves to undo changes after a
// failed write. All earlier bitmap pointers become invalid.
void CScreenView::ReloadFrames() {
    ClearFrames();
    // The end of the file numbers to try, itself excluded: the definition's frame limit, but never
    // above kMaxScreenImageIndex.
    int last = kMaxScreenImageIndex;
    if (m_pDev && m_pDev->pVar) last = std::min(m_pDev->pVar->MaxScreenFrame, kMaxScreenImageIndex);
    // The screen's size from the definition, else the one the page gave the view.
    int w = m_nScreenW, h = m_nScreenH;
    if (m_pDev && m_pDev->pVar && m_pDev->pVar->siScreen.cx > 0 && m_pDev->pVar->siScreen.cy > 0) {
        w = (int)m_pDev->pVar->siScreen.cx;
        h = (int)m_pDev->pVar->siScreen.cy;
    }
    for (int i = 0; i < last; ++i) {
        const std::string path = get_screen_image_path(i, m_pDev);
        // On a screen of 128 by 64 a file may measure up to 512 by 256. Without a known screen
        // size no bound is applied.
        ui::Bitmap b = w > 0 && h > 0 ? ui::LoadBitmapFile(path, kFrameSideBound * w, kFrameSideBound * h)
                                      : ui::LoadBitmapFile(path);
        // With files 0 and 2 present and 1 missing, the list holds frames 0 and 1, and the map
        // ties the second one to file 2.
        if (b.Width() == 0) continue;  // missing, unreadable or too large: later files move up
        auto* item = new ui::Bitmap(std::move(b));
        if (m_listImg.m_list.AddTail(item))
            m_mapFileIndex[item] = i;
        else
            delete item;
    }
    // Published only after the list is complete; the play thread wraps its index by this number.
    m_nFrameCount = m_listImg.m_list.count;
}

// Replaces the overlay and fits it to the screen by its longer side. An empty path or a picture
// that cannot be loaded leaves no overlay.
void CScreenView::OpenPicture(const std::string& path) {
    m_pOverlay.reset();
    ui::Bitmap pic = path.empty() ? ui::Bitmap() : ui::LoadBitmapFile(path);
    if (pic.Width() > 0 && pic.Height() > 0) {
        int w = pic.Width(), h = pic.Height();
        const float ratio = (float)w / (float)h;
        float scale = 1.0f;
        int nw = w, nh = h;
        // A wide picture is measured by width, a tall or square one by height, and shrunk to one
        // pixel less than the screen. On a screen of 128 by 64, 640 by 320 becomes 127 by 63 with
        // a scale of about 0.198, and 200 by 400 becomes 31 by 63 with 0.155.
        if (w > h) {
            if (w > m_nScreenW) {
                nw = m_nScreenW - 1;
                nh = (int)((float)nw / ratio);
                scale = (float)nw / (float)w;
            }
        } else if (h > m_nScreenH) {
            nh = m_nScreenH - 1;
            nw = (int)((float)nh * ratio);
            scale = (float)nw / (float)w;
        }
        const int p = Pitch();
        // The rectangle is in view pixels, so the size in screen pixels is multiplied by the
        // pitch: 127 by 63 at a pitch of 4 covers 508 by 252.
        m_rcOverlay = RECT{0, 0, nw * p, nh * p};
        m_fOverlayScale = scale;
        m_pOverlay = std::make_unique<ui::Bitmap>(std::move(pic));
    }
    if (m_hWnd) Invalidate(FALSE);
}

void CScreenView::ResetCaption() {
    m_rcCaption.left = 10;
    m_rcCaption.top = 10;
    m_strCaption.clear();
    if (m_hWnd) Invalidate(FALSE);
}

// Paints the overlay into the current frame or into all of them, then writes the changed ones to
// their files. The overlay is used up on success and kept when the write fails.
void CScreenView::ApplyPicture(BOOL allFrames) {
    if (!m_pOverlay) return;
    RECT win{};
    if (m_hWnd) GetClientRect(&win);
    // The real window width counts, as scaling may have changed it; the planned rectangle is only
    // the fallback.
    const int viewW = win.right > 0 ? win.right : m_rcWindow.right - m_rcWindow.left;
    if (viewW <= 0 || m_nScreenW <= 0) return;
    // Converts view pixels to screen pixels. With 128 screen pixels in a view 512 wide, s is 0.25,
    // so an overlay at 40 and 200 wide is painted at 10 and 50 wide.
    const float s = (float)m_nScreenW / (float)viewW;
    // The painted frames go back into the files they were read from, all of them as one set.
    std::vector<FrameFile> files;
    int i = 0;
    for (MYLIST_NODE* n = m_listImg.m_list.head; n && n->item; n = n->next, ++i) {
        // With all frames painted, the current index moves along and ends on the last one.
        if (allFrames)
            m_nCurIndex = i;
        else if (i != m_nCurIndex.load())
            continue;
        auto* frame = static_cast<ui::Bitmap*>(n->item);
        ui::MemCanvas mc(frame->Width(), frame->Height());
        mc.DrawBitmap(*frame, RECT{0, 0, frame->Width(), frame->Height()}, RECT{0, 0, frame->Width(), frame->Height()});
        // The width and height are truncated on their own and added to the truncated corner, so
        // the painted size does not depend on where the overlay stands.
        const RECT dst{(int)(s * m_rcOverlay.left), (int)(s * m_rcOverlay.top),
                       (int)(s * m_rcOverlay.left) + (int)(s * (m_rcOverlay.right - m_rcOverlay.left)),
                       (int)(s * m_rcOverlay.top) + (int)(s * (m_rcOverlay.bottom - m_rcOverlay.top))};
        mc.DrawBitmap(*m_pOverlay, dst, RECT{0, 0, m_pOverlay->Width(), m_pOverlay->Height()});
        auto* painted = new ui::Bitmap(mc.ToBitmap());
        // The painted bitmap has a new address, so the file number moves to a new key. A frame
        // missing from the map falls back to its position in the list.
        auto at = m_mapFileIndex.find(frame);
        const int file = at != m_mapFileIndex.end() ? at->second : i;
        if (at != m_mapFileIndex.end()) m_mapFileIndex.erase(at);
        files.push_back(FrameFile{file, painted});
        m_mapFileIndex[painted] = file;
        // The list does not free an item that is replaced in its node, so the old frame is deleted
        // by hand, after its pixels were drawn into the canvas. The entries in files point to the
        // painted bitmaps, which the list now owns.
        delete frame;
        n->item = painted;
    }
    if (!files.empty() && write_frame_files(m_pDev, files, {}) == FrameFilesResult::WriteFailed) {
        // The files stand as they were: so do the list and the overlay, for another try.
        ReloadFrames();
        if (m_hWnd) Invalidate(FALSE);
        show_msg(get_ui_text("tc_screen_write_failed"), nullptr, m_hWnd);
        return;
    }
    // Invalidate only queues the paint, so it runs after the overlay is gone and shows the frames
    // alone.
    if (m_hWnd) Invalidate(FALSE);
    m_pOverlay.reset();
    m_strCaption.clear();
}

// Writes one frame as a PNG and several as an animated GIF, whatever the path's extension says. An
// empty list or path returns false without a message; a failed write is logged and shown.
bool CScreenView::ExportTo(const std::string& path) {
    const int n = m_listImg.m_list.count;
    if (n <= 0 || path.empty()) return false;
    ui::Bitmap* first = find_frame(&m_listImg, 0);
    if (!first) return false;
    bool written = false;
    if (n == 1) {
        written = save_png(first, path) != 0;
    } else {
        GifWriter w;
        const int delay = m_nDelay.load();
        // GIF counts delays in hundredths of a second, so 95 ms becomes 9. With a delay of 0 the
        // writer's own default stays.
        if (delay > 0) w.m_nDelay = (int)(delay / 10.0);
        if (w.Open(path)) {
            // The animation takes its size from the first frame.
            w.m_nWidth = first->Width();
            w.m_nHeight = first->Height();
            for (ui::Bitmap* b : m_listImg.m_list.Items<ui::Bitmap>()) w.AddFrame(b);
            written = w.Save() != 0;
        }
    }
    if (!written) {
        // The writers write a temporary file and rename it: a failure leaves nothing behind.
        pfnLog("Export: %s not written, errno=%d", path.c_str(), errno);
        show_msg(get_ui_text("tc_screen_export_failed"), nullptr, m_hWnd);
    }
    return written;
}

void CScreenView::Export() {
    const int n = m_listImg.m_list.count;
    if (n <= 0) return;
    // The same test as in ExportTo, so the extension offered matches the format written.
    const bool one = n == 1;
    CFileDialog dlg(false, one ? "png" : "gif", one ? "NewPNG" : "NewGIF", OFN_OVERWRITEPROMPT,
                    one ? "png(*.png)|*.png|" : "gif(*.gif)|*.gif|", m_hWnd,
                    one ? "screen export png" : "screen export gif");
    if (dlg.DoModal() != IDOK) return;
    ExportTo(dlg.GetPathName());
}

// Draws each pixel of bmp as a square of m_nLatticeW, starting at sx0, sy0 and cut to rc. Both are
// in view pixels.
void CScreenView::DrawLattice(ui::Canvas& dc, const ui::Bitmap& bmp, int sx0, int sy0, const RECT& rc) const {
    const int rw = rc.right - rc.left, rh = rc.bottom - rc.top;
    if (rw <= 0 || rh <= 0) return;
    // The squares are written into one bitmap, kept from paint to paint, and drawn once: a fill per
    // square, or a new bitmap each time, costs many times more.
    ui::Bitmap& out = m_bmpLattice;
    if (out.Width() != rw || out.Height() != rh) out = ui::Bitmap(rw, rh);
    ui::ARGB* px = out.MutablePixels();
    // Filled with opaque black first: what the squares leave uncovered becomes the grid lines.
    std::fill(px, px + (size_t)rw * rh, 0xFF000000u);
    // With squares of 3 and a pitch of 4, pixel 2 covers columns 8 to 10 and column 11 stays
    // black.
    const int p = Pitch(), side = m_nLatticeW;
    int sy = sy0;
    for (int y = 0; y < bmp.Height() && sy < rc.bottom; ++y, sy += p) {
        const ui::ARGB* row = bmp.Row(y);
        int sx = sx0;
        for (int x = 0; x < bmp.Width() && sx < rc.right; ++x, sx += p) {
            // Alpha is forced to full, so a transparent pixel appears in its plain colour and does
            // not let the background through.
            const ui::ARGB c = row[x] | 0xFF000000;
            // Squares at the border are clipped to rc; without this the loops below would write
            // outside the buffer, which is exactly as large as rc.
            const int x0 = std::max(sx, (int)rc.left), x1 = std::min(sx + side, (int)rc.right);
            const int y0 = std::max(sy, (int)rc.top), y1 = std::min(sy + side, (int)rc.bottom);
            for (int yy = y0; yy < y1; ++yy) {
                ui::ARGB* line = px + (size_t)(yy - rc.top) * rw;
                for (int xx = x0; xx < x1; ++xx) line[xx - rc.left] = c;
            }
        }
    }
    dc.DrawBitmap(out, rc, RECT{0, 0, rw, rh}, ui::Interp::Nearest);
}

void CScreenView::Draw(ui::Canvas& dc) {
    RECT c{};
    GetClientRect(&c);
    dc.FillSolidRect(c, 0);
    // A scaled window need not be a whole multiple of the pitch, so the grid is drawn at its plain
    // size there and stretched afterwards.
    if (m_bDrawLatticeLine && gVar.nScaleLevel != 0) {
        DrawScaledLattice(dc);
        return;
    }
    // Read once, because the play thread may change the index between the test and the lookup.
    const int cur = m_nCurIndex.load();
    ui::Bitmap* frame = (cur >= 0 && cur < kMaxScreenImageIndex) ? find_frame(&m_listImg, cur) : nullptr;
    if (frame) {
        if (m_bDrawLatticeLine)
            DrawLattice(dc, *frame, 0, 0, c);
        else
            dc.DrawBitmap(*frame, stretched(c, frame->Width()), RECT{0, 0, frame->Width(), frame->Height()});
    }
    if (m_pOverlay) {
        if (m_bDrawLatticeLine) {
            // The lattice takes one bitmap pixel per square, so the overlay is first brought to
            // its size in screen pixels.
            auto scaled = scale_bitmap(m_pOverlay.get(), m_fOverlayScale);
            if (scaled) DrawLattice(dc, *scaled, m_rcOverlay.left, m_rcOverlay.top, m_rcOverlay);
        } else {
            dc.DrawBitmap(*m_pOverlay, stretched(m_rcOverlay, m_pOverlay->Width()),
                          RECT{0, 0, m_pOverlay->Width(), m_pOverlay->Height()});
        }
        dc.FrameRect(m_rcOverlay, kOverlayFrame);
    }
}

// Works in three steps: frame and overlay are composed at the screen's own resolution, the result
// is drawn as a lattice at the unscaled pitch, and that picture is stretched to the window.
void CScreenView::DrawScaledLattice(ui::Canvas& dc) {
    RECT c{};
    GetClientRect(&c);
    const int W = m_nScreenW, H = m_nScreenH;
    if (W <= 0 || H <= 0 || c.right <= 0) return;  // no screen size: nothing to draw
    ui::MemCanvas comp(W, H);
    comp.FillSolidRect(RECT{0, 0, W, H}, 0);
    const int cur = m_nCurIndex.load();
    ui::Bitmap* frame = (cur >= 0 && cur < kMaxScreenImageIndex) ? find_frame(&m_listImg, cur) : nullptr;
    if (frame)
        comp.DrawBitmap(*frame, stretched(RECT{0, 0, W, H}, frame->Width()),
                        RECT{0, 0, frame->Width(), frame->Height()});
    if (m_pOverlay) {
        // Window pixels per screen pixel: 640 over 128 gives 5, so an overlay at 50 is composed at
        // 10.
        const float m = (float)c.right / (float)W;
        const RECT r{(int)(m_rcOverlay.left / m), (int)(m_rcOverlay.top / m),
                     (int)(m_rcOverlay.left / m) + (int)((m_rcOverlay.right - m_rcOverlay.left) / m),
                     (int)(m_rcOverlay.top / m) + (int)((m_rcOverlay.bottom - m_rcOverlay.top) / m)};
        comp.DrawBitmap(*m_pOverlay, stretched(r, m_pOverlay->Width()),
                        RECT{0, 0, m_pOverlay->Width(), m_pOverlay->Height()});
        comp.FrameRect(r, kOverlayFrame);
    }
    const int cell = Pitch();
    ui::MemCanvas unscaled(cell * W, cell * H);
    DrawLattice(unscaled, comp.ToBitmap(), 0, 0, RECT{0, 0, cell * W, cell * H});
    dc.DrawBitmap(unscaled.ToBitmap(), stretched(c, cell * W), RECT{0, 0, cell * W, cell * H});
}

void CScreenView::OnLButtonDown(POINT pt) {
    if (!m_pOverlay || !PtInRect(m_rcOverlay, pt)) return;
    m_nDragMode = 1;
    // The grip is kept relative to the overlay's corner so that it does not jump to the pointer.
    // Capturing the mouse lets the drag go on outside the window.
    m_ptAnchor = POINT{pt.x - m_rcOverlay.left, pt.y - m_rcOverlay.top};
    SetCapture(m_hWnd);
}

void CScreenView::OnMouseMove(POINT pt) {
    if (m_nDragMode != 1) return;
    const int p = Pitch();
    const int w = m_rcOverlay.right - m_rcOverlay.left, h = m_rcOverlay.bottom - m_rcOverlay.top;
    // Moves in whole pitches to stay on the grid: pointer 30, grip 5 and pitch 4 give 25 / 4 = 6,
    // so the left edge is 24. The size is taken beforehand and put back unchanged.
    m_rcOverlay.left = p * ((pt.x - m_ptAnchor.x) / p);
    m_rcOverlay.top = p * ((pt.y - m_ptAnchor.y) / p);
    m_rcOverlay.right = m_rcOverlay.left + w;
    m_rcOverlay.bottom = m_rcOverlay.top + h;
    Invalidate(FALSE);
}

void CScreenView::OnLButtonUp() {
    if (m_nDragMode == 0) return;
    ReleaseCapture();
    m_nDragMode = 0;
    Invalidate(FALSE);
}

// Zooms by a tenth for a single notch of 120 either way; other deltas leave the scale alone.
// Shrinking stops once the overlay is no wider than five lattice squares, and nothing happens
// during a drag.
void CScreenView::OnMouseWheel(int delta) {
    if (m_nDragMode != 0 || !m_pOverlay) return;
    if (delta == 120)
        m_fOverlayScale = (float)(m_fOverlayScale * (double)1.1f);
    else if (delta == -120 && m_rcOverlay.right - m_rcOverlay.left > 5 * m_nLatticeW)
        m_fOverlayScale = (float)(m_fOverlayScale * (double)0.9f);
    const int p = Pitch();
    // Truncated to screen pixels before the pitch is applied, so the overlay ends on the grid: 640
    // wide at 0.22 gives 140, times 4 is 560. The upper left corner stays put.
    const int nw = p * (int)(m_fOverlayScale * m_pOverlay->Width());
    const int nh = p * (int)(m_fOverlayScale * m_pOverlay->Height());
    // A side that rounds down to nothing is not taken over, and the rectangle keeps its last size.
    if (nw > 1 && nh > 1) {
        m_rcOverlay.right = m_rcOverlay.left + nw;
        m_rcOverlay.bottom = m_rcOverlay.top + nh;
    }
    Invalidate(FALSE);
}

// Returns FALSE during a drag, which leaves the message to the base class; otherwise the cursor
// tells whether the overlay can be gripped here.
BOOL CScreenView::OnSetCursor() {
    if (m_nDragMode != 0) return FALSE;
    POINT pt{};
    ::GetCursorPos(&pt);
    ::ScreenToClient(m_hWnd, &pt);
    const bool over = m_pOverlay && PtInRect(m_rcOverlay, pt);
    ::SetCursor(LoadCursor(nullptr, over ? IDC_SIZEALL : IDC_ARROW));
    return TRUE;
}

// Runs on its own thread until the stop event, the stop flag or the loss of the window ends it. It
// shares only atomics and the event with the UI thread and leaves the painting to it.
void CScreenView::PlayThread(HWND wnd, base::Event* stop) {
    for (;;) {
        while (m_bPlay.load() == 0) {
            // While not playing, the thread looks again every 500 ms; the event ends this wait
            // early.
            if (stop->Wait(500) || m_bStopping) return;
        }
        if (!::IsWindow(wnd)) return;
        int next = m_nCurIndex.load() + 1;
        // Wraps after the last frame, and also settles on 0 when the list is empty or has become
        // shorter.
        if (next >= m_nFrameCount.load()) next = 0;
        m_nCurIndex = next;
        // Read in every round, so a newly typed delay counts from the next frame on.
        const int delay = m_nDelay.load();
        if (stop->Wait((DWORD)std::max(0, delay)) || m_bStopping) return;
        if (!::IsWindow(wnd)) return;
        ::InvalidateRect(wnd, nullptr, FALSE);
    }
}

LRESULT CScreenView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE: {
            LRESULT r = CWnd::WindowProc(msg, wParam, lParam);
            // Frames and delay are loaded before the thread starts, so its first round already
            // finds a valid count and delay.
            ReloadFrames();
            m_nDelay = read_gif_delay(m_pDev);
            if (!m_pStopEvent) {
                m_pStopEvent = std::make_unique<base::Event>(false, false);
                // The thread is handed the handle and the event: the window's own handle is cleared on the UI
                // thread when the window goes, while the thread may still be starting.
                m_thPlay.Start([this, wnd = m_hWnd, stop = m_pStopEvent.get()] { PlayThread(wnd, stop); },
                               "ScreenPlayThread");
            }
            return r;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(m_hWnd, &ps);
            if (!dc) return 0;
            RECT c{};
            GetClientRect(&c);
            // Painted in memory and copied in one go; together with the skipped erasing this keeps
            // a playing animation from flickering.
            ui::MemCanvas mem(std::max(1, (int)c.right), std::max(1, (int)c.bottom));
            Draw(mem);
            dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
            EndPaint(m_hWnd, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN:
            OnLButtonDown(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_MOUSEMOVE:
            OnMouseMove(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_LBUTTONUP:
            OnLButtonUp();
            return 0;
        case WM_MOUSEWHEEL:
            OnMouseWheel(GET_WHEEL_DELTA_WPARAM(wParam));
            return 0;
        case WM_SETCURSOR:
            // TRUE ends the handling here, as the default one would set the window's own cursor
            // over the one just chosen.
            if (OnSetCursor()) return TRUE;
            break;
        default:
            break;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
