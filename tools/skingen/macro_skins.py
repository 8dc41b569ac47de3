"""The macro page's, the macro editor's and the macro dialogs' images."""
import math

import theme as T


def glyph_copy(ctx, c):
    T.pen(ctx, c, 1.4)
    T.rounded(ctx, 3, 6, 8, 9, 1.5)
    ctx.stroke()
    T.rounded(ctx, 7, 3, 8, 9, 1.5)
    ctx.stroke()


def glyph_share(ctx, c):
    T.pen(ctx, c, 1.4)
    for x, y in ((5, 9), (13, 4), (13, 14)):
        ctx.arc(x, y, 2, 0, 2 * math.pi)
        ctx.stroke()
    ctx.move_to(7, 8), ctx.line_to(11, 5), ctx.move_to(7, 10), ctx.line_to(11, 13)
    ctx.stroke()


def glyph_edit(ctx, c):
    T.pen(ctx, c, 1.4)
    ctx.move_to(4, 14), ctx.line_to(5, 10), ctx.line_to(12, 3), ctx.line_to(15, 6), ctx.line_to(8, 13)
    ctx.close_path()
    ctx.stroke()


def combo(ctx, w, h):
    T.panel(ctx, 0, 0, w, h, T.EDIT, 4, border=(90, 92, 98))
    ctx.move_to(w - 16, h / 2 - 3), ctx.line_to(w - 8, h / 2 - 3), ctx.line_to(w - 12, h / 2 + 3)
    ctx.close_path()
    ctx.set_source_rgb(*T.rgb(*T.TEXT_DIM))
    ctx.fill()


def register(image, states):
    """Adds the images with skingen's image(path, w, h) decorator."""
    image("skins/icon18x18/copy_nr.png", 18, 18)(lambda ctx: glyph_copy(ctx, T.TEXT_DIM))

    def copy_ov(ctx):
        T.panel(ctx, 0, 0, 18, 18, T.CONTROL["ov"], 4)
        glyph_copy(ctx, T.TEXT)
    image("skins/icon18x18/copy_ov.png", 18, 18)(copy_ov)
    image("skins/icon18x18/share_nr.png", 18, 18)(lambda ctx: glyph_share(ctx, T.TEXT_DIM))
    image("skins/icon18x18/edit_nr.png", 18, 18)(lambda ctx: glyph_edit(ctx, T.TEXT_DIM))

    def macico(ctx):
        T.panel(ctx, 2, 4, 14, 10, (46, 47, 52), 2, border=(72, 74, 80))
        T.pen(ctx, T.ACCENT_HOVER, 1.4)
        ctx.move_to(5, 11), ctx.line_to(5, 7), ctx.line_to(9, 10), ctx.line_to(13, 7), ctx.line_to(13, 11)
        ctx.stroke()
    image("skins/icon18x18/macico.png", 18, 18)(macico)

    def maclst(ctx):
        for i in range(3):
            T.panel(ctx, 2, 3 + i * 6, 4, 4, T.ACCENT_HOVER, 1)
            T.panel(ctx, 8, 3 + i * 6, 12, 4, T.TEXT_DIM, 1)
    image("skins/maclst.png", 22, 20)(maclst)

    def record(ctx):
        ctx.arc(9, 9, 5, 0, 2 * math.pi)
        ctx.set_source_rgb(*T.rgb(220, 60, 60))
        ctx.fill()
    image("skins/record_nr.png", 18, 18)(record)

    # The back button's arrow (skins/bracket_left.png), lit.
    image("skins/bracket_left_ov.png", 18, 18)(
        lambda ctx: T.glyph_chevron(ctx, 0, 0, 18, 18, T.TEXT, True))

    image("skins/other/combo2_nr.png", 196, 21)(lambda ctx: combo(ctx, 196, 21))
    image("skins/other/combo3_nr.png", 130, 21)(lambda ctx: combo(ctx, 130, 21))

    def pickfundlg(ctx):
        T.panel(ctx, 0, 0, 420, 360, T.BKG, 8, border=(60, 62, 67))
        T.hline(ctx, 10, 410, 34, T.LINE)
    image("skins/other/pickfundlg.png", 420, 360)(pickfundlg)

    def column(ctx, label):
        T.text(ctx, label, 0, 0, 40, 14, T.TEXT_DIM, 10)
    image("skins/other/mac_col_start.png", 40, 14)(lambda ctx: column(ctx, "ms"))
    image("skins/other/mac_col_end.png", 40, 14)(lambda ctx: column(ctx, "ms"))
