#!/usr/bin/env python3
"""The fixed cost of a run at every reduced scale: two builds of the tool against one floor.

    python3 bench/fixed_cost.py BEFORE_BUILD AFTER_BUILD FLOOR_BUILD [ROUNDS [CPU]]

Each *_BUILD is a build of the bench preset. In each round, in an order that turns round by
round, one fresh process each of: BEFORE's zonepix, AFTER's zonepix (each on the same map of
random bytes) and FLOOR's zonepix_baseline of the same picture size (the picture allocated,
written once and saved through the save of that build), all pinned to processor CPU (3).
A process is timed from its start to its reaping. Mode `replace`: each program's previous
output is left for it to replace; mode `new`: it is removed just before (not timed). Printed:
the processor, then for each scale and mode the median wall times and the medians and
quartiles of the round-by-round ratios.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

from processor import processor


def timed(command, output, mode, folder):
    if mode == "new":
        try:
            os.remove(os.path.join(folder, output))
        except FileNotFoundError:
            pass
    start = time.perf_counter_ns()
    subprocess.run(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    return (time.perf_counter_ns() - start) / 1e6


def summary(ratios):
    q1, median, q3 = statistics.quantiles(ratios, n=4, method="inclusive")
    return f"{median:.3f} [{q1:.3f}, {q3:.3f}]"


def main():
    before, after, floor = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 120
    cpu = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    os.sched_setaffinity(0, {cpu})
    scales = []
    listed = subprocess.run([os.path.join(after, "zonepix_bench_maps"), "scales"],
                            capture_output=True, text=True, check=True).stdout
    for line in listed.splitlines():
        fields = line.split()
        if "full-detail" not in fields:
            scales.append((int(fields[0]), fields[1], fields[2]))
    print(f"processor: {processor()}; pinned to processor {cpu}; {rounds} rounds")
    print("scale mode     before ms  after ms  floor ms  before/floor          "
          "after/floor           after/before")
    with tempfile.TemporaryDirectory(dir="/tmp") as folder:
        subprocess.run([os.path.join(after, "zonepix_bench_maps"), "map", "7",
                        os.path.join(folder, "random.MAP")], check=True)
        with open(os.path.join(folder, "random.MAP"), "rb") as source:
            data = source.read()
        with open(os.path.join(folder, "before.MAP"), "wb") as copy:
            copy.write(data)
        for scale, width, height in scales:
            programs = {
                "before": ([os.path.join(before, "zonepix"), "before", str(scale)], "before.BMP"),
                "after": ([os.path.join(after, "zonepix"), "random", str(scale)], "random.BMP"),
                "floor": ([os.path.join(floor, "zonepix_baseline"), width, height, "floor.BMP"],
                          "floor.BMP"),
            }
            order = list(programs)
            for mode in ("replace", "new"):
                times = {name: [] for name in programs}
                for name, (command, output) in programs.items():
                    for _ in range(3):  # warm-up, not counted
                        timed(command, output, mode, folder)
                for round_number in range(rounds):
                    turn = order[round_number % 3:] + order[:round_number % 3]
                    for name in turn:
                        command, output = programs[name]
                        times[name].append(timed(command, output, mode, folder))
                ratio = lambda a, b: [x / y for x, y in zip(times[a], times[b])]
                print(f"{scale:>5} {mode:<8} {statistics.median(times['before']):>9.3f} "
                      f"{statistics.median(times['after']):>9.3f} "
                      f"{statistics.median(times['floor']):>9.3f}  "
                      f"{summary(ratio('before', 'floor')):<21} "
                      f"{summary(ratio('after', 'floor')):<21} "
                      f"{summary(ratio('after', 'before'))}", flush=True)


if __name__ == "__main__":
    main()
