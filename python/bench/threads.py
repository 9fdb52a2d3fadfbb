"""bmm.read on several threads beside one, on a 1200 dpi page made from a 600 dpi one.

    PYTHONPATH=build/release/python/package taskset -c 0-3 /usr/bin/python3 \\
        python/bench/threads.py PAGE.pbm[.gz] [ROUNDS]

Scales the page 2x with netpbm's pnmscale (a gray picture, made bilevel again at 128),
writes it as MLL and rl32 (with their check values, as bmm.write does by default) and times
bmm.read(data) against bmm.read(data, threads=4), the page unpacked to one byte a pixel and
packed as stored, in paired rounds (one of each, alternating which goes first), printing each
median and their ratio. Pin the process to four cores (taskset) so the threads have them.
"""

import gzip
import statistics
import subprocess
import sys
import time

import numpy as np

import bmm


def page_at_1200_dpi(path: str) -> np.ndarray:
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        pbm = f.read()
    pgm = subprocess.run(["pnmscale", "2"], input=pbm, capture_output=True, check=True).stdout
    # P5 header: magic, width, height, maxval, then one byte a pixel.
    fields, at = [], 0
    while len(fields) < 4:
        while pgm[at : at + 1].isspace():
            at += 1
        end = at
        while not pgm[end : end + 1].isspace():
            end += 1
        fields.append(pgm[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    gray = np.frombuffer(pgm, np.uint8, width * height, at + 1).reshape(height, width)
    # The MLL type takes widths and heights of whole 32s.
    return np.ascontiguousarray(gray[: height // 32 * 32, : width // 32 * 32])


def timed(call) -> float:
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main() -> None:
    path = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    gray = page_at_1200_dpi(path)
    print(f"page {gray.shape[1]} x {gray.shape[0]} from {path}, {rounds} paired rounds")
    for t in ("mll", "rl32"):
        data = bmm.write(None, gray, type=t, threshold=128)
        assert np.array_equal(bmm.read(data, max_pixels=None).pixels, bmm.read(data, threads=4, max_pixels=None).pixels)
        for packed in (False, True):
            one, four = [], []
            for r in range(rounds):
                pair = [(one, 1), (four, 4)] if r % 2 == 0 else [(four, 4), (one, 1)]
                for times, threads in pair:
                    times.append(timed(lambda: bmm.read(data, packed=packed, threads=threads, max_pixels=None)))
            a, b = statistics.median(one), statistics.median(four)
            print(f"{t:5} {'packed' if packed else 'pixels':6} {len(data) / 1e6:6.2f} MB  threads=1 {a * 1e3:7.2f} ms  "
                  f"threads=4 {b * 1e3:7.2f} ms  ratio {a / b:.2f}x")


if __name__ == "__main__":
    main()
