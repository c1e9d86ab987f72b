"""Many threads at once give what one gives, and draw at the same time."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import zonepix
from conftest import MAPS, random_map

# Many small pictures and a few of full detail, on more threads than processors.
JOBS = [(random_map(100 + i), scale) for i in range(12) for scale in (1, 4, 6)] + [
    (random_map(200 + i), 5) for i in range(3)]


def test_many_threads_give_the_same_arrays_and_files_as_one(tmp_path):
    alone = [zonepix.render(data, scale) for data, scale in JOBS]
    files = [zonepix.bmp_bytes(words) for words in alone]

    def job(index):
        data, scale = JOBS[index]
        words = zonepix.render(data, scale)
        path = tmp_path / f"{index}.BMP"
        zonepix.save_bmp(path, words)
        return words, path.read_bytes()

    with ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(job, range(len(JOBS))))
    for index, (words, saved) in enumerate(together):
        assert np.array_equal(words, alone[index]), index
        assert saved == files[index], index


def test_drawing_lets_other_threads_run():
    """Another thread notes the time over and over while one drawing of full detail runs: had
    the drawing held the interpreter's lock, no note could fall within it."""
    data = MAPS["random"]
    started = threading.Event()
    stop = threading.Event()
    notes = []

    def note_the_time():
        started.set()
        while not stop.is_set():
            notes.append(time.perf_counter())

    noter = threading.Thread(target=note_the_time)
    noter.start()
    started.wait()
    time.sleep(0.01)
    begin = time.perf_counter()
    zonepix.render(data, 5)
    end = time.perf_counter()
    stop.set()
    noter.join()
    within = [t for t in notes if begin < t < end]
    assert len(within) > 10, (len(within), end - begin)
