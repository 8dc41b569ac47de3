#!/usr/bin/env python3
"""Measures the CPU time quill spends on music lighting while a tone plays.

Starts a PulseAudio server of its own (a 48-kHz float stereo null sink as the default output,
the native protocol on a socket in a private folder), plays a sine tone into that sink with
pacat, and starts the built program as tools/idle_cpu does (private folders, the automation
channel, the sim host with the chosen sample device; the GTK presenter on an Xvfb of its own
by default). Through the automation channel it makes the device current, opens its music page
and switches music lighting on; the music thread then captures what the sink plays (its
monitor). After a settling time it reads every thread's CPU time over the measuring window:
utime + stime of /proc/PID/task/TID/stat (clock ticks) and the run time of
/proc/PID/task/TID/schedstat (nanoseconds), with each thread's context switches, and prints
the whole as a share of one core.

    tools/music_cpu/music_cpu.py                                # Birch 104S, 440 Hz, GTK on Xvfb
    tools/music_cpu/music_cpu.py --device "Alder 104" --ui headless
    tools/music_cpu/music_cpu.py --scenario sim/scenarios/all-samples.ini

It needs pulseaudio, pactl and pacat (scripts/setup installs them).
"""

import argparse
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tools", "idle_cpu"))
from idle_cpu import Automation, find_exe, sandbox, use_devices_and_ui  # noqa: E402
TITLE = "Quill Music"


def threads(pid):
    """Each thread's name, CPU ticks (utime + stime), run time (ns) and context switches."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat.rsplit(")", 1)[1].split()
            ticks = int(fields[11]) + int(fields[12])
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                run_ns = int(f.read().split()[0])
            sw = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        sw += int(line.split()[1])
            out[tid] = (name, ticks, run_ns, sw)
        except (OSError, ValueError):
            pass  # the thread ended meanwhile
    return out


def start_pulse(root):
    """A private PulseAudio server with a null sink; the environment that reaches it."""
    home, run = os.path.join(root, "home"), os.path.join(root, "run")
    for d in (home, run):
        os.makedirs(d, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=run, PULSE_RUNTIME_PATH=run,
               PULSE_SERVER="unix:" + os.path.join(run, "native"))
    server = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--log-target=stderr",
         "--log-level=error", "-L",
         "module-null-sink sink_name=quill_music rate=48000 format=float32le channels=2",
         "-L", "module-native-protocol-unix auth-anonymous=1"],
        env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(root, "pulse.log"), "w"))
    for _ in range(250):
        if subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            break
        time.sleep(0.02)
    else:
        server.kill()
        sys.exit("music_cpu: the PulseAudio server did not come up")
    subprocess.run(["pactl", "set-default-sink", "quill_music"], env=env, check=True)
    return server, env


def write_tone(path, hz, seconds, level=0.8):
    frame = struct.Struct("<ff")
    with open(path, "wb") as f:
        block = bytearray()
        for i in range(int(48000 * seconds)):
            v = level * math.sin(2 * math.pi * hz * i / 48000.0)
            block += frame.pack(v, v)
            if len(block) >= 1 << 20:
                f.write(block)
                block = bytearray()
        f.write(block)


def point(answer, key):
    """A `settings` answer's point of key (" key=x,y", "*" after it when on), or None."""
    at = answer.find(" " + key)
    if at < 0:
        return None
    word = answer[at + 1 + len(key):].split(" ", 1)[0].split(";", 1)[0]
    on = word.endswith("*")
    x, y = word.rstrip("*").split(",")[:2]
    return int(x), int(y), on


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", help="the quill executable (default: build/release, else build/dev)")
    ap.add_argument("--device", default="Birch 104S", help="the sample device whose music page is shown")
    ap.add_argument("--scenario", help="scenario file of the sim host (default: that device's section only)")
    ap.add_argument("--tone", type=float, default=440.0, help="the tone's frequency in Hz")
    ap.add_argument("--ui", choices=["headless", "xvfb"], default="xvfb")
    ap.add_argument("--seconds", type=float, default=10.0, help="length of the measuring window")
    ap.add_argument("--settle", type=float, default=3.0, help="wait after music lighting went on")
    args = ap.parse_args()
    for tool in ("pulseaudio", "pactl", "pacat"):
        if not shutil.which(tool):
            sys.exit(f"music_cpu: {tool} is not installed (scripts/setup installs it)")

    exe = find_exe(args.exe, "music_cpu")

    tmp, app, desk, data, run, env = sandbox(exe, "quill-music-", TITLE)
    pulse_root = tempfile.mkdtemp(prefix="quill-music-pulse-")
    scenario = args.scenario
    if not scenario:
        # The device's own section of the sample scenario.
        scenario = os.path.join(tmp, "scenario.ini")
        with open(os.path.join(SOURCE, "sim/scenarios/all-samples.ini")) as f:
            text = f.read()
        start = text.find(f"[{args.device}]")
        if start < 0:
            sys.exit(f"music_cpu: no section [{args.device}] in sim/scenarios/all-samples.ini")
        end = text.find("\n[", start + 1)
        with open(scenario, "w") as f:
            f.write(text[start:] if end < 0 else text[start:end + 1])
    server = player = proc = xvfb = None
    out = open(os.path.join(tmp, "out.txt"), "w")
    try:
        server, penv = start_pulse(pulse_root)
        tone = os.path.join(pulse_root, "tone.raw")
        write_tone(tone, args.tone, args.settle + args.seconds + 60)
        player = subprocess.Popen(["pacat", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                                   "--device=quill_music", tone], env=penv)
        env["PULSE_SERVER"] = penv["PULSE_SERVER"]
        xvfb = use_devices_and_ui(env, run, scenario, args.ui)
        proc = subprocess.Popen([exe], env=env, stdout=out, stderr=subprocess.STDOUT)
        auto = Automation(env["QUILL_AUTOMATION"], 30)
        if auto.command(f"wait {TITLE} 30000") != "ok":
            sys.exit("music_cpu: the main window did not appear")
        deadline = time.monotonic() + 30
        answer = auto.command(f"device {args.device}")
        while not answer.startswith("ok") and time.monotonic() < deadline:
            time.sleep(0.2)
            answer = auto.command(f"device {args.device}")
        if not answer.startswith("ok"):
            sys.exit(f"music_cpu: {answer}")
        navi = point(auto.command("settings"), "5@")
        if not navi:
            sys.exit(f"music_cpu: {args.device} has no music page")
        auto.command(f"click {TITLE} {navi[0]} {navi[1]}")
        settings = auto.command("settings")
        switch = point(settings, "music=")
        if "shown=music" not in settings or not switch:
            sys.exit(f"music_cpu: the music page did not show: {settings}")
        if not switch[2]:
            auto.command(f"click {TITLE} {switch[0]} {switch[1]}")
            switch = point(auto.command("settings"), "music=")
        if not switch or not switch[2]:
            sys.exit("music_cpu: music lighting did not go on")
        time.sleep(args.settle)
        hz = os.sysconf("SC_CLK_TCK")
        load0 = os.getloadavg()[0]
        s0, w0 = threads(proc.pid), time.monotonic()
        time.sleep(args.seconds)
        s1, w1 = threads(proc.pid), time.monotonic()
        wall = w1 - w0
        stats = auto.command(f"sim stats {args.device}")
        ticks = sum(v[1] - s0.get(t, (0, 0, 0, 0))[1] for t, v in s1.items())
        run_ns = sum(v[2] - s0.get(t, (0, 0, 0, 0))[2] for t, v in s1.items())
        print(f"{os.path.basename(exe)} ({exe}), ui={args.ui}, {args.device}, {args.tone:g} Hz tone, "
              f"load {load0:.2f} -> {os.getloadavg()[0]:.2f}")
        print(f"over {wall:.1f} s: {run_ns / 1e6:.0f} ms run time (schedstat), {ticks * 1000.0 / hz:.0f} ms "
              f"utime+stime; {100.0 * run_ns / 1e9 / wall:.1f} % of one core")
        print("per thread over the window: context switches, run time in ms")
        for tid in sorted(s1, key=int):
            name, _, ns, sw = s1[tid]
            _, _, ns0, sw0 = s0.get(tid, (name, 0, 0, 0))
            if ns - ns0 > 0 or sw - sw0 > 0:
                print(f"  {tid:>8} {name:<16} {sw - sw0:>6} {(ns - ns0) / 1e6:>8.1f}")
        print("device:", stats)
        auto.command("quit")
        auto.close()
        proc.wait(timeout=20)
    finally:
        for p in (proc, player, server, xvfb):
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM if p is not proc else signal.SIGKILL)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        out.close()
        shutil.rmtree(tmp, ignore_errors=True)
        shutil.rmtree(pulse_root, ignore_errors=True)


if __name__ == "__main__":
    main()
