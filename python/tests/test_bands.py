import threading

import numpy as np
import pytest

import bmm
from conftest import ALL_TYPES, equal, page_for


def whole(t, bands):
    return np.concatenate(bands, axis=0)


@pytest.mark.parametrize("lines", [1, 7, 256, 1000], ids=lambda n: f"bands{n}")
@pytest.mark.parametrize("t", [t for t in ALL_TYPES if t != "ycc"])
def test_bands_read_what_read_gives(t, lines):
    pixels = page_for(t, 320, 128)
    data = bmm.write(None, pixels, type=t)
    bands = list(bmm.iter_bands(data, lines))
    assert all(len(b) == lines for b in bands[:-1])
    assert equal(whole(t, bands), pixels)


@pytest.mark.parametrize("t", [t for t in ALL_TYPES if t != "ycc"])
def test_band_writer_writes_what_write_writes(t, tmp):
    pixels = page_for(t, 320, 128)
    path = tmp / "bands.bmm"
    with bmm.BandWriter(path, t, 128, 320) as w:
        for first in range(0, 320, 64):
            w.write(pixels[first : first + 64])
    assert path.read_bytes() == bmm.write(None, pixels, type=t)


def test_unfinished_page_raises():
    w = bmm.BandWriter(None, "rl32", 64, 64)
    w.write(np.zeros((10, 64), np.uint8))
    with pytest.raises(bmm.BmmError):
        w.close()


def test_too_many_lines_raise():
    w = bmm.BandWriter(None, "gray", 8, 8)
    with pytest.raises(bmm.BmmError):
        w.write(np.zeros((9, 8), np.uint8))


def test_threads_at_once():
    pages = {t: page_for(t, 256, 256, seed=i) for i, t in enumerate(["mll", "rl32", "gray", "cmyk"])}
    errors = []

    def work(t):
        try:
            for _ in range(5):
                data = bmm.write(None, pages[t], type=t)
                assert equal(bmm.read(data).pixels, pages[t])
                assert equal(whole(t, list(bmm.iter_bands(data, 100))), pages[t])
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append((t, e))

    threads = [threading.Thread(target=work, args=(t,)) for t in pages for _ in range(2)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not errors


def test_ycc_scanlines_carry_the_planes_back():
    """YCC bands are the library's scanlines (luminance row, then chroma bytes); written back
    band by band they give the stream write() gives."""
    planes = page_for("ycc", 40, 48)
    data = bmm.write(None, planes, type="ycc")
    lines = np.concatenate(list(bmm.iter_bands(data, 3)), axis=0)
    assert lines.shape == (40, 48 + 2 * 24)
    assert np.array_equal(lines[:, :48], planes[0])
    with bmm.BandWriter(None, "ycc", 48, 40) as w:
        w.write(lines[:17])
        w.write(lines[17:])
    assert w.data == data
