"""Damaged streams through every reading path of the package: bmm.read on one thread and on
four, iter_bands forward and reversed, and Pillow's load(). Each path either delivers the page
or raises BmmError with the finding, whose first_scanline is true (every scanline before it is
as stored), and every path gives the same answer."""

import io

import numpy as np
import pytest
from PIL import Image

import bmm
import bmm.pillow
from conftest import page_for, stored

HEIGHT, WIDTH = 1024, 256  # four bands of 256 lines, so four threads each take one
FINDINGS = {"type", "record", "header", "truncated", "damage", "code-end", "check-value", "stream"}


def _damaged(data, kind):
    """The stream with one kind of damage in its code (the second half of the stream: past
    every header here)."""
    d = bytearray(data)
    at = len(d) // 2
    rng = np.random.default_rng(len(d))
    if kind == "bit-flip":
        d[at] ^= 0x10
    elif kind == "zeroed-run":
        d[at : at + 64] = bytes(64)
    elif kind == "random-bytes":
        d[at : at + 64] = rng.integers(0, 256, 64, dtype=np.uint8).tobytes()
    elif kind == "cut":
        del d[at:]
    elif kind == "block-inserted":
        d[at:at] = rng.integers(0, 256, 48, dtype=np.uint8).tobytes()
    elif kind == "block-copied":
        d[at : at + 64] = d[at - 256 : at - 192]
    elif kind == "tail-cut":
        del d[-3:]
    return bytes(d)


def _rows(t, pixels):
    return pixels if t != "cmyk" else pixels.reshape(pixels.shape[0], -1)


class Outcome:
    """What one path gave: the page's rows (as far as it delivered them) or the error."""

    def __init__(self, rows=None, error=None):
        self.rows, self.error = rows, error


def _read(data, threads):
    try:
        return Outcome(bmm.read(data, threads=threads).pixels)
    except bmm.BmmError as e:
        return Outcome(error=e)


def _bands(data, reverse):
    got = []
    try:
        for band in bmm.iter_bands(data, 100, reverse=reverse):
            got.append(band)
    except bmm.BmmError as e:
        if reverse:  # the reversed bands came from the page's end: place them there
            got = got[::-1]
            return Outcome(None, e)
        return Outcome(np.concatenate(got) if got else None, e)
    return Outcome(np.concatenate(got[::-1] if reverse else got))


class _OpenRefused(Exception):
    """Image.open refused the stream: its header fails the format's checks (a cut stream), as
    Pillow refuses a picture whose header is broken, so there is no image to load."""


def _pillow(data, t):
    try:
        im = Image.open(io.BytesIO(data))
    except Image.UnidentifiedImageError as e:
        return Outcome(error=_OpenRefused(str(e)))
    if im.format != "BMM":  # a cut type-0 stream, taken by Pillow's Sun raster plugin
        return Outcome(error=_OpenRefused(im.format))
    try:
        im.load()
    except bmm.BmmError as e:
        assert isinstance(e, OSError)  # what Pillow's callers catch
        return Outcome(error=e)
    a = np.asarray(im)
    return Outcome((a == 0).astype(np.uint8) if im.mode == "1" else a)


PATHS = {
    "read": lambda d, t: _read(d, 1),
    "read-threads4": lambda d, t: _read(d, 4),
    "iter_bands": lambda d, t: _bands(d, False),
    "iter_bands-reverse": lambda d, t: _bands(d, True),
    "pillow-load": _pillow,
}

KINDS = ["bit-flip", "zeroed-run", "random-bytes", "cut", "block-inserted", "block-copied", "tail-cut"]
CASES = [(t, crc, kind) for t in ("mll", "rl32", "rl64") for crc in (True, False) for kind in KINDS] + [
    (t, False, kind) for t in ("bw", "gray", "rgb", "cmyk") for kind in ("cut", "tail-cut", "bit-flip")
]


@pytest.mark.parametrize(
    "t, crc, kind", CASES, ids=[f"{t}-{'crc' if crc else 'plain'}-{kind}" for t, crc, kind in CASES]
)
def test_damage_gives_the_page_or_the_finding(t, crc, kind):
    page = page_for(t, HEIGHT, WIDTH, seed=7)
    data = _damaged(bmm.write(None, page, type=t, crc=crc if t in ("mll", "rl32", "rl64") else None), kind)
    outcomes = {name: path(data, t) for name, path in PATHS.items()}
    errors = {name: o.error for name, o in outcomes.items() if o.error is not None}
    if errors:
        # One answer for every path: all refuse, with the same kind of finding.
        assert set(errors) == set(PATHS), {n: str(e) for n, e in errors.items()}
        refused = {n for n, e in errors.items() if isinstance(e, _OpenRefused)}
        errors = {n: e for n, e in errors.items() if n not in refused}
        kinds = {name: e.finding for name, e in errors.items()}
        assert len(set(kinds.values())) == 1 and set(kinds.values()) <= FINDINGS, kinds
        assert not refused or set(kinds.values()) <= {"truncated", "header", "record"}, kinds
        for name, e in errors.items():
            assert 0 <= e.first_scanline <= HEIGHT, (name, e.first_scanline)
            assert e.offset is None or 0 <= e.offset <= len(data), (name, e.offset)
            assert e.finding in str(e) and str(e.first_scanline) in str(e), str(e)
        # Every scanline before the first one that may be wrong is as stored, in what a read
        # that does not check delivers and in the bands yielded before the error.
        first = min(e.first_scanline for e in errors.values())
        try:
            loose = bmm.read(data, check=False).pixels
            assert np.array_equal(_rows(t, loose[:first]), _rows(t, page[:first]))
        except bmm.BmmError as e:
            assert e.finding in FINDINGS
        delivered = outcomes["iter_bands"].rows
        if delivered is not None:
            n = min(first, len(delivered))
            assert np.array_equal(_rows(t, delivered[:n]), _rows(t, page[:n]))
        return
    # Delivered: the same pixels by every path; the page itself wherever a check value vouches
    # for it or the damage is outside what a page's bytes could show.
    pixels = [o.rows for o in outcomes.values()]
    assert all(np.array_equal(p, pixels[0]) for p in pixels)
    if crc:
        assert np.array_equal(pixels[0], page)
    else:
        assert bmm.verify(data).ok  # what a read delivers, the deep check passes too


@pytest.mark.parametrize("t", ["mll", "rl32", "rl64"])
def test_check_value_mismatch_names_both_values(t):
    data = bytearray(bmm.write(None, page_for(t, HEIGHT, WIDTH, seed=3), type=t))
    # A literal's bit flipped (MLL) or a run's length changed (run-length) in place: the code
    # still decodes to a page, so only the check value tells.
    for at in range(len(data) // 2, len(data) - 8):
        trial = bytearray(data)
        trial[at] ^= 0x01
        try:
            bmm.read(bytes(trial), check=False)
        except bmm.BmmError:
            continue
        with pytest.raises(bmm.BmmError) as e:
            bmm.read(bytes(trial))
        if e.value.finding != "check-value":
            continue
        assert e.value.first_scanline == 0  # the value is over the whole code: no line vouched
        assert isinstance(e.value.stored, int) and isinstance(e.value.computed, int)
        assert e.value.stored != e.value.computed
        checks = {c["name"]: c for c in bmm.verify(bytes(trial)).checks}
        check = checks.get("crc", checks.get("checksum"))
        assert check["result"] == "fail"
        assert check["stored"] == f"0x{e.value.stored:08x}" and check["computed"] == f"0x{e.value.computed:08x}"
        assert bmm.read(bytes(trial), check=False).pixels.shape == (HEIGHT, WIDTH)
        return
    pytest.fail("no flip of the second half decoded to a page")


@pytest.mark.parametrize("extra", [4, 16384], ids=["4-bytes", "one-page-more"])
def test_cmyk_size_field_beyond_its_page_is_one_answer(extra):
    """A CMYK stream whose size field (bytes 20-23) claims more than its page, the stream padded
    to match: the band reader, the index and verify refused it while the read on one thread
    gave an array. Every path now refuses it alike."""
    page = page_for("cmyk", 64, 64)
    data = bytearray(bmm.write(None, page, type="cmyk"))
    assert int.from_bytes(data[20:24], "little") == 64 * 64 * 4
    data[20:24] = (64 * 64 * 4 + extra).to_bytes(4, "little")
    data = bytes(data + bytes(extra))
    assert not bmm.verify(data).ok
    errors = []
    for threads in (1, 2, 4):
        with pytest.raises(bmm.BmmError) as e:
            bmm.read(data, threads=threads)
        errors.append(e.value)
    for reverse in (False, True):
        with pytest.raises(bmm.BmmError) as e:
            list(bmm.iter_bands(data, 16, reverse=reverse))
        errors.append(e.value)
    assert len({e.finding for e in errors}) == 1 and errors[0].finding in FINDINGS, [str(e) for e in errors]


def _code_running_on(t="rl32"):
    """A run-length stream (no check value) whose stored size takes in 16 bytes past the code's
    end: every path decodes the page, and only the code's end tells."""
    page = page_for(t, 256, 256, seed=5)
    data = bytearray(bmm.write(None, page, type=t, crc=False))
    size = int.from_bytes(data[4:8], "big")
    assert size == len(data)
    data[4:8] = (size + 16).to_bytes(4, "big")
    return page, bytes(data + bytes(16))


def test_code_that_runs_on_is_refused_and_read_unchecked():
    page, data = _code_running_on()
    for name, path in PATHS.items():
        outcome = path(data, "rl32")
        assert outcome.error is not None and outcome.error.finding == "code-end", name
        assert outcome.error.offset == len(data) - 12, name  # where the page's code ended
    assert np.array_equal(bmm.read(data, check=False).pixels, page)
    assert np.array_equal(bmm.read(data, check=False, threads=4).pixels, page)
    for reverse in (False, True):
        bands = list(bmm.iter_bands(data, 64, check=False, reverse=reverse))
        assert np.array_equal(np.concatenate(bands[::-1] if reverse else bands), page)
    im = Image.open(io.BytesIO(data))
    im.bmm_check = False
    im.load()
    assert np.array_equal(np.asarray(im) == 0, page == 1)


def test_pillow_load_raises_the_finding_each_time():
    """load() of a page that fails raises BmmLoadError with the finding, again on a second
    load(), and never leaves a loaded image behind that looks whole."""
    data = bytearray(bmm.write(None, page_for("mll", 256, 256, seed=2), type="mll"))
    data[len(data) // 2] ^= 0x01
    im = Image.open(io.BytesIO(bytes(data)))
    for _ in range(2):
        with pytest.raises(bmm.pillow.BmmLoadError) as e:
            im.load()
        assert isinstance(e.value, OSError) and isinstance(e.value, bmm.BmmError)
        assert e.value.finding in FINDINGS and e.value.first_scanline is not None
