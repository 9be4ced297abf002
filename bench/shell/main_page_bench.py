#!/usr/bin/env python3
"""Start to "main page loaded": the app against a bare GTK + WebKitGTK
program on an empty page (bare_webview), started alternately on one display.

Run on a desktop of its own, by hand (never by ctest):

  src/shell/virtual_desktop.sh python3 bench/shell/main_page_bench.py \
      build/release/src/shell/velmo build/release/bench/bare_webview [--runs 10]

Each start is timed two ways: from the spawn to the line on standard error
(what a person waits for, the loading of shared libraries included), and
the program's own figure (milliseconds since its main began). Every
program's first start is left out (cold caches); the rest are warm starts
with the same home, as a person's second start is.
"""
import argparse
import math
import os
import selectors
import signal
import subprocess
import sys
import time

MARK = "main page loaded"


def one_start(program, limit_s=120.0):
    """(wall ms from spawn to the mark, the program's own ms)."""
    env = dict(os.environ, VELMO_TIMINGS="1")
    begun = time.monotonic()
    child = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        chooser = selectors.DefaultSelector()
        chooser.register(child.stderr, selectors.EVENT_READ)
        while time.monotonic() - begun < limit_s:
            if not chooser.select(timeout=1.0):
                continue
            line = child.stderr.readline()
            if not line:
                raise RuntimeError(f"{program} ended before its page loaded")
            if line.rstrip().endswith("ms  " + MARK):
                wall = (time.monotonic() - begun) * 1000.0
                own = float(line.split("]")[1].split("ms")[0])
                return wall, own
        raise RuntimeError(f"{program} loaded no page within {limit_s} s")
    finally:
        # The process group: the web view's helper processes go with it.
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        time.sleep(0.3)  # the session bus lets go of the app's name


def percentile(samples, fraction):
    ordered = sorted(samples)
    rank = min(len(ordered) - 1, math.ceil(fraction * len(ordered)) - 1)
    return ordered[max(0, rank)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("app")
    parser.add_argument("bare")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    programs = {"app": args.app, "bare": args.bare}
    samples = {name: [] for name in programs}
    for name, program in programs.items():
        one_start(program)  # cold: left out
    for _ in range(args.runs):
        for name, program in programs.items():
            samples[name].append(one_start(program))
    for name in programs:
        walls = [w for w, _ in samples[name]]
        owns = [o for _, o in samples[name]]
        print(f"{name:5} n={len(walls):3}  spawn→mark p50 {percentile(walls, 0.5):7.1f} ms "
              f"p99 {percentile(walls, 0.99):7.1f} ms   own p50 {percentile(owns, 0.5):7.1f} ms")
    app_p50 = percentile([w for w, _ in samples["app"]], 0.5)
    bare_p50 = percentile([w for w, _ in samples["bare"]], 0.5)
    print(f"app / bare (spawn→mark p50): {app_p50 / bare_p50:.2f}×  (target: at most 1.2×)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
