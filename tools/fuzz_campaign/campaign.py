#!/usr/bin/env python3
"""Fuzzes every target of the fuzz build for a while, several at a time, and sums up what it found.

Each target runs as a libFuzzer program for --time seconds on a fresh corpus folder of its own,
started from its seed corpus (seeds/<target>/ of the build) and its regression inputs
(tests/fuzz/regress/<target>/), with its dictionary (tests/fuzz/dict/<target>.dict) when it has
one. Everything a run leaves goes to <out>/<target>/: the corpus it grew, its output (log.txt) and
the inputs that failed (crash-*, leak-*, timeout-*, oom-*, slow-unit-*); a sanitizer report in the
output counts as a finding too, whatever the target's exit status. At the end a table gives
each target's executions, coverage (cov: edges, ft: features), corpus size and findings; it is also
written to <out>/summary.md. The exit status is 1 when any target found something or did not run.

    cmake --preset fuzz && cmake --build --preset fuzz -j4
    tools/fuzz_campaign/campaign.py --time 600 -j 4                 # every target, 10 minutes each
    tools/fuzz_campaign/campaign.py --time 60 fuzz_image fuzz_xml   # two of them, a minute each

The targets are those of tests/fuzz/CMakeLists.txt (its fuzz_targets list) unless named.

libFuzzer's own flags (-name=value) given on the command line go to every target, after the
campaign's and a target's defaults (TARGET_FLAGS), so that they win; a -dict= given replaces the
targets' own dictionaries:

    tools/fuzz_campaign/campaign.py --time 600 -j 3 -use_value_profile=1 -max_len=4096 fuzz_xml
"""

import argparse
import concurrent.futures
import datetime
import glob
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
FINDINGS = ("crash-", "leak-", "timeout-", "oom-", "slow-unit-")
# A sanitizer's report in the log is a finding whatever the exit status: a report from another
# thread can be cut short by the process ending, with status 0 and no input written.
REPORT = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:")
# A target's own libFuzzer flags: an input length that keeps its inputs fast where its seeds are
# large documents (the large ones are seeds or regression inputs, run whole by the fuzz tests).
TARGET_FLAGS = {
    "fuzz_xml": ["-max_len=4096"],
    "fuzz_ui_texts": ["-max_len=4096"],
}


def all_targets():
    text = open(os.path.join(SOURCE, "tests", "fuzz", "CMakeLists.txt")).read()
    m = re.search(r"set\(fuzz_targets\s+([^)]*)\)", text)
    if not m:
        sys.exit("campaign: no fuzz_targets list in tests/fuzz/CMakeLists.txt")
    return m.group(1).split()


def last_status(log):
    """The figures of the last status line libFuzzer printed, and its final statistics."""
    out = {}
    for line in log.splitlines():
        m = re.match(r"#(\d+)\s+\w+\s+(.*)", line)
        if m:
            out["execs"] = int(m.group(1))
            for key in ("cov", "ft", "corp", "exec/s"):
                k = re.search(re.escape(key) + r": (\d+)", m.group(2))
                if k:
                    out[key] = int(k.group(1))
        m = re.match(r"stat::number_of_executed_units: (\d+)", line)
        if m:
            out["execs"] = int(m.group(1))
        m = re.match(r"stat::peak_rss_mb: (\d+)", line)
        if m:
            out["rss"] = int(m.group(1))
    return out


def run_one(name, args, out):
    folder = os.path.join(out, name)
    corpus = os.path.join(folder, "corpus")
    os.makedirs(corpus)
    exe = os.path.join(args.build, "tests", "fuzz", name)
    result = {"name": name, "status": "ok", "findings": []}
    if not os.access(exe, os.X_OK):
        result["status"] = "not built"
        return result
    cmd = [exe, f"-max_total_time={args.time}", f"-timeout={args.timeout}", f"-rss_limit_mb={args.rss_limit_mb}",
           "-print_final_stats=1", f"-artifact_prefix={folder}/"]
    dictionary = os.path.join(SOURCE, "tests", "fuzz", "dict", name + ".dict")
    given = args.fuzzer_flags
    if os.path.exists(dictionary) and not any(f.startswith("-dict=") for f in given):
        cmd.append(f"-dict={dictionary}")
    # libFuzzer takes the last of a flag given twice: the caller's come last.
    cmd += TARGET_FLAGS.get(name, []) + given
    cmd.append(corpus)
    for extra in (os.path.join(args.build, "tests", "fuzz", "seeds", name),
                  os.path.join(SOURCE, "tests", "fuzz", "regress", name)):
        if os.path.isdir(extra):
            cmd.append(extra)
    env = dict(os.environ)
    # Leaks are findings unless the caller's own ASAN_OPTIONS say otherwise: the sanitizer takes
    # the last value of an option, so the campaign's goes first and any of the caller's wins.
    options = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = "detect_leaks=1" + (":" + options if options else "")
    env.setdefault("QUILL_SOURCE_DIR", SOURCE)
    started = time.monotonic()
    with open(os.path.join(folder, "log.txt"), "w") as log:
        log.write(" ".join(cmd) + "\n")
        log.flush()
        # Its own folder as the working folder: what a target leaves there stays with its run.
        proc = subprocess.run(cmd, cwd=folder, stdout=log, stderr=subprocess.STDOUT, env=env)
    result["seconds"] = round(time.monotonic() - started)
    result["rc"] = proc.returncode
    with open(os.path.join(folder, "log.txt"), errors="replace") as log:
        text = log.read()
    result.update(last_status(text))
    result["findings"] = sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, "*"))
                                if os.path.basename(p).startswith(FINDINGS))
    if REPORT.search(text):
        result["findings"].append("sanitizer report in log.txt")
    result["corpus_files"] = len(os.listdir(corpus))
    if result["findings"]:
        result["status"] = "found"
    elif proc.returncode != 0:
        result["status"] = f"exit {proc.returncode}"
    return result


def table(results):
    rows = ["| target | seconds | executions | exec/s | cov | ft | corpus | findings |",
            "| --- | ---: | ---: | ---: | ---: | ---: | ---: | --- |"]
    for r in results:
        execs = r.get("execs", 0)
        rate = execs // max(1, r.get("seconds", 0)) if execs else 0
        found = ", ".join(r["findings"]) if r["findings"] else ("none" if r["status"] == "ok" else r["status"])
        rows.append(f"| {r['name']} | {r.get('seconds', 0)} | {execs} | {rate} | {r.get('cov', '')} | "
                    f"{r.get('ft', '')} | {r.get('corpus_files', '')} | {found} |")
    return "\n".join(rows) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("targets", nargs="*", help="targets to run (default: every target of the fuzz build)")
    parser.add_argument("--build", default=os.path.join(SOURCE, "build", "fuzz"), help="the fuzz build folder")
    parser.add_argument("--time", type=int, default=600, help="seconds per target (default 600)")
    parser.add_argument("-j", "--jobs", type=int, default=4, help="targets run at a time (default 4)")
    parser.add_argument("--timeout", type=int, default=60, help="seconds one input may take (default 60)")
    parser.add_argument("--rss-limit-mb", type=int, default=2048, help="memory one target may take (default 2048)")
    parser.add_argument("--out", help="folder for the runs (default <build>/campaign/<date and time>)")
    args, rest = parser.parse_known_args()
    # libFuzzer's flags are one word each, -name=value; anything else is a mistake.
    args.fuzzer_flags = [a for a in rest if re.fullmatch(r"-[a-z_]+=.*", a)]
    wrong = [a for a in rest if a not in args.fuzzer_flags]
    if wrong:
        parser.error("unrecognised arguments: " + " ".join(wrong))
    targets = args.targets or all_targets()
    unknown = [t for t in targets if t not in all_targets()]
    if unknown:
        sys.exit("campaign: no such target: " + " ".join(unknown))
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    out = os.path.abspath(args.out or os.path.join(args.build, "campaign", stamp))
    os.makedirs(out, exist_ok=True)
    for name in targets:
        if os.path.exists(os.path.join(out, name)):
            sys.exit(f"campaign: {os.path.join(out, name)} exists; every run starts on a fresh corpus")
    print(f"campaign: {len(targets)} targets, {args.time} s each, {args.jobs} at a time, into {out}", flush=True)
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        running = {pool.submit(run_one, name, args, out): name for name in targets}
        for done in concurrent.futures.as_completed(running):
            r = done.result()
            results.append(r)
            print(f"campaign: {r['name']}: {r['status']}, {r.get('execs', 0)} executions, cov {r.get('cov', '?')}, "
                  f"ft {r.get('ft', '?')}" + (f", {' '.join(r['findings'])}" if r["findings"] else ""), flush=True)
    results.sort(key=lambda r: targets.index(r["name"]))
    summary = table(results)
    with open(os.path.join(out, "summary.md"), "w") as f:
        f.write(summary)
    print(summary, end="")
    return 0 if all(r["status"] == "ok" for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
