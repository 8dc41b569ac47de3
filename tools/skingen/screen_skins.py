"""The screen page's images: its background (skins/screen_nr.png, a whole main window) and the
default animation of every sample keyboard with a screen (Dev/kb/<model>/screen.gif, at the
screen's size from the model's KB.ini). Registered into skingen's lists."""

import colorsys
import math
import re

import cairo

import theme as T

SCREEN_FRAMES = 8
SCREEN_DELAY_CS = 10


def screen_palette():
    """128 colours: the encoder's transparent index 0 (a near-black no pixel maps to), 15 greys from
    black to white, then 16 hues in 7 brightness steps."""
    pal = [(0, 0, 1)] + [(round(255 * k / 14),) * 3 for k in range(15)]
    for h in range(16):
        for v in range(1, 8):
            r, g, b = colorsys.hsv_to_rgb(h / 16.0, 1.0, v / 7.0)
            pal.append((round(r * 255), round(g * 255), round(b * 255)))
    return pal


def screen_frame(ctx, w, h, i):
    """Frame i of the default animation: a colour wave running across a dark screen under a
    moving bar of light."""
    ctx.set_antialias(cairo.ANTIALIAS_NONE)
    T.fill_rect(ctx, 0, 0, w, h, (0, 0, 0))
    cols = 16
    cw = w / cols
    for c in range(cols):
        hue = ((c + i * 2) % cols) / cols
        r, g, b = colorsys.hsv_to_rgb(hue, 1.0, 1.0)
        bar = (0.5 + 0.5 * math.sin((c / cols + i / SCREEN_FRAMES) * 2 * math.pi)) * h * 0.6 + h * 0.2
        ctx.set_source_rgb(r, g, b)
        ctx.rectangle(round(c * cw) + 1, round(h - bar), max(1, round(cw) - 2), round(bar))
        ctx.fill()
    x = round((i / SCREEN_FRAMES) * w)
    ctx.set_source_rgb(1, 1, 1)
    ctx.rectangle(x, 2, max(2, w // 16), 3)
    ctx.fill()


def screen_models(models):
    """(model, w, h) of every model whose KB.ini shows a screen with a size."""
    out = []
    for model, ini in models:
        opts = {}
        with open(ini, encoding="utf-8") as f:
            for line in f:
                m = re.match(r"^\s*(ShowScreen|siScreen)\s*=\s*([^;\r\n]*)", line)
                if m:
                    opts[m.group(1)] = m.group(2).strip()
        size = re.match(r"(\d+)\s*,\s*(\d+)", opts.get("siScreen", ""))
        if opts.get("ShowScreen", "0") not in ("", "0") and size:
            out.append((model, int(size.group(1)), int(size.group(2))))
    return out


def register(image, draw_window, main_w, main_h):
    @image("skins/screen_nr.png", main_w, main_h)
    def screen_nr(ctx):
        draw_window(ctx, main_w, main_h)
