"""Makes the test pictures that no packaged tool writes.

  /usr/bin/python3 make_pictures.py interlace IN.png OUT.png
      an Adam7-interlaced copy of a palette PNG: the same IHDR (but the interlace method), PLTE
      and tRNS chunks, the same palette indices at the same bit depth (needs Pillow);
  /usr/bin/python3 make_pictures.py byte-encode IN.ras OUT.ras
      the byte-encoded (run-length, type 2) form of a standard Sun raster: 0x80 N V for N + 1
      bytes V (runs of 3 or more, and any 0x80), 0x80 0 for one 0x80 byte, other bytes as they
      are (netpbm byte-encodes only depths 1 and 8).
"""
import struct
import sys
import zlib

from PIL import Image

PASSES = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
          (0, 1, 1, 2)]


def chunks(data):
    pos = 8
    while pos < len(data):
        n, = struct.unpack(">I", data[pos:pos + 4])
        yield data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + \
        struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def pack(indices, depth):
    per = 8 // depth
    out = bytearray()
    for i in range(0, len(indices), per):
        byte = 0
        for j, v in enumerate(indices[i:i + per]):
            byte |= v << (8 - depth * (j + 1))
        out.append(byte)
    return bytes(out)


def interlace(src, dst):
    data = open(src, "rb").read()
    found = dict(chunks(data))
    w, h, depth, colour, comp, filt, _ = struct.unpack(">IIBBBBB", found[b"IHDR"])
    assert colour == 3, "palette PNGs only"
    with Image.open(src) as im:
        assert im.mode == "P"
        pixels = list(im.getdata())
    raw = bytearray()
    for x0, y0, dx, dy in PASSES:
        if x0 >= w or y0 >= h:
            continue
        for y in range(y0, h, dy):
            raw += b"\0" + pack([pixels[y * w + x] for x in range(x0, w, dx)], depth)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour,
                                                          comp, filt, 1))
    for kind in (b"PLTE", b"tRNS"):
        out += chunk(kind, found[kind])
    out += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    open(dst, "wb").write(out)


def byte_encode(src, dst):
    data = open(src, "rb").read()
    fields = list(struct.unpack(">8I", data[:32]))
    assert fields[0] == 0x59A66A95 and fields[5] == 1, "standard Sun rasters only"
    start = 32 + fields[7]
    raster, out, i = data[start:], bytearray(), 0
    while i < len(raster):
        v, n = raster[i], 1
        while i + n < len(raster) and raster[i + n] == v and n < 256:
            n += 1
        if n >= 3 or v == 0x80:
            out += bytes([0x80, n - 1, v]) if n > 1 or v != 0x80 else b"\x80\0"
            i += n
        else:
            out.append(v)
            i += 1
    fields[4], fields[5] = len(out), 2
    open(dst, "wb").write(struct.pack(">8I", *fields) + data[32:start] + bytes(out))


if __name__ == "__main__":
    {"interlace": interlace, "byte-encode": byte_encode}[sys.argv[1]](sys.argv[2], sys.argv[3])
