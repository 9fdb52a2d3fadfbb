import io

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
