"""Pillow plugin for stored bitmap pages: import it once, then

    from PIL import Image
    import bmm.pillow
    im = Image.open("page.bmm")                       # any of the eight types
    im.save("copy.bmm", format="BMM", type="mll")     # any type that fits the image's mode

Modes: bilevel types open as "1", gray as "L", RGB as "RGB", CMYK as "CMYK", and YCC as
full-size "YCbCr" (each chroma sample covers its 2 x 2 block of the luminance plane; convert
to "RGB" with Pillow's own JPEG matrix, the one the stored planes use). Saving takes "1" (bw,
mll, rl32, rl64; default bw), "L" (gray), "RGB" (rgb or ycc; default rgb), "YCbCr" (ycc) and
"CMYK" (cmyk); other modes are converted first when the type asks for it (type="mll" on an "L"
image thresholds at 128 through Pillow's convert("1", dither=NONE)). save(..., crc=True)
stores a check value for the MLL and run-length types.

CMYK thumbnails: `im.thumbnails` is a list of RGB images, one per directory entry (also set,
as an empty list, on the other types); save(..., thumbnails=[images]) writes them.
"""

from __future__ import annotations

import numpy as np
from PIL import Image, ImageFile

from . import TYPES, BmmError, read, read_info, write

_MAGICS = (b"\x59\xa6\x6a\x95", b"MLL\x04", b"MKRO", b"GRY8", b"RGB8", b"\x95\x6a\xa6\x59", b"YCC8")
_MODES = {"bw": "1", "mll": "1", "rl32": "1", "rl64": "1", "gray": "L", "rgb": "RGB", "cmyk": "CMYK", "ycc": "YCbCr"}
_DEFAULT_TYPE = {"1": "bw", "L": "gray", "RGB": "rgb", "YCbCr": "ycc", "CMYK": "cmyk"}


def _accept(prefix: bytes) -> bool:
    return prefix[:4] in _MAGICS


def ycc_to_full(planes) -> np.ndarray:
    """The three stored YCC planes as one full-size (height, width, 3) YCbCr array."""
    y, cb, cr = planes
    h, w = y.shape
    up = lambda p: np.repeat(np.repeat(p, 2, axis=0), 2, axis=1)[:h, :w]
    out = np.empty((h, w, 3), dtype=np.uint8)
    out[..., 0] = y
    # An odd last row or column has no pair: its chroma is that of the block it starts.
    full_cb, full_cr = up(cb), up(cr)
    out[: full_cb.shape[0], : full_cb.shape[1], 1] = full_cb
    out[: full_cr.shape[0], : full_cr.shape[1], 2] = full_cr
    return out


def full_to_ycc(ycbcr: np.ndarray):
    """A full-size YCbCr array as the stored planes: Cb and Cr averaged over each 2 x 2 block,
    rounded to nearest; the columns and rows beyond half the page are 128."""
    h, w, _ = ycbcr.shape
    a, b = (w // 2 + 7) & ~7, (h // 2 + 7) & ~7
    planes = [np.ascontiguousarray(ycbcr[..., 0])]
    for c in (1, 2):
        plane = np.full((b, a), 128, dtype=np.uint8)
        q = ycbcr[: h // 2 * 2, : w // 2 * 2, c].astype(np.uint32)
        blocks = q[0::2, 0::2] + q[1::2, 0::2] + q[0::2, 1::2] + q[1::2, 1::2]
        plane[: h // 2, : w // 2] = ((blocks + 2) // 4).astype(np.uint8)
        planes.append(plane)
    return tuple(planes)


def _to_image(t: str, pixels) -> Image.Image:
    if t in ("bw", "mll", "rl32", "rl64"):
        # Stored 1 is black; Pillow's "1" has 0 for black.
        return Image.fromarray(((pixels == 0) * 255).astype(np.uint8), "L").convert("1", dither=Image.Dither.NONE)
    if t == "ycc":
        return Image.fromarray(ycc_to_full(pixels), "YCbCr")
    return Image.fromarray(pixels, _MODES[t])


class BmmImageFile(ImageFile.ImageFile):
    format = "BMM"
    format_description = "print controller bitmap stream"

    def _open(self):
        head = self.fp.read(4)
        if not _accept(head):
            raise SyntaxError("not a bitmap stream")
        self.fp.seek(0)
        self._data = self.fp.read()
        try:
            info = read_info(self._data)
        except BmmError as e:
            raise SyntaxError(str(e)) from None
        self.bmm_type = info["type"]
        self.mode = _MODES[self.bmm_type]
        self._size = (info["width"], info["height"])
        self.info["bmm_type"] = self.bmm_type
        self.thumbnails = []
        self.tile = []

    def load(self):
        if self._data is not None:
            page = read(self._data)
            image = _to_image(page.type, page.pixels)
            self.im = image.im
            self.thumbnails = [Image.fromarray(t.pixels, "RGB") for t in page.thumbnails if t.pixels is not None]
            self._data = None
        return Image.Image.load(self)


def _save(im: Image.Image, fp, filename):
    params = im.encoderinfo
    t = params.get("type") or _DEFAULT_TYPE.get(im.mode)
    if t not in TYPES:
        raise OSError(f"cannot write mode {im.mode} as a bitmap stream (type {t!r})")
    want = _MODES[t]
    if t == "ycc" and im.mode != "YCbCr":
        im = im.convert("RGB").convert("YCbCr")
    elif im.mode != want:
        if want == "1":
            im = im.convert("L").convert("1", dither=Image.Dither.NONE)
        elif im.mode in ("1", "L", "RGB", "CMYK", "YCbCr", "RGBA", "P"):
            im = im.convert(want)
        else:
            raise OSError(f"cannot write mode {im.mode} as type {t}")
    a = np.asarray(im)
    if want == "1":
        pixels = (a == 0).astype(np.uint8)  # Pillow's 0 is black, stored 1 is
    elif t == "ycc":
        pixels = full_to_ycc(a)
    else:
        pixels = a
    thumbnails = [np.asarray(th.convert("RGB")) for th in params.get("thumbnails", ())]
    data = write(None, pixels, type=t, crc=bool(params.get("crc", False)), thumbnails=thumbnails or None)
    fp.write(data)


Image.register_open(BmmImageFile.format, BmmImageFile, _accept)
Image.register_save(BmmImageFile.format, _save)
Image.register_extensions(BmmImageFile.format, [".bmm"])
