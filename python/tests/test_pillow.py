import io
import struct
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import bmm
import bmm.pillow
from conftest import BILEVEL, page_for


def through_png(image):
    """The image written as PNG by Pillow and read back by Pillow's own reader."""
    buffer = io.BytesIO()
    image.save(buffer, format="PNG")
    buffer.seek(0)
    back = Image.open(buffer)
    back.load()
    return back


def reopened(image, **params):
    buffer = io.BytesIO()
    image.save(buffer, format="BMM", **params)
    buffer.seek(0)
    return Image.open(buffer)


CASES = [(t, "1") for t in BILEVEL] + [("gray", "L"), ("rgb", "RGB"), ("cmyk", "CMYK")]


@pytest.mark.parametrize("t, mode", CASES, ids=[c[0] for c in CASES])
def test_same_pixels_as_pillows_png(t, mode):
    pixels = page_for(t, 128, 128)
    if mode == "1":
        source = Image.fromarray(((pixels == 0) * 255).astype(np.uint8), "L").convert("1")
    else:
        source = Image.fromarray(pixels, mode)
    png = through_png(source) if mode != "CMYK" else source
    stored = reopened(png, type=t)
    assert stored.format == "BMM" and stored.mode == mode and stored.size == (128, 128)
    assert np.array_equal(np.asarray(stored), np.asarray(png))


def test_open_by_path_and_stored_type(tmp_path):
    path = tmp_path / "page.bmm"
    bmm.write(path, page_for("mll", 64, 64), type="mll")
    with Image.open(path) as im:
        assert im.format == "BMM" and im.info["bmm_type"] == "mll" and im.mode == "1"
        assert np.array_equal(np.asarray(im) == 0, bmm.read(path).pixels == 1)


def test_ycc_opens_as_full_size_ycbcr():
    planes = page_for("ycc", 32, 48)
    im = Image.open(io.BytesIO(bmm.write(None, planes, type="ycc")))
    assert im.mode == "YCbCr" and im.size == (48, 32)
    a = np.asarray(im)
    assert np.array_equal(a[..., 0], planes[0])
    assert np.array_equal(a[::2, ::2, 1], planes[1][:16, :24])
    # Full-size YCbCr saved as ycc averages each 2 x 2 block: a page whose chroma is constant
    # on blocks comes back exactly.
    again = reopened(im, type="ycc")
    assert np.array_equal(np.asarray(again), a)


def test_cmyk_thumbnails_as_attribute():
    page = Image.fromarray(page_for("cmyk", 16, 16), "CMYK")
    thumb = Image.fromarray(np.full((4, 4, 3), 200, np.uint8), "RGB")
    im = reopened(page, thumbnails=[thumb])
    im.load()
    assert len(im.thumbnails) == 1 and np.array_equal(np.asarray(im.thumbnails[0]), np.asarray(thumb))


def test_mode_that_does_not_fit_is_refused():
    with pytest.raises(OSError):
        reopened(Image.new("I", (8, 8)), type="gray")


def test_bmm_is_tried_first_whatever_the_import_order(tmp_path):
    """With Pillow's plugins loaded first, its Sun raster plugin took type-0 streams (and failed
    on widths whose rows its layout pads); a plain Sun raster file still goes to that plugin."""
    path = tmp_path / "page.bmm"
    bmm.write(path, page_for("bw", 16, 520), type="bw")
    sun = tmp_path / "gray.ras"  # an 8-bit Sun raster: magic, 8 x 8, depth 8, standard, no map
    sun.write_bytes(struct.pack(">8I", 0x59A66A95, 8, 8, 8, 64, 1, 0, 0) + bytes(range(64)))
    script = (
        "import sys\nfrom PIL import Image\nImage.init()\nimport bmm.pillow\n"
        "im = Image.open(sys.argv[1]); im.load(); print(im.format, im.size)\n"
        "if len(sys.argv) > 2: print(Image.open(sys.argv[2]).format)\n"
    )
    args = [sys.executable, "-c", script, str(path), str(sun)]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split("\n")
    assert out[:2] == ["BMM (520, 16)", "SUN"]


def test_mll4_marked_streams_open():
    pixels = page_for("mll", 64, 64)
    data = bytearray(bmm.write(None, pixels, type="mll"))
    data[:4] = b"MLL4"
    im = Image.open(io.BytesIO(bytes(data)))
    assert im.format == "BMM" and im.info["bmm_type"] == "mll"
    assert np.array_equal(np.asarray(im) == 0, pixels == 1)


def test_open_reads_the_header_and_thumbnails_only(tmp_path):
    """Decoding waits for load(): a stream damaged behind its header opens, its thumbnails are
    there at once (so they can be saved again), and load() reports the damage."""
    page = Image.fromarray(page_for("cmyk", 16, 16), "CMYK")
    thumb = Image.fromarray(np.full((4, 4, 3), 200, np.uint8), "RGB")
    im = reopened(page, thumbnails=[thumb])
    assert len(im.thumbnails) == 1 and np.array_equal(np.asarray(im.thumbnails[0]), np.asarray(thumb))
    again = reopened(im, thumbnails=im.thumbnails)
    assert len(again.thumbnails) == 1 and np.array_equal(np.asarray(again), np.asarray(page))

    data = bytearray(bmm.write(None, page_for("rl32", 256, 256), type="rl32"))
    data[24:] = b"\x20" * (len(data) - 24)  # every token an up copy, the first above row 0
    path = tmp_path / "damaged.bmm"
    path.write_bytes(bytes(data))
    im = Image.open(path)
    assert im.size == (256, 256) and im.tile
    for _ in range(2):
        with pytest.raises(OSError, match="Damaged rl data"):
            im.load()


@pytest.mark.parametrize("t", ["ycc", "bw", "rgb"])
def test_loads_in_bands_as_the_page_reads(t, monkeypatch):
    """load() decodes band by band (here of 8 or 16 lines) into the image: the same pixels as
    the page read whole."""
    monkeypatch.setattr(bmm.pillow, "_BAND_BYTES", 1024)
    pixels = page_for(t, 96, 128)
    buffer = io.BytesIO(bmm.write(None, pixels, type=t))
    im = Image.open(buffer)
    expect = bmm.pillow.ycc_to_full(pixels) if t == "ycc" else (pixels == 0) if t == "bw" else pixels
    assert np.array_equal(np.asarray(im), expect)
    buffer.seek(0, io.SEEK_END)
    buffer.write(b"more")  # the image looked at the buffer where it is, and let it go after load()


def test_pillows_pixel_limit_applies(monkeypatch):
    data = bmm.write(None, page_for("mll", 64, 64), type="mll")
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 2000)
    with pytest.raises(Image.DecompressionBombError):
        Image.open(io.BytesIO(data))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 3000)
    with pytest.warns(Image.DecompressionBombWarning):
        Image.open(io.BytesIO(data)).load()
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)
    Image.open(io.BytesIO(data)).load()


def test_bilevel_width_off_the_byte_is_refused():
    with pytest.raises(OSError, match="width"):
        reopened(Image.new("1", (12, 8)), type="bw")


@pytest.mark.parametrize("params, stored", [({}, True), ({"crc": False}, False), ({"crc": True}, True)],
                         ids=["default", "crc-false", "crc-true"])
def test_save_stores_a_check_value_by_default(params, stored):
    image = Image.fromarray(((page_for("mll", 64, 64) == 0) * 255).astype(np.uint8), "L").convert("1")
    buffer = io.BytesIO()
    image.save(buffer, format="BMM", type="mll", **params)
    crc = {c["name"]: c["reason"] for c in bmm.verify(buffer.getvalue()).checks}["crc"]
    assert crc.startswith("stored") == stored, crc
