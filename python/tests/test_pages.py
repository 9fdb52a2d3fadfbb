import io
import json
import mmap
import os
import re
import subprocess
import sys
import warnings

import numpy as np
import pytest

import bmm
import bmm.pillow  # noqa: F401 - registers the plugin
from conftest import ALL_TYPES, BILEVEL, env_without_crc_switch, equal, page_for, stored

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
    assert equal(stored(page), pixels)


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
    plain = bmm.write(None, pixels, type=t, crc=False)
    protected = bmm.write(None, pixels, type=t, crc=True)
    assert len(plain) == len(protected) and plain != protected
    assert bmm.write(None, pixels, type=t) == protected  # stored unless asked not to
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
        subprocess.run([tool, "encode", "--type", t, "--no-crc", str(pbm), str(out)], check=True,
                       capture_output=True, env=env_without_crc_switch())
        # The tool's default and the package's agree on the bytes once both store a check
        # value by default; either way the same choice gives the same stream.
        reasons = {c["name"]: c["reason"] for c in bmm.verify(out).checks}
        protected = reasons.get("crc", reasons.get("checksum", "")).startswith("stored")
        assert out.read_bytes() == bmm.write(None, pixels, type=t, crc=protected), t
        info = subprocess.run([tool, "info", "--json", str(out)], check=True, capture_output=True)
        assert bmm.read(out).fields == json.loads(info.stdout)[0]["fields"], t


def test_cmyk_thumbnails():
    pixels = page_for("cmyk", 16, 24)
    small = np.arange(4 * 6 * 3, dtype=np.uint8).reshape(4, 6, 3)
    other = np.full((2, 2, 3), 7, dtype=np.uint8)
    data = bmm.write(None, pixels, type="cmyk", thumbnails=[small, (2, 2, other.tobytes())])
    page = bmm.read(data)
    assert equal(stored(page), pixels)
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
    data = bytearray(bmm.write(None, page_for(t, 512, 1088), type=t, crc=False))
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
            assert equal(stored(bmm.read(bmm.write(None, pixels, type=t))), pixels), (n, t)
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
    for view in (pixels[::-1], pixels[:, ::-1], np.broadcast_to(pixels[:1], pixels.shape)):
        assert bmm.write(None, view, type=t) == bmm.write(None, np.ascontiguousarray(view), type=t)


GRAY88 = np.zeros((8, 8), np.uint8)
# Every wrong page argument: refused with a message naming what was expected, before anything
# is copied (a page of a wrong width or depth was read past its rows, or silently padded).
WRONG_PAGES = [
    ("gray", np.zeros((8, 8, 3), np.uint8), {}, "expected shape (height, width), not (8, 8, 3)"),
    ("rgb", np.zeros((8, 8), np.uint8), {}, "expected shape (height, width, 3), not (8, 8)"),
    ("rgb", np.zeros((8, 8, 4), np.uint8), {}, "expected shape (height, width, 3), not (8, 8, 4)"),
    ("cmyk", np.zeros((8, 8, 3), np.uint8), {}, "expected shape (height, width, 4), not (8, 8, 3)"),
    ("bw", np.zeros(64, np.uint8), {}, "expected shape (height, width), not (64,)"),
    ("bw", np.zeros((8, 8, 1), np.uint8), {}, "expected shape (height, width), not (8, 8, 1)"),
    ("gray", np.zeros((8, 8), np.float32), {}, "expected uint8 samples, not float32"),
    ("gray", [[0] * 8] * 8, {}, "expected uint8 samples, not int64"),
    ("gray", np.zeros((8, 8), bool), {}, "expected uint8 samples, not bool"),
    ("bw", np.zeros((8, 8), np.int16), {}, "expected uint8 (or bool) samples, not int16"),
    ("gray", "page", {}, "expected uint8 samples, not <U4"),
    ("bw", np.full((8, 8), 255, np.uint8), {}, "pixel (0, 0) is 255: a bilevel page holds 0 (white) and 1 (black)"),
    ("mll", np.eye(32, dtype=np.uint8) * 2, {}, "pixel (0, 0) is 2"),
    ("rl32", np.eye(32, dtype=np.uint8)[::-1] * 2, {}, "pixel (31, 0) is 2"),
    ("ycc", GRAY88, {}, "a tuple of three planes"),
    ("ycc", (GRAY88, GRAY88), {}, "a tuple of three planes"),
    ("ycc", (GRAY88, np.zeros((4, 4), np.uint8), np.zeros((8, 8), np.uint8)), {}, "Cb plane: expected shape (8, 8), not (4, 4)"),
    ("ycc", (GRAY88, GRAY88, np.zeros((8, 8), np.int8)), {}, "Cr plane: expected uint8 samples, not int8"),
    ("bw", np.zeros((8, 1), np.float64), {"packed": True}, "expected uint8 samples, not float64"),
    ("bw", np.zeros((8, 8), np.uint8), {"packed": True, "threshold": 128}, "threshold= takes gray values"),
    ("gray", GRAY88, {"threshold": 128}, "threshold= is for the bilevel types only"),
    ("bw", GRAY88, {"threshold": 300}, "threshold= is 0 to 256"),
    ("cmyk", np.zeros((8, 8, 4), np.uint8), {"thumbnails": [(32768, 32768, b"")]}, "a thumbnail of 32768 x 32768 pixels"),
    ("cmyk", np.zeros((8, 8, 4), np.uint8), {"thumbnails": [(2**40, 2**40, b"")]}, "a thumbnail of 1099511627776 x"),
    ("cmyk", np.zeros((8, 8, 4), np.uint8), {"thumbnails": [np.zeros((4, 4, 3), np.float32)]}, "uint8 RGB array"),
]


@pytest.mark.parametrize("t, pixels, options, text", WRONG_PAGES, ids=[f"{c[0]}-{c[3][:40]}" for c in WRONG_PAGES])
def test_wrong_page_arguments_are_refused(t, pixels, options, text):
    with pytest.raises(bmm.BmmError) as e:
        bmm.write(None, pixels, type=t, **options)
    assert text in str(e.value)


@pytest.mark.parametrize("t", BILEVEL)
def test_threshold_makes_gray_values_below_it_black(t, tmp):
    """As bmmtool encode --threshold N: a Pillow-style page (0 black, 255 white, grays between)
    stores black where a value is below N."""
    gray = np.random.default_rng(3).integers(0, 256, (64, 64), dtype=np.uint8)
    data = bmm.write(None, gray, type=t, threshold=100)
    assert np.array_equal(bmm.read(data).pixels, (gray < 100).astype(np.uint8))
    assert np.array_equal(bmm.read(bmm.write(None, gray, type=t, threshold=0)).pixels, np.zeros_like(gray))
    assert np.array_equal(bmm.read(bmm.write(None, gray, type=t, threshold=256)).pixels, np.ones_like(gray))
    assert bmm.write(None, gray < 100, type=t) == data  # bool pixels: True is black


@pytest.mark.parametrize(
    "call",
    [
        lambda d, n: bmm.read(d, max_pixels=n),
        lambda d, n: bmm.read_info(d, max_pixels=n),
        lambda d, n: list(bmm.iter_bands(d, 8, max_pixels=n)),
    ],
    ids=["read", "read_info", "iter_bands"],
)
def test_pixel_limit_refuses_before_decoding(call):
    data = bmm.write(None, page_for("rl32", 64, 96), type="rl32")
    with pytest.raises(bmm.BmmError, match=r"64 = 6144 pixels is beyond the limit of 6143 pixels; max_pixels="):
        call(data, 6143)
    for limit in (6144, 0, None, bmm.DEFAULT_MAX_PIXELS):
        call(data, limit)
    assert bmm.DEFAULT_MAX_PIXELS == 2**32


@pytest.mark.parametrize(
    "call",
    [
        lambda d: bmm.read(d, type="gray"),
        lambda d: bmm.read_info(d, type="rl32"),
        lambda d: list(bmm.iter_bands(d, 8, type="mll")),
        lambda d: bmm.read(d),
    ],
    ids=["read", "read_info", "iter_bands", "detected"],
)
def test_reports_quoting_raw_marker_bytes_are_text(call):
    with pytest.raises(bmm.BmmError) as e:
        call(b"\xff\xfe\x80\x00" + bytes(60))
    assert "\\xff" in str(e.value) or "0xfffe8000" in str(e.value)


def test_strided_source_buffers_are_refused():
    data = bmm.write(None, page_for("gray", 64, 64), type="gray")
    for view in (memoryview(data)[::-1], memoryview(bytes(data) * 2)[::2]):
        with pytest.raises(bmm.BmmError, match="expected a contiguous buffer"):
            bmm.read(view)


@pytest.mark.parametrize("switch", [None, "1"], ids=["switch-unset", "switch-on"])
def test_quick_verify_agrees_with_the_tool(switch, tmp):
    """The package leaves the protection switch to the environment, as bmmtool does, so both
    give the same quick verdict on a stream whose stored CRC is wrong (the package turned the
    switch on for itself and failed what the tool passed)."""
    tool = os.environ.get("BMMTOOL")
    if not tool:
        pytest.skip("BMMTOOL names no tool binary")
    data = bytearray(bmm.write(None, page_for("mll", 64, 64), type="mll", crc=True))
    end = int.from_bytes(data[4:8], "little")  # the CRC trailer sits at the data end
    data[end] ^= 0xFF
    path = tmp / "damaged-crc.bmm"
    path.write_bytes(bytes(data))
    env = env_without_crc_switch()
    if switch:
        env["BMM_CRC_ENABLED"] = switch
    script = (
        "import json, sys, bmm\nv = bmm.verify(sys.argv[1], quick=True)\n"
        "print(json.dumps([v.ok, [(c['name'], c['result']) for c in v.checks]]))"
    )
    package = subprocess.run([sys.executable, "-c", script, str(path)], env=env, check=True,
                             capture_output=True, text=True)
    run = subprocess.run([tool, "verify", "--quick", "--json", str(path)], env=env,
                         capture_output=True, text=True)
    doc = json.loads(run.stdout)[0]
    expected = [doc["verdict"] == "ok", [[c["name"], c["result"]] for c in doc["checks"]]]
    assert json.loads(package.stdout) == expected
    assert expected[0] == (switch is None)


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda d: bmm.read(d, max_pixels="many"), "max_pixels must be a whole number, not 'many'"),
        (lambda d: bmm.read(d, max_pixels=-1), "max_pixels must be 0 or more"),
        (lambda d: bmm.read_info(d, max_pixels=True), "max_pixels must be a whole number, not True"),
        (lambda d: next(bmm.iter_bands(d, 2.5)), "lines must be a whole number, not 2.5"),
        (lambda d: next(bmm.iter_bands(d, 0)), "a band needs at least one line"),
        (lambda d: bmm.write(None, np.zeros((8, 8), np.uint8), type="bw", threshold="128"), "threshold must be"),
        (lambda d: bmm.BandWriter(None, "gray", 8.0, 8), "width must be a whole number"),
        (lambda d: bmm.BandWriter(None, "gray", 8, 2**70), "height"),
        (lambda d: bmm.read(12345), "expected a path, a binary file object or bytes, not int"),
    ],
    ids=["limit-text", "limit-negative", "limit-bool", "lines-float", "lines-zero", "threshold-text",
         "width-float", "height-too-big", "source-int"],
)
def test_arguments_of_the_wrong_kind_raise_bmm_error(call, text):
    data = bmm.write(None, page_for("gray", 8, 8), type="gray")
    with pytest.raises(bmm.BmmError) as e:
        call(data)
    assert text in str(e.value)
    assert list(bmm.iter_bands(data, 2**70))[0].shape == (8, 8)  # a huge band is the page


def test_import_without_the_native_module_says_how_to_build_it(tmp):
    """The pure-Python files are in the build tree before the module is built (./run.sh demo
    builds the tool alone): the import said "circular import" there."""
    import shutil

    package = tmp / "bmm"
    shutil.copytree(os.path.dirname(bmm.__file__), package,
                    ignore=shutil.ignore_patterns("_bmm*.so", "__pycache__"))
    run = subprocess.run([sys.executable, "-c", "import bmm"], cwd=tmp, capture_output=True,
                         text=True, env={**os.environ, "PYTHONPATH": str(tmp)})
    assert run.returncode == 1
    assert "--target bmm_python" in run.stderr and "circular" not in run.stderr


def test_version_is_the_projects():
    """bmm.__version__ is CMake's project VERSION, the one version the package's metadata
    (pyproject.toml through setup.py) takes too."""
    top = os.environ.get("BMM_TEST_DATA") or os.path.join(os.path.dirname(__file__), "..", "..")
    with open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", f.read()).group(1)
    assert bmm.__version__ == version


def _white_page(width, height, t="rl32"):
    """A stream of a white page written band by band: a few KB that describe many pixels."""
    with bmm.BandWriter(None, t, width, height, packed=True) as w:
        band = np.zeros((min(height, 1024), width // 8), np.uint8)
        for first in range(0, height, len(band)):
            w.write(band[: height - first])
    return w.data


def test_read_refuses_beyond_twice_pillows_limit_by_default():
    """A 268 Mpx page from a stream of some KB: read() refuses it as Pillow's Image.open does
    (it made a 268 MB array before); an explicit limit or none reads it, and the record alone
    is read under the larger DEFAULT_MAX_PIXELS."""
    data = _white_page(16384, 16384)
    assert len(data) < 1 << 20
    with pytest.raises(bmm.BmmError, match=r"268435456 pixels is beyond the limit of 178956970 pixels"):
        bmm.read(data)
    assert bmm.read_info(data)["height"] == 16384
    with pytest.raises(bmm.BmmError, match="beyond the limit"):
        bmm.read(data, max_pixels=16384 * 16384 - 1)


def test_default_pixel_limit_is_pillows():
    Image = pytest.importorskip("PIL.Image")
    assert bmm.MAX_IMAGE_PIXELS == Image.MAX_IMAGE_PIXELS


@pytest.mark.parametrize(
    "limit, max_pixels, outcome",
    [
        (6144, "default", "read"),  # at the limit: no warning
        (6143, "default", "warn"),  # beyond it, within twice it
        (3072, "default", "warn"),  # exactly twice it
        (3071, "default", "refuse"),  # beyond twice it
        (None, "default", "read"),  # MAX_IMAGE_PIXELS None: no limit, as in Pillow
        (10, 6144, "read"),  # an explicit limit is the caller's: no warning below it
        (10, 0, "read"),
        (10, None, "read"),
        (100000, 6143, "refuse"),
    ],
    ids=["at-limit", "beyond", "twice", "beyond-twice", "no-limit", "explicit", "zero", "none", "explicit-refuses"],
)
def test_image_pixel_limit_warns_then_refuses(monkeypatch, limit, max_pixels, outcome):
    monkeypatch.setattr(bmm, "MAX_IMAGE_PIXELS", limit)
    data = bmm.write(None, page_for("rl32", 64, 96), type="rl32")
    options = {} if max_pixels == "default" else {"max_pixels": max_pixels}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        if outcome == "refuse":
            with pytest.raises(bmm.BmmError, match="6144 pixels is beyond the limit"):
                bmm.read(data, **options)
        elif outcome == "warn":
            with pytest.warns(bmm.PixelLimitWarning, match=f"6144 pixels is beyond bmm.MAX_IMAGE_PIXELS \\({limit}\\)"):
                assert bmm.read(data, **options).pixels.shape == (64, 96)
        else:
            assert bmm.read(data, **options).pixels.shape == (64, 96)


@pytest.mark.parametrize("threads", [2**31, 2**63, 2**64, -(2**63)], ids=["2^31", "2^63", "2^64", "-2^63"])
def test_threads_out_of_range_is_bmm_error(threads):
    data = bmm.write(None, page_for("mll", 64, 64), type="mll")
    with pytest.raises(bmm.BmmError, match=f"threads must be 1 to {2**31 - 1}, not {threads}"):
        bmm.read(data, threads=threads)
    assert bmm.read(data, threads=2**31 - 1).pixels.shape == (64, 64)


def _stores_check_value(data):
    reasons = {c["name"]: c["reason"] for c in bmm.verify(data).checks}
    return reasons.get("crc", reasons.get("checksum", "")).startswith("stored")


@pytest.mark.parametrize("t", ALL_TYPES)
@pytest.mark.parametrize("crc", [None, False], ids=["default", "omitted"])
def test_writers_store_a_check_value_by_default(t, crc):
    """write() and BandWriter store a check value wherever the type carries one unless told
    not to, as gzip and PNG writers do; the other types write as before."""
    pixels = page_for(t, 64, 64)
    options = {} if crc is None else {"crc": crc}
    data = bmm.write(None, pixels, type=t, **options)
    assert _stores_check_value(data) == (crc is None and t in ("mll", "rl32", "rl64"))
    if t != "ycc":
        with bmm.BandWriter(None, t, 64, 64, **options) as w:
            w.write(pixels)
        assert w.data == data
    assert equal(stored(bmm.read(data)), pixels)


def test_crc_on_a_type_without_one_is_refused():
    for call in (
        lambda: bmm.write(None, page_for("gray", 8, 8), type="gray", crc=True),
        lambda: bmm.BandWriter(None, "gray", 8, 8, crc=True),
    ):
        with pytest.raises(bmm.BmmError, match="only the MLL and run-length types store a check value"):
            call()
    with pytest.raises(bmm.BmmError, match="crc must be True, False or None"):
        bmm.write(None, page_for("mll", 32, 32), type="mll", crc="yes")


def test_ycc_page_pixels_and_planes():
    planes = page_for("ycc", 40, 48)
    page = bmm.read(bmm.write(None, planes, type="ycc"))
    assert np.array_equal(page.pixels, planes[0])
    assert equal(page.planes, planes)
    assert bmm.write(None, page.planes, type="ycc") == bmm.write(None, planes, type="ycc")
    gray = bmm.read(bmm.write(None, page_for("gray", 8, 8), type="gray"))
    assert len(gray.planes) == 1 and gray.planes[0] is gray.pixels
