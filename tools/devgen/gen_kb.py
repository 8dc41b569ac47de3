#!/usr/bin/env python3
"""Writes the KB.ini and the effect and music mode names (Text/<lang>/led.xml) of every sample
keyboard under data/Dev/kb/.

Each keyboard model is one folder holding its KB.ini: section [OPT] gives the identity (Name,
ids, protocol number Fw) and the switches; [KEY] the full 104-key layout (one "K<n>" line per key:
left, top, right, bottom, class, code, parameter, matrix index, LED index, the middle three in
hexadecimal); [FN1], [FN2] and [TAP] the keys that differ in the other layers (class, code,
parameter, each "0x" hexadecimal).

The key geometry is the same for every model and is computed here; edit this script and run it
again (python3 tools/devgen/gen_kb.py) rather than editing the generated files. With --check it
writes nothing and fails when a committed file differs from what it would write.
"""

import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
KB_DIR = os.path.join(ROOT, "data", "Dev", "kb")

# ------------------------------------------------------------------------------------------------
# The 104-key layout. Each row: (name, virtual key, width in key units); None is a gap.
# x positions are in key units from the left edge, rows are 1 unit apart (the function row has a
# half-unit gap under it). The Fn key (virtual key 0xFA) takes the place of the right Windows key.

U = 38       # pixels per key unit on the keyboard picture
GAP = 4      # pixels between keys
LEFT, TOP = 20, 20

ROWS = [
    # row 0: function row
    [("Esc", 0x1B, 1), None, ("F1", 0x70, 1), ("F2", 0x71, 1), ("F3", 0x72, 1), ("F4", 0x73, 1),
     (None, 0, 0.5), ("F5", 0x74, 1), ("F6", 0x75, 1), ("F7", 0x76, 1), ("F8", 0x77, 1), (None, 0, 0.5),
     ("F9", 0x78, 1), ("F10", 0x79, 1), ("F11", 0x7A, 1), ("F12", 0x7B, 1), (None, 0, 0.25),
     ("PrtSc", 0x2C, 1), ("ScrLk", 0x91, 1), ("Pause", 0x13, 1)],
    # row 1: number row
    [("`", 0xC0, 1), ("1", 0x31, 1), ("2", 0x32, 1), ("3", 0x33, 1), ("4", 0x34, 1), ("5", 0x35, 1),
     ("6", 0x36, 1), ("7", 0x37, 1), ("8", 0x38, 1), ("9", 0x39, 1), ("0", 0x30, 1), ("-", 0xBD, 1),
     ("=", 0xBB, 1), ("Backspace", 0x08, 2), (None, 0, 0.25), ("Ins", 0x2D, 1), ("Home", 0x24, 1),
     ("PgUp", 0x21, 1), (None, 0, 0.25), ("NumLk", 0x90, 1), ("Num/", 0x6F, 1), ("Num*", 0x6A, 1),
     ("Num-", 0x6D, 1)],
    # row 2
    [("Tab", 0x09, 1.5), ("Q", 0x51, 1), ("W", 0x57, 1), ("E", 0x45, 1), ("R", 0x52, 1), ("T", 0x54, 1),
     ("Y", 0x59, 1), ("U", 0x55, 1), ("I", 0x49, 1), ("O", 0x4F, 1), ("P", 0x50, 1), ("[", 0xDB, 1),
     ("]", 0xDD, 1), ("\\", 0xDC, 1.5), (None, 0, 0.25), ("Del", 0x2E, 1), ("End", 0x23, 1),
     ("PgDn", 0x22, 1), (None, 0, 0.25), ("Num7", 0x67, 1), ("Num8", 0x68, 1), ("Num9", 0x69, 1),
     ("Num+", 0x6B, 1, 2)],
    # row 3
    [("Caps", 0x14, 1.75), ("A", 0x41, 1), ("S", 0x53, 1), ("D", 0x44, 1), ("F", 0x46, 1), ("G", 0x47, 1),
     ("H", 0x48, 1), ("J", 0x4A, 1), ("K", 0x4B, 1), ("L", 0x4C, 1), (";", 0xBA, 1), ("'", 0xDE, 1),
     ("Enter", 0x0D, 2.25), (None, 0, 3.5), ("Num4", 0x64, 1), ("Num5", 0x65, 1), ("Num6", 0x66, 1)],
    # row 4
    [("LShift", 0xA0, 2.25), ("Z", 0x5A, 1), ("X", 0x58, 1), ("C", 0x43, 1), ("V", 0x56, 1), ("B", 0x42, 1),
     ("N", 0x4E, 1), ("M", 0x4D, 1), (",", 0xBC, 1), (".", 0xBE, 1), ("/", 0xBF, 1), ("RShift", 0xA1, 2.75),
     (None, 0, 1.25), ("Up", 0x26, 1), (None, 0, 1.25), ("Num1", 0x61, 1), ("Num2", 0x62, 1),
     ("Num3", 0x63, 1), ("NumEnter", 0xFD, 1, 2)],
    # row 5
    [("LCtrl", 0xA2, 1.25), ("LWin", 0x5B, 1.25), ("LAlt", 0xA4, 1.25), ("Space", 0x20, 6.25),
     ("RAlt", 0xA5, 1.25), ("Fn", 0xFA, 1.25), ("Menu", 0x5D, 1.25), ("RCtrl", 0xA3, 1.25),
     (None, 0, 0.25), ("Left", 0x25, 1), ("Down", 0x28, 1), ("Right", 0x27, 1), (None, 0, 0.25),
     ("Num0", 0x60, 2), ("Num.", 0x6E, 1)],
]


def layout():
    """The 104 keys in reading order: dict(name, vk, rect, matrix, led)."""
    keys = []
    for r, row in enumerate(ROWS):
        x = 0.0
        y = r + (0.5 if r > 0 else 0.0)
        col = 0
        for item in row:
            if item is None:
                x += 1.0
                continue
            name, vk, w = item[0], item[1], item[2]
            h = item[3] if len(item) > 3 else 1
            if name is None:
                x += w
                continue
            left = LEFT + round(x * U)
            top = TOP + round(y * U)
            right = left + round(w * U) - GAP
            bottom = top + round(h * U) - GAP
            # Matrix and LED positions: 21 columns per row, so every index stays below 126.
            index = r * 21 + col
            keys.append(dict(name=name, vk=vk, rect=(left, top, right, bottom), matrix=index, led=index))
            col += 1
            x += w
    assert len(keys) == 104, len(keys)
    return keys


KEYS = layout()
BY_NAME = {k["name"]: i for i, k in enumerate(KEYS)}


def key_lines():
    out = ["; left, top, right, bottom, class, code (hex), parameter (hex), matrix index, LED index"]
    for n, k in enumerate(KEYS, 1):
        l, t, r, b = k["rect"]
        out.append(f"; {k['name']}")
        out.append(f"K{n}={l},{t},{r},{b},2,{k['vk']:X},0,{k['matrix']},{k['led']}")
    return out


def layer_lines(entries):
    """entries: list of (key name, class, code, parameter)."""
    out = []
    for name, cls, code, par in entries:
        n = BY_NAME[name] + 1
        out.append(f"; {name}")
        out.append(f"K{n}=0x{cls:X},0x{code:X},0x{par:X}")
    return out


# Layer contents shared by the models.
MEDIA_FN1 = [  # Fn + F1..F12: media keys (class 3), Fn + Win: Windows key off (class 6)
    ("F1", 3, 0x21, 0), ("F2", 3, 0x22, 0), ("F3", 3, 0x23, 0), ("F4", 3, 0x24, 0),
    ("F5", 3, 0x25, 0), ("F6", 3, 0x26, 0), ("F7", 3, 0x27, 0), ("F8", 3, 0x28, 0),
    ("F9", 3, 0x29, 0), ("F10", 3, 0x2A, 0), ("F11", 3, 0x30, 0), ("F12", 3, 0x31, 0),
    ("LWin", 6, 0x43, 0),
    # Fn + arrows: lighting brightness and speed steps (device functions, class 8)
    ("Up", 8, 0xA8, 0), ("Down", 8, 0xA9, 0), ("Left", 8, 0xAA, 0), ("Right", 8, 0xAB, 0),
]
FN2_NAV = [  # second Fn layer: WASD as arrows, Caps as Ctrl (a pure modifier)
    ("W", 2, 0x26, 0), ("A", 2, 0x25, 0), ("S", 2, 0x28, 0), ("D", 2, 0x27, 0),
    ("Caps", 2, 0xA2, 0), ("Q", 2, 0x24, 0), ("E", 2, 0x23, 0),
]
TAP_KEYS = [  # tap layer: a short press of Space gives Enter, of RAlt gives Menu
    ("Space", 2, 0x0D, 0), ("RAlt", 2, 0x5D, 0),
]

# Lighting rows shared by the models, beyond the built-in rows 0-12:
#   device number, kind, slider 1, slider 2, direction, option, colour option, then R,G,B presets
LEDOPT_EXTRA = [
    ("LedOpt14", "13,21,1,1,0,1,1,255,64,0,0,160,255"),   # starlight, two presets
    ("LedOpt15", "14,22,1,0,0,0,128"),                     # gradient, no colour choice
    ("LedOpt16", "15,8,1,1,0,1,1,255,255,255,0,0,0,255,0,0"),  # stream wave; presets stop at the black one
]

# The kinds (preview effect ids) of the built-in effect rows 0-12 every keyboard definition has.
BUILTIN_KINDS = [5, 7, 17, 12, 1, 3, 2, 19, 15, 13, 20, 16, 18]

# What each effect kind shows, by language: the names of the effect list (Text/<lang>/led.xml).
KIND_NAMES = {
    1: ("Static", "Statisch"), 2: ("Colour cycle", "Farbwechsel"), 3: ("Breathing", "Atmen"),
    5: ("Running light", "Lauflicht"), 7: ("Stream", "Strom"), 8: ("Stream wave", "Stromwelle"),
    12: ("Sine wave", "Sinuswelle"), 13: ("Colour wheel", "Farbrad"), 14: ("Flower", "Blüte"),
    15: ("Rain", "Regen"), 16: ("Twinkle", "Funkeln"), 17: ("Key glow", "Tastenglühen"),
    18: ("Shadow", "Schatten"), 19: ("Line ripple", "Linienwelle"), 20: ("Diamond", "Raute"),
    21: ("Starlight", "Sternenlicht"), 22: ("Gradient", "Farbverlauf"), 26: ("Ripple", "Kräuseln"),
    27: ("Bars", "Balken"), 28: ("Rotation", "Drehung"), 29: ("Windmill", "Windrad"),
}
PER_KEY_NAME = ("Per-key colours", "Farbe je Taste")
LANGS = ("en", "de")

MUSIC_MODES = {
    "en": ["Spectrum", "Level meter", "Flower", "Stream", "Scrolling bars", "Pulse", "Four bars", "Wave",
           "Sparkle", "Centre burst"],
    "de": ["Spektrum", "Pegelanzeige", "Blüte", "Strom", "Laufende Balken", "Puls", "Vier Balken", "Welle",
           "Funken", "Mittelstrahl"],
}


def ledparam(light, speed, n=24):
    """Per effect row: brightness step, then speed step << 4 | 7 (option on)."""
    return ",".join(f"{light:02X},{(speed << 4) | 7:02X}" for _ in range(n))


# ------------------------------------------------------------------------------------------------
# The models. OPT lines are (comment or None, key, value).

MODELS = [
    dict(
        folder="Alder104",
        title="Alder 104: wired Tarn keyboard without screen (protocol 24)",
        opt=[
            ("model name; also its data folder", "Name", "Alder 104"),
            (None, "ShortName", "Alder 104"),
            ("wired ids (open test range)", "VID", "0x1209"),
            (None, "PID", "0x0001"),
            ("protocol number: Tarn keyboard", "Fw", "24"),
            ("update id; no firmware updater ships with this model, so none is offered (0)", "UID", "ALDER104"),
            (None, "FwVerNeedToUpdate", "0"),
            (None, "MacroBufferSize", "4096"),
            (None, "MaxLoopCnt", "255"),
            (None, "MaxDelay", "65535"),
            (None, "MaxAction", "128"),
            ("key picture colours (R,G,B)", "clrKeyOv", "255,255,255"),
            (None, "clrKeyHasFunc", "232,69,29"),
            ("sleep choices in seconds and the codes sent for them", "SleepUI", "60,120,300,600,1800"),
            (None, "SleepHW", "2,4,10,20,60"),
            (None, "SleepTime", "300"),
            ("four speed and five brightness steps", "Speed", "1,2,3,4"),
            (None, "SpeedHW", "0,1,2,3"),
            (None, "Light", "1,2,3,4,5"),
            (None, "LightHW", "0,1,2,3,4"),
            ("default brightness / speed of each effect row (hex pairs)", "LedParam", ledparam(4, 2)),
            ("key matrix of 128 entries, the last one the check word", "MatrixLen", "128"),
            (None, "CRC", "1"),
            ("effect row 12 paints key groups", "DuduvavIndex", "12"),
            (None, "DuduvavGroupNum", "3"),
            (None, "clrDuduvav", "0,160,255"),
            ("group 1 WASD, group 2 the arrows, group 3 Esc (virtual keys, hex)", "DuduvavKey1", "57,41,53,44"),
            (None, "DuduvavKey2", "26,25,28,27"),
            (None, "DuduvavKey3", "1B"),
            ("the Fn key can be neither reassigned nor coloured (key indexes)", "KeyNotToSet", str(BY_NAME["Fn"])),
            (None, "KeyNotToSetColor", str(BY_NAME["Fn"])),
            ("music lines start at Esc, `, Tab, Caps, LShift, LCtrl (hex virtual keys)", "KeyLineStart", "1B,C0,9,14,A0,A2"),
            (None, "DefLedIndex", "2"),
            (None, "ShowDebounce", "0x0300"),
            ("configuration-block reset: byte 20 = 1, byte 21 = 0", "ResetItem", "20,1,21,0"),
        ],
        ledopt=LEDOPT_EXTRA,
        fn1=MEDIA_FN1, fn2=FN2_NAV, tap=TAP_KEYS,
    ),
    dict(
        folder="Birch104S",
        title="Birch 104S: wired Tarn keyboard with a colour screen and side lights (protocol 26)",
        opt=[
            (None, "Name", "Birch 104S"),
            (None, "ShortName", "Birch 104S"),
            (None, "VID", "0x1209"),
            (None, "PID", "0x0002"),
            ("protocol number: Tarn keyboard with screen", "Fw", "26"),
            (None, "UID", "BIRCH104S"),
            (None, "ShowScreen", "1"),
            ("screen of 160 x 80 pixels, colour", "siScreen", "160,80"),
            (None, "RGBScreen", "1"),
            (None, "LatticeW", "3"),
            (None, "DrawLatticeLine", "1"),
            (None, "MaxScreenFrame", "32"),
            (None, "DrawFrameTime", "30"),
            ("frame strip at x, y, width", "FrameViewPos", "20,430,860"),
            ("system values every second: volume and load", "SendSysParam", "1000"),
            (None, "SyncMask", "6"),
            (None, "SendTimeOnOpenKB", "1"),
            ("side lights: five effects", "ShowSideLED", "1"),
            (None, "SideLightNum", "5"),
            (None, "DefSideLedIndex", "1"),
            (None, "SubFw", "2"),
            (None, "Speed", "1,2,3,4,5"),
            (None, "Light", "1,2,3,4,5"),
            (None, "LedParam", ledparam(4, 3)),
            (None, "RGBIndex", "2,1,0"),
            (None, "GameRGBIndex", "0,1,2"),
            (None, "MusicRGBIndex", "1,0,2"),
            (None, "ShowMusic", "1"),
            (None, "MusicMask", "0x30"),
            ("keyboard picture position on the pages: right of the profile list", "ptKB", "225,60"),
            ("saving keys also applies lighting when a knob key changed", "WheelMode", "3"),
            ("the knob turns through Num- and Num+ (key indexes)", "KnobIndex", f"{BY_NAME['Num-']},{BY_NAME['Num+']}"),
            ("on a reset, configuration byte 0x30 = 1", "CfgVal", "0x0130"),
        ],
        ledopt=LEDOPT_EXTRA,
        sideledopt=[
            ("SideLedOpt1", "0,5,1,1,0,1,1,255,0,0,0,255,0,0,0,255,255,255,0,255,0,255,0,255,255,255,255,255,0,0,0"),
            ("SideLedOpt2", "1,7,1,0,0,0,0"),
            ("SideLedOpt3", "2,1,0,1,0,1,1,0,255,0"),
            ("SideLedOpt4", "3,3,1,0,0,1,1"),
            ("SideLedOpt5", "4,2,1,0,0,0,0"),
        ],
        fn1=MEDIA_FN1, fn2=FN2_NAV, tap=TAP_KEYS,
    ),
    dict(
        folder="Cedar104F",
        title="Cedar 104F: Fenn keyboard, three interfaces on one cable (protocol 22)",
        opt=[
            (None, "Name", "Cedar 104F"),
            (None, "ShortName", "Cedar 104F"),
            (None, "VID", "0x1209"),
            (None, "PID", "0x0003"),
            ("protocol number: Fenn keyboard", "Fw", "22"),
            (None, "UID", "CEDAR104F"),
            ("Fn tables of 48 entries after the 132 key entries", "MaxFnNum", "48"),
            (None, "RandomVal", "7"),
            ("no SleepUI: a Fenn keyboard offers sleep steps 1 to 10", "ShowSleep", "1"),
            (None, "SleepTime", "5"),
            ("effect row 11 is not listed", "LedMask", "0x000800"),
        ],
        ledopt=LEDOPT_EXTRA[:1],
        fn1=MEDIA_FN1, fn2=FN2_NAV, tap=[],
    ),
    dict(
        folder="Dune104W",
        title="Dune 104W: dual-mode Tarn keyboard, cable or its own Moss receiver (protocol 24)",
        opt=[
            (None, "Name", "Dune 104W"),
            (None, "ShortName", "Dune 104W"),
            ("on the cable", "VID", "0x1209"),
            (None, "PID", "0x0004"),
            ("through its receiver", "VID_Wireless", "0x1209"),
            (None, "PID_Wireless", "0x0005"),
            ("pairing code the receiver reports (hex bytes)", "Psd", "44,55,4E,45,00,01"),
            (None, "Fw", "24"),
            (None, "UID", "DUNE104W"),
            ("battery level shown as text", "ShowPower", "1"),
            (None, "ShowPowerText", "1"),
            (None, "SleepTime", "600"),
            (None, "MacroBufferSize", "2048"),
            (None, "SubFw", "1"),
        ],
        ledopt=LEDOPT_EXTRA[:2],
        fn1=MEDIA_FN1, fn2=[], tap=TAP_KEYS,
    ),
    dict(
        folder="Elm104R",
        title="Elm 104R: wireless-only keyboard behind a Moss receiver (protocol 24, no wired ids)",
        opt=[
            (None, "Name", "Elm 104R"),
            (None, "ShortName", "Elm 104R"),
            ("only the receiver's ids: driven as a Moss device", "VID_Wireless", "0x1209"),
            (None, "PID_Wireless", "0x0006"),
            (None, "Psd", "45,4C,4D,00,00,01"),
            (None, "Fw", "24"),
            (None, "UID", "ELM104R"),
            (None, "ShowPower", "1"),
            (None, "IC2481", "1"),
            ("music lighting on the keys and on the light bar", "ShowMusic", "3"),
            (None, "LightBarMusicCmd", "1"),
            ("the light bar's LED positions", "LightBarLedPos", "118,119,120,121,122,123,124,125"),
        ],
        ledopt=LEDOPT_EXTRA[:1],
        fn1=MEDIA_FN1, fn2=[], tap=[],
    ),
    dict(
        folder="Fir104C",
        title="Fir 104C: membrane keyboard of the Fir combo receiver (protocol 28)",
        opt=[
            (None, "Name", "Fir 104C"),
            (None, "ShortName", "Fir 104C"),
            ("the combo receiver's ids, shared with the Fir M2C mouse", "VID_Wireless", "0x1209"),
            (None, "PID_Wireless", "0x0007"),
            ("the keyboard's own pairing code", "Psd", "46,49,52,00,00,01"),
            ("protocol number: combo receiver", "Fw", "28"),
            (None, "UID", "FIR104C"),
            ("single-colour backlight", "RGB", "0"),
            (None, "ShowPower", "1"),
            (None, "ShowMusic", "0"),
            (None, "Light", "1,2,3"),
            (None, "LedParam", ledparam(2, 3)),
        ],
        ledopt=[],
        fn1=MEDIA_FN1[:12], fn2=[], tap=[],
    ),
]


def render(model):
    lines = [
        f"; {model['title']}",
        "; Generated by tools/devgen/gen_kb.py: edit the script and run it again.",
        "[OPT]",
    ]
    for comment, key, value in model["opt"]:
        if comment:
            lines.append(f"; {comment}")
        lines.append(f"{key}={value}")
    if model.get("ledopt"):
        lines.append("; lighting rows beyond the built-in ones: device number, kind, speed slider, brightness")
        lines.append("; slider, direction, option, colour option (128 = none), then R,G,B presets")
        for key, value in model["ledopt"]:
            lines.append(f"{key}={value}")
    if model.get("sideledopt"):
        lines.append("; side-light rows, the same numbers, then eight R,G,B colours")
        for key, value in model["sideledopt"]:
            lines.append(f"{key}={value}")
    lines.append("")
    lines.append("; the 104 keys of layer 0")
    lines.append("[KEY]")
    lines += key_lines()
    for section, entries, what in (("FN1", model["fn1"], "with Fn held"),
                                   ("FN2", model["fn2"], "in the second Fn layer"),
                                   ("TAP", model["tap"], "on a short press")):
        if not entries:
            continue
        lines.append("")
        lines.append(f"; keys that differ {what}: class, code, parameter")
        lines.append(f"[{section}]")
        lines += layer_lines(entries)
    return "\n".join(lines) + "\n"


def effect_kinds(model):
    """The kind of each effect row the definition has, in row order: the built-in rows, then the
    model's LedOpt rows (which must follow on without a gap)."""
    kinds = list(BUILTIN_KINDS)
    for key, value in model.get("ledopt", []):
        row = int(key[len("LedOpt"):]) - 1
        fields = [int(v) for v in value.split(",")]
        assert fields[0] == row, (key, "device number")
        if row < len(kinds):
            kinds[row] = fields[1]
        else:
            assert row == len(kinds), (key, "a gap before this row")
            kinds.append(fields[1])
    return kinds


def per_key_row(model):
    for comment, key, value in model["opt"]:
        if key == "DuduvavIndex":
            return int(value)
    return None


def render_led_xml(model, lang):
    """Text/<lang>/led.xml: one name per effect row, saying what its kind previews (the per-key
    effect is named as such), then the music mode names."""
    li = LANGS.index(lang)
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', f'<led model="{model["folder"]}" lang="{lang}">', "  <config>"]
    per_key = per_key_row(model)
    for row, kind in enumerate(effect_kinds(model)):
        name = PER_KEY_NAME[li] if row == per_key else KIND_NAMES[kind][li]
        lines.append(f"    <tc_kb_led{row + 1}>{name}</tc_kb_led{row + 1}>")
    for n, name in enumerate(MUSIC_MODES[lang], 1):
        lines.append(f"    <tc_music_mode{n}>{name}</tc_music_mode{n}>")
    lines += ["  </config>", "</led>"]
    return "\n".join(lines) + "\n"


def outputs(model):
    """(path, text) of every file written for the model."""
    folder = os.path.join(KB_DIR, model["folder"])
    yield os.path.join(folder, "KB.ini"), render(model)
    for lang in LANGS:
        yield os.path.join(folder, "Text", lang, "led.xml"), render_led_xml(model, lang)


def write_or_check(generated, out_dir, script, check):
    """Writes each generated file (name relative to out_dir: text) into out_dir, or with check only
    lists those that differ (on standard error, naming script); 1 when any differs, else 0."""
    stale = []
    for fname, text in generated.items():
        path = os.path.join(out_dir, fname)
        if check:
            try:
                with open(path, encoding="utf-8", newline="") as f:
                    if f.read() != text:
                        stale.append(path)
            except OSError:
                stale.append(path)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        print(path)
    for path in stale:
        print(f"{path} differs from {script}", file=sys.stderr)
    return 1 if stale else 0


def main(argv):
    # --check: write nothing, fail when a committed file differs from what this script makes.
    generated = {os.path.relpath(path, KB_DIR): text for model in MODELS for path, text in outputs(model)}
    return write_or_check(generated, KB_DIR, "tools/devgen/gen_kb.py", "--check" in argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
