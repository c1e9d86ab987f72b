#!/usr/bin/env python3
"""Saves from many threads of one process against the same saves in turn, through the library.

    python3 bench/save_threads.py BUILD_DIR [ROUNDS]

BUILD_DIR is a build with python/zonepix. Eight maps of random bytes are made in a temporary
folder; each round is a pair of fresh Python processes, interleaved: one has eight threads each
save one picture drawn beforehand (save_bmp) or convert one map (convert) at once, the other
does the same eight in turn on one thread. A process times only its saves or conversions, and
the figure is threads' time over the time in turn, for each round; printed are the median and
the quartiles of the rounds, after the processor.
"""

import os
import statistics
import subprocess
import sys
import tempfile

from processor import processor

ROUND = """
import sys, threading, time, zonepix
folder, scale, kind, how = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
maps = [f"{folder}/map{i}.MAP" for i in range(8)]
pictures = [zonepix.render(zonepix.read_map(m), scale) for m in maps] if kind == "save" else []
def one(i):
    if kind == "save":
        zonepix.save_bmp(f"{folder}/pic{i}.BMP", pictures[i])
    else:
        zonepix.convert(maps[i], f"{folder}/pic{i}.BMP", scale)
start = time.perf_counter()
if how == "threads":
    threads = [threading.Thread(target=one, args=(i,)) for i in range(8)]
    for t in threads: t.start()
    for t in threads: t.join()
else:
    for i in range(8): one(i)
print(f"{(time.perf_counter() - start) * 1000:.3f}")
"""


def timed(env, folder, scale, kind, how):
    done = subprocess.run([sys.executable, "-c", ROUND, folder, str(scale), kind, how],
                          capture_output=True, text=True, check=True, env=env)
    return float(done.stdout)


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    print(f"processor: {processor()}, {os.cpu_count()} logical processors; {rounds} rounds")
    print("what        scale  in turn (ms)  8 threads (ms)  threads / in turn: median [quartiles]")
    with tempfile.TemporaryDirectory() as folder:
        for i in range(8):
            with open(os.path.join(folder, f"map{i}.MAP"), "wb") as out:
                out.write(os.urandom(22784))
        for kind in ("save", "convert"):
            for scale in (4, 5):
                turn, threads, ratios = [], [], []
                for _ in range(rounds):
                    t = timed(env, folder, scale, kind, "turn")
                    p = timed(env, folder, scale, kind, "threads")
                    turn.append(t)
                    threads.append(p)
                    ratios.append(p / t)
                q = statistics.quantiles(ratios, n=4)
                print(f"{kind:<10}  {scale:>5}  {statistics.median(turn):>12.1f}  "
                      f"{statistics.median(threads):>14.1f}  "
                      f"{statistics.median(ratios):.2f} [{q[0]:.2f}, {q[2]:.2f}]")


if __name__ == "__main__":
    main()
