#!/usr/bin/env python3
"""Undoes each hunk of a change alone and tells which hunks no test holds.

For every hunk of the program code that a change (BASE..HEAD) made, the hunk alone is reverted in
a scratch copy of the repository, the named targets are built again (incrementally, through the
shared compiler cache) and the named tests are run. A hunk whose revert still passes every test is
a part of the change that nothing checks: it needs a test, or a reason why it cannot matter.

Each hunk ends with one result:

    held        a test fails with the hunk undone (the first failing test is named)
    passes      every test passes with the hunk undone
    include     the same for a hunk that changes only #include lines (a matter of hygiene)
    no build    the build fails with the hunk undone (it compiles out only with others)
    comment     the hunk changes only comments, blank lines or spacing (not built)
    no tests    no family of the plan names the hunk's file (not built)

The checkout is never touched: the copies are clones (sharing the objects) under the scratch
folder, each with its own build folder. The families say which targets to build and which tests
to run for which files (a JSON plan, see families.json beside this file), or the command line
names one family for every file (--target, --test, --ctest-R).

    hunk_revert.py --base 2c7c5c8 --head 8083d88 --plan tools/hunk_revert/families.json -W 2 -j 3
    hunk_revert.py --base 2c7c5c8 --files 'platform/base/*' --target platform_base_tests \\
        --test build/dev/tests/platform/base/platform_base_tests
    hunk_revert.py --base 2c7c5c8 --list             # the hunks and their ids, nothing built
    hunk_revert.py --report run1.jsonl run2.jsonl    # one table of several split runs
    hunk_revert.py --base 2c7c5c8 --hunks 32 --patch | git apply -R --unidiff-zero   # undo one here

A file the change adds is judged by its functions: each function body defined at namespace level
is one hunk, undone by emptying it (a function that gives back a value gives its type's empty
value, `return {};`, and the file begins with pragmas that keep what the emptied body leaves
unused from failing the build), named by the function (`file:first-last (name)`); a new file with no such
function is one hunk, as any other.

Hunk ids count the program hunks of BASE..HEAD in diff order, so they stay the same between calls
(--hunks 10-19, --part 2/4) as long as the program code of the change is the same.
"""

import argparse
import bisect
import fnmatch
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM_EXTENSIONS = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".py")
NOT_PROGRAM = ("tests/*", "bench/*", "docs/*", "data/*", "*.md")

RESULTS = ("held", "passes", "include", "no build", "comment", "no tests", "base fails", "error")
RESULT_TEXT = {
    "held": "held by a test",
    "passes": "passes every test",
    "include": "passes every test (includes only)",
    "no build": "does not compile (compiles out only with others)",
    "comment": "comment",
    "no tests": "no tests named",
    "base fails": "not tried: the family fails without a revert",
    "error": "not tried: the revert does not apply",
}


def git(repo, *args, check=True, text=True):
    proc = subprocess.run(["git", "-C", repo, *args], capture_output=True, text=text)
    if check and proc.returncode != 0:
        raise SystemExit("git %s: %s" % (" ".join(args), proc.stderr.strip()))
    return proc.stdout


# --- The change's hunks ------------------------------------------------------------------------

HUNK_HEAD = re.compile(r"^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@")


def parse_diff(text):
    """The hunks of a unified diff: one dict per hunk with the file's header and its lines."""
    hunks = []
    header = []
    path = None
    current = None
    in_header = False
    for line in text.splitlines(keepends=True):
        if line.startswith("diff --git "):
            current = None
            header = [line]
            path = None
            in_header = True
            continue
        if in_header and not line.startswith("@@"):
            header.append(line)
            if line.startswith("+++ "):
                name = line[4:].rstrip("\n")
                path = None if name == "/dev/null" else name[2:]
            elif line.startswith("--- ") and path is None:
                name = line[4:].rstrip("\n")
                if name != "/dev/null":
                    path = name[2:]
            elif line.startswith("Binary files"):
                path = None
            continue
        m = HUNK_HEAD.match(line)
        if m:
            in_header = False
            if path is None:
                current = None
                continue
            old_start, old_count, new_start, new_count = (
                int(m.group(1)), int(m.group(2) or 1), int(m.group(3)), int(m.group(4) or 1))
            current = {
                "file": path,
                "header": "".join(header),
                "old": [old_start, old_count],
                "new": [new_start, new_count],
                "lines": [line],
                "new_file": any(h.startswith("new file mode") for h in header),
                "deleted_file": any(h.startswith("deleted file mode") for h in header),
            }
            hunks.append(current)
            continue
        if current is not None:
            current["lines"].append(line)
    return hunks


def is_program(path, include, exclude):
    if include:
        return any(fnmatch.fnmatch(path, g) for g in include)
    if any(fnmatch.fnmatch(path, g) for g in exclude):
        return False
    return path.endswith(PROGRAM_EXTENSIONS)


def change_hunks(repo, base, head, unified, include, exclude):
    text = git(repo, "diff", "--no-renames", "--no-color", "--no-ext-diff", "-U%d" % unified, base, head)
    hunks = []
    for h in parse_diff(text):
        if not is_program(h["file"], include, exclude):
            continue
        if h["new_file"] and h["file"].endswith(CXX_SOURCE):
            pieces = function_pieces(h, git(repo, "show", "%s:%s" % (head, h["file"])))
            if pieces:
                hunks.extend(pieces)
                continue
        hunks.append(h)
    for number, hunk in enumerate(hunks, 1):
        hunk["id"] = number
    return hunks


def hunk_lines(hunk):
    """The hunk's place in the changed file: 'file:first-last' of the lines it added or changed
    (for a pure removal, the line the removal follows)."""
    number = hunk["new"][0]
    added = []
    removed = 0
    after = None
    for line in hunk["lines"][1:]:
        kind = line[:1]
        if kind == "+":
            added.append(number)
            number += 1
        elif kind == " ":
            number += 1
        elif kind == "-":
            removed += 1
            if after is None:
                after = number - 1
    if hunk.get("function"):
        where = "%d" % added[0] if added[0] == added[-1] else "%d-%d" % (added[0], added[-1])
        return "%s:%s (%s)" % (hunk["file"], where, hunk["function"])
    if not added:
        return "%s:%d (%d removed after it)" % (hunk["file"], after or 0, removed)
    if added[0] == added[-1]:
        return "%s:%d" % (hunk["file"], added[0])
    return "%s:%d-%d" % (hunk["file"], added[0], added[-1])


def hunk_patch(hunk):
    prelude = hunk.get("prelude")
    if not prelude:
        return hunk["header"] + "".join(hunk["lines"])
    # The lines the undone state begins with, then the hunk at its place below them.
    old, new = hunk["old"], hunk["new"]
    return hunk["header"] + "@@ -1,%d +0,0 @@\n" % len(prelude) + "".join("-" + line for line in prelude) + \
        "@@ -%d,%d +%d,%d @@\n" % (old[0] + len(prelude), old[1], new[0], new[1]) + "".join(hunk["lines"][1:])


def reverted_text(new_text, hunk):
    """The changed file's text with this hunk alone undone (None for a file the change added)."""
    if hunk["new_file"]:
        return None
    lines = new_text.splitlines(keepends=True)
    start, count = hunk["new"]
    first = start - 1 if count else start
    old = []
    for line in hunk["lines"][1:]:
        if line.startswith("\\"):
            continue
        if line[:1] in (" ", "-"):
            old.append(line[1:])
    new_part = [line[1:] for line in hunk["lines"][1:] if line[:1] in (" ", "+")]
    return "".join(lines[:first] + old + lines[first + len(new_part):])


# --- The functions of a file the change adds ---------------------------------------------------

# A file the change adds is one hunk whose undoing takes the whole file away, which hardly ever
# builds; so such a file is split into the bodies of its functions, each emptied alone (a value
# function gives back its type's empty value), and each reported as a hunk is.

CXX_SOURCE = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp")
CXX_SCAN = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|'
                      r'^[ \t]*#(?:\\\n|[^\n])*|[{}();=]', re.S | re.M)
NOT_A_FUNCTION = re.compile(r"\b(class|struct|union|enum|namespace|extern)\b")


def function_bodies(text):
    """(name, open, close, returns_value) of each function defined at namespace level: the offsets
    of its body's braces."""
    found = []
    head_start = 0  # where the text that leads up to the next brace at this level starts
    depth = 0  # braces of blocks that are not namespaces, below the current one
    stack = []  # for each open brace: "namespace", "skip" or the function's index
    paren = 0
    for m in CXX_SCAN.finditer(text):
        token = m.group(0)
        if token.startswith(("//", "/*", '"', "'", "R\"")) or token.lstrip().startswith("#"):
            # A comment or a preprocessor line between two definitions is no part of the next.
            if not token.startswith(('"', "'", "R\"")) and not paren and all(s == "namespace" for s in stack):
                head_start = m.end()
            continue
        at_top = all(s == "namespace" for s in stack)
        if token == "(":
            paren += 1
            continue
        if token == ")":
            paren -= 1
            continue
        if paren:
            continue
        if token == "{":
            if not at_top:
                stack.append("skip")
                continue
            head = text[head_start:m.start()]
            kind = "skip"
            if re.match(r"\s*(namespace\b|extern\s*\"C\"\s*$|extern\s*\"C\+\+\"\s*$)", head):
                kind = "namespace"
            elif "(" in head and not NOT_A_FUNCTION.search(head.split("(")[0]) and (
                    "=" not in head.split("(")[0] or "operator" in head.split("(")[0]):
                after = head[head.rfind(")") + 1:]
                # A member's braces in a constructor's initialiser list are not the body.
                if re.search(r"\w\s*$", after) and not re.search(
                        r"\b(const|noexcept|override|final|mutable|volatile|try)\s*$", after) and ":" in after:
                    stack.append("initialiser")
                    continue
                name_part = head.split("(")[0].split()
                name = name_part[-1] if name_part else "?"
                before = " ".join(name_part[:-1])
                short = name.split("::")[-1]
                scope = name.split("::")[-2] if "::" in name else None
                is_ctor = short.startswith("~") or (scope is not None and scope.split("<")[0] == short)
                returns_value = not is_ctor and bool(before) and not re.fullmatch(
                    r"(?:(?:static|inline|constexpr|virtual|explicit|\[\[\w+\]\])\s+)*void", before) and not (
                    "->" in after and re.search(r"->\s*void\b", after))
                if "->" in after and not re.search(r"->\s*void\b", after):
                    returns_value = True
                found.append([name, m.start(), None, returns_value])
                kind = len(found) - 1
            stack.append(kind)
            head_start = m.end()
            continue
        if token == "}":
            if stack:
                kind = stack.pop()
                if isinstance(kind, int):
                    found[kind][2] = m.start()
                if kind == "initialiser":
                    continue  # the head goes on to the constructor's body
            if all(s == "namespace" for s in stack):
                head_start = m.end()
            continue
        if token == ";" and at_top:
            head_start = m.end()
    return [tuple(f) for f in found if f[2] is not None]


def function_pieces(hunk, text):
    """The hunks of a file the change added: one per function body with anything in it, made as
    if the change had filled in that body (the emptied body is the line it undoes to)."""
    pieces = []
    lines = text.splitlines(keepends=True)
    starts = [0]
    for line in lines:
        starts.append(starts[-1] + len(line))
    line_of = lambda offset: bisect.bisect_right(starts, offset) - 1
    # What an emptied body leaves unused (its parameters, a helper only it called) is no matter
    # of behaviour: the undone state says so to the compiler, or it would never build.
    prelude = ['#pragma GCC diagnostic ignored "-W%s"\n' % w for w in ("unused-parameter", "unused-function",
                                                                    "unused-variable")]
    for name, open_brace, close_brace, returns_value in function_bodies(text):
        empty = " return {}; " if returns_value else ""
        if text[open_brace + 1:close_brace].strip() == empty.strip():
            continue
        first, last = line_of(open_brace), line_of(close_brace)
        emptied = lines[first][:open_brace - starts[first] + 1] + empty + lines[last][close_brace - starts[last]:]
        changed = lines[first:last + 1]
        body = ["@@ -%d,1 +%d,%d @@\n" % (first + 1, first + 1, len(changed))]
        for kind, part in [("-", [emptied])] + [("+", changed)]:
            for line in part:
                body.append(kind + line if line.endswith("\n") else kind + line + "\n\\ No newline at end of file\n")
        pieces.append({
            "file": hunk["file"],
            "header": "diff --git a/{0} b/{0}\n--- a/{0}\n+++ b/{0}\n".format(hunk["file"]),
            "old": [first + 1, 1],
            "new": [first + 1, len(changed)],
            "lines": body,
            "new_file": False,
            "deleted_file": False,
            "function": name.lstrip("*&"),
            "prelude": prelude,
        })
    return pieces


# --- Comments ----------------------------------------------------------------------------------

C_TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|\w+|\S', re.S)
PY_TOKEN = re.compile(r'#[^\n]*|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|\w+|\S')


def code_tokens(path, text):
    """The file's tokens without comments and spacing (raw strings and the like are rough, which
    at worst calls a comment code)."""
    if path.endswith(".py"):
        return [t for t in PY_TOKEN.findall(text) if not t.startswith("#")]
    return [t for t in C_TOKEN.findall(text) if not t.startswith("//") and not t.startswith("/*")]


def is_include_hunk(hunk):
    changed = [line[1:].strip() for line in hunk["lines"][1:] if line[:1] in ("+", "-")]
    return all(not line or line.startswith("#include") for line in changed)


def is_comment_hunk(hunk, new_text):
    old_text = reverted_text(new_text, hunk)
    if old_text is None or new_text is None:
        return False
    return code_tokens(hunk["file"], old_text) == code_tokens(hunk["file"], new_text)


# --- Families ----------------------------------------------------------------------------------

DEFAULT_CONFIGURE = "cmake --preset dev"
DEFAULT_BUILD = "cmake --build --preset dev -j{jobs} --target {targets}"
DEFAULT_ENV = {"GSETTINGS_BACKEND": "memory", "QUILL_SOURCE_DIR": "{root}"}


def load_plan(args):
    plan = {"configure": DEFAULT_CONFIGURE, "build": DEFAULT_BUILD, "env": dict(DEFAULT_ENV), "families": []}
    if args.plan:
        with open(args.plan) as f:
            loaded = json.load(f)
        for key in ("configure", "build"):
            if key in loaded:
                plan[key] = loaded[key]
        plan["env"].update(loaded.get("env", {}))
        plan["families"] = loaded.get("families", [])
    if args.configure is not None:
        plan["configure"] = args.configure
    if args.build is not None:
        plan["build"] = args.build
    for item in args.env:
        key, _, value = item.partition("=")
        plan["env"][key] = value
    tests = []
    for binary in args.test:
        entry = {"binary": binary}
        if args.gtest_filter:
            entry["filter"] = args.gtest_filter
        tests.append(entry)
    for pattern in args.ctest_R:
        tests.append({"ctest": pattern})
    for command in args.test_command:
        tests.append({"command": command})
    if tests or args.target:
        # The command line's family covers every file (and goes before the plan's).
        plan["families"].insert(0, {"name": "command line", "files": ["*"], "targets": args.target,
                                    "tests": tests})
    if not plan["families"]:
        raise SystemExit("hunk_revert: no tests named (--plan, --test, --ctest-R or --test-command)")
    for number, family in enumerate(plan["families"]):
        family.setdefault("name", "family %d" % (number + 1))
        family.setdefault("targets", [])
        family.setdefault("tests", [])
        family.setdefault("exclude", [])
    return plan


def family_of(plan, path):
    for family in plan["families"]:
        if any(fnmatch.fnmatch(path, g) for g in family["exclude"]):
            continue
        if any(fnmatch.fnmatch(path, g) for g in family["files"]):
            return family
    return None


# --- Scratch copies ----------------------------------------------------------------------------


class Failure(Exception):
    pass


class Scratch:
    """One clone of the repository at HEAD with its own build folder."""

    def __init__(self, tool, number):
        self.tool = tool
        self.root = os.path.join(tool.scratch, "w%d" % number)
        self.built = set()  # the families whose targets have been built here
        self.configured = False
        self.log_path = os.path.join(tool.scratch, "w%d.log" % number)

    def log(self, text):
        with open(self.log_path, "a") as f:
            f.write(text)

    def env(self):
        env = dict(os.environ)
        # The compiler cache is shared when the paths it sees are relative to a folder above the
        # copy (the one the caller set, or the copy itself).
        base = env.get("CCACHE_BASEDIR")
        if not base or os.path.commonpath([os.path.abspath(base), self.root]) != os.path.abspath(base):
            env["CCACHE_BASEDIR"] = self.root
        env.setdefault("CCACHE_NOHASHDIR", "1")
        for key, value in self.tool.plan["env"].items():
            env[key] = value.format(root=self.root)
        return env

    def run(self, command, cwd=None, timeout=None):
        """Runs a shell command in the copy; (exit status, output). A command past its time
        counts as failed."""
        self.log("$ %s\n" % command)
        proc = subprocess.Popen(command, shell=True, cwd=cwd or self.root, env=self.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, errors="replace", start_new_session=True)
        try:
            out, _ = proc.communicate(timeout=timeout)
            status = proc.returncode
        except subprocess.TimeoutExpired:
            # The whole group goes: the shell and the test binary it started.
            os.killpg(proc.pid, signal.SIGKILL)
            out, _ = proc.communicate()
            out = (out or "") + "\n(stopped after %s s)\n" % timeout
            status = -1
        self.log(out[-20000:] + "(exit %d)\n" % status)
        return status, out

    def prepare(self):
        tool = self.tool
        if not os.path.isdir(os.path.join(self.root, ".git")):
            os.makedirs(tool.scratch, exist_ok=True)
            subprocess.run(["git", "clone", "-q", "--shared", "--no-checkout", tool.git_dir, self.root], check=True)
        git(self.root, "checkout", "-q", "--detach", "-f", tool.checkout_sha)
        git(self.root, "reset", "-q", "--hard", tool.checkout_sha)

    def configure(self):
        if self.configured:
            return
        command = self.tool.plan["configure"]
        if command:
            status, out = self.run(command)
            if status != 0:
                raise Failure("configure failed in %s:\n%s" % (self.root, out[-3000:]))
        self.configured = True

    def build(self, family):
        command = self.tool.plan["build"]
        if not command or not family["targets"]:
            return 0, ""
        command = command.format(jobs=self.tool.jobs, targets=" ".join(shlex.quote(t) for t in family["targets"]),
                                 root=self.root)
        return self.run(command)

    def run_tests(self, family):
        """None when every test passes, else a short name of what failed."""
        for test in family["tests"]:
            if "binary" in test:
                binary = os.path.join(self.root, test["binary"])
                command = [shlex.quote(binary), "--gtest_fail_fast", "--gtest_brief=1"]
                if test.get("filter"):
                    command.append(shlex.quote("--gtest_filter=" + test["filter"]))
                folder = os.path.dirname(binary)
                before = set(os.listdir(folder)) if os.path.isdir(folder) else set()
                status, out = self.run(" ".join(command), cwd=folder, timeout=test.get("timeout", self.tool.timeout))
                # What the run left in its working folder (a store a reverted hunk wrote by a
                # relative path) would be seen by the next hunk's run: it goes.
                self.remove_new_entries(folder, before)
                if status != 0:
                    failed = re.findall(r"^\[  FAILED  \] (\S+)", out, re.M)
                    if failed:
                        return "%s %s" % (os.path.basename(binary), failed[0])
                    # A test that waits for what never comes is held too (by its time limit).
                    running = re.findall(r"^\[ RUN      \] (\S+)", out, re.M)
                    return "%s %s" % (os.path.basename(binary), "timed out" + (" in " + running[-1] if running else "")
                                      if status == -1 else "exit %d" % status)
            elif "ctest" in test:
                folder = test.get("dir", "build/dev")
                status, out = self.run("ctest --test-dir %s -R %s --stop-on-failure -j%d" % (
                    shlex.quote(folder), shlex.quote(test["ctest"]), self.tool.jobs), timeout=self.tool.timeout)
                if status != 0:
                    failed = re.findall(r"\d+ - (\S+) \(", out)
                    return "ctest %s" % (failed[0] if failed else "exit %d" % status)
            else:
                status, out = self.run(test["command"], timeout=self.tool.timeout)
                if status != 0:
                    return "%s (exit %d)" % (test["command"], status)
        return None

    def remove_new_entries(self, folder, before):
        if not os.path.isdir(folder):
            return
        for name in set(os.listdir(folder)) - before:
            path = os.path.join(folder, name)
            self.log("removed what the run left: %s\n" % path)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                try:
                    os.unlink(path)
                except OSError:
                    pass

    def restore(self, path):
        git(self.root, "checkout", "-q", "HEAD", "--", path, check=False)
        if git(self.root, "status", "--porcelain", "--untracked-files=no"):
            git(self.root, "reset", "-q", "--hard", "HEAD")

    def try_hunk(self, hunk, family):
        patch = os.path.join(self.tool.scratch, "w-%d.patch" % hunk["id"])
        with open(patch, "w") as f:
            f.write(hunk_patch(hunk))
        proc = subprocess.run(["git", "-C", self.root, "apply", "-R", "--unidiff-zero", "--whitespace=nowarn", patch],
                              capture_output=True, text=True)
        os.unlink(patch)
        if proc.returncode != 0:
            self.log("revert of hunk %d does not apply: %s\n" % (hunk["id"], proc.stderr))
            return "error", proc.stderr.strip().splitlines()[0] if proc.stderr.strip() else ""
        try:
            self.log("--- hunk %d: %s reverted\n" % (hunk["id"], hunk_lines(hunk)))
            status, _ = self.build(family)
            if status != 0:
                return "no build", ""
            failed = self.run_tests(family)
            if failed:
                return "held", failed
            return ("include" if is_include_hunk(hunk) else "passes"), ""
        finally:
            self.restore(hunk["file"])


# --- The run -----------------------------------------------------------------------------------


class Tool:
    def __init__(self, args, plan, hunks, repo):
        self.plan = plan
        self.hunks = hunks
        self.repo = repo
        self.jobs = args.jobs
        self.timeout = args.timeout
        self.head_sha = git(repo, "rev-parse", "--verify", args.head + "^{commit}").strip()
        # The copies stand at HEAD, or at a later commit (new tests) where the hunks still apply.
        self.checkout_sha = git(repo, "rev-parse", "--verify", (args.checkout or args.head) + "^{commit}").strip()
        self.git_dir = git(repo, "rev-parse", "--path-format=absolute", "--git-common-dir").strip()
        self.scratch = os.path.abspath(args.scratch)
        self.out = args.out
        self.lock = threading.Lock()
        self.results = {}
        self.base = {}  # family name -> None (passes) or what failed, once tried
        self.base_events = {}
        self.busy = set()
        self.order = [f["name"] for f in plan["families"]]
        self.first_copy = args.first_copy
        self.done = set()
        if args.resume and args.out and os.path.exists(args.out):
            with open(args.out) as f:
                for line in f:
                    if line.strip():
                        e = json.loads(line)
                        if e["result"] not in ("base fails", "error") and e.get("head") == self.head_sha:
                            self.done.add(e["id"])
        self.quiet = args.quiet

    def record(self, hunk, result, detail=""):
        entry = {"id": hunk["id"], "where": hunk_lines(hunk), "file": hunk["file"], "result": result,
                 "detail": detail, "head": self.head_sha, "checkout": self.checkout_sha}
        with self.lock:
            self.results[hunk["id"]] = entry
            if self.out:
                with open(self.out, "a") as f:
                    f.write(json.dumps(entry) + "\n")
            if not self.quiet:
                print("%4d  %-50s %s%s" % (hunk["id"], entry["where"], RESULT_TEXT[result],
                                           " (%s)" % detail if detail else ""), flush=True)

    def base_check(self, scratch, family):
        """Builds the family at HEAD in this copy; the first copy to get there also runs its tests
        (the other copies wait for that answer)."""
        name = family["name"]
        with self.lock:
            first = name not in self.base_events
            if first:
                self.base_events[name] = threading.Event()
            event = self.base_events[name]
        if name not in scratch.built:
            scratch.configure()
            status, out = scratch.build(family)
            if status != 0:
                raise Failure("%s does not build at %s:\n%s" % (name, self.checkout_sha[:10], out[-3000:]))
            scratch.built.add(name)
        if first:
            self.base[name] = scratch.run_tests(family)
            event.set()
        event.wait()
        return self.base[name]

    def work(self, scratch, queues):
        family_name = None
        try:
            scratch.prepare()
            while True:
                with self.lock:
                    if family_name not in queues or not queues[family_name]:
                        # The first family of the plan with hunks left that no other copy works
                        # on (each copy builds a family's targets once); else the one with the
                        # most hunks left.
                        self.busy.discard(family_name)
                        free = [n for n in self.order if queues.get(n) and n not in self.busy]
                        if free:
                            family_name = free[0]
                        else:
                            waiting = [(len(q), n) for n, q in queues.items() if q]
                            if not waiting:
                                return
                            family_name = max(waiting)[1]
                        self.busy.add(family_name)
                    hunk, family = queues[family_name].pop(0)
                failed = self.base_check(scratch, family)
                if failed:
                    self.record(hunk, "base fails", failed)
                    continue
                result, detail = scratch.try_hunk(hunk, family)
                self.record(hunk, result, detail)
        except (Failure, SystemExit, Exception) as e:
            print("hunk_revert: %s" % e, file=sys.stderr)
            with self.lock:
                self.failed = True

    def run(self, workers):
        queues = {}
        texts = {}
        for hunk in self.hunks:
            if hunk["id"] in self.done:
                continue
            family = family_of(self.plan, hunk["file"])
            if family is None:
                self.record(hunk, "no tests")
                continue
            if hunk["file"] not in texts:
                texts[hunk["file"]] = None if hunk["deleted_file"] else git(
                    self.repo, "show", "%s:%s" % (self.head_sha, hunk["file"]), check=False)
            if is_comment_hunk(hunk, texts[hunk["file"]]):
                self.record(hunk, "comment")
                continue
            queues.setdefault(family["name"], []).append((hunk, family))
        self.failed = False
        count = min(workers, sum(len(q) for q in queues.values())) or 0
        threads = [threading.Thread(target=self.work, args=(Scratch(self, self.first_copy + n), queues))
                   for n in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return not self.failed


# --- Output ------------------------------------------------------------------------------------


def table(entries):
    lines = ["| hunk | file:lines | result |", "| ---: | --- | --- |"]
    for e in sorted(entries, key=lambda e: e["id"]):
        text = RESULT_TEXT[e["result"]]
        if e.get("detail") and e["result"] == "held":
            text += " (%s)" % e["detail"]
        lines.append("| %d | %s | %s |" % (e["id"], e["where"], text))
    return "\n".join(lines)


def summary(entries):
    count = {r: 0 for r in RESULTS}
    for e in entries:
        count[e["result"]] += 1
    reverted = count["held"] + count["passes"] + count["include"] + count["no build"]
    text = "hunks: %d; reverted: %d, held by a test: %d, pass every test: %d (and %d of includes only); " \
           "do not compile alone: %d; comments: %d" % (
               len(entries), reverted, count["held"], count["passes"], count["include"], count["no build"],
               count["comment"])
    for key in ("no tests", "base fails", "error"):
        if count[key]:
            text += "; %s: %d" % (RESULT_TEXT[key], count[key])
    return text


def select(hunks, args):
    chosen = hunks
    if args.files:
        chosen = [h for h in chosen if any(fnmatch.fnmatch(h["file"], g) for g in args.files)]
    if args.hunks:
        wanted = set()
        for part in args.hunks.split(","):
            first, _, last = part.partition("-")
            wanted.update(range(int(first), int(last or first) + 1))
        chosen = [h for h in chosen if h["id"] in wanted]
    if args.part:
        k, _, n = args.part.partition("/")
        k, n = int(k), int(n)
        if not 1 <= k <= n:
            raise SystemExit("hunk_revert: --part K/N with 1 <= K <= N")
        size = len(chosen)
        chosen = chosen[(k - 1) * size // n:k * size // n]
    return chosen


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("--base", help="the commit before the change")
    parser.add_argument("--head", default="HEAD", help="the commit of the change (default HEAD)")
    parser.add_argument("--checkout", help="the commit the copies build, where the hunks are undone (default HEAD; "
                        "a later one with new tests)")
    parser.add_argument("--repo", default=".", help="the repository (default: the current folder)")
    parser.add_argument("--plan", help="JSON file of families: files, targets and tests")
    parser.add_argument("--target", action="append", default=[], help="a build target (every file)")
    parser.add_argument("--test", action="append", default=[], help="a GoogleTest binary, relative to the copy")
    parser.add_argument("--gtest-filter", help="--gtest_filter for the --test binaries")
    parser.add_argument("--ctest-R", action="append", default=[], help="a ctest -R pattern (in build/dev)")
    parser.add_argument("--test-command", action="append", default=[], help="a shell command that tests")
    parser.add_argument("--configure", help="configure command (default: %s)" % DEFAULT_CONFIGURE)
    parser.add_argument("--build", help="build command, {targets} {jobs} (default: %s)" % DEFAULT_BUILD)
    parser.add_argument("--env", action="append", default=[], help="K=V for every command ({root}: the copy)")
    parser.add_argument("--files", action="append", default=[], help="only hunks of files matching this glob")
    parser.add_argument("--hunks", help="only these hunk ids: 5-9,12")
    parser.add_argument("--part", help="only the K-th of N equal parts of the chosen hunks: K/N")
    parser.add_argument("--include", action="append", default=[],
                        help="globs of program files (default: C/C++ and Python outside %s)" % ", ".join(NOT_PROGRAM))
    parser.add_argument("--exclude", action="append", default=[], help="globs that are not program code")
    parser.add_argument("-U", "--unified", type=int, default=1, help="context lines of a hunk: changes closer than twice this are one hunk (default 1)")
    parser.add_argument("-W", "--workers", type=int, default=1, help="scratch copies run at once (default 1)")
    parser.add_argument("--first-copy", type=int, default=0,
                        help="number of the first copy (w<N> in the scratch folder) this call uses (default 0)")
    parser.add_argument("-j", "--jobs", type=int, default=3, help="jobs of each build (default 3)")
    parser.add_argument("--timeout", type=int, default=600,
                        help="seconds for one test command unless its family says (default 600)")
    parser.add_argument("--scratch", help="folder of the copies (default: a folder under the system's temp)")
    parser.add_argument("--out", help="append one JSON line per hunk to this file")
    parser.add_argument("--resume", action="store_true", help="leave out the hunks the --out file has results for")
    parser.add_argument("--list", action="store_true", help="list the chosen hunks and stop")
    parser.add_argument("--patch", action="store_true",
                        help="print the chosen hunks as a patch and stop (undo them with git apply -R --unidiff-zero)")
    parser.add_argument("--report", nargs="+", metavar="JSONL", help="print the table of earlier --out files")
    parser.add_argument("-q", "--quiet", action="store_true", help="no line per hunk while running")
    args = parser.parse_args(argv)

    if args.report:
        entries = {}
        for name in args.report:
            with open(name) as f:
                for line in f:
                    if line.strip():
                        e = json.loads(line)
                        entries[e["id"]] = e
        if args.base:
            # Results of an older version of this tool: hunks of includes only are told apart.
            repo = os.path.abspath(git(os.path.abspath(args.repo), "rev-parse", "--show-toplevel").strip())
            for h in change_hunks(repo, args.base, args.head, args.unified, args.include,
                                  list(NOT_PROGRAM) + args.exclude):
                e = entries.get(h["id"])
                if e and e["result"] == "passes" and is_include_hunk(h):
                    e["result"] = "include"
        print(table(entries.values()))
        print(summary(entries.values()))
        return 0
    if not args.base:
        parser.error("--base is needed")
    repo = os.path.abspath(git(os.path.abspath(args.repo), "rev-parse", "--show-toplevel").strip())
    exclude = list(NOT_PROGRAM) + args.exclude
    hunks = select(change_hunks(repo, args.base, args.head, args.unified, args.include, exclude), args)
    if args.patch:
        for h in hunks:
            sys.stdout.write(hunk_patch(h))
        return 0
    if args.list:
        for h in hunks:
            print("%4d  %s" % (h["id"], hunk_lines(h)))
        print("%d hunks" % len(hunks))
        return 0
    plan = load_plan(args)
    made_scratch = False
    if not args.scratch:
        args.scratch = tempfile.mkdtemp(prefix="hunk_revert-")
        made_scratch = True
    tool = Tool(args, plan, hunks, repo)
    started = time.time()
    ok = tool.run(args.workers)
    entries = list(tool.results.values())
    if args.resume and args.out and os.path.exists(args.out):
        # The table of the whole run so far.
        entries = {}
        with open(args.out) as f:
            for line in f:
                if line.strip():
                    e = json.loads(line)
                    entries[e["id"]] = e
        entries = [e for e in entries.values() if e["id"] in {h["id"] for h in hunks}]
    print(table(entries))
    print(summary(entries) + " (%d s)" % (time.time() - started))
    if made_scratch and ok:
        shutil.rmtree(args.scratch, ignore_errors=True)
    if not ok:
        return 2
    return 1 if any(e["result"] == "passes" for e in entries) else 0


if __name__ == "__main__":
    sys.exit(main())
