// The builders of the preview blocks and the keyboard lighting page's start of a preview.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/helpers.h"
#include "pages/lighting/effect_preview.h"
#include "pages/lighting/effect_rand.h"
#include "platform/base/msgbox.h"
#include "platform/ui/window.h"

namespace {

// The colours of the random static keys (effects 1, 3 and 18 with the option).
constexpr COLORREF kKeyColors[6] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// Value initialisation zeroes the whole block, so a field its builder does not set starts at 0.
// hdr.size is the size of the complete block, not of the header, because a picture copies exactly
// that many bytes.
template <class Block>
Block NewBlock(DWORD id, DWORD interval) {
    Block b{};
    b.hdr.size = sizeof(Block);
    b.hdr.id = id;
    b.hdr.interval = interval;
    return b;
}

// 144 key colours drawn at random (seeded with the time), each different from the previous key's.
void RandomKeyColors(COLORREF* out) {
    // This reseeds the one generator behind effect_rand, so draws made later, such as those of
    // InitEffect_Gradient, continue from this seed.
    effect_seed_time();
    // The start value is no entry of kKeyColors, so the first draw is accepted at once. The loop
    // needs at least two different colours in that table to end.
    COLORREF prev = 0xFFFFFFFF;
    for (int i = 0; i < KB_MAX_KEYS; ++i) {
        COLORREF c;
        do c = kKeyColors[effect_rand() % 6];
        while (c == prev);
        out[i] = prev = c;
    }
}

// The file's units when it gave 1-25 of them, else the built-in table of the effect.
void TakeUnits(ST_UNITPHASE& up, const ST_KEYUNIT* units, int count, int builtinId) {
    // A count outside the range means the file gave nothing usable. The check also keeps the copy
    // inside up.units, which has MAX_KEY_UNIT entries.
    if (units && count >= 1 && count <= MAX_KEY_UNIT) {
        std::copy(units, units + count, up.units);
        up.nUnitNum = count;
        return;
    }
    int n = 0;
    const ST_KEYUNIT* t = builtin_units(builtinId, &n);
    n = std::min(n, MAX_KEY_UNIT);
    if (t) std::copy(t, t + n, up.units);
    up.nUnitNum = n;
}

// Rounds down and keeps the brightness at 50 or more: 180.0 gives 180, 30.7 gives 50.
int FloorBright(double v) { return std::max(50, (int)std::floor(v)); }

// Common end of the builders that drive units through a colour cycle. The caller fills only the
// units of up; the phases go into the block's copy, so up itself stays as it was. The interval is
// also the divisor of init_unit_phases, so hold and blend must be whole multiples of it.
EffectBytes UnitEffect(DWORD id, DWORD interval, ST_UNITPHASE& up, int nColors, const COLORREF* colors, int hold,
                       int blend, double spread, bool forward, double bright) {
    auto b = NewBlock<ST_EFFECT_UNITS>(id, interval);
    b.up = up;
    init_unit_phases(b.up, nColors, colors, hold, blend, (int)interval, spread, forward);
    b.nBright = FloorBright(bright);
    return effect_bytes(b);
}

// The rows of six start keys (GetKeyOnSameLine), at most keep keys each; empty rows left out.
int StartKeyRows(const BYTE* keyLineStart, const BYTE* fallback, const IKbPicture& picture, int keep, BYTE rows[6][40],
                 int counts[6]) {
    // The model's own start keys count as given when one of the first four is nonzero; the last
    // two are not looked at. The choice is for all six together, so a zero among the model's own
    // keys is looked up as it is and not replaced by its fallback.
    const bool own = keyLineStart && (keyLineStart[0] | keyLineStart[1] | keyLineStart[2] | keyLineStart[3]) != 0;
    int n = 0;
    for (int i = 0; i < 6; ++i) {
        BYTE line[40] = {};
        const int got = picture.GetKeyOnSameLine(own ? keyLineStart[i] : fallback[i], line);
        if (got <= 0) continue;
        // Cut both to what the caller can store and to the 40 bytes of a row. Because n moves on
        // only for a row with keys, the result has no gaps: if the second start key finds nothing,
        // the third row lands in rows[1], and an index here is not the number of the start key.
        counts[n] = std::min({got, keep, 40});
        std::memcpy(rows[n], line, (size_t)counts[n]);
        ++n;
    }
    return n;
}

// Resets the line before filling it, so the places after the last key are zero. A count below 0
// becomes an empty line, and one above KEYLINE_COLUMNS is cut.
void FillKeyLine(ST_KEYLINE& line, const BYTE* codes, int count) {
    line = ST_KEYLINE{};
    count = std::clamp(count, 0, KEYLINE_COLUMNS);
    for (int i = 0; i < count; ++i) line.keys[i] = codes[i];
    line.nKeyNum = (DWORD)count;
}

}  // namespace

// COLORREF holds red in its low byte and blue in the third, so 0x0000FF is red and 0xFFFF00 is
// cyan.
const COLORREF kEffectPalette[6] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFF00FF, 0xFFFF00, 0x00FFFF};

void init_unit_phases(ST_UNITPHASE& t, int colorCount, const COLORREF* colors, int hold, int blend, int divisor,
                      double spread, bool forward) {
    // Each colour time must be a whole number of timer steps: with a divisor of 60, hold 120 and
    // blend 240 pass, while hold 100 makes the call return with the colours and the period unset.
    // The divisor is tested first, so the remainders never divide by zero.
    if (t.nUnitNum > MAX_KEY_UNIT || divisor <= 0 || hold % divisor != 0 || blend % divisor != 0) return;
    colorCount = std::clamp(colorCount, 0, 8);
    std::copy(colors, colors + colorCount, t.clr);
    t.nClrNum = colorCount;
    t.nHold = hold;
    t.nBlend = blend;
    t.nPeriod = colorCount * (hold + blend);
    // Without units there is nothing to space.
    if (t.nUnitNum <= 0) return;
    // For hold 120, blend 240, spread 2.5 and 20 units this is 360 * 2.5 / 20 = 45 ms. The
    // fraction is dropped, so the units can cover slightly less than the spread asks for.
    const int spacing = (int)((double)(hold + blend) * spread / (double)t.nUnitNum);
    int phase = 0;
    for (int i = 0; i < t.nUnitNum; ++i) {
        if (i > 0) {
            phase += spacing;
            // Reached only when spread is larger than the number of colours. The phase then
            // restarts at 0 and the remainder past the period is not carried over.
            if (phase >= t.nPeriod) phase = 0;
        }
        // Forward gives unit 0 phase 0 and later units more; otherwise the last unit gets phase 0
        // and the order runs back to unit 0.
        t.units[forward ? i : t.nUnitNum - 1 - i].nPhase = phase;
    }
}

// Spaces the units of the stream wave in time, counting down from a full flash, fade and off
// cycle. It reads nFlash, nFade and nOff, so these must be set first. Mode 1 hands the offsets out
// from the last unit to the first, other modes from the first on.
void set_unit_offsets(ST_EFFECT_STREAMWAVE& b, int unitCount, int mode) {
    b.nOffsetMode = mode;
    if (unitCount <= 0) return;
    unitCount = std::min(unitCount, MAX_KEY_UNIT);
    const int total = b.nFlash + b.nFade + b.nOff;
    // Dividing by one more than the unit count keeps the last offset above nOff. With flash 12,
    // fade 300, off 50 and 25 units the total is 362 and the step 312 / 26 = 12, so the offsets
    // run 362, 350, 338 and so on down to 74.
    const int step = (b.nFlash + b.nFade) / (unitCount + 1);
    int v = total;
    for (int i = 0; i < unitCount; ++i) {
        if (i > 0) {
            v -= step;
            if (v < 0) v = total;
        }
        b.units[mode == 1 ? unitCount - 1 - i : i].nPhase = v;
    }
}

EffectBytes InitEffect_FixOn(COLORREF c, bool o) {
    auto b = NewBlock<ST_EFFECT_FIXON>(EFFECT_FIXON, 300);
    if (o)
        RandomKeyColors(b.clrKey);
    else
        std::fill(std::begin(b.clrKey), std::end(b.clrKey), c);
    return effect_bytes(b);
}

// The hold is one timer step and the blend twenty, so both are multiples of any positive interval.
// With 70 a colour holds 70 ms and blends for 1400 ms, and the five colours take 7350 ms.
EffectBytes InitEffect_ColorCycle(int interval) {
    ST_UNITPHASE up{};
    // One unit with one key is enough here: the effect needs a single phase, and without a unit
    // init_unit_phases would set none.
    up.units[0].keys[0] = 'A';
    up.units[0].nKeyNum = 1;
    up.nUnitNum = 1;
    const COLORREF colors[5] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFF00FF, 0x0080FF};
    return UnitEffect(EFFECT_COLORCYCLE, (DWORD)interval, up, 5, colors, interval, interval * 20, 1.0, false, 220);
}

// The palette must have seven entries. With the option the keys get their own colours in clrKey
// and clrSingle stays 0; without it clrSingle is the first palette entry and clrKey stays 0.
EffectBytes InitEffect_Breath(bool o, const COLORREF* palette, int interval) {
    auto b = NewBlock<ST_EFFECT_BREATH>(EFFECT_BREATH, (DWORD)interval);
    std::copy(palette, palette + 7, b.clrPalette);
    b.nPalNum = 7;
    b.nBottom = 5;
    b.nTop = 180;
    b.bOption = o;
    if (o)
        RandomKeyColors(b.clrKey);
    else
        b.clrSingle = palette[0];
    return effect_bytes(b);
}

EffectBytes InitEffect_Paoma(const BYTE* keyLineStart, const IKbPicture& picture, COLORREF c, bool o,
                             const ST_KEYUNIT* units, int count) {
    auto b = NewBlock<ST_EFFECT_PAOMA>(EFFECT_PAOMA, 10);
    b.clr = c;
    b.nBright = 200;
    b.bOption = o;
    // The rows of the path: the units, or the rows of six start keys.
    std::vector<std::vector<DWORD>> rows;
    if (units && count >= 1 && count <= MAX_KEY_UNIT) {
        for (int u = 0; u < count; ++u) {
            std::vector<DWORD> r;
            // The row ends at the first zero key; nKeyNum is not used here.
            for (int k = 0; k < KEYUNIT_KEYS && units[u].keys[k]; ++k) r.push_back(units[u].keys[k]);
            rows.push_back(r);
        }
    } else {
        static const BYTE fallback[6] = {112, '1', 'Q', 'A', 'X', 32};
        BYTE lines[6][40] = {};
        int counts[6] = {};
        const int n = StartKeyRows(keyLineStart, fallback, picture, 30, lines, counts);
        for (int i = 0; i < n; ++i) rows.emplace_back(lines[i], lines[i] + counts[i]);
    }
    // Row 0 left to right, row 1 right to left ... through all rows, then back through rows n-2
    // to 1, still alternating, so that the path closes.
    std::vector<int> order;
    for (int i = 0; i < (int)rows.size(); ++i) order.push_back(i);
    // The size is cast to int before the subtraction, so no rows or one row gives a negative start
    // and the loop is skipped. Four rows give the order 0, 1, 2, 3, 2, 1; the two end rows appear
    // once, so no row is run twice in succession.
    for (int i = (int)rows.size() - 2; i >= 1; --i) order.push_back(i);
    int len = 0;
    for (size_t s = 0; s < order.size(); ++s) {
        const std::vector<DWORD>& r = rows[(size_t)order[s]];
        // The parity of the step sets the direction. A middle row comes back at a step of the same
        // parity, so it runs the same way both times: of four rows, row 2 is at steps 2 and 4,
        // both left to right. Six rows of 30 keys would need 300 places, so the path is cut at
        // PAOMA_PATH.
        for (size_t k = 0; k < r.size() && len < PAOMA_PATH; ++k)
            b.path[len++] = s % 2 == 0 ? r[k] : r[r.size() - 1 - k];
    }
    b.nLen = len;
    return effect_bytes(b);
}

// The timer step is fixed at 60 ms, so holdBase must be a multiple of 30 for the doubled hold to
// divide evenly. With 60 a colour holds 120 ms and blends for 240 ms. Without the option the four
// colours are the given one and its scaled copy in turn.
EffectBytes InitEffect_Stream(const ST_KEYUNIT* units, int count, bool o, COLORREF c, int holdBase) {
    ST_UNITPHASE up{};
    TakeUnits(up, units, count, EFFECT_STREAM);
    const COLORREF optColors[4] = {0x00FF00, 0xFF0000, 0xFF00FF, 0x00FFFF};
    const COLORREF plain[4] = {c, scale_color(c, 3), c, scale_color(c, 3)};
    return UnitEffect(EFFECT_STREAM, 60, up, 4, o ? optColors : plain, holdBase * 2, holdBase * 4, 2.5, false, 160);
}

EffectBytes InitEffect_StreamWave(COLORREF c, const ST_KEYUNIT* units, int count, int divisor) {
    auto b = NewBlock<ST_EFFECT_STREAMWAVE>(EFFECT_STREAMWAVE, 20);
    const COLORREF five[5] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFF00FF, 0x00FFFF};
    // A colour of 0 asks for the five fixed colours, so black cannot be chosen here.
    // build_led_preview passes 0 when the option is on.
    for (int i = 0; i < 5; ++i) b.clr[i] = c != 0 ? c : five[i];
    b.nClrNum = 5;
    // The divisor shortens the flash and the fade but not the off time, and must not be 0. With 4
    // the flash is 12 ms and the fade 300 ms, which makes 15 fade steps at the 20 ms interval.
    b.nFlash = 50 / divisor;
    b.nFade = 1200 / divisor;
    b.nOff = 50;
    b.nFadeSteps = b.nFade / (int)b.hdr.interval;
    b.bReversing = 1;
    if (units && count >= 1 && count <= MAX_KEY_UNIT) {
        std::copy(units, units + count, b.units);
        b.nUnitNum = count;
    } else {
        int n = 0;
        const ST_KEYUNIT* t = builtin_units(EFFECT_STREAMWAVE, &n);
        n = std::min(n, MAX_KEY_UNIT);
        std::copy(t, t + n, b.units);
        b.nUnitNum = n;
    }
    // Must come after the times are set and the units copied: the offsets are computed from the
    // times, and copying the units afterwards would overwrite their phases.
    set_unit_offsets(b, b.nUnitNum, 2);
    return effect_bytes(b);
}

EffectBytes InitEffect_Sine(COLORREF c, int interval, bool o) {
    auto b = NewBlock<ST_EFFECT_SINE>(EFFECT_SINE, (DWORD)interval);
    b.clr = c;
    b.nLevel = 10;
    b.bOption = o;
    b.nBright = 200;
    return effect_bytes(b);
}

// A null color selects the five fixed colours. Otherwise three pairs of the colour and its scaled
// copy make six entries, so the wheel has three bright and three scaled stretches.
EffectBytes InitEffect_Wheel(const ST_KEYUNIT* units, int count, const COLORREF* color, int interval, int xyDirect) {
    ST_UNITPHASE up{};
    TakeUnits(up, units, count, EFFECT_WHEEL);
    const COLORREF optColors[5] = {0x00FF00, 0xFF0000, 0xFF00FF, 0x0000FF, 0x00FFFF};
    COLORREF plain[6] = {};
    for (int i = 0; i < 3 && color; ++i) {
        plain[2 * i] = *color;
        plain[2 * i + 1] = scale_color(*color, 1);
    }
    const int n = color ? 6 : 5;
    // The spread equals the number of colours, so the units share out the whole cycle evenly. Six
    // colours last 6 * 360 = 2160 ms, and 12 units start 180 ms apart. There is no hold, so only
    // the blend of 360 must be a multiple of the interval.
    return UnitEffect(EFFECT_WHEEL, (DWORD)interval, up, n, color ? plain : optColors, 0, 360, (double)n, xyDirect != 0,
                      180);
}

// The interval must divide both 120 and 300, so it has to be a divisor of 60. The units together
// cover 1.8 of the six colour steps, so only neighbouring colours are on the keys at one time.
EffectBytes InitEffect_Flower(const ST_KEYUNIT* units, int count, int interval) {
    ST_UNITPHASE up{};
    TakeUnits(up, units, count, EFFECT_FLOWER);
    const COLORREF colors[6] = {0x0000FF, 0x00FFFF, 0x00FF00, 0xFF0000, 0xFFFF00, 0xFF00FF};
    return UnitEffect(EFFECT_FLOWER, (DWORD)interval, up, 6, colors, 120, 300, 1.8, false, 180);
}

// The interval must divide 60 for the colours to be set. Spread 4.0 matches the four colours, so
// the units are laid evenly over the whole 960 ms cycle.
EffectBytes InitEffect_Rotate(const ST_KEYUNIT* units, int count, int interval) {
    ST_UNITPHASE up{};
    TakeUnits(up, units, count, EFFECT_ROTATE);
    const COLORREF colors[4] = {0x00FF00, 0xFF0000, 0xFF00FF, 0x00FFFF};
    return UnitEffect(EFFECT_ROTATE, (DWORD)interval, up, 4, colors, 60, 180, 4.0, false, 180);
}

EffectBytes InitEffect_RowCycle(const BYTE* keyLineStart, const IKbPicture& picture) {
    ST_UNITPHASE up{};
    static const BYTE fallback[6] = {112, '1', 'Q', 'A', 'Z', 162};
    BYTE lines[6][40] = {};
    int counts[6] = {};
    const int n = StartKeyRows(keyLineStart, fallback, picture, 24, lines, counts);
    // Each row found becomes one unit. With six rows the spacing is 1200 * 3 / 6 = 600 ms, and as
    // the order is not forward the last row starts at phase 0 and the first at 3000 of the 4800 ms
    // cycle.
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < counts[i]; ++k) up.units[i].keys[k] = lines[i][k];
        up.units[i].nKeyNum = counts[i];
    }
    up.nUnitNum = n;
    const COLORREF colors[4] = {0x00FF00, 0xFF0000, 0xFF00FF, 0x00FFFF};
    return UnitEffect(EFFECT_ROWCYCLE, 200, up, 4, colors, 400, 800, 3.0, false, 180);
}

EffectBytes InitEffect_Rain(const ST_KEYUNIT* units, int count, COLORREF c, bool o) {
    auto b = NewBlock<ST_EFFECT_RAIN>(EFFECT_RAIN, 40);
    b.clr = c;
    b.dwReserved = 1;
    b.nLevel = 10;
    b.bOption = o;
    // The message does not end the build: the condition below fails for such a count and the
    // built-in table is used.
    if (count > MAX_KEY_UNIT) base::ShowMessage("InitEffect_Rain: nUintNum>MAX_KEY_UNIT", "");
    if (units && count >= 1 && count <= MAX_KEY_UNIT) {
        std::copy(units, units + count, b.units);
        b.nUnitNum = count;
        // Units from a file start with nDrop 0 and the built-in ones with -1, whatever the source
        // table held in that field.
        for (int i = 0; i < count; ++i) b.units[i].nDrop = 0;
    } else {
        int n = 0;
        const ST_KEYUNIT* t = builtin_units(EFFECT_RAIN, &n);
        n = std::min(n, MAX_KEY_UNIT);
        std::copy(t, t + n, b.units);
        b.nUnitNum = n;
        for (int i = 0; i < n; ++i) b.units[i].nDrop = -1;
    }
    return effect_bytes(b);
}

EffectBytes InitEffect_Twinkle(int interval, bool o, COLORREF c) {
    auto b = NewBlock<ST_EFFECT_TWINKLE>(EFFECT_TWINKLE, (DWORD)interval);
    b.clr = c;
    b.bOption = o;
    b.nBright = 200;
    return effect_bytes(b);
}

EffectBytes InitEffect_KeyGlow(COLORREF c, bool o) {
    auto b = NewBlock<ST_EFFECT_KEYGLOW>(EFFECT_KEYGLOW, 50);
    b.clr = c;
    b.bOption = o;
    b.nPress = 220;
    b.nFade = 40;
    return effect_bytes(b);
}

// The key levels start at nTop, so a caller that changes nTop afterwards must refill nLevel too,
// as build_led_preview does.
EffectBytes InitEffect_Shadow(COLORREF c, bool o) {
    auto b = NewBlock<ST_EFFECT_SHADOW>(EFFECT_SHADOW, 50);
    b.clr = c;
    b.bOption = o;
    b.nTop = 180;
    b.nRecover = 20;
    if (o)
        RandomKeyColors(b.clrKey);
    else
        std::fill(std::begin(b.clrKey), std::end(b.clrKey), c);
    std::fill(std::begin(b.nLevel), std::end(b.nLevel), b.nTop);
    return effect_bytes(b);
}

// Builds both line ripples: mode 1 takes the EFFECT_PERFECT id and also fills the column table,
// while other modes leave the columns empty and do not use units and count.
EffectBytes InitEffect_LineRipple(COLORREF c, bool o, int mode, const IKbPicture& picture, const ST_KEYUNIT* units,
                                  int count) {
    auto b = NewBlock<ST_EFFECT_LINERIPPLE>(mode == 1 ? EFFECT_PERFECT : EFFECT_LINERIPPLE, 30);
    static const BYTE starts[6] = {112, '1', 'Q', 'A', 'X', 32};
    // The table of start keys has six entries, so KEYLINE_ROWS must not be larger. A start key
    // that finds no keys leaves an empty line in its place, unlike in StartKeyRows, so the index
    // stays the number of the row.
    for (int i = 0; i < KEYLINE_ROWS; ++i) {
        BYTE line[40] = {};
        const int got = picture.GetKeyOnSameLine(starts[i], line);
        FillKeyLine(b.rows[i], line, std::clamp(got, 0, 30));
    }
    if (mode == 1) {
        const ST_KEYUNIT* t = units;
        int n = count;
        // The built-in call replaces both the table and the count, so a bad count from the caller
        // does not reach the loop.
        if (!units || count < 1 || count > MAX_KEY_UNIT) t = builtin_units(EFFECT_PERFECT, &n);
        n = std::min(n, KEYLINE_COLS_TABLE);
        for (int i = 0; i < n; ++i) {
            BYTE codes[KEYUNIT_KEYS] = {};
            const int k = std::clamp<int>(t[i].nKeyNum, 0, KEYUNIT_KEYS);
            for (int j = 0; j < k; ++j) codes[j] = (BYTE)t[i].keys[j];
            FillKeyLine(b.cols[i], codes, k);
        }
    }
    // Slots start at -1 in all fields, because 0 is a real row and column index and the zeroes of
    // NewBlock would name one.
    for (ST_RIPPLE& s : b.slot) s = ST_RIPPLE{-1, -1, -1, -1, -1, -1};
    b.clr = c;
    b.bOption = o;
    b.nLevel = 220;
    b.nFade = 45;
    return effect_bytes(b);
}

EffectBytes InitEffect_Diamond(COLORREF c, bool o) {
    auto b = NewBlock<ST_EFFECT_DIAMOND>(EFFECT_DIAMOND, 15);
    const COLORREF pal[6] = {0x0000FF, 0xFFFF00, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF};
    std::copy(pal, pal + 6, b.clrPalette);
    b.clr = c;
    b.nGrow = 20;
    // No key yet; 0 would be a valid key index.
    b.nPressed = -1;
    b.nReserved = 10;
    b.bOption = o;
    return effect_bytes(b);
}

EffectBytes InitEffect_Stars(COLORREF c, bool o) {
    auto b = NewBlock<ST_EFFECT_STARS>(EFFECT_STARS, 20);
    b.clr = c;
    b.bOption = o;
    b.nLit = 220;
    b.nFade = 7;
    b.nReserved = 600;
    b.nPerStep = 1;
    return effect_bytes(b);
}

// Reads five palette entries and repeats the first as the sixth stop, so the gradient ends in the
// colour it began with. A sixth entry in the caller's palette is not read.
EffectBytes InitEffect_Gradient(const COLORREF* palette) {
    auto b = NewBlock<ST_EFFECT_GRADIENT>(EFFECT_GRADIENT, 60);
    for (int i = 0; i < 5; ++i) b.clrStop[i] = palette[i];
    b.clrStop[5] = palette[0];
    b.nStops = 6;
    b.nLength = 200;
    b.nBright = 200;
    // Gives each key a random place from 0 to 150, below the length of 200. The generator is not
    // seeded here.
    for (int i = 0; i < KB_MAX_KEYS; ++i) b.nPos[i] = effect_rand() % 151;
    return effect_bytes(b);
}

EffectBytes InitEffect_Bars(bool o, COLORREF c, int interval) {
    auto b = NewBlock<ST_EFFECT_BARS>(EFFECT_BARS, (DWORD)interval);
    // With the option all six colours are scaled palette entries. Without it only clr[0] is set
    // and the others stay 0.
    if (o)
        for (int i = 0; i < 6; ++i) b.clr[i] = scale_color(kEffectPalette[i], 10);
    else
        b.clr[0] = c;
    b.nBright = 200;
    b.bOption = o;
    return effect_bytes(b);
}

EffectBytes InitEffect_Windmill(const ST_KEYUNIT* windmill, int windmillCount, COLORREF c, int interval, bool o,
                                const ST_KEYUNIT* flower, int flowerCount) {
    auto b = NewBlock<ST_EFFECT_WINDMILL>(EFFECT_WINDMILL, (DWORD)interval);
    b.clr = c;
    if (windmill && windmillCount >= 1 && windmillCount <= MAX_KEY_UNIT) {
        int n = windmillCount;
        std::copy(windmill, windmill + n, b.units);
        if (flower && flowerCount >= 1) {
            // The flower units go behind the windmill's and take only the room left of the 40
            // places: after 12 windmill units all 25 flower units fit, after 20 only 20 do.
            const int f = std::min({flowerCount, MAX_KEY_UNIT, WINDMILL_UNITS - n});
            std::copy(flower, flower + f, b.units + n);
            n += f;
        }
        b.nUnitNum = n;
        // The two held units are the last two of the windmill's own, counted before the flower
        // units were added. A file with 12 windmill units gives 10 and 11, the same as the
        // built-in table.
        b.nHoldA = windmillCount - 2;
        b.nHoldB = windmillCount - 1;
    } else {
        int n = 0;
        const ST_KEYUNIT* t = builtin_units(EFFECT_WINDMILL, &n);
        n = std::min(n, WINDMILL_UNITS);
        std::copy(t, t + n, b.units);
        b.nUnitNum = n;
        b.nHoldA = 10;
        b.nHoldB = 11;
    }
    // Each counter starts at its full hold count, 4 for the first held unit and 8 for the second.
    b.nHoldCountA = b.nCounterA = 4;
    b.nHoldCountB = b.nCounterB = 8;
    b.nLevel = 10;
    b.nBright = 200;
    b.bOption = o;
    return effect_bytes(b);
}

EffectBytes InitEffect_Sequence(COLORREF c, int interval, bool o) {
    auto b = NewBlock<ST_EFFECT_SEQUENCE>(EFFECT_SEQUENCE, (DWORD)interval);
    b.clr = c;
    int n = 0;
    const ST_KEYUNIT* t = builtin_units(EFFECT_SEQUENCE, &n);
    n = std::min(n, SEQUENCE_UNITS);
    std::copy(t, t + n, b.units);
    b.nUnitNum = n;
    b.nSpecial = 25;
    b.nLevel = 10;
    b.bOption = o;
    return effect_bytes(b);
}

EffectBytes InitEffect_Spiral(COLORREF c, int interval, bool o) {
    auto b = NewBlock<ST_EFFECT_SPIRAL>(EFFECT_SPIRAL, (DWORD)interval);
    b.clr = c;
    int n = 0;
    const BYTE* path = builtin_spiral(&n);
    // A path longer than the block is cut, and a shorter one leaves zeroes behind it.
    std::copy(path, path + std::min(n, SPIRAL_PATH), b.path);
    b.nLevel = 10;
    b.bOption = o;
    return effect_bytes(b);
}

EffectBytes InitEffect_LineRunner(COLORREF c, int interval, bool o) {
    auto b = NewBlock<ST_EFFECT_LINERUNNER>(EFFECT_LINERUNNER, (DWORD)interval);
    b.clr = c;
    b.nLevel = 10;
    b.bOption = o;
    return effect_bytes(b);
}

EffectBytes InitEffect_CornerWave(COLORREF c, int interval, bool o) {
    auto b = NewBlock<ST_EFFECT_CORNERWAVE>(EFFECT_CORNERWAVE, (DWORD)interval);
    b.clr = c;
    b.nLevel = 10;
    b.bOption = o;
    return effect_bytes(b);
}

EffectBytes InitEffect_Burst(COLORREF c, bool o) {
    auto b = NewBlock<ST_EFFECT_BURST>(EFFECT_BURST, 30);
    b.clr = c;
    int n = 0;
    const ST_KEYUNIT* t = builtin_units(EFFECT_BURST, &n);
    // The copy stops at BURST_FRAMES although the array has one more place, so units[31] stays
    // empty. That is the unit nLastFrame points at.
    n = std::min(n, BURST_FRAMES);
    std::copy(t, t + n, b.units);
    b.nLastFrame = BURST_FRAMES;
    b.nHoldFrame = 15;
    b.nFade = 8;
    b.nLevel = 10;
    b.bOption = o;
    return effect_bytes(b);
}

// ---------------------------------------------------------------------------------------------
// The keyboard lighting page's start

namespace {

// Views the block's bytes as its own type without any check, so the type must be the one the
// builder just made. The reference points into the buffer and must not be used after the bytes are
// replaced or moved.
template <class Block>
Block& As(EffectBytes& bytes) {
    return *reinterpret_cast<Block*>(bytes.data());
}

// Clears all units first, so entries the file does not fill hold no keys from before. The count is
// passed on unchecked; the builders compare it with the range and fall back to their built-in
// tables.
int ReadUnits(const ST_UNIT_SOURCE& source, const char* file, ST_KEYUNIT* units) {
    std::fill(units, units + MAX_KEY_UNIT, ST_KEYUNIT{});
    return Init_KeyUnit(file, source, units);
}

}  // namespace

// Bit index of ShowEffect tells whether the row is shown: a value of 5 shows rows 0 and 2. The
// index is checked first because it is used for both the shift and the array. A hidden row gives
// 0, for which build_led_preview makes a block with only a header.
int preview_kind(const ST_DEVVAR& var, int index) {
    if (index < 0 || index >= KB_EFFECT_ROWS) return 0;
    if (!((uint32_t)var.ShowEffect >> index & 1)) return 0;
    return var.LedOpt[index].nKind;
}

// Picks the builder by the row's effect kind and then adjusts its block to the model. Without RGB
// the result is Nothing, for a kind with no builder it is Keep, and in both cases out is left
// untouched. KbDrawType 1 raises the brightness to 255 for many of the effects.
PreviewStart build_led_preview(const ST_DEVVAR& var, const ST_UNIT_SOURCE& source, int effectIndex,
                               const ST_LEDPARAM& row, const IKbPicture& picture, EffectBytes* out) {
    if (!var.RGB) return PreviewStart::Nothing;
    const int kind = preview_kind(var, effectIndex);
    const COLORREF c = row.clr[0];
    const bool o = row.bOption != 0;
    const bool draw1 = var.KbDrawType == 1;
    ST_KEYUNIT units[MAX_KEY_UNIT];
    EffectBytes b;
    switch (kind) {
        case 0:
            b = effect_bytes(ST_EFFECT{});
            break;
        case EFFECT_FIXON:
            b = InitEffect_FixOn(c, o);
            // Must follow the builder, which fills clrKey with random colours and would overwrite
            // those of the file.
            if (o) Init_KeyUnit_Color(source, "fixon_unit.txt", As<ST_EFFECT_FIXON>(b).clrKey, true);
            break;
        case EFFECT_COLORCYCLE:
            b = InitEffect_ColorCycle(70);
            As<ST_EFFECT_UNITS>(b).nBright = draw1 ? 255 : 180;
            break;
        case EFFECT_BREATH: {
            // Without the option the row's colour comes first, because the builder takes the first
            // entry as the single breathing colour.
            const COLORREF pal[7] = {o ? 0x0000FFu : c, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
            b = InitEffect_Breath(o, pal, 50);
            auto& blk = As<ST_EFFECT_BREATH>(b);
            blk.nMode = var.RespireType;
            if (draw1) blk.nTop = 255;
            if (o) Init_KeyUnit_Color(source, "breath_unit.txt", blk.clrKey, true);
            break;
        }
        case EFFECT_PAOMA: {
            const int n = ReadUnits(source, "paoma_unit.txt", units);
            b = InitEffect_Paoma(var.KeyLineStart, picture, c, o, units, n);
            if (draw1) As<ST_EFFECT_PAOMA>(b).nBright = 255;
            break;
        }
        case EFFECT_STREAM: {
            const int n = ReadUnits(source, "stream_unit.txt", units);
            b = InitEffect_Stream(units, n, o, c, 60);
            if (draw1) As<ST_EFFECT_UNITS>(b).nBright = 255;
            break;
        }
        case EFFECT_STREAMWAVE: {
            const int n = ReadUnits(source, "stream_unit.txt", units);
            b = InitEffect_StreamWave(o ? 0 : c, units, n, 4);
            break;
        }
        case EFFECT_SINE:
            b = InitEffect_Sine(c, 30, o);
            if (draw1) As<ST_EFFECT_SINE>(b).nBright = 255;
            break;
        case EFFECT_WHEEL: {
            const int n = ReadUnits(source, "wheel_unit.txt", units);
            b = InitEffect_Wheel(units, n, o ? nullptr : &c, 60, var.XYDirect);
            As<ST_EFFECT_UNITS>(b).nBright = draw1 ? 255 : 170;
            break;
        }
        case EFFECT_FLOWER: {
            const int n = ReadUnits(source, "flower_unit.txt", units);
            b = InitEffect_Flower(units, n, 60);
            if (draw1) As<ST_EFFECT_UNITS>(b).nBright = 255;
            break;
        }
        case EFFECT_RAIN: {
            const int n = ReadUnits(source, "rain_unit.txt", units);
            b = InitEffect_Rain(units, n, c, o);
            break;
        }
        case EFFECT_TWINKLE:
            b = InitEffect_Twinkle(80, o, c);
            As<ST_EFFECT_TWINKLE>(b).nBright = draw1 ? 255 : 180;
            break;
        case EFFECT_KEYGLOW:
            b = InitEffect_KeyGlow(c, o);
            break;
        case EFFECT_SHADOW: {
            b = InitEffect_Shadow(c, o);
            auto& blk = As<ST_EFFECT_SHADOW>(b);
            if (draw1) {
                blk.nTop = 255;
                // The builder already filled the levels with 180, so raising nTop alone would
                // leave the keys starting below their new top.
                std::fill(std::begin(blk.nLevel), std::end(blk.nLevel), 255);
            }
            if (o) Init_KeyUnit_Color(source, "shadow_unit.txt", blk.clrKey, false);
            break;
        }
        case EFFECT_LINERIPPLE:
            b = InitEffect_LineRipple(c, o, 0, picture, nullptr, 0);
            break;
        case EFFECT_DIAMOND:
            b = InitEffect_Diamond(c, o);
            break;
        case EFFECT_STARS:
            b = InitEffect_Stars(c, o);
            if (draw1) As<ST_EFFECT_STARS>(b).nLit = 255;
            break;
        case EFFECT_GRADIENT: {
            const COLORREF pal[6] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFF00FF, 0xFFFFFF, 0};
            b = InitEffect_Gradient(pal);
            if (draw1) As<ST_EFFECT_GRADIENT>(b).nBright = 255;
            break;
        }
        case EFFECT_PERFECT: {
            const int n = ReadUnits(source, "perfect_unit.txt", units);
            b = InitEffect_LineRipple(c, o, 1, picture, units, n);
            break;
        }
        case EFFECT_BARS:
            b = InitEffect_Bars(o, c, 40);
            if (draw1) As<ST_EFFECT_BARS>(b).nBright = 255;
            break;
        case EFFECT_ROTATE: {
            const int n = ReadUnits(source, "rotate_unit.txt", units);
            b = InitEffect_Rotate(units, n, 60);
            As<ST_EFFECT_UNITS>(b).nBright = draw1 ? 255 : 170;
            break;
        }
        case EFFECT_WINDMILL: {
            // The flower units need a second buffer, as units still holds the windmill's when the
            // builder is called.
            ST_KEYUNIT flower[MAX_KEY_UNIT];
            const int n = ReadUnits(source, "windmill_unit.txt", units);
            const int f = ReadUnits(source, "flower_unit.txt", flower);
            b = InitEffect_Windmill(units, n, c, 20, o, flower, f);
            if (draw1) As<ST_EFFECT_WINDMILL>(b).nBright = 255;
            break;
        }
        case EFFECT_ROWCYCLE:
            b = InitEffect_RowCycle(var.KeyLineStart, picture);
            As<ST_EFFECT_UNITS>(b).nBright = draw1 ? 255 : 170;
            break;
        case EFFECT_SEQUENCE:
            b = InitEffect_Sequence(c, 20, o);
            break;
        case EFFECT_SPIRAL:
            b = InitEffect_Spiral(c, 10, o);
            break;
        case EFFECT_LINERUNNER:
            b = InitEffect_LineRunner(c, 10, o);
            break;
        case EFFECT_CORNERWAVE:
            b = InitEffect_CornerWave(c, 10, o);
            break;
        case EFFECT_BURST:
            b = InitEffect_Burst(c, o);
            break;
        default:
            return PreviewStart::Keep;
    }
    if (out) *out = std::move(b);
    return PreviewStart::Block;
}

// Starts the preview of one effect row on a picture. The keys are set to black before the block is
// built, so for an effect kind without a builder the picture gets black keys and no new preview is
// started.
void led_start_preview(IKbPicture& picture, const ST_DEVVAR& var, const ST_UNIT_SOURCE& source, int effectIndex,
                       const ST_LEDPARAM& row) {
    // Tested before the keys are cleared, so the picture of a model without RGB is not changed at
    // all.
    if (!var.RGB) return;
    for (int i = 0; i < KB_MAX_KEYS; ++i) picture.SetKeyColor(i, 0);
    if (CWnd* w = picture.Wnd()) w->Invalidate(TRUE);
    EffectBytes block;
    if (build_led_preview(var, source, effectIndex, row, picture, &block) != PreviewStart::Block) return;
    // The block is local and ends with this function, which works because the picture copies
    // hdr.size bytes of it rather than keeping the pointer.
    picture.StartPreview(reinterpret_cast<const ST_EFFECT*>(block.data()));
}
