#!/usr/bin/env python3
"""Checks the layering of the tree's C and C++ files.

Each folder may include the headers of the folders listed for it below (and its own); the layers
point down only: platform <- core <- device <- controls <- shell <- pages, online, screen <- app.
A header named internal.h or *_internal.h belongs to its own folder. Outside platform/ and tests/
only the C and C++ standard headers (and a folder's listed extras) may be included with <...>:
system libraries are reached through platform/.

Usage: check_layers.py [SOURCE_DIR]   (default: the tree this script is in)
Exit status 1 and one line per violation when the tree breaks a rule.
"""
import os
import re
import subprocess
import sys

PLATFORM = ["platform/base", "platform/sys", "platform/ui", "platform/hid", "platform/audio", "platform/net"]
CORE = PLATFORM + ["core"]
DEVICE = CORE + ["device"]
CONTROLS = DEVICE + ["controls"]
SHELL = CONTROLS + ["shell"]
UPPER = ["pages/keys", "pages/macros", "pages/mouse", "pages/lighting", "pages/music", "online", "screen"]
ANY = None  # no limit

# What each folder may include besides itself: a folder (prefix) or one header.
ALLOWED = {
    "platform/base": [],
    # The other platform layers build on base only.
    "platform/sys": ["platform/base"],
    # The window layer turns keys into virtual keys and key names through the layout service.
    "platform/ui": ["platform/base", "platform/sys"],
    "platform/hid": ["platform/base"],
    "platform/audio": ["platform/base"],
    "platform/net": ["platform/base"],
    "core": PLATFORM,
    "device": CORE,
    "controls": DEVICE,
    "shell": CONTROLS,
    # The page folders: the key page reads the macro files a profile file carries, the mouse page
    # picks macros and imports profile files, and the music page builds on the lighting engine.
    "pages/keys": SHELL + ["pages/macros"],
    "pages/macros": SHELL,
    "pages/mouse": SHELL + ["pages/keys", "pages/macros"],
    "pages/lighting": SHELL,
    "pages/music": SHELL + ["pages/lighting"],
    "online": SHELL,
    "screen": SHELL,
    "app": SHELL + UPPER + ["sim"],
    # The emulators: the platform, and the record types of core a device's memory holds.
    "sim": PLATFORM + ["core/keyinfo.h", "core/devvar.h", "core/macro.h", "core/profile.h"],
    "tests": ANY,
    "bench": ANY,
    # The developer gallery of the control kit.
    "tools/gallery": CONTROLS,
    # The start-up comparison's two stand-alone helpers: X and GTK directly, nothing of ours.
    "tools/startcmp": [],
}

# Folders that may include system headers (<...> beyond the standard library).
SYSTEM_HEADERS_ANYWHERE = ("platform/", "tests/")
# Further <...> headers a folder may use.
EXTRA_SYSTEM = {"bench": ("benchmark/",), "tools/startcmp": ("X11/", "gtk/", "sys/", "unistd.h")}

CXX_STD = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
condition_variable coroutine deque exception execution expected filesystem format forward_list
fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue
random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
sstream stack stdexcept stop_token streambuf string string_view syncstream system_error thread
tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
""".split())
C_STD = set("""
assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h signal.h
stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h wctype.h
""".split())

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_EXT = (".cpp", ".h", ".c")


def unit_of(path):
    """The folder a file belongs to for the rules: platform/<x>, pages/<x>, or its top folder."""
    parts = path.split("/")
    if len(parts) >= 3 and parts[0] in ("platform", "pages", "tools"):
        return parts[0] + "/" + parts[1]
    return parts[0] if len(parts) > 1 else ""


def list_sources(root):
    """The C and C++ files of the tree: git's list in a checkout, else a walk without build/."""
    try:
        # Tracked files and new ones not yet added (ignored ones, such as build trees, left out).
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard",
                              "--", "*.cpp", "*.h", "*.c"], check=True, capture_output=True).stdout.decode()
        files = sorted({f for f in out.split("\0") if f and os.path.isfile(os.path.join(root, f))})
        if files:
            return files
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for d, dirs, names in os.walk(root):
        rel = os.path.relpath(d, root)
        dirs[:] = [x for x in dirs if not x.startswith(".") and not (rel == "." and x == "build")]
        for n in names:
            if n.endswith(SOURCE_EXT):
                files.append(os.path.normpath(os.path.join(rel, n)).replace(os.sep, "/"))
    return sorted(files)


def allowed(unit, target):
    rules = ALLOWED.get(unit)
    if rules is ANY:
        return True
    if target.startswith(unit + "/"):
        return True
    return any(target == r or target.startswith(r + "/") for r in rules)


def is_internal(header):
    name = header.rsplit("/", 1)[-1]
    return name == "internal.h" or name.endswith("_internal.h")


def check(root):
    problems = []
    for path in list_sources(root):
        unit = unit_of(path)
        if unit not in ALLOWED:
            problems.append(f"{path}: folder '{unit or path}' has no layering rule in {os.path.basename(__file__)}")
            continue
        try:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
        except OSError as e:
            problems.append(f"{path}: cannot read ({e.strerror})")
            continue
        for no, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, header = m.groups()
            where = f"{path}:{no}"
            if kind == "<":
                if path.startswith(SYSTEM_HEADERS_ANYWHERE) or header in CXX_STD or header in C_STD:
                    continue
                if header.startswith(EXTRA_SYSTEM.get(unit, ())):
                    continue
                problems.append(f"{where}: system header <{header}> outside platform/ (use the platform layer)")
                continue
            target = header
            if unit_of(target) not in ALLOWED:
                # A header beside the file, named without its folder.
                target = os.path.normpath(os.path.join(os.path.dirname(path), header)).replace(os.sep, "/")
            tunit = unit_of(target)
            if is_internal(target) and tunit != unit and ALLOWED.get(unit) is not ANY:
                problems.append(f"{where}: \"{header}\" is internal to {tunit}/")
            elif not allowed(unit, target):
                problems.append(f"{where}: {unit}/ may not include \"{header}\" (layers point down only)")
    return problems


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"check_layers: {len(problems)} violation(s)")
        return 1
    print("check_layers: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
