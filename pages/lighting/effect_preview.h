// The lighting preview engine: the builders of every effect block, the block a keyboard lighting
// page starts for its selected effect, and CEffectPreview, which a keyboard picture runs its
// blocks with (gPageFactories.EffectPreview). Everything on the UI thread.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "core/profile.h"
#include "pages/lighting/effect_blocks.h"

// A built block: its bytes (the header's size of them).
using EffectBytes = std::vector<std::byte>;

template <class Block>
EffectBytes effect_bytes(const Block& block) {
    static_assert(std::is_trivially_copyable_v<Block>);
    EffectBytes out(sizeof(Block));
    std::memcpy(out.data(), &block, sizeof(Block));
    return out;
}

// ---- Shared routines of the builders and steps.
void init_unit_phases(ST_UNITPHASE& table, int colorCount, const COLORREF* colors, int hold, int blend, int divisor,
                      double spread, bool forward);
void step_unit_phases(ST_UNITPHASE& table, int increment);
void set_unit_offsets(ST_EFFECT_STREAMWAVE& block, int unitCount, int mode);
// The line of the 6-line (get_key_line) or 22-line (get_key_line_ex) table holding the code, with
// its column in column; -1 (and column -1) when none.
int get_key_line(const ST_KEYLINE* rows, DWORD code, int* column);
int get_key_line_ex(const ST_KEYLINE* cols, DWORD code, int* column);

// ---- The builders (C the row's first colour, O its option). Units: the table read from the unit
// file and its count (the built-in table when the count is outside 1-25).
EffectBytes InitEffect_FixOn(COLORREF c, bool o);
EffectBytes InitEffect_ColorCycle(int interval);
EffectBytes InitEffect_Breath(bool o, const COLORREF* palette, int interval);
EffectBytes InitEffect_Paoma(const BYTE* keyLineStart, const IKbPicture& picture, COLORREF c, bool o,
                             const ST_KEYUNIT* units, int count);
EffectBytes InitEffect_Stream(const ST_KEYUNIT* units, int count, bool o, COLORREF c, int holdBase);
EffectBytes InitEffect_StreamWave(COLORREF c, const ST_KEYUNIT* units, int count, int divisor);
EffectBytes InitEffect_Sine(COLORREF c, int interval, bool o);
// color: null when O is set.
EffectBytes InitEffect_Wheel(const ST_KEYUNIT* units, int count, const COLORREF* color, int interval, int xyDirect);
EffectBytes InitEffect_Flower(const ST_KEYUNIT* units, int count, int interval);
EffectBytes InitEffect_Rain(const ST_KEYUNIT* units, int count, COLORREF c, bool o);
EffectBytes InitEffect_Twinkle(int interval, bool o, COLORREF c);
EffectBytes InitEffect_KeyGlow(COLORREF c, bool o);
EffectBytes InitEffect_Shadow(COLORREF c, bool o);
// mode 0: rows only (19); 1: rows and the column table (26).
EffectBytes InitEffect_LineRipple(COLORREF c, bool o, int mode, const IKbPicture& picture, const ST_KEYUNIT* units,
                                  int count);
EffectBytes InitEffect_Diamond(COLORREF c, bool o);
EffectBytes InitEffect_Stars(COLORREF c, bool o);
EffectBytes InitEffect_Gradient(const COLORREF* palette);
EffectBytes InitEffect_Bars(bool o, COLORREF c, int interval);
EffectBytes InitEffect_Rotate(const ST_KEYUNIT* units, int count, int interval);
EffectBytes InitEffect_Windmill(const ST_KEYUNIT* windmill, int windmillCount, COLORREF c, int interval, bool o,
                                const ST_KEYUNIT* flower, int flowerCount);
EffectBytes InitEffect_RowCycle(const BYTE* keyLineStart, const IKbPicture& picture);
EffectBytes InitEffect_Sequence(COLORREF c, int interval, bool o);
EffectBytes InitEffect_Spiral(COLORREF c, int interval, bool o);
EffectBytes InitEffect_LineRunner(COLORREF c, int interval, bool o);
EffectBytes InitEffect_CornerWave(COLORREF c, int interval, bool o);
EffectBytes InitEffect_Burst(COLORREF c, bool o);

// ---- The keyboard lighting page's start of a preview.
enum class PreviewStart {
    Nothing,  // the keyboard has no colour (RGB 0): the picture is left as it was
    Keep,     // a kind id without a builder: the colours cleared, the running effect goes on
    Block,    // a block to start
};
// The kind id of effect index: the row's nKind, 0 when bit index of ShowEffect is clear and for an
// index without a descriptor (outside 0-23).
int preview_kind(const ST_DEVVAR& var, int effectIndex);
// Builds the block of effect index from the row (its first colour and option) as CLedDlg's
// StartPreview does; unit files come from source.
PreviewStart build_led_preview(const ST_DEVVAR& var, const ST_UNIT_SOURCE& source, int effectIndex,
                               const ST_LEDPARAM& row, const IKbPicture& picture, EffectBytes* out);
// CLedDlg's StartPreview on its picture: nothing with RGB 0; else every key's colour 0, a repaint
// and the block started (none started for a kind without a builder).
void led_start_preview(IKbPicture& picture, const ST_DEVVAR& var, const ST_UNIT_SOURCE& source, int effectIndex,
                       const ST_LEDPARAM& row);

// ---- The engine a picture owns.
class CEffectPreview : public IEffectPreview {
public:
    int Start(IKbPicture& picture, const ST_EFFECT* block) override;
    bool Step(IKbPicture& picture) override;
    bool OnKeyPress(IKbPicture& picture, UINT vk, UINT flag) override;
    const ST_EFFECT* Block() const override;

private:
    std::unique_ptr<std::byte[]> m_block;  // the running block's copy, its header's size of bytes
};

// The factory of gPageFactories.EffectPreview.
std::unique_ptr<IEffectPreview> make_effect_preview();
