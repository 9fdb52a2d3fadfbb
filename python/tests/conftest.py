"""Pages shared by the package's tests: generated from fixed seeds, no files needed."""

import os

import numpy as np
import pytest

# The library's process-wide protection switch is left to the environment, as bmmtool leaves
# it: crc=True stores a check value whatever it says, and bmm.verify recomputes a stored one.
# Tests of the switch itself start processes of their own with the environment they need.

BILEVEL = ["bw", "mll", "rl32", "rl64"]
ALL_TYPES = ["bw", "mll", "rl32", "gray", "rgb", "cmyk", "rl64", "ycc"]


def bilevel_page(height, width, seed=1):
    """Text-like strokes on white, with a halftoned patch: runs, repeats and literals."""
    rng = np.random.default_rng(seed)
    page = np.zeros((height, width), dtype=np.uint8)
    for _ in range(max(1, height * width // 4000)):
        y, x = rng.integers(0, height), rng.integers(0, width)
        page[y : y + rng.integers(1, 12), x : x + rng.integers(1, 40)] = 1
    yy, xx = np.mgrid[0:height, 0:width]
    patch = (yy < height // 3) & (xx < width // 2)
    page[patch] = ((yy + xx) % 4 == 0)[patch]
    return page


def page_for(t, height, width, seed=1):
    rng = np.random.default_rng(seed)
    if t in BILEVEL:
        return bilevel_page(height, width, seed)
    if t == "gray":
        return rng.integers(0, 256, (height, width), dtype=np.uint8)
    if t == "rgb":
        return rng.integers(0, 256, (height, width, 3), dtype=np.uint8)
    if t == "cmyk":
        return rng.integers(0, 256, (height, width, 4), dtype=np.uint8)
    a, b = (width // 2 + 7) & ~7, (height // 2 + 7) & ~7
    return (
        rng.integers(0, 256, (height, width), dtype=np.uint8),
        rng.integers(0, 256, (b, a), dtype=np.uint8),
        rng.integers(0, 256, (b, a), dtype=np.uint8),
    )


def stored(page):
    """A page's pixels as write() takes them back: its array, or YCC's three planes."""
    return page.planes if page.type == "ycc" else page.pixels


def equal(a, b):
    if isinstance(a, tuple):
        return len(a) == len(b) and all(np.array_equal(x, y) for x, y in zip(a, b))
    return np.array_equal(a, b)


@pytest.fixture
def tmp(tmp_path):
    return tmp_path


def env_without_crc_switch():
    """The environment with the protection switch as a user's shell has it by default."""
    return {k: v for k, v in os.environ.items() if k != "BMM_CRC_ENABLED"}
