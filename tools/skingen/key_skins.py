"""The key page's images: the function pictures of its tabs (skins/fun55x55), the key-function
marks drawn on the keys (skins/funico, with one key_<name> picture per key of the US layout), its
small buttons, tab buttons, layer dot and file icons. Registered into skingen's image list."""

import math
import os
import re

import theme as T

HERE = os.path.dirname(os.path.abspath(__file__))
VKB_INI = os.path.join(HERE, "..", "..", "data", "vkb.ini")
VKB_LINE = re.compile(r"^K(\d+)=(\d+),(\d+),(\d+),(\d+),(\w+),([0-9A-Fa-f]+)")

# Short captions of the function pictures, by picture name.
FUNCTION_CAPTIONS = {
    "ms_left": "L", "ms_right": "R", "ms_mid": "M", "ms_forward": "Fwd", "ms_backward": "Back",
    "ms_dbclick": "2x", "ms_rdbclick": "R2x", "ms_su": "W+", "ms_sd": "W-",
    "media_player": "Plyr", "media_play": "Play", "media_pause": "Play", "media_stop": "Stop",
    "media_prev": "Prev", "media_next": "Next", "media_volinc": "Vol+", "media_volup": "Vol+",
    "media_voldec": "Vol-", "media_voldn": "Vol-", "media_mute": "Mute", "media_briup": "Bri+",
    "media_bridn": "Bri-", "media_email": "Mail", "media_cal": "Calc", "media_computer": "PC",
    "media_explorer": "PC", "media_home": "Home", "media_favor": "Fav", "media_task": "Task",
    "adv_closewindow": "Close", "adv_lock": "Lock", "adv_run": "Run", "adv_zoomin": "Zm+",
    "adv_zoomout": "Zm-", "adv_desktop": "Desk", "adv_task": "Task", "adv_undo": "Undo",
    "adv_save": "Save", "adv_lockwin": "NoWin", "adv_lockall": "NoKey", "adv_reset": "Reset",
    "adv_disable": "Off", "macro": "Mac", "disable": "Off", "combo": "Combo",
}

# The pictures of the key page's tabs.
TAB_PICTURES = [
    "ms_left", "ms_right", "ms_mid", "ms_forward", "ms_backward",
    "media_play", "media_mute", "media_stop", "media_prev", "media_next", "media_volinc", "media_voldec",
    "media_home", "media_cal", "media_email", "media_computer", "media_briup", "media_bridn",
    "adv_closewindow", "adv_lock", "adv_run", "adv_zoomin", "adv_zoomout", "adv_desktop", "adv_task",
    "adv_undo", "adv_save", "adv_lockwin", "adv_lockall", "adv_reset", "adv_disable",
]

# The marks of functions that are not keys.
MARK_PICTURES = [
    "ms_left", "ms_mid", "ms_right", "ms_dbclick", "ms_rdbclick", "ms_su", "ms_sd",
    "media_player", "media_pause", "media_stop", "media_prev", "media_next", "media_volup", "media_voldn",
    "media_mute", "media_email", "media_cal", "media_explorer", "media_home",
    "adv_closewindow", "adv_lock", "adv_run", "adv_zoomin", "adv_zoomout", "adv_desktop", "adv_task",
    "adv_undo", "adv_save", "adv_lockwin", "adv_lockall", "adv_reset", "adv_disable",
    "macro", "disable", "combo",
]

# Keys whose mark is not named by the key's name, and their captions.
SPECIAL_KEYS = {
    91: ("key_win", "Win"), 92: ("key_win", "Win"), 106: ("key_mul", "*"), 107: ("key_add", "+"),
    109: ("key_sub", "-"), 110: ("key_decimal", "."), 111: ("key_div", "/"), 160: ("key_shift", "Shift"),
    161: ("key_shift_r", "RShift"), 162: ("key_ctrl", "Ctrl"), 163: ("key_ctrl_r", "RCtrl"),
    164: ("key_alt", "Alt"), 165: ("key_alt_r", "RAlt"), 186: ("key_oem1", ";"), 187: ("key_plus", "="),
    188: ("key_comma", ","), 189: ("key_minus", "-"), 190: ("key_period", "."), 191: ("key_oem2", "/"),
    192: ("key_oem3", "`"), 219: ("key_oem4", "["), 220: ("key_oem5", "\\"), 221: ("key_oem6", "]"),
    222: ("key_oem7", "'"), 226: ("key_k45", "<>"), 250: ("key_fn", "Fn"), 251: ("key_fn2", "Fn2"),
}

# The virtual keys of the HID usage table in its order (the icon table's key rows).
TABLE_KEYS = [
    0xE2, 0x1B, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x41,
    0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51,
    0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x30, 0x09, 0x14, 0x0D, 0x08, 0x20, 0xDB, 0xDD, 0xDC, 0xBA, 0xDE, 0xBC, 0xBE, 0xBF,
    0xC0, 0xBB, 0xBD, 0x2C, 0x91, 0x13, 0x2D, 0x24, 0x21, 0x2E, 0x23, 0x22, 0x26, 0x28, 0x25, 0x27,
    0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x60, 0x6B, 0x6D, 0x6A, 0x6F, 0x90, 0xFD,
    0x6E, 0xA2, 0xA0, 0xA4, 0x5B, 0xA3, 0xA1, 0xA5, 0x5C, 0x5D, 0xC2, 0xC1, 0xC3, 0xD8, 0xDA, 0xD7,
    0xEB, 0xC4, 0xC5, 250, 251,
]

# The key names the program gives keys without a character of their own (US layout).
KEY_NAMES = {
    8: "Back", 9: "Tab", 12: "Clr", 13: "Enter", 19: "Pause", 20: "CapsLk", 27: "Esc", 32: "Space",
    33: "PgUp", 34: "PgDn", 35: "End", 36: "Home", 37: "Left", 38: "Up", 39: "Right", 40: "Down",
    44: "Print", 45: "Ins", 46: "Del", 93: "App", 144: "NumLk", 145: "ScrollLk", 193: "k56",
    196: "k151", 197: "k150", 253: "Enter",
}


def key_picture(vk):
    """(file name, caption) of a key's mark, or None when the key has no name."""
    if vk in SPECIAL_KEYS:
        return SPECIAL_KEYS[vk]
    if 124 <= vk <= 135:
        return ("key_f%d" % (vk - 111), "F%d" % (vk - 111))
    if 112 <= vk <= 123:
        return ("key_F%d" % (vk - 111), "F%d" % (vk - 111))
    if 48 <= vk <= 57 or 65 <= vk <= 90:
        return ("key_" + chr(vk), chr(vk))
    if 96 <= vk <= 105:
        return ("key_Num%d" % (vk - 96), "N%d" % (vk - 96))
    if vk in KEY_NAMES:
        return ("key_" + KEY_NAMES[vk], KEY_NAMES[vk])
    return None


def function_tile(ctx, caption, size):
    T.panel(ctx, 1, 1, size - 2, size - 2, (46, 47, 52), 6, border=(70, 72, 78))
    T.text(ctx, caption, 3, 3, size - 6, size - 6, T.TEXT, 13 if size > 40 else 9)


def mark(ctx, caption):
    T.panel(ctx, 0, 0, 24, 24, T.ACCENT, 5, border=T.ACCENT_HOVER)
    T.text(ctx, caption, 1, 1, 22, 22, (255, 255, 255), 9)


# Glyphs of the profile buttons, in an 18 x 18 cell.
def glyph_new(ctx, colour):
    T.pen(ctx, colour)
    ctx.move_to(9, 4), ctx.line_to(9, 14), ctx.move_to(4, 9), ctx.line_to(14, 9)
    ctx.stroke()


def glyph_del(ctx, colour):
    T.pen(ctx, colour)
    ctx.move_to(5, 5), ctx.line_to(13, 13), ctx.move_to(13, 5), ctx.line_to(5, 13)
    ctx.stroke()


def glyph_rename(ctx, colour):
    T.pen(ctx, colour)
    ctx.move_to(4, 14), ctx.line_to(5, 11), ctx.line_to(12, 4), ctx.line_to(14, 6), ctx.line_to(7, 13)
    ctx.close_path()
    ctx.stroke()


def glyph_arrow(ctx, colour, down):
    T.pen(ctx, colour)
    ctx.move_to(9, 3), ctx.line_to(9, 12)
    if down:
        ctx.move_to(5, 8), ctx.line_to(9, 12), ctx.line_to(13, 8)
    else:
        ctx.move_to(5, 7), ctx.line_to(9, 3), ctx.line_to(13, 7)
    ctx.move_to(4, 15), ctx.line_to(14, 15)
    ctx.stroke()


def glyph_save(ctx, colour):
    T.pen(ctx, colour, 1.5)
    T.rounded(ctx, 3, 3, 12, 12, 2)
    ctx.stroke()
    T.fill_rect(ctx, 6, 3, 6, 4, colour)


def glyph_reset(ctx, colour):
    T.pen(ctx, colour, 1.5)
    ctx.arc(9, 9, 5, math.radians(-60), math.radians(240))
    ctx.stroke()
    ctx.move_to(12, 2), ctx.line_to(12, 6), ctx.line_to(8, 5)
    ctx.stroke()


def vkb_keys():
    """(rect, virtual key) of each key of data/vkb.ini."""
    keys = []
    if not os.path.isfile(VKB_INI):
        return keys
    section = None
    with open(VKB_INI, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line.strip("[]").upper()
                continue
            m = VKB_LINE.match(line)
            if m and section == "KEY":
                keys.append((tuple(int(m.group(i)) for i in range(2, 6)), int(m.group(7), 16)))
    return keys


VKB_NAMES = {0xA2: "Ctrl", 0xA0: "Shift", 0xA4: "Alt", 0x5B: "Win", 0x20: "Space", 0xFA: "Fn"}


def register(image, states):
    """Adds the images with skingen's image(path, w, h) decorator."""
    keys = vkb_keys()
    if keys:
        w = max(k[0][2] for k in keys) + 10
        h = max(k[0][3] for k in keys) + 6

        def vkb(ctx):
            T.panel(ctx, 1, 1, w - 2, h - 2, (24, 24, 27), 6, border=(48, 49, 54))
            for (l, t, r, b), vk in keys:
                T.panel(ctx, l, t, r - l, b - t, (46, 47, 52), 4)
                T.text(ctx, VKB_NAMES.get(vk, chr(vk) if 32 < vk < 127 else "%02X" % vk), l + 2, t + 2,
                       r - l - 4, b - t - 4, T.TEXT, 11)
        image("skins/vkb.png", w, h)(vkb)
    for name in TAB_PICTURES:
        image("skins/fun55x55/%s.png" % name, 55, 55)(
            lambda ctx, c=FUNCTION_CAPTIONS[name]: function_tile(ctx, c, 55))
    for name in MARK_PICTURES:
        image("skins/funico/%s.png" % name, 24, 24)(lambda ctx, c=FUNCTION_CAPTIONS[name]: mark(ctx, c))
    seen = set()
    for vk in TABLE_KEYS:
        pic = key_picture(vk)
        if not pic or pic[0] in seen:
            continue
        seen.add(pic[0])
        image("skins/funico/%s.png" % pic[0], 24, 24)(lambda ctx, c=pic[1]: mark(ctx, c))

    buttons = {"new": glyph_new, "del": glyph_del, "rename": glyph_rename,
               "import": lambda ctx, c: glyph_arrow(ctx, c, True),
               "export": lambda ctx, c: glyph_arrow(ctx, c, False),
               "save": glyph_save, "reset": glyph_reset}
    for name, glyph in buttons.items():
        image("skins/icon18x18/%s_nr.png" % name, 18, 18)(lambda ctx, g=glyph: g(ctx, T.TEXT_DIM))

        def over(ctx, g=glyph):
            T.panel(ctx, 0, 0, 18, 18, T.CONTROL["ov"], 4)
            g(ctx, T.TEXT)
        image("skins/icon18x18/%s_ov.png" % name, 18, 18)(over)

    def tab(ctx, on):
        T.panel(ctx, 0, 0, 134, 27, T.ACCENT if on else (40, 41, 45), 3,
                border=T.ACCENT_HOVER if on else (60, 62, 67))
    image("skins/other/button01_nr.png", 134, 27)(lambda ctx: tab(ctx, False))
    image("skins/other/button01_dn.png", 134, 27)(lambda ctx: tab(ctx, True))

    def dot(ctx):
        ctx.arc(4, 4, 3, 0, 2 * math.pi)
        ctx.set_source_rgb(*T.rgb(*T.ACCENT_HOVER))
        ctx.fill()
    image("skins/other/Dot_Selected.png", 8, 8)(dot)

    def file_icon(ctx):
        T.pen(ctx, T.TEXT_DIM, 1.2)
        ctx.move_to(4, 2), ctx.line_to(11, 2), ctx.line_to(14, 5), ctx.line_to(14, 16), ctx.line_to(4, 16)
        ctx.close_path()
        ctx.stroke()
    image("skins/icon18x18/fileicon.png", 18, 18)(file_icon)

    def folder(ctx, open_):
        T.pen(ctx, T.TEXT_DIM, 1.2)
        ctx.move_to(2, 5), ctx.line_to(7, 5), ctx.line_to(8, 7), ctx.line_to(16, 7), ctx.line_to(16, 14)
        ctx.line_to(2, 14)
        ctx.close_path()
        ctx.stroke()
        if open_:
            ctx.move_to(4, 10), ctx.line_to(16, 10)
            ctx.stroke()
    image("skins/icon18x18/dir_open.png", 18, 18)(lambda ctx: folder(ctx, True))
    image("skins/icon18x18/dir_close.png", 18, 18)(lambda ctx: folder(ctx, False))

    def upload(ctx):
        T.panel(ctx, 0, 0, 160, 22, (40, 41, 45), 4, border=(60, 62, 67))
        T.pen(ctx, T.TEXT_DIM, 1.5)
        ctx.move_to(12, 16), ctx.line_to(12, 6), ctx.move_to(8, 10), ctx.line_to(12, 6), ctx.line_to(16, 10)
        ctx.stroke()
    image("skins/other/upload.png", 160, 22)(upload)
