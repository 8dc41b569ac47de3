#!/usr/bin/env python3
"""The fuzz campaign against a stand-in target that leaks as an instrumented one would: the leak
is found unless the caller turns leak detection off himself; a sanitizer's report in its output is
a finding even when it exits 0.

The stand-in takes the place of fuzz_xml in a build folder of its own. Like a libFuzzer program
under LeakSanitizer it writes leak-<hash> under its -artifact_prefix and exits 1, unless the
ASAN_OPTIONS it was started with turn detect_leaks off.

    test_campaign.py <path of campaign.py>
"""

import os
import subprocess
import sys
import tempfile
import unittest

CAMPAIGN = sys.argv.pop(1) if len(sys.argv) > 1 else None

STAND_IN = r"""#!/bin/sh
prefix=
for a in "$@"; do
  case "$a" in -artifact_prefix=*) prefix="${a#-artifact_prefix=}";; esac
done
printf '%s\n' "$@" > "${prefix}args.txt"
echo "#2 DONE cov: 3 ft: 4 corp: 1/1b exec/s: 2"
# A report of another thread that the process's end cut short: printed, no input, status 0.
if [ -n "$STAND_IN_REPORT" ]; then
  printf '%s\n' "$STAND_IN_REPORT"
  exit 0
fi
# As the sanitizer reads its options: the last detect_leaks= decides.
leaks=1
IFS=:
for o in $ASAN_OPTIONS; do
  case "$o" in detect_leaks=*) leaks="${o#detect_leaks=}";; esac
done
[ "$leaks" = 0 ] && exit 0
echo "==1==ERROR: LeakSanitizer: detected memory leaks"
printf 'x' > "${prefix}leak-0123abcd"
exit 1
"""


class CampaignLeaks(unittest.TestCase):
    def run_campaign(self, asan_options, flags=(), report=None):
        with tempfile.TemporaryDirectory() as tmp:
            target = os.path.join(tmp, "build", "tests", "fuzz", "fuzz_xml")
            os.makedirs(os.path.dirname(target))
            with open(target, "w") as f:
                f.write(STAND_IN)
            os.chmod(target, 0o755)
            env = {k: v for k, v in os.environ.items() if k != "ASAN_OPTIONS"}
            if asan_options is not None:
                env["ASAN_OPTIONS"] = asan_options
            if report is not None:
                env["STAND_IN_REPORT"] = report
            out = os.path.join(tmp, "out")
            proc = subprocess.run([sys.executable, CAMPAIGN, "--time", "1", "--build", os.path.join(tmp, "build"),
                                   "--out", out, *flags, "fuzz_xml"], env=env, capture_output=True, text=True,
                                  timeout=60)
            with open(os.path.join(out, "summary.md")) as f:
                summary = f.read()
            with open(os.path.join(out, "fuzz_xml", "args.txt")) as f:
                self.args = f.read().splitlines()
            return proc.returncode, summary, proc.stdout + proc.stderr

    def test_leaks_are_found_unless_the_caller_turns_them_off(self):
        cases = [
            # ASAN_OPTIONS, a leak reported
            (None, True),
            ("verify_asan_link_order=0", True),
            ("detect_leaks=1:verify_asan_link_order=0", True),
            ("detect_leaks=0", False),
            ("verify_asan_link_order=0:detect_leaks=0", False),
            ("detect_leaks=1:detect_leaks=0", False),
            ("detect_leaks=0:detect_leaks=1", True),
        ]
        for options, leak in cases:
            with self.subTest(ASAN_OPTIONS=options):
                rc, summary, output = self.run_campaign(options)
                row = [line for line in summary.splitlines() if line.startswith("| fuzz_xml ")]
                self.assertEqual(len(row), 1, summary + output)
                self.assertEqual("leak-0123abcd" in row[0], leak, summary + output)
                self.assertEqual(rc, 1 if leak else 0, summary + output)

    def test_a_sanitizer_report_is_a_finding_whatever_the_exit_status(self):
        cases = [
            # what the target printed before it exited 0, a finding
            ("==7==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020", True),
            ("==7==ERROR: LeakSanitizer: detected memory leaks", True),
            ("/src/a.cpp:3:5: runtime error: signed integer overflow", True),
            ("stat::number_of_executed_units: 2", False),
        ]
        for report, found in cases:
            with self.subTest(report=report):
                rc, summary, output = self.run_campaign("detect_leaks=0", report=report)
                row = [line for line in summary.splitlines() if line.startswith("| fuzz_xml ")]
                self.assertEqual(len(row), 1, summary + output)
                self.assertEqual(row[0].endswith("| none |"), not found, summary + output)
                self.assertEqual(rc, 1 if found else 0, summary + output)

    def test_libfuzzers_own_flags_reach_the_target_after_its_defaults(self):
        self.run_campaign("detect_leaks=0")
        self.assertIn("-max_len=4096", self.args)  # the target's own default
        self.assertTrue(any(a.startswith("-dict=") and a.endswith("fuzz_xml.dict") for a in self.args), self.args)
        self.run_campaign("detect_leaks=0", ["-use_value_profile=1", "-max_len=100", "-dict=/x/other.dict"])
        self.assertIn("-use_value_profile=1", self.args)
        # The caller's length comes after the default (libFuzzer takes the last), his dictionary alone.
        self.assertGreater(self.args.index("-max_len=100"), self.args.index("-max_len=4096"))
        self.assertEqual([a for a in self.args if a.startswith("-dict=")], ["-dict=/x/other.dict"])


if __name__ == "__main__":
    if not CAMPAIGN:
        sys.exit("usage: test_campaign.py <campaign.py>")
    unittest.main()
