"""The lighting pages' images: the keyboard lighting page's whole-window picture led_nr.png, and
the colour-set chooser combo2_nr.png. Registered from skingen.py."""

import theme as T

# Where the page stands in the window (Cfg.ini's rcPage top and NaviW) and its parts in page
# coordinates: the effect list's column (ProListW) and the controls' band from y 457.
PAGE_TOP, PAGE_LEFT, LIST_W, BAND_TOP = 70, 66, 218, 457
CONTROLS = (30, 31, 34)
LIST = (31, 31, 33)


def register(image, draw_window, w, h):
    """Adds the images with skingen's image(path, w, h) decorator; draw_window draws the frame
    of a w x h window."""

    def led(ctx):
        draw_window(ctx, w, h)
        T.fill_rect(ctx, PAGE_LEFT, PAGE_TOP, LIST_W, h - PAGE_TOP, LIST)
        T.vline(ctx, PAGE_LEFT + LIST_W, PAGE_TOP, h, T.LINE)
        x0, y0 = PAGE_LEFT + LIST_W + 1, PAGE_TOP + BAND_TOP
        T.fill_rect(ctx, x0, y0, w - x0, h - y0, CONTROLS)
        T.hline(ctx, x0, w, y0, T.LINE)
    image("skins/led_nr.png", w, h)(led)

    def combo2(ctx):
        T.panel(ctx, 0, 0, 196, 21, T.EDIT, 4, border=(90, 92, 98))
        ctx.move_to(178, 8)
        ctx.line_to(186, 8)
        ctx.line_to(182, 13)
        ctx.close_path()
        ctx.set_source_rgb(*T.rgb(*T.TEXT_DIM))
        ctx.fill()
    image("skins/other/combo2_nr.png", 196, 21)(combo2)
