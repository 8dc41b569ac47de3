// The preview engine: the steps of every effect and the reactive key presses.
#include "pages/lighting/effect_preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/config.h"
#include "core/helpers.h"
#include "pages/lighting/effect_rand.h"
#include "platform/ui/region.h"

// Animates a keyboard picture one lighting effect at a time. Start copies the caller's effect
// block, resets the key colours and brightness and runs the first step; after that each call of
// Step advances the animation, and without a Start both Step and OnKeyPress return false. The
// block begins with a common header (id, size, interval) and also holds the running state, such as
// positions, counters and pauses, so the step functions keep nothing of their own between calls.
// effect_block_size guards the casts from raw bytes: an unknown id gives 0, and a block shorter
// than its type is refused. Key presses only write into the block or the picture, and the
// following steps turn that into movement. Several steps also read brightness and colour back from
// the picture, which makes the picture part of the state.
size_t effect_block_size(DWORD id) {
    switch (id) {
        case EFFECT_FIXON:
            return sizeof(ST_EFFECT_FIXON);
        case EFFECT_COLORCYCLE:
        case EFFECT_STREAM:
        case EFFECT_WHEEL:
        case EFFECT_FLOWER:
        case EFFECT_ROTATE:
        case EFFECT_ROWCYCLE:
            return sizeof(ST_EFFECT_UNITS);
        case EFFECT_BREATH:
            return sizeof(ST_EFFECT_BREATH);
        case EFFECT_PAOMA:
            return sizeof(ST_EFFECT_PAOMA);
        case EFFECT_STREAMWAVE:
            return sizeof(ST_EFFECT_STREAMWAVE);
        case EFFECT_SINE:
            return sizeof(ST_EFFECT_SINE);
        case EFFECT_RAIN:
            return sizeof(ST_EFFECT_RAIN);
        case EFFECT_TWINKLE:
            return sizeof(ST_EFFECT_TWINKLE);
        case EFFECT_KEYGLOW:
            return sizeof(ST_EFFECT_KEYGLOW);
        case EFFECT_SHADOW:
            return sizeof(ST_EFFECT_SHADOW);
        case EFFECT_LINERIPPLE:
        case EFFECT_PERFECT:
            return sizeof(ST_EFFECT_LINERIPPLE);
        case EFFECT_DIAMOND:
            return sizeof(ST_EFFECT_DIAMOND);
        case EFFECT_STARS:
            return sizeof(ST_EFFECT_STARS);
        case EFFECT_GRADIENT:
            return sizeof(ST_EFFECT_GRADIENT);
        case EFFECT_BARS:
            return sizeof(ST_EFFECT_BARS);
        case EFFECT_WINDMILL:
            return sizeof(ST_EFFECT_WINDMILL);
        case EFFECT_SEQUENCE:
            return sizeof(ST_EFFECT_SEQUENCE);
        case EFFECT_SPIRAL:
            return sizeof(ST_EFFECT_SPIRAL);
        case EFFECT_LINERUNNER:
            return sizeof(ST_EFFECT_LINERUNNER);
        case EFFECT_CORNERWAVE:
            return sizeof(ST_EFFECT_CORNERWAVE);
        case EFFECT_BURST:
            return sizeof(ST_EFFECT_BURST);
    }
    return 0;
}

// Each colour takes nHold of phase at full strength, then nBlend of phase passing into the next
// one, the last colour passing into the first. With nHold 100, nBlend 50 and phase 270 the span is
// 150, so k is 1 and r is 270 - 150 - 100 = 20: colour 1 is blended towards colour 2 at 20 of 50.
void step_unit_phases(ST_UNITPHASE& t, int increment) {
    const int span = t.nHold + t.nBlend;
    // Keeps the division by span and the modulo by nClrNum from meeting a zero; the units keep
    // their old colours then.
    if (span <= 0 || t.nClrNum <= 0) return;
    const int n = std::clamp(t.nUnitNum, 0, MAX_KEY_UNIT);
    for (int i = 0; i < n; ++i) {
        ST_KEYUNIT& u = t.units[i];
        // Takes off one period at most, so the increment has to stay below the period for the
        // phase to remain in range. The clamp of k below catches a phase that still lies past the
        // last colour.
        if (u.nPhase >= t.nPeriod) u.nPhase -= t.nPeriod;
        const int k = std::clamp(u.nPhase / span, 0, t.nClrNum - 1);
        const int r = u.nPhase - k * span - t.nHold;
        if (r < 0)
            u.clr = t.clr[k];
        else
            u.clr = blend_color(t.clr[k], t.clr[(k + 1) % t.nClrNum], t.nBlend, r);
        // Advances after the colour is chosen, so the first step shows the units at the phases
        // they were given.
        u.nPhase += increment;
    }
}

namespace {

// Searches row by row and returns the first hit, so a code listed twice is found in its lower
// line. All KEYLINE_COLUMNS cells are compared, not just the line's nKeyNum. On a miss both the
// result and the column are -1; column may be null.
int FindLine(const ST_KEYLINE* lines, int count, DWORD code, int* column) {
    if (column) *column = -1;
    for (int l = 0; l < count; ++l)
        for (int c = 0; c < KEYLINE_COLUMNS; ++c)
            if (lines[l].keys[c] == code) {
                if (column) *column = c;
                return l;
            }
    return -1;
}

}  // namespace

int get_key_line(const ST_KEYLINE* rows, DWORD code, int* column) { return FindLine(rows, KEYLINE_ROWS, code, column); }
int get_key_line_ex(const ST_KEYLINE* cols, DWORD code, int* column) {
    return FindLine(cols, KEYLINE_COLS_TABLE, code, column);
}

namespace {

// What a step draws on: the picture's keys, with the routines every effect shares.
class Stage {
public:
    // The key count is clamped once here, so loops up to EffectKeys() can index the per-key arrays
    // of the blocks.
    explicit Stage(IKbPicture& p) : p_(p), n_(std::clamp(p.EffectKeyCount(), 0, KB_MAX_KEYS)) {}

    int EffectKeys() const { return n_; }
    IKbPicture& Pic() { return p_; }

    // Finds the key by code and sets its colour and brightness.
    void Light(DWORD code, COLORREF clr, int bright) {
        const int i = p_.FindKeyByCode(code);
        // Codes without a key on this picture are skipped, so effect tables may list keys the
        // keyboard lacks.
        if (i < 0) return;
        p_.SetKeyColor(i, clr);
        p_.SetKeyBright(i, bright);
    }
    // Every key below count with a brightness above 0 loses by; at 0 or less its colour goes.
    void Fade(int by, int count) {
        for (int i = 0; i < count; ++i) {
            int b = p_.KeyBright(i);
            // Keys already at 0 or below are left alone, colour included. A key at 200 faded by 50
            // reads 150, 100, 50, 0 and loses its colour on the fourth call.
            if (b <= 0) continue;
            b -= by;
            p_.SetKeyBright(i, b);
            if (b <= 0) p_.SetKeyColor(i, 0);
        }
    }
    void Fade(int by) { Fade(by, n_); }
    // Counts by colour, not brightness. It drops to 0 because Fade clears the colour of a key that
    // has run out, and several effects wait for that before their next phase.
    int LitKeys() const {
        int lit = 0;
        for (int i = 0; i < n_; ++i) lit += p_.KeyColor(i) != 0;
        return lit;
    }
    // A palette colour (index rand % mod) different from last, which becomes it.
    static COLORREF RandomNew(COLORREF& last, int mod) {
        COLORREF c;
        do c = kEffectPalette[effect_rand() % mod];
        while (c == last);
        last = c;
        return c;
    }

private:
    IKbPicture& p_;
    int n_;
};

// A polygon region made only over the picture's client rectangle and its right and bottom edges:
// the corners the steps ask about all lie there.
ui::Region ClientPolygon(IKbPicture& p, const POINT* pt, int count) {
    RECT clip = p.PreviewClientRect();
    clip.right += 1;
    clip.bottom += 1;
    return ui::Region::FromPolygon(pt, count, &clip);
}

// The diamonds and triangles tested here are convex, so holding all four corners means holding the
// whole rectangle.
bool CoversClient(IKbPicture& p, const ui::Region& rgn) {
    return count_rect_corners_in_region(p.PreviewClientRect(), rgn) == 4;
}

// The middles of a key rectangle's top, left, bottom and right edges.
void key_rect_midpoints(const RECT& r, POINT* pt) {
    const LONG cx = r.left + (r.right - r.left) / 2, cy = r.top + (r.bottom - r.top) / 2;
    pt[0] = POINT{cx, r.top};
    pt[1] = POINT{r.left, cy};
    pt[2] = POINT{cx, r.bottom};
    pt[3] = POINT{r.right, cy};
}

// Relies on the point order of key_rect_midpoints: top, left, bottom, right. Each point moves
// straight away from the middle, so the shape stays a diamond.
void GrowDiamond(POINT* pt, int by) {
    pt[0].y -= by;
    pt[1].x -= by;
    pt[2].y += by;
    pt[3].x += by;
}

// The key's rectangle, the space key only over a strip of key 0's width at its middle.
RECT EffectRect(IKbPicture& p, int i) {
    RECT r = p.KeyRect(i);
    if (p.KeyCode(i) == 32) {
        const RECT k0 = p.KeyRect(0);
        const LONG w = k0.right - k0.left;
        const LONG cx = r.left + (r.right - r.left) / 2;
        // With a space key from 200 to 500 and key 0 40 wide, the middle is 350 and the strip runs
        // from 330 to 370. A bar then meets the space key only near its middle and not along its
        // whole length.
        r.left = cx - w / 2;
        r.right = r.left + w;
    }
    return r;
}

// ---- The steps. Each returns whether the picture repaints.

bool StepFixOn(Stage& s, ST_EFFECT_FIXON& b) {
    for (int i = 0; i < s.EffectKeys(); ++i) s.Pic().SetKeyColor(i, b.clrKey[i]);
    return true;
}

// Paints the whole keyboard in the colour of unit 0. The loop ends at the first key with code 0,
// and the keys after it keep what they had.
bool StepColorCycle(Stage& s, ST_EFFECT_UNITS& b) {
    step_unit_phases(b.up, (int)b.hdr.interval);
    if (b.up.nUnitNum <= 0) return true;
    for (int i = 0; i < s.EffectKeys(); ++i) {
        if (s.Pic().KeyCode(i) == 0) break;
        s.Pic().SetKeyColor(i, b.up.units[0].clr);
        s.Pic().SetKeyBright(i, b.nBright);
    }
    return true;
}

bool StepUnits(Stage& s, ST_EFFECT_UNITS& b) {
    step_unit_phases(b.up, (int)b.hdr.interval);
    const int n = std::clamp(b.up.nUnitNum, 0, MAX_KEY_UNIT);
    for (int u = 0; u < n; ++u) {
        const ST_KEYUNIT& unit = b.up.units[u];
        // A unit's key list ends at the first 0 or at KEYUNIT_KEYS, whichever comes first.
        for (int k = 0; k < KEYUNIT_KEYS && unit.keys[k]; ++k) s.Light(unit.keys[k], unit.clr, b.nBright);
    }
    return true;
}

// The current level is not in the block: it is read back from key 0 and then given to every effect
// key. Start therefore sets the brightness to nTop for this effect.
bool StepBreath(Stage& s, ST_EFFECT_BREATH& b) {
    IKbPicture& p = s.Pic();
    const int n = s.EffectKeys();
    const int palNum = std::clamp(b.nPalNum, 1, 7);
    // Colours are set once: the single colour, or with bOption either one colour per key (nMode 0)
    // or the current palette entry.
    if (!b.bStarted) {
        for (int i = 0; i < n; ++i) {
            if (!b.bOption)
                p.SetKeyColor(i, b.clrSingle);
            else if (b.nMode == 0)
                p.SetKeyColor(i, b.clrKey[i]);
            else
                p.SetKeyColor(i, b.clrPalette[std::clamp(b.nPalIndex, 0, palNum - 1)]);
        }
        b.bStarted = 1;
    }
    const int cur = p.KeyBright(0);
    // Moves 6 per step and stops exactly at the limit: from 200 down to 0 it passes 194, 188 and
    // so on to 2, then 0 instead of -4.
    const int level = b.nDir ? std::min(cur + 6, b.nTop) : std::max(cur - 6, b.nBottom);
    for (int i = 0; i < n; ++i) p.SetKeyBright(i, level);
    if (p.KeyBright(0) <= b.nBottom) {
        // The palette moves on at the bottom, where the keys are at their darkest and the change
        // shows least.
        if (b.nMode == 1 && b.bOption) {
            b.nPalIndex = (b.nPalIndex + 1) % palNum;
            for (int i = 0; i < n; ++i) p.SetKeyColor(i, b.clrPalette[b.nPalIndex]);
        }
        b.nDir = 1;
    } else if (p.KeyBright(0) >= b.nTop) {
        b.nDir = 0;
    }
    return true;
}

// Lights one key of the path per step and lets the older ones fade behind it as a tail. At nBright
// 200 and a loss of 8 per step, a key is dark after 25 fades.
bool StepPaoma(Stage& s, ST_EFFECT_PAOMA& b) {
    s.Fade(8, KB_MAX_KEYS);
    const int len = std::clamp(b.nLen, 0, PAOMA_PATH);
    if (len == 0) return true;
    if (b.nPos < 0 || b.nPos >= len) b.nPos = 0;
    COLORREF c = b.clr;
    if (b.bOption) {
        effect_seed_tick();
        c = Stage::RandomNew(b.clrLast, 4);
    }
    s.Light(b.path[b.nPos], c, b.nBright);
    b.nPos = (b.nPos + 1) % len;
    return true;
}

// Each unit runs through flash, fade and off by its own phase, and set_unit_offsets is called
// again at the start of every round. nTick counts the steps of the round: with interval 50 and a
// total of 1000 the round ends at tick 20, when the next of five colours takes over.
bool StepStreamWave(Stage& s, ST_EFFECT_STREAMWAVE& b) {
    const int total = b.nFlash + b.nFade + b.nOff;
    const int interval = (int)b.hdr.interval;
    ++b.nTick;
    if (interval * b.nTick >= total) {
        b.nTick = 0;
        set_unit_offsets(b, b.nUnitNum, b.nOffsetMode == 1 ? 2 : 1);
        b.nClrIndex = (b.nClrIndex + 1) % 5;
    }
    // The share of nFadeSteps that falls on one step: interval 50, nFade 500 and nFadeSteps 100
    // give 10 steps of 10. The two tests avoid a division by zero when the interval is 0 or longer
    // than the fade.
    const int perTick = interval > 0 && b.nFade / interval > 0 ? b.nFadeSteps / (b.nFade / interval) : 1;
    const int n = std::clamp(b.nUnitNum, 0, MAX_KEY_UNIT);
    const COLORREF cur = b.clr[std::clamp(b.nClrIndex, 0, 4)];
    for (int u = 0; u < n; ++u) {
        ST_KEYUNIT& unit = b.units[u];
        if (unit.keys[0] == 0) break;
        if (unit.nPhase >= total) unit.nPhase = 0;
        const int g = unit.nPhase;
        COLORREF c = cur;
        int level;
        if (g >= b.nFlash + b.nFade) {
            c = 0;
            level = 0;
        } else if (g < b.nFlash) {
            // Cleared during the flash so that the fade that follows starts counting from 0.
            unit.nFade = 0;
            level = 200;
        } else {
            unit.nFade += perTick;
            // With nFadeSteps 100, unit.nFade 10 gives a drop of 20 and level 210, and unit.nFade
            // 100 gives a drop of 200 and level 30. The value 231 stands for fully dark and also
            // covers an nFadeSteps of 0.
            const int drop = b.nFadeSteps > 0 ? unit.nFade * 200 / b.nFadeSteps : 231;
            level = drop >= 231 ? 0 : 230 - drop;
        }
        unit.nPhase += interval;
        for (int k = 0; k < KEYUNIT_KEYS && unit.keys[k]; ++k) s.Light(unit.keys[k], c, level);
    }
    return true;
}

// Samples a sine curve across the keys every 8 degrees and lights the key under each point. The
// phase falls by 20 degrees per step, which moves the curve to the right.
bool StepSine(Stage& s, ST_EFFECT_SINE& b) {
    IKbPicture& p = s.Pic();
    // The geometry comes from the key bounds on the first step and is then kept. Keyboards with
    // more than 90 keys show one and a quarter waves (450 degrees) instead of one; fXScale is the
    // width of one degree.
    if (!b.bStarted) {
        const KB_RECTF r = p.GetKeysBounds();
        b.nX0 = (int)(r.X + 5);
        b.nYc = (int)(r.Y + r.Height * 0.5f);
        b.nAmplitude = (int)(r.Height * 0.5f - 10);
        b.nPhase = 360;
        b.nSweep = p.CountDefinedKeys() <= 90 ? 360 : 450;
        b.fXScale = r.Width / (float)b.nSweep;
        b.bStarted = 1;
    }
    s.Fade(50);
    effect_seed_tick();
    for (int a = 0; a <= b.nSweep; a += 8) {
        const int x = (int)std::floor((float)a * b.fXScale) + b.nX0;
        const int y = (int)std::floor(std::sin((b.nPhase + a) * 0.0174532925) * b.nAmplitude) + b.nYc;
        const int k = p.KeyFromPointForEffect(x, y);
        // A key that still has a colour is skipped, so it keeps that colour while it fades and
        // several points on one key do not redraw it.
        if (k < 0 || p.KeyColor(k) != 0) continue;
        const COLORREF c = b.bOption ? kEffectPalette[effect_rand() % 6] : b.clr;
        p.SetKeyColor(k, scale_color(c, b.nLevel));
        p.SetKeyBright(k, b.nBright);
    }
    b.nPhase -= 20;
    if (b.nPhase < 0) b.nPhase = 360;
    return true;
}

// Each unit is a line of keys with at most one drop in it. nDrop is -1 when idle, otherwise the
// position to light next. With three keys, 0 to 2 light a key and darken the one before, 3 darkens
// the last key and sets -1, and the unit can be drawn again from the following step.
bool StepRain(Stage& s, ST_EFFECT_RAIN& b) {
    IKbPicture& p = s.Pic();
    effect_seed_time();
    int candidates[MAX_KEY_UNIT];
    int nc = 0;
    const int n = std::clamp(b.nUnitNum, 0, MAX_KEY_UNIT);
    for (int u = 0; u < n; ++u) {
        ST_KEYUNIT& unit = b.units[u];
        const int count = std::clamp(unit.nKeyNum, 0, KEYUNIT_KEYS);
        auto dark = [&](int pos) {
            // Position -1 is asked for when the drop is on the first key, where there is nothing
            // behind it to darken.
            if (pos < 0 || pos >= KEYUNIT_KEYS) return;
            const int i = p.FindKeyByCode(unit.keys[pos]);
            if (i >= 0) p.SetKeyColor(i, 0);
        };
        if (unit.nDrop < 0) {
            candidates[nc++] = u;
        } else if (unit.nDrop >= count) {
            dark(unit.nDrop - 1);
            unit.nDrop = -1;
        } else {
            const COLORREF c = b.bOption ? Stage::RandomNew(b.clrLast, 4) : b.clr;
            const int i = p.FindKeyByCode(unit.keys[unit.nDrop]);
            if (i >= 0) p.SetKeyColor(i, scale_color(c, b.nLevel));
            dark(unit.nDrop - 1);
            ++unit.nDrop;
        }
    }
    // Draws nc - 2 times among the idle units, and a unit may come up twice, so at least two stay
    // idle. With two or fewer idle units the loop does not run, which also keeps nc from being 0
    // in the modulo.
    for (int t = 0; t < nc - 2; ++t) b.units[candidates[effect_rand() % nc]].nDrop = 0;
    return true;
}

// Seven draws per step over a fading picture. Only two draws in a row must differ, so a key can
// still come up again later in the same step.
bool StepTwinkle(Stage& s, ST_EFFECT_TWINKLE& b) {
    IKbPicture& p = s.Pic();
    s.Fade(20);
    effect_seed_tick();
    const int n = s.EffectKeys();
    if (n <= 0) return true;
    int prev = -1;
    for (int t = 0; t < 7; ++t) {
        int k;
        // With a single key every draw is taken as it comes.
        do k = effect_rand() % n;
        while (n > 1 && k == prev);
        prev = k;
        p.SetKeyBright(k, b.nBright);
        p.SetKeyColor(k, b.bOption ? kEffectPalette[effect_rand() % 5] : b.clr);
    }
    return true;
}

// Shows the levels that OnKeyPress sets, minus nFade per step. With a press level of 200 and nFade
// 20 the first step after the press shows 180. When the level reaches 0 that brightness is written
// once, and the key is skipped from then on.
bool StepKeyGlow(Stage& s, ST_EFFECT_KEYGLOW& b) {
    IKbPicture& p = s.Pic();
    for (int i = 0; i < s.EffectKeys(); ++i) {
        if (b.nLevel[i] == 0) continue;
        b.nLevel[i] = std::max(0, b.nLevel[i] - b.nFade);
        p.SetKeyColor(i, b.clrKey[i]);
        p.SetKeyBright(i, b.nLevel[i]);
    }
    return true;
}

// The reverse of a glow: keys rest at nTop, and a press drops one to -50. Negative levels are
// shown as 0, which holds the key dark for a while: with nRecover 10 it is at 0 after five steps
// and shows 10 on the sixth.
bool StepShadow(Stage& s, ST_EFFECT_SHADOW& b) {
    IKbPicture& p = s.Pic();
    for (int i = 0; i < s.EffectKeys(); ++i) {
        if (!b.bStarted) {
            p.SetKeyColor(i, b.clrKey[i]);
            p.SetKeyBright(i, std::max(0, b.nLevel[i]));
        }
        if (b.nLevel[i] >= b.nTop) continue;
        b.nLevel[i] = std::min(b.nTop, b.nLevel[i] + b.nRecover);
        p.SetKeyBright(i, std::max(0, b.nLevel[i]));
    }
    b.bStarted = 1;
    return true;
}

// Each slot holds one ripple with up to four arms, left and right in a row, up and down in a
// column, and -1 marks an arm that is finished. Pressed at column 4 of a 10-key row, the left arm
// lights 4 to 0 in five steps and the right arm 4 to 9 in six.
bool StepLineRipple(Stage& s, ST_EFFECT_LINERIPPLE& b) {
    IKbPicture& p = s.Pic();
    effect_seed_tick();
    bool drawn = false;
    COLORREF stepColor = b.clr;
    // Draws at most one random colour per step and only when an arm needs it. All ripples of the
    // step share it, and clrLast stays unchanged when nothing is lit.
    auto colour = [&]() {
        if (!b.bOption) return b.clr;
        if (!drawn) {
            stepColor = Stage::RandomNew(b.clrLast, 6);
            drawn = true;
        }
        return stepColor;
    };
    // Gives code 0 for a column outside the table instead of reading past the array.
    auto lineKey = [](const ST_KEYLINE& l, int i) { return i >= 0 && i < KEYLINE_COLUMNS ? l.keys[i] : 0; };
    for (ST_RIPPLE& r : b.slot) {
        if (r.nRow >= 0 && r.nRow < KEYLINE_ROWS) {
            const ST_KEYLINE& line = b.rows[r.nRow];
            if (r.nLeft >= 0) {
                s.Light(lineKey(line, r.nLeft), colour(), b.nLevel);
                --r.nLeft;
            }
            if (r.nRight >= 0) {
                s.Light(lineKey(line, r.nRight), colour(), b.nLevel);
                if (++r.nRight >= (int)line.nKeyNum) r.nRight = -1;
            }
        }
        if (r.nCol >= 0 && r.nCol < KEYLINE_COLS_TABLE) {
            const ST_KEYLINE& line = b.cols[r.nCol];
            if (r.nUp >= 0) {
                s.Light(lineKey(line, r.nUp), colour(), b.nLevel);
                --r.nUp;
            }
            if (r.nDown >= 0) {
                s.Light(lineKey(line, r.nDown), colour(), b.nLevel);
                if (++r.nDown >= (int)line.nKeyNum) r.nDown = -1;
            }
        }
    }
    // The fade comes after the drawing, so a key lit in this step already shows nLevel minus
    // nFade.
    for (int i = 0; i < s.EffectKeys(); ++i) {
        if (p.KeyColor(i) == 0 || p.KeyBright(i) == 0) continue;
        const int v = p.KeyBright(i) - b.nFade;
        if (v < 0) {
            p.SetKeyColor(i, 0);
            p.SetKeyBright(i, 0);
        } else {
            p.SetKeyBright(i, v);
        }
    }
    return true;
}

// Draws the edge of a diamond that grows from the pressed key. Until OnKeyPress activates it there
// is nothing to do and no repaint is asked for.
bool StepDiamond(Stage& s, ST_EFFECT_DIAMOND& b) {
    if (!b.bActive) return false;
    IKbPicture& p = s.Pic();
    GrowDiamond(b.pt, b.nGrow);
    const ui::Region rgn = ClientPolygon(p, b.pt, 4);
    if (!CoversClient(p, rgn)) {
        effect_seed_tick();
        for (int i = 0; i < s.EffectKeys(); ++i) {
            const int corners = count_rect_corners_in_region(p.KeyRect(i), rgn);
            // No corner inside means the edge has not reached the key, four mean it has passed;
            // both are dark. Only keys with one to three corners lie on the edge.
            if (corners == 0 || corners == 4) {
                p.SetKeyColor(i, 0);
                continue;
            }
            COLORREF c = b.clr;
            if (b.bOption) {
                do c = b.clrPalette[effect_rand() % 6];
                while (c == b.clrLast);
                b.clrLast = c;
            }
            p.SetKeyColor(i, c);
        }
        // A small diamond may hold none of the pressed key's corners, and the loop above would
        // leave that key dark. It is therefore coloured by hand in the first step after the press.
        if (b.nPressed >= 0 && b.nPressed < KB_MAX_KEYS) {
            p.SetKeyColor(b.nPressed, b.clr);
            b.nPressed = -1;
        }
    } else {
        b.bActive = 0;
        for (int i = 0; i < s.EffectKeys(); ++i) p.SetKeyColor(i, 0);
    }
    return true;
}

// Picks nPerStep keys at random and sets them to nLit; a key that is still glowing starts afresh.
// The loss of nFade is applied in the same step, so a new star first shows nLit minus nFade.
bool StepStars(Stage& s, ST_EFFECT_STARS& b) {
    IKbPicture& p = s.Pic();
    const int n = s.EffectKeys();
    if (n <= 0) return true;
    for (int t = 0; t < b.nPerStep; ++t) {
        ST_STARKEY& k = b.key[effect_rand() % n];
        k.nLevel = b.nLit;
        k.clr = b.bOption ? Stage::RandomNew(b.clrLast, 6) : b.clr;
    }
    for (int i = 0; i < n; ++i) {
        ST_STARKEY& k = b.key[i];
        if (k.nLevel == 0) continue;
        k.nLevel = std::max(0, k.nLevel - b.nFade);
        p.SetKeyColor(i, k.clr);
        p.SetKeyBright(i, k.nLevel);
    }
    return true;
}

bool StepGradient(Stage& s, ST_EFFECT_GRADIENT& b) {
    IKbPicture& p = s.Pic();
    const int stops = std::clamp(b.nStops, 0, 6);
    for (int i = 0; i < s.EffectKeys(); ++i) {
        p.SetKeyColor(i, gradient_color(stops, b.clrStop, b.nLength, b.nPos[i]));
        p.SetKeyBright(i, b.nBright);
        // Every key walks along the gradient by 4 per step from its own start position, which
        // makes the colours travel. At the end it goes back to 0 without carrying a remainder:
        // with nLength 100, 96 is followed by 0.
        b.nPos[i] += 4;
        if (b.nPos[i] >= b.nLength) b.nPos[i] = 0;
    }
    return true;
}

// Two bars move from the outer edges to the middle and back. Only left and right edges are
// compared, so a bar lights keys in every row it crosses. Painting comes before moving, so the
// first step shows the bars at their starting places.
bool StepBars(Stage& s, ST_EFFECT_BARS& b) {
    IKbPicture& p = s.Pic();
    if (!b.bStarted) {
        const KB_RECTF r = p.GetKeysBounds();
        const RECT k0 = p.KeyRect(0);
        b.nBand = (int)(r.Width / 5);
        b.nStep = (int)((k0.right - k0.left) * 2.7);
        b.nLeftEdge = (int)r.X;
        b.nRightEdge = (int)(r.X + r.Width);
        b.bar1 = RECT{(LONG)r.X, (LONG)r.Y, (LONG)(r.X + b.nBand), (LONG)(r.Y + r.Height)};
        b.bar2 = RECT{(LONG)(r.X + r.Width - b.nBand), (LONG)r.Y, (LONG)(r.X + r.Width), (LONG)(r.Y + r.Height)};
        b.bOut = 0;
        b.bStarted = 1;
    }
    for (int i = 0; i < s.EffectKeys(); ++i) {
        const RECT r = EffectRect(p, i);
        const bool in =
            (r.left < b.bar1.right && b.bar1.left < r.right) || (r.left < b.bar2.right && b.bar2.left < r.right);
        COLORREF c = 0;
        if (in) {
            if (b.bOption) {
                c = b.clr[std::clamp(b.nClrIndex, 0, 5)];
                // The index moves on per covered key, not per step, and carries over into the next
                // step, so the colours keep changing along the bars.
                b.nClrIndex = (b.nClrIndex + 1) % 6;
            } else {
                c = b.clr[0];
            }
        }
        p.SetKeyColor(i, c);
        p.SetKeyBright(i, b.nBright);
    }
    if (!b.bOut) {
        OffsetRect(&b.bar1, b.nStep, 0);
        OffsetRect(&b.bar2, -b.nStep, 0);
        // Turns once the bars overlap by more than half a band. For a width of 500 and key 0 20
        // wide, the band is 100 and the step 54: bar1.right - bar2.left goes from -300 through
        // -192, -84 and 24 to 132, which is above 50, so they turn after four moves. The way out
        // ends half a band beyond the left edge.
        if (b.bar1.right - b.bar2.left > b.nBand / 2) b.bOut = 1;
    } else {
        OffsetRect(&b.bar1, -b.nStep, 0);
        OffsetRect(&b.bar2, b.nStep, 0);
        if (b.bar1.left <= b.nLeftEdge - b.nBand / 2) b.bOut = 0;
    }
    return true;
}

bool StepWindmill(Stage& s, ST_EFFECT_WINDMILL& b) {
    s.Fade(30);
    // The pause is counted down by the interval while the fade goes on: 500 at an interval of 50
    // takes ten steps.
    if (b.nPause >= 1) {
        b.nPause -= (int)b.hdr.interval;
        return true;
    }
    const int n = std::clamp(b.nUnitNum, 0, WINDMILL_UNITS);
    if (n == 0) return true;
    if (b.nCur < 0 || b.nCur >= n) b.nCur = 0;
    const ST_KEYUNIT& unit = b.units[b.nCur];
    for (int k = 0; k < KEYUNIT_KEYS && unit.keys[k]; ++k) {
        const COLORREF c = b.bOption ? Stage::RandomNew(b.clrLast, 6) : b.clr;
        s.Light(unit.keys[k], scale_color(c, b.nLevel), b.nBright);
    }
    // A hold unit is lit again as long as its counter lasts. A counter of 2 goes to 1, 0 and -1,
    // so the unit shows three times before the next one. The counters are refilled only at the end
    // of a round.
    if ((b.nCur == b.nHoldA && --b.nCounterA >= 0) || (b.nCur == b.nHoldB && --b.nCounterB >= 0)) return true;
    if (++b.nCur >= n) {
        b.nCur = 0;
        b.nCounterA = b.nHoldCountA;
        b.nCounterB = b.nHoldCountB;
        b.nPause = 500;
    }
    return true;
}

void LightUnit(Stage& s, const ST_KEYUNIT& unit, COLORREF c, int level, int bright) {
    for (int k = 0; k < KEYUNIT_KEYS && unit.keys[k]; ++k) s.Light(unit.keys[k], scale_color(c, level), bright);
}

// Lights the units one after another, except that unit nSpecial is played by a cursor of its own.
// The unit before it sets bWaitFade, and the cursor phase starts only when the keys have gone
// dark.
bool StepSequence(Stage& s, ST_EFFECT_SEQUENCE& b) {
    s.Fade(20);
    // Counted after this step's fade, so keys that have just gone out no longer hold up the wait
    // below.
    const int lit = s.LitKeys();
    const int n = std::clamp(b.nUnitNum, 0, SEQUENCE_UNITS);
    if (n == 0) return true;
    if (!b.bCursor) {
        if (b.nPause >= 1) {
            b.nPause -= (int)b.hdr.interval;
            return true;
        }
        if (b.bWaitFade) {
            if (lit > 0) return true;
            ++b.nCur;
            b.bWaitFade = 0;
        }
        if (b.nCur >= n) b.nCur = 0;
        // Sets up three passes. The divider of 3 makes three steps wait and the fourth draw, and
        // bFirstPass lets the very first draw happen at once.
        if (b.nCur == b.nSpecial) {
            b.bCursor = 1;
            b.bFirstPass = 1;
            b.nCursor = 0;
            b.nDivider = 3;
            b.nDivCount = 0;
            b.nPasses = 3;
            b.nPass = 0;
            return false;
        }
        COLORREF c = b.clr;
        if (b.bOption) {
            effect_seed_tick();
            c = Stage::RandomNew(b.clrLast, 6);
        }
        LightUnit(s, b.units[b.nCur], c, b.nLevel, 200);
        if (b.nCur + 1 == b.nSpecial) {
            b.bWaitFade = 1;
            return false;
        }
        if (++b.nCur >= n) {
            b.nCur = 0;
            b.bCursor = 0;
            b.nPause = 500;
        }
        return true;
    }
    // The cursor phase over the special unit.
    const int special = std::clamp(b.nSpecial, 0, n - 1);
    const ST_KEYUNIT& unit = b.units[special];
    if (b.bFirstPass) {
        // No COLORREF from the palette has this value, so the first colour can be any of the six;
        // each later one differs from the one before.
        COLORREF last = 0xFFFFFFFF;
        for (COLORREF& c : b.clrCursor) c = b.bOption ? Stage::RandomNew(last, 6) : b.clr;
        // The fade at the top keeps running while this waits, so keys set to 200 go through 180,
        // 160 and 140 before they are drawn at 200 again.
        b.bFirstPass = 0;
    } else if (++b.nDivCount <= b.nDivider) {
        return true;
    }
    b.nDivCount = 0;
    const int keys = std::clamp(unit.nKeyNum, 0, KEYUNIT_KEYS);
    const bool lastPass = b.nPass >= b.nPasses - 1;
    if (lastPass) {
        if (keys > 0) s.Light(unit.keys[keys - 1], b.clrCursor[(keys - 1) % 7], 255);
    } else {
        for (int k = 0; k < keys; ++k) {
            if (k == b.nCursor)
                s.Light(unit.keys[k], b.clrCursor[k % 7], 255);
            else
                s.Light(unit.keys[k], scale_color(b.clrCursor[k % 7], b.nLevel), 200);
        }
    }
    ++b.nCursor;
    // The earlier passes leave out the last key as a cursor position, and the last pass lights
    // that key alone. For a unit of 6 keys this makes 5 + 5 + 6 = 16 draws.
    if (b.nCursor >= (lastPass ? keys : keys - 1)) {
        b.nCursor = 0;
        if (++b.nPass >= b.nPasses) {
            b.bCursor = 0;
            if (++b.nCur >= n) b.nCur = 0;
        }
    }
    return true;
}

// Phase 2 of the spiral and phase 1 of the burst: a diamond grown by `by` from the key's middle.
// Lights the keys with 1-3 corners in it (only dark ones when darkOnly); returns whether it covers
// the client rectangle.
template <class Block>
bool GrowFrom(Stage& s, Block& b, DWORD code, int by, bool darkOnly, bool spaceOnce) {
    IKbPicture& p = s.Pic();
    // nGrow of 0 means a new diamond, so callers must reset it to 0 before each run. When the
    // picture has no such key, the diamond starts from an empty rectangle at the origin.
    if (b.nGrow == 0) {
        const int k = p.FindKeyByCode(code);
        key_rect_midpoints(k >= 0 ? p.KeyRect(k) : RECT{}, b.pt);
    }
    b.nGrow += by;
    GrowDiamond(b.pt, by);
    const ui::Region rgn = ClientPolygon(p, b.pt, 4);
    bool seeded = false;
    for (int i = 0; i < s.EffectKeys(); ++i) {
        const int corners = count_rect_corners_in_region(p.KeyRect(i), rgn);
        if (corners == 0 || corners == 4) continue;
        if (darkOnly && p.KeyColor(i) != 0) continue;
        // The wide space key can stay on the edge for many steps; this keeps it from being lit and
        // recoloured in each of them.
        if (spaceOnce && p.KeyCode(i) == 32 && p.KeyColor(i) != 0) continue;
        COLORREF c = b.clr;
        if (b.bOption) {
            // Seeds once per step and only when a colour is really drawn, so the keys of one step
            // take successive numbers from the same seed.
            if (!seeded) effect_seed_tick();
            seeded = true;
            c = Stage::RandomNew(b.clrLast, 6);
        }
        p.SetKeyColor(i, scale_color(c, b.nLevel));
        p.SetKeyBright(i, 200);
    }
    return CoversClient(p, rgn);
}

// Phase 0 runs along path with one key per step, phase 1 along path2 with one key in four steps,
// and phase 2 grows a diamond from the key with code 'I'. Then comes a pause and phase 0 again.
bool StepSpiral(Stage& s, ST_EFFECT_SPIRAL& b) {
    s.Fade(10);
    if (b.nPhase == 0 || b.nPhase == 1) {
        if (b.nPause >= 1) {
            b.nPause -= (int)b.hdr.interval;
            return true;
        }
        if (b.nPhase == 1) {
            if (++b.nDivCount <= 3) return true;
            b.nDivCount = 0;
        }
        const BYTE* path = b.nPhase == 0 ? b.path : b.path2;
        const int size = b.nPhase == 0 ? SPIRAL_PATH : 8;
        // The end of the array counts as code 0, so a path that fills its array needs no
        // terminator.
        const BYTE code = b.nPos >= 0 && b.nPos < size ? path[b.nPos] : 0;
        if (code == 0) {
            // The next phase waits until the last keys of this path have faded out.
            if (s.LitKeys() > 0) return true;
            ++b.nPhase;
            b.nPos = 0;
            return false;
        }
        COLORREF c = b.clr;
        if (b.bOption) {
            effect_seed_tick();
            c = Stage::RandomNew(b.clrLast, 6);
        }
        s.Light(code, scale_color(c, b.nLevel), 200);
        ++b.nPos;
        return true;
    }
    // Covering the client area is not enough: the diamond keeps growing until the keys it lit have
    // faded as well.
    if (GrowFrom(s, b, 'I', 15, true, false) && s.LitKeys() == 0) {
        b.nPhase = 0;
        b.nPos = 0;
        b.nGrow = 0;
        b.nPause = 500;
    }
    return true;
}

bool StepLineRunner(Stage& s, ST_EFFECT_LINERUNNER& b) {
    // Two empty leading cells mean the rows have not been read yet. Each row is looked up from a
    // key at its start (F1, 1, Tab, Caps Lock, left Shift, left Ctrl); a row that yields nothing
    // is skipped and the following ones move up.
    if (b.slot[0][0] == 0 && b.slot[0][1] == 0) {
        static const BYTE starts[6] = {112, '1', 9, 20, 160, 162};
        int n = 0;
        for (int i = 0; i < 6; ++i) {
            BYTE line[40] = {};
            const int got = s.Pic().GetKeyOnSameLine(starts[i], line);
            if (got <= 0) continue;
            std::memcpy(b.slot[n], line, (size_t)std::min(got, RUNNER_SLOT));
            ++n;
        }
        for (int i = 0; i < 6; ++i) {
            // Even runners start at the left end and odd ones at the right, so neighbouring rows
            // run against each other.
            b.nDir[i] = (DWORD)(i % 2);
            b.nPos[i] = b.nDir[i] ? RUNNER_SLOT - 1 : 0;
        }
    }
    s.Fade(12);
    effect_seed_tick();
    for (int i = 0; i < 6; ++i) {
        const int pos = std::clamp(b.nPos[i], 0, RUNNER_SLOT - 1);
        // A cell without a key lights nothing, but the runner still passes through it, so rows of
        // different length stay in time.
        if (const BYTE code = b.slot[i][pos]) {
            const COLORREF c = b.bOption ? Stage::RandomNew(b.clrLast, 6) : b.clr;
            s.Light(code, scale_color(c, b.nLevel), 200);
        }
        if (b.nDir[i] == 0) {
            if (++b.nPos[i] >= RUNNER_SLOT) {
                b.nDir[i] = 1;
                // Back on the last cell, which was drawn in this step and is drawn again in the
                // next before the runner moves away.
                b.nPos[i] = RUNNER_SLOT - 1;
            }
        } else if (--b.nPos[i] < 0) {
            b.nDir[i] = 0;
            b.nPos[i] = 0;
        }
    }
    return true;
}

// Sweeps a triangle over the keys from an upper corner, then from the other one. Its legs grow by
// 20 per step, and it covers the client area once they reach about width plus height: about 40
// steps for 600 by 200.
bool StepCornerWave(Stage& s, ST_EFFECT_CORNERWAVE& b) {
    IKbPicture& p = s.Pic();
    s.Fade(8);
    const RECT client = p.PreviewClientRect();
    // nGrow is both the start mark and the size of the step: 0 collapses the triangle onto its
    // corner, and afterwards it stays at 20.
    if (b.nGrow == 0) {
        b.nGrow = 20;
        const POINT start = b.nCorner == 0 ? POINT{0, 0} : POINT{client.right + 1, 0};
        b.pt[0] = b.pt[1] = b.pt[2] = start;
    }
    b.pt[1].x += b.nCorner == 0 ? b.nGrow : -b.nGrow;
    b.pt[2].y += b.nGrow;
    const ui::Region rgn = ClientPolygon(p, b.pt, 3);
    if (!CoversClient(p, rgn)) {
        effect_seed_tick();
        for (int i = 0; i < s.EffectKeys(); ++i) {
            const int corners = count_rect_corners_in_region(p.KeyRect(i), rgn);
            // Only dark keys on the edge are lit, so a key is not redrawn while it is still
            // fading.
            if (corners < 1 || corners > 3 || p.KeyColor(i) != 0) continue;
            const COLORREF c = b.bOption ? Stage::RandomNew(b.clrLast, 6) : b.clr;
            p.SetKeyBright(i, 200);
            p.SetKeyColor(i, scale_color(c, b.nLevel));
        }
    } else if (s.LitKeys() == 0) {
        b.nCorner = b.nCorner ? 0 : 1;
        b.nGrow = 0;
    }
    return true;
}

// Phase 0 plays the frames up to nLastFrame, and phase 1 sends a diamond out from the key with
// code 'O'. Unlike the spiral's, this diamond relights keys that still have a colour, the space
// key excepted.
bool StepBurst(Stage& s, ST_EFFECT_BURST& b) {
    s.Fade(b.nFade);
    if (b.nPhase == 0) {
        if (b.nCur >= b.nLastFrame + 1) {
            b.nPhase = 1;
            b.nGrow = 0;
            return false;
        }
        const int cur = std::clamp(b.nCur, 0, BURST_FRAMES);
        // The hold frame shows on arrival, waits a step and shows again before the frames go on.
        if (cur == b.nHoldFrame && b.nHoldCount < 2) {
            if (b.nHoldCount == 0) {
                COLORREF c = b.clr;
                if (b.bOption) {
                    effect_seed_tick();
                    c = Stage::RandomNew(b.clrLast, 6);
                }
                LightUnit(s, b.units[cur], c, b.nLevel, 200);
            }
            ++b.nHoldCount;
            return true;
        }
        COLORREF c = b.clr;
        if (b.bOption) {
            effect_seed_tick();
            c = Stage::RandomNew(b.clrLast, 6);
        }
        LightUnit(s, b.units[cur], c, b.nLevel, 200);
        ++b.nCur;
        return true;
    }
    if (GrowFrom(s, b, 'O', 20, false, true) && s.LitKeys() == 0) {
        b.nPhase = 0;
        b.nGrow = 0;
        b.nCur = 0;
        b.nHoldCount = 0;
    }
    return true;
}

template <class Block>
Block& As(std::byte* p) {
    return *reinterpret_cast<Block*>(p);
}

}  // namespace

const ST_EFFECT* CEffectPreview::Block() const { return reinterpret_cast<const ST_EFFECT*>(m_block.get()); }

// Returns the interval for the next steps, or -1 when the block or the picture is refused; the
// effect that was running then stays in place. The block is copied whole, so its size field must
// not exceed the memory behind it, and later changes to the caller's block have no effect here.
int CEffectPreview::Start(IKbPicture& picture, const ST_EFFECT* block) {
    if (!block || block->size < sizeof(ST_EFFECT) || picture.EffectKeyCount() > KB_MAX_KEYS) return -1;
    m_block.reset(new std::byte[block->size]);
    std::memcpy(m_block.get(), block, block->size);
    int bright = picture.Settings().KbDrawType == 1 ? 255 : 200;
    if (block->id == EFFECT_BREATH && block->size >= sizeof(ST_EFFECT_BREATH))
        bright = As<ST_EFFECT_BREATH>(m_block.get()).nTop;
    for (int i = 0; i < KB_MAX_KEYS; ++i) {
        picture.SetKeyBright(i, bright);
        picture.SetKeyColor(i, 0);
    }
    // Shows the first state at once instead of after one interval. Its result does not matter
    // here, as the interval is returned either way.
    Step(picture);
    return (int)block->interval;
}

// Returns whether the picture needs a repaint; false also covers a missing, unknown or too short
// block.
bool CEffectPreview::Step(IKbPicture& picture) {
    if (!m_block) return false;
    std::byte* raw = m_block.get();
    const ST_EFFECT& h = *reinterpret_cast<const ST_EFFECT*>(raw);
    const size_t need = effect_block_size(h.id);
    if (need == 0 || h.size < need) return false;
    Stage s(picture);
    switch (h.id) {
        case EFFECT_FIXON:
            return StepFixOn(s, As<ST_EFFECT_FIXON>(raw));
        case EFFECT_COLORCYCLE:
            return StepColorCycle(s, As<ST_EFFECT_UNITS>(raw));
        case EFFECT_STREAM:
        case EFFECT_WHEEL:
        case EFFECT_FLOWER:
        case EFFECT_ROTATE:
        case EFFECT_ROWCYCLE:
            return StepUnits(s, As<ST_EFFECT_UNITS>(raw));
        case EFFECT_BREATH:
            return StepBreath(s, As<ST_EFFECT_BREATH>(raw));
        case EFFECT_PAOMA:
            return StepPaoma(s, As<ST_EFFECT_PAOMA>(raw));
        case EFFECT_STREAMWAVE:
            return StepStreamWave(s, As<ST_EFFECT_STREAMWAVE>(raw));
        case EFFECT_SINE:
            return StepSine(s, As<ST_EFFECT_SINE>(raw));
        case EFFECT_RAIN:
            return StepRain(s, As<ST_EFFECT_RAIN>(raw));
        case EFFECT_TWINKLE:
            return StepTwinkle(s, As<ST_EFFECT_TWINKLE>(raw));
        case EFFECT_KEYGLOW:
            return StepKeyGlow(s, As<ST_EFFECT_KEYGLOW>(raw));
        case EFFECT_SHADOW:
            return StepShadow(s, As<ST_EFFECT_SHADOW>(raw));
        case EFFECT_LINERIPPLE:
        case EFFECT_PERFECT:
            return StepLineRipple(s, As<ST_EFFECT_LINERIPPLE>(raw));
        case EFFECT_DIAMOND:
            return StepDiamond(s, As<ST_EFFECT_DIAMOND>(raw));
        case EFFECT_STARS:
            return StepStars(s, As<ST_EFFECT_STARS>(raw));
        case EFFECT_GRADIENT:
            return StepGradient(s, As<ST_EFFECT_GRADIENT>(raw));
        case EFFECT_BARS:
            return StepBars(s, As<ST_EFFECT_BARS>(raw));
        case EFFECT_WINDMILL:
            return StepWindmill(s, As<ST_EFFECT_WINDMILL>(raw));
        case EFFECT_SEQUENCE:
            return StepSequence(s, As<ST_EFFECT_SEQUENCE>(raw));
        case EFFECT_SPIRAL:
            return StepSpiral(s, As<ST_EFFECT_SPIRAL>(raw));
        case EFFECT_LINERUNNER:
            return StepLineRunner(s, As<ST_EFFECT_LINERUNNER>(raw));
        case EFFECT_CORNERWAVE:
            return StepCornerWave(s, As<ST_EFFECT_CORNERWAVE>(raw));
        case EFFECT_BURST:
            return StepBurst(s, As<ST_EFFECT_BURST>(raw));
    }
    return false;
}

// Returns true when the running effect reacts to the press. Releases are ignored, as is everything
// while gVar.ReactionEffect is off.
bool CEffectPreview::OnKeyPress(IKbPicture& picture, UINT vk, UINT flag) {
    if (!gVar.ReactionEffect || (flag & KB_KEY_RELEASE) || !m_block) return false;
    // Windows reports Ctrl, Alt and Shift with general codes (17, 18, 16); they are turned into
    // the codes of the left keys so that a key can be found.
    switch (vk) {
        case 17:
            vk = 162;
            break;
        case 18:
            vk = 164;
            break;
        case 16:
            vk = 160;
            break;
    }
    const int key = picture.FindKeyByCode(vk);
    // key indexes the per-key arrays of the block below, so it has to lie within KB_MAX_KEYS.
    if (key < 0 || key >= KB_MAX_KEYS) return false;
    std::byte* raw = m_block.get();
    const ST_EFFECT& h = *reinterpret_cast<const ST_EFFECT*>(raw);
    const size_t need = effect_block_size(h.id);
    if (need == 0 || h.size < need) return false;
    switch (h.id) {
        case EFFECT_KEYGLOW: {
            auto& b = As<ST_EFFECT_KEYGLOW>(raw);
            static const COLORREF kGlow[6] = {0x0000FF, 0xFFFF00, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF};
            b.nLevel[key] = b.nPress;
            if (b.bOption) {
                effect_seed_time();
                b.clrKey[key] = kGlow[effect_rand() % 6];
            } else {
                b.clrKey[key] = b.clr;
            }
            return true;
        }
        case EFFECT_SHADOW:
            As<ST_EFFECT_SHADOW>(raw).nLevel[key] = -50;
            return true;
        case EFFECT_LINERIPPLE:
        case EFFECT_PERFECT: {
            auto& b = As<ST_EFFECT_LINERIPPLE>(raw);
            for (ST_RIPPLE& r : b.slot) {
                // Takes the first slot whose row arms have both finished. When there is none, the
                // press starts no ripple.
                if (r.nLeft >= 0 || r.nRight >= 0) continue;
                int col = -1;
                r.nRow = get_key_line(b.rows, vk, &col);
                // Both arms start on the pressed key itself, so the first step lights it and the
                // next ones move outwards.
                r.nLeft = r.nRight = r.nRow >= 0 ? col : -1;
                int idx = -1;
                // Only EFFECT_PERFECT also runs along the column; for the other effect the
                // vertical arms stay at -1.
                r.nCol = h.id == EFFECT_PERFECT ? get_key_line_ex(b.cols, vk, &idx) : -1;
                r.nUp = r.nDown = r.nCol >= 0 ? idx : -1;
                return true;
            }
            return true;
        }
        case EFFECT_DIAMOND: {
            auto& b = As<ST_EFFECT_DIAMOND>(raw);
            // Writes the start points anew, so a press during a running diamond begins again from
            // the new key.
            key_rect_midpoints(picture.KeyRect(key), b.pt);
            picture.SetKeyColor(key, 0x0000FF);
            b.bActive = 1;
            b.nPressed = key;
            return true;
        }
    }
    return false;
}

std::unique_ptr<IEffectPreview> make_effect_preview() { return std::make_unique<CEffectPreview>(); }
