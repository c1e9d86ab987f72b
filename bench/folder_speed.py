#!/usr/bin/env python3
"""A folder of maps on every processor: doc/many-maps.md's xargs recipe (without its script that
checks each name first) against its Dask one.

    python3 bench/folder_speed.py BUILD_DIR FOLDER MAPS SCALE [PAIRS]

Makes MAPS random maps in FOLDER (in ten subfolders, names with spaces), then times PAIRS
pairs, in turn: doc/many-maps.md's `find ... -print0 | xargs -0 -n 1 -P $(nproc) sh -c
'cd ... && exec zonepix ...'` with BUILD_DIR's tool, and zonepix.folder.convert_folder on a
dask.distributed LocalCluster of one single-threaded worker process per processor, started
once beforehand (a cluster is started once and kept). Every picture is removed before each run
(untimed), so each run writes new files. Then one run of `python3 -m zonepix.folder FOLDER
SCALE` as a whole process, the cluster's start and end included. Checks that both give the
same pictures.
"""

import hashlib
import os
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path


def make_folder(folder, count):
    generator = random.Random(2026)
    for i in range(count):
        path = Path(folder) / f"part {i % 10}" / f"map {i}.MAP"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(generator.randbytes(22_784))


def clear(folder):
    for path in Path(folder).rglob("*.BMP"):
        path.unlink()


def digest(folder):
    return {str(p.relative_to(folder)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(Path(folder).rglob("*.BMP"))}


def main():
    build, folder, count, scale = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    pairs = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    sys.path.insert(0, os.path.join(build, "python"))
    os.environ["PYTHONPATH"] = os.path.join(build, "python")
    import zonepix.folder
    from dask.distributed import Client, LocalCluster

    tool = os.path.abspath(os.path.join(build, "zonepix"))
    recipe = (f"find {folder!r} -type f -iname '*.map' -print0 | xargs -0 -n 1 -P \"$(nproc)\" "
              f"sh -c 'cd \"${{2%/*}}\" && exec \"$0\" \"${{2##*/}}\" \"$1\"' {tool} {scale}")
    make_folder(folder, count)
    workers = os.cpu_count()
    print(f"{count} maps at scale {scale}, {workers} processors, {pairs} pairs")
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=":0", silence_logs=40)
    client = Client(cluster)
    xargs_times, dask_times, ratios = [], [], []
    for _ in range(pairs):
        clear(folder)
        start = time.perf_counter()
        subprocess.run(["sh", "-c", recipe], check=True, stdout=subprocess.DEVNULL)
        xargs_times.append(time.perf_counter() - start)
        from_tool = digest(folder)
        clear(folder)
        start = time.perf_counter()
        report = zonepix.folder.convert_folder(folder, scale, client, progress=False)
        dask_times.append(time.perf_counter() - start)
        assert not report.failed and len(report.converted) == count
        assert digest(folder) == from_tool, "the pictures differ"
        ratios.append(dask_times[-1] / xargs_times[-1])
    client.close()
    cluster.close()
    clear(folder)
    start = time.perf_counter()
    subprocess.run([sys.executable, "-m", "zonepix.folder", folder, str(scale)], check=True,
                   stdout=subprocess.DEVNULL)
    whole = time.perf_counter() - start
    print(f"xargs -P: median {statistics.median(xargs_times):.3f} s "
          f"({count / statistics.median(xargs_times):.0f} maps/s)")
    print(f"Dask, cluster running: median {statistics.median(dask_times):.3f} s "
          f"({count / statistics.median(dask_times):.0f} maps/s)")
    print(f"Dask / xargs, pair by pair: median {statistics.median(ratios):.3f} "
          f"[{min(ratios):.3f}, {max(ratios):.3f}]")
    print(f"python3 -m zonepix.folder as a whole process, the cluster started in it: {whole:.3f} s")


if __name__ == "__main__":
    main()
