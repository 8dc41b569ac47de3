"""The look of Quill's skin set: palette, shapes and line glyphs (Cairo).

One dark theme on the program's default colours (data/Cfg.ini): every surface is one of the
fills below, every border is one step lighter than its fill, corners are 4-6 px, and every icon is
a line glyph of stroke width STROKE with round caps, drawn on whole or half pixels so it is sharp.
"""

import math

import cairo


def rgb(r, g, b):
    return (r / 255.0, g / 255.0, b / 255.0)


# Fills of the default palette (Cfg.ini: clrBkg, clrEdit, clrLine, clrMenuNr, clrMenuOv...).
BKG = (35, 35, 37)          # window and page background
EDIT = (30, 30, 30)         # edit fields
LINE = (49, 49, 49)         # separator lines
MENU = (27, 27, 37)         # pop-up menu rows
HEADER = (27, 27, 30)       # header band of the whole-window skins
NAVI = (30, 30, 32)         # navigation column
THUMB = (121, 126, 126)
BAR = (126, 126, 126)

# One accent: its pressed (and checked) shade fills panels, its hover shade lights glyphs, lines and
# marks. data/Cfg.ini's accent colours take these two values and no others.
ACCENT = (0, 93, 145)          # pressed shade, #005D91
ACCENT_HOVER = (24, 121, 178)  # the accent at hover, #1879B2
TEXT = (225, 227, 232)
TEXT_DIM = (160, 163, 170)  # glyphs at rest
TEXT_OFF = (96, 98, 104)    # disabled

# Control surfaces: normal, hovered, pressed (the accent), disabled.
CONTROL = {
    "nr": (52, 53, 58),
    "ov": (66, 68, 75),
    "dn": ACCENT,
    "ds": (42, 42, 45),
}
STEP = 16  # a border is this much lighter than its fill


def lighter(c, step=STEP):
    return tuple(min(255, v + step) for v in c)


STROKE = 2.0  # every line glyph


def surface(w, h):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    return s, cairo.Context(s)


def rounded(ctx, x, y, w, h, r):
    r = min(r, w / 2.0, h / 2.0)
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def fill_rect(ctx, x, y, w, h, colour):
    ctx.set_source_rgb(*rgb(*colour))
    ctx.rectangle(x, y, w, h)
    ctx.fill()


def panel(ctx, x, y, w, h, fill, radius=5, border=None):
    """A filled rounded rectangle with a 1-px border one step lighter (or the given border)."""
    border = border or lighter(fill)
    rounded(ctx, x, y, w, h, radius)
    ctx.set_source_rgb(*rgb(*border))
    ctx.fill()
    rounded(ctx, x + 1, y + 1, w - 2, h - 2, max(0, radius - 1))
    ctx.set_source_rgb(*rgb(*fill))
    ctx.fill()


def hline(ctx, x0, x1, y, colour):
    fill_rect(ctx, x0, y, x1 - x0, 1, colour)


def vline(ctx, x, y0, y1, colour):
    fill_rect(ctx, x, y0, 1, y1 - y0, colour)


def pen(ctx, colour, width=STROKE):
    ctx.set_source_rgb(*rgb(*colour))
    ctx.set_line_width(width)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)


def text(ctx, s, x, y, w, h, colour, size=13, weight=cairo.FONT_WEIGHT_NORMAL, align="center"):
    ctx.select_font_face("Inter", cairo.FONT_SLANT_NORMAL, weight)
    ctx.set_font_size(size)
    ext = ctx.text_extents(s)
    while ext.width > w - 2 and size > 6:
        size -= 0.5
        ctx.set_font_size(size)
        ext = ctx.text_extents(s)
    if align == "center":
        tx = x + (w - ext.width) / 2 - ext.x_bearing
    else:
        tx = x - ext.x_bearing
    ascent, descent = ctx.font_extents()[:2]
    ty = y + h / 2 + (ascent - descent) / 2
    ctx.set_source_rgb(*rgb(*colour))
    ctx.move_to(round(tx), round(ty))
    ctx.show_text(s)


# ------------------------------------------------------------------------------------------------
# Line glyphs, drawn into the box (x, y, s, s); s is the glyph's cell (18 for the 18x18 icons).

def glyph_minimise(ctx, x, y, s, colour):
    pen(ctx, colour)
    m = round(s * 0.28)
    ctx.move_to(x + m, y + s // 2 + 0.0)
    ctx.line_to(x + s - m, y + s // 2 + 0.0)
    ctx.stroke()


def glyph_exit(ctx, x, y, s, colour):
    pen(ctx, colour)
    m = round(s * 0.3)
    ctx.move_to(x + m, y + m)
    ctx.line_to(x + s - m, y + s - m)
    ctx.move_to(x + s - m, y + m)
    ctx.line_to(x + m, y + s - m)
    ctx.stroke()


def glyph_user(ctx, x, y, s, colour):
    pen(ctx, colour)
    ctx.arc(x + s / 2, y + s * 0.36, s * 0.18, 0, 2 * math.pi)
    ctx.stroke()
    ctx.arc(x + s / 2, y + s * 0.98, s * 0.34, math.pi * 1.1, math.pi * 1.9)
    ctx.stroke()


def glyph_keyboard(ctx, x, y, w, h, colour):
    """A keyboard outline with two rows of key dots and a space bar (w x h box)."""
    pen(ctx, colour)
    rounded(ctx, x + 1, y + 1, w - 2, h - 2, 4)
    ctx.stroke()
    cols = 5
    step = (w - 10) / (cols - 1)
    for row in range(2):
        yy = y + 1 + (h - 2) * (0.32 + 0.22 * row)
        for c in range(cols):
            xx = x + 5 + c * step
            ctx.move_to(xx, yy)
            ctx.line_to(xx, yy)
    ctx.stroke()
    yy = y + 1 + (h - 2) * 0.76
    ctx.move_to(x + w * 0.32, yy)
    ctx.line_to(x + w * 0.68, yy)
    ctx.stroke()


def glyph_mouse(ctx, x, y, w, h, colour):
    """A mouse seen from above: body, button split and wheel (w x h box)."""
    pen(ctx, colour)
    bw = h * 0.62
    bx = x + (w - bw) / 2
    rounded(ctx, bx, y + 1, bw, h - 2, bw / 2)
    ctx.stroke()
    ctx.move_to(bx + bw / 2, y + 1)
    ctx.line_to(bx + bw / 2, y + h * 0.42)
    ctx.move_to(bx, y + h * 0.42)
    ctx.line_to(bx + bw, y + h * 0.42)
    ctx.stroke()


def glyph_bolt(ctx, cx, cy, h, colour):
    pen(ctx, colour)
    ctx.move_to(cx + h * 0.12, cy - h / 2)
    ctx.line_to(cx - h * 0.18, cy + h * 0.05)
    ctx.line_to(cx + h * 0.18, cy - h * 0.05)
    ctx.line_to(cx - h * 0.12, cy + h / 2)
    ctx.stroke()


def glyph_check(ctx, x, y, s, colour, width=1.5):
    pen(ctx, colour, width)
    ctx.move_to(x + s * 0.22, y + s * 0.52)
    ctx.line_to(x + s * 0.42, y + s * 0.72)
    ctx.line_to(x + s * 0.78, y + s * 0.3)
    ctx.stroke()


def glyph_chevron_right(ctx, cx, cy, s, colour):
    pen(ctx, colour, 1.5)
    ctx.move_to(cx - s / 4, cy - s / 2)
    ctx.line_to(cx + s / 4, cy)
    ctx.line_to(cx - s / 4, cy + s / 2)
    ctx.stroke()


def glyph_chevron(ctx, x, y, w, h, colour, left):
    """A chevron pointing left (or right), a third of the box high: the arrows of the share page's
    page buttons and of the macro editor's back button."""
    pen(ctx, colour)
    x0, x1 = (x + w - 2, x + 2) if left else (x + 2, x + w - 2)
    cy, half = y + h / 2.0, h / 6.0
    ctx.move_to(x0, cy - half)
    ctx.line_to(x1, cy)
    ctx.line_to(x0, cy + half)
    ctx.stroke()


def glyph_bracket(ctx, x, y, w, h, colour, left):
    """A square bracket opening to the right (or, the right one, to the left), nearly the box high:
    the device strip's two ends, which enclose the devices and take no clicks."""
    pen(ctx, colour)
    top, bottom = y + 3.5, y + h - 3.5
    edge, tip = (x + 3.5, x + w - 2) if left else (x + w - 3.5, x + 2)
    ctx.move_to(tip, top)
    ctx.line_to(edge, top)
    ctx.line_to(edge, bottom)
    ctx.line_to(tip, bottom)
    ctx.stroke()
