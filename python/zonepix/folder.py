"""Converting a folder tree of maps with dask.distributed, on one machine or a cluster:

    from dask.distributed import Client
    import zonepix.folder
    with Client("tcp://scheduler:8786") as client:       # or Client(LocalCluster(...))
        report = zonepix.folder.convert_folder("maps", scale=4, client=client)
    for path, message in report.failed:
        print(f"{path}: {message}")

or from a shell, `python3 -m zonepix.folder maps 4 [--scheduler tcp://scheduler:8786]`.

Every file below the folder whose name ends in ".map" in any case is converted as
`zonepix NAME SCALE` run in its own folder would: the picture goes beside its map, with the
tool's bytes, through its safe save. The workers must see the folder under the same path (a
shared or network file system on a cluster) and have zonepix installed. Maps are handed out in
batches, a few for every worker thread, so that the scheduler's work per map stays small;
Dask's own progress bar counts the batches. A map that fails is listed with the tool's
message, and never stops the others.
"""

import argparse
import os
import sys
from dataclasses import dataclass, field
from typing import Any, List, Optional, Tuple

import zonepix

# Batches per worker thread: enough to keep every thread busy to the end, few enough that the
# scheduler's cost per batch stays small beside a batch's conversions.
BATCHES_PER_THREAD = 4


@dataclass
class Report:
    """What became of every map: the pictures written, and (map, message) for each failure."""

    converted: List[str] = field(default_factory=list)
    failed: List[Tuple[str, str]] = field(default_factory=list)


def find_maps(folder):
    """Every file below `folder` whose name ends in ".map" in any case, sorted."""
    found = []
    for root, _, files in os.walk(folder):
        found.extend(os.path.join(root, name) for name in files if name.lower().endswith(".map"))
    return sorted(found)


def convert_batch(paths, scale):
    """Converts each map of `paths`; one result (map, picture, failure message) for each."""
    results = []
    for path in paths:
        try:
            results.append((path, zonepix.convert(path, scale=scale), None))
        except (OSError, MemoryError, ValueError) as failure:
            results.append((path, None, str(failure)))
    return results


def _batches(paths, count):
    count = max(1, min(len(paths), count))
    return [paths[i::count] for i in range(count)]


def convert_folder(folder: "zonepix.FileName", scale: int = 4, client: Optional[Any] = None,
                   progress: bool = True) -> Report:
    """Converts every map below `folder` at `scale` on the workers of the dask.distributed
    `client` (the current client when None), showing Dask's progress bar unless `progress`
    is False, and returns a Report, whose paths are absolute."""
    from dask.distributed import get_client
    from dask.distributed import progress as show_progress

    zonepix._scale(scale)
    client = client or get_client()
    # The workers need not share this process's working folder: they are given whole paths.
    paths = find_maps(os.path.abspath(folder))
    threads = sum(client.nthreads().values()) or 1
    futures = client.map(convert_batch, _batches(paths, BATCHES_PER_THREAD * threads),
                         scale=scale, pure=False)
    if progress and futures:
        show_progress(futures, notebook=False)
    report = Report()
    for batch in client.gather(futures):
        for path, picture, failure in batch:
            if failure is None:
                report.converted.append(picture)
            else:
                report.failed.append((path, failure))
    return report


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m zonepix.folder",
        description="Converts every map below FOLDER with dask.distributed.")
    parser.add_argument("folder")
    parser.add_argument("scale", nargs="?", type=int, default=4)
    parser.add_argument("--scheduler", help="a scheduler's address, tcp://HOST:8786; "
                        "without it, a local cluster of one worker process per processor")
    arguments = parser.parse_args(argv)
    from dask.distributed import Client, LocalCluster

    if arguments.scheduler:
        client = Client(arguments.scheduler)
    else:
        client = Client(LocalCluster(n_workers=os.cpu_count() or 1, threads_per_worker=1,
                                     processes=True, dashboard_address=":0"))
    with client:
        report = convert_folder(arguments.folder, arguments.scale, client)
    for path, message in report.failed:
        print(f"{path}: {message}", file=sys.stderr)
    print(f"{len(report.converted)} converted, {len(report.failed)} failed")
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
