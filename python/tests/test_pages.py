import io
import json
import mmap
import os
import subprocess

import numpy as np
import pytest

import bmm
import bmm.pillow  # noqa: F401 - registers the plugin
from conftest import ALL_TYPES, BILEVEL, equal, page_for

# Heights within and across the MLL band of 256 lines, and a width above 32 words.
SIZES = [(64, 64), (320, 1088), (512, 64)]


@pytest.mark.parametrize("size", SIZES, ids=lambda s: f"{s[0]}x{s[1]}")
@pytest.mark.parametrize("t", ALL_TYPES)
def test_round_trip_through_numpy(t, size, tmp):
    pixels = page_for(t, *size)
    path = tmp / "page.bmm"
    data = bmm.write(path, pixels, type=t)
    assert path.read_bytes() == data
    page = bmm.read(path)
    assert (page.type, page.height, page.width) == (t, size[0], size[1])
    assert equal(page.pixels, pixels)


@pytest.mark.parametrize("t", BILEVEL)
def test_packed_rows_are_the_stored_bytes(t):
    pixels = page_for(t, 64, 128)
    data = bmm.write(None, pixels, type=t)
    packed = bmm.read(data, packed=True).pixels
    assert packed.shape == (64, 16)
    assert np.array_equal(packed, np.packbits(pixels, axis=1))
    assert bmm.write(None, packed, type=t, packed=True) == data


def test_sources_bytes_file_object_and_memory_map(tmp):
    pixels = page_for("mll", 96, 256)
    data = bmm.write(tmp / "p.bmm", pixels, type="mll")
    with open(tmp / "p.bmm", "rb") as f:
        assert equal(bmm.read(f).pixels, pixels)
        f.seek(0)
        with mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
            assert equal(bmm.read(m).pixels, pixels)
    assert equal(bmm.read(io.BytesIO(data)).pixels, pixels)
    assert equal(bmm.read(bytearray(data)).pixels, pixels)


@pytest.mark.parametrize("t", ["mll", "rl32", "rl64"])
def test_check_value_chosen_per_call(t):
    pixels = page_for(t, 64, 128)
    plain = bmm.write(None, pixels, type=t)
    protected = bmm.write(None, pixels, type=t, crc=True)
    assert len(plain) == len(protected) and plain != protected
    for data in (plain, protected):
        assert equal(bmm.read(data).pixels, pixels)
        assert bmm.verify(data).ok


def test_matches_the_tool_byte_for_byte(tmp):
    """The package and bmmtool encode write the same stream for the same page, and read the
    header fields that bmmtool info --json shows."""
    tool = os.environ.get("BMMTOOL")
    if not tool:
        pytest.skip("BMMTOOL names no tool binary")
    pixels = page_for("rl32", 128, 256)
    pbm = tmp / "page.pbm"
    pbm.write_bytes(b"P4\n256 128\n" + np.packbits(pixels, axis=1).tobytes())
    for t in BILEVEL:
        out = tmp / f"{t}.bmm"
        subprocess.run([tool, "encode", "--type", t, str(pbm), str(out)], check=True,
                       capture_output=True)
        assert out.read_bytes() == bmm.write(None, pixels, type=t), t
        info = subprocess.run([tool, "info", "--json", str(out)], check=True, capture_output=True)
        assert bmm.read(out).fields == json.loads(info.stdout)[0]["fields"], t


def test_cmyk_thumbnails():
    pixels = page_for("cmyk", 16, 24)
    small = np.arange(4 * 6 * 3, dtype=np.uint8).reshape(4, 6, 3)
    other = np.full((2, 2, 3), 7, dtype=np.uint8)
    data = bmm.write(None, pixels, type="cmyk", thumbnails=[small, (2, 2, other.tobytes())])
    page = bmm.read(data)
    assert equal(page.pixels, pixels)
    assert [(t.width, t.height, t.size) for t in page.thumbnails] == [(6, 4, 72), (2, 2, 12)]
    assert np.array_equal(page.thumbnails[0].pixels, small)
    assert np.array_equal(page.thumbnails[1].pixels, other)
    assert bmm.verify(data).ok


@pytest.mark.parametrize(
    "t, pixels, text",
    [
        ("mll", np.zeros((64, 40), np.uint8), "width"),
        ("gray", np.zeros((8, 8, 3), np.uint8), "(height, width)"),
        ("rgb", np.zeros((8, 8), np.float32), "uint8"),
        ("tiff", np.zeros((8, 8), np.uint8), "unknown type"),
        ("gray", np.zeros((8, 8), np.uint8), "check value"),
    ],
    ids=["misaligned-width", "wrong-shape", "wrong-dtype", "unknown-type", "crc-on-raw-type"],
)
def test_bad_pages_raise(t, pixels, text):
    with pytest.raises(bmm.BmmError, match=text.replace("(", r"\(").replace(")", r"\)")):
        bmm.write(None, pixels, type=t, crc=(text == "check value"))


def test_verify_finds_damage_and_names_the_check():
    data = bytearray(bmm.write(None, page_for("mll", 256, 256), type="mll", crc=True))
    data[40] ^= 0x10
    verdict = bmm.verify(bytes(data))
    assert not verdict.ok
    assert verdict.reasons and any(c["result"] == "fail" for c in verdict.checks)
    with pytest.raises(bmm.BmmError):
        bmm.read(bytes(data))


@pytest.mark.parametrize("t", ["mll", "rl32", "rl64"])
def test_verify_finds_overwritten_code_without_a_check_value(t, tmp):
    """Zeros over 256 bytes in the middle of an unprotected code: the format's checks pass, the
    decode fails with where the damage is, and bmmtool verify gives the same verdict."""
    data = bytearray(bmm.write(None, page_for(t, 512, 1088), type=t))
    middle = len(data) // 2
    data[middle : middle + 256] = bytes(256)
    assert bmm.verify(bytes(data), quick=True).ok
    verdict = bmm.verify(bytes(data))
    assert not verdict.ok
    decode = verdict.checks[-1]
    assert decode["name"] == "decode" and decode["result"] == "fail"
    assert 16 <= decode["offset"] <= len(data) and 0 <= decode["first_scanline"] < 512
    tool = os.environ.get("BMMTOOL")
    if not tool:
        return
    path = tmp / "damaged.bmm"
    path.write_bytes(bytes(data))
    r = subprocess.run([tool, "verify", "--json", str(path)], capture_output=True)
    doc = json.loads(r.stdout)[0]
    # The same checks, reasons and damage place; the tool names the type in its own words.
    assert r.returncode == 1 and doc["type_name"] == verdict.type == t
    assert doc["checks"][1:] == verdict.checks[1:]


CORPUS = os.environ.get("BMM_CORPUS")


@pytest.mark.skipif(not CORPUS, reason="BMM_CORPUS names no folder of gzip'd Netpbm pages")
def test_corpus_pages_round_trip():
    import gzip

    from PIL import Image

    names = sorted(n for n in os.listdir(CORPUS) if n.endswith((".pbm.gz", ".pgm.gz", ".ppm.gz")))
    assert names
    for n in names:
        with gzip.open(os.path.join(CORPUS, n)) as f:
            im = Image.open(io.BytesIO(f.read()))
            im.load()
        if im.mode == "1":
            pixels = (np.asarray(im) == 0).astype(np.uint8)
            types = BILEVEL
        elif im.mode == "L":
            pixels, types = np.asarray(im), ["gray"]
        else:
            im = im.convert("RGB")
            pixels, types = np.asarray(im), ["rgb", "cmyk"]
        for t in types:
            if t == "cmyk":  # the RGB page's samples as C, M, Y and a K of their minimum
                pixels = np.dstack([pixels, pixels.min(axis=2)])
            assert equal(bmm.read(bmm.write(None, pixels, type=t)).pixels, pixels), (n, t)
            assert equal(bands_of(bmm.write(None, pixels, type=t)), pixels), (n, t)
            # Through Pillow: saved by the plugin, opened by it, the same pixels as Pillow's own.
            source = im if t != "cmyk" else Image.fromarray(pixels, "CMYK")
            buffer = io.BytesIO()
            source.save(buffer, format="BMM", type=t)
            buffer.seek(0)
            assert np.array_equal(np.asarray(Image.open(buffer)), np.asarray(source)), (n, t)


def bands_of(data):
    return np.concatenate(list(bmm.iter_bands(data, 256)), axis=0)


@pytest.mark.parametrize("t", ["gray", "rgb", "cmyk", "bw", "rl32"])
def test_any_array_layout_writes_the_same_stream(t):
    """Arrays laid out as the type stores them are read in place; others are converted."""
    pixels = page_for(t, 64, 64)
    stored = bmm.write(None, pixels, type=t)
    wide = np.concatenate([pixels, pixels], axis=1)[:, ::2]  # every other column: strided
    assert bmm.write(None, np.asfortranarray(pixels), type=t) == stored
    assert bmm.write(None, np.ascontiguousarray(wide), type=t) == bmm.write(None, wide, type=t)
