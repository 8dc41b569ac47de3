"""The mouse page's images: the numbered button marks and the DPI level cells (skins/mouse), the
drop-downs of three widths, the colour count buttons and the lighting direction buttons.
Registered into skingen's image list."""

import math

import theme as T


def combo(ctx, w, h):
    T.panel(ctx, 0, 0, w, h, T.EDIT, 4, border=(90, 92, 98))
    ctx.move_to(w - 16, h / 2 - 3)
    ctx.line_to(w - 8, h / 2 - 3)
    ctx.line_to(w - 12, h / 2 + 3)
    ctx.close_path()
    ctx.set_source_rgb(*T.rgb(*T.TEXT_DIM))
    ctx.fill()


def number(ctx, n):
    ctx.arc(9, 9, 8, 0, 2 * math.pi)
    ctx.set_source_rgb(*T.rgb(*T.ACCENT))
    ctx.fill()
    T.text(ctx, str(n), 0, 0, 18, 18, (255, 255, 255), 10, align="center")


def cell(ctx, on, xy):
    T.panel(ctx, 0, 0, 57, 23, T.ACCENT if on else (40, 41, 45), 4,
            border=T.ACCENT_HOVER if on else (70, 72, 78))
    if xy:
        T.vline(ctx, 38, 4, 19, T.ACCENT_HOVER if on else (70, 72, 78))


def sign(ctx, plus, over):
    T.panel(ctx, 0, 0, 23, 23, T.CONTROL["ov"] if over else (40, 41, 45), 4,
            border=T.ACCENT_HOVER if over else (70, 72, 78))
    T.pen(ctx, T.TEXT if over else T.TEXT_DIM)
    ctx.move_to(6, 11.5), ctx.line_to(17, 11.5)
    if plus:
        ctx.move_to(11.5, 6), ctx.line_to(11.5, 17)
    ctx.stroke()


def direction(ctx, up, on):
    T.panel(ctx, 0, 0, 23, 23, T.ACCENT if on else (40, 41, 45), 4,
            border=T.ACCENT_HOVER if on else (70, 72, 78))
    T.pen(ctx, (255, 255, 255) if on else T.TEXT_DIM)
    if up:
        ctx.move_to(6, 14), ctx.line_to(11.5, 8), ctx.line_to(17, 14)
    else:
        ctx.move_to(6, 9), ctx.line_to(11.5, 15), ctx.line_to(17, 9)
    ctx.stroke()


def register(image):
    """Adds the images with skingen's image(path, w, h) decorator."""
    for name, w in (("combo2_nr", 196), ("combo3_nr", 130), ("combo4_nr", 70)):
        image("skins/other/%s.png" % name, w, 21)(lambda ctx, w=w: combo(ctx, w, 21))
    for n in range(1, 22):
        image("skins/mouse/number%d.png" % n, 18, 18)(lambda ctx, n=n: number(ctx, n))
    for state, on in (("nr", False), ("dn", True)):
        image("skins/mouse/dpigrid_%s.png" % state, 57, 23)(lambda ctx, on=on: cell(ctx, on, False))
        image("skins/mouse/DpiGridXY_%s.png" % state, 57, 23)(lambda ctx, on=on: cell(ctx, on, True))
        image("skins/other/lightup_%s.png" % state, 23, 23)(lambda ctx, on=on: direction(ctx, True, on))
        image("skins/other/lightdown_%s.png" % state, 23, 23)(lambda ctx, on=on: direction(ctx, False, on))
    for state, over in (("nr", False), ("ov", True)):
        image("skins/other/add_%s.png" % state, 23, 23)(lambda ctx, over=over: sign(ctx, True, over))
        image("skins/other/sub_%s.png" % state, 23, 23)(lambda ctx, over=over: sign(ctx, False, over))
