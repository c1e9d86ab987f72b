#!/usr/bin/env python3
"""Drawing from Python against the tool's own drawing, both in process and into fresh pages.

    python3 bench/python_speed.py BUILD_DIR MAP [BLOCKS [ROUNDS]]

BUILD_DIR is a build of the bench preset, with zonepix_render_timer and python/zonepix. For each
scale, BLOCKS blocks run in turn, each a fresh process of the tool's drawing
(zonepix_render_timer: the colour tables, then render_image into a new picture) and a fresh
Python process (zonepix.render(data, scale) into a new array, dropped before the next), ROUNDS
rounds each. The first round of each process is left out (its code and the map are not yet in
memory); a block's figure is the median of the others, and the ratio is Python's over the
tool's, block by block. Prints the processor first.
"""

import os
import statistics
import subprocess
import sys

from processor import processor

PYTHON_ROUNDS = """
import sys, time, zonepix
data = zonepix.read_map(sys.argv[1])
scale = int(sys.argv[2])
for _ in range(int(sys.argv[3])):
    start = time.perf_counter()
    words = zonepix.render(data, scale)
    end = time.perf_counter()
    del words
    print(f"{(end - start) * 1000:.4f}")
"""


def times(command, env=None):
    done = subprocess.run(command, capture_output=True, text=True, check=True, env=env)
    return [float(line) for line in done.stdout.split()][1:]


def main():
    build, map_path = sys.argv[1], sys.argv[2]
    blocks = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 6
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    print(f"processor: {processor()}, {os.cpu_count()} logical processors; "
          f"{blocks} blocks of {rounds} rounds (the first left out)")
    print("scale  tool (ms)  Python (ms)  Python / tool: median [min, max] of the blocks")
    for scale in (5, 6, 4, 1):
        tool, python, ratios = [], [], []
        for _ in range(blocks):
            t = statistics.median(times([os.path.join(build, "zonepix_render_timer"), map_path,
                                         str(scale), str(rounds)]))
            p = statistics.median(times([sys.executable, "-c", PYTHON_ROUNDS, map_path,
                                         str(scale), str(rounds)], env))
            tool.append(t)
            python.append(p)
            ratios.append(p / t)
        print(f"{scale:5}  {statistics.median(tool):9.3f}  {statistics.median(python):11.3f}  "
              f"{statistics.median(ratios):.3f} [{min(ratios):.3f}, {max(ratios):.3f}]")


if __name__ == "__main__":
    main()
