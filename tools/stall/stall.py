#!/usr/bin/env python3
"""Measures how long the UI thread stays away from its messages after the first window shows.

Starts the built program as tools/idle_cpu does (private folders, the automation channel; with
--ui xvfb the GTK presenter on an Xvfb of its own, with --hid sim every sample device), waits
until the main window is visible, then for --seconds sends one `windows` command every 20 ms.
That command runs on the UI thread, so each answer's round trip is how long the UI thread took
to come back to its queue: a paint, a page made or a device's window set up in one go shows as
a long round trip. Prints the longest round trips with their time after the window showed, and
how many passed the limit (50 ms by default; the exit status is 1 when any did).

    tools/stall/stall.py --hid sim --ui xvfb            # every sample device, GTK on Xvfb
    tools/stall/stall.py --hid sim --ui xvfb --rounds 3
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tools", "idle_cpu"))
from idle_cpu import Automation, add_quill_args, end_quill, find_exe, sandbox, use_devices_and_ui  # noqa: E402
TITLE = "Quill Stall"


def one_round(exe, args):
    tmp, app, desk, data, run, env = sandbox(exe, "quill-stall-", TITLE)
    xvfb = use_devices_and_ui(env, run, args.scenario if args.hid == "sim" else None, args.ui)
    out = open(os.path.join(tmp, "out.txt"), "w")
    start = time.monotonic()
    proc = subprocess.Popen([exe], env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        auto = Automation(env["QUILL_AUTOMATION"], 30)
        if auto.command(f"wait {TITLE} 30000") != "ok":
            sys.exit("stall: the main window did not appear")
        shown = time.monotonic()
        trips = []  # (seconds after the window showed, round trip in ms)
        tick = shown
        while True:
            t0 = time.monotonic()
            if t0 - shown >= args.seconds:
                break
            answer = auto.command("windows")
            t1 = time.monotonic()
            if not answer.startswith("ok"):
                sys.exit(f"stall: {answer}")
            trips.append((t0 - shown, (t1 - t0) * 1000.0))
            # The next command 20 ms after the last one was due, or at once after a long answer.
            tick = max(tick + 0.020, t1)
            time.sleep(max(0.0, tick - time.monotonic()))
        auto.command("quit")
        auto.close()
        proc.wait(timeout=20)
        if args.log:
            shutil.copy(os.path.join(tmp, "out.txt"), args.log)
        return shown - start, trips
    finally:
        end_quill(proc, xvfb, out, tmp)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_quill_args(ap)
    ap.add_argument("--seconds", type=float, default=10.0, help="how long to measure after the window shows")
    ap.add_argument("--limit", type=float, default=50.0, help="round trips longer than this (ms) count as stalls")
    ap.add_argument("--rounds", type=int, default=1, help="start the program this many times")
    ap.add_argument("--log", help="keep the program's output of the last round in this file")
    args = ap.parse_args()

    exe = find_exe(args.exe, "stall")

    print(f"{exe}, hid={args.hid}, ui={args.ui}, load {os.getloadavg()[0]:.2f}")
    over = 0
    for r in range(args.rounds):
        to_window, trips = one_round(exe, args)
        longest = sorted(trips, key=lambda t: -t[1])[:5]
        stalls = [t for t in trips if t[1] > args.limit]
        over += len(stalls)
        ms = sorted(t[1] for t in trips)
        print(f"round {r + 1}: window after {to_window * 1000:.0f} ms; {len(trips)} round trips, "
              f"median {ms[len(ms) // 2]:.1f} ms, longest " +
              ", ".join(f"{d:.1f} ms at {at:.2f} s" for at, d in longest) +
              f"; {len(stalls)} over {args.limit:.0f} ms")
    print(f"load {os.getloadavg()[0]:.2f}")
    sys.exit(1 if over else 0)


if __name__ == "__main__":
    main()
