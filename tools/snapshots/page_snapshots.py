#!/usr/bin/env python3
"""Saves a picture of every page of every sample device, to compare two builds pixel for pixel.

Runs the built program headless with every sample device of the sim host (a private program
folder, data folder and desktop), makes each device current in turn, clicks each of its
navigation buttons and saves the main window's pixels as `<device>-<page>.png` in the output
folder. Pages with a running lighting preview or animation change from one run to the next;
run it twice on one build to see which.

    tools/snapshots/page_snapshots.py --out /tmp/before
    tools/snapshots/page_snapshots.py --out /tmp/after
    cmp -s ... or: tools/snapshots/page_snapshots.py --compare /tmp/before /tmp/after
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tools", "idle_cpu"))
from idle_cpu import Automation, sandbox  # noqa: E402
TITLE = "Quill Pages"
DEVICES = ["Alder 104", "Birch 104S", "Cedar 104F", "Dune 104W", "Elm 104R", "Fir 104C", "Gale M25", "Fir M2C"]


def field(answer, key):
    """A field of a `settings` answer; the navigation list runs up to the next field."""
    at = answer.find(" " + key + "=")
    if at < 0:
        return ""
    at += len(key) + 2
    ends = [answer.find(n, at) for n in (" close=", " music=", " badge=", " battery=", " tip=", " strip=")]
    ends = [e for e in ends if e >= 0]
    end = min(ends) if key == "navi" and ends else answer.find(" ", at)
    return answer[at:] if end < 0 else answer[at:end]


def snapshots(exe, out, scenario, settle):
    os.makedirs(out, exist_ok=True)
    tmp, app, desk, data, run, env = sandbox(exe, "quill-pages-", TITLE)
    env.update(QUILL_UI="headless", QUILL_HID="sim", QUILL_SIM=os.path.abspath(scenario))
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    log = open(os.path.join(tmp, "out.txt"), "w")
    proc = subprocess.Popen([exe], env=env, stdout=log, stderr=subprocess.STDOUT)
    names = []
    try:
        auto = Automation(env["QUILL_AUTOMATION"], 30)
        if auto.command(f"wait {TITLE} 30000") != "ok":
            sys.exit("page_snapshots: the main window did not appear")
        # Devices behind receivers come a moment after the window, and each arrival becomes current:
        # wait until every one is there.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if not any("is not connected" in auto.command(f"device {d}") for d in DEVICES):
                break
            time.sleep(0.2)
        time.sleep(settle)
        for dev in DEVICES:
            answer = auto.command(f"device {dev}")
            for _ in range(3):
                if answer.startswith("ok"):
                    break
                time.sleep(1)
                answer = auto.command(f"device {dev}")
            if not answer.startswith("ok"):
                print(f"{dev}: {answer}")
                continue
            settings = auto.command("settings")
            deadline = time.monotonic() + 20
            while not settings.startswith(f"ok {dev} ") and time.monotonic() < deadline:
                time.sleep(0.05)
                settings = auto.command("settings")
            if not settings.startswith(f"ok {dev} "):
                print(f"{dev}: its window did not become current: {settings}")
                continue
            time.sleep(settle)
            navi = field(auto.command("settings"), "navi").split()
            for button in navi:
                kind, _, at = button.rstrip("*").partition("@")
                x, y = at.split(",")
                auto.command(f"click {TITLE} {x} {y}")
                time.sleep(settle)
                now = auto.command("settings")
                if os.environ.get("PAGES_DEBUG"):
                    print(now)
                shown = field(now, "shown").replace("/", "_")
                name = f"{dev.replace(' ', '_')}-{kind}-{shown}.png"
                answer = auto.command(f"snapshot {TITLE} {os.path.join(out, name)}")
                if not answer.startswith("ok"):
                    print(f"{name}: {answer}")
                names.append(name)
        auto.command("quit")
        proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
        log.close()
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{len(names)} pictures in {out}")


def compare(a, b):
    same = differ = 0
    for name in sorted(set(os.listdir(a)) | set(os.listdir(b))):
        pa, pb = os.path.join(a, name), os.path.join(b, name)
        if not (os.path.exists(pa) and os.path.exists(pb)):
            print(f"only in one: {name}")
            differ += 1
        elif open(pa, "rb").read() == open(pb, "rb").read():
            same += 1
        else:
            print(f"differs: {name}")
            differ += 1
    print(f"{same} equal, {differ} differ")
    return differ == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", default=os.path.join(SOURCE, "build", "dev", "app", "quill"))
    ap.add_argument("--scenario", default=os.path.join(SOURCE, "sim/scenarios/all-samples.ini"))
    ap.add_argument("--settle", type=float, default=0.5, help="wait after each step, seconds")
    ap.add_argument("--out", help="folder for the pictures")
    ap.add_argument("--compare", nargs=2, metavar="FOLDER", help="compare two folders of pictures byte for byte")
    args = ap.parse_args()
    if args.compare:
        sys.exit(0 if compare(*args.compare) else 1)
    if not args.out:
        ap.error("--out or --compare")
    snapshots(args.exe, args.out, args.scenario, args.settle)


if __name__ == "__main__":
    main()
