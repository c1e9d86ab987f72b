#!/usr/bin/env python3
"""Saves from many threads of one process against the same saves in turn, through the library.

    python3 bench/save_threads.py BUILD_DIR [ROUNDS] [--before BEFORE_BUILD_DIR]
                                  [--only KIND:SCALE ...] [--folder DIR]

BUILD_DIR is a build with python/zonepix. Eight maps of random bytes are made in a temporary
folder (in DIR if given: its file system decides whether full detail, scale 5, is drawn
straight into each picture's file); each round is a pair of fresh Python processes,
interleaved: one has eight threads each save one picture drawn beforehand (save_bmp) or
convert one map (convert) at once, the other does the same eight in turn on one thread. A
process times only its saves or conversions, and the figure is threads' time over the time in
turn, for each round; printed are the median and the quartiles of the rounds, after the
processor. With --before, the same pairs of BEFORE_BUILD_DIR (the library before a change) run
in the same rounds, in an order that turns round by round, and the round-by-round ratios of
the two builds' times on eight threads and in turn are printed too. --only measures only the
kinds and scales named (convert:5 is full detail converted).
"""

import argparse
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


def timed(build, folder, scale, kind, how):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    done = subprocess.run([sys.executable, "-c", ROUND, folder, str(scale), kind, how],
                          capture_output=True, text=True, check=True, env=env)
    return float(done.stdout)


def summary(ratios):
    q = statistics.quantiles(ratios, n=4)
    return f"{statistics.median(ratios):.2f} [{q[0]:.2f}, {q[2]:.2f}]"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("rounds", nargs="?", type=int, default=9)
    parser.add_argument("--before")
    parser.add_argument("--only", nargs="*")
    parser.add_argument("--folder")
    arguments = parser.parse_args()
    builds = {"after": arguments.build}
    if arguments.before:
        builds = {"before": arguments.before, "after": arguments.build}
    cases = [(kind, scale) for kind in ("save", "convert") for scale in (4, 5)]
    if arguments.only:
        cases = [(kind, int(scale)) for kind, scale in
                 (only.split(":") for only in arguments.only)]
    rounds = arguments.rounds
    print(f"processor: {processor()}, {os.cpu_count()} logical processors; {rounds} rounds")
    print("build   what        scale  in turn (ms)  8 threads (ms)  "
          "threads / in turn: median [quartiles]")
    with tempfile.TemporaryDirectory(dir=arguments.folder) as folder:
        for i in range(8):
            with open(os.path.join(folder, f"map{i}.MAP"), "wb") as out:
                out.write(os.urandom(22784))
        for kind, scale in cases:
            times = {name: {"turn": [], "threads": []} for name in builds}
            for round_number in range(rounds):
                names = list(builds)
                if round_number % 2:
                    names.reverse()
                for name in names:
                    for how in ("turn", "threads"):
                        times[name][how].append(timed(builds[name], folder, scale, kind, how))
            for name in builds:
                turn, threads = times[name]["turn"], times[name]["threads"]
                ratios = [p / t for p, t in zip(threads, turn)]
                print(f"{name:<6}  {kind:<10}  {scale:>5}  {statistics.median(turn):>12.1f}  "
                      f"{statistics.median(threads):>14.1f}  {summary(ratios)}")
            if len(builds) == 2:
                for how in ("turn", "threads"):
                    ratios = [a / b for a, b in zip(times["after"][how], times["before"][how])]
                    print(f"after / before, {kind} {scale} "
                          f"{'in turn' if how == 'turn' else 'on 8 threads'}: {summary(ratios)}")


if __name__ == "__main__":
    main()
