/*
 * Shows an on-screen keyboard inside the key page and turns a click into a key choice. The keys
 * are either laid out and painted here, or come from vkb.png and vkb.ini as a picture child window
 * that reports clicks by message. Both paths fill m_dwFunID, m_byMask and m_byKey, and Pick hands
 * these to the page. CreateVkb has to come first: it makes the window and then sends the message
 * that loads the layout.
 */
#include "pages/keys/vkb_dlg.h"

#include <algorithm>

#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/kbdefs.h"
#include "core/keytable.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "pages/keys/key_dlg.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "shell/fonts.h"

namespace {

constexpr int kRowH = 22;
// The first row's caption sits above it, so this must stay larger than kRowH + kTopMargin or the
// layout could not move up.
constexpr int kFirstRowY = 30;
// The smallest cell height a label is shrunk to so that it fits inside its key.
constexpr int kMinLabelHeight = 9;
constexpr int kLabelMargin = 3;  // between a key's label and its inside edge
// Kept free above the captions and below the last row when the layout must move up to fit.
constexpr int kTopMargin = 2;
constexpr int kBottomMargin = 4;

// One row of the built-in layout: its y, the keys' width, and the keys (class << 24 | code for a
// function, else the key's code).
struct Row {
    int x, y, w;
    std::vector<DWORD> keys;
    std::vector<int> widths;  // per key where they differ (0: w)
};

// Fun(6, 102) gives 0x06000066; lay() splits it again into class and code.
constexpr DWORD Fun(DWORD cls, DWORD code) { return cls << 24 | code; }

// Both ends are included: Range(112, 117) gives six codes.
std::vector<DWORD> Range(DWORD first, DWORD last) {
    std::vector<DWORD> v;
    for (DWORD c = first; c <= last; ++c) v.push_back(c);
    return v;
}

}  // namespace

// One table shared by all keyboards of the process, so vkb.ini is read once.
ST_VKB_TABLE& vkb_file_table() {
    static ST_VKB_TABLE table;
    return table;
}

CVkbDlg::CVkbDlg(CKeyDlg* page, const Options& options) : m_pPage(page), m_opt(options) {}

CVkbDlg::~CVkbDlg() {
    // The picture is a child window, so it is destroyed while its object still exists.
    if (m_pPicture && m_pPicture->m_hWnd) m_pPicture->DestroyWindow();
}

bool CVkbDlg::CreateVkb(CWnd* page, const RECT& rc, const ui::Bitmap* background) {
    if (!page || !page->m_hWnd) return false;
    // A copy is kept, so the caller's bitmap may go away after this call.
    if (background && !background->IsEmpty()) m_pBkg = std::make_unique<ui::Bitmap>(*background);
    if (!CreateEx(0, "", WS_CHILD, rc, page->m_hWnd, 0)) return false;
    // CreateEx makes a plain child window rather than a dialog from a template, so the
    // initialising message is sent by hand.
    SendMessage(WM_INITDIALOG, 0, 0);
    return true;
}

BOOL CVkbDlg::OnInitDialog() {
    LoadLayout();
    return TRUE;
}

void CVkbDlg::LoadLayout() {
    if (!m_opt.virtualKB) {
        BuildDefaultLayout();
        return;
    }
    const ui::Bitmap* img = find_skin_image("vkb.png", false);
    if (!img || img->IsEmpty()) {
        base::ShowMessage("load virtualkb.png failed.", gVar.Title, MB_OK);
        return;
    }
    ST_VKB_TABLE& t = vkb_file_table();
    if (!t.loaded) {
        // Set before the read, so a missing or empty vkb.ini is not tried again.
        t.loaded = true;
        // The count is used as an index bound for the table's arrays, so it is forced into 0 to
        // KB_MAX_KEYS.
        t.count = std::clamp(ReadKeyboardKeys(t.rects, t.keys, szAppDir + "vkb.ini", 0), 0, KB_MAX_KEYS);
    }
    m_pPicture = std::make_unique<CKBColorDlg>();
    if (!m_pPicture->CreatePicture(this)) {
        m_pPicture.reset();
        return;
    }
    auto setup = std::make_unique<ST_KBPICTURE_SETUP>();
    setup->nMode = KB_PICTURE_PICK;
    const ST_DEVVAR* v = m_pPage ? m_pPage->Definition() : nullptr;
    // Without a definition the highlight is 255, which is pure red in a COLORREF.
    setup->clrOver = setup->clrSel = v ? v->clrKeyOv : 255;
    for (int i = 0; i < t.count; ++i) {
        setup->keys[i].rc = t.rects[i];
        setup->keys[i].nBright = 200;
        // The picture's keys keep the table's order, because OnPictureKey uses the reported index
        // to look up t.keys.
        setup->keys[i].nCode = keyinfo_to_vk(t.keys[i]);
    }
    setup->nKeyNum = t.count;
    m_pPicture->Setup(*setup);
    RECT c;
    GetClientRect(&c);
    if (img->Height() >= c.bottom) base::ShowMessage("virtualkb.png size too largee", gVar.Title, MB_OK);
    // Centres the picture. The offsets go negative when it is larger than the window: a height of
    // 200 in 190 gives y = -5.
    const int x = (c.right - img->Width()) / 2, y = (c.bottom - img->Height()) / 2;
    const RECT at{x, y, x + img->Width(), y + img->Height()};
    // Without a background a black bitmap of the client size takes its place.
    ui::Bitmap bkg = m_pBkg ? *m_pBkg : ui::Bitmap(std::max<LONG>(c.right, 1), std::max<LONG>(c.bottom, 1), 0);
    // The picture's part of the background, the whole picture when it sticks out.
    ui::MemCanvas under(img->Width(), img->Height());
    // The negative shift moves the background so that the point under the picture's corner lands
    // at 0, 0.
    under.DrawBitmap(bkg, -x, -y);
    const ui::Bitmap piece = under.ToBitmap();
    m_pPicture->CropImage(img, &piece, RECT{0, 0, img->Width(), img->Height()});
    m_pPicture->MoveWindow(at, FALSE);
    m_pPicture->ShowWindow(SW_SHOW);
}

// Fills m_keys in four groups, in the order common, advanced, keypad, modifiers. The modifiers go
// last as one unbroken run, which painting and clicking rely on. Any earlier choice is dropped,
// because its index would refer to the old array.
void CVkbDlg::BuildDefaultLayout() {
    m_nKeys = 0;
    std::fill(std::begin(m_keys), std::end(m_keys), Key{});
    m_dwFunID = 0x02000000;
    m_byMask = m_byKey = 0;
    m_nSelected = m_nHover = -1;
    m_nFirstModifier = -1;

    std::vector<DWORD> extra;
    if (m_opt.hasE2) extra.push_back(0xE2);
    if (m_opt.hasC1) extra.push_back(0xC1);
    if (m_opt.hasC4C5) {
        extra.push_back(0xC5);
        extra.push_back(0xC4);
    }
    extra.push_back(VK_FN);
    // A set bit in layerMask or channelMask takes keys out. In channelMask, 1 removes USB and 2.4G
    // and 2 removes the three BT keys.
    if (!(m_opt.layerMask & 4)) extra.push_back(VK_FN2);
    if (!(m_opt.channelMask & 1)) {
        extra.push_back(Fun(6, 106));
        extra.push_back(Fun(6, 105));
    }
    std::vector<DWORD> az = Range('A', 'Z'), digits{'0', '1', '2', '3'};
    // The letters split as A to J, K to T, and U to Z; the digits 0 to 3 fill this row up to ten
    // keys.
    std::vector<DWORD> rowU(az.begin() + 20, az.end());
    rowU.insert(rowU.end(), digits.begin(), digits.end());
    std::vector<DWORD> row4 = Range('4', '9');
    row4.insert(row4.end(), {0xBD, 0xBB, 0xDB, 0xDD});

    std::vector<Row> common{
        {15, kFirstRowY, 26, std::vector<DWORD>(az.begin(), az.begin() + 10), {}},
        {15, 52, 26, std::vector<DWORD>(az.begin() + 10, az.begin() + 20), {}},
        {15, 74, 26, rowU, {}},
        {15, 96, 26, row4, {}},
        {15, 118, 26, {0xDC, 0xBA, 0xDE, 0xC0, 0xBC, 0xBE, 0xBF}, {}},
        {15, 144, 40, extra, {}},
    };
    if (!(m_opt.channelMask & 2)) common.push_back(Row{15, 170, 40, {Fun(6, 102), Fun(6, 103), Fun(6, 104)}, {}});
    const std::vector<Row> adv{
        {305, 30, 42, Range(112, 117), {}},
        {305, 52, 42, Range(118, 123), {}},
        {305, 74, 42, {27, 9, 93, 45, 35, 46}, {}},
        {305, 96, 50, {34, 33, 8, 36, 20}, {0, 0, 0, 0, 55}},
        {305, 118, 50, {19, 13, 32, 44, 145}, {0, 0, 0, 0, 60}},
        {305, 140, 50, {37, 39, 38, 40}, {}},
    };
    const std::vector<Row> pad{
        {587, 30, 40, Range(96, 101), {}},
        {587, 52, 40, {102, 103, 104, 105, 107, 109}, {}},
        {587, 74, 40, {106, 111, 110, VK_KEYPAD_ENTER, 144}, {0, 0, 0, 50, 70}},
    };
    // The order fixes the mask bits, since a click uses the key's position as its bit: left Ctrl
    // 1, left Shift 2, left Alt 4, left Win 8, then the right-hand keys 16 to 128.
    const std::vector<Row> mods{
        {587, 129, 50, {162, 160, 164, 91}, {}},
        {587, 151, 50, {163, 161, 165, 92}, {}},
    };
    // Places rows from left to right and appends their keys to m_keys, stopping at VKB_MAX_KEYS.
    auto lay = [&](const std::vector<Row>& rows, int group) {
        bool first = true;
        for (const Row& r : rows) {
            int x = r.x;
            for (size_t i = 0; i < r.keys.size() && m_nKeys < VKB_MAX_KEYS; ++i) {
                // A width of 0 or a missing one falls back to the row's. In the row at x = 305, y
                // = 96, four keys of 50 are followed by one of 55, which spans 505 to 560.
                const int w = i < r.widths.size() && r.widths[i] ? r.widths[i] : r.w;
                const DWORD k = r.keys[i];
                m_keys[m_nKeys++] = Key{RECT{x, r.y, x + w, r.y + kRowH}, k >> 24, k & 0xFFFFFF};
                x += w;
            }
            // A group's caption width comes from its first row alone: ten keys of 26 make 260 for
            // the common group.
            if (first) m_groupW[group] = x - r.x;
            first = false;
        }
    };
    lay(common, 0);
    lay(adv, 1);
    lay(pad, 2);
    // Must be taken between the two calls, when m_nKeys is the index the first modifier will get.
    m_nFirstModifier = m_nKeys;
    lay(mods, 3);
    // The modifier group's caption spans left Ctrl to left Win.
    if (m_nFirstModifier + 3 < m_nKeys)
        m_groupW[3] = m_keys[m_nFirstModifier + 3].rc.right - m_keys[m_nFirstModifier].rc.left;
    RECT c{};
    if (m_hWnd) GetClientRect(&c);
    // The background's size is preferred; the client area serves only when there is no background.
    const int w = m_pBkg ? m_pBkg->Width() : c.right, h = m_pBkg ? m_pBkg->Height() : c.bottom;
    // A keyboard lower than the layout (the page's tab area under a 70-px header leaves 191 px for
    // 192) moves the layout up into the captions' top margin, so the last row keeps a margin at
    // the bottom instead of being cut.
    int bottom = 0;
    for (int i = 0; i < m_nKeys; ++i) bottom = std::max<int>(bottom, m_keys[i].rc.bottom);
    // With the BT row the layout ends at 170 + 22 = 192, so a height of 191 needs 192 + 4 - 191 =
    // 5 pixels of lift. The limit is 30 - 22 - 2 = 6. Without that row the bottom is 173 and the
    // lift is 0.
    const int lift = h > 0 ? std::clamp(bottom + kBottomMargin - h, 0, kFirstRowY - kRowH - kTopMargin) : 0;
    for (int i = 0; i < m_nKeys; ++i) OffsetRect(&m_keys[i].rc, 0, -lift);
    m_rcRedraw = RECT{m_keys[0].rc.left - 1, 28 - lift, w - 2, h - 2};
}

// Expects a freshly built layout, since the key rectangles are scaled in place and no unscaled
// copy is kept. Painting and hit testing read the same rectangles, so they stay in step.
void CVkbDlg::ScaleLayout() {
    if (gVar.nScaleLevel == 0) return;
    for (int i = 0; i < m_nKeys; ++i) scale_rect(m_keys[i].rc);
    scale_rect(m_rcRedraw);
    if (m_pPicture && m_pPicture->m_hWnd) {
        scale_child_rect(m_pPicture->m_hWnd, m_hWnd);
        m_pPicture->ScaleLayout();
    }
}

std::string CVkbDlg::KeyLabel(const Key& k) const {
    if (k.cls == 6) {
        switch (k.code) {
            case 102:
                return "BT0";
            case 103:
                return "BT1";
            case 104:
                return "BT2";
            case 105:
                return "2.4G";
            case 106:
                return "USB";
            default:
                // An unlisted class 6 code gets an empty label, and its key is painted without
                // text.
                return {};
        }
    }
    switch (k.code) {
        case 91:
            return "LWin";
        case 92:
            return "RWin";
        case 160:
            return "LShift";
        case 161:
            return "RShift";
        case 162:
            return "LCtrl";
        case 163:
            return "RCtrl";
        case 164:
            return "LAlt";
        case 165:
            return "RAlt";
        default:
            break;
    }
    // The Fn keys show their names only while m_bNotTap is set; otherwise their cells stay blank.
    if (!m_bNotTap && (k.code == VK_FN || k.code == VK_FN2)) return {};
    return vk_to_key_name(vk_us_to_layout((BYTE)k.code));
}

// Finds the font in which a label fits its key. The height is worked out once for each pair of
// label and room and cached, with 0 meaning that the base font fits. Null tells the caller to keep
// the font it has.
HFONT CVkbDlg::LabelFont(const std::string& label, int room) const {
    if (label.empty() || room <= 0) return nullptr;
    const auto key = std::make_pair(label, room);
    auto found = m_labelSizes.find(key);
    if (found == m_labelSizes.end()) {
        ui::Font* base = LabelBase();
        // This canvas is only for measuring text, so one pixel is enough.
        ui::MemCanvas probe(1, 1);
        probe.SelectFont(base);
        int height = 0;
        if (base && probe.GetTextExtent(label).cx > room) {
            const int from = base->Height() > 0 ? base->Height() : 16;
            // Tries one pixel less each time. From a base height of 12 it measures 11 and 10, then
            // settles for 9 without measuring, so a very long label can still be too wide.
            for (height = from - 1; height > kMinLabelHeight; --height) {
                probe.SelectFont(SizedFont(height));
                if (probe.GetTextExtent(label).cx <= room) break;
            }
        }
        found = m_labelSizes.emplace(key, height).first;
    }
    return found->second ? SizedFont(found->second) : LabelBase();
}

// Takes off the 1-pixel edge and the margin on both sides: a key 26 wide leaves 26 - 2 - 6 = 18.
int CVkbDlg::LabelRoom(const Key& key) { return key.rc.right - key.rc.left - 2 - 2 * kLabelMargin; }

ui::Font* CVkbDlg::LabelBase() { return gFont2 ? gFont2 : ui::DefaultGuiFont(); }

// Fonts are made on first use and owned by m_labelFonts, with the base font's weight and face, so
// callers must not free the result.
ui::Font* CVkbDlg::SizedFont(int height) const {
    std::unique_ptr<ui::Font>& f = m_labelFonts[height];
    if (!f) {
        ui::Font* base = LabelBase();
        f = std::make_unique<ui::Font>(height, base ? base->Weight() : 0, base ? base->Face() : std::string());
    }
    return f.get();
}

int CVkbDlg::KeyAt(POINT pt) const {
    for (int i = 0; i < m_nKeys && i < VKB_MAX_KEYS; ++i) {
        // Code 0 marks an unused entry, so the search ends there.
        if (m_keys[i].code == 0) break;
        if (PtInRect(m_keys[i].rc, pt)) return i;
    }
    return -1;
}

// Resets the choice in this window and in the picture without telling the page.
void CVkbDlg::ClearChoice() {
    m_dwFunID = 0x02000000;
    m_byMask = m_byKey = 0;
    m_nSelected = -1;
    if (m_pPicture) m_pPicture->SelectKey(-1);
    if (m_hWnd) Invalidate(FALSE);
}

void CVkbDlg::SetNotTapLayer(bool notTap) {
    m_bNotTap = notTap;
    if (m_hWnd) Invalidate(FALSE);
}

void CVkbDlg::Pick() {
    if (!m_pPage) return;
    ST_KEYINFO choice{};
    choice.dwFunID = m_dwFunID;
    // The mask goes in the low byte and the key in the next one: A alone gives 0x4100, left Shift
    // alone 0x0002.
    choice.dwMacroID = (DWORD)m_byMask | (DWORD)m_byKey << 8;
    // Stored before SetKeyFunction runs, because that call's argument does not carry the choice.
    m_pPage->m_vkbChoice = choice;
    m_pPage->SetKeyFunction(false);
}

void CVkbDlg::OnClick(POINT pt) {
    // In picture mode m_keys is not filled, and clicks arrive as WM_KB_KEY_CLICK instead.
    if (m_opt.virtualKB) return;
    const int i = KeyAt(pt);
    if (i < 0) return;
    const Key& k = m_keys[i];
    if (k.cls != 0) {
        // A function carries everything in its id, so the mask and key must be 0.
        m_dwFunID = k.cls << 24 | k.code;
        m_byMask = m_byKey = 0;
        m_nSelected = i;
    } else if (m_nFirstModifier >= 0 && i >= m_nFirstModifier && i < m_nFirstModifier + 8) {
        // A modifier alone: it replaces the key.
        m_dwFunID = 0x02000000;
        m_byKey = 0;
        m_byMask = (BYTE)(1u << (i - m_nFirstModifier));
        // Modifiers are highlighted through m_byMask, so no index is selected; a leftover one
        // would light a second key.
        m_nSelected = -1;
    } else {
        m_dwFunID = 0x02000000;
        // A plain key replaces any modifier chosen before, so this layout yields a key or a
        // modifier but not both.
        m_byKey = (BYTE)k.code;
        m_byMask = 0;
        m_nSelected = i;
    }
    Invalidate(FALSE);
    Pick();
}

void CVkbDlg::OnPictureKey(int index) {
    const ST_VKB_TABLE& t = vkb_file_table();
    // The index comes from a message parameter, so it is checked against the table before use.
    if (index < 0 || index >= t.count) return;
    const ST_KEYINFO& k = t.keys[index];
    m_dwFunID = k.dwFunID;
    // Unlike a click on the built-in layout, a table entry may carry modifiers and a key together.
    m_byMask = keyinfo_modifiers(k);
    m_byKey = keyinfo_key(k);
    Pick();
}

// Draws the whole keyboard into a bitmap from the current state, changing none of the choice.
// Without a window the result is 1 by 1 pixel. In picture mode only the background is drawn, as
// the child window shows the keys.
ui::Bitmap CVkbDlg::Render() const {
    RECT c{};
    if (m_hWnd) GetClientRect(&c);
    ui::MemCanvas mem(std::max<LONG>(c.right, 1), std::max<LONG>(c.bottom, 1));
    // The background is stretched to the client area if their sizes differ.
    if (m_pBkg) mem.DrawBitmap(*m_pBkg, c, RECT{0, 0, m_pBkg->Width(), m_pBkg->Height()});
    if (m_opt.virtualKB) return mem.ToBitmap();
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    const COLORREF fill = gVar.clrBtnTxtDn;
    for (int i = 0; i < m_nKeys; ++i) {
        const Key& k = m_keys[i];
        const bool modOn = m_nFirstModifier >= 0 && i >= m_nFirstModifier && i < m_nFirstModifier + 8 &&
                           (m_byMask & (1u << (i - m_nFirstModifier)));
        const RECT inner{k.rc.left + 1, k.rc.top + 1, k.rc.right - 1, k.rc.bottom - 1};
        if (i == m_nSelected || modOn) mem.FillSolidRect(inner, fill);
        if (i == m_nHover) mem.FrameRect(inner, fill, 1);
        const std::string label = KeyLabel(k);
        const HFONT font = LabelFont(label, LabelRoom(k));
        // The previous font is remembered and put back after each label, so a shrunk font does not
        // carry over to the next key.
        const HFONT old = font ? mem.SelectFont(font) : nullptr;
        mem.DrawText(label, inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if (font) mem.SelectFont(old);
    }
    // The captions, over each group's first key.
    const bool builtIn = get_ui_text("tc_vkb1").empty();
    // Each group is found by its first key: A, F1, keypad 0 and left Ctrl. The order has to match
    // words and widths. If tc_vkb1 has no text, all four captions use the built-in words.
    const std::pair<DWORD, const char*> groups[4] = {
        {65, "tc_vkb1"}, {112, "tc_vkb3"}, {96, "tc_vkb4"}, {162, "tc_vkb2"}};
    const char* const words[4] = {"Comm", "Adv", "Keypad", "Modify"};
    const int widths[4] = {m_groupW[0], m_groupW[1], m_groupW[2], m_groupW[3]};
    const std::string lang = gVar.Lang[std::clamp(gVar.nLangIndex, 0, MAX_LANG - 1)].code;
    // Only the first two letters count, in either case, so any code starting with "sc" matches.
    const bool other = lang.size() >= 2 && (lang[0] == 's' || lang[0] == 'S') && (lang[1] == 'c' || lang[1] == 'C');
    // The captions in the page font, which grows with the scale level; the other languages in
    // the third shared font.
    if (HFONT caption = other && gFont3 ? gFont3 : gFont2) mem.SelectFont(caption);
    for (int g = 0; g < 4; ++g) {
        int first = -1;
        for (int i = 0; i < m_nKeys && first < 0; ++i)
            if (m_keys[i].cls == 0 && m_keys[i].code == groups[g].first) first = i;
        if (first < 0) continue;
        const RECT& r = m_keys[first].rc;
        const std::string text = builtIn ? words[g] : get_ui_text(groups[g].second);
        // The box starts 22 pixels above the key and is at least 60 wide. At the full lift of 6
        // the unscaled first row starts at 24, which puts its caption at 2, exactly kTopMargin.
        mem.DrawText(text, RECT{r.left + 5, r.top - 22, r.left + std::max(widths[g], 60), r.top - 1},
                     DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    return mem.ToBitmap();
}

void CVkbDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    // The image is finished off screen and copied in one step, so no half-drawn state is seen.
    ui::Bitmap b = Render();
    dc->DrawBitmap(b, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CVkbDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased, since Paint covers the whole client area; erasing
            // first would flicker.
            return 1;
        case WM_LBUTTONDOWN:
            OnClick(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_MOUSEMOVE: {
            const int i = m_opt.virtualKB ? -1 : KeyAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            // Repaints only when the pointer reaches another key, not on every mouse move.
            if (i != m_nHover) {
                m_nHover = i;
                Invalidate(FALSE);
            }
            return 0;
        }
        case WM_KB_KEY_CLICK:
            // The picture sends the index of the clicked key in wParam.
            OnPictureKey((int)wParam);
            return 0;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
