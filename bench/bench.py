#!/usr/bin/env python3
"""Times the built programs over repeated runs: median wall and CPU time and
peak resident memory, each against its floor. A benchmark, not a test: the
machine may be shared and noisy, so it reports medians and ratios and fails
nothing.

    bench/bench.py [BUILD_DIR] [--runs N]     (default build/ci, 5 and 10x5 runs)

Peak memory is read through GNU time (Debian package `time`): a child forked
straight from this interpreter would inherit its resident size as a floor.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

SIGNAL_LOCK_CHECK_FLOOR_S = 3.52  # two 1 s handler waits, 10 ms + 10 ms + 1.5 s pauses
EMPTY_PROCESS = "/bin/true"
GNU_TIME = "/usr/bin/time"


def run_once(argv):
    """Runs argv once; returns its wall s and CPU s, failing on a non-zero exit."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} exited with {os.waitstatus_to_exitcode(status)}")
    return wall, usage.ru_utime + usage.ru_stime


def peak_kib(argv):
    """Peak resident KiB of one run, measured by GNU time."""
    result = subprocess.run([GNU_TIME, "-f", "%M", *argv], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True, check=True)
    return int(result.stderr.split()[-1])


def measure(argv, runs):
    """Runs argv `runs` times; returns lists of wall s, CPU s and peak RSS KiB."""
    walls, cpus = zip(*(run_once(argv) for _ in range(runs)))
    peaks = [peak_kib(argv) for _ in range(min(runs, 5))]
    return walls, cpus, peaks


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", nargs="?", default="build/ci")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = Path(args.build_dir)

    rows = []
    signal = measure([str(build / "signal_lock_check/signal_lock_check")], args.runs)
    rows.append(("signal_lock_check", signal, statistics.median(signal[0]) / SIGNAL_LOCK_CHECK_FLOOR_S,
                 f"{SIGNAL_LOCK_CHECK_FLOOR_S:.2f} s of fixed waits"))
    # Short runs are noisier: take more of them.
    short_runs = args.runs * 10
    empty = measure([EMPTY_PROCESS], short_runs)
    order = measure([str(build / "lock_order_check/lock_order_check")], short_runs)
    rows.append(("lock_order_check", order, statistics.median(order[0]) / statistics.median(empty[0]),
                 f"{EMPTY_PROCESS}"))
    rows.append((EMPTY_PROCESS, empty, 1.0, "itself"))

    print("| program | runs | median wall | median CPU | peak RSS | wall / floor | floor |")
    print("|---|---|---|---|---|---|---|")
    for name, (walls, cpus, peaks), ratio, floor in rows:
        print(f"| `{name}` | {len(walls)} | {statistics.median(walls) * 1000:.2f} ms "
              f"| {statistics.median(cpus) * 1000:.2f} ms | {max(peaks) / 1024:.2f} MiB "
              f"| {ratio:.4f} | {floor} |")


if __name__ == "__main__":
    main()
