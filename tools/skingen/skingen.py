#!/usr/bin/env python3
"""Draws Quill's skin images from code.

    skingen.py --out DIR --data DATA_DIR [--manifest FILE] [--program-folder DIR] [--icons DIR]

Writes every image of the list below into DIR, laid out as in the program folder: skins/...
for the shared skins, Dev/kb/<model>/keyimg.png and ledimg.png for each sample keyboard (drawn from
the key rectangles of the model's KB.ini). The manifest lists what was written and what the tests
check: "image <path> <w> <h>", "states <path of _nr> <path of _ov> <path of _dn>" for every button
drawn in three states, "disabled <path of _nr> <path of _ds>" for every button that has a disabled
image (the small-button factory takes the _ds image beside the _nr one for the disabled state),
and "caption <path> <left> <top> <right> <bottom> <Cfg.ini key>" for every
place a caption in that text colour is drawn on the image.

The program's icon is written as appico.ico into DIR (an icon file of PNG images, one per size
of ICON_SIZES; the manifest line "icon appico.ico <size>..." lists them) and, with --icons, as
one PNG per size laid out as the desktop's icon theme folders: <n>x<n>/apps/quill.png.

With --program-folder the folder is made the program folder of a build tree: a real folder whose
entries are links to DATA_DIR's files, with the generated files beside them.

Adding an image: write a function that draws it and register it with @image (one image) or
@states (one image per state _nr/_ov/_dn, and _ds with disabled=True); the theme (palette,
shapes, glyphs) is in theme.py.
"""

import argparse
import io
import math
import os
import re
import struct
import sys

import cairo

import theme as T

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "devgen"))

IMAGES = []     # (path, draw function) drawn by write_images
MANIFEST = []   # lines of the manifest (besides "image")
STATES = ("nr", "ov", "dn")


def image(path, w, h):
    """Registers a function ctx -> None drawing the image path of w x h pixels."""
    def deco(fn):
        IMAGES.append((path, w, h, fn))
        return fn
    return deco


def states(path_format, w, h, disabled=False):
    """Registers one image per state: path_format has "{}" for nr/ov/dn (and ds when disabled is
    set: the disabled state, drawn at reduced contrast); fn(ctx, state)."""
    def deco(fn):
        paths = [path_format.format(s) for s in STATES + (("ds",) if disabled else ())]
        for s, p in zip(STATES + ("ds",), paths):
            IMAGES.append((p, w, h, lambda ctx, s=s: fn(ctx, s)))
        MANIFEST.append("states " + " ".join(paths[:3]))
        if disabled:
            MANIFEST.append("disabled %s %s" % (paths[0], paths[3]))
        return fn
    return deco


def caption(path, rect, cfg_key):
    MANIFEST.append("caption %s %d %d %d %d %s" % ((path,) + tuple(rect) + (cfg_key,)))


# A disabled button's caption keeps the normal text colour; its face alone is dimmed.
TEXT_KEY = {"nr": "clrBtnTxtNr", "ov": "clrBtnTxtOv", "dn": "clrBtnTxtDn", "ds": "clrBtnTxtNr"}

# ------------------------------------------------------------------------------------------------
# Main window: header band (70 rows) over the page area, navigation column at the left. The
# window's own minimise and exit are small images over the band; the user button is cut from the
# window in its three states at (1020, 44, 1140, 64).

MAIN_W, MAIN_H, BAND = 1190, 720, 70
NAVI_W = 66
USER_BTN = (1020, 44, 1140, 64)


def draw_mark(ctx, x, y):
    """The program's mark at the left of the header band: a nib on an accent tile and the name."""
    T.panel(ctx, x, y, 26, 26, T.ACCENT, 6, T.ACCENT_HOVER)
    T.pen(ctx, T.TEXT, 1.6)
    ctx.move_to(x + 8, y + 19)
    ctx.line_to(x + 18, y + 7)
    ctx.line_to(x + 20, y + 9)
    ctx.line_to(x + 10, y + 21)
    ctx.close_path()
    ctx.stroke()
    ctx.move_to(x + 8, y + 19)
    ctx.line_to(x + 6, y + 22)
    ctx.stroke()
    T.text(ctx, "Quill", x + 34, y, 60, 26, T.TEXT, size=17, weight=cairo.FONT_WEIGHT_BOLD, align="left")


# ------------------------------------------------------------------------------------------------
# The program's icon: the mark's nib on its accent tile, filling the icon. Small sizes get a
# thicker nib and border than plain scaling would give, so the nib still reads at 16 pixels.

ICON_SIZES = (16, 32, 48, 256)


def draw_icon(ctx, size):
    s = float(size)
    border = max(1.0, s / 32)
    inset = 0 if size <= 16 else s / 32  # the tile's margin
    T.rounded(ctx, inset, inset, s - 2 * inset, s - 2 * inset, s * 0.2)
    ctx.set_source_rgb(*T.rgb(*T.ACCENT_HOVER))
    ctx.fill()
    T.rounded(ctx, inset + border, inset + border, s - 2 * (inset + border), s - 2 * (inset + border),
              max(0.0, s * 0.2 - border))
    ctx.set_source_rgb(*T.rgb(*T.ACCENT))
    ctx.fill()
    # The nib in a 26-unit tile as the band draws it: a slanted body from the upper right to the
    # point at the lower left, its slit, and the stroke it leaves.
    u = s / 26.0
    half = (2.2 if size <= 16 else 1.9 if size <= 48 else 1.7) * u  # half the body's width
    ax, ay, bx, by = 19 * u, 7 * u, 9 * u, 19 * u  # the body's axis, top to point
    dx, dy = bx - ax, by - ay
    n = math.hypot(dx, dy)
    px, py = -dy / n * half, dx / n * half
    ctx.move_to(ax + px, ay + py)
    ctx.line_to(ax - px, ay - py)
    ctx.line_to(bx - px * 0.45, by - py * 0.45)
    ctx.line_to(bx + dx / n * 2.2 * u, by + dy / n * 2.2 * u)  # the point
    ctx.line_to(bx + px * 0.45, by + py * 0.45)
    ctx.close_path()
    ctx.set_source_rgb(*T.rgb(*T.TEXT))
    ctx.fill()
    if size >= 32:  # the slit, too fine for 16 pixels
        T.pen(ctx, T.ACCENT, max(1.0, u * 0.7))
        ctx.move_to(ax + dx * 0.55, ay + dy * 0.55)
        ctx.line_to(bx + dx / n * 1.0 * u, by + dy / n * 1.0 * u)
        ctx.stroke()
    T.pen(ctx, T.TEXT, max(1.5, u * 1.1))  # the stroke under the point
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.move_to(5 * u, 22.5 * u)
    ctx.line_to(11 * u, 22.5 * u)
    ctx.stroke()


def icon_png(size):
    s, ctx = T.surface(size, size)
    draw_icon(ctx, size)
    s.flush()
    buf = io.BytesIO()
    s.write_to_png(buf)
    return buf.getvalue()


def encode_ico(pngs):
    """An icon file of PNG images: pngs is [(size, PNG bytes)]; 256 is written as 0 in the entry."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(pngs)))
    offset = 6 + 16 * len(pngs)
    for size, data in pngs:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in pngs:
        out += data
    return bytes(out)


def write_if_changed(data, dest):
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    if os.path.exists(dest):
        with open(dest, "rb") as f:
            if f.read() == data:
                return
    with open(dest + ".tmp", "wb") as f:
        f.write(data)
    os.replace(dest + ".tmp", dest)


def write_icon(out, icons):
    pngs = [(n, icon_png(n)) for n in ICON_SIZES]
    write_if_changed(encode_ico(pngs), os.path.join(out, "appico.ico"))
    if icons:
        for n, data in pngs:
            write_if_changed(data, os.path.join(icons, "%dx%d" % (n, n), "apps", "quill.png"))
    MANIFEST.append("icon appico.ico " + " ".join(str(n) for n in ICON_SIZES))


def draw_window(ctx, w, h, band=True, navi=True):
    T.fill_rect(ctx, 0, 0, w, h, T.BKG)
    if band:
        T.fill_rect(ctx, 0, 0, w, BAND, T.HEADER)
        T.hline(ctx, 0, w, BAND - 1, T.LINE)
        draw_mark(ctx, 20, 22)
    if navi:
        T.fill_rect(ctx, 0, BAND, NAVI_W, h - BAND, T.NAVI)
        T.vline(ctx, NAVI_W - 1, BAND, h, T.LINE)


def draw_button_face(ctx, x, y, w, h, state, radius=5):
    T.panel(ctx, x, y, w, h, T.CONTROL[state], radius)


@states("skins/main_{}.png", MAIN_W, MAIN_H)
def main_window(ctx, state):
    draw_window(ctx, MAIN_W, MAIN_H)
    l, t, r, b = USER_BTN
    if state != "nr":
        draw_button_face(ctx, l, t, r - l, b - t, state, 4)


for _s in STATES:
    caption("skins/main_%s.png" % _s, (USER_BTN[0] + 2, USER_BTN[1] + 2, USER_BTN[2] - 2, USER_BTN[3] - 2),
            TEXT_KEY[_s])
# The strip stands at Cfg.ini's ptNavi (130, 12), up to seven 90-pixel cells; names in its bottom 20 rows.
caption("skins/main_nr.png", (130, 42, 790, 62), "clrTxtColor")      # device names in the strip
caption("skins/main_nr.png", (130, 42, 790, 62), "clrBtnTxtDn")      # the selected device's name


@image("skins/macro_nr.png", MAIN_W, MAIN_H)
def macro_page(ctx):
    """The macro page's background: the main window with a quiet band behind the library tree."""
    draw_window(ctx, MAIN_W, MAIN_H)
    T.fill_rect(ctx, 66, BAND + 70, 218, MAIN_H - BAND - 70, T.lighter(T.BKG, 4))


@image("skins/welcome.png", MAIN_W, MAIN_H)
def welcome(ctx):
    draw_window(ctx, MAIN_W, MAIN_H, navi=False)
    # A quiet line drawing of a keyboard and a mouse below the text.
    art = (64, 66, 72)
    kx, ky, kw, kh = MAIN_W // 2 - 250, 250, 380, 140
    T.pen(ctx, art)
    T.rounded(ctx, kx + 1, ky + 1, kw, kh, 6)
    ctx.stroke()
    cols, size, gap = 12, 22, 7
    x0 = kx + 1 + (kw - (cols * size + (cols - 1) * gap)) / 2
    for row in range(3):
        for c in range(cols - (row % 2)):
            T.rounded(ctx, x0 + c * (size + gap) + (row % 2) * (size + gap) / 2, ky + 18 + row * (size + gap), size, size, 4)
    T.rounded(ctx, kx + 1 + kw * 0.28, ky + 18 + 3 * (size + gap), kw * 0.44, size, 4)
    ctx.stroke()
    T.glyph_mouse(ctx, kx + kw + 30, ky + 1, 110, kh, art)
    T.hline(ctx, kx - 20, kx + kw + 150, ky + kh + 40, T.LINE)


caption("skins/welcome.png", (0, 130, MAIN_W, 178), "clrTxtColor")


@image("skins/user.png", 20, 20)
def user(ctx):
    T.glyph_user(ctx, 1, 1, 18, T.TEXT_DIM)


# Small window buttons, 18 x 18, used whole over a background cut from their window.
def small_button(ctx, state, glyph):
    if state in ("nr", "ds"):
        glyph(ctx, 0, 0, 18, T.TEXT_DIM if state == "nr" else T.TEXT_OFF)
        return
    T.panel(ctx, 0, 0, 18, 18, T.CONTROL[state], 4)
    glyph(ctx, 0, 0, 18, T.TEXT if state == "ov" else (255, 255, 255))


@states("skins/icon18x18/min_{}.png", 18, 18, disabled=True)
def minimise(ctx, state):
    small_button(ctx, state, T.glyph_minimise)


@states("skins/icon18x18/exit_{}.png", 18, 18, disabled=True)
def exit_(ctx, state):
    small_button(ctx, state, T.glyph_exit)


# ------------------------------------------------------------------------------------------------
# Device strip: brackets (skins/icon18x18) and the device icons (skins/other), cells of 90 x 50.
# The strip loads its brackets by path; the share page's page buttons and the macro editor's back
# button ask the skin cache for the same names, and its search meets the arrows directly in skins/
# first: the strip's ends are no controls, the buttons are.

@image("skins/icon18x18/bracket_left.png", 10, 36)
def bracket_left(ctx):
    T.glyph_bracket(ctx, 0, 0, 10, 36, (72, 74, 80), True)


@image("skins/icon18x18/bracket_right.png", 10, 36)
def bracket_right(ctx):
    T.glyph_bracket(ctx, 0, 0, 10, 36, (72, 74, 80), False)


@image("skins/bracket_left.png", 18, 18)
def arrow_left(ctx):
    T.glyph_chevron(ctx, 0, 0, 18, 18, T.TEXT_DIM, True)


@image("skins/bracket_right.png", 18, 18)
def arrow_right(ctx):
    T.glyph_chevron(ctx, 0, 0, 18, 18, T.TEXT_DIM, False)


def device_icon(ctx, glyph, selected):
    if selected:
        T.panel(ctx, 0, 0, 36, 24, T.ACCENT, 5)
    glyph(ctx, 4 if selected else 3, 3, 28 if selected else 30, 18, (255, 255, 255) if selected else T.TEXT_DIM)


@image("skins/other/icon_kb_nr.png", 36, 24)
def icon_kb_nr(ctx):
    device_icon(ctx, T.glyph_keyboard, False)


@image("skins/other/icon_kb_dn.png", 36, 24)
def icon_kb_dn(ctx):
    device_icon(ctx, T.glyph_keyboard, True)


@image("skins/other/icon_ms_nr.png", 36, 24)
def icon_ms_nr(ctx):
    device_icon(ctx, T.glyph_mouse, False)


@image("skins/other/icon_ms_dn.png", 36, 24)
def icon_ms_dn(ctx):
    device_icon(ctx, T.glyph_mouse, True)


# ------------------------------------------------------------------------------------------------
# Battery view, 39 x 24 in the header band: the gauge is BatteryFull's columns over BatteryEmpty;
# a level of 100 shows W - 6 columns, a level of 0 four.

BAT_W, BAT_H = 36, 20


def battery_outline(ctx):
    T.pen(ctx, T.TEXT_DIM, 1.0)
    T.rounded(ctx, 0.5, 2.5, BAT_W - 5, BAT_H - 5, 4)
    ctx.stroke()
    T.fill_rect(ctx, BAT_W - 4, 7, 2, BAT_H - 14, T.TEXT_DIM)


@image("skins/BatteryEmpty.png", BAT_W, BAT_H)
def battery_empty(ctx):
    battery_outline(ctx)


@image("skins/BatteryFull.png", BAT_W, BAT_H)
def battery_full(ctx):
    battery_outline(ctx)
    T.rounded(ctx, 3, 5, BAT_W - 10, BAT_H - 10, 2)
    ctx.set_source_rgb(*T.rgb(*T.ACCENT_HOVER))
    ctx.fill()


@image("skins/BatteryCharging.png", BAT_W, BAT_H)
def battery_charging(ctx):
    # The bolt with a dark halo so it reads over the gauge at any level.
    for colour, width in (((27, 27, 30), 4.0), ((255, 255, 255), 2.0)):
        T.pen(ctx, colour, width)
        cx, cy, h = (BAT_W - 5) / 2, BAT_H / 2, 12
        ctx.move_to(cx + 2, cy - h / 2)
        ctx.line_to(cx - 2, cy + 0.5)
        ctx.line_to(cx + 2, cy - 0.5)
        ctx.line_to(cx - 2, cy + h / 2)
        ctx.stroke()


# ------------------------------------------------------------------------------------------------
# Macro action rows and lists (skins/other): the event icons of the action tree (keyboard, mouse),
# the down and up marks, the action list's key column icon, the trees' folder marks and the
# three-part thumbs of the thin scroll bars (caps of THUMB_CAP pixels, a middle that repeats).

THUMB_CAP = 4


def glyph_arrow(ctx, x, y, s, colour, down):
    T.pen(ctx, colour, 1.5)
    cx = x + s / 2
    top, bottom = y + s * 0.18, y + s * 0.82
    tip, tail = (bottom, top) if down else (top, bottom)
    ctx.move_to(cx, tail)
    ctx.line_to(cx, tip)
    d = s * 0.28 * (-1 if down else 1)
    ctx.move_to(cx - s * 0.28, tip + d)
    ctx.line_to(cx, tip)
    ctx.line_to(cx + s * 0.28, tip + d)
    ctx.stroke()


@image("skins/other/kbico.png", 24, 16)
def kbico(ctx):
    T.glyph_keyboard(ctx, 0, 0, 24, 16, T.TEXT_DIM)


@image("skins/other/msico.png", 24, 16)
def msico(ctx):
    T.glyph_mouse(ctx, 0, 0, 24, 16, T.TEXT_DIM)


@image("skins/other/mac_keydn.png", 12, 12)
def mac_keydn(ctx):
    glyph_arrow(ctx, 0, 0, 12, T.ACCENT_HOVER, True)


@image("skins/other/mac_keyup.png", 12, 12)
def mac_keyup(ctx):
    glyph_arrow(ctx, 0, 0, 12, T.TEXT_DIM, False)


@image("skins/other/mac_col_key.png", 12, 12)
def mac_col_key(ctx):
    # A key cap seen from the front: a solid body with its lighter top face. Solid on purpose: a
    # thin square outline beside a key name reads as a character the font lacks.
    T.rounded(ctx, 1, 2, 10, 9, 2)
    ctx.set_source_rgb(*T.rgb(*T.TEXT_OFF))
    ctx.fill()
    T.rounded(ctx, 2.5, 2.5, 7, 5.5, 1.5)
    ctx.set_source_rgb(*T.rgb(*T.TEXT_DIM))
    ctx.fill()


@image("skins/other/tree_expanded.png", 10, 10)
def tree_expanded(ctx):
    T.pen(ctx, T.TEXT_DIM, 1.5)
    ctx.move_to(2, 3.5)
    ctx.line_to(5, 6.5)
    ctx.line_to(8, 3.5)
    ctx.stroke()


@image("skins/other/tree_collapsed.png", 10, 10)
def tree_collapsed(ctx):
    T.glyph_chevron_right(ctx, 5, 5, 6, T.TEXT_DIM)


def thumb(ctx, w, h):
    grad = cairo.LinearGradient(0, 0, w, 0) if w < h else cairo.LinearGradient(0, 0, 0, h)
    grad.add_color_stop_rgb(0, *T.rgb(*T.lighter(T.THUMB, 24)))
    grad.add_color_stop_rgb(1, *T.rgb(*T.THUMB))
    T.rounded(ctx, 0, 0, w, h, min(w, h) / 2)
    ctx.set_source(grad)
    ctx.fill()


@image("skins/other/scroll_thumb_v.png", 8, 3 * THUMB_CAP)
def scroll_thumb_v(ctx):
    thumb(ctx, 8, 3 * THUMB_CAP)


@image("skins/other/scroll_thumb_h.png", 3 * THUMB_CAP, 8)
def scroll_thumb_h(ctx):
    thumb(ctx, 3 * THUMB_CAP, 8)


# ------------------------------------------------------------------------------------------------
# Message box: 526 x 200, close button at (500, 10), OK / Cancel 120 x 26 at row 156.

MSG_W, MSG_H = 526, 200


@image("skins/msg_nr.png", MSG_W, MSG_H)
def msg(ctx):
    T.panel(ctx, 0, 0, MSG_W, MSG_H, T.BKG, 6, border=(66, 67, 72))
    T.hline(ctx, 1, MSG_W - 1, 36, T.LINE)


caption("skins/msg_nr.png", (0, 80, MSG_W, 105), "clrTxtColor")
caption("skins/msg_nr.png", (63, 53, 463, 77), "clrTxtColor")


@states("skins/other/button_{}.png", 120, 26, disabled=True)
def button(ctx, state):
    draw_button_face(ctx, 0, 0, 120, 26, state)


for _s in STATES + ("ds",):
    caption("skins/other/button_%s.png" % _s, (2, 2, 118, 24), TEXT_KEY[_s])


@image("skins/other/Check_nr.png", 11, 11)
def check_nr(ctx):
    T.panel(ctx, 0, 0, 11, 11, T.EDIT, 2, border=(90, 92, 98))


@image("skins/other/Check_dn.png", 11, 11)
def check_dn(ctx):
    T.panel(ctx, 0, 0, 11, 11, T.ACCENT, 2, border=T.ACCENT_HOVER)
    T.glyph_check(ctx, 0, 0, 11, (255, 255, 255), 1.5)


# A disabled check box, checked or not (the button shows one disabled image for both).
@image("skins/other/Check_ds.png", 11, 11)
def check_ds(ctx):
    T.panel(ctx, 0, 0, 11, 11, T.EDIT, 2, border=(56, 57, 61))


MANIFEST.append("disabled skins/other/Check_nr.png skins/other/Check_ds.png")


# The preferences page: switches (40 x 20), radios (16 x 16), the language drop-down (160 x 26), the
# update badge (10 x 10) and the thumb of its sliders (14 x 14).


@image("skins/other/sw_nr.png", 40, 20)
def switch_nr(ctx):
    T.panel(ctx, 0, 0, 40, 20, T.EDIT, 10, border=(90, 92, 98))
    ctx.arc(10, 10, 6, 0, 6.2832)
    ctx.set_source_rgb(*T.rgb(*T.TEXT_DIM))
    ctx.fill()


@image("skins/other/sw_dn.png", 40, 20)
def switch_dn(ctx):
    T.panel(ctx, 0, 0, 40, 20, T.ACCENT, 10, border=T.ACCENT_HOVER)
    ctx.arc(30, 10, 6, 0, 6.2832)
    ctx.set_source_rgb(1, 1, 1)
    ctx.fill()


@image("skins/other/radio_nr.png", 16, 16)
def radio_nr(ctx):
    ctx.arc(8, 8, 7, 0, 6.2832)
    ctx.set_source_rgb(*T.rgb(*T.EDIT))
    ctx.fill_preserve()
    T.pen(ctx, (90, 92, 98), 1.0)
    ctx.stroke()


@image("skins/other/radio_dn.png", 16, 16)
def radio_dn(ctx):
    ctx.arc(8, 8, 7, 0, 6.2832)
    ctx.set_source_rgb(*T.rgb(*T.EDIT))
    ctx.fill_preserve()
    T.pen(ctx, T.ACCENT_HOVER, 1.0)
    ctx.stroke()
    ctx.arc(8, 8, 4, 0, 6.2832)
    ctx.set_source_rgb(*T.rgb(*T.ACCENT_HOVER))
    ctx.fill()


@image("skins/other/combo_nr.png", 160, 26)
def combo_nr(ctx):
    T.panel(ctx, 0, 0, 160, 26, T.EDIT, 4, border=(90, 92, 98))
    ctx.move_to(142, 10)
    ctx.line_to(150, 10)
    ctx.line_to(146, 16)
    ctx.close_path()
    ctx.set_source_rgb(*T.rgb(*T.TEXT_DIM))
    ctx.fill()


@image("skins/btn_tip.png", 10, 10)
def btn_tip(ctx):
    ctx.arc(5, 5, 4.5, 0, 6.2832)
    ctx.set_source_rgb(0.86, 0.2, 0.2)
    ctx.fill()


@image("skins/slider.png", 14, 14)
def slider_thumb_round(ctx):
    ctx.arc(7, 7, 6, 0, 6.2832)
    ctx.set_source_rgb(*T.rgb(*T.TEXT))
    ctx.fill_preserve()
    T.pen(ctx, T.BKG, 1.0)
    ctx.stroke()


# Notice window (the DPI notice): the region is every pixel that is not the key colour
# (red 0x22, green 0x20, blue 0x20), so the corners are cut without anti-aliasing.
NOTIFY_KEY = (0x22, 0x20, 0x20)


@image("skins/notify.png", 180, 180)
def notify(ctx):
    T.fill_rect(ctx, 0, 0, 180, 180, NOTIFY_KEY)
    ctx.set_antialias(cairo.ANTIALIAS_NONE)
    T.panel(ctx, 0, 0, 180, 180, (30, 31, 35), 6, border=(66, 67, 72))
    ctx.set_antialias(cairo.ANTIALIAS_DEFAULT)
    T.fill_rect(ctx, 70, 60, 40, 2, T.ACCENT_HOVER)


caption("skins/notify.png", (10, 10, 170, 55), "clrTxtColor")
caption("skins/notify.png", (10, 65, 170, 170), "clrTxtColor")

# ------------------------------------------------------------------------------------------------
# Progress window of an apply: 514 x 150, title at (15, 12, 455, 32), close button at (478, 10),
# the bar's track from column 40 to 474 on rows 75-86, status line at (42, 95, 472, 140).
# progress_ov.png is the same window with the track filled: the window draws its columns up to
# the filled width over progress_nr.png.

PROG_W, PROG_H = 514, 150
PROG_TRACK = (40, 75, 474, 86)


def progress_window(ctx):
    T.panel(ctx, 0, 0, PROG_W, PROG_H, T.BKG, 6, border=(66, 67, 72))
    T.hline(ctx, 1, PROG_W - 1, 44, T.LINE)
    l, t, r, b = PROG_TRACK
    T.rounded(ctx, l, t, r - l, b - t, (b - t) / 2)
    ctx.set_source_rgb(*T.rgb(*T.CONTROL["nr"]))
    ctx.fill()


@image("skins/progress_nr.png", PROG_W, PROG_H)
def progress_nr(ctx):
    progress_window(ctx)


@image("skins/progress_ov.png", PROG_W, PROG_H)
def progress_ov(ctx):
    progress_window(ctx)
    l, t, r, b = PROG_TRACK
    T.rounded(ctx, l, t, r - l, b - t, (b - t) / 2)
    ctx.set_source_rgb(*T.rgb(*T.ACCENT_HOVER))
    ctx.fill()


caption("skins/progress_nr.png", (15, 12, 455, 32), "clrTxtColor")
caption("skins/progress_nr.png", (42, 95, 472, 140), "clrTxtColor")

# ------------------------------------------------------------------------------------------------
# Pop-up menu rows, stretched over each row (the row height is the image's height).

MENU_W, MENU_H = 120, 27


@image("skins/menu_nr.png", MENU_W, MENU_H)
def menu_nr(ctx):
    T.fill_rect(ctx, 0, 0, MENU_W, MENU_H, T.MENU)


@image("skins/menu_ov.png", MENU_W, MENU_H)
def menu_ov(ctx):
    T.fill_rect(ctx, 0, 0, MENU_W, MENU_H, T.ACCENT)


@image("skins/menusub_nr.png", MENU_W, MENU_H)
def menusub_nr(ctx):
    menu_nr(ctx)
    T.glyph_chevron_right(ctx, MENU_W - 10.5, MENU_H / 2, 8, T.TEXT_DIM)


@image("skins/menusub_ov.png", MENU_W, MENU_H)
def menusub_ov(ctx):
    menu_ov(ctx)
    T.glyph_chevron_right(ctx, MENU_W - 10.5, MENU_H / 2, 8, (255, 255, 255))


for _p, _k in (("menu_nr", "clrMenuTxtNr"), ("menu_ov", "clrMenuTxtOv"), ("menusub_nr", "clrMenuTxtNr"),
               ("menusub_ov", "clrMenuTxtOv")):
    caption("skins/%s.png" % _p, (4, 2, MENU_W - 24, MENU_H - 2), _k)

# ------------------------------------------------------------------------------------------------
# The mouse settings window: the mouse picture of the sample mice, in each folder of mouse
# definitions (Dev/ms and the combo receivers' Dev/ms/combo).

@image("Dev/ms/mouse_nr.png", 200, 320)
def mouse_picture(ctx):
    T.panel(ctx, 30, 10, 140, 300, (46, 47, 52), 60, border=(90, 92, 98))
    T.vline(ctx, 100, 10, 120, (90, 92, 98))
    T.hline(ctx, 30, 170, 120, (90, 92, 98))


image("Dev/ms/combo/mouse_nr.png", 200, 320)(mouse_picture)


# ------------------------------------------------------------------------------------------------
# The colour panel: the thumb of its three sliders (skins/slider2.png, 14 x 6, a pointer under the
# 3-pixel track of a 12-pixel slider, drawn from row 6) and the colour wheel (skins/colorwheel.png,
# 116 x 116: hue round the centre, white at the centre, full colour at the rim, an anti-aliased rim
# over transparency).

WHEEL = 116


@image("skins/slider2.png", 14, 6)
def slider_thumb(ctx):
    ctx.move_to(7, 0)
    ctx.line_to(13.5, 6)
    ctx.line_to(0.5, 6)
    ctx.close_path()
    ctx.set_source_rgb(*T.rgb(*T.TEXT))
    ctx.fill_preserve()
    T.pen(ctx, T.BKG, 1.0)
    ctx.stroke()


def hue_rgb(h):
    """Full colour of hue h (0..1) as 0..1 floats."""
    k = h * 6
    i = int(k) % 6
    f = k - int(k)
    return [(1, f, 0), (1 - f, 1, 0), (0, 1, f), (0, 1 - f, 1), (f, 0, 1), (1, 0, 1 - f)][i]


@image("skins/colorwheel.png", WHEEL, WHEEL)
def colorwheel(ctx):
    import math
    field = cairo.ImageSurface(cairo.FORMAT_RGB24, WHEEL, WHEEL)
    stride = field.get_stride()
    data = field.get_data()
    c = WHEEL / 2.0
    for y in range(WHEEL):
        for x in range(WHEEL):
            dx, dy = x + 0.5 - c, y + 0.5 - c
            sat = min(1.0, math.hypot(dx, dy) / c)
            hue = (math.atan2(-dy, dx) / (2 * math.pi)) % 1.0
            r, g, b = (1 - sat + sat * v for v in hue_rgb(hue))
            o = y * stride + x * 4
            data[o:o + 4] = bytes((round(b * 255), round(g * 255), round(r * 255), 255))
    field.mark_dirty()
    ctx.set_source_surface(field, 0, 0)
    ctx.arc(c, c, c, 0, 2 * math.pi)
    ctx.fill()


# ------------------------------------------------------------------------------------------------
# The waiting animation skins/wait.gif: a ring with an accent arc going round, 12 frames, over a
# transparent background (palette index 0, the background colour) so that it sits on the veil of the
# waiting window; each frame is cleared before the next (disposal "restore to background").

GIFS = []  # (path, w, h, frame count, delay in hundredths, fn(ctx, frame))


def gif(path, w, h, frames, delay_cs):
    def deco(fn):
        GIFS.append((path, w, h, frames, delay_cs, fn))
        return fn
    return deco


@gif("skins/wait.gif", 48, 48, 12, 8)
def wait_frame(ctx, i):
    import math
    T.fill_rect(ctx, 0, 0, 48, 48, T.BKG)
    T.pen(ctx, T.CONTROL["ov"], 4.0)
    ctx.arc(24, 24, 16, 0, 2 * math.pi)
    ctx.stroke()
    T.pen(ctx, T.ACCENT_HOVER, 4.0)
    a = i * 2 * math.pi / 12 - math.pi / 2
    ctx.arc(24, 24, 16, a, a + math.pi * 0.6)
    ctx.stroke()


def gif_palette():
    """128 colours: blends from the background to the accent and to the light text."""
    pal = []
    for target in (T.ACCENT_HOVER, T.TEXT):
        for k in range(64):
            pal.append(tuple(round(b + (t - b) * k / 63) for b, t in zip(T.BKG, target)))
    return pal


def encode_gif(frames, w, h, delay_cs, pal=None):
    """GIF89a, looping; each frame a list of palette indexes (of 128 colours: gif_palette() unless
    given). LZW with 8-bit codes only: a clear code comes before the table would need 9 bits, which
    every decoder reads."""
    pal = pal or gif_palette()
    out = bytearray(b"GIF89a")
    out += bytes([w & 255, w >> 8, h & 255, h >> 8, 0xF6, 0, 0])  # global table of 128 colours
    for c in pal:
        out += bytes(c)
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    clear, end = 128, 129
    for idx in frames:
        out += bytes([0x21, 0xF9, 4, 0x09, delay_cs & 255, delay_cs >> 8, 0, 0])  # disposal 2, index 0 clear
        out += bytes([0x2C, 0, 0, 0, 0, w & 255, w >> 8, h & 255, h >> 8, 0])
        codes = []
        for n, v in enumerate(idx):
            if n % 100 == 0:
                codes.append(clear)
            codes.append(v)
        codes.append(end)
        data = bytes(codes)  # every code is 8 bits wide
        out += bytes([7])
        for k in range(0, len(data), 255):
            chunk = data[k:k + 255]
            out += bytes([len(chunk)]) + chunk
        out += b"\x00"
    out += b"\x3B"
    return bytes(out)


def draw_gif(w, h, count, fn, pal=None):
    pal = pal or gif_palette()
    frames = []
    cache = {}
    for i in range(count):
        s, ctx = T.surface(w, h)
        fn(ctx, i)
        s.flush()
        buf = s.get_data()
        stride = s.get_stride()
        idx = []
        for y in range(h):
            for x in range(w):
                o = y * stride + x * 4
                px = (buf[o + 2], buf[o + 1], buf[o])
                if px not in cache:
                    cache[px] = min(range(len(pal)), key=lambda j: sum((a - b) ** 2 for a, b in zip(pal[j], px)))
                idx.append(cache[px])
        frames.append(idx)
    return frames


# ------------------------------------------------------------------------------------------------
# Settings windows: the navigation buttons (skins/navi50x50, 50 x 50, normal and checked) and the
# heading icon of the pages.

NAVI = 50


def navi_glyph(ctx, n, colour):
    """The symbol of navigation button n inside a 50 x 50 cell."""
    import math
    T.pen(ctx, colour)
    if n == 1:    # settings: a gear, outlined as every other glyph (ring, hub and teeth in one pen)
        ctx.arc(25, 25, 8, 0, 2 * math.pi)
        ctx.stroke()
        ctx.arc(25, 25, 3, 0, 2 * math.pi)
        ctx.stroke()
        for i in range(8):
            a = i * math.pi / 4
            ctx.move_to(25 + 8 * math.cos(a), 25 + 8 * math.sin(a))
            ctx.line_to(25 + 12 * math.cos(a), 25 + 12 * math.sin(a))
        ctx.stroke()
    elif n == 2:  # keys on a keyboard, buttons on a mouse: a key cap beside a mouse
        T.rounded(ctx, 9, 15, 18, 18, 4)
        ctx.stroke()
        T.rounded(ctx, 13, 19, 10, 9, 2)
        ctx.stroke()
        T.rounded(ctx, 30, 12, 12, 24, 6)
        ctx.stroke()
        ctx.move_to(36, 12)
        ctx.line_to(36, 20)
        ctx.move_to(30, 20)
        ctx.line_to(42, 20)
        ctx.stroke()
    elif n == 3:  # lighting: a bulb with rays
        ctx.arc(25, 23, 7, 0, 2 * math.pi)
        ctx.stroke()
        ctx.move_to(22, 33)
        ctx.line_to(28, 33)
        ctx.stroke()
        for i in range(5):
            a = math.pi + i * math.pi / 4
            ctx.move_to(25 + 10 * math.cos(a), 23 + 10 * math.sin(a))
            ctx.line_to(25 + 13 * math.cos(a), 23 + 13 * math.sin(a))
        ctx.stroke()
    elif n == 4:  # macro: a record dot in a ring
        ctx.arc(25, 25, 12, 0, 2 * math.pi)
        ctx.stroke()
        ctx.arc(25, 25, 5, 0, 2 * math.pi)
        ctx.fill()
    elif n == 5:  # music: a note
        ctx.arc(20, 33, 4, 0, 2 * math.pi)
        ctx.fill()
        ctx.move_to(24, 33)
        ctx.line_to(24, 13)
        ctx.line_to(33, 17)
        ctx.stroke()
    elif n == 6:  # side light on a keyboard, the account on a mouse: a person between two lit bars
        T.glyph_user(ctx, 15, 13, 20, colour)
        for x, out in ((10, -1), (40, 1)):
            T.rounded(ctx, x - 1.5, 14, 3, 20, 1.5)
            ctx.stroke()
            for y in (17, 24, 31):
                ctx.move_to(x + out * 4, y)
                ctx.line_to(x + out * 6, y)
        ctx.stroke()
    elif n == 7:  # the screen on a keyboard, sharing on a mouse: a screen showing the share mark
        T.rounded(ctx, 10, 12, 30, 21, 3)
        ctx.stroke()
        ctx.move_to(20, 38)
        ctx.line_to(30, 38)
        ctx.stroke()
        share_mark(ctx, (30, 17.5), (19, 22.5), (30, 27.5), 2.2)
    elif n == 8:  # account
        T.glyph_user(ctx, 13, 13, 24, colour)
    elif n == 9:  # the mouse window's system settings, the keyboard window's share page: three
        # sliders whose knobs the share mark joins
        for y in (16, 25, 34):
            ctx.move_to(12, y)
            ctx.line_to(38, y)
            ctx.stroke()
        share_mark(ctx, (31, 16), (19, 25), (31, 34), 3.5)


def share_mark(ctx, top, middle, bottom, radius):
    """Three dots, the middle one joined to the other two."""
    import math
    ctx.save()
    ctx.set_line_width(1.2)
    ctx.move_to(*top)
    ctx.line_to(*middle)
    ctx.line_to(*bottom)
    ctx.stroke()
    ctx.restore()
    for x, y in (top, middle, bottom):
        ctx.arc(x, y, radius, 0, 2 * math.pi)
        ctx.fill()


def navi_button(n):
    @image("skins/navi50x50/navi%d_nr.png" % n, NAVI, NAVI)
    def nr(ctx):
        navi_glyph(ctx, n, T.TEXT_DIM)

    @image("skins/navi50x50/navi%d_dn.png" % n, NAVI, NAVI)
    def dn(ctx):
        T.panel(ctx, 0, 0, NAVI, NAVI, T.ACCENT, 8)
        navi_glyph(ctx, n, (255, 255, 255))


for _n in range(1, 10):
    navi_button(_n)


# The key page's function pictures, key marks and controls (key_skins.py).
import key_skins  # noqa: E402

key_skins.register(image, states)

# The macro page's, editor's and dialogs' images (macro_skins.py).
import macro_skins  # noqa: E402

macro_skins.register(image, states)

# The lighting pages' window picture and chooser (light_skins.py).
import light_skins  # noqa: E402

light_skins.register(image, draw_window, MAIN_W, MAIN_H)

# The mouse page's marks, level cells, drop-downs and lighting buttons (mouse_skins.py).
import mouse_skins  # noqa: E402

mouse_skins.register(image)

# The screen page's background and the default animations of the keyboards with a screen.
import screen_skins  # noqa: E402

screen_skins.register(image, draw_window, MAIN_W, MAIN_H)

# The music page's background and the band meter's bars (music_skins.py); the mode tree is as wide
# as Cfg.ini's ProListW.
import music_skins  # noqa: E402

music_skins.register(image, draw_window, MAIN_W, MAIN_H, BAND, NAVI_W, 218)


@image("skins/icon18x18/ico1.png", 18, 18)
def ico1(ctx):
    T.glyph_chevron_right(ctx, 9, 9, 10, T.TEXT_DIM)


# ------------------------------------------------------------------------------------------------
# Keyboard pictures of the sample models, from the key rectangles of their KB.ini.

KEY_RE = re.compile(r"^K(\d+)=(\d+),(\d+),(\d+),(\d+),(\w+),([0-9A-Fa-f]+)")


def key_labels():
    """Virtual key -> the label printed on its cap, from the sample layout's key table."""
    try:
        import gen_kb
    except ImportError:
        return {}
    short = {"Backspace": "Bksp", "LShift": "Shift", "RShift": "Shift", "LCtrl": "Ctrl", "RCtrl": "Ctrl",
             "LAlt": "Alt", "RAlt": "Alt", "LWin": "Win", "NumEnter": "Enter"}
    labels = {}
    for k in gen_kb.KEYS:
        name = short.get(k["name"], k["name"])
        if name.startswith("Num") and len(name) == 4:
            name = name[3:]
        labels.setdefault(k["vk"], name)
    return labels


def read_keys(ini_path):
    keys = []
    section = None
    with open(ini_path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line.strip("[]").upper()
                continue
            m = KEY_RE.match(line)
            if m and section == "KEY":
                l, t, r, b = (int(m.group(i)) for i in range(2, 6))
                keys.append(((l, t, r, b), int(m.group(7), 16)))
    return keys


def keyboard_picture(keys, labels, led):
    w = max(k[0][2] for k in keys) + 20
    h = max(k[0][3] for k in keys) + 20
    s, ctx = T.surface(w, h)
    if not led:
        T.panel(ctx, 4, 4, w - 8, h - 8, (24, 24, 27), 6, border=(48, 49, 54))
    for (l, t, r, b), vk in keys:
        kw, kh = r - l, b - t
        label = labels.get(vk, "%02X" % vk)
        if led:
            # Light shows through the whole cap: only the rim and the legend are drawn.
            T.pen(ctx, (90, 92, 98), 1.0)
            T.rounded(ctx, l + 0.5, t + 0.5, kw - 1, kh - 1, 4)
            ctx.stroke()
            T.text(ctx, label, l + 2, t + 2, kw - 4, kh - 4, (200, 202, 208), 10)
        else:
            T.panel(ctx, l, t, kw, kh, (46, 47, 52), 4)
            T.fill_rect(ctx, l + 2, b - 3, kw - 4, 1, (38, 39, 43))
            T.text(ctx, label, l + 3, t + 2, kw - 6, kh - 8, T.TEXT, 10)
    return s


def keyboard_models(data_dir):
    kb = os.path.join(data_dir, "Dev", "kb")
    if not os.path.isdir(kb):
        return []
    out = []
    for model in sorted(os.listdir(kb)):
        ini = os.path.join(kb, model, "KB.ini")
        if os.path.isfile(ini):
            out.append((model, ini))
    return out


# ------------------------------------------------------------------------------------------------

def write_png_if_changed(surface, path):
    tmp = path + ".tmp"
    surface.write_to_png(tmp)
    with open(tmp, "rb") as f:
        new = f.read()
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == new:
                os.unlink(tmp)
                return
    os.replace(tmp, path)


def write_images(out, data_dir):
    written = []
    for path, w, h, fn in IMAGES:
        s, ctx = T.surface(w, h)
        fn(ctx)
        s.flush()
        dest = os.path.join(out, path)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        write_png_if_changed(s, dest)
        written.append((path, w, h))
    for path, w, h, count, delay, fn in GIFS:
        data = encode_gif(draw_gif(w, h, count, fn), w, h, delay)
        dest = os.path.join(out, path)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        if not (os.path.exists(dest) and open(dest, "rb").read() == data):
            with open(dest + ".tmp", "wb") as f:
                f.write(data)
            os.replace(dest + ".tmp", dest)
        written.append((path, w, h))
    pal = screen_skins.screen_palette()
    for model, w, h in screen_skins.screen_models(keyboard_models(data_dir)):
        frames = draw_gif(w, h, screen_skins.SCREEN_FRAMES,
                          lambda ctx, i, w=w, h=h: screen_skins.screen_frame(ctx, w, h, i), pal)
        data = encode_gif(frames, w, h, screen_skins.SCREEN_DELAY_CS, pal)
        path = "Dev/kb/%s/screen.gif" % model
        dest = os.path.join(out, path)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        if not (os.path.exists(dest) and open(dest, "rb").read() == data):
            with open(dest + ".tmp", "wb") as f:
                f.write(data)
            os.replace(dest + ".tmp", dest)
        written.append((path, w, h))
    labels = key_labels()
    for model, ini in keyboard_models(data_dir):
        keys = read_keys(ini)
        if not keys:
            continue
        for name, led in (("keyimg.png", False), ("ledimg.png", True)):
            s = keyboard_picture(keys, labels, led)
            path = "Dev/kb/%s/%s" % (model, name)
            dest = os.path.join(out, path)
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            write_png_if_changed(s, dest)
            written.append((path, s.get_width(), s.get_height()))
    return written


def make_program_folder(folder, data_dir, generated):
    """folder becomes a real tree whose files link to data_dir's, plus the generated files."""
    if os.path.islink(folder):
        os.unlink(folder)
    os.makedirs(folder, exist_ok=True)
    wanted = set()
    for root, dirs, files in os.walk(data_dir):
        rel = os.path.relpath(root, data_dir)
        for d in dirs:
            os.makedirs(os.path.join(folder, rel, d), exist_ok=True)
        for f in files:
            wanted.add(os.path.normpath(os.path.join(rel, f)))
    for root, dirs, files in os.walk(generated):
        rel = os.path.relpath(root, generated)
        for f in files:
            wanted.add(os.path.normpath(os.path.join(rel, f)))
    for rel in sorted(wanted):
        src = os.path.join(generated, rel)
        if not os.path.exists(src):
            src = os.path.join(data_dir, rel)
        dest = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        if os.path.islink(dest) and os.readlink(dest) == src:
            continue
        if os.path.lexists(dest):
            os.unlink(dest)
        os.symlink(src, dest)
    # Links left from files that no longer exist.
    for root, dirs, files in os.walk(folder):
        for f in files:
            rel = os.path.normpath(os.path.relpath(os.path.join(root, f), folder))
            if rel not in wanted and os.path.islink(os.path.join(root, f)):
                os.unlink(os.path.join(root, f))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--manifest")
    ap.add_argument("--program-folder")
    ap.add_argument("--icons")
    ap.add_argument("--stamp")
    a = ap.parse_args()
    out = os.path.abspath(a.out)
    data_dir = os.path.abspath(a.data)
    written = write_images(out, data_dir)
    write_icon(out, os.path.abspath(a.icons) if a.icons else None)
    if a.manifest:
        lines = ["image %s %d %d" % w for w in written] + MANIFEST
        with open(a.manifest, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
    if a.program_folder:
        make_program_folder(os.path.abspath(a.program_folder), data_dir, out)
    if a.stamp:
        with open(a.stamp, "w") as f:
            f.write("%d\n" % len(written))


if __name__ == "__main__":
    main()
