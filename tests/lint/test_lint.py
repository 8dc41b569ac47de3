#!/usr/bin/env python3
"""The layering, formatting and file-read checkers on small trees outside git: each rule they hold
fails on a tree that breaks it, and a tree that keeps the rules passes; the file-read checker also
passes on the real tree.

Usage: test_lint.py TOOLS_LINT_DIR [CLANG_FORMAT]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

LINT_DIR = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "tools", "lint")
CLANG_FORMAT = sys.argv[2] if len(sys.argv) > 2 else "clang-format"
STYLE = os.path.join(LINT_DIR, "..", "..", ".clang-format")

GOOD = {
    "platform/base/types.h": "#pragma once\n\n#include <cstdint>\n",
    "platform/ui/internal.h": "#pragma once\n\n#include \"platform/base/types.h\"\n",
    "platform/ui/window.cpp": "#include <gtk/gtk.h>\n\n#include \"platform/ui/internal.h\"\n",
    "core/log.cpp": "#include <cstdio>\n#include <stdlib.h>\n\n#include \"platform/ui/ui_types.h\"\n",
    "device/apply.cpp": "#include \"core/log.h\"\n#include \"device/owner.h\"\n",
    "sim/emulator.cpp": "#include \"core/profile.h\"\n#include \"emulator.h\"\n#include \"platform/hid/hid.h\"\n",
    "shell/app.cpp": "#include \"controls/button.h\"\n",
    "app/main.cpp": "#include \"pages/keys/page.h\"\n#include \"sim/scenario.h\"\n",
    "bench/bench_x.cpp": "#include <benchmark/benchmark.h>\n\n#include \"app/x.h\"\n",
    "tests/core/test_x.cpp": "#include <sys/stat.h>\n#include <unistd.h>\n\n#include \"platform/ui/internal.h\"\n",
}


def run(args):
    r = subprocess.run([sys.executable, *args], capture_output=True, text=True)
    return r.returncode, r.stdout


class Tree:
    def __init__(self, files):
        self.root = tempfile.mkdtemp(prefix="quill-lint-")
        for path, text in files.items():
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)

    def __enter__(self):
        return self.root

    def __exit__(self, *exc):
        shutil.rmtree(self.root)


class CheckLayers(unittest.TestCase):
    def layers(self, extra):
        with Tree({**GOOD, **extra}) as root:
            return run([os.path.join(LINT_DIR, "check_layers.py"), root])

    def test_a_tree_that_keeps_the_rules_passes(self):
        rc, out = self.layers({})
        self.assertEqual(rc, 0, out)

    def test_each_broken_rule_fails_with_its_line(self):
        cases = [
            ("core/x.cpp", "#include \"device/discovery.h\"\n", "core/x.cpp:1: core/ may not include"),
            ("device/x.cpp", "#include \"shell/quill_app.h\"\n", "device/ may not include"),
            ("shell/x.cpp", "#include \"pages/keys/page.h\"\n", "shell/ may not include"),
            ("online/x.cpp", "#include \"screen/y.h\"\n", "online/ may not include"),
            ("pages/keys/x.cpp", "#include \"pages/lighting/y.h\"\n", "pages/keys/ may not include"),
            ("platform/base/x.cpp", "#include \"platform/ui/window.h\"\n", "platform/base/ may not include"),
            ("platform/hid/x.cpp", "#include \"platform/ui/window.h\"\n", "platform/hid/ may not include"),
            ("platform/ui/x.cpp", "#include \"core/log.h\"\n", "platform/ui/ may not include"),
            ("sim/x.cpp", "#include \"core/devlist.h\"\n", "sim/ may not include"),
            ("sim/x.cpp", "#include \"device/owner.h\"\n", "sim/ may not include"),
            ("device/x.cpp", "#include \"platform/ui/internal.h\"\n", "is internal to platform/ui/"),
            ("core/x.cpp", "#include <unistd.h>\n", "system header <unistd.h>"),
            ("device/x.cpp", "#include <sys/ioctl.h>\n", "system header <sys/ioctl.h>"),
            ("shell/x.cpp", "#include <gtk/gtk.h>\n", "system header <gtk/gtk.h>"),
            ("shell/x.cpp", "#include <cairo.h>\n", "system header <cairo.h>"),
            ("core/x.cpp", "#include <iconv.h>\n", "system header <iconv.h>"),
            ("device/x.cpp", "#include <libudev.h>\n", "system header <libudev.h>"),
            ("core/x.cpp", "#include <benchmark/benchmark.h>\n", "system header <benchmark"),
            ("core/x.cpp", "  #  include <fcntl.h>\n", "system header <fcntl.h>"),
            ("widgets/x.cpp", "#include <vector>\n", "folder 'widgets' has no layering rule"),
        ]
        for path, text, want in cases:
            with self.subTest(path=path, text=text):
                rc, out = self.layers({path: text})
                self.assertEqual(rc, 1, out)
                self.assertIn(want, out)
                self.assertIn("1 violation(s)", out)


class CheckFileReads(unittest.TestCase):
    def reads(self, files):
        with Tree(files) as root:
            return run([os.path.join(LINT_DIR, "check_file_reads.py"), root])

    def test_the_real_tree_passes(self):
        rc, out = run([os.path.join(LINT_DIR, "check_file_reads.py"), os.path.join(LINT_DIR, "..", "..")])
        self.assertEqual(rc, 0, out)

    def test_a_raw_open_of_a_path_outside_platform_fails_with_its_line(self):
        picked = "void Import(const std::string& path) {\n"
        cases = [
            ("screen/x.cpp", picked + "    FILE* f = fopen(path.c_str(), \"rb\");\n}\n", "screen/x.cpp:2: raw fopen("),
            ("pages/keys/x.cpp", picked + "    std::FILE* f = std::fopen(path.c_str(), \"rb\");\n", "raw std::fopen("),
            ("core/x.cpp", picked + "    int fd = ::open(path.c_str(), 0);\n", "core/x.cpp:2: raw ::open("),
            ("shell/x.cpp", picked + "    if (open(path.c_str(), 0) < 0) return;\n", "raw open("),
            ("device/x.cpp", picked + "    return openat(dir, path.c_str(), 0);\n", "raw openat("),
            ("online/x.cpp", picked + "    std::ifstream in(path);\n", "file stream ifstream"),
            ("controls/x.cpp", picked + "    std::ofstream out(path);\n", "file stream ofstream"),
            ("app/x.cpp", picked + "    std::fstream io(path);\n", "file stream fstream"),
            ("pages/macros/x.cpp", picked + "    freopen(path.c_str(), \"r\", stdin);\n", "raw freopen("),
        ]
        for path, text, want in cases:
            with self.subTest(path=path, text=text):
                rc, out = self.reads({path: text})
                self.assertEqual(rc, 1, out)
                self.assertIn(want, out)
                self.assertIn("1 violation(s)", out)

    def test_methods_lambdas_members_comments_and_exempt_folders_are_no_hit(self):
        rc, out = self.reads({
            "core/a.cpp": "void f(File& x, File* p) {\n    x.open(\"a\");\n    p->open(\"b\");\n    x . open(1);\n}\n",
            "device/b.cpp": "void f() {\n    auto open = [](int e) { return e; };\n    int h = open(1);\n}\n",
            "shell/c.h": "struct D {\n    bool open(const std::string& p);\n    virtual int open() = 0;\n};\n",
            "shell/c.cpp": "bool D::open(const std::string& p) { return Dev::open(p); }\n",
            "screen/d.cpp": "// fopen(path) is not used here\nconst char* k = \"open(x) std::ifstream\";\n/* ::open( */\n",
            "platform/base/files.cpp": "int f(const char* p) { return ::open(p, 0); }\n",
            "tests/core/t.cpp": "void t() { std::ifstream in(\"x\"); fopen(\"y\", \"r\"); }\n",
            "tools/x/t.cpp": "void t() { fopen(\"y\", \"r\"); }\n",
            "bench/b.cpp": "void t() { fopen(\"y\", \"r\"); }\n",
        })
        self.assertEqual(rc, 0, out)

    def test_a_raw_write_by_name_fails_inside_platform_too(self):
        fn = "bool Save(const std::string& path) {\n"
        cases = [
            ("platform/base/x.cpp", fn + "    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);\n}\n",
             "platform/base/x.cpp:2: open for writing with O_TRUNC"),
            ("platform/ui/x.cpp", fn + "    int fd = ::open(path.c_str(),\n        O_WRONLY | O_APPEND);\n",
             "platform/ui/x.cpp:2: open for writing with O_APPEND (::open)"),
            ("platform/net/x.cpp", fn + "    return openat(dir, n, O_RDWR | O_TRUNC) >= 0;\n", "O_TRUNC (openat)"),
            ("platform/base/y.cpp", fn + "    return creat(path.c_str(), 0600) >= 0;\n", "creat( of a file"),
            ("platform/base/z.cpp", fn + "    FILE* f = fopen(path.c_str(), \"wb\");\n", "fopen( with a mode that writes"),
            ("platform/hid/x.cpp", fn + "    FILE* f = std::fopen(path.c_str(), \"r+\");\n", "std::fopen( with a mode"),
            ("platform/ui/y.cpp", fn + "    FILE* f = fdopen(fd, \"a\");\n", "fdopen( with a mode that writes"),
            ("platform/ui/z.cpp", fn + "    std::ofstream out(path);\n", "output file stream ofstream"),
            ("platform/base/w.cpp", fn + "    std::fstream io(path);\n", "output file stream fstream"),
            # The writers' exception names a function of one file: the same call elsewhere fails.
            ("platform/base/files.cpp", "int64_t Other(const std::string& p) {\n    return open(p.c_str(), O_APPEND);\n}\n",
             "platform/base/files.cpp:2: open for writing with O_APPEND"),
        ]
        for path, text, want in cases:
            with self.subTest(path=path, text=text):
                rc, out = self.reads({path: text})
                self.assertEqual(rc, 1, out)
                self.assertIn(want, out)
                self.assertIn("1 violation(s)", out)

    def test_reads_fresh_files_methods_and_the_named_writer_are_no_write_hit(self):
        rc, out = self.reads({
            "platform/base/files.cpp": (
                "int64_t AppendFile(const std::string& path) {\n"
                "    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);\n"
                "    return fd;\n}\n"
                "bool AtomicWriteFile(const std::string& tmp) {\n"
                "    return open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0;\n}\n"),
            "platform/base/a.cpp": ("int f(const char* p) {\n    std::ifstream in(p);\n    FILE* g = fopen(p, \"rb\");\n"
                                    "    x.open(p, O_TRUNC);\n    return ::open(p, O_RDONLY | O_NONBLOCK);\n}\n"
                                    "// open(p, O_TRUNC) in a comment\nconst char* k = \"fopen(p, w)\";\n"),
        })
        self.assertEqual(rc, 0, out)


@unittest.skipUnless(shutil.which(CLANG_FORMAT), "clang-format is not installed")
class CheckFormat(unittest.TestCase):
    def format(self, files):
        with open(STYLE) as f:
            style = f.read()
        with Tree({".clang-format": style, **files}) as root:
            return run([os.path.join(LINT_DIR, "check_format.py"), "--clang-format", CLANG_FORMAT, root])

    def test_formatted_files_pass_and_one_unformatted_file_fails(self):
        good = "int f(int a) { return a + 1; }\n"
        rc, out = self.format({"core/a.cpp": good, "core/b.h": "#pragma once\n"})
        self.assertEqual(rc, 0, out)
        rc, out = self.format({"core/a.cpp": good, "device/c.cpp": "int  g( int a ){return a;}\n"})
        self.assertEqual(rc, 1, out)
        self.assertIn("device/c.cpp: not formatted", out)
        self.assertNotIn("core/a.cpp", out)

    def test_build_trees_are_not_checked(self):
        rc, out = self.format({"core/a.cpp": "int f();\n", "build/dev/gen.cpp": "int  g( ) ;\n"})
        self.assertEqual(rc, 0, out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
