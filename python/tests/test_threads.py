"""Many threads at once give what one gives, and draw at the same time."""

import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import zonepix
from conftest import MAPS, random_map

# Many small pictures and a few of full detail, on more threads than processors.
JOBS = [(random_map(100 + i), scale) for i in range(12) for scale in (1, 4, 6)] + [
    (random_map(200 + i), 5) for i in range(3)]
# How many drawings of full detail the lock test runs at most before it gives up.
LOOKED_AT_DRAWINGS = 500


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
    """One thread draws full detail over and over while this one looks whether a drawing is
    under way. The drawing thread marks a drawing under way just before it calls the module and
    clears the mark just after, both while it holds the interpreter's lock, and the switch
    interval is made longer than the test, so that no thread is ever made to give the lock up:
    this thread can find the mark set only by taking the lock while a drawing let it go. It
    looks at every chance it gets, so however late it gets a processor, the next drawing gives
    it one; a drawing that kept the lock gives it none, and the drawings run out."""
    data = MAPS["random"]
    state = {"drawing": False, "seen": False, "drawn": 0}

    def draw():
        while not state["seen"] and state["drawn"] < LOOKED_AT_DRAWINGS:
            state["drawing"] = True
            zonepix.render(data, 5)
            state["drawing"] = False
            state["drawn"] += 1

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        drawer = threading.Thread(target=draw)
        drawer.start()
        while drawer.is_alive() and not state["drawing"]:
            # Lets the lock go, so that the drawer runs its next drawing.
            time.sleep(0)
        state["seen"] = state["drawing"]
        drawer.join()
    finally:
        sys.setswitchinterval(interval)
    assert state["seen"], f"no drawing of {state['drawn']} let this thread take the lock"
