"""The music page's images: its whole-window background music_nr.png (the settings window with a
panel behind the sliders and the colour panel) and the band meter's audio_bar.png (segmented
bars from green at the foot through yellow to red at the top, which the meter uncovers up to each
band's level). Registered into skingen's image list."""

import theme as T

# The band meter: 550 pixels wide (the page's size for it), 200 high.
BAR_W, BAR_H = 550, 200
SEGMENT, GAP = 4, 2
# The page's lower area starts 457 rows into the page; its controls sit between 490 and 635.
LOWER_TOP, LOWER_BOTTOM = 470, 645


def _bar_colour(f):
    """The colour at height fraction f (0 foot, 1 top): green, yellow at 0.6, red at the top."""
    if f < 0.6:
        t = f / 0.6
        return (int(40 + 215 * t), 200, 60)
    t = (f - 0.6) / 0.4
    return (255, int(200 - 160 * t), int(60 - 40 * t))


def register(image, draw_window, main_w, main_h, band, navi_w, list_w):
    """Adds the images with skingen's image(path, w, h) decorator; draw_window draws the plain
    window, band and navi_w are its header height and navigation width, list_w the mode tree's."""

    def music_window(ctx):
        draw_window(ctx, main_w, main_h)
        left = navi_w + list_w
        T.vline(ctx, left, band, main_h, T.LINE)
        T.panel(ctx, left + 10, band + LOWER_TOP, main_w - left - 20, LOWER_BOTTOM - LOWER_TOP, T.lighter(T.BKG, 6),
                8, border=T.LINE)

    image("skins/music_nr.png", main_w, main_h)(music_window)

    def audio_bar(ctx):
        y = BAR_H
        while y - SEGMENT >= 0:
            r, g, b = _bar_colour(1.0 - (y - SEGMENT / 2) / BAR_H)
            T.fill_rect(ctx, 0, y - SEGMENT, BAR_W, SEGMENT, (r, g, b))
            y -= SEGMENT + GAP

    image("skins/audio_bar.png", BAR_W, BAR_H)(audio_bar)

