"""Hostile streams raise BmmError; they never crash the process or give a wrong array."""

import io
import os
import pathlib
import warnings

import numpy as np
import pytest

from PIL import Image

import bmm
import bmm.pillow  # noqa: F401 - registers the plugin
from conftest import ALL_TYPES, page_for

ROOT = pathlib.Path(os.environ.get("BMM_TEST_DATA", pathlib.Path(__file__).parents[2]))
CRASHER_DIRS = [ROOT / "ctlrsvc/bmm/format/fuzz/crashers", ROOT / "tools/bmmtool/fuzz/crashers"]


def every_reader(data):
    """Runs each reading call on `data`; each must either succeed or raise BmmError."""
    for call in (
        lambda: bmm.read(data),
        lambda: bmm.read(data, packed=True),
        lambda: list(bmm.iter_bands(data, 7)),
        lambda: bmm.read_info(data),
        lambda: bmm.verify(data),
    ):
        try:
            call()
        except bmm.BmmError:
            pass
    # Through Pillow: refused at open (not a stream, beyond Pillow's pixel limit) or at load.
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", Image.DecompressionBombWarning)
            Image.open(io.BytesIO(bytes(data)), formats=["BMM"]).load()
    except (OSError, Image.DecompressionBombError):
        pass


def crashers():
    files = [p for d in CRASHER_DIRS if d.is_dir() for p in sorted(d.rglob("*"))
             if p.is_file() and not p.name.startswith(".")]
    return files or [None]


@pytest.mark.parametrize("path", crashers(), ids=lambda p: f"{p.parent.name}/{p.name}" if p else "none")
def test_fuzz_crashers_raise_or_read(path):
    if path is None:
        pytest.skip("no crashers in the tree")
    every_reader(path.read_bytes())


@pytest.mark.parametrize("t", ALL_TYPES)
def test_truncated_and_damaged_streams(t):
    data = bmm.write(None, page_for(t, 64, 64), type=t)
    rng = np.random.default_rng(7)
    for cut in sorted({0, 1, 3, 4, 15, 16, 23, 24, len(data) // 2, len(data) - 1}):
        every_reader(data[:cut])
        if t not in ("bw", "gray", "rgb", "ycc", "cmyk"):
            with pytest.raises(bmm.BmmError):
                bmm.read(data[:cut])
    for _ in range(50):
        damaged = bytearray(data)
        for i in rng.integers(0, len(damaged), 4):
            damaged[i] = rng.integers(0, 256)
        every_reader(bytes(damaged))


def test_compressed_damage_raises_with_the_report():
    # Every token an up copy: the first one reaches above the first row.
    data = bytearray(bmm.write(None, page_for("rl32", 256, 256), type="rl32"))
    data[24:] = b"\x20" * (len(data) - 24)
    with pytest.raises(bmm.BmmError) as e:
        bmm.read(bytes(data))
    assert e.value.reports and e.value.reports[0].startswith("Damaged rl data")


def test_unknown_layout_names_the_file(tmp_path):
    p = tmp_path / "notes.txt"
    p.write_bytes(b"hello, world")
    with pytest.raises(bmm.BmmError, match="notes.txt"):
        bmm.read(p)
    with pytest.raises(bmm.BmmError, match="missing.bmm"):
        bmm.read(tmp_path / "missing.bmm")
