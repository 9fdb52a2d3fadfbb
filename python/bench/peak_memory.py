"""Peak memory of loading a page through the bmm package, beside Pillow's PNG load of it.

    PYTHONPATH=build/release/python/package /usr/bin/python3 python/bench/peak_memory.py [DIR]

Writes text-like bilevel pages of A4 at 600 and 1200 dpi (and a gray page of the same size)
into DIR (a temporary folder by default) as MLL, rl32, uncompressed bw and PNG streams, then
loads each in a fresh interpreter and prints the peak resident size and what the load added
to the interpreter with NumPy, Pillow and bmm imported (bmm.read on one thread and on four). The peak is the interpreter's VmHWM,
which is getrusage's ru_maxrss for a process started from a shell; a child of this script
would inherit this script's ru_maxrss across the exec. An
uncompressed stream is memory-mapped: its pages count in the resident size while they are
read.
"""

import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

import bmm

PAGES = {"600 dpi": (4992, 7040), "1200 dpi": (9984, 14048)}

MEASURE = """
import sys
from PIL import Image
import bmm, bmm.pillow
def peak():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:")) // 1024
Image.MAX_IMAGE_PIXELS = None
how, path = sys.argv[1], sys.argv[2]
base = peak()
if how == "read":
    bmm.read(path, max_pixels=None)
elif how == "read4":
    bmm.read(path, threads=4, max_pixels=None)  # decoded straight into the array
else:
    Image.open(path).load()
print(peak(), peak() - base)
"""


def text_page(width: int, height: int) -> np.ndarray:
    rng = np.random.default_rng(1)
    page = np.zeros((height, width), np.uint8)
    for _ in range(height * width // 4000):
        y, x = rng.integers(0, height), rng.integers(0, width)
        page[y : y + rng.integers(1, 12), x : x + rng.integers(1, 40)] = 1
    return page


def measure(how: str, path: str) -> str:
    out = subprocess.run([sys.executable, "-c", MEASURE, how, path], check=True, capture_output=True, text=True)
    peak, added = out.stdout.split()
    return f"{peak:>6} MB  (+{added} MB)"


def main() -> None:
    folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="bmm-memory-")
    print(f"{'page':9} {'stream':14} {'Image.open().load()':>24} {'bmm.read':>24} {'bmm.read(threads=4)':>24}")
    for name, (w, h) in PAGES.items():
        page = text_page(w, h)
        stem = os.path.join(folder, name.replace(" ", ""))
        files = {t: f"{stem}.{t}.bmm" for t in ("mll", "rl32", "bw")}
        for t, path in files.items():
            bmm.write(path, page, type=t)
        Image.fromarray(page == 0).save(f"{stem}.png")
        gray = np.random.default_rng(2).integers(0, 256, (h // 8, w // 8), dtype=np.uint8).repeat(8, 0).repeat(8, 1)
        bmm.write(f"{stem}.gray.bmm", gray, type="gray")
        Image.fromarray(gray).save(f"{stem}.gray.png")
        del page, gray
        for t, path in files.items():
            print(f"{name:9} {t:14} {measure('pillow', path):>24} {measure('read', path):>24} {measure('read4', path):>24}")
        print(f"{name:9} {'PNG (Pillow)':14} {measure('pillow', stem + '.png'):>24}")
        print(f"{name:9} {'gray':14} {measure('pillow', stem + '.gray.bmm'):>24} {measure('read', stem + '.gray.bmm'):>24}")
        print(f"{name:9} {'gray PNG':14} {measure('pillow', stem + '.gray.png'):>24}")


if __name__ == "__main__":
    main()
