#!/usr/bin/env python3
"""The hunk revert tool on a throwaway repository whose "build" and "tests" are small shell
scripts: which hunks it calls held, passing, not compiling or comments, how a run is split, and
that the checkout it is started from is left as it was.

    test_hunk_revert.py <path of hunk_revert.py>
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else None

# The "compiler": a use of the decoder needs its declaration.
BUILD = """#!/bin/sh
mkdir -p build && echo "$@" >> build/targets
if grep -q use_decoder lib/calc.cpp && ! grep -q decoder_decl lib/calc.h; then
  echo "calc.cpp: decoder not declared" >&2; exit 1
fi
"""

# A "GoogleTest binary": held when the checked lines are gone; it notes the filter it was given.
TEST_BINARY = """#!/bin/sh
echo "$@" > "$(dirname "$0")/../build/args"
for word in check_bound use_decoder; do
  if ! grep -q $word ../lib/calc.cpp; then echo "[  FAILED  ] Calc.Needs_$word"; exit 1; fi
done
echo "[  PASSED  ] 2 tests."
"""

# A binary that leaves a file in its working folder, as a reverted hunk may make the program do
# (a store written by a relative path), and fails when it finds one there from an earlier run.
LITTER_BINARY = """#!/bin/sh
if [ -e stray ]; then echo "[  FAILED  ] Litter.FoundWhatAnEarlierRunLeft"; exit 1; fi
echo left > stray
echo "[  PASSED  ] 1 test."
"""

CALC_H = "#pragma once\nint add(int a, int b);\nint sub(int a, int b);\nint mul(int a, int b);\n"

BASE_CPP = """int add(int a, int b) {
  return a + b;
}

int sub(int a, int b) {
  return a - b;
}

int mul(int a, int b) {
  return a * b;
}

int div(int a, int b) {
  return a / b;
}
"""

HEAD_CPP = """int add(int a, int b) {
  check_bound(a);
  return a + b;
}

int sub(int a, int b) {
  return a - b;  // may go below zero
}

int mul(int a, int b) {
  log_extra(a);
  return a * b;
}

int div(int a, int b) {
  use_decoder(b);
  return a / b;
}
"""


def sh(cwd, *args):
    return subprocess.run(args, cwd=cwd, check=True, capture_output=True, text=True).stdout


def write(root, path, text, mode=0o644):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)
    os.chmod(full, mode)


class HunkRevert(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        repo = cls.repo = os.path.join(cls.tmp.name, "repo")
        os.makedirs(repo)
        sh(repo, "git", "init", "-q")
        sh(repo, "git", "config", "user.email", "t@example.org")
        sh(repo, "git", "config", "user.name", "t")
        write(repo, "build.sh", BUILD, 0o755)
        write(repo, "tests/calc_tests", TEST_BINARY, 0o755)
        write(repo, "tests/litter/litter_tests", LITTER_BINARY, 0o755)
        write(repo, "lib/calc.h", CALC_H)
        write(repo, "lib/calc.cpp", BASE_CPP)
        write(repo, "README.md", "Calc.\n")
        sh(repo, "git", "add", "-A")
        sh(repo, "git", "commit", "-q", "-m", "base")
        cls.base = sh(repo, "git", "rev-parse", "HEAD").strip()
        write(repo, "lib/calc.h", CALC_H.replace("#pragma once\n", "#pragma once\n#include <vector>\n") +
              "void decoder_decl();\n")
        write(repo, "lib/calc.cpp", HEAD_CPP)
        write(repo, "README.md", "Calc, with checks.\n")
        write(repo, "tests/calc_tests", TEST_BINARY + "# more\n", 0o755)
        sh(repo, "git", "commit", "-q", "-a", "-m", "change")
        cls.head = sh(repo, "git", "rev-parse", "HEAD").strip()
        # A later commit whose tests hold the hunk that passed.
        write(repo, "tests/calc_tests", TEST_BINARY.replace("check_bound use_decoder", "check_bound use_decoder log_extra"),
              0o755)
        sh(repo, "git", "commit", "-q", "-a", "-m", "test")
        cls.later = sh(repo, "git", "rev-parse", "HEAD").strip()
        # A change left in the checkout that the copies must neither see nor undo.
        with open(os.path.join(repo, "lib/calc.cpp"), "a") as f:
            f.write("// not committed\n")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_tool(self, *extra, name="run"):
        out = os.path.join(self.tmp.name, name + ".jsonl")
        if os.path.exists(out):
            os.unlink(out)
        command = [sys.executable, TOOL, "--repo", self.repo, "--base", self.base, "--head", self.head,
                   "--configure", "", "--build", "sh build.sh {targets}", "--target", "calc",
                   "--test", "tests/calc_tests", "--scratch", os.path.join(self.tmp.name, "scratch-" + name),
                   "--out", out, "-q", *extra]
        proc = subprocess.run(command, capture_output=True, text=True, timeout=120)
        results = {}
        if os.path.exists(out):
            with open(out) as f:
                for line in f:
                    e = json.loads(line)
                    results[e["where"]] = e["result"]
        return proc, results

    # calc.cpp's four hunks, then calc.h's include and its added declaration, in diff order.
    EXPECTED = {
        "lib/calc.cpp:2": "held",
        "lib/calc.cpp:7": "comment",
        "lib/calc.cpp:11": "passes",
        "lib/calc.cpp:16": "held",
        "lib/calc.h:2": "include",
        "lib/calc.h:6": "no build",
    }

    def test_each_hunk_gets_its_result_and_the_checkout_stays(self):
        with open(os.path.join(self.repo, "lib/calc.cpp")) as f:
            before = f.read()
        proc, results = self.run_tool()
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)  # a hunk passes every test
        self.assertEqual(results, self.EXPECTED)
        self.assertIn("| 3 | lib/calc.cpp:11 | passes every test |", proc.stdout)
        self.assertIn("held by a test (calc_tests Calc.Needs_check_bound)", proc.stdout)
        self.assertIn("hunks: 6; reverted: 5, held by a test: 2, pass every test: 1 (and 1 of includes only); "
                      "do not compile alone: 1; comments: 1", proc.stdout)
        # Neither the tests' file nor the README is program code; the checkout is as it was.
        self.assertNotIn("README", proc.stdout)
        self.assertNotIn("tests/calc_tests", proc.stdout.split("|")[-1])
        with open(os.path.join(self.repo, "lib/calc.cpp")) as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(sh(self.repo, "git", "status", "--porcelain"), " M lib/calc.cpp\n")
        self.assertFalse(os.path.exists(os.path.join(self.repo, "build")))

    def test_a_split_run_gives_the_same_results(self):
        parts = {}
        for part in ("1/2", "2/2"):
            proc, results = self.run_tool("--part", part, name="part" + part[0])
            self.assertFalse(set(results) & set(parts), part)
            parts.update(results)
        self.assertEqual(parts, self.EXPECTED)
        proc, results = self.run_tool("--hunks", "1-2", "-W", "2", name="hunks")
        self.assertEqual(results, {"lib/calc.cpp:2": "held", "lib/calc.cpp:7": "comment"})
        proc, results = self.run_tool("--files", "lib/*.h", "--hunks", "6", name="files")
        self.assertEqual(results, {"lib/calc.h:6": "no build"})
        self.assertEqual(proc.returncode, 0)  # nothing passes
        # The table of both parts at once.
        report = subprocess.run([sys.executable, TOOL, "--report", os.path.join(self.tmp.name, "part1.jsonl"),
                                 os.path.join(self.tmp.name, "part2.jsonl")], capture_output=True, text=True)
        self.assertIn("hunks: 6; reverted: 5, held by a test: 2, pass every test: 1", report.stdout)

    def test_two_copies_at_once_and_a_filter_for_the_binary(self):
        proc, results = self.run_tool("-W", "2", "--gtest-filter", "Calc.*", name="parallel")
        self.assertEqual(results, self.EXPECTED)
        copies = [d for d in os.listdir(os.path.join(self.tmp.name, "scratch-parallel")) if d.startswith("w")
                  and os.path.isdir(os.path.join(self.tmp.name, "scratch-parallel", d))]
        self.assertEqual(sorted(copies), ["w0", "w1"])
        for copy in copies:
            root = os.path.join(self.tmp.name, "scratch-parallel", copy)
            with open(os.path.join(root, "build", "args")) as f:
                self.assertIn("--gtest_filter=Calc.*", f.read())
            with open(os.path.join(root, "build", "targets")) as f:
                self.assertEqual(set(f.read().split()), {"calc"})
            self.assertEqual(sh(root, "git", "status", "--porcelain", "--untracked-files=no"), "")

    def test_what_a_run_leaves_in_its_working_folder_is_gone_before_the_next(self):
        proc, results = self.run_tool("--test", "tests/litter/litter_tests", name="litter")
        self.assertEqual(results, self.EXPECTED)
        folder = os.path.join(self.tmp.name, "scratch-litter", "w0", "tests", "litter")
        self.assertEqual(sorted(os.listdir(folder)), ["litter_tests"])

    def test_the_hunks_undone_in_a_later_commit_with_new_tests(self):
        proc, results = self.run_tool("--checkout", self.later, "--hunks", "3-4", name="later")
        self.assertEqual(results, {"lib/calc.cpp:11": "held", "lib/calc.cpp:16": "held"})
        self.assertEqual(proc.returncode, 0)

    def test_a_family_that_fails_unchanged_is_not_tried(self):
        proc, results = self.run_tool("--test-command", "false", name="broken")
        self.assertEqual(set(results.values()) - {"comment"}, {"base fails"})
        # A test past its time is stopped with what it started, and fails.
        started = time.monotonic()
        proc, results = self.run_tool("--test-command", "sleep 60 & sleep 60; wait", "--timeout", "1", name="slow")
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(set(results.values()) - {"comment"}, {"base fails"})

    def test_list_names_the_hunks(self):
        proc = subprocess.run([sys.executable, TOOL, "--repo", self.repo, "--base", self.base, "--head", self.head,
                               "--list"], capture_output=True, text=True, check=True)
        self.assertEqual(proc.stdout.splitlines()[-1], "6 hunks")
        self.assertIn("   6  lib/calc.h:6", proc.stdout)


# A file the change adds, judged by its functions.
FRESH_CPP = """#include "calc.h"

namespace calc {

// A table (and a comment that = has (parentheses)) is no function.
const int kTable[] = {1, 2};

struct Box {
  int get() { return 1; }
};

int checked(int a) {
  guard_value(a);
  return a;
}

void note(int a) {
  record_note(a);
}

Box::Box() : size_{0} {
  init_box();
}

static int one() { return 1; }

}  // namespace calc
"""

# Emptied one at a time, each body gives one line in place of the function's lines (the
# constructor keeps its initialisers).
FRESH_EMPTIED = [
    ("checked", 12, 15, "int checked(int a) { return {}; }\n"),
    ("note", 17, 19, "void note(int a) {}\n"),
    ("Box::Box", 21, 23, "Box::Box() : size_{0} {}\n"),
    ("one", 25, 25, "static int one() { return {}; }\n"),
]

# The "compiler": an emptied body leaves its parameter unused, an error unless the file says
# otherwise.
FRESH_BUILD = """#!/bin/sh
grep -q init_box lib/fresh.cpp || { echo "fresh.cpp: the box is never set up" >&2; exit 1; }
if grep -qE "int a\\) [{]( return [{][}]; )?[}]" lib/fresh.cpp && ! grep -q 'ignored "-Wunused-parameter"' lib/fresh.cpp; then
  echo "fresh.cpp: unused parameter a" >&2; exit 1
fi
"""

FRESH_PRELUDE = "".join('#pragma GCC diagnostic ignored "-W%s"\n' % w
                        for w in ("unused-parameter", "unused-function", "unused-variable"))

FRESH_TEST = """#!/bin/sh
grep -q guard_value ../lib/fresh.cpp || { echo "[  FAILED  ] Fresh.Guards"; exit 1; }
echo "[  PASSED  ] 1 test."
"""


class NewFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        repo = cls.repo = os.path.join(cls.tmp.name, "repo")
        os.makedirs(repo)
        sh(repo, "git", "init", "-q")
        sh(repo, "git", "config", "user.email", "t@example.org")
        sh(repo, "git", "config", "user.name", "t")
        write(repo, "build.sh", FRESH_BUILD, 0o755)
        write(repo, "tests/fresh_tests", FRESH_TEST, 0o755)
        write(repo, "lib/calc.h", CALC_H)
        sh(repo, "git", "add", "-A")
        sh(repo, "git", "commit", "-q", "-m", "base")
        cls.base = sh(repo, "git", "rev-parse", "HEAD").strip()
        write(repo, "lib/fresh.cpp", FRESH_CPP)
        write(repo, "lib/fresh.py", "def fresh():\n    return 1\n")
        sh(repo, "git", "add", "-A")
        sh(repo, "git", "commit", "-q", "-m", "fresh")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def tool(self, *extra):
        return subprocess.run([sys.executable, TOOL, "--repo", self.repo, "--base", self.base, *extra],
                              capture_output=True, text=True, timeout=120)

    def test_each_function_of_a_new_file_is_undone_alone(self):
        out = os.path.join(self.tmp.name, "fresh.jsonl")
        proc = self.tool("--configure", "", "--build", "sh build.sh {targets}", "--target", "fresh", "--test",
                         "tests/fresh_tests", "--scratch", os.path.join(self.tmp.name, "scratch"), "--out", out, "-q")
        with open(out) as f:
            results = {e["where"]: e["result"] for e in map(json.loads, f)}
        self.assertEqual(results, {
            "lib/fresh.cpp:12-15 (checked)": "held",
            "lib/fresh.cpp:17-19 (note)": "passes",
            "lib/fresh.cpp:21-23 (Box::Box)": "no build",
            "lib/fresh.cpp:25 (one)": "passes",
            # A new file of another language stays one hunk.
            "lib/fresh.py:1-2": "passes",
        })
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertIn("held by a test (fresh_tests Fresh.Guards)", proc.stdout)

    def test_a_function_hunk_undone_by_its_patch_leaves_the_emptied_body(self):
        listing = self.tool("--list").stdout.splitlines()
        self.assertEqual(listing[-1], "5 hunks")
        lines = FRESH_CPP.splitlines(keepends=True)
        for number, (name, first, last, emptied) in enumerate(FRESH_EMPTIED, 1):
            self.assertTrue(listing[number - 1].startswith("%4d  lib/fresh.cpp:%d" % (number, first)), listing)
            patch = self.tool("--hunks", str(number), "--patch").stdout
            copy = os.path.join(self.tmp.name, "copy%d" % number)
            sh(self.tmp.name, "git", "clone", "-q", self.repo, copy)
            subprocess.run(["git", "-C", copy, "apply", "-R", "--unidiff-zero"], input=patch, text=True, check=True)
            with open(os.path.join(copy, "lib/fresh.cpp")) as f:
                self.assertEqual(f.read(), FRESH_PRELUDE + "".join(lines[:first - 1] + [emptied] + lines[last:]), name)


if __name__ == "__main__":
    unittest.main()
