import threading

import numpy as np
import pytest

import bmm
from conftest import ALL_TYPES, equal, page_for, stored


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


# Rows a band writer refuses, each before anything is copied: a row of the wrong width wrote
# past the writer's buffer (a crash), narrower rows were padded, 1-D arrays dropped.
WRONG_ROWS = [
    ("gray", np.zeros((8, 100), np.uint8), "expected shape (lines, 64), not (8, 100)"),
    ("gray", np.zeros((64, 64, 3), np.uint8), "expected shape (lines, 64), not (64, 64, 3)"),
    ("gray", np.zeros(64, np.uint8), "expected shape (lines, 64), not (64,)"),
    ("gray", np.zeros((2, 32), np.uint8), "expected shape (lines, 64), not (2, 32)"),
    ("rgb", np.zeros((8, 64), np.uint8), "expected shape (lines, 64, 3), not (8, 64)"),
    ("cmyk", np.zeros((8, 64, 3), np.uint8), "expected shape (lines, 64, 4), not (8, 64, 3)"),
    ("ycc", np.zeros((8, 64), np.uint8), "expected shape (lines, 128), not (8, 64)"),
    ("mll", np.zeros((8, 8), np.uint8), "expected shape (lines, 64), not (8, 8)"),
    ("gray", np.zeros((8, 64), np.float64), "expected uint8 samples, not float64"),
    ("rl32", np.full((8, 64), 255, np.uint8), "pixel (0, 0) is 255"),
    ("gray", np.zeros((9, 64), np.uint8), "9 rows given where the page needs 8 more"),
    ("gray", None, "expected uint8 samples, not object"),
]


@pytest.mark.parametrize("t, rows, text", WRONG_ROWS, ids=[f"{c[0]}-{c[2][:36]}" for c in WRONG_ROWS])
def test_wrong_rows_are_refused_and_the_page_goes_on(t, rows, text):
    height = 32 if t in ("mll", "rl32") else 8
    page = page_for(t, height, 64) if t != "ycc" else None
    w = bmm.BandWriter(None, t, 64, height)
    with pytest.raises(bmm.BmmError) as e:
        w.write(rows)
    assert text in str(e.value)
    if page is not None:  # nothing of the refused rows was taken
        w.write(page)
        assert w.close() == bmm.write(None, page, type=t)


def test_packed_rows_and_threshold_through_the_band_writer():
    pixels = page_for("rl32", 64, 64)
    data = bmm.write(None, pixels, type="rl32")
    with bmm.BandWriter(None, "rl32", 64, 64, packed=True) as w:
        w.write(np.packbits(pixels, axis=1))
    assert w.data == data
    with bmm.BandWriter(None, "rl32", 64, 64, threshold=128) as w:
        w.write(np.where(pixels == 1, 0, 255).astype(np.uint8))
    assert w.data == data


def test_writing_after_the_page_is_finished_raises():
    w = bmm.BandWriter(None, "gray", 8, 8)
    w.write(np.zeros((8, 8), np.uint8))
    w.close()
    for call in (lambda: w.write(np.zeros((0, 8), np.uint8)), w.close):
        with pytest.raises(bmm.BmmError, match="already finished"):
            call()


def test_band_length_is_bounded_by_the_page():
    """A band longer than the page allocates the page's rows, not what was asked for (2**30
    lines of a 64-pixel page asked for 64 GiB)."""
    pixels = page_for("gray", 64, 64)
    bands = list(bmm.iter_bands(bmm.write(None, pixels, type="gray"), 2**30))
    assert len(bands) == 1 and np.array_equal(bands[0], pixels)


def run_threads(work, count=4):
    threads = [threading.Thread(target=work) for _ in range(count)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()


def test_one_band_writer_shared_by_threads():
    """Threads writing one page take turns (unlocked, they corrupted the writer's buffers): a
    page of identical 16-line bands comes out as written whole."""
    band = page_for("mll", 16, 256)
    page = np.concatenate([band] * 32, axis=0)
    for t in ("mll", "rl32", "gray"):
        rows = band if t != "gray" else band * 255
        w = bmm.BandWriter(None, t, 256, 512)
        barrier = threading.Barrier(4)

        def work():
            barrier.wait()
            for _ in range(8):
                w.write(rows)

        run_threads(work)
        assert w.close() == bmm.write(None, page if t != "gray" else page * 255, type=t), t


def test_one_band_reader_shared_by_threads():
    band = page_for("rl32", 16, 256)
    data = bmm.write(None, np.concatenate([band] * 32, axis=0), type="rl32")
    reader = bmm._bmm.BandReader(data, bmm.TYPES["rl32"], False, 0, True)
    got, lock = [], threading.Lock()

    def work():
        while (b := reader.read(16)) is not None:
            with lock:
                got.append(b)

    run_threads(work)
    assert len(got) == 32 and all(np.array_equal(b, band) for b in got)


@pytest.mark.parametrize("lines", [7, 256, 300], ids=lambda n: f"bands{n}")
@pytest.mark.parametrize("t", ALL_TYPES)
def test_reversed_bands_are_the_bands_from_the_end(t, lines):
    data = bmm.write(None, page_for(t, 640, 128), type=t)
    forward = whole(t, list(bmm.iter_bands(data, 640)))
    bands = list(bmm.iter_bands(data, lines, reverse=True))
    # The page's last lines first; each band's lines in page order; all but the last (the
    # page's first lines) full.
    assert all(len(b) == lines for b in bands[:-1])
    assert len(bands[-1]) == 640 - lines * (len(bands) - 1)
    assert np.array_equal(whole(t, bands[::-1]), forward)


@pytest.mark.parametrize("packed", [False, True], ids=["unpacked", "packed"])
@pytest.mark.parametrize("t", ALL_TYPES)
def test_read_on_threads_is_read(t, packed):
    data = bmm.write(None, page_for(t, 640, 128), type=t)
    one = stored(bmm.read(data, packed=packed))
    for threads in (2, 4, 9):
        assert equal(stored(bmm.read(data, packed=packed, threads=threads)), one)


def test_read_on_threads_raises_damage_and_bad_counts():
    data = bytearray(bmm.write(None, page_for("mll", 640, 128), type="mll"))
    damaged = bytearray(data)
    damaged[len(data) // 2 : len(data) // 2 + 64] = b"\x3f" * 64  # runs of 16 zeros, misplaced
    texts = []
    for threads in (1, 4):
        with pytest.raises(bmm.BmmError, match="Damaged mll data") as e:
            bmm.read(bytes(damaged), threads=threads)
        texts.append(str(e.value))
    assert texts[0].split(": ", 1)[-1] == texts[1].split(": ", 1)[-1]
    for threads in (0, -1, True, 2.0):
        with pytest.raises(bmm.BmmError, match="threads"):
            bmm.read(bytes(data), threads=threads)


# The page's own verdict (its stored check value over the whole code, the code's end) is found
# by the walk that one thread makes while the others read bands: a page that fails it raises
# on every count of threads, as on one.
@pytest.mark.parametrize("change", ["check_value", "cut"])
@pytest.mark.parametrize("t", ["mll", "rl32"])
def test_read_on_threads_raises_the_pages_verdict(t, change):
    data = bytearray(bmm.write(None, page_for(t, 1600, 256), type=t, crc=True))
    if change == "check_value":
        data[-1] ^= 0x01
    else:
        del data[len(data) * 2 // 3 :]
    texts = []
    for threads in (1, 2, 4):
        with pytest.raises(bmm.BmmError) as e:
            bmm.read(bytes(data), threads=threads)
        texts.append(str(e.value))
    assert texts[1:] == texts[:1] * 2
