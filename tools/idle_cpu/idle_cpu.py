#!/usr/bin/env python3
"""Measures the CPU time quill spends while it sits idle after start-up.

Starts the built program in a private program folder, data folder, desktop and runtime folder
(headless, or with the GTK presenter on an Xvfb of its own), waits until the main window is
visible through the automation channel, lets start-up settle, then reads the process's CPU time
(utime + stime of /proc/PID/stat, in clock ticks) and each thread's context switches and run time
(/proc/PID/task/TID/schedstat, in nanoseconds) over the measuring window, and at its end the
resident memory (VmRSS, split into anonymous, file-backed and shared pages).
An idle program uses no CPU and its threads do not wake up; a thread that wakes up periodically
shows as a switch count that grows with the window.

    tools/idle_cpu/idle_cpu.py                          # hidraw backend, headless, 10 s
    tools/idle_cpu/idle_cpu.py --hid sim                # sim host with every sample device
    tools/idle_cpu/idle_cpu.py --ui xvfb --seconds 20   # GTK presenter on Xvfb
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
TITLE = "Quill Idle"


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields after the command name: state is field 3, utime 14 and stime 15 (1-based).
    return int(fields[11]) + int(fields[12])


def resident_kib(pid):
    """VmRSS and its split (anonymous, file-backed, shared memory) from /proc/PID/status, in KiB."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile", "RssShmem"):
                out[key] = int(rest.split()[0])
    return out


def thread_switches(pid):
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            sw = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        sw += int(line.split()[1])
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                run_ns = int(f.read().split()[0])
            out[tid] = (name, sw, run_ns)
        except OSError:
            pass  # the thread ended meanwhile
    return out


class Automation:
    def __init__(self, path, timeout_s):
        deadline = time.monotonic() + timeout_s
        while True:
            try:
                self.s = socket.socket(socket.AF_UNIX)
                self.s.connect(path)
                break
            except OSError:
                self.s.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.f = self.s.makefile("rw")

    def command(self, line):
        self.f.write(line + "\n")
        self.f.flush()
        return self.f.readline().strip()

    def close(self):
        self.f.close()
        self.s.close()


def start_xvfb(run):
    r, w = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(run, "xvfb.log"), "w"))
    os.close(w)
    with os.fdopen(r) as f:
        display = f.readline().strip()
    if not display:
        xvfb.kill()
        sys.exit("idle_cpu: Xvfb did not start")
    return xvfb, ":" + display


def sandbox(exe, prefix, title=TITLE):
    """A private program folder, desktop, data and runtime folder for one run of exe, and the
    environment that points quill at them (with its automation channel)."""
    tmp = tempfile.mkdtemp(prefix=prefix)
    app, desk, data, run = (os.path.join(tmp, d) for d in ("app", "desk", "data", "run"))
    # The build's program folder holds the generated skins beside links to the source's data files;
    # the copy follows the links.
    built = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(exe))), "data")
    shutil.copytree(built if os.path.isdir(built) else os.path.join(SOURCE, "data"), app)
    for d in (desk, data, run):
        os.makedirs(d, mode=0o700)
    cfg = os.path.join(app, "Cfg.ini")
    with open(cfg) as f:
        lines = [f"Title={title}\n" if l.startswith("Title=") else l for l in f]
    with open(cfg, "w") as f:
        f.writelines(lines)
    env = dict(os.environ, QUILL_APPDIR=app, XDG_DESKTOP_DIR=desk, XDG_DATA_HOME=data, XDG_RUNTIME_DIR=run,
               QUILL_AUTOMATION=os.path.join(run, "auto.sock"))
    return tmp, app, desk, data, run, env


def find_exe(given, tool):
    """The quill executable: the one given, else the release build's, else the dev build's."""
    exe = given
    if not exe:
        for b in ("release", "dev"):
            p = os.path.join(SOURCE, "build", b, "app", "quill")
            if os.access(p, os.X_OK):
                exe = p
                break
    if not exe or not os.access(exe, os.X_OK):
        sys.exit(f"{tool}: no quill executable; build first or pass --exe")
    return exe


def add_quill_args(ap):
    """The options every measurement of a quill start takes: the program, its devices, its presenter."""
    ap.add_argument("--exe", help="the quill executable (default: build/release, else build/dev)")
    ap.add_argument("--hid", choices=["hidraw", "sim"], default="hidraw")
    ap.add_argument("--scenario", default=os.path.join(SOURCE, "sim/scenarios/all-samples.ini"),
                    help="scenario file of the sim host")
    ap.add_argument("--ui", choices=["headless", "xvfb"], default="headless")


def end_quill(proc, xvfb, out, tmp):
    """Kills the program if it is still running, stops its Xvfb and removes its folders."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGKILL)
        proc.wait()
    if xvfb:
        xvfb.terminate()
        xvfb.wait()
    out.close()
    shutil.rmtree(tmp, ignore_errors=True)


def use_devices_and_ui(env, run, scenario, ui):
    """Sets env for the sim host with that scenario (None: no device, the hidraw backend) and the
    presenter (ui "xvfb": GTK on an Xvfb of its own, returned to be stopped; else headless)."""
    for k in ("QUILL_HID", "QUILL_SIM", "QUILL_HID_TRACE"):
        env.pop(k, None)
    if scenario:
        env.update(QUILL_HID="sim", QUILL_SIM=os.path.abspath(scenario))
    xvfb = None
    if ui == "xvfb":
        xvfb, display = start_xvfb(run)
        env.update(QUILL_UI="gtk", DISPLAY=display)
    else:
        env["QUILL_UI"] = "headless"
    # The sanitizers of a dev build must not add a leak check at exit.
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    return xvfb


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_quill_args(ap)
    ap.add_argument("--seconds", type=float, default=10.0, help="length of the measuring window")
    ap.add_argument("--settle", type=float, default=3.0, help="wait after the window is visible")
    args = ap.parse_args()

    exe = find_exe(args.exe, "idle_cpu")

    tmp, app, desk, data, run, env = sandbox(exe, "quill-idle-")
    xvfb = use_devices_and_ui(env, run, args.scenario if args.hid == "sim" else None, args.ui)

    out = open(os.path.join(tmp, "out.txt"), "w")
    proc = subprocess.Popen([exe], env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        auto = Automation(env["QUILL_AUTOMATION"], 30)
        answer = auto.command(f"wait {TITLE} 30000")
        if answer != "ok":
            sys.exit(f"idle_cpu: the main window did not appear: {answer}")
        if args.hid == "sim":
            print("devices:", auto.command("sim list"))
        time.sleep(args.settle)
        hz = os.sysconf("SC_CLK_TCK")
        t0, s0, w0 = cpu_ticks(proc.pid), thread_switches(proc.pid), time.monotonic()
        time.sleep(args.seconds)
        t1, s1, w1 = cpu_ticks(proc.pid), thread_switches(proc.pid), time.monotonic()
        ms = (t1 - t0) * 1000.0 / hz
        print(f"{os.path.basename(exe)} ({exe}), hid={args.hid}, ui={args.ui}")
        print(f"CPU time over {w1 - w0:.1f} s: {ms:.0f} ms (utime+stime, {1000.0 / hz:.0f} ms ticks)")
        run_us = sum(v[2] - s0.get(t, (0, 0, 0))[2] for t, v in s1.items()) / 1000.0
        print(f"run time of the threads (schedstat): {run_us:.0f} us")
        rss = resident_kib(proc.pid)
        print("resident memory: " + ", ".join(f"{k} {v / 1024.0:.1f} MiB" for k, v in rss.items()))
        print("per thread over the window: context switches, run time in us")
        for tid in sorted(s1, key=int):
            name, sw, ns = s1[tid]
            _, sw0, ns0 = s0.get(tid, (name, 0, 0))
            print(f"  {tid:>8} {name:<16} {sw - sw0:>6} {(ns - ns0) / 1000.0:>10.0f}")
        auto.command("quit")
        auto.close()
        proc.wait(timeout=20)
    finally:
        end_quill(proc, xvfb, out, tmp)


if __name__ == "__main__":
    main()
