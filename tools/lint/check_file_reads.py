#!/usr/bin/env python3
"""Checks that the program's code reaches files only through the platform layer.

Every whole-file read goes through platform/base's reader (regular files only, opened without
waiting, bounded by the caller) and every write through its writers. In the program's folders
outside platform/ (app, core, controls, device, online, pages, screen, shell) a raw open of a
path is a fault: a call of open, open64, openat, fopen, fopen64 or freopen (with or without std::
or ::), or a file stream (std::ifstream, std::ofstream, std::fstream, their basic_ forms and
std::filebuf). A method named open (x.open(...), p->open(...), a member declared or defined as
open) and a lambda or variable the file names open are no hit. Comments and literals are not
looked at. platform/, tests/, bench/, tools/ and sim/ are not checked for reads.

Writes are checked inside platform/ too: no existing file is written by its name but by the
writers' own functions. An open, open64 or openat whose flags hold O_TRUNC or O_APPEND, a creat,
an fopen, fopen64, freopen or fdopen with a mode that writes ("w", "a" or "+"), and an output file
stream (std::ofstream, std::fstream, their basic_ forms, std::filebuf) are faults outside these
functions (WRITERS): platform/base/files.cpp AppendFile, the one append (the log's lines, opened
without waiting and written only to a regular file of the user's with one link).

Usage: check_file_reads.py [SOURCE_DIR]   (default: the tree this script is in)
Exit status 1 and one line per hit when the tree breaks the rule.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import list_sources  # noqa: E402

CHECKED = ("app/", "core/", "controls/", "device/", "online/", "pages/", "screen/", "shell/")
# Where writes are checked beyond CHECKED (there every raw open is a hit already).
WRITE_CHECKED = ("platform/",)
# The functions that may open an existing file for writing by its name: (file, function).
WRITERS = {("platform/base/files.cpp", "AppendFile")}

OPEN_NAMES = r"(?:open|open64|openat|fopen|fopen64|freopen)"
CALL = re.compile(r"(?P<qual>\bstd\s*::\s*|::\s*)?\b(?P<name>" + OPEN_NAMES + r")\s*\(")
STREAM = re.compile(r"\b(?:basic_)?(?:i|o)?fstream\b|\b(?:basic_)?filebuf\b")
# A lambda or variable of the file named open: `auto open = ...`, `std::function<...> open = ...`.
LOCAL_OPEN = re.compile(r"(?:\bauto\b|>)\s*&?\s*(?P<name>" + OPEN_NAMES + r")\s*[={]")
# What stands before a declaration or definition of a function named open: its type.
TYPE_BEFORE = re.compile(r"\b([A-Za-z_]\w*)[\s*&>]+$")
NOT_TYPES = {"return", "co_return", "throw", "case", "else", "do", "new", "delete", "and", "or", "not"}


def strip(text):
    """The text with comments, string and character literals blanked (line breaks kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + (c if j - i >= 2 else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def hits_in(text):
    """(line, what) for each raw open of a path in one file's text."""
    code = strip(text)
    local = {m.group("name") for m in LOCAL_OPEN.finditer(code)}
    hits = []
    for m in CALL.finditer(code):
        name, qual = m.group("name"), re.sub(r"\s", "", m.group("qual") or "")
        before = code[code.rfind("\n", 0, m.start()) + 1:m.start()]
        if qual == "::" and re.search(r"[\w>]$", before):
            continue  # Class::open(...), a member defined outside its class or called by its class
        if not qual:
            if before.rstrip().endswith((".", "->")):
                continue  # a method: x.open(...), p->open(...)
            if name in local:
                continue  # the file's own lambda or variable
            t = TYPE_BEFORE.search(before)
            if t and t.group(1) not in NOT_TYPES:
                continue  # a member or function declared or defined as open
        hits.append((code.count("\n", 0, m.start()) + 1, f"raw {qual}{name}( of a path"))
    for m in STREAM.finditer(code):
        hits.append((code.count("\n", 0, m.start()) + 1, f"file stream {m.group(0)}"))
    return sorted(hits)


WRITE_OPEN = re.compile(r"(?P<qual>\bstd\s*::\s*|::\s*)?\b(?P<name>open|open64|openat|creat|fopen|fopen64|freopen|fdopen)\s*\(")
OUT_STREAM = re.compile(r"\b(?:basic_)?o?fstream\b|\b(?:basic_)?filebuf\b")
# The start of a function's definition at the left margin: its name before the parameters.
FUNCTION_START = re.compile(r"^[A-Za-z_][\w:<>,*&\s]*?\b(?P<name>[A-Za-z_]\w*)\s*\(", re.M)


def call_args(code, at):
    """The text between the parenthesis at `at` and its match."""
    depth, i = 0, at
    while i < len(code):
        if code[i] == "(":
            depth += 1
        elif code[i] == ")":
            depth -= 1
            if depth == 0:
                return code[at + 1:i]
        i += 1
    return code[at + 1:]


def function_at(code, pos):
    """The name of the function whose definition at the left margin comes last before pos."""
    name = None
    for m in FUNCTION_START.finditer(code, 0, pos):
        if m.group("name") not in NOT_TYPES | {"if", "for", "while", "switch", "namespace"}:
            name = m.group("name")
    return name


def write_hits_in(text, path):
    """(line, what) for each open of an existing file for writing by its name in one file's text."""
    code = strip(text)
    hits = []
    for m in WRITE_OPEN.finditer(code):
        name, qual = m.group("name"), re.sub(r"\s", "", m.group("qual") or "")
        before = code[code.rfind("\n", 0, m.start()) + 1:m.start()]
        if not qual and before.rstrip().endswith((".", "->")):
            continue  # a method
        if qual == "::" and re.search(r"[\w>]$", before):
            continue  # Class::open(...)
        if not qual:
            t = TYPE_BEFORE.search(before)
            if t and t.group(1) not in NOT_TYPES:
                continue  # a declaration or definition of a function of that name
        paren = m.end() - 1
        args = call_args(code, paren)
        if name in ("open", "open64", "openat"):
            flags = [f for f in ("O_TRUNC", "O_APPEND") if re.search(r"\b" + f + r"\b", args)]
            if not flags:
                continue
            what = f"open for writing with {'|'.join(flags)} ({qual}{name}) of an existing file by its name"
        elif name == "creat":
            what = f"{qual}creat( of a file by its name"
        else:
            # The mode is a literal: read it from the text itself (the stripped code keeps offsets).
            raw = text[paren + 1:paren + 1 + len(args)]
            modes = re.findall(r'"([^"]*)"', raw)
            if not any(set(md) & set("wa+") for md in modes):
                continue
            what = f"{qual}{name}( with a mode that writes"
        if (path, function_at(code, m.start())) in WRITERS:
            continue
        hits.append((code.count("\n", 0, m.start()) + 1, what))
    for m in OUT_STREAM.finditer(code):
        if (path, function_at(code, m.start())) in WRITERS:
            continue
        hits.append((code.count("\n", 0, m.start()) + 1, f"output file stream {m.group(0)}"))
    return sorted(hits)


def check(root):
    problems = []
    for path in list_sources(root):
        if path.startswith(WRITE_CHECKED):
            try:
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError as e:
                problems.append(f"{path}: cannot read ({e.strerror})")
                continue
            for no, what in write_hits_in(text, path):
                problems.append(f"{path}:{no}: {what} (write through base::AtomicWriteFile, or name the function "
                                f"among the writers of tools/lint/check_file_reads.py)")
            continue
        if not path.startswith(CHECKED):
            continue
        try:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError as e:
            problems.append(f"{path}: cannot read ({e.strerror})")
            continue
        for no, what in hits_in(text):
            problems.append(f"{path}:{no}: {what} outside platform/ (read through base::ReadFileBytes or "
                            f"base::FileReader, write through base::AtomicWriteFile)")
    return problems


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"check_file_reads: {len(problems)} violation(s)")
        return 1
    print("check_file_reads: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
