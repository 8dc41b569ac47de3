/*
 * Turns one cycle of sound levels into light for a keyboard, a light bar or a mouse and hands the
 * bytes to the device. For a keyboard, the builder checks that the device can take a frame, sets
 * the mode's data up when something changed, lets KbFrame draw into an empty frame and then packs
 * that frame for a wired or a wireless link. KbFrame lives for one frame, so whatever an animation
 * must remember (palette, ripple, sparks, wave phase) sits in the target's state object. The modes
 * don't touch the keyboard picture itself: they work from a geometry snapshot taken from it
 * beforehand. Effect files supply the groups of keys that change colour or light up together.
 */
#include "pages/music/music_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "controls/msg_dlg.h"
#include "core/config.h"
#include "core/helpers.h"
#include "core/keytable.h"
#include "core/log.h"
#include "core/stores.h"
#include "pages/lighting/effect_rand.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/ui/region.h"

// One tick for every light bar, while keyboards and mice keep theirs in their own state; 0 means
// that no waiting time is running.
std::atomic<DWORD> g_lightBarReconnectTick{0};

namespace {

constexpr DWORD kSpaceVk = 32;
// The keys that begin the rows when the first four starts in the device record are all 0.
constexpr BYTE kDefaultStarts[MUSIC_ROWS] = {112, 49, 81, 65, 88, 32};

// The settings are plain integers, so the atomic access comes from atomic_ref. It takes a
// non-const object, hence the cast; nothing is written here.
int32_t load_setting(const int32_t& field) { return std::atomic_ref<int32_t>(const_cast<int32_t&>(field)).load(); }

// A COLORREF keeps red in the lowest byte and blue in the third, so the constant 0xFF0000 further
// down is blue and 0x0000FF is red.
BYTE red(COLORREF c) { return (BYTE)(c & 0xFF); }
BYTE green(COLORREF c) { return (BYTE)((c >> 8) & 0xFF); }
BYTE blue(COLORREF c) { return (BYTE)((c >> 16) & 0xFF); }

// idx says at which of the three bytes red, green and blue go: {1, 0, 2} writes green, red, blue.
// The remainder keeps an odd index from the device record inside the three bytes.
void put_color(BYTE* at, const BYTE idx[3], COLORREF c) {
    at[idx[0] % 3] = red(c);
    at[idx[1] % 3] = green(c);
    at[idx[2] % 3] = blue(c);
}

// The colour of mode 3's level.
COLORREF level_color(int g) {
    // Each limit still belongs to the lower step: 40 gives blue, 41 cyan, and only levels above 90
    // give red.
    if (g <= 40) return 0xFF0000;
    if (g <= 50) return 0xFFFF00;
    if (g <= 60) return 0x00FF00;
    if (g <= 70) return 0x00FFFF;
    if (g <= 80) return 0x0080FF;
    if (g <= 90) return 0xFF00FF;
    return 0x0000FF;
}

// The sizes of these two tables are repeated as the moduli 8 and 7 where a random colour is
// picked, so change both together.
const COLORREF kRippleColors[8] = {0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0xFF0000, 0x00FF00, 0x0080FF, 0x008000};
const COLORREF kBarColors[7] = {0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0xFF0000, 0x00FF00, 0xFFFFFF};

// getline takes off the '\n' alone; the '\r' of a file with Windows line ends would otherwise
// stick to the last key name.
std::string trim_eol(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The lines of an effect file (at most 259 characters each), without empty and ';' lines; false
// when it cannot be read.
bool read_effect_lines(const std::string& path, std::vector<std::string>* out) {
    auto text = base::ReadFileText(base::ResolveNoCase(path), base::kMaxProgramFileBytes);
    if (!text) return false;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        // The rest of an overlong line is dropped; it does not become a line of its own.
        line = trim_eol(line.substr(0, 259));
        if (line.empty() || line[0] == ';') continue;
        out->push_back(line);
    }
    return true;
}

// Empty parts are kept: "a,,b" gives three parts and an empty string gives one empty part, so
// callers have to skip empty names themselves.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (char ch : s) {
        if (ch == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    parts.push_back(cur);
    return parts;
}

// Resets the whole block and fills in the keys; colours, times and phases are left to the caller.
// Returns how many lines were kept.
int fill_lines(ST_MUSIC_COLORLINES* block, const std::string& path) {
    int codes[30][30] = {};
    const int n = read_key_lines(codes, path);
    *block = ST_MUSIC_COLORLINES{};
    block->hdr.size = sizeof *block;
    // StepColors refuses a block with another id.
    block->hdr.id = 1;
    block->hdr.interval = 30;
    const int kept = std::min(n, MUSIC_LINES);
    for (int i = 0; i < kept; ++i) {
        int k = 0;
        // A key code of 0 ends a line, here and in the loops that read the block later.
        for (; k < 30 && codes[i][k]; ++k) block->lines[i].keys[k] = (DWORD)codes[i][k];
        block->lines[i].nKeyNum = k;
    }
    return kept;
}

// Hands the phases out from the last line backwards.
void set_phases(ST_MUSIC_COLORLINES* b, int n, int step, int cycle) {
    int v = 0;
    for (int i = n - 1; i >= 0; --i) {
        v += step;
        if (v >= cycle) v = 0;
        b->lines[i].nPhase = v;
    }
}

// The frame being built: the LED slots and the preview colours.
struct Frame {
    BYTE led[1024] = {};
    COLORREF colors[KB_MAX_KEYS] = {};
};

// Draws and sends one keyboard frame. It holds references to the target, the cycle and the state,
// so it must not outlive the builder's call. The modes change keys through LightIndex, which keeps
// the LED bytes and the preview colours in step.
class KbFrame {
public:
    KbFrame(const ST_MUSIC_TARGET& t, ST_MUSIC_CYCLE& c, ST_KB_MUSIC_STATE& s)
        : t_(t), c_(c), s_(s), var_(*t.var), table_(t.var->stKeyInfo[0]) {
        // A negative key count becomes 0, and a count above the LED slots is cut, which also
        // bounds the group buffer in Send.
        keyCount_ = std::min<int>(std::max(0, var_.nKeyNum), MUSIC_LED_SLOTS);
        b_ = std::max(1, c.set.nBright);
    }

    // The index must already be in range. In colourful mode a key that StepColors has not coloured
    // has palette entry 0 and stays dark even when a mode lights it.
    COLORREF KeyColor(int index) const {
        COLORREF col = c_.set.bColorful ? s_.palette[index] : c_.set.clr;
        return music_bright(col, b_);
    }
    // Lights the key with a code; nothing when the table does not hold it.
    void LightCode(DWORD code, COLORREF col) {
        int index = -1;
        if (key_table_find(table_, (BYTE)code, &index) < 0 || index < 0 || index >= KB_MAX_KEYS) return;
        LightIndex(index, col);
    }
    void LightCodeKeyColor(DWORD code) {
        int index = -1;
        if (key_table_find(table_, (BYTE)code, &index) < 0 || index < 0 || index >= KB_MAX_KEYS) return;
        LightIndex(index, KeyColor(index));
    }
    // The table's nMatrix is the key's LED slot, three bytes each. A key whose slot lies past the
    // LED range is skipped altogether, so the preview does not show it lit either.
    void LightIndex(int index, COLORREF col) {
        if (index < 0 || index >= KB_MAX_KEYS) return;
        const int slot = table_[index].nMatrix;
        if (slot >= MUSIC_LED_SLOTS) return;
        put_color(f_.led + slot * 3, var_.MusicRGBIndex, col);
        f_.colors[index] = col;
    }
    // Paints black over what an earlier step of the same frame may have drawn on this key.
    void DarkCode(DWORD code) {
        int index = -1;
        if (key_table_find(table_, (BYTE)code, &index) < 0 || index < 0 || index >= KB_MAX_KEYS) return;
        LightIndex(index, 0);
    }

    // Returns false when the call ends without a frame.
    bool Draw();
    void Send(bool available);

    const ST_MUSIC_TARGET& t_;
    ST_MUSIC_CYCLE& c_;
    ST_KB_MUSIC_STATE& s_;
    const ST_DEVVAR& var_;
    const ST_KEYINFO* table_;
    int keyCount_ = 0;
    int b_ = 5;
    Frame f_;
    // geometry
    float gx = 0, gy = 0, gw = 0, gh = 0;
    // Filled in by build_kb_music_frame before Draw: u is the height of a unit key, A half the
    // picture's height plus u, x0 the left edge plus 5, and yc the vertical middle.
    int u = 0, A = 0, x0 = 0, yc = 0;

private:
    void StepColors();
    void DrawBars(const int32_t* levels, int count);
    bool Mode1();
    void Mode3();
    bool Mode5();
    void Mode6();
    bool Mode7();
    bool Mode8();
    void Mode9();
    // Trigger of modes 5, 7 and 8: a falling edge after a rise, at a peak of at least `peak`.
    bool Trigger(int level, int peak) {
        // An equal level counts as not rising. The level compared with peak is the current one,
        // right after the turn: with a peak of 50, the levels 40, 70, 65 fire at 65, while 40, 70,
        // 45 do not fire.
        const int rising = level > s_.nPrevLevel ? 1 : 0;
        bool fire = false;
        if (rising != s_.bRising) {
            fire = s_.bRising && level >= peak;
            s_.bRising = rising;
        }
        s_.nPrevLevel = level;
        return fire;
    }
};

// Moves each line of keys 30 further through its colours and writes the result into the palette,
// from which KeyColor reads. Each colour is held for nHold and then blended into the next for
// nBlend.
void KbFrame::StepColors() {
    ST_MUSIC_COLORLINES* b = s_.pBlock.get();
    if (!b || b->hdr.id != 1 || b->nColors <= 0) return;
    const int cycle = b->nHold + b->nBlend;
    if (cycle <= 0) return;
    for (int l = 0; l < MUSIC_LINES; ++l) {
        ST_KEYUNIT& line = b->lines[l];
        // The first line without keys ends the list.
        if (line.keys[0] == 0) break;
        if (line.nPhase >= b->nColors * cycle) line.nPhase = 0;
        // With a hold of 120 and a blend of 450 a colour takes 570, so phase 700 means colour 1 at
        // 130, which is just inside the blend towards colour 2.
        const int i = line.nPhase / cycle, r = line.nPhase % cycle;
        COLORREF col;
        if (r < b->nHold) {
            col = b->colors[i];
            line.nFade = 0;
        } else {
            // The remainder lets the last colour blend into the first. nFade is the time spent in
            // this blend; the hold before it has set it back to 0.
            col = blend_color(b->colors[i], b->colors[(i + 1) % b->nColors], b->nBlend, line.nFade);
            line.nFade += 30;
        }
        line.nPhase += 30;
        for (int k = 0; k < KEYUNIT_KEYS && line.keys[k]; ++k) {
            int index = -1;
            if (key_table_find(table_, (BYTE)line.keys[k], &index) >= 0 && index >= 0 && index < KB_MAX_KEYS)
                s_.palette[index] = col;
        }
    }
}

void KbFrame::DrawBars(const int32_t* levels, int count) {
    for (int j = 0; j < count; ++j) {
        const ST_MUSIC_BAR& bar = s_.bars[j];
        // Bars are filled without gaps, so the first one without segments ends the list.
        if (bar.nSegments <= 0) break;
        const int level = std::min(levels[j], 100);
        int k = 0, rem = 0;
        // The remainder is not used: a segment that is only partly reached shines like the others,
        // whereas Mode6 dims it.
        music_lit(level, bar.nSegments, &k, &rem);
        for (int sgm = 0; sgm < k && sgm < MUSIC_SEGMENTS; ++sgm)
            for (int key = 0; key < 8 && bar.keys[sgm][key]; ++key) LightCodeKeyColor(bar.keys[sgm][key]);
    }
}

// Lights the lines of flower.txt one after another as the level rises. A rise shows at once, but a
// fall is slowed to 5 per frame: after 80, a level of 30 is drawn as 75, then 70, and so on.
bool KbFrame::Mode1() {
    const int32_t* L = c_.levels;
    int g = std::min(L[1], 100);
    if (g >= s_.nPrevLevel) {
        s_.nPrevLevel = g;
    } else {
        s_.nPrevLevel = std::max(0, s_.nPrevLevel - 5);
        g = s_.nPrevLevel;
    }
    const ST_MUSIC_COLORLINES* b = s_.pBlock.get();
    const int n = b ? b->nLines : 0;
    // Without lines no frame is sent, so the keyboard keeps what it last got.
    if (n <= 0) return false;
    const int unit = 100 / n;
    int k = 0, rem = 0;
    music_lit(g, n, &k, &rem);
    for (int l = 0; l < k && l < MUSIC_LINES; ++l) {
        // At brightness 5 the last line shows how far it is reached. With 10 lines and level 35,
        // unit is 10, k is 4 and rem is 5, so the fourth line gets half its colour. At lower
        // brightness it is drawn like the rest.
        const bool partial = l == k - 1 && b_ == 5 && rem != 0 && unit > 0;
        for (int key = 0; key < 25 && b->lines[l].keys[key]; ++key) {
            int index = -1;
            if (key_table_find(table_, (BYTE)b->lines[l].keys[key], &index) < 0 || index < 0 || index >= KB_MAX_KEYS)
                continue;
            COLORREF col = KeyColor(index);
            if (partial) col = music_scale(col, rem, unit);
            LightIndex(index, col);
        }
    }
    return true;
}

// Gives every key the same colour, scaled by the level; the brightness setting plays no part. Send
// relies on this sameness and sends a single colour for this mode over a wireless link.
void KbFrame::Mode3() {
    const int32_t* L = c_.levels;
    int g = L[2] < 1 ? L[12] : L[2];
    g = std::min(g, 100);
    COLORREF col;
    if (c_.set.bColorful) {
        if (g >= 1 && g >= s_.nHeldLevel) {
            // palette[0] serves as the memory for the held colour. StepColors would overwrite it,
            // but Draw does not run that for this mode.
            s_.palette[0] = level_color(g);
            s_.nHeldLevel = g;
        } else {
            // On a fall the colour stays and just fades: after 80, a level of 50 is drawn at 70 in
            // the colour of 80. Once the held level is no higher than the new one, the new level's
            // colour takes over.
            s_.nHeldLevel = std::max(0, s_.nHeldLevel - 10);
            g = s_.nHeldLevel;
        }
        col = s_.palette[0];
    } else {
        col = c_.set.clr;
    }
    col = music_scale(col, std::max(g, 0), 100);
    for (int i = 0; i < keyCount_; ++i) LightIndex(i, col);
}

// Draws a growing ring after a strong beat and random squares in between. In ripple, entries 0 and
// 1 are the centre, 2 the current diameter, 3 the growth per frame and 4 the final diameter, where
// 0 means that no ring is running.
bool KbFrame::Mode5() {
    const int32_t* L = c_.levels;
    int32_t* rp = s_.ripple;
    if (Trigger(L[1], 50)) {
        // For a picture 600 wide and level 80 this gives 4 * 80 = 320. Entry 3 then becomes 64,
        // and the ring is done after five frames.
        rp[4] = (int)(gw / 150) * L[1];
        effect_srand(base::GetTickCount());
        rp[0] = 0;
        // At a width of 600 this is 55, which puts the centre between 50 and 590 in steps of 10.
        const int mod = (int)(gw / 10 - 1) - 4;
        // A modulus of 0 (or less) places no ripple.
        s_.clrRipple = c_.set.bColorful ? kRippleColors[effect_rand() % 8] : c_.set.clr;
        if (mod > 0) {
            rp[0] = (effect_rand() % mod + 5) * 10;
            rp[1] = effect_rand() % 81 + yc - 40;
            rp[2] = 0;
            rp[3] = std::max(1, rp[4] / 5);
        } else {
            rp[4] = 0;
        }
    }
    if (rp[4] == 0) {
        // Squares are drawn on one call in three; the other two send nothing, so each pair stays
        // visible for a while. This mode counts with nDivider itself, which works because Draw
        // leaves the counter alone in mode 5.
        const int d = s_.nDivider;
        s_.nDivider = (s_.nDivider + 1) % 3;
        if (d != 0) return false;
        // At a width of 600 this is 3, so a level of 80 makes a square with sides of 240.
        const int side0 = (int)(gw / 100 * 0.5);
        effect_srand(base::GetTickCount());
        const int nx = (int)(gw / 10 - 1);
        const int ny = (int)(gh / 10 - 1) - 1;
        for (int level : {L[1], L[2]}) {
            const int side = std::min(level, 100) * side0;
            if (nx <= 0 || ny <= 0) continue;  // a modulus of 0 draws nothing
            const int left = (effect_rand() % nx + 1) * 10;
            const int top = (effect_rand() % ny + 2) * 10;
            COLORREF col = c_.set.bColorful ? kRippleColors[effect_rand() % 8] : c_.set.clr;
            col = music_bright(col, b_);
            const RECT sq{left, top, left + side, top + side};
            for (int i = 0; i < KB_MAX_KEYS; ++i) {
                const RECT& r = t_.geo->rects[i];
                if (r.right - r.left <= 0 || !t_.geo->codes[i]) continue;
                // A key lights only when it lies wholly inside the square; a low level may
                // therefore light none.
                if (r.left >= sq.left && r.right <= sq.right && r.top >= sq.top && r.bottom <= sq.bottom)
                    LightCode(t_.geo->codes[i], col);
            }
        }
        return true;
    }
    rp[2] += rp[3];
    const int r = rp[2] / 2;
    ui::Region ell = ui::Region::FromEllipse(RECT{rp[0] - r, rp[1] - r, rp[0] + r, rp[1] + r});
    for (int i = 0; i < KB_MAX_KEYS; ++i) {
        const RECT& kr = t_.geo->rects[i];
        if (kr.right - kr.left <= 0 || !t_.geo->codes[i]) continue;
        // The number of key corners inside the ellipse softens the edge: one to three corners give
        // 20, 40 or 70 percent of the colour. Just the fully covered keys follow the brightness
        // setting.
        const int corners = count_rect_corners_in_region(kr, ell);
        COLORREF col = 0;
        switch (corners) {
            case 1:
                col = music_scale(s_.clrRipple, 20, 100);
                break;
            case 2:
                col = music_scale(s_.clrRipple, 40, 100);
                break;
            case 3:
                col = music_scale(s_.clrRipple, 70, 100);
                break;
            case 4:
                col = music_bright(s_.clrRipple, b_);
                break;
            default:
                break;
        }
        if (col) LightCode(t_.geo->codes[i], col);
    }
    // Tested after drawing, so the ring is still shown at its final size before the squares
    // return.
    if (rp[2] >= rp[4]) rp[4] = 0;
    return true;
}

void KbFrame::Mode6() {
    const int32_t* L = c_.levels;
    // The first, second and fourth bar follow the same level; the third has its own.
    const int32_t lv[4] = {L[1], L[1], L[2], L[1]};
    for (int j = 0; j < 4; ++j) {
        const ST_MUSIC_BAR& bar = s_.bars[j];
        if (bar.nSegments <= 0) break;
        const int unit = 100 / bar.nSegments;
        int k = 0, rem = 0;
        music_lit(std::min(lv[j], 100), bar.nSegments, &k, &rem);
        for (int sgm = 0; sgm < k && sgm < MUSIC_SEGMENTS; ++sgm) {
            // The top segment is dimmed by the same rule as the last line in Mode1.
            const bool partial = sgm == k - 1 && b_ == 5 && rem != 0 && unit > 0;
            for (int key = 0; key < 8 && bar.keys[sgm][key]; ++key) {
                int index = -1;
                if (key_table_find(table_, bar.keys[sgm][key], &index) < 0 || index < 0 || index >= KB_MAX_KEYS)
                    continue;
                COLORREF col = KeyColor(index);
                if (partial) col = music_scale(col, rem, unit);
                LightIndex(index, col);
            }
        }
    }
}

// Runs a random spark along each row, and after a beat flashes the whole keyboard for two drawn
// frames. Draws on every second call and sends nothing on the others.
bool KbFrame::Mode7() {
    const int32_t* L = c_.levels;
    // Trigger stands first so that it sees each level, also on skipped calls and while a flash is
    // running; otherwise it would miss turns.
    if (Trigger(L[2], 60) && s_.ripple[4] == 0) s_.ripple[4] = 2;
    const int skip = s_.nSkip;
    s_.nSkip = (s_.nSkip + 1) % 2;
    if (skip != 0) return false;
    if (s_.ripple[4] > 0) {
        for (int i = 0; i < keyCount_; ++i) LightIndex(i, KeyColor(i));
        s_.ripple[4] -= 1;
        return true;
    }
    effect_srand(base::GetTickCount());
    for (int r = 0; r < s_.nRows; ++r) {
        ST_MUSIC_SPARK& sp = s_.sparks[r];
        const int n = s_.rowKeys[r];
        if (sp.kind == 0 && L[r + 1] >= 1 && n > 0) {
            sp.start = effect_rand() % (n / 3 + 1);
            // A row of 15 keys at level 40 starts at key 0 to 5 and gets a length of 15 * 40 / 100
            // + 1 = 7.
            sp.length = n * L[r + 1] / 100 + 1;
            // A spark that would run past the row is cut to end one key before the row's last: at
            // start 3 in a row of 15, a length of 16 becomes 11.
            if (sp.start + sp.length > n) sp.length = n - sp.start - 1;
            sp.progress = 0;
            sp.kind = effect_rand() % 3 + 1;
        }
    }
    for (int r = 0; r < s_.nRows; ++r) {
        ST_MUSIC_SPARK& sp = s_.sparks[r];
        const int n = s_.rowKeys[r];
        if (sp.kind == 1 || sp.kind == 2) {
            // Kinds 1 and 2 grow from the start key towards the end of the row. The first frame
            // has progress 0 and lights nothing yet.
            const int upto = sp.start + std::min(sp.progress, sp.length);
            for (int k = sp.start; k < upto && k < n; ++k) LightCodeKeyColor(s_.rows[r][k]);
            sp.progress += sp.length > 6 ? 2 : 1;
            if (sp.progress > sp.length) {
                sp = ST_MUSIC_SPARK{};
                break;
            }
        } else if (sp.kind == 3) {
            // Kind 3 lights the complete row for a single frame and is then over.
            for (int k = 0; k < n; ++k) LightCodeKeyColor(s_.rows[r][k]);
            sp = ST_MUSIC_SPARK{};
        }
    }
    return true;
}

// Lights the rows from the middle outwards. A beat blacks the keyboard out for two calls, and loud
// rows send a burst from the middle to both ends.
bool KbFrame::Mode8() {
    const int32_t* L = c_.levels;
    if (Trigger(L[1], 60) && s_.ripple[4] == 0) s_.ripple[4] = 2;
    const int skip = s_.nSkip;
    s_.nSkip = (s_.nSkip + 1) % 2;
    if (s_.ripple[4] > 0) {
        // Counted before the skip test, so the blackout covers two calls in a row. In Mode7 the
        // flash counts drawn frames instead.
        s_.ripple[4] -= 1;
        return true;  // a dark frame
    }
    if (skip != 0) return false;
    effect_srand(base::GetTickCount());
    for (int r = 0; r < s_.nRows; ++r) {
        const int n = s_.rowKeys[r];
        const int half = n / 2;
        // The level is raised by a third or so to reach the ends of the row sooner; 80 becomes 104
        // and is cut to 100.
        const int v = std::min((int)(L[r + 1] * 1.3), 100);
        int k = 0, rem = 0;
        if (half > 0) music_lit(v, half, &k, &rem);  // a one-key row: nothing lit
        ST_MUSIC_SPARK& sp = s_.sparks[r];
        if (L[r + 1] >= 50 && sp.kind == 0) sp = ST_MUSIC_SPARK{0, 0, 0, 1};
        if (sp.kind) {
            int lit = 0;
            // One loop walks from the middle down to key 0, the next from the key beside it up to
            // the end. In a row of 16, progress 0 lights keys 8 and 9, and progress 1 adds 7 and
            // 10.
            for (int key = half; key >= 0; --key, ++lit) {
                if (key >= n) continue;
                if (lit < sp.progress + 1)
                    LightCodeKeyColor(s_.rows[r][key]);
                else
                    DarkCode(s_.rows[r][key]);
            }
            lit = 0;
            for (int key = half + 1; key < n; ++key, ++lit) {
                if (lit < sp.progress + 1)
                    LightCodeKeyColor(s_.rows[r][key]);
                else
                    DarkCode(s_.rows[r][key]);
            }
            // Rows longer than 15 keys grow by 2 until shortly before the end. With 20 keys, half
            // is 10 and progress runs 0, 2, 4, 6, 8, 9, 10, after which the burst is cleared.
            sp.progress += (n <= 15 || sp.progress >= half - 2) ? 1 : 2;
            if (sp.progress > half) sp = ST_MUSIC_SPARK{};
        } else if (k >= 1) {
            // Without a burst, the keys around the middle light up in about one drawn frame out of
            // three, which makes them flicker.
            const bool on = effect_rand() % 3 == 2;
            for (int d = 0; d <= k; ++d) {
                for (int key : {half - d, half + 1 + d}) {
                    if (key < 0 || key >= n) continue;
                    if (on)
                        LightCodeKeyColor(s_.rows[r][key]);
                    else
                        DarkCode(s_.rows[r][key]);
                }
            }
        }
    }
    return true;
}

// Samples a sine curve across the keyboard and lights the keys it passes through. The level sets
// its height: 50 with an A of 150 gives 75.
void KbFrame::Mode9() {
    const int32_t* L = c_.levels;
    int R = L[1] * A / 100;
    // With any sound at all the wave is at least one unit key high; in silence nothing is drawn
    // and the phase stands still.
    if (R < u && L[1] >= 1) R = u;
    if (R <= 0) return;
    const int step = std::max(1, u / 2);  // a unit key height below 2 steps by 1
    for (int a = 0; a <= 720; a += step) {
        // The angle runs to 720 while x runs over the full width, so two complete waves are
        // visible.
        const int x = (int)std::floor(a * gw / 720) + x0;
        // The factor turns degrees into radians.
        const int y = (int)std::floor(R * std::sin((s_.nWavePhase + a) * 0.0174532925)) + yc;
        const int k = t_.geo->KeyFromPointForEffect(x, y);
        if (k >= 0 && k < KB_MAX_KEYS) LightCodeKeyColor(t_.geo->codes[k]);
    }
    s_.nWavePhase -= 20;
    // 720 is two full turns and has the same sine as 0, so the restart does not make the wave
    // jump.
    if (s_.nWavePhase < 0) s_.nWavePhase = 720;
}

bool KbFrame::Draw() {
    const int mode = c_.set.nMode;
    if (c_.set.bColorful) {
        int every = 0;
        // The palette moves on every fifth or every second call, by mode. Modes 3 and 5 must stay
        // out: mode 3 keeps its held colour in palette[0], and mode 5 uses nDivider for its
        // squares.
        if (mode == 0 || mode == 2 || mode == 6 || mode == 8 || mode == 9) every = 5;
        if (mode == 1 || mode == 4 || mode == 7) every = 2;
        if (every && mode != 5) {
            if (++s_.nDivider >= every) {
                s_.nDivider = 0;
                StepColors();
            }
        }
    }
    const int32_t* L = c_.levels;
    switch (mode) {
        case 0: {
            int32_t lv[MUSIC_LEVEL_COUNT];
            int n = 0;
            while (n < MUSIC_LEVEL_COUNT && n < MUSIC_BARS && s_.bars[n].nSegments > 0) ++n;
            for (int j = 0; j < n; ++j) lv[j] = L[j + 1 < MUSIC_LEVEL_COUNT ? j + 1 : 1];
            // The last two bars go back to the first level: five bars get L[1], L[2], L[3], L[1],
            // L[1].
            if (n >= 2) lv[n - 1] = lv[n - 2] = L[1];
            DrawBars(lv, n);
            return true;
        }
        case 1:
            return Mode1();
        case 2:
            for (int r = 0; r < s_.nRows; ++r) {
                int k = 0, rem = 0;
                // Here the rows themselves are the bars, filled from their first key; row r
                // follows level r + 1.
                music_lit(std::min(L[r + 1], 100), s_.rowKeys[r], &k, &rem);
                for (int key = 0; key < k && key < s_.rowKeys[r]; ++key) LightCodeKeyColor(s_.rows[r][key]);
            }
            return true;
        case 3:
            Mode3();
            return true;
        case 4: {
            // The newest level enters at the front and the older ones move up one bar per frame,
            // so a beat wanders across the keyboard. The ranges overlap, hence memmove.
            std::memmove(s_.history + 1, s_.history, sizeof(int32_t) * 22);
            s_.history[0] = L[1];
            int n = 0;
            while (n < MUSIC_LEVEL_COUNT && s_.bars[n].nSegments > 0) ++n;
            DrawBars(s_.history, n);
            return true;
        }
        case 5:
            return Mode5();
        case 6:
            Mode6();
            return true;
        case 7:
            return Mode7();
        case 8:
            return Mode8();
        case 9:
            Mode9();
            return true;
        default:
            return true;  // no mode: a dark frame
    }
}

// Publishes the preview colours first, so the live picture keeps moving when the device cannot be
// reached. The device is touched only after the test, since t_.dev may be null when available is
// false.
void KbFrame::Send(bool available) {
    for (int i = 0; i < KB_MAX_KEYS; ++i) s_.preview[i].store(f_.colors[i]);
    if (!available) return;
    CHidDev* dev = t_.dev.get();
    BYTE frame[1024] = {};
    int length = 0, type = 1;
    if (dev->m_bWireless == LINK_WIRED) {
        // The wired format is the complete LED array, dark slots included.
        std::memcpy(frame, f_.led, MUSIC_FRAME_BYTES);
        length = MUSIC_FRAME_BYTES;
        type = 0;
    } else if (c_.set.nMode == 3) {
        // The keys share one colour in this mode, so three bytes and type 2 stand for the full
        // keyboard.
        put_color(frame, var_.MusicRGBIndex, f_.colors[0]);
        length = 3;
        type = 2;
    } else if (c_.set.bColorful) {
        // Keys of equal colour are packed together as three colour bytes, a count and the LED
        // slots; five red keys take 9 bytes. Dark keys are not listed.
        bool grouped[KB_MAX_KEYS] = {};
        int groups = 0;
        std::string names;
        for (int i = 0; i < keyCount_ && groups < 64; ++i) {
            if (!f_.colors[i] || grouped[i]) continue;
            BYTE g[3 + 1 + MUSIC_LED_SLOTS];
            put_color(g, var_.MusicRGBIndex, f_.colors[i]);
            int n = 0;
            if (c_.nDebug == 5) {
                char head[64];
                std::snprintf(head, sizeof head, "\r\nColor=%06x, Key=", (unsigned)f_.colors[i]);
                names += head;
            }
            for (int j = i; j < keyCount_ && n < MUSIC_LED_SLOTS; ++j) {
                if (grouped[j] || f_.colors[j] != f_.colors[i]) continue;
                grouped[j] = true;
                g[4 + n++] = table_[j].nMatrix;
                if (c_.nDebug == 5) {
                    const ST_KEYINFO& k = table_[j];
                    names += key_combo_to_text_lr((BYTE)(k.dwMacroID & 0xFF), (BYTE)((k.dwMacroID >> 8) & 0xFF), 0);
                    names += " ";
                }
            }
            g[3] = (BYTE)n;
            if (length + 4 + n > MUSIC_GROUP_FRAME_MAX) break;  // this group and the later ones stay out
            std::memcpy(frame + length, g, 4 + n);
            length += 4 + n;
            ++groups;
        }
        if (length == 0) {
            length = 3;  // every key dark
            type = 2;
        }
        if (c_.nDebug == 5 && !names.empty()) pfnLogA("%s", names.c_str());
    } else {
        // A single group is enough for a fixed colour. It carries the colour from the settings;
        // the shades in f_.colors only decide which keys count as lit.
        put_color(frame, var_.MusicRGBIndex, c_.set.clr);
        int n = 0;
        for (int i = 0; i < keyCount_; ++i)
            if (f_.colors[i]) frame[4 + n++] = table_[i].nMatrix;
        frame[3] = (BYTE)n;
        length = 4 + n;
    }
    if (c_.nDebug == 5) log_hex(frame, (UINT)length, 16, "Music: ");
    if (t_.bBT == 1 || dev->m_bOnline.load() == 0) return;
    if (dev->SetRealData(frame, length, type) == 0) pfnLog("Set music real data failed");
}

// The availability test of a keyboard (withOnline) or mouse; false when the call ends.
bool available_for_music(const ST_MUSIC_TARGET& t, bool withOnline, std::atomic<DWORD>* tickA, DWORD* tickP,
                         DWORD grace, bool* send, int32_t suwnd) {
    // A failed test stamps the tick. Once the device is back, frames are held off until grace
    // milliseconds have passed since the last failure, and then the tick is cleared. The caller
    // passes exactly one of tickA and tickP.
    const bool ok = t.dev && t.bHandle && t.bBT != 1 && (!withOnline || t.dev->m_bOnline.load() != 0);
    const DWORD now = base::GetTickCount();
    DWORD tick = tickA ? tickA->load() : *tickP;
    auto store = [&](DWORD v) {
        if (tickA)
            tickA->store(v);
        else
            *tickP = v;
    };
    *send = ok;
    if (!ok) {
        // 0 stands for "not waiting", so a clock that reads exactly 0 is stored as 1.
        store(now ? now : 1);
        // With a suwnd the call goes on with send still false, so that the preview is drawn
        // without a device.
        return suwnd != 0;
    }
    if (tick) {
        // The unsigned difference stays right when the tick counter wraps around.
        if (now - tick < grace) return false;
        store(0);
    }
    return true;
}

}  // namespace

// ---- helpers ----

COLORREF music_bright(COLORREF c, int b) {
    // Levels below 1 count as 1, and from 5 on the colour is unchanged. In between, a full channel
    // of 255 becomes 15, 45, 65 or 85.
    if (b < 1) b = 1;
    if (b >= 5) return c;
    static const int k[5] = {0, 15, 45, 65, 85};
    return (COLORREF)(red(c) * k[b] / 255) | ((COLORREF)(green(c) * k[b] / 255) << 8) |
           ((COLORREF)(blue(c) * k[b] / 255) << 16);
}

// Takes num / den of each channel in whole numbers: 200 at 5 / 10 gives 100. The mask just cuts a
// larger result off, so callers keep num between 0 and den.
COLORREF music_scale(COLORREF c, int num, int den) {
    if (den == 0) return 0;
    return (COLORREF)(red(c) * num / den & 0xFF) | ((COLORREF)(green(c) * num / den & 0xFF) << 8) |
           ((COLORREF)(blue(c) * num / den & 0xFF) << 16);
}

// Splits a level from 0 to 100 over n parts. k is the number of parts to light, including one that
// is partly reached, and rem says how far into that part the level goes. With 10 parts, 35 gives k
// 4 and rem 5, while 30 gives k 3 and rem 0. A rest below 1 lights no further part.
void music_lit(int level, int n, int* k, int* rem) {
    *k = 0;
    *rem = 0;
    if (n <= 0) return;
    const float unit = 100.0f / (float)n;
    const float q = (float)level / unit;
    int kk = (int)q;
    const int r = (int)(unit * (q - (float)kk));
    if (r >= 1 && kk < n) kk += 1;
    *k = kk;
    *rem = r;
}

// The fields are loaded one by one, so a change made meanwhile may show up in some of them and not
// in others until the next call. The brightness comes from the field named nMusicSpeed.
ST_MUSIC_SETTINGS ST_MUSIC_SETTINGS::FromGlobal() {
    ST_MUSIC_SETTINGS s;
    s.bOff = load_setting(gSetting.bMusicOff);
    s.nMode = load_setting(gSetting.nMusicMode);
    s.bColorful = load_setting(gSetting.bRandomColor);
    s.nBright = load_setting(gSetting.nMusicSpeed);
    s.clr = (COLORREF)load_setting(reinterpret_cast<const int32_t&>(gSetting.clrMusic));
    return s;
}

// Copies what the modes need from the picture. before is the previous snapshot, or null; when its
// keys and starts are equal, its rows are copied and the search through the picture is saved.
void ST_MUSIC_GEOMETRY::Take(const IKbPicture& p, const ST_DEVVAR& var, const ST_MUSIC_GEOMETRY* before) {
    bPicture = true;
    bounds = p.GetKeysBounds();
    unitH = p.GetUnitKeyHeight();
    const ST_KBPICTURE_SETUP& s = p.Settings();
    eftKeyNum = std::min(s.nEftKeyNum, KB_MAX_KEYS);
    for (int i = 0; i < KB_MAX_KEYS; ++i) {
        rects[i] = s.keys[i].rc;
        codes[i] = s.keys[i].nCode;
    }
    // One nonzero value among the first four is enough to take every start from the record, later
    // zeros included.
    const bool own = var.KeyLineStart[0] || var.KeyLineStart[1] || var.KeyLineStart[2] || var.KeyLineStart[3];
    for (int r = 0; r < MUSIC_ROWS; ++r) starts[r] = own ? var.KeyLineStart[r] : kDefaultStarts[r];
    // The rows follow from the keys (places, codes, how many) and the start keys alone.
    if (before && before->bPicture && before->eftKeyNum == eftKeyNum &&
        std::equal(std::begin(starts), std::end(starts), std::begin(before->starts)) &&
        std::equal(std::begin(codes), std::end(codes), std::begin(before->codes)) &&
        std::equal(std::begin(rects), std::end(rects), std::begin(before->rects))) {
        std::copy(std::begin(before->rowLen), std::end(before->rowLen), std::begin(rowLen));
        std::memcpy(rowKeys, before->rowKeys, sizeof rowKeys);
        return;
    }
    for (int r = 0; r < MUSIC_ROWS; ++r) rowLen[r] = p.GetKeyOnSameLine(starts[r], rowKeys[r]);
}

bool ST_MUSIC_GEOMETRY::operator==(const ST_MUSIC_GEOMETRY& o) const {
    // A field added to the snapshot has to be added here too, or a change in it goes unnoticed.
    return bPicture == o.bPicture && std::memcmp(&bounds, &o.bounds, sizeof bounds) == 0 && unitH == o.unitH &&
           eftKeyNum == o.eftKeyNum && std::equal(std::begin(rects), std::end(rects), std::begin(o.rects)) &&
           std::equal(std::begin(codes), std::end(codes), std::begin(o.codes)) &&
           std::equal(std::begin(starts), std::end(starts), std::begin(o.starts)) &&
           std::equal(std::begin(rowLen), std::end(rowLen), std::begin(o.rowLen)) &&
           std::memcmp(rowKeys, o.rowKeys, sizeof rowKeys) == 0;
}

int ST_MUSIC_GEOMETRY::KeyFromPointForEffect(int x, int y) const {
    // The width of the first key serves as the unit width.
    const LONG unitW = rects[0].right - rects[0].left;
    for (int i = 0; i < eftKeyNum; ++i) {
        RECT r = rects[i];
        if (codes[i] == kSpaceVk) {
            // The space bar answers only in its middle, one unit wide: from 200 to 500 with a unit
            // of 50, that is 325 to 375. Otherwise one point of a curve would light the bar along
            // its whole length.
            const LONG mid = r.left + (r.right - r.left) / 2;
            r.left = mid - unitW / 2;
            r.right = r.left + unitW;
        }
        // The right and bottom edges are outside, so a point between two touching keys belongs to
        // one of them. Points in gaps give -1.
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return i;
    }
    return -1;
}

// ---- effect files ----

int read_key_lines(int codes[30][30], const std::string& path) {
    // Unknown or empty names are left out and the later keys move up, so each row stays free of
    // holes. Rows from the returned count on are not written; the caller has to pass them in
    // zeroed.
    std::vector<std::string> lines;
    if (!read_effect_lines(path, &lines)) return 0;
    int n = 0;
    for (const std::string& line : lines) {
        if (n >= 30) break;
        int k = 0;
        for (const std::string& name : split(line, ',')) {
            if (k >= 30) break;
            const DWORD vk = name.empty() ? 0 : text_to_vk(path, name);
            if (vk) codes[n][k++] = (int)vk;
        }
        if (k == 0) continue;  // no known key: dropped
        for (int i = k; i < 30; ++i) codes[n][i] = 0;
        ++n;
    }
    return n;
}

int init_stream(ST_MUSIC_COLORLINES* block, const std::string& path) {
    const int n = fill_lines(block, path);
    const COLORREF colors[3] = {0x0000C8, 0xFF0000, 0x00FF00};
    std::copy(colors, colors + 3, block->colors);
    block->nColors = 3;
    block->nHold = 120;
    block->nBlend = block->nBlend2 = 450;
    // 1710 is the full colour cycle, 3 * (120 + 450). StepColors works it out from the block, so
    // adjust this number when the colours or times change.
    set_phases(block, n, 120, 1710);
    return n > 0 ? 1 : 0;
}

int init_flower(ST_MUSIC_COLORLINES* block, const std::string& path) {
    const int n = fill_lines(block, path);
    const COLORREF colors[6] = {0x0000FF, 0xFF00FF, 0x00FFFF, 0x00FF00, 0xFF0000, 0xFFFF00};
    std::copy(colors, colors + 6, block->colors);
    block->nColors = 6;
    block->nHold = 120;
    block->nBlend = block->nBlend2 = 240;
    // Mode1 divides the level by this number of lines.
    block->nLines = n;
    // 2160 is 6 * (120 + 240). Halving the step spreads the lines over half the cycle: 6 lines lie
    // 180 apart. The test also guards the division.
    if (n > 0) set_phases(block, n, (2160 / n) / 2, 2160);
    return n > 0 ? 1 : 0;
}

int init_audiobar(const std::string& path, ST_MUSIC_BAR* bars) {
    // bars must have room for MUSIC_BARS entries. Clearing them all matters because readers find
    // the end by the first bar without segments.
    std::memset(bars, 0, sizeof(ST_MUSIC_BAR) * MUSIC_BARS);
    std::vector<std::string> lines;
    if (!read_effect_lines(path, &lines)) return 0;
    int n = 0;
    for (const std::string& line : lines) {
        if (n >= MUSIC_BARS) break;
        ST_MUSIC_BAR& bar = bars[n];
        int segs = 0;
        // Each line is a bar, ':' separates its segments from the bottom up and ',' the keys in a
        // segment: "a,b:c" makes two segments, the first with two keys.
        for (std::string seg : split(line, ':')) {
            if (segs >= MUSIC_SEGMENTS) break;
            seg = seg.substr(0, 79);
            int k = 0;
            for (const std::string& name : split(seg, ',')) {
                if (k >= 8 || name.empty()) continue;
                const DWORD vk = text_to_vk(path, name);
                if (!vk) {
                    pfnLog("init_audiobar: Err, %s = %x", name.c_str(), 0);
                    continue;
                }
                bar.keys[segs][k++] = (BYTE)vk;
            }
            // A segment counts even when none of its names was known, so the ones after it keep
            // their level.
            ++segs;
        }
        bar.nSegments = segs;
        if (segs > 0) ++n;
    }
    return n;
}

// ---- the three builders ----

void build_kb_music_frame(const ST_MUSIC_TARGET& t, ST_MUSIC_CYCLE& c) {
    // Gives up when the state belongs to a mouse, because the cast then yields null.
    auto* s = dynamic_cast<ST_KB_MUSIC_STATE*>(t.state.get());
    if (!s || !t.var || !c.levels) return;
    bool send = false;
    if (!available_for_music(t, true, nullptr, &s->nReconnectTick, MUSIC_KB_GRACE_MS, &send, c.Suwnd)) return;
    KbFrame f(t, c, *s);
    // Without a picture the modes get an empty geometry; those that need no key places still work.
    static const ST_MUSIC_GEOMETRY kNoPicture;
    const ST_MUSIC_GEOMETRY& geo = t.geo ? *t.geo : kNoPicture;
    f.gx = geo.bounds.X;
    f.gy = geo.bounds.Y;
    f.gw = geo.bounds.Width;
    f.gh = geo.bounds.Height;
    f.u = geo.unitH;
    f.A = (int)(f.gh * 0.5 + f.u);
    f.x0 = (int)(f.gx + 5);
    f.yc = (int)(f.gh * 0.5 + f.gy);
    bool changed = c.changed;
    // Rows without keys are left out and the others move up, so row r always pairs with level r +
    // 1. The first fill also counts as a change, which makes the set-up below run before anything
    // is drawn.
    if (s->nRows == 0) {
        for (int r = 0; r < MUSIC_ROWS; ++r) {
            const int n = std::min(geo.rowLen[r], MUSIC_ROW_KEYS);
            if (n <= 0) continue;
            std::memcpy(s->rows[s->nRows], geo.rowKeys[r], n);
            s->rowKeys[s->nRows] = n;
            ++s->nRows;
        }
        changed = true;
    }
    if (changed) {
        std::fill(std::begin(s->palette), std::end(s->palette), 0);
        std::fill(std::begin(s->history), std::end(s->history), 0);
        std::fill(std::begin(s->sparks), std::end(s->sparks), ST_MUSIC_SPARK{});
        // The modes share these fields for different purposes, so values left by the previous mode
        // must not reach the new one.
        s->nPrevLevel = s->bRising = s->ripple[4] = s->nDivider = s->nSkip = s->nHeldLevel = 0;
        s->nWavePhase = 360;
        std::string folder = t.devFolder + "/ET";
        // A device folder without effect files falls back to the program's set for the keyboard
        // layout. appDir has to end in a separator, as none is added here.
        if (t.devFolder.empty() || !base::DirExists(base::ResolveNoCase(folder)))
            folder = c.appDir + "ET/" + std::to_string(std::max(1, t.var->KbLayout));
        s->pBlock = std::make_unique<ST_MUSIC_COLORLINES>();
        const int mode = c.set.nMode;
        if (mode == 1) {
            if (!init_flower(s->pBlock.get(), folder + "/flower.txt"))
                base::ShowMessage("init_flower failed", "Warning");
        } else {
            if (!init_stream(s->pBlock.get(), folder + "/stream_h.txt"))
                base::ShowMessage("init_stream failed", "Warning");
            const char* bars = mode == 0 || mode == 4 ? "/audiobar.txt" : mode == 6 ? "/happy.txt" : nullptr;
            if (bars && !init_audiobar(folder + bars, s->bars)) base::ShowMessage("init_audiobar failed", "Warning");
        }
    }
    // In silence Draw is left out and the empty frame is sent, which darkens the keys while the
    // animation state waits unchanged.
    if (!c.silent) {
        if (!t.geo && (c.set.nMode == 5 || c.set.nMode == 9)) {
            // no picture: nothing drawn
        } else if (!f.Draw()) {
            // The mode skips this cycle, and the keyboard goes on showing the frame before.
            return;
        }
    }
    f.Send(send);
}

void build_lightbar_music_frame(const ST_MUSIC_TARGET& t, ST_MUSIC_CYCLE& c) {
    if (!t.var || !c.levels) return;
    bool send = false;
    if (!available_for_music(t, false, &g_lightBarReconnectTick, nullptr, MUSIC_KB_GRACE_MS, &send, 0) || !send) return;
    const ST_DEVVAR& v = *t.var;
    BYTE pos[22];
    int count = v.nLightBarLedNum;
    if (count <= 0) {
        // A record without a count is treated as ten LEDs at positions 1 to 10.
        count = 10;
        for (int i = 0; i < 10; ++i) pos[i] = (BYTE)(i + 1);
    } else {
        count = std::min(count, 22);
        std::memcpy(pos, v.LightBarLedPos, count);
    }
    COLORREF leds[22] = {};
    if (!c.silent) {
        effect_srand(base::GetTickCount());
        int level = c.levels[2] > 0 ? c.levels[2] : std::max(0, c.levels[12]);
        level = std::min(level, 100);
        // Rounded down: level 45 on 10 LEDs lights 4.
        const int lit = level * count / 100;
        for (int i = 0; i < lit; ++i) leds[i] = c.set.bColorful ? kBarColors[effect_rand() % 7] : c.set.clr;
    }
    BYTE buf[1024] = {};
    int length = 0, type = 0;
    if (t.dev->m_bWireless == LINK_WIRED) {
        for (int i = 0; i < count; ++i) {
            if (pos[i] < 1) continue;
            // Positions count from 1, and 0 marks an LED to be passed over. Position 3 writes
            // bytes 6 to 8.
            const int off = (pos[i] - 1) * 3;
            if (off >= 375) {
                pfnLog("ix=%d", off);
                continue;
            }
            // The light bar has its own colour order, RGBIndex, apart from the keys'
            // MusicRGBIndex.
            put_color(buf + off, v.RGBIndex, leds[i]);
            length += 3;
        }
    } else {
        type = 1;
        bool done[22] = {};
        for (int i = 0; i < count; ++i) {
            // Same packing as the colour groups in KbFrame::Send: colour, count, positions.
            if (!leds[i] || done[i]) continue;
            put_color(buf + length, v.RGBIndex, leds[i]);
            int n = 0;
            const int at = length + 3;
            for (int j = i; j < count; ++j)
                if (!done[j] && leds[j] == leds[i]) {
                    done[j] = true;
                    buf[at + 1 + n++] = pos[j];
                }
            buf[at] = (BYTE)n;
            length = at + 1 + n;
        }
        if (length == 0) {
            // With nothing lit, one group names every LED in black, since an empty message would
            // not tell the bar to go dark. The colour bytes are still 0 from the initialisation.
            buf[3] = (BYTE)count;
            std::memcpy(buf + 4, pos, count);
            length = 4 + count;
        }
    }
    // The availability test above was asked to ignore the online flag, so it is checked here,
    // before sending.
    if (t.bBT == 1 || t.dev->m_bOnline.load() == 0) return;
    if (t.dev->SetRealData2(buf, length, type) == 0) pfnLog("Set light bar music data failed");
}

void build_mouse_music_frame(const ST_MUSIC_TARGET& t, ST_MUSIC_CYCLE& c) {
    auto* s = dynamic_cast<ST_MS_MUSIC_STATE*>(t.state.get());
    if (!s || !t.var || !c.levels) return;
    bool send = false;
    if (!available_for_music(t, false, nullptr, &s->nReconnectTick, MUSIC_MS_GRACE_MS, &send, 0) || !send) return;
    if (c.changed) {
        s->nHeldLevel = 0;
        s->clrLevel = 0;
    }
    const ST_DEVVAR& v = *t.var;
    // The buffer holds four bars of 20 LEDs with three bytes each.
    const int bars = std::clamp(v.LightBarNum, 1, 4);
    BYTE buf[4 * 60] = {};
    // A mouse follows the music in mode 3 alone; in the other modes, and in silence, it is sent a
    // dark frame.
    if (c.set.nMode == 3 && !c.silent) {
        int g = c.levels[2] > 0 ? c.levels[2] : c.levels[12];
        g = std::min(g, 100);
        COLORREF col;
        if (c.set.bColorful) {
            if (g >= 1 && g >= s->nHeldLevel) {
                s->clrLevel = level_color(g);
                s->nHeldLevel = g;
            } else {
                // The same slow fall as in KbFrame::Mode3, with the held colour kept in clrLevel.
                s->nHeldLevel = std::max(0, s->nHeldLevel - 10);
                g = s->nHeldLevel;
            }
            col = s->clrLevel;
        } else {
            col = c.set.clr;
        }
        col = music_scale(col, std::max(g, 0), 100);
        for (int b = 0; b < bars; ++b)
            for (int i = 0; i < std::min<int>(v.LightBarLedNum[b], 20); ++i) {
                // Bar 1 with position 4 gives slot 24, which is bytes 72 to 74.
                const int slot = 20 * b + v.MsLightBarLedPos[b][i];
                if (slot < 0 || slot * 3 + 2 >= (int)sizeof buf) continue;
                buf[slot * 3] = red(col);
                buf[slot * 3 + 1] = green(col);
                buf[slot * 3 + 2] = blue(col);
            }
    }
    if (t.dev->SetRealData(buf, bars * 60, 0) == 0) pfnLog("Set music real data failed");
}

// The kind must fit the builder that will use it: each builder casts the state to its own type and
// draws nothing when the cast fails.
std::shared_ptr<IMusicState> make_music_state(bool keyboard) {
    if (keyboard) return std::make_shared<ST_KB_MUSIC_STATE>();
    return std::make_shared<ST_MS_MUSIC_STATE>();
}
