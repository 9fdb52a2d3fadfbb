"""bmmtool on the pictures users have: palette PNGs with transparency from Debian's packages,
plain, 16-bit and multi-image Netpbm, PAM of each tuple type, and Sun rasters of each depth and
form (pictures/README.md says where each file comes from). Every picture goes through encode,
verify, decode and compare against what netpbm, Pillow or a few lines here read from the same
file; then the readers' refusals and the messages that name options.

Run by pytest with the tool in the environment: BMMTOOL=path/to/bmmtool pytest pictures_test.py
"""
import io
import os
import shutil
import struct
import subprocess
import zlib

import pytest
from PIL import Image

TOOL = os.environ.get("BMMTOOL", "bmmtool")
PICTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pictures")

needs_netpbm = pytest.mark.skipif(shutil.which("rasttopnm") is None, reason="needs netpbm")


def picture(name):
    return os.path.join(PICTURES, name)


def run(*args, cwd=None):
    env = dict(os.environ)
    env.pop("BMM_CRC_ENABLED", None)
    return subprocess.run([TOOL, *args], capture_output=True, cwd=cwd, env=env)


def ok(result):
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return result


# ---- what other readers see in a file ---------------------------------------------------------

def over_white(v, a):
    return (v * a + 255 * (255 - a) + 127) // 255


def flattened(image):
    """An RGBA or LA image put over white as the tool does (--flatten)."""
    mode = "RGB" if image.mode == "RGBA" else "L"
    channels = len(mode)
    out = Image.new(mode, image.size)
    out.putdata([tuple(over_white(p[c], p[-1]) for c in range(channels)) if channels > 1
                 else over_white(p[0], p[1]) for p in image.getdata()])
    return out


def pillow_png(path):
    return flattened(Image.open(path).convert("RGBA"))


def netpbm(*commands):
    """The picture as a pipeline of netpbm programs writes it, for a file given last."""
    def read(path):
        data = open(path, "rb").read()
        for command in commands:
            data = subprocess.run(command, input=data, capture_output=True, check=True).stdout
        return Image.open(io.BytesIO(data))
    return read


def netpbm_image(index):
    """Image `index` of a multi-image Netpbm file, as netpbm's pampick takes it."""
    return netpbm(["pampick", str(index)], ["pamtopnm"])


def pam_flattened(path):
    """A PAM with an alpha channel (8-bit samples), read here and put over white."""
    data = open(path, "rb").read()
    end = data.index(b"ENDHDR\n") + 7
    fields = dict(line.split(" ", 1) for line in data[3:end - 7].decode().splitlines())
    w, h, depth = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"])
    assert int(fields["MAXVAL"]) == 255
    mode = "RGBA" if depth == 4 else "LA"
    return flattened(Image.frombytes(mode, (w, h), data[end:end + w * h * depth]))


def padded(image, multiple=8):
    """The page encode --pad makes of the picture: white to multiples of 8."""
    w, h = image.size
    mode = "L" if image.mode == "1" else image.mode
    page = Image.new(mode, (-(-w // multiple) * multiple, -(-h // multiple) * multiple),
                     255 if mode == "L" else (255, 255, 255))
    page.paste(image.convert(mode), (0, 0))
    return page


# ---- real pictures through encode, verify, decode and compare --------------------------------

PNG_FLAT = ["--flatten"]
DEEP = ["--depth", "8"]
FIRST_PNM = netpbm(["pamtopnm"])
ASSUMED = netpbm(["pamtopnm", "-assume"])  # a PAM without a tuple type, by its depth
TO_8BIT = netpbm(["pamdepth", "255"], ["pamtopnm"])
SUN = netpbm(["rasttopnm"])

# (file, the type encode writes, encode's options, the reader of the same pixels elsewhere)
REAL = [
    # palette PNGs with a tRNS chunk, from Debian's packages, and interlaced copies of them
    ("apache-blank-p1.png", "rgb", PNG_FLAT, pillow_png),
    ("apache-blank-p1-interlaced.png", "rgb", PNG_FLAT, pillow_png),
    ("apache-right-p2.png", "rgb", PNG_FLAT, pillow_png),
    ("apache-right-p2-interlaced.png", "rgb", PNG_FLAT, pillow_png),
    ("gvim16-p4.png", "rgb", PNG_FLAT, pillow_png),
    ("gvim16-p4-interlaced.png", "rgb", PNG_FLAT, pillow_png),
    ("cmake-logo-p8.png", "rgb", PNG_FLAT, pillow_png),
    ("cmake-logo-p8-interlaced.png", "rgb", PNG_FLAT, pillow_png),
    # Netpbm: plain, 16-bit, a maxval other than 255, several images in one file
    ("gvim16-plain.pbm", "bw", [], FIRST_PNM),
    ("gvim16-plain.pgm", "gray", [], FIRST_PNM),
    ("gvim16-plain.ppm", "rgb", [], FIRST_PNM),
    ("gvim16-plain-maxval1000.ppm", "rgb", DEEP, TO_8BIT),
    ("gvim16-16bit.pgm", "gray", DEEP, TO_8BIT),
    ("gvim16-16bit.ppm", "rgb", DEEP, TO_8BIT),
    ("gvim16-maxval100.pgm", "gray", [], TO_8BIT),
    ("two-images.pbm", "bw", [], netpbm_image(0)),
    ("two-images.pbm", "bw", ["--image", "1"], netpbm_image(1)),
    # PAM of each tuple type the tool maps, and without a tuple type
    ("gvim16-bw.pam", "bw", [], FIRST_PNM),
    ("gvim16-gray.pam", "gray", [], FIRST_PNM),
    ("gvim16-rgb.pam", "rgb", [], FIRST_PNM),
    ("gvim16-gray-notype.pam", "gray", [], ASSUMED),
    ("gvim16-rgb-notype.pam", "rgb", [], ASSUMED),
    ("gvim16-rgba.pam", "rgb", PNG_FLAT, pam_flattened),
    ("gvim16-graya.pam", "gray", PNG_FLAT, pam_flattened),
    # Sun rasters of depth 1, 8 (gray and colour map) and 24, standard and byte-encoded
    ("right-d1-std.ras", "bw", [], SUN),
    ("right-d1-rle.ras", "bw", [], SUN),
    ("gradient-d8-gray-std.ras", "gray", [], SUN),
    ("gradient-d8-gray-rle.ras", "gray", [], SUN),
    ("gvim16-d8-map-std.ras", "rgb", [], SUN),
    ("gvim16-d8-map-rle.ras", "rgb", [], SUN),
    ("gradient-d24-std.ras", "rgb", [], SUN),
    ("bands-d24-rle.ras", "rgb", [], SUN),
]


def case_id(case):
    name, _, options, _ = case
    return name + ("-image1" if "--image" in options else "")


@needs_netpbm
@pytest.mark.parametrize("case", REAL, ids=[case_id(c) for c in REAL])
def test_real_picture_round_trip(case, tmp_path):
    name, type_name, options, reader = case
    expected = padded(reader(picture(name)))
    stream = str(tmp_path / "page.bmm")
    ok(run("encode", "--type", type_name, "--pad", *options, picture(name), stream))
    assert ok(run("verify", stream)).stdout.endswith(b": ok\n")

    ok(run("decode", stream, str(tmp_path / "back.pnm")))
    back = Image.open(tmp_path / "back.pnm")
    assert back.size == expected.size
    assert list(back.convert(expected.mode).getdata()) == list(expected.getdata())

    # compare: the stream against the other reader's pixels, as a picture file
    expected.save(tmp_path / "expected.pnm")
    assert ok(run("compare", stream, str(tmp_path / "expected.pnm"))).returncode == 0

    # decode to a Sun raster: netpbm reads the same pixels, and encode takes it back to the
    # very same stream
    ok(run("decode", stream, str(tmp_path / "back.ras")))
    sun = SUN(str(tmp_path / "back.ras"))
    assert list(sun.convert(expected.mode).getdata()) == list(expected.getdata())
    ok(run("encode", "--type", type_name, str(tmp_path / "back.ras"), str(tmp_path / "again.bmm")))
    assert open(tmp_path / "again.bmm", "rb").read() == open(stream, "rb").read()


@needs_netpbm
@pytest.mark.parametrize("type_name,source,kind", [
    ("gray", "gvim16-plain.pgm", "depth 8 with a gray colour map"),
    ("rgb", "gvim16-plain.ppm", "depth 24"),
    ("cmyk", "gvim16-plain.ppm", "depth 24"),
    ("ycc", "gvim16-plain.ppm", "depth 24"),
])
def test_decode_to_sun_raster_of_each_kind(type_name, source, kind, tmp_path):
    """Gray pages become depth 8 with a gray ramp (as netpbm writes gray), colour pages depth 24
    in B G R order; the files are what the PNG of the same page shows."""
    stream = str(tmp_path / "page.bmm")
    ok(run("encode", "--type", type_name, picture(source), stream))
    ok(run("decode", stream, str(tmp_path / "page.ras")))
    ok(run("decode", stream, str(tmp_path / "page.png")))
    header = struct.unpack(">8I", open(tmp_path / "page.ras", "rb").read(32))
    depth, form, map_type, map_length = header[3], header[5], header[6], header[7]
    assert form == 1
    assert (depth, map_type, map_length) == ((8, 1, 768) if kind.startswith("depth 8")
                                             else (24, 0, 0))
    sun = SUN(str(tmp_path / "page.ras")).convert("RGB")
    assert list(sun.getdata()) == list(Image.open(tmp_path / "page.png").convert("RGB").getdata())


# ---- refusals: what the readers say for pictures they cannot take as they are --------------

def sun_header(width, height, depth, form=1, map_bytes=b"", length=None):
    row = (width * depth + 15) // 16 * 2
    return struct.pack(">8I", 0x59A66A95, width, height, depth,
                       row * height if length is None else length, form,
                       1 if map_bytes else 0, len(map_bytes)) + map_bytes


def png_bytes(w, h, depth, colour, raster, extra=b""):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + \
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    row = len(raster) // h
    data = b"".join(b"\0" + raster[y * row:(y + 1) * row] for y in range(h))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour,
                                                             0, 0, 0)) + \
        extra + chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b"")


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + \
        struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


GRAY_MAP = bytes(range(256)) * 3

REFUSED = [
    ("sun-depth-4", sun_header(8, 8, 4) + bytes(32), [], b"depth 4 is not read"),
    ("sun-type-5", sun_header(8, 8, 8, form=5) + bytes(64), [], b"type 5 is not read"),
    ("sun-raw-map", struct.pack(">8I", 0x59A66A95, 8, 8, 8, 64, 1, 2, 3) + bytes(67), [],
     b"colour map of type 2"),
    ("sun-map-too-long", sun_header(8, 8, 8, map_bytes=bytes(771)) + bytes(64), [],
     b"colour map of 771 bytes"),
    ("sun-index-beyond-map", sun_header(8, 1, 8, map_bytes=bytes(range(4)) * 3) +
     bytes([0, 1, 2, 3, 4, 0, 0, 0]), [], b"pixel value 4 beyond the colour map of 4 entries"),
    ("sun-claims-more-rows", sun_header(4096, 4096, 24) + bytes(100), [], b"file ends early"),
    ("sun-rle-claims-more-rows", sun_header(4096, 4096, 24, form=2, length=6) +
     b"\x80\xff\x00" * 2, [], b"file ends early"),
    ("sun-rle-run-cut", sun_header(16, 16, 8, form=2, map_bytes=GRAY_MAP, length=3) +
     b"\x80\xfe\x00\x80", [], b"file ends early"),
    ("pam-depth-4-no-type", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n" + bytes(4),
     [], b"give TUPLTYPE"),
    ("pam-unknown-type", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE XYZ\nENDHDR\n"
     + bytes(1), [], b"PAM tuple type 'XYZ' is not read"),
    ("pam-alpha-unasked", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\n"
     b"TUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" + bytes(2), [], b"--flatten puts it over white"),
    ("plain-pbm-junk", b"P1\n2 1\n0 x\n", [], b"damaged Netpbm file: a plain PBM pixel"),
    ("plain-above-maxval", b"P2\n2 1\n15\n0 16\n", [], b"sample above maxval"),
    ("plain-cut", b"P3\n2 1\n255\n0 0 0 1 1\n", [], b"file ends early"),
    ("16bit-unasked", b"P5\n1 1\n65535\n\xff\xff", [], b"--depth 8 scales them"),
    ("image-beyond", open(picture("two-images.pbm"), "rb").read(), ["--image", "2"],
     b"holds 2 images; image 2 was asked for"),
    ("image-of-png", open(picture("gvim16-p4.png"), "rb").read(), ["--flatten", "--image", "1"],
     b"holds one image"),
    ("png-trns-unasked", open(picture("cmake-logo-p8.png"), "rb").read(), [],
     b"the PNG has transparency (a tRNS chunk); the bitmap types store none: --flatten"),
]


@pytest.mark.parametrize("name,data,options,message", REFUSED, ids=[c[0] for c in REFUSED])
def test_encode_refuses(name, data, options, message, tmp_path):
    (tmp_path / "in").write_bytes(data)
    r = run("encode", "--type", "cmyk", *options, str(tmp_path / "in"), str(tmp_path / "out.bmm"))
    assert r.returncode == 2 and message in r.stderr, r.stderr
    assert r.stderr.count(b"\n") == 1 and r.stderr.startswith(b"bmmtool encode: ")
    assert not (tmp_path / "out.bmm").exists()


# Small pictures whose pixels are known: forms no packaged tool writes.
KNOWN = [
    # the RGB form (type 3): R G B order, rows padded to 16 bits
    ("sun-rgb-form", sun_header(1, 2, 24, form=3) + b"\x10\x20\x30\0\x40\x50\x60\0", "RGB",
     [(0x10, 0x20, 0x30), (0x40, 0x50, 0x60)]),
    # depth 32: a pad byte, then B G R
    ("sun-depth-32", sun_header(2, 1, 32) + b"\0\x30\x20\x10\0\x60\x50\x40", "RGB",
     [(0x10, 0x20, 0x30), (0x40, 0x50, 0x60)]),
    # depth 1 with a map of black then white: bit 1 is white
    ("sun-depth-1-inverted-map", sun_header(3, 1, 1, map_bytes=b"\0\xff" * 3) + b"\x40\0", "1",
     [0, 255, 0]),
    # depth 8 with a map of colours
    ("sun-colour-map", sun_header(2, 1, 8, map_bytes=b"\x10\x40\x20\x50\x30\x60") + b"\x01\x00",
     "RGB", [(0x40, 0x50, 0x60), (0x10, 0x20, 0x30)]),
    # byte-encoded: a run going on into the next row, an escaped 0x80
    ("sun-rle-across-rows", sun_header(4, 2, 8, form=2, map_bytes=GRAY_MAP, length=8) +
     b"\x80\x04\x07\x80\x00\x09\x0a", "L", [7, 7, 7, 7, 7, 0x80, 9, 10]),
    # plain PBM digits without separators, a comment among the samples
    ("plain-pbm-packed", b"P1\n# c\n3 2\n101\n0 1 # a comment\n 1\n", "1", [0, 255, 0, 255, 0, 0]),
    # a palette whose tRNS says every entry is opaque takes no --flatten
    ("png-opaque-trns", png_bytes(2, 1, 8, 3, b"\x00\x01", png_chunk(b"PLTE", b"\xff\0\0\0\0\xff")
                                  + png_chunk(b"tRNS", b"\xff\xff")), "RGB",
     [(255, 0, 0), (0, 0, 255)]),
    # gray with a tRNS value: that value is transparent
    ("png-gray-trns", png_bytes(2, 1, 8, 0, b"\x10\x20", png_chunk(b"tRNS", b"\x00\x10")), "L",
     [255, 0x20]),
    # 16-bit RGB with a tRNS value: compared at 16 bits, then scaled
    ("png-rgb16-trns", png_bytes(2, 1, 16, 2, b"\x10\x10\x20\x20\x30\x30\xff\xff\0\0\0\0",
                                 png_chunk(b"tRNS", b"\x10\x10\x20\x20\x30\x30")), "RGB",
     [(255, 255, 255), (255, 0, 0)]),
]


@pytest.mark.parametrize("name,data,mode,pixels", KNOWN, ids=[c[0] for c in KNOWN])
def test_small_pictures_read_exactly(name, data, mode, pixels, tmp_path):
    (tmp_path / "in").write_bytes(data)
    ok(run("encode", "--type", "rgb", "--pad", "--flatten", "--depth", "8", str(tmp_path / "in"),
           str(tmp_path / "s.bmm")))
    ok(run("decode", str(tmp_path / "s.bmm"), str(tmp_path / "out.ppm")))
    header = data[:32]
    if header[:4] == b"\x59\xa6\x6a\x95":
        w, h = struct.unpack(">2I", header[4:12])
    elif header[:2] == b"P1":
        w, h = 3, 2
    else:
        w, h = struct.unpack(">2I", data[16:24])
    got = list(Image.open(tmp_path / "out.ppm").convert("RGB").crop((0, 0, w, h)).getdata())
    gray = {"1": lambda v: (v, v, v), "L": lambda v: (v, v, v), "RGB": lambda v: v}[mode]
    assert got == [gray(p) for p in pixels]


# Several images in one file: of different kinds, plain and raw, whitespace between them.
MIXED = b"P1\n2 1\n1 0\n\n" + b"P5\n2 1\n255\n\x10\x20" + b"P3 1 1 255 1 2 3"


@pytest.mark.parametrize("image,pixels", [
    (0, [(0, 0, 0), (255, 255, 255)]),
    (1, [(0x10, 0x10, 0x10), (0x20, 0x20, 0x20)]),
    (2, [(1, 2, 3)]),
])
def test_netpbm_image_choice(image, pixels, tmp_path):
    (tmp_path / "in.pnm").write_bytes(MIXED)
    ok(run("encode", "--type", "cmyk", "--image", str(image), str(tmp_path / "in.pnm"),
           str(tmp_path / "s.bmm")))
    ok(run("decode", str(tmp_path / "s.bmm"), str(tmp_path / "out.pam")))
    data = open(tmp_path / "out.pam", "rb").read()
    raster = data[data.index(b"ENDHDR\n") + 7:]
    cmyk = [tuple(raster[i:i + 4]) for i in range(0, len(raster), 4)]
    # the stated conversion, RGB to CMYK with K = 255 - max
    def to_cmyk(rgb):
        k = 255 - max(rgb)
        room = 255 - k
        return (0, 0, 0, 255) if k == 255 else \
            tuple(min(255, max(0, ((room - v) * 255 + room // 2) // room)) for v in rgb) + (k,)
    assert cmyk == [to_cmyk(p) for p in pixels]


# ---- messages: options named only where the command has them, files named as everywhere ----

def test_hints_name_only_options_the_command_has(tmp_path):
    cmyk = str(tmp_path / "sep.bmm")
    ok(run("encode", "--type", "cmyk", picture("gvim16-plain.ppm"), cmyk))
    for source in ("cmake-logo-p8.png", "gvim16-16bit.pgm", "gvim16-rgba.pam"):
        for args in (["thumbnails", "add", cmyk, picture(source)],
                     ["compare", picture(source), cmyk]):
            r = run(*args)
            assert r.returncode == 2, r.stderr
            assert b"--flatten" not in r.stderr and b"--depth" not in r.stderr, r.stderr
            assert b"first" in r.stderr, r.stderr


@pytest.mark.parametrize("command", [["encode", "--type", "bw"], ["thumbnails", "add", "S"]])
def test_folder_and_missing_picture(command, tmp_path):
    if command[-1] == "S":
        command[-1] = str(tmp_path / "sep.bmm")
        ok(run("encode", "--type", "cmyk", picture("gvim16-plain.ppm"), command[-1]))
    name = command[1] if command[0] == "thumbnails" else command[0]
    for path, reason in ((str(tmp_path), b"Is a directory"),
                         (str(tmp_path / "none.png"), b"No such file or directory")):
        args = command + [path] + ([] if command[0] == "thumbnails" else [str(tmp_path / "o")])
        r = run(*args)
        prefix = b"bmmtool " + (b"thumbnails" if command[0] == "thumbnails" else b"encode")
        assert r.returncode == 2 and r.stderr == prefix + b": " + path.encode() + b": " + \
            reason + b"\n", (name, r.stderr)


def test_png_on_a_full_disk_names_the_reason(tmp_path):
    stream = str(tmp_path / "page.bmm")
    ok(run("encode", "--type", "rgb", picture("gvim16-plain.ppm"), stream))
    r = run("decode", stream, "/dev/full", "--format", "png")
    assert r.returncode == 2
    assert r.stderr == b"bmmtool decode: /dev/full: cannot write PNG: No space left on device\n"


@pytest.mark.parametrize("name,form", [
    ("right-d1-std.ras", b"standard form, depth 1"),
    ("right-d1-rle.ras", b"byte-encoded form, depth 1"),
    ("gvim16-d8-map-std.ras", b"standard form, depth 8, with a colour map"),
    ("gradient-d24-std.ras", b"standard form, depth 24"),
])
def test_verify_names_a_sun_raster_picture(name, form):
    r = run("verify", picture(name))
    assert r.returncode == 1
    assert b"this is a Sun raster picture (" + form + b"), not a bw stream" in r.stdout, r.stdout


def test_verify_of_a_bw_stream_says_nothing_of_sun_rasters(tmp_path):
    stream = str(tmp_path / "page.bmm")
    ok(run("encode", "--type", "bw", picture("gvim16-plain.pbm"), stream))
    data = open(stream, "rb").read()
    open(stream, "wb").write(data[:-1])  # cut: fails, yet is the bw layout
    r = run("verify", stream)
    assert r.returncode == 1 and b"Sun raster picture" not in r.stdout, r.stdout
