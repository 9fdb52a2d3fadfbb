"""Checks a Sun raster stream of the library with a reader no one here wrote (Pillow)."""
import sys

from PIL import Image

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with Image.open(path) as image:
    assert image.format == "SUN", image.format
    assert image.size == (width, height), image.size
    assert image.mode == "1", image.mode
    # In the stream 1 is black; Pillow's bilevel mode shows black as 0.
    first_row = [image.getpixel((x, 0)) for x in range(8)]
    assert first_row == [0] * 8, first_row
    print("pillow: ok")
