"""A user's script with type annotations, as mypy checks it against the package (CTest
python.mypy): every name it uses from bmm has a type, and the types say what the calls give."""

from __future__ import annotations

import io
from typing import List, Optional, Tuple

import numpy as np
import numpy.typing as npt
from PIL import Image

import bmm
import bmm.pillow


def gray_page(height: int, width: int) -> npt.NDArray[np.uint8]:
    return np.zeros((height, width), dtype=np.uint8)


def main() -> None:
    data: memoryview = bmm.write(None, gray_page(64, 64), type="mll", threshold=128)
    page: bmm.Page = bmm.read(data, max_pixels=None)
    width: int = page.width
    # The page's array with no narrowing: its shape, its values, arithmetic on it.
    pixels: npt.NDArray[np.uint8] = page.pixels
    rows, columns = page.pixels.shape[:2]
    black: int = int(page.pixels.sum())
    planes: Tuple[npt.NDArray[np.uint8], ...] = page.planes
    version: str = bmm.__version__
    limit: Optional[int] = bmm.MAX_IMAGE_PIXELS
    thumbnails: List[bmm.Thumbnail] = page.thumbnails
    name: str = bmm.detect_type(data)
    info = bmm.read_info(data, max_pixels=bmm.DEFAULT_MAX_PIXELS)
    height: int = info["height"]
    for band in bmm.iter_bands(data, 16):
        lines: int = band.shape[0]
        assert lines <= 16
    with bmm.BandWriter(io.BytesIO(), "gray", 64, 64) as writer:
        writer.write(gray_page(64, 64))
    stream: Optional[memoryview] = writer.data
    verdict: bmm.Verdict = bmm.verify(data, quick=True)
    reasons: List[str] = verdict.reasons
    try:
        bmm.read(b"not a stream")
    except bmm.BmmError as e:
        where: Optional[str] = e.path
        reports: List[str] = e.reports
        finding: Optional[str] = e.finding
        first: Optional[int] = e.first_scanline
        print(where, reports, finding, first)
    im = Image.open(io.BytesIO(bytes(data)))
    print(width, thumbnails, name, height, stream is not None, reasons, im.size)
    print(pixels.dtype, rows, columns, black, len(planes), version, limit)


if __name__ == "__main__":
    main()
