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
image thresholds at 128 through Pillow's convert("1", dither=NONE)). save() stores a check
value for the MLL and run-length types (crc=False: none).

Image.open reads the header alone (and a CMYK stream's thumbnails); load() decodes the page
band by band into the image, checked as bmm.read() checks it: a page that cannot be vouched
for raises BmmLoadError, a BmmError (with the finding) that is also the OSError Pillow's
callers expect; `im.bmm_check = False` before load() reads what decodes. BMM is tried first for the streams it owns, whatever the order
in which Pillow's plugins were loaded, and pages beyond Image.MAX_IMAGE_PIXELS are refused as
Pillow refuses them for every format.

CMYK thumbnails: `im.thumbnails` is a list of RGB images, one per directory entry, right after
Image.open (an empty list on the other types); save(..., thumbnails=[images]) writes them.
"""

from __future__ import annotations

import io
from typing import Any, List, Optional, Tuple

import numpy as np
import numpy.typing as npt
from PIL import Image, ImageFile

from . import TYPES, BmmError, _Source, iter_bands, read_info, write


class BmmLoadError(BmmError, OSError):
    """load() of a page that cannot be vouched for or cannot be decoded: the BmmError (its
    finding, offset, first_scanline) as the OSError Pillow raises for a broken image."""

# The identifications the library's types carry in their first four bytes (MLL streams are
# marked "MLL" and a 4, as a byte or as the digit).
_MAGICS = (b"\x59\xa6\x6a\x95", b"MLL\x04", b"MLL4", b"MKRO", b"GRY8", b"RGB8", b"\x95\x6a\xa6\x59", b"YCC8")
_MODES = {"bw": "1", "mll": "1", "rl32": "1", "rl64": "1", "gray": "L", "rgb": "RGB", "cmyk": "CMYK", "ycc": "YCbCr"}
_RAWMODES = {"1": "1;I", "L": "L", "RGB": "RGB", "CMYK": "CMYK", "YCbCr": "YCbCr"}  # "1;I": 1 = black
_DEFAULT_TYPE = {"1": "bw", "L": "gray", "RGB": "rgb", "YCbCr": "ycc", "CMYK": "cmyk"}
_BAND_BYTES = 1 << 20  # what load() holds of the stored page at a time


def _accept(prefix: bytes) -> bool:
    return prefix[:4] in _MAGICS


_Planes = Tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8], npt.NDArray[np.uint8]]


def ycc_to_full(planes: _Planes) -> npt.NDArray[np.uint8]:
    """The three stored YCC planes as one full-size (height, width, 3) YCbCr array."""
    y, cb, cr = planes
    h, w = y.shape

    def up(p: npt.NDArray[np.uint8]) -> npt.NDArray[np.uint8]:
        return np.repeat(np.repeat(p, 2, axis=0), 2, axis=1)[:h, :w]

    out = np.empty((h, w, 3), dtype=np.uint8)
    out[..., 0] = y
    # An odd last row or column has no pair: its chroma is that of the block it starts.
    full_cb, full_cr = up(cb), up(cr)
    out[: full_cb.shape[0], : full_cb.shape[1], 1] = full_cb
    out[: full_cr.shape[0], : full_cr.shape[1], 2] = full_cr
    return out


def full_to_ycc(ycbcr: npt.NDArray[np.uint8]) -> _Planes:
    """A full-size YCbCr array as the stored planes: Cb and Cr averaged over each 2 x 2 block,
    rounded to nearest; the columns and rows beyond half the page are 128."""
    h, w, _ = ycbcr.shape
    a, b = (w // 2 + 7) & ~7, (h // 2 + 7) & ~7
    planes: List[npt.NDArray[np.uint8]] = [np.ascontiguousarray(ycbcr[..., 0])]
    for c in (1, 2):
        plane = np.full((b, a), 128, dtype=np.uint8)
        q = ycbcr[: h // 2 * 2, : w // 2 * 2, c].astype(np.uint32)
        blocks = q[0::2, 0::2] + q[1::2, 0::2] + q[0::2, 1::2] + q[1::2, 1::2]
        plane[: h // 2, : w // 2] = ((blocks + 2) // 4).astype(np.uint8)
        planes.append(plane)
    return planes[0], planes[1], planes[2]


class _Held:
    """The stream's bytes for as long as the image needs them: a file is mapped (nothing read
    but what the header and the decoding touch), a BytesIO looked at where it is."""

    def __init__(self, fp: Any) -> None:
        self._source: Optional[_Source] = None
        if isinstance(fp, io.BytesIO):
            self.data = fp.getbuffer()
        else:
            self._source = _Source(fp)
            self.data = self._source.data

    def close(self) -> None:
        if self._source is not None:
            self._source.close()
        else:
            self.data.release()


class BmmImageFile(ImageFile.ImageFile):
    """A stored page. Opening reads the header (and a CMYK stream's thumbnails, as
    `thumbnails`, a list of RGB images); load() decodes the page band by band straight into the
    image, so loading needs little more than the image's own memory. The page's size is checked
    against Image.MAX_IMAGE_PIXELS by Image.open, as for every format, before anything is
    decoded."""

    format = "BMM"
    format_description = "print controller bitmap stream"

    def _open(self) -> None:
        if not _accept(self.fp.read(4)):
            raise SyntaxError("not a bitmap stream")
        self.fp.seek(0)
        held = _Held(self.fp)
        try:
            info = read_info(held.data, max_pixels=None)  # Image.open applies Pillow's limit
            thumbnails = [
                Image.frombytes("RGB", (w, h), bytes(held.data[offset : offset + size]))
                for (w, h, size, offset) in info["thumbnails"]
                if w > 0 and h > 0 and size == 3 * w * h and 0 <= offset <= len(held.data) - size
            ]
        except BmmError as e:
            held.close()
            raise SyntaxError(str(e)) from None
        self.bmm_type: str = info["type"]
        self.mode = _MODES[self.bmm_type]
        self._size = (info["width"], info["height"])
        self.info["bmm_type"] = self.bmm_type
        self.thumbnails: List[Image.Image] = thumbnails
        #: Whether load() checks the page (stored check value, end of code) as bmm.read() does.
        self.bmm_check = True
        self.tile = [("bmm", (0, 0) + self._size, 0, (held, self.bmm_type, self))]


class _BandDecoder(ImageFile.PyDecoder):
    """Decodes the page through the library's band reader, each band handed to Pillow's raw
    unpacker for its rows of the image."""

    _pulls_fd = True

    def decode(self, buffer: bytes) -> Tuple[int, int]:
        held, t, image = self.args
        width = self.state.xsize
        rawmode = _RAWMODES[self.mode]
        try:
            line = {"1": width // 8, "L": width, "RGB": 3 * width, "CMYK": 4 * width}.get(self.mode, 2 * width)
            lines = max(2, _BAND_BYTES // max(line, 1)) & ~1  # whole YCC pairs per band
            y = 0
            check = bool(getattr(image, "bmm_check", True))
            for band in iter_bands(held.data, lines, packed=True, type=t, max_pixels=None, check=check):
                n = band.shape[0]
                if t == "ycc":
                    band = _ycc_rows(band, width)
                raw = Image._getdecoder(self.mode, "raw", (rawmode, 0, 1))
                try:
                    raw.setimage(self.im, (0, y, width, y + n))
                    raw.decode(band.tobytes())
                finally:
                    raw.cleanup()
                y += n
        except BmmError as e:
            # The stream stays held: load() again reports the same damage.
            raise BmmLoadError(
                str(e), None, e.reports, e.finding, e.offset, e.first_scanline, e.stored, e.computed
            ) from None
        held.close()
        return -1, 0


def _ycc_rows(lines: npt.NDArray[np.uint8], width: int) -> npt.NDArray[np.uint8]:
    """Stored YCC scanlines (whole pairs) as full-size YCbCr rows: each pair's first scanline
    carries the chroma of both."""
    n = lines.shape[0]
    a = (lines.shape[1] - width) // 2
    out = np.empty((n, width, 3), dtype=np.uint8)
    out[..., 0] = lines[:, :width]
    for c, start in ((1, width), (2, width + a)):
        chroma = lines[0::2, start : start + a]
        out[..., c] = np.repeat(np.repeat(chroma, 2, axis=0), 2, axis=1)[:n, :width]
    return out


def _save(im: Image.Image, fp: Any, filename: Any) -> None:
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
    packed = want == "1" and im.width % 8 == 0
    pixels: Any
    if packed:
        # The stored rows as Pillow packs them with 1 = black: no pixel array is made.
        pixels = np.frombuffer(im.tobytes("raw", "1;I"), dtype=np.uint8).reshape(im.height, im.width // 8)
    elif want == "1":
        pixels = np.asarray(im) == 0  # Pillow's 0 is black, stored 1 is
    elif t == "ycc":
        a = np.asarray(im)
        pixels = full_to_ycc(a)
    else:
        pixels = np.asarray(im)
    thumbnails = [np.asarray(th.convert("RGB")) for th in params.get("thumbnails", ())]
    try:
        data = write(
            None, pixels, type=t, crc=params.get("crc"), packed=packed, thumbnails=thumbnails or None
        )
    except BmmError as e:
        raise OSError(str(e)) from e
    fp.write(data)


def _first_in_open_order() -> None:
    """Puts BMM first among the formats Image.open tries: the uncompressed bilevel type shares
    its identification with Sun raster files, whose plugin would otherwise take the library's
    streams whenever Pillow loaded its plugins first (its own check then fails on widths whose
    rows the Sun layout pads). A Sun raster file that is not such a stream fails BMM's header
    checks and goes on to Pillow's plugin as before."""
    while BmmImageFile.format in Image.ID:
        Image.ID.remove(BmmImageFile.format)
    Image.ID.insert(0, BmmImageFile.format)


Image.register_open(BmmImageFile.format, BmmImageFile, _accept)
_first_in_open_order()
Image.register_decoder("bmm", _BandDecoder)
Image.register_save(BmmImageFile.format, _save)
Image.register_extensions(BmmImageFile.format, [".bmm"])
