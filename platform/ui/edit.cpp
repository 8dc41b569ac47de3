// The edit control (see edit.h).
#include "platform/ui/edit.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"
#include "platform/ui/focus_notice.h"
#include "platform/ui/ime.h"
#include "platform/ui/input.h"
#include "platform/ui/ui.h"

namespace {

// Id of the caret timer: Restart starts it and WM_TIMER compares against it, so a timer with
// another id goes on to CWnd::WindowProc.
constexpr UINT_PTR kBlinkTimer = 0xE0C1;
// One below the largest int. EM_LIMITTEXT maps 0 and larger values to it, so the limit always fits
// the int arithmetic in Replace.
constexpr int kLargestLimit = 0x7FFFFFFE;
constexpr int kDefaultLimit = 32767;
constexpr COLORREF kHighlight = RGB(0, 120, 215);
constexpr COLORREF kHighlightText = RGB(255, 255, 255);

// A character beyond U+FFFF takes two UTF-16 units, a high one then a low one: U+1F600 is D83D
// DE00. Caret moves, cuts and masking test for the pair so that it is not split.
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// Units from 0x80 up count as letters, and so do both halves of a surrogate pair. The bit 0x20
// folds ASCII capitals: 'A' (0x41) becomes 'a' (0x61).
bool IsWordChar(char16_t c) {
    return c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
}

// A key other than a modifier, a lock or a mouse button is held.
bool CharacterKeyDown() {
    // Starts at 0x08 because the mouse buttons have lower key codes.
    for (int vk = 0x08; vk <= 0xFE; ++vk) {
        switch (vk) {
            case VK_SHIFT:
            case VK_CONTROL:
            case VK_MENU:
            case VK_LSHIFT:
            case VK_RSHIFT:
            case VK_LCONTROL:
            case VK_RCONTROL:
            case VK_LMENU:
            case VK_RMENU:
            case VK_LWIN:
            case VK_RWIN:
            case VK_CAPITAL:
            case VK_NUMLOCK:
            case VK_SCROLL:
                // Goes on with the for loop, as a switch has no continue of its own; the modifier
                // or lock is skipped without being tested.
                continue;
        }
        if (GetKeyState(vk) & 0x8000) return true;
    }
    return false;
}

// The static is built on first use, and SetEditMenuLook writes through the returned reference.
// While the function is empty, Open falls back to a default EditMenuLook.
std::function<ui::EditMenuLook()>& MenuLook() {
    static std::function<ui::EditMenuLook()> look;
    return look;
}

// The right-click menu of an edit: cut, copy, paste and select all, a row that cannot act greyed.
// A click on a row acts on the edit through its messages; a press anywhere else, Esc, the capture
// or the desktop focus going elsewhere close it. It holds the capture while open.
class EditMenu : public CWnd {
public:
    // The order of the rows, and the index into kTexts, enabled_ and the texts of the look.
    // OpenMenu lists its flags in the same order, so a new command must be placed alike in each of
    // them.
    enum Command { kCut, kCopy, kPaste, kSelectAll, kCommands };

    // The window has to go while this object can still take its messages, and the focus watcher
    // holds this pointer.
    ~EditMenu() override { Close(); }

    // Measures the rows, places the menu by the pointer, creates the window and takes the capture.
    // The same object serves every opening, so an earlier menu is closed first. Returns false when
    // the window cannot be created; then there is neither a capture nor a watcher to undo.
    bool Open(HWND edit, POINT screen, const bool enabled[kCommands]) {
        Close();
        edit_ = edit;
        // Asked for at each opening, so a look set later shows from the next menu on.
        look_ = MenuLook() ? MenuLook()() : ui::EditMenuLook{};
        ui::MemCanvas m(1, 1);
        m.SelectFont(ui::DefaultGuiFont());
        rowH_ = look_.rowH > 0 ? look_.rowH : (int)m.GetTextMetrics().tmHeight + 8;
        frame_ = std::max(0, look_.frame);
        int w = 0;
        for (int i = 0; i < kCommands; ++i) {
            enabled_[i] = enabled[i];
            if (look_.texts[i].empty()) look_.texts[i] = kTexts[i];
            w = std::max(w, (int)m.GetTextExtent(look_.texts[i]).cx);
        }
        // A positive width in the look wins over the measured one. Otherwise the widest text gets
        // an indent on both sides: 60 pixels of text give 60 + 2 * 24 = 108.
        w = look_.width > 0 ? look_.width : w + 2 * kIndent;
        const int h = kCommands * rowH_ + 2 * frame_;
        const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
        const int x = std::clamp((int)screen.x, 0, std::max(0, sw - w));
        // A menu that would pass the bottom of the screen opens upwards from the pointer: with a
        // screen of 600 and a height of 98, a click at 550 gives 452. The max keeps the upper
        // bound from falling below 0, which std::clamp requires.
        const int y = std::clamp(screen.y + h > sh ? (int)screen.y - h : (int)screen.y, 0, std::max(0, sh - h));
        HWND owner = edit;
        while (owner && (GetWindowStyle(owner) & WS_CHILD)) owner = ::GetParent(owner);
        hover_ = -1;
        // Created without activation, so the focus stays in the edit; the edit then hands its
        // key-downs to Key.
        if (!CreateEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, "", WS_POPUP | WS_VISIBLE,
                      RECT{x, y, x + w, y + h}, owner, 0))
            return false;
        ::SetCapture(m_hWnd);
        watch_ = ui::AddFocusLostWatcher([this](HWND) { Close(); });
        return true;
    }
    void Close() {
        // Releasing the capture or destroying the window can bring WM_CAPTURECHANGED, whose
        // handler calls Close again. The flag makes that nested call do nothing.
        if (closing_) return;
        closing_ = true;
        if (watch_) ui::RemoveFocusLostWatcher(watch_);
        watch_ = 0;
        if (m_hWnd) {
            if (::GetCapture() == m_hWnd) ::ReleaseCapture();
            DestroyWindow();
        }
        closing_ = false;
    }
    // The keys reach the edit, which has the focus: true when the menu took the key.
    bool Key(WPARAM vk) {
        // Steps over greyed rows and wraps at the ends: Down from row 3 gives (3 + 1) % 4 = 0. The
        // walk is limited to one full turn, so it ends even when no row is enabled.
        if (vk == VK_UP || vk == VK_DOWN) {
            int r = hover_;
            for (int n = 0; n < kCommands; ++n) {
                r = vk == VK_DOWN ? (r + 1) % kCommands : (r + kCommands - 1) % kCommands;
                if (enabled_[r]) break;
            }
            SetHover(r);
            return true;
        }
        // Enter is taken even when no enabled row is lit; the menu then stays open and the edit
        // gets no key.
        if (vk == VK_RETURN) {
            if (hover_ >= 0 && enabled_[hover_]) Act(hover_);
            return true;
        }
        // Any other key closes the menu. Only Esc counts as taken, so a letter or Home still does
        // its work in the edit.
        Close();
        return vk == VK_ESCAPE;
    }

    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        const POINT pt{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
        switch (msg) {
            case WM_PAINT:
                Paint();
                return 0;
            case WM_ERASEBKGND:
                return TRUE;
            case WM_MOUSEMOVE:
                SetHover(RowAt(pt));
                return 0;
            case WM_LBUTTONDOWN:
            case WM_RBUTTONDOWN:
            case WM_MBUTTONDOWN:
                // A press on a row does nothing yet; the row acts when the button is released.
                // With the capture held, presses outside the menu arrive here too, and RowAt gives
                // -1 for them.
                if (RowAt(pt) < 0) Close();
                return 0;
            case WM_LBUTTONUP:
            case WM_RBUTTONUP: {
                const int r = RowAt(pt);
                if (r >= 0 && enabled_[r]) Act(r);
                return 0;
            }
            case WM_CAPTURECHANGED:
                // lParam is the window that gains the capture, so the menu's own SetCapture does
                // not close it.
                if ((HWND)l != m_hWnd) Close();
                return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }

private:
    static constexpr const char* kTexts[kCommands] = {"Cut", "Copy", "Paste", "Select All"};
    static constexpr int kIndent = 24;

    int RowAt(POINT pt) const {
        RECT c;
        GetClientRect(&c);
        // Points above the first row are refused before the division, which rounds towards zero
        // and would turn a small negative distance into row 0. With a frame of 1 and rows of 24, y
        // = 50 gives 49 / 24 = 2, and y = 97 gives 4, past the last row, so -1.
        if (!PtInRect(c, pt) || pt.y < frame_) return -1;
        const int r = (int)(pt.y - frame_) / std::max(1, rowH_);
        return r < kCommands ? r : -1;
    }
    void SetHover(int r) {
        // Mouse moves within one row cause no repaint.
        if (r == hover_) return;
        hover_ = r;
        Invalidate(FALSE);
    }
    void Act(int r) {
        // After Close the function uses only locals, and the handle is tested again because
        // closing sends messages that can run other window code. The commands go as messages so
        // that a class derived from the edit can intercept them.
        const HWND edit = edit_;
        Close();
        if (!IsWindow(edit)) return;
        switch (r) {
            case kCut:
                ::SendMessage(edit, WM_CUT, 0, 0);
                break;
            case kCopy:
                ::SendMessage(edit, WM_COPY, 0, 0);
                break;
            case kPaste:
                ::SendMessage(edit, WM_PASTE, 0, 0);
                break;
            // Select All. EM_SETSEL leaves the primary selection alone, so the copy is sent
            // separately, as OwnPrimary does for other selections the user makes.
            default:
                ::SendMessage(edit, EM_SETSEL, 0, (LPARAM)-1);
                ::SendMessage(edit, WM_COPY, EDIT_PRIMARY, 0);
                break;
        }
    }
    void Paint() {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(m_hWnd, &ps);
        if (!dc) return;
        RECT c;
        GetClientRect(&c);
        // A look with its own painter draws the whole menu. It gets the row rectangles in the
        // geometry RowAt uses, so what it draws there matches what a click hits.
        if (look_.paint) {
            RECT rows[kCommands];
            for (int i = 0; i < kCommands; ++i)
                rows[i] = RECT{frame_, frame_ + i * rowH_, c.right - frame_, frame_ + (i + 1) * rowH_};
            look_.paint(dc, c, rows, look_.texts, hover_, enabled_);
            EndPaint(m_hWnd, &ps);
            return;
        }
        dc->FillSolidRect(c, RGB(255, 255, 255));
        dc->SelectFont(ui::DefaultGuiFont());
        dc->SetBkMode(TRANSPARENT);
        for (int i = 0; i < kCommands; ++i) {
            const RECT row{1, 1 + i * rowH_, c.right - 1, 1 + (i + 1) * rowH_};
            // The pointer can rest on a greyed row, but such a row is not highlighted.
            const bool lit = i == hover_ && enabled_[i];
            if (lit) dc->FillSolidRect(row, kHighlight);
            dc->SetTextColor(!enabled_[i] ? RGB(160, 160, 160) : lit ? kHighlightText : RGB(0, 0, 0));
            RECT t{row.left + kIndent, row.top, row.right, row.bottom};
            dc->DrawText(look_.texts[i], &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        }
        const COLORREF frame = RGB(160, 160, 160);
        dc->FillSolidRect(RECT{0, 0, c.right, 1}, frame);
        dc->FillSolidRect(RECT{0, c.bottom - 1, c.right, c.bottom}, frame);
        dc->FillSolidRect(RECT{0, 0, 1, c.bottom}, frame);
        dc->FillSolidRect(RECT{c.right - 1, 0, c.right, c.bottom}, frame);
        EndPaint(m_hWnd, &ps);
    }

    HWND edit_ = nullptr;
    bool enabled_[kCommands] = {};
    ui::EditMenuLook look_;
    int rowH_ = 0;
    int frame_ = 1;
    // -1 while no row is under the pointer or chosen by key.
    int hover_ = -1;
    // Id of the focus watcher, 0 when none is registered.
    int watch_ = 0;
    bool closing_ = false;
};

}  // namespace

// In milliseconds, the period given to SetTimer. Each tick flips the caret, so it is shown for 530
// ms and hidden for 530 ms.
UINT GetCaretBlinkTime() { return 530; }

// The state and behaviour behind CEdit. The UTF-16 text is the master, and positions in it are
// unit offsets; the window text holds the same content as UTF-8. Edits by key, paste or
// EM_REPLACESEL all pass through Replace, which applies the limit, writes the window text through
// Sync, scrolls and repaints through Changed, and tells the parent. WM_SETTEXT does this without
// the limit.
struct CEdit::Impl {
    CEdit* self;
    std::u16string text;
    std::string shown;  // the window text as last written
    // The anchor is the end of the selection that stays and the caret the end that moves, so the
    // anchor may be the larger one. Equal values mean no selection; SelMin and SelMax give the
    // ordered range.
    int anchor = 0, caret = 0;
    // Counted in UTF-16 units, not in characters or bytes.
    int limit = kDefaultLimit;
    // The offsets of the lines measured since the text, the font or the masking last changed.
    uint64_t version = 0;
    // One measured line. It is reused only while the version, font, masking and end all match; xs
    // has one entry more than the line has units, and its last entry is the width of the line.
    struct Measured {
        uint64_t version;
        HFONT font;
        bool password;
        int end;
        std::vector<int> xs;
    };
    mutable std::vector<std::pair<int, Measured>> measured;  // by line start
    // Laid-out pieces of lines by their text (for the font pieceFont).
    mutable std::unordered_map<std::string, std::vector<int>> pieces;
    mutable HFONT pieceFont = nullptr;
    mutable HFONT heightFont = nullptr;
    mutable int height = 0;
    HFONT font = nullptr;
    // The formatting rectangle in client coordinates: text is laid out in it and clipped to it.
    // While fmtSet is false it follows the client area; once EM_SETRECT or EM_SETRECTNP gave a
    // rectangle, DefaultRect leaves it alone.
    RECT fmt{};
    bool fmtSet = false;
    // scrollX is in pixels, scrollLine is the index of the line drawn at the top.
    int scrollX = 0, scrollLine = 0;
    bool focused = false, caretOn = false, dragging = false;
    // keyDownSeen is set by a key-down other than Shift, Ctrl or Alt and cleared by the next
    // character taken; WM_CHAR uses it when the input method is off.
    bool imeOn = true, keyDownSeen = false;
    // First half of a surrogate pair, kept until the WM_CHAR with the second half arrives.
    char16_t pendingHigh = 0;
    // The input method's unfinished composition as UTF-8. It is drawn at the caret but is not part
    // of text, so the offsets of the line do not include it.
    std::string preedit;
    // A byte offset into preedit, not a UTF-16 position.
    int preeditCursor = 0;
    std::unique_ptr<EditMenu> menu;

    explicit Impl(CEdit* s) : self(s) {}
    HWND h() const { return self->m_hWnd; }
    DWORD Style() const { return GetWindowStyle(h()); }
    bool Multi() const { return (Style() & ES_MULTILINE) != 0; }
    bool ReadOnly() const { return (Style() & ES_READONLY) != 0; }
    // The password style has no effect on a multi-line edit.
    bool Password() const { return (Style() & ES_PASSWORD) != 0 && !Multi(); }
    bool ImeActive() const { return imeOn && !Password(); }
    // A field that shows one line: a single-line edit, or a multi-line one whose formatting
    // rectangle holds less than two lines (the centred line of the program's fields).
    bool ShowsOneLine() const { return !Multi() || fmt.bottom - fmt.top < 2 * LineHeight(); }
    HFONT Font() const { return font ? font : ui::DefaultGuiFont(); }
    int SelMin() const { return std::min(anchor, caret); }
    int SelMax() const { return std::max(anchor, caret); }
    int Len() const { return (int)text.size(); }

    // To be called after every change of text. The new version makes the measured lines stale, and
    // shown must equal the window text, or the next Resync would take the difference for an
    // outside change and send the caret to the start.
    void Sync() {
        ++version;
        shown = base::Utf16ToUtf8(text);
        ::SetWindowText(h(), shown);
    }
    // The free SetWindowText changed the text without a message: take it as it is.
    void Resync() {
        // Runs before nearly every message. When the window text differs from shown it replaces
        // the text, puts caret and scroll at the start and sends no EN_CHANGE.
        std::string t = ::GetWindowText(h());
        if (t == shown) return;
        shown = t;
        text = base::Utf8ToUtf16(t);
        ++version;
        anchor = caret = 0;
        scrollX = scrollLine = 0;
    }
    // Only a child window has a parent to tell. The parent's handler runs before this returns and
    // may read or change the edit, so the state should be consistent by then.
    void Notify(WORD code) {
        HWND p = ::GetParent(h());
        if (p && (Style() & WS_CHILD)) ::SendMessage(p, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h()), code), (LPARAM)h());
    }

    // Lines as (start, end of content) in UTF-16 units; a single-line edit has one.
    std::vector<std::pair<int, int>> Lines() const {
        std::vector<std::pair<int, int>> v;
        if (!Multi()) {
            v.push_back({0, Len()});
            return v;
        }
        // A line end is LF with or without CR before it, and neither unit belongs to the content:
        // "ab\r\ncd" gives (0,2) and (4,6). Text ending in LF has an empty last line and an empty
        // text gives (0,0), so the result always has at least one line.
        int start = 0;
        for (int i = 0; i < Len(); ++i)
            if (text[i] == '\n') {
                int end = (i > start && text[i - 1] == '\r') ? i - 1 : i;
                v.push_back({start, end});
                start = i + 1;
            }
        v.push_back({start, Len()});
        return v;
    }
    // The last line that starts at or before pos. A position on a line end belongs to the line
    // before it.
    int LineOf(int pos) const {
        auto ls = Lines();
        int i = 0;
        while (i + 1 < (int)ls.size() && ls[i + 1].first <= pos) ++i;
        return i;
    }
    int LineHeight() const {
        // Measured once per font; WM_SETFONT clears heightFont to force a new measurement.
        if (heightFont != Font() || height <= 0) {
            ui::MemCanvas m(1, 1);
            m.SelectFont(Font());
            height = std::max<int>(1, m.GetTextMetrics().tmHeight);
            heightFont = Font();
        }
        return height;
    }
    // The x offset of every position of the line from its start (positions inside a surrogate pair
    // share the offset of the pair's start). A line is laid out once per change of the text: the
    // caret, the scroll and the paint all read the same offsets.
    std::vector<int> Offsets(int start, int end) const {
        const bool pw = Password();
        // The search also drops entries made for an older text, another font or the other masking,
        // so what remains is valid for the current state.
        for (auto it = measured.begin(); it != measured.end();) {
            const Measured& m = it->second;
            if (m.version != version || m.font != Font() || m.password != pw) {
                it = measured.erase(it);
                continue;
            }
            if (it->first == start && m.end == end) return m.xs;
            ++it;
        }
        std::vector<int> xs(end - start + 1, 0);
        ui::MemCanvas m(1, 1);
        m.SelectFont(Font());
        if (pw) {
            const int star = m.GetTextExtent("*").cx;
            int points = 0;
            for (int i = start; i <= end; ++i) {
                const int k = i - start;
                if (i > start && i < Len() && IsLow(text[i]) && IsHigh(text[i - 1])) {
                    xs[k] = xs[k - 1];
                    continue;
                }
                if (i > start && !IsLow(text[i - 1])) ++points;
                xs[k] = points * star;
            }
        } else {
            // The line as UTF-8 with the byte where each position starts.
            const std::string u8 = base::Utf16ToUtf8(std::u16string_view(text).substr(start, end - start));
            // Maps UTF-16 positions to bytes. For U+00E9, U+1F600, 'x' the positions 0 to 4 get
            // the bytes 0, 2, 2, 6, 7: both halves of the pair share the byte where the character
            // starts.
            std::vector<int> byteAt(end - start + 1, 0);
            int at = 0;
            for (int i = start; i < end; ++i) {
                byteAt[i - start] = std::min(at, (int)u8.size());
                const char16_t c = text[i];
                if (IsHigh(c) && i + 1 < end && IsLow(text[i + 1])) {
                    byteAt[i + 1 - start] = byteAt[i - start];
                    at += 4;
                    ++i;
                } else {
                    at += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;  // a lone surrogate is written as U+FFFD
                }
            }
            byteAt[end - start] = (int)u8.size();
            const std::vector<int> bx = PieceOffsets(m, u8);
            for (int k = 0; k <= end - start; ++k) xs[k] = bx[(size_t)byteAt[k]];
        }
        // Holds at most 64 lines; the one measured longest ago goes first.
        if (measured.size() >= 64) measured.erase(measured.begin());
        measured.push_back({start, Measured{version, Font(), pw, end, xs}});
        return xs;
    }
    // The offsets of every byte position of a line, from pieces of it that end after a space (or
    // at kPieceBytes): each piece is laid out once and kept by its text, so a change lays out the
    // piece it falls in and a long line costs one pass over its bytes.
    std::vector<int> PieceOffsets(ui::MemCanvas& m, const std::string& u8) const {
        constexpr size_t kPieceBytes = 96;
        // The pieces belong to one font, so a change of font empties the map. The count limit
        // keeps it from growing for as long as the user types.
        if (pieceFont != Font() || pieces.size() > 4096) {
            pieces.clear();
            pieceFont = Font();
        }
        std::vector<int> bx(u8.size() + 1, 0);
        int x = 0;
        // Each piece starts at x, the summed width of those before it. "ab cd" splits into "ab "
        // and "cd"; with widths 20 and 14, byte 3 gets 20 and byte 5 gets 34. A cut at the size
        // limit moves on past UTF-8 continuation bytes (10xxxxxx), so no character is divided.
        for (size_t i = 0; i < u8.size();) {
            size_t j = i;
            while (j < u8.size() && j - i < kPieceBytes && u8[j] != ' ') ++j;
            if (j < u8.size() && u8[j] == ' ') ++j;
            while (j < u8.size() && ((unsigned char)u8[j] & 0xC0) == 0x80) ++j;  // a whole character
            std::string piece = u8.substr(i, j - i);
            auto it = pieces.find(piece);
            if (it == pieces.end()) {
                std::vector<int> offsets = m.GetTextOffsets(piece);
                it = pieces.emplace(std::move(piece), std::move(offsets)).first;
            }
            const std::vector<int>& o = it->second;
            for (size_t k = 0; k < j - i; ++k) bx[i + k] = x + o[k];
            // The entry after the piece's last byte is its full width.
            x += o[j - i];
            i = j;
        }
        bx[u8.size()] = x;
        return bx;
    }
    // A negative argument measures the whole composition; otherwise only its first upToBytes
    // bytes, which gives the place of the cursor inside it.
    int PreeditWidth(int upToBytes = -1) const {
        if (preedit.empty()) return 0;
        ui::MemCanvas m(1, 1);
        m.SelectFont(Font());
        return m.GetTextExtent(upToBytes < 0 ? preedit : preedit.substr(0, upToBytes)).cx;
    }
    // The client x where a line starts. Alignment applies only to a line narrower than the
    // rectangle; a wider one starts at the left, moved by the scroll. For a rectangle from 1 to
    // 201 and a line of 60, centring gives 1 + 70 = 71 and right alignment 141.
    int LineX0(int lineWidth) const {
        int w = fmt.right - fmt.left;
        DWORD st = Style();
        if (lineWidth < w && (st & ES_CENTER)) return fmt.left + (w - lineWidth) / 2;
        if (lineWidth < w && (st & ES_RIGHT)) return fmt.right - lineWidth;
        return fmt.left - scrollX;
    }
    void DefaultRect() {
        if (fmtSet) return;
        RECT c{};
        ::GetClientRect(h(), &c);
        // One pixel is left free at each side; the max keeps the right edge from falling left of
        // the left edge in a very narrow window.
        fmt = RECT{c.left + 1, c.top, std::max(c.left + 1, c.right - 1), c.bottom};
    }

    // Prev and Next treat a surrogate pair and a CR LF as one step, so the caret never stops
    // inside either: in "ab\r\ncd" Prev(4) is 2 and Next(2) is 4.
    int Prev(int p) const {
        if (p <= 0) return 0;
        if (p >= 2 && IsLow(text[p - 1]) && IsHigh(text[p - 2])) return p - 2;
        if (p >= 2 && text[p - 1] == '\n' && text[p - 2] == '\r') return p - 2;
        return p - 1;
    }
    int Next(int p) const {
        if (p >= Len()) return Len();
        if (p + 1 < Len() && IsHigh(text[p]) && IsLow(text[p + 1])) return p + 2;
        if (p + 1 < Len() && text[p] == '\r' && text[p + 1] == '\n') return p + 2;
        return p + 1;
    }
    // Skips what is not a word, then the word itself: in "foo  bar" position 5 goes to 0.
    // WordRight works the other way round, word first and then the gap, so 0 goes to 5; its second
    // loop stops at a line end.
    int WordLeft(int p) const {
        while (p > 0 && !IsWordChar(text[p - 1])) p = Prev(p);
        while (p > 0 && IsWordChar(text[p - 1])) p = Prev(p);
        return p;
    }
    int WordRight(int p) const {
        while (p < Len() && IsWordChar(text[p])) p = Next(p);
        while (p < Len() && !IsWordChar(text[p]) && text[p] != '\r' && text[p] != '\n') p = Next(p);
        return p;
    }
    // Brings any offset into the text and moves one that falls inside a surrogate pair or a CR LF
    // back to its start: in "ab\r\ncd" 3 becomes 2. Callers index text and line offsets with the
    // result.
    int Clamp(int p) const {
        p = std::clamp(p, 0, Len());
        if (p > 0 && p < Len() && IsLow(text[p]) && IsHigh(text[p - 1])) --p;
        if (p > 0 && p < Len() && text[p] == '\n' && text[p - 1] == '\r') --p;
        return p;
    }

    // The caret's rectangle in client coordinates.
    RECT CaretRect() const {
        auto ls = Lines();
        int li = LineOf(caret);
        auto xs = Offsets(ls[li].first, ls[li].second);
        int lh = LineHeight();
        int pw = PreeditWidth();
        // The composition widens the line, which moves the start of a centred or right-aligned
        // one; Paint computes the same origin, so the caret and the text agree.
        int x0 = LineX0(xs.back() + pw);
        int x = x0 + xs[caret - ls[li].first] + PreeditWidth(preeditCursor);
        int y = fmt.top + (li - scrollLine) * lh;
        return RECT{x, y, x + 1, y + lh};
    }
    void EnsureVisible() {
        DefaultRect();
        auto ls = Lines();
        int li = LineOf(caret);
        int lh = LineHeight();
        // At least one row, so a rectangle lower than a line still shows the caret's line.
        int rows = std::max(1, (int)(fmt.bottom - fmt.top) / lh);
        if (li < scrollLine) scrollLine = li;
        if (li >= scrollLine + rows) scrollLine = li - rows + 1;
        auto xs = Offsets(ls[li].first, ls[li].second);
        int w = fmt.right - fmt.left;
        int pw = PreeditWidth();
        int lineW = xs.back() + pw;
        DWORD st = Style();
        // A short centred or right-aligned line is placed by LineX0 and needs no scroll.
        if (lineW < w && (st & (ES_CENTER | ES_RIGHT))) {
            scrollX = 0;
            return;
        }
        int cx = xs[caret - ls[li].first] + PreeditWidth(preeditCursor);
        // A caret that leaves the view on either side pulls the text a quarter of the width
        // further, so the next keys need no new scroll. With w = 200, scrollX = 350 and cx = 300
        // the scroll becomes 250; from scrollX = 0 with cx = 260 and a line of 400 it becomes 61 +
        // 50 = 111.
        if (cx < scrollX) scrollX = std::max(0, cx - w / 4);
        if (cx > scrollX + w - 1) scrollX = cx - w + 1 + std::min(w / 4, std::max(0, lineW - cx));
        // Takes the scroll back after the line got shorter. The extra pixel leaves room for the
        // caret at the end: a line of 260 in a width of 200 scrolls by 61 at most.
        scrollX = std::max(0, std::min(scrollX, std::max(0, lineW - w + 1)));
    }
    // Shows the caret at once and starts its blink period anew, so it stays visible while the user
    // types or moves.
    void Restart() {
        caretOn = focused;
        if (focused) ::SetTimer(h(), kBlinkTimer, GetCaretBlinkTime());
        UpdateIme();
    }
    // The scroll is settled first, because Restart passes the caret's rectangle to the input
    // method.
    void Changed(bool moved) {
        if (moved) EnsureVisible();
        Restart();
        ::InvalidateRect(h(), nullptr, FALSE);
    }
    // An edit without the focus stays silent, so it cannot overwrite the state of the window that
    // has it.
    void UpdateIme() {
        if (focused) ui::SetInputMethodState(h(), ImeActive(), CaretRect());
    }
    // Extending leaves the anchor where it is and hands the new selection to the desktop; a plain
    // move leaves the primary selection alone.
    void MoveTo(int p, bool extend) {
        caret = Clamp(p);
        if (!extend) anchor = caret;
        Changed(true);
        if (extend) OwnPrimary();
    }

    // Replaces [from, to) with ins within the limit. false when nothing changed.
    bool Replace(int from, int to, std::u16string ins) {
        // The replaced units free their room: with a limit of 10, 8 units present and 3 of them
        // replaced, 10 - 5 = 5 units fit. The room is negative when the limit was lowered below
        // the length; then nothing is inserted, but a selected range is still deleted.
        int room = limit - (Len() - (to - from));
        if ((int)ins.size() > room) {
            int keep = std::max(0, room);
            // A cut must not leave the first half of a surrogate pair at the end.
            if (keep > 0 && IsHigh(ins[keep - 1])) --keep;
            ins.resize(keep);
            Notify(EN_MAXTEXT);
            if (ins.empty() && from == to) return false;
        }
        if (ins.empty() && from == to) return false;
        text.replace(from, to - from, ins);
        // The caret is set before Changed scrolls to it, and EN_CHANGE comes last, so the parent's
        // handler finds the new text, window text and caret in place.
        anchor = caret = from + (int)ins.size();
        Sync();
        Changed(true);
        Notify(EN_CHANGE);
        return true;
    }
    bool ReplaceSelection(const std::u16string& ins) { return Replace(SelMin(), SelMax(), ins); }

    void Copy(bool primary = false) {
        // A masked field gives out no text, and an empty selection leaves the clipboard as it was.
        if (Password() || SelMin() == SelMax()) return;
        ui::Presenter* p = ui::GetPresenter();
        if (!p) return;
        const std::string s = base::Utf16ToUtf8(text.substr(SelMin(), SelMax() - SelMin()));
        if (primary)
            p->SetPrimaryText(s);
        else
            p->SetClipboardText(s);
    }
    // A selection the user made is the desktop's primary selection.
    void OwnPrimary() {
        // Sent as a message, so a derived class that handles WM_COPY sees this copy as well.
        if (SelMin() != SelMax()) ::SendMessage(h(), WM_COPY, EDIT_PRIMARY, 0);
    }
    void OpenMenu(POINT screen) {
        if (!menu) menu = std::make_unique<EditMenu>();
        // The flags are fixed while the menu is open. Cut, Copy and Paste test the state again
        // when they run, so a change in between cannot get round the read-only or password style.
        const bool sel = SelMin() != SelMax();
        const bool enabled[EditMenu::kCommands] = {sel && !ReadOnly() && !Password(), sel && !Password(), !ReadOnly(),
                                                   Len() > 0};
        menu->Open(h(), screen, enabled);
    }
    void Cut() {
        if (Password() || ReadOnly() || SelMin() == SelMax()) return;
        Copy();
        ReplaceSelection(u"");
    }
    void Paste(bool primary = false) {
        if (ReadOnly()) return;
        ui::Presenter* p = ui::GetPresenter();
        std::string s;
        if (!p || !(primary ? p->GetPrimaryText(&s) : p->GetClipboardText(&s))) return;
        std::u16string u = base::Utf8ToUtf16(s);
        if (!Multi()) {
            // One line: the text up to the first line end.
            size_t e = u.find_first_of(u"\r\n");
            if (e != std::u16string::npos) u.resize(e);
        } else {
            std::u16string n;  // every line end becomes CR LF
            for (size_t i = 0; i < u.size(); ++i) {
                // The CR of a CR LF is dropped and its LF then writes the pair, so "a\r\nb\rc\n"
                // becomes "a\r\nb\r\nc\r\n".
                if (u[i] == '\r' && i + 1 < u.size() && u[i + 1] == '\n') continue;
                if (u[i] == '\r' || u[i] == '\n') {
                    n += u"\r\n";
                    continue;
                }
                n += u[i];
            }
            u = n;
        }
        // A numeric field refuses the whole paste for one other character: "12a" inserts nothing.
        if (Style() & ES_NUMBER)
            for (char16_t c : u)
                if (c < '0' || c > '9') return;
        ReplaceSelection(u);
    }

    void LineMove(int delta, bool extend) {
        auto ls = Lines();
        int li = LineOf(caret);
        int to = std::clamp(li + delta, 0, (int)ls.size() - 1);
        // Already on the first or last line: the caret goes to the start or the end of the whole
        // text.
        if (to == li) {
            MoveTo(delta < 0 ? 0 : Len(), extend);
            return;
        }
        auto xs = Offsets(ls[li].first, ls[li].second);
        // The column is taken from the caret in pixels at each move and not remembered, so passing
        // through a short line changes it.
        int x = xs[caret - ls[li].first];
        MoveTo(ls[to].first + Nearest(ls[to].first, ls[to].second, x), extend);
    }
    // The position of the line nearest to offset x.
    int Nearest(int start, int end, int x) const {
        auto xs = Offsets(start, end);
        int best = 0;
        for (int i = 0; i <= end - start; ++i)
            if (std::abs(xs[i] - x) < std::abs(xs[best] - x)) best = i;
        return best;
    }
    int PosFromPoint(POINT pt) const {
        auto ls = Lines();
        int lh = LineHeight();
        int li = std::clamp(scrollLine + (int)(pt.y - fmt.top) / lh, 0, (int)ls.size() - 1);
        // Above the rectangle the division rounds towards zero and would name the top line. Going
        // one line higher lets a drag upwards scroll the text line by line.
        if (pt.y < fmt.top) li = std::max(0, scrollLine - 1);
        auto xs = Offsets(ls[li].first, ls[li].second);
        int x0 = LineX0(xs.back());
        return Clamp(ls[li].first + Nearest(ls[li].first, ls[li].second, pt.x - x0));
    }

    void OnKeyDown(WPARAM vk) {
        bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
        auto ls = Lines();
        switch (vk) {
            case VK_LEFT:
            case VK_UP:
                // In a single-line edit Up and Down fall through and act as Left and Right.
                if (vk == VK_UP && Multi()) return LineMove(-1, shift);
                // A plain arrow only drops the selection, going to the end of it that lies in the
                // arrow's direction.
                if (!shift && SelMin() != SelMax() && !ctrl) return MoveTo(SelMin(), false);
                return MoveTo(ctrl ? WordLeft(caret) : Prev(caret), shift);
            case VK_RIGHT:
            case VK_DOWN:
                if (vk == VK_DOWN && Multi()) return LineMove(1, shift);
                if (!shift && SelMin() != SelMax() && !ctrl) return MoveTo(SelMax(), false);
                return MoveTo(ctrl ? WordRight(caret) : Next(caret), shift);
            case VK_HOME:
                return MoveTo(ctrl ? 0 : ls[LineOf(caret)].first, shift);
            case VK_END:
                return MoveTo(ctrl ? Len() : ls[LineOf(caret)].second, shift);
            case VK_DELETE:
                if (shift) return (void)::SendMessage(h(), WM_CUT, 0, 0);
                if (ReadOnly()) return;
                if (SelMin() != SelMax()) {
                    ReplaceSelection(u"");
                    return;
                }
                // At the end of the text both targets equal the caret, and Replace returns without
                // a change.
                Replace(caret, ctrl ? WordRight(caret) : Next(caret), u"");
                return;
            case VK_INSERT:
                if (ctrl) ::SendMessage(h(), WM_COPY, 0, 0);
                if (shift) ::SendMessage(h(), WM_PASTE, 0, 0);
                return;
            case VK_TAB:
                // One line: Tab goes on to the next field (Shift+Tab to the one before).
                if (ShowsOneLine() && !ctrl) ui::FocusNextField(h(), shift);
                return;
        }
    }

    void OnChar(char16_t c) {
        // Ctrl with a letter arrives as the letter's number in the alphabet: A is 1, C is 3, V is
        // 0x16, X is 0x18.
        if (c == 0x01) {  // Ctrl+A
            anchor = 0;
            caret = Len();
            Changed(true);
            OwnPrimary();
            return;
        }
        // The clipboard keys go through the messages, so a derived field can refuse them.
        if (c == 0x03) return (void)::SendMessage(h(), WM_COPY, 0, 0);
        if (c == 0x16) return (void)::SendMessage(h(), WM_PASTE, 0, 0);
        if (c == 0x18) return (void)::SendMessage(h(), WM_CUT, 0, 0);
        if (ReadOnly()) return;
        // Prev takes a surrogate pair or a CR LF away as a whole; at the start of the text the
        // range is empty and nothing happens.
        if (c == 0x08) {
            if (SelMin() != SelMax())
                ReplaceSelection(u"");
            else
                Replace(Prev(caret), caret, u"");
            return;
        }
        if (c == 0x0D) {
            if (Multi()) ReplaceSelection(u"\r\n");
            return;
        }
        if (c == 0x09) {
            // A field of one line never holds a tab: its Tab moves the focus.
            if (!ShowsOneLine()) ReplaceSelection(u"\t");
            return;
        }
        if (c < 0x20 || c == 0x7F) return;
        // A character beyond U+FFFF comes as two WM_CHAR messages, and the text changes only with
        // the second. A low half with nothing pending is dropped, and an ordinary character
        // discards a pending high half.
        if (IsHigh(c)) {
            pendingHigh = c;
            return;
        }
        std::u16string ins;
        if (IsLow(c)) {
            if (!pendingHigh) return;
            ins += pendingHigh;
        }
        pendingHigh = 0;
        ins += c;
        if ((Style() & ES_NUMBER) && (c < '0' || c > '9')) return;
        ReplaceSelection(ins);
    }

    void Paint() {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h(), &ps);
        if (!dc) return;
        DefaultRect();
        // Read-only and disabled fields ask for the colours of a static control.
        bool stat = ReadOnly() || !IsWindowEnabled(h());
        dc->SetTextColor(stat && !IsWindowEnabled(h()) ? RGB(109, 109, 109) : RGB(0, 0, 0));
        dc->SetBkColor(RGB(255, 255, 255));
        // The colours set above are defaults that the handlers may change on the device context.
        // The control is asked first through the reflected message, and the parent only when that
        // gives no brush.
        auto br = (HBRUSH)::SendMessage(h(), stat ? OCM_CTLCOLORSTATIC : OCM_CTLCOLOREDIT, (WPARAM)dc, (LPARAM)h());
        HWND parent = ::GetParent(h());
        if (!br && parent && (Style() & WS_CHILD))
            br = (HBRUSH)::SendMessage(parent, stat ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, (WPARAM)dc, (LPARAM)h());
        // SetBkColor returns the colour it replaces, so setting 0 and putting the result back
        // reads the current background.
        COLORREF bk = dc->SetBkColor(0);
        dc->SetBkColor(bk);
        COLORREF fg = dc->GetTextColor();
        RECT c{};
        ::GetClientRect(h(), &c);
        dc->FillSolidRect(c, br ? br->color : bk);

        dc->SaveDC();
        dc->IntersectClipRect(fmt);
        dc->SelectFont(Font());
        dc->SetBkMode(TRANSPARENT);
        auto ls = Lines();
        int lh = LineHeight();
        // One row more than fits whole, for a line cut off at the bottom: a height of 40 with
        // lines of 16 gives 3.
        int rows = (int)(fmt.bottom - fmt.top) / lh + 1;
        int caretLine = LineOf(caret);
        bool showSel = focused && SelMin() != SelMax();
        int pw = PreeditWidth();
        for (int li = scrollLine; li < (int)ls.size() && li < scrollLine + rows; ++li) {
            const int start = ls[li].first, end = ls[li].second;
            auto xs = Offsets(start, end);
            bool here = li == caretLine && !preedit.empty();
            int x0 = LineX0(xs.back() + (here ? pw : 0));
            int y = fmt.top + (li - scrollLine) * lh;
            // Text after the caret is pushed right by the width of the composition drawn between.
            auto X = [&](int pos) { return x0 + xs[pos - start] + (here && pos > caret ? pw : 0); };
            auto piece = [&](int a, int b) {
                if (Password()) {
                    std::string s;
                    for (int i = a; i < b; ++i)
                        if (!IsLow(text[i])) s += '*';
                    return s;
                }
                return base::Utf16ToUtf8(text.substr(a, b - a));
            };
            // Only the part of a long line inside the formatting rectangle is drawn.
            int va = start, vb = end;
            // The binary searches need ascending offsets; a line where they run backwards
            // somewhere is drawn whole.
            if (std::is_sorted(xs.begin(), xs.end())) {
                // The left bound is lowered by the composition's width because text behind the
                // caret is drawn that much further right.
                const int left = (int)fmt.left - x0 - (here ? pw : 0), right = (int)fmt.right - x0;
                // The last position at or before the left edge: offsets in steps of 8 and an edge
                // at 100 give position 12 at 96. Before the first offset this is -1, which the
                // clamp below brings back to the start.
                va = start + (int)(std::upper_bound(xs.begin(), xs.end(), left) - xs.begin()) - 1;
                vb = start + (int)(std::lower_bound(xs.begin(), xs.end(), right) - xs.begin());
                va = Clamp(std::clamp(va, start, end));
                vb = std::clamp(vb, start, end);
                if (vb < end) vb = Next(vb);
            }
            auto draw = [&](int a, int b, COLORREF col) {
                a = std::max(a, va);
                b = std::min(b, vb);
                if (a >= b) return;
                dc->SetTextColor(col);
                dc->TextOut(X(a), y, piece(a, b));
            };
            int s0 = std::clamp(SelMin(), start, end), s1 = std::clamp(SelMax(), start, end);
            // Without the focus the selection is kept but not highlighted.
            if (!showSel) s0 = s1 = start;
            // During a composition the line is drawn in three parts: the text before the caret,
            // the underlined composition, and the text after it. The selection is not highlighted
            // there.
            if (here) {
                draw(start, caret, fg);
                dc->SetTextColor(fg);
                int px = x0 + xs[caret - start];
                dc->TextOut(px, y, preedit);
                dc->Line(px, y + lh - 1, px + pw, y + lh - 1, fg);
                draw(caret, end, fg);
            } else {
                draw(start, s0, fg);
                if (s1 > s0) {
                    dc->FillSolidRect(RECT{X(s0), y, X(s1), y + lh}, kHighlight);
                    draw(s0, s1, kHighlightText);
                }
                draw(s1, end, fg);
            }
        }
        if (focused && caretOn) dc->FillSolidRect(CaretRect(), fg);
        dc->RestoreDC();
        EndPaint(h(), &ps);
    }
};

CEdit::CEdit() : d_(new Impl(this)) {}
CEdit::~CEdit() {
    // The window goes first because WindowProc still uses d_ for the messages sent while it is
    // destroyed.
    if (m_hWnd) DestroyWindow();
    delete d_;
}

BOOL CEdit::Create(DWORD style, const RECT& rect, HWND parent, UINT id) {
    // CS_DBLCLKS is needed to get WM_LBUTTONDBLCLK, which selects a word.
    if (!CreateEx(0, "", style, rect, parent, id, CS_DBLCLKS)) return FALSE;
    d_->DefaultRect();
    return TRUE;
}

LRESULT CEdit::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    Impl& d = *d_;
    // Picks up a text set without a message before any handler uses positions in it.
    if (msg != WM_NCDESTROY && msg != WM_DESTROY && m_hWnd) d.Resync();
    switch (msg) {
        case WM_CREATE:
            d.DefaultRect();
            return CWnd::WindowProc(msg, wParam, lParam);
        case WM_SIZE:
            d.DefaultRect();
            d.EnsureVisible();
            return 0;
        case WM_PAINT:
            d.Paint();
            return 0;
        case WM_SETFOCUS:
            d.focused = true;
            d.Restart();
            ::InvalidateRect(m_hWnd, nullptr, FALSE);
            d.Notify(EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            d.focused = false;
            d.caretOn = false;
            d.dragging = false;
            // An unfinished composition is dropped and does not enter the text.
            d.preedit.clear();
            if (d.menu) d.menu->Close();
            ::KillTimer(m_hWnd, kBlinkTimer);
            // Resets the input method state, so a password field does not leave it off after
            // losing the focus.
            ui::SetInputMethodState(m_hWnd, true, RECT{});
            ::InvalidateRect(m_hWnd, nullptr, FALSE);
            d.Notify(EN_KILLFOCUS);
            return 0;
        case WM_TIMER:
            if (wParam != kBlinkTimer) break;
            d.caretOn = d.focused && !d.caretOn;
            if (!d.focused) ::KillTimer(m_hWnd, kBlinkTimer);
            ::InvalidateRect(m_hWnd, nullptr, FALSE);
            return 0;
        case WM_ENABLE:
            ::InvalidateRect(m_hWnd, nullptr, FALSE);
            return 0;
        case WM_SETCURSOR:
            SetCursor(IDC_IBEAM);
            return TRUE;
        case WM_GETDLGCODE: {
            LRESULT r = DLGC_HASSETSEL | DLGC_WANTCHARS | DLGC_WANTARROWS;
            // Asks for Enter and the other keys a dialog would otherwise take for itself.
            if (d.Multi() && (GetWindowStyle(m_hWnd) & ES_WANTRETURN)) r |= DLGC_WANTALLKEYS;
            return r;
        }
        case WM_SETTEXT:
            // The limit is not applied here, so the text may be longer than it; typing is then
            // refused until enough is deleted.
            d.text = base::Utf8ToUtf16(lParam ? (const char*)lParam : "");
            d.anchor = d.caret = 0;
            d.scrollX = d.scrollLine = 0;
            d.Sync();
            d.Changed(true);
            d.Notify(EN_CHANGE);
            return TRUE;
        case WM_GETTEXT: {
            // wParam: the buffer's size in bytes; the text is cut at a whole character.
            if (!lParam || wParam == 0) return 0;
            // One byte is kept for the terminating zero: a buffer of 4 gets "abc" from "abcd", and
            // the result is 3.
            std::string t = base::TruncateBytes(d.shown, (size_t)wParam - 1);
            std::copy(t.begin(), t.end(), (char*)lParam);
            ((char*)lParam)[t.size()] = 0;
            return (LRESULT)t.size();
        }
        case WM_GETTEXTLENGTH:
            return (LRESULT)d.shown.size();  // bytes of UTF-8, what a buffer needs
        case WM_SETFONT:
            d.font = (HFONT)wParam;
            // Emptied even when the handle is the same as before. The edit only keeps the handle
            // and never deletes the font.
            d.measured.clear();
            d.pieces.clear();
            d.heightFont = nullptr;
            d.EnsureVisible();
            if (lParam) ::InvalidateRect(m_hWnd, nullptr, FALSE);
            return 0;
        case WM_GETFONT:
            return (LRESULT)d.font;
        case WM_KEYDOWN:
            if (wParam != VK_SHIFT && wParam != VK_CONTROL && wParam != VK_MENU) d.keyDownSeen = true;
            // The open menu gets the key first; a key it does not take has closed it and goes on
            // to the edit.
            if (d.menu && d.menu->m_hWnd && d.menu->Key(wParam)) return 0;
            d.OnKeyDown(wParam);
            return 0;
        case WM_CHAR:
        case WM_IME_CHAR:
            if (!d.ImeActive()) {
                // Without the input method a character belongs to the key-down the field got.
                if (!d.keyDownSeen && CharacterKeyDown() && wParam >= 0x20) return 0;
            }
            d.keyDownSeen = false;
            d.OnChar((char16_t)wParam);
            return 0;
        case WM_IME_COMPOSITION: {
            std::string p;
            int cur = 0;
            // Without the focus, or with the input method off, the composition counts as empty.
            if (d.focused && d.ImeActive()) p = ui::GetPreedit(&cur);
            d.preedit = p;
            d.preeditCursor = std::clamp(cur, 0, (int)p.size());
            d.Changed(true);
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (::GetFocus() != m_hWnd) ::SetFocus(m_hWnd);
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            int p = d.PosFromPoint(pt);
            // Grows from the clicked position in both directions over word characters: in "foo
            // bar" position 5 selects 4 to 7.
            if (msg == WM_LBUTTONDBLCLK) {
                int a = p, b = p;
                while (a > 0 && IsWordChar(d.text[a - 1])) a = d.Prev(a);
                while (b < d.Len() && IsWordChar(d.text[b])) b = d.Next(b);
                d.anchor = a;
                d.caret = b;
                d.Changed(true);
                d.OwnPrimary();
                return 0;
            }
            d.MoveTo(p, (wParam & MK_SHIFT) != 0);
            d.dragging = true;
            ::SetCapture(m_hWnd);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (d.dragging) {
                // Only the caret moves, so the selection grows from the pressed position. The
                // primary selection is set once, on release.
                d.caret = d.PosFromPoint(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                d.Changed(true);
            }
            return 0;
        case WM_LBUTTONUP:
            if (d.dragging) {
                // Cleared before the capture is released, since that can bring WM_CAPTURECHANGED
                // to this window.
                d.dragging = false;
                if (::GetCapture() == m_hWnd) ::ReleaseCapture();
                d.OwnPrimary();
            }
            return 0;
        case WM_RBUTTONDOWN:
            if (::GetFocus() != m_hWnd) ::SetFocus(m_hWnd);
            return 0;
        case WM_RBUTTONUP: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ::ClientToScreen(m_hWnd, &pt);
            ::SendMessage(m_hWnd, WM_CONTEXTMENU, (WPARAM)m_hWnd, MAKELPARAM(pt.x, pt.y));
            return 0;
        }
        case WM_CONTEXTMENU:
            d.OpenMenu(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_MBUTTONDOWN:
            // The primary selection pasted at the pointer.
            if (::GetFocus() != m_hWnd) ::SetFocus(m_hWnd);
            d.MoveTo(d.PosFromPoint(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}), false);
            ::SendMessage(m_hWnd, WM_PASTE, EDIT_PRIMARY, 0);
            return 0;
        case WM_CAPTURECHANGED:
            d.dragging = false;
            return 0;
        case EM_GETSEL: {
            if (wParam) *(DWORD*)wParam = (DWORD)d.SelMin();
            if (lParam) *(DWORD*)lParam = (DWORD)d.SelMax();
            // The packed result has 16 bits for each end and stops at 65535; the pointers receive
            // the full values.
            return (LRESULT)MAKELPARAM(std::min(d.SelMin(), 0xFFFF), std::min(d.SelMax(), 0xFFFF));
        }
        case EM_SETSEL: {
            int s = (int)(std::intptr_t)wParam, e = (int)(std::intptr_t)lParam;
            // A negative start only drops the selection. A negative or too large end means the end
            // of the text, so 0 and -1 select everything. The view does not scroll; EM_SCROLLCARET
            // does that.
            if (s < 0) {
                d.anchor = d.caret;  // no selection; the caret stays
            } else {
                if (e < 0 || e > d.Len()) e = d.Len();
                d.anchor = d.Clamp(s);
                d.caret = d.Clamp(e);
            }
            d.Restart();
            ::InvalidateRect(m_hWnd, nullptr, FALSE);
            return 0;
        }
        case EM_SCROLLCARET:
            d.EnsureVisible();
            d.UpdateIme();
            ::InvalidateRect(m_hWnd, nullptr, FALSE);
            return TRUE;
        case EM_LIMITTEXT:
            // Text already longer than the new limit is kept.
            d.limit = wParam == 0 || wParam > (WPARAM)kLargestLimit ? kLargestLimit : (int)wParam;
            return 0;
        case EM_GETLIMITTEXT:
            return d.limit;
        case EM_SETRECTNP:
        case 0x00B3:  // EM_SETRECT: the same, with a repaint
            if (lParam) {
                d.fmt = *(const RECT*)lParam;
                d.fmtSet = true;
            } else {
                d.fmtSet = false;
                d.DefaultRect();
            }
            d.EnsureVisible();
            if (msg != EM_SETRECTNP) ::InvalidateRect(m_hWnd, nullptr, FALSE);
            return 0;
        case EM_GETRECT:
            if (lParam) *(RECT*)lParam = d.fmt;
            return 0;
        case EM_REPLACESEL:
            // The limit and the notifications apply as for typing, but the read-only style does
            // not stop it.
            d.ReplaceSelection(base::Utf8ToUtf16(lParam ? (const char*)lParam : ""));
            return 0;
        case EM_SETREADONLY: {
            DWORD st = GetWindowStyle(m_hWnd);
            SetWindowStyle(m_hWnd, wParam ? (st | ES_READONLY) : (st & ~ES_READONLY));
            ::InvalidateRect(m_hWnd, nullptr, FALSE);
            return TRUE;
        }
        case WM_CUT:
            d.Cut();
            return 0;
        case WM_COPY:
            d.Copy(wParam == EDIT_PRIMARY);
            return 0;
        case WM_PASTE:
            d.Paste(wParam == EDIT_PRIMARY);
            return 0;
        case WM_CLEAR:
            if (!d.ReadOnly()) d.ReplaceSelection(u"");
            return 0;
        case WM_DESTROY:
            ::KillTimer(m_hWnd, kBlinkTimer);
            if (d.menu) d.menu->Close();
            break;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}

void CEdit::SetSel(int start, int end, BOOL noScroll) {
    SendMessage(EM_SETSEL, (WPARAM)(std::intptr_t)start, (LPARAM)end);
    if (!noScroll) SendMessage(EM_SCROLLCARET);
}
void CEdit::GetSel(int& start, int& end) const {
    // This reads the state without a message, so it has to pick up an outside change itself.
    if (m_hWnd) d_->Resync();
    start = d_->SelMin();
    end = d_->SelMax();
}
void CEdit::ReplaceSel(const std::string& t) { SendMessage(EM_REPLACESEL, 0, (LPARAM)t.c_str()); }
void CEdit::LimitText(int max) { SendMessage(EM_LIMITTEXT, (WPARAM)std::max(0, max)); }
BOOL CEdit::SetReadOnly(BOOL ro) { return (BOOL)SendMessage(EM_SETREADONLY, ro); }
void CEdit::SetRectNP(const RECT& r) { SendMessage(EM_SETRECTNP, 0, (LPARAM)&r); }
void CEdit::GetRect(RECT* r) const { *r = d_->fmt; }
void CEdit::Cut() { SendMessage(WM_CUT); }
void CEdit::Copy() { SendMessage(WM_COPY); }
void CEdit::Paste() { SendMessage(WM_PASTE); }
void CEdit::Clear() { SendMessage(WM_CLEAR); }
void CEdit::SetWindowText(const std::string& t) { SendMessage(WM_SETTEXT, 0, (LPARAM)t.c_str()); }
void CEdit::SetFont(HFONT f, BOOL redraw) { SendMessage(WM_SETFONT, (WPARAM)f, redraw); }
HFONT CEdit::GetFont() const { return d_->font; }
void CEdit::EnableInputMethod(bool on) {
    d_->imeOn = on;
    if (!on) d_->preedit.clear();
    d_->UpdateIme();
}
const std::u16string& CEdit::Text16() const {
    if (m_hWnd) d_->Resync();
    return d_->text;
}
int CEdit::CaretPos() const { return d_->caret; }
bool CEdit::CaretShown() const { return d_->focused && d_->caretOn; }
std::string CEdit::PreeditShown() const { return d_->preedit; }
HWND CEdit::ContextMenu() const { return d_->menu ? d_->menu->m_hWnd : nullptr; }

// A key the menu does not take gives FALSE, so it is still dispatched to the edit with the menu
// already closed.
BOOL CEdit::PreTranslateMessage(MSG* msg) {
    // The open menu takes its keys before the boxes and pages above the edit filter them.
    if (msg->hwnd == m_hWnd && msg->message == WM_KEYDOWN && d_->menu && d_->menu->m_hWnd)
        return d_->menu->Key(msg->wParam) ? TRUE : FALSE;
    return CWnd::PreTranslateMessage(msg);
}

namespace ui {

void SetEditMenuLook(std::function<EditMenuLook()> look) { MenuLook() = std::move(look); }

namespace {

// What Tab can reach: a visible edit with the tab stop style that is not read-only. Other kinds of
// control fail the cast.
bool IsField(HWND h) {
    const DWORD st = GetWindowStyle(h);
    return (st & WS_TABSTOP) && !(st & ES_READONLY) && ::IsWindowVisible(h) &&
           dynamic_cast<CEdit*>(CWnd::FromHandle(h)) != nullptr;
}

// Depth first, a field before the fields inside it; the order of GetChildWindows becomes the Tab
// order.
void CollectFields(HWND parent, std::vector<HWND>* out) {
    for (HWND c : GetChildWindows(parent)) {
        // A disabled window keeps its children from the keys too.
        if (!::IsWindowEnabled(c)) continue;
        if (IsField(c)) out->push_back(c);
        CollectFields(c, out);
    }
}

}  // namespace

std::vector<HWND> FieldsOf(HWND scope) {
    std::vector<HWND> v;
    if (scope && IsWindow(scope)) CollectFields(scope, &v);
    return v;
}

HWND FieldScope(HWND field) {
    // The nearest dialog bounds the Tab order, even one that is itself a child window; without one
    // it is the top-level window.
    for (HWND h = ::GetParent(field); h && IsWindow(h); h = ::GetParent(h)) {
        if (dynamic_cast<CDialog*>(CWnd::FromHandle(h))) return h;
        if (!(GetWindowStyle(h) & WS_CHILD)) return h;  // the top-level window
    }
    return nullptr;
}

bool FocusFirstField(HWND scope) {
    const std::vector<HWND> fields = FieldsOf(scope);
    if (fields.empty()) return false;
    ::SetFocus(fields.front());
    return true;
}

bool FocusNextField(HWND field, bool back) {
    const std::vector<HWND> fields = FieldsOf(FieldScope(field));
    const auto at = std::find(fields.begin(), fields.end(), field);
    // The focus stays where it is when the field is not in the list, for instance because it is
    // read-only, or is the only one.
    if (at == fields.end() || fields.size() < 2) return false;
    // Wraps at both ends: with 3 fields, back from the first gives (0 + 3 - 1) % 3 = 2. Adding n
    // first keeps the unsigned index from going below zero.
    const size_t i = (size_t)(at - fields.begin()), n = fields.size();
    ::SetFocus(fields[back ? (i + n - 1) % n : (i + 1) % n]);
    return true;
}

}  // namespace ui
