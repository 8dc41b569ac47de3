#!/usr/bin/env python3
"""Compares quill's start-up, memory and idle CPU with other programs in one interleaved run.

On an Xvfb of its own, each round starts every variant once, in turn: quill with the GTK
presenter and no device, with three sample keyboards and with every sample device (the sim host),
a minimal GTK 3 window built from minimal_window.c as the neutral reference, and every program
given with --reference. For each start it takes the time from the start to the first mapped
top-level window (map_wait.c, built on the fly with cc and libX11), then the CPU time of the
program and its children from 3 to 13 s after the map, and their resident memory at the end
(anonymous / file-backed / shared). The first round warms the caches and is not counted.

    tools/startcmp/startcmp.py                                  # quill's variants and the minimal window
    tools/startcmp/startcmp.py --reference other='other-program --flag' --reference ...
    tools/startcmp/startcmp.py --rounds 4 --warmup 1 --exe build/release/app/quill
    tools/startcmp/startcmp.py --only-quill --exe base=../base/build/release/app/quill --exe new=build/release/app/quill

Given --exe more than once (NAME=PATH), every build's variants run in each round, side by side.
The CPU time to the map is the program's and its children's when the window appeared.

A reference is any command that maps a window; it runs with a private HOME and XDG folders.
"""

import argparse
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tools", "idle_cpu"))
from idle_cpu import start_xvfb  # noqa: E402
THREE_KEYBOARDS = ("Alder 104", "Birch 104S", "Cedar 104F")


def build_helpers(tmp):
    mw, mini = os.path.join(tmp, "map_wait"), os.path.join(tmp, "minimal_window")
    subprocess.run(["cc", "-O2", "-o", mw, os.path.join(HERE, "map_wait.c"), "-lX11"], check=True)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0"], check=True, capture_output=True,
                           text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", mini, os.path.join(HERE, "minimal_window.c")] + flags, check=True)
    return mw, mini


def scenario_of(sections, tmp):
    """A scenario file with those sections of all-samples.ini."""
    out, keep = [], False
    with open(os.path.join(SOURCE, "sim/scenarios/all-samples.ini")) as f:
        for line in f:
            if line.startswith("["):
                keep = line.strip()[1:-1] in sections
            if keep:
                out.append(line)
    path = os.path.join(tmp, "three-keyboards.ini")
    with open(path, "w") as f:
        f.writelines(out)
    return path


def tree(pid):
    """pid and every descendant."""
    children = {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(p))
        except (OSError, IndexError, ValueError):
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def cpu_ticks(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total


def resident_kib(pids):
    out = {"VmRSS": 0, "RssAnon": 0, "RssFile": 0, "RssShmem": 0}
    for p in pids:
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key in out:
                        out[key] += int(rest.split()[0])
        except OSError:
            pass
    return out


class Variant:
    def __init__(self, name, argv, env):
        self.name, self.argv, self.env = name, argv, env
        self.maps, self.cpu, self.rss, self.startcpu = [], [], [], []


def quill_env(exe, tmp, name, scenario):
    app = os.path.join(tmp, "app-" + name)
    built = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(exe))), "data")
    shutil.copytree(built if os.path.isdir(built) else os.path.join(SOURCE, "data"), app)
    env = {"QUILL_APPDIR": app, "QUILL_UI": "gtk", "QUILL_HID": "sim", "QUILL_SIM": scenario}
    return env


def run_once(v, mw, display, tmp, args, counted):
    home = tempfile.mkdtemp(prefix="home-", dir=tmp)
    for d in ("data", "config", "cache", "desk", "run"):
        os.makedirs(os.path.join(home, d), mode=0o700)
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_DESKTOP_DIR=os.path.join(home, "desk"), XDG_RUNTIME_DIR=os.path.join(home, "run"))
    for k in ("QUILL_HID", "QUILL_SIM", "QUILL_UI", "QUILL_AUTOMATION", "QUILL_HID_TRACE", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    env.update(v.env)
    log = open(os.path.join(tmp, "log-" + v.name.replace(" ", "_") + ".txt"), "a")
    proc = subprocess.Popen([mw, str(args.timeout * 1000)] + v.argv, env=env, stdout=subprocess.PIPE,
                            stderr=log, text=True, start_new_session=True)
    try:
        line = proc.stdout.readline().split()
        if not line or line[0] != "mapped":
            print(f"  {v.name}: no window ({' '.join(line)})")
            return
        mapped_at, ms, pid = time.monotonic(), float(line[1]), int(line[2])
        startcpu = cpu_ticks(tree(pid)) * 1000.0 / os.sysconf("SC_CLK_TCK")
        time.sleep(max(0.0, mapped_at + args.idle_from - time.monotonic()))
        t0 = cpu_ticks(tree(pid))
        time.sleep(max(0.0, mapped_at + args.idle_to - time.monotonic()))
        pids = tree(pid)
        t1 = cpu_ticks(pids)
        rss = resident_kib(pids)
        idle = (t1 - t0) * 1000.0 / os.sysconf("SC_CLK_TCK")
        print(f"  {v.name}: map {ms:.0f} ms (CPU {startcpu:.0f} ms), idle CPU {idle:.0f} ms, "
              f"RSS {rss['VmRSS'] / 1024.0:.1f} MiB" + ("" if counted else " (warm-up)"))
        if counted:
            v.maps.append(ms)
            v.startcpu.append(startcpu)
            v.cpu.append(idle)
            v.rss.append(rss)
    finally:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
        log.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", action="append", default=[], metavar="[NAME=]PATH",
                    help="the quill executable (default: the release build's); repeatable, each named")
    ap.add_argument("--reference", action="append", default=[], metavar="NAME=COMMAND",
                    help="another program to compare with (repeatable)")
    ap.add_argument("--rounds", type=int, default=4, help="counted rounds")
    ap.add_argument("--warmup", type=int, default=1, help="rounds run first and not counted")
    ap.add_argument("--idle-from", type=float, default=3.0, help="start of the idle window after the map, s")
    ap.add_argument("--idle-to", type=float, default=13.0, help="end of the idle window after the map, s")
    ap.add_argument("--timeout", type=float, default=30.0, help="longest wait for a window, s")
    ap.add_argument("--only-quill", action="store_true", help="leave out the minimal reference window")
    args = ap.parse_args()

    builds = []
    for e in args.exe or [os.path.join(SOURCE, "build", "release", "app", "quill")]:
        name, _, path = e.partition("=") if "=" in e else ("quill", "", e)
        path = os.path.abspath(path)
        if not os.access(path, os.X_OK):
            sys.exit(f"startcmp: no quill executable at {path}; build the release preset or pass --exe")
        builds.append((name, path))
    if len({n for n, _ in builds}) != len(builds):
        sys.exit("startcmp: name each --exe (NAME=PATH) differently")

    tmp = tempfile.mkdtemp(prefix="quill-startcmp-")
    mw, mini = build_helpers(tmp)
    empty = os.path.join(tmp, "no-device.ini")
    open(empty, "w").close()
    three = scenario_of(THREE_KEYBOARDS, tmp)
    everything = os.path.join(SOURCE, "sim/scenarios/all-samples.ini")
    variants = []
    for kind, tag, scenario in (("no device", "none", empty), ("three keyboards", "three", three),
                                ("all samples", "all", everything)):
        for name, exe in builds:
            variants.append(Variant(f"{name}, {kind}", [exe], quill_env(exe, tmp, f"{name}-{tag}", scenario)))
    refs = []
    if not args.only_quill:
        refs.append(Variant("minimal GTK window", [mini], {}))
    for r in args.reference:
        name, _, command = r.partition("=")
        if not command:
            sys.exit(f"startcmp: --reference wants NAME=COMMAND, not {r}")
        refs.append(Variant(name, shlex.split(command), {}))
    variants += refs

    with open("/proc/loadavg") as f:
        load_before = f.read().split()[:3]
    xvfb, display = start_xvfb(tmp)
    try:
        for rnd in range(args.warmup + args.rounds):
            counted = rnd >= args.warmup
            print(f"round {rnd + 1 - args.warmup if counted else 'warm-up'}")
            for v in variants:
                run_once(v, mw, display, tmp, args, counted)
    finally:
        xvfb.terminate()
        xvfb.wait()
    with open("/proc/loadavg") as f:
        load_after = f.read().split()[:3]

    print(f"\n{args.rounds} rounds after {args.warmup} warm-up, load {' '.join(load_before)} -> "
          f"{' '.join(load_after)}, {os.cpu_count()} cores; medians (min-max)")
    print("| variant | start -> map | CPU to the map | RSS (anon/file/shm) | idle CPU, "
          f"{args.idle_from:.0f}-{args.idle_to:.0f} s after the map |" + "".join(f" vs {r.name} |" for r in refs))
    print("|---|---|---|---|---|" + "---|" * len(refs))
    for v in variants:
        if not v.maps:
            print(f"| {v.name} | no window | | | |" + " |" * len(refs))
            continue
        m = statistics.median(v.maps)
        rss = {k: statistics.median(r[k] for r in v.rss) / 1024.0 for k in v.rss[0]}
        ratios = "".join(f" {m / statistics.median(r.maps):.2f}x |" if r.maps else " |" for r in refs)
        print(f"| {v.name} | {m:.0f} ms ({min(v.maps):.0f}-{max(v.maps):.0f}) | "
              f"{statistics.median(v.startcpu):.0f} ms | {rss['VmRSS']:.1f} MiB "
              f"({rss['RssAnon']:.1f}/{rss['RssFile']:.1f}/{rss['RssShmem']:.1f}) | "
              f"{statistics.median(v.cpu):.0f} ms |" + ratios)
    shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
