"""Runs the built bmmtool on real files in a scratch directory.

usage: bmmtool_test.py BMMTOOL GROUP   (GROUP: roundtrip-TYPE, info, verify, compare, usage,
                                        stdio, thumbnails, readers, bigpage, demo, faults,
                                        outputs, concurrent, hostile)
Exit status 0 passed, 1 failed, 77 skipped (the readers group, when no outside reader is
installed).
"""
import json
import os
import re
import resource
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

TOOL = os.path.abspath(sys.argv[1])
GROUP = sys.argv[2]
SKIP = 77
TYPES = ["bw", "mll", "rl32", "gray", "rgb", "cmyk", "rl64", "ycc"]
BILEVEL = {"bw", "mll", "rl32", "rl64"}
failures = []


def run(*args, stdin=None, env=None):
    full_env = dict(os.environ)
    full_env.pop("BMM_CRC_ENABLED", None)
    full_env.update(env or {})
    return subprocess.run([TOOL, *args], input=stdin, capture_output=True, env=full_env)


def check(condition, what, result=None):
    if not condition:
        detail = ""
        if result is not None:
            detail = f"\n    rc={result.returncode} stdout={result.stdout[:600]!r}" \
                     f"\n    stderr={result.stderr[:600]!r}"
        failures.append(what + detail)
        print("FAIL:", what + detail)


# ---- pictures ------------------------------------------------------------------------------

def write_pnm(path, magic, w, h, raster, maxval=255):
    head = f"{magic}\n{w} {h}\n" + ("" if magic == "P4" else f"{maxval}\n")
    with open(path, "wb") as f:
        f.write(head.encode() + raster)


def write_pam(path, w, h, depth, tupltype, raster, maxval=255):
    head = (f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH {depth}\nMAXVAL {maxval}\n"
            f"TUPLTYPE {tupltype}\nENDHDR\n")
    with open(path, "wb") as f:
        f.write(head.encode() + raster)


def write_png(path, w, h, depth, colour, raster):
    """A PNG of unfiltered rows (`raster` packed as the PNG stores it), made here so that 16-bit
    and alpha files need no outside writer."""
    import struct
    import zlib
    row = len(raster) // h
    data = b"".join(b"\0" + raster[y * row:(y + 1) * row] for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + \
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour,
                                                                 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b""))


def read_pnm(path):
    """(magic, width, height, raster bytes) of a raw PNM or PAM file."""
    data = open(path, "rb").read()
    if data.startswith(b"P7\n"):
        end = data.index(b"ENDHDR\n") + 7
        fields = dict(line.split(" ", 1) for line in data[3:end - 7].decode().splitlines())
        return "P7", int(fields["WIDTH"]), int(fields["HEIGHT"]), data[end:]
    tokens, pos = [], 2
    need = 2 if data[:2] == b"P4" else 3
    while len(tokens) < need:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        tokens.append(int(data[start:pos]))
    return data[:2].decode(), tokens[0], tokens[1], data[pos + 1:]


def bilevel_raster(w, h):
    """Packed rows, 1 = black: a frame, diagonal strokes and a checker patch."""
    rows = []
    for y in range(h):
        bits = [1 if (x < 2 or y < 2 or x >= w - 2 or y >= h - 2 or (x + 2 * y) % 11 == 0 or
                      (x // 4 + y // 4) % 2 == 0 and 8 < x < 40 and 8 < y < 30) else 0
                for x in range(w)]
        bits += [0] * (-w % 8)
        rows.append(bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8)))
    return b"".join(rows)


def gray_raster(w, h):
    return bytes((x * 7 + y * 3 + (x * y) % 13) % 256 for y in range(h) for x in range(w))


def rgb_raster(w, h):
    return bytes(v for y in range(h) for x in range(w)
                 for v in ((x * 4) % 256, (y * 4) % 256, (x * y) % 256))


def smooth_rgb(w, h):
    return bytes(v for y in range(h) for x in range(w)
                 for v in (60 + x, 40 + y * 2, 200 - x - y))


def cmyk_raster(w, h):
    return bytes(v for y in range(h) for x in range(w)
                 for v in (x % 256, y % 256, (x + y) % 256, (x * 3 + y) % 256))


try:
    from PIL import Image
except ImportError:
    Image = None


# ---- groups --------------------------------------------------------------------------------

def turned(raster, w, h, name):
    """The raster turned by 180 degrees: pixels in reverse order (PBM: bit by bit)."""
    if name.endswith(".pbm"):
        row = w // 8
        rows = [raster[i * row:(i + 1) * row] for i in range(h)]
        return b"".join(bytes(int(f"{b:08b}"[::-1], 2) for b in reversed(r))
                        for r in reversed(rows))
    n = len(raster) // (w * h)
    return b"".join(raster[i * n:(i + 1) * n] for i in reversed(range(w * h)))


def test_roundtrip(type_name):
    """Every input a type takes comes back exactly (ycc colour within the conversion's error)."""
    w, h = 128, 64
    bits = bilevel_raster(w, h)
    gray = gray_raster(w, h)
    write_pnm("in.pbm", "P4", w, h, bits)
    write_pnm("in.pgm", "P5", w, h, gray)
    write_pnm("in.ppm", "P6", w, h, rgb_raster(w, h))
    write_pnm("smooth.ppm", "P6", w, h, smooth_rgb(w, h))
    write_pam("in.pam", w, h, 4, "CMYK", cmyk_raster(w, h))
    write_pnm("bw.pgm", "P5", w, h, bytes(0 if (x + y) % 5 == 0 else 255
                                           for y in range(h) for x in range(w)))
    write_pam("in_bw.pam", w, h, 1, "BLACKANDWHITE", bytes(
        1 - (bits[y * (w // 8) + x // 8] >> (7 - x % 8) & 1) for y in range(h) for x in range(w)),
        maxval=1)
    # (input, output, expected raster of the output)
    cases = {
        "bilevel": [("in.pbm", "out.pbm", bits), ("in_bw.pam", "out.pbm", bits)],
        "gray": [("in.pgm", "out.pgm", gray), ("in.pbm", "out.pgm", bytes(
            0 if bits[y * (w // 8) + x // 8] >> (7 - x % 8) & 1 else 255
            for y in range(h) for x in range(w)))],
        "rgb": [("in.ppm", "out.ppm", rgb_raster(w, h)),
                ("in.pgm", "out.ppm", bytes(v for v in gray for _ in range(3)))],
        "ycc": [("in.pgm", "out.ppm", bytes(v for v in gray for _ in range(3)))],
        "cmyk": [("in.pam", "out.pam", cmyk_raster(w, h)),
                 ("in.pgm", "out.ppm", bytes(v for v in gray for _ in range(3)))],
    }["bilevel" if type_name in BILEVEL else type_name]
    for crc in ([], ["--crc"]):
        for src, dst, expected in cases:
            r = run("encode", "--type", type_name, *(crc or ["--no-crc"]), src, "s.bmm")
            check(r.returncode == 0, f"encode {type_name} {src} {crc}", r)
            r = run("verify", "--width", str(w), "--height", str(h), *crc, "s.bmm")
            check(r.returncode == 0 and r.stdout == b"s.bmm: ok\n", f"verify {type_name}", r)
            r = run("decode", *crc, "s.bmm", dst)
            check(r.returncode == 0, f"decode {type_name} -> {dst}", r)
            if r.returncode == 0:
                _, ow, oh, raster = read_pnm(dst)
                check((ow, oh) == (w, h) and raster == expected,
                      f"{type_name}: {src} -> {dst} not exact")
            if type_name != "ycc":
                r = run("decode", *crc, "--rotate", "180", "s.bmm", "turned_" + dst)
                check(r.returncode == 0 and read_pnm("turned_" + dst)[3] ==
                      turned(expected, w, h, dst), f"{type_name}: {src} -> {dst} turned", r)
    if type_name == "ycc":  # its scanlines carry chroma by pairs: no turning by the line
        r = run("decode", "--rotate", "180", "s.bmm", "turned.ppm")
        check(r.returncode == 2 and b"cannot be turned" in r.stderr and
              not os.path.exists("turned.ppm"), "ycc --rotate 180 refused", r)
    else:  # a page of three bands comes back turned band by band, the last band first
        tall = bilevel_raster(64, 640) if type_name in BILEVEL else None
        src, dst = ("tall.pbm", "tall_out.pbm") if tall else (
            "tall.pgm", "tall_out.pgm" if type_name == "gray" else "tall_out.ppm")
        if tall:
            write_pnm(src, "P4", 64, 640, tall)
        else:
            tall = gray_raster(64, 640)
            write_pnm(src, "P5", 64, 640, tall)
        r1 = run("encode", "--type", type_name, src, "t.bmm")
        r2 = run("decode", "--rotate", "180", "t.bmm", dst)
        if type_name in ("rgb", "cmyk"):
            tall = bytes(v for v in tall for _ in range(3))
        check(r1.returncode == 0 and r2.returncode == 0 and
              read_pnm(dst)[3] == turned(tall, 64, 640, dst), f"{type_name} tall page turned", r2)
    if type_name in BILEVEL and Image:  # PNG both ways: 1-bit PNG has 0 = black
        Image.open("in.pbm").save("in.png")
        run("encode", "--type", type_name, "in.png", "p.bmm")
        r = run("decode", "p.bmm", "out.png")
        check(r.returncode == 0 and list(Image.open("out.png").convert("1").getdata()) ==
              list(Image.open("in.pbm").convert("1").getdata()), "bw PNG round trip", r)
    if Image and type_name not in BILEVEL:  # PNG in and out for the colour types
        src = {"gray": "in.pgm", "rgb": "in.ppm", "ycc": "in.pgm", "cmyk": "in.pgm"}[type_name]
        for interlace in (False, True):  # interlaced files are read whole, then row by row
            if interlace and not shutil.which("pnmtopng"):
                continue
            if interlace:  # Pillow writes no interlaced PNG; netpbm does
                with open("in.png", "wb") as f:
                    subprocess.run(["pnmtopng", "-interlace", src], stdout=f, check=True)
            else:
                Image.open(src).save("in.png")
            r1 = run("encode", "--type", type_name, "in.png", "p.bmm")
            r2 = run("decode", "p.bmm", "out.png")
            want = Image.open(src).convert("RGB")
            got = Image.open("out.png").convert("RGB") if r2.returncode == 0 else None
            check(r1.returncode == 0 and got is not None and list(got.getdata()) ==
                  list(want.getdata()), f"{type_name} PNG round trip, interlace {interlace}", r2)
    if type_name == "ycc":  # colour goes through the stated matrix and 2 x 2 chroma
        check(run("encode", "--type", "ycc", "smooth.ppm", "s.bmm").returncode == 0, "ycc rgb")
        run("decode", "s.bmm", "out.ppm")
        out = read_pnm("out.ppm")[3]
        worst = max(abs(a - b) for a, b in zip(out, smooth_rgb(w, h)))
        check(worst <= 6, f"ycc colour error {worst} above 6")
    if type_name in BILEVEL:  # never thresholds gray unless asked
        r = run("encode", "--type", type_name, "in.pgm", "s.bmm")
        check(r.returncode == 2 and b"gray value" in r.stderr and b"--threshold" in r.stderr,
              "bilevel type refuses gray", r)
        r = run("encode", "--type", type_name, "bw.pgm", "s.bmm")
        check(r.returncode == 0, "a PGM of black and white only is taken as it is", r)
        r = run("encode", "--type", type_name, "--threshold", "128", "in.pgm", "s.bmm")
        check(r.returncode == 0, "--threshold", r)
    # dimensions the type cannot take: refused with the rule, or padded with white on request
    align = {"bw": 8, "mll": 32, "rl32": 32, "rl64": 64, "gray": 8, "rgb": 8, "ycc": 8,
             "cmyk": 1}[type_name]
    if align > 1:
        write_pnm("odd.pbm", "P4", 100, 70, bilevel_raster(100, 70))
        r = run("encode", "--type", type_name, "odd.pbm", "s.bmm")
        check(r.returncode == 2 and f"multiples of {align}".encode() in r.stderr and
              b"--pad" in r.stderr, f"{type_name} refuses 100 x 70", r)
        r = run("encode", "--type", type_name, "--pad", "odd.pbm", "s.bmm")
        check(r.returncode == 0, f"{type_name} --pad", r)
        r = run("decode", "s.bmm", "--format", "pam", "pad.pam")
        _, pw, ph, raster = read_pnm("pad.pam")
        up = lambda v: -(-v // align) * align
        check((pw, ph) == (up(100), up(70)), f"{type_name} padded size {pw} x {ph}")
    return 0


INFO_KEYS = ["path", "path_hex", "status", "problem", "type", "type_name", "title", "fields",
             "width", "height", "stream_bytes", "declared_bytes", "data_bytes", "raw_bytes",
             "ratio", "protection", "thumbnails"]
HEX = re.compile(r"0x[0-9a-f]{8}")


def info_json(*args):
    r = run("info", "--json", *args)
    return r, json.loads(r.stdout)


def test_info():
    write_pnm("p.pbm", "P4", 64, 16, bilevel_raster(64, 16))
    run("encode", "--type", "bw", "p.pbm", "bw.bmm")
    r, doc = info_json("bw.bmm")
    check(r.returncode == 0 and doc == [{
        "path": "bw.bmm", "path_hex": None, "status": "ok", "problem": None, "type": 0,
        "type_name": "bw", "title": "uncompressed bilevel, Sun raster header",
        "fields": {"magic": "0x59a66a95", "width": 64, "height": 16, "depth": 1, "size": 128,
                   "ftype": 0, "ctype": 0, "csize": 0},
        "width": 64, "height": 16, "stream_bytes": 160, "declared_bytes": 160, "data_bytes": 128,
        "raw_bytes": 128, "ratio": 1.25, "protection": {"kind": "none", "stored": None},
        "thumbnails": []}], f"info --json of a 64 x 16 bw stream: {doc}", r)
    r = run("info", "bw.bmm")
    check(r.returncode == 0 and b"type 0 bw" in r.stdout and b"depth" in r.stdout, "info text", r)
    # every layout: told from its leading bytes (both MLL markers, the rl align field), and one
    # schema: the same keys, snake_case, numbers as numbers, magic values and check values as
    # hex strings
    expected = {"bw": (0, "none"), "mll": (1, "crc"), "rl32": (2, "checksum"), "gray": (3, "none"),
                "rgb": (4, "none"), "cmyk": (5, "none"), "rl64": (6, "checksum"),
                "ycc": (7, "none")}
    write_pnm("q.pbm", "P4", 128, 128, bilevel_raster(128, 128))
    for type_name, (number, protection) in expected.items():
        for crc in ([], ["--crc"]):
            run("encode", "--type", type_name, *(crc or ["--no-crc"]), "q.pbm", "t.bmm")
            r, docs = info_json("t.bmm")
            doc = docs[0]
            hex_keys = {"magic", "marker", "tag", "crc", "checksum"}
            fields_ok = all(re.fullmatch(r"[a-z0-9_]+", k) and (
                HEX.fullmatch(v) if k in hex_keys else type(v) is int)
                for k, v in doc["fields"].items())
            stored = doc["protection"]["stored"]
            check(r.returncode == 0 and list(doc) == INFO_KEYS and fields_ok and
                  (doc["type"], doc["type_name"], doc["protection"]["kind"]) ==
                  (number, type_name, protection) and
                  doc["stream_bytes"] == doc["declared_bytes"] == os.path.getsize("t.bmm") and
                  (stored is None if not crc or protection == "none" else HEX.fullmatch(stored)),
                  f"info of {type_name} {crc}: {doc}", r)
        if type_name == "mll":
            data = bytearray(open("t.bmm", "rb").read())
            data[3] = ord("4")
            open("t4.bmm", "wb").write(data)
            doc = info_json("t4.bmm")[1][0]
            check(doc["type_name"] == "mll" and doc["fields"]["marker"] == "0x4d4c4c34",
                  "MLL4 marker")
        if type_name == "cmyk":
            check(doc["thumbnails"] == [] and doc["fields"]["nr_of_thumbnails"] == 0, "cmyk dir")
    # whole streams the tool writes for white pages, byte for byte
    golden = [
        ("bw", 64, 16, bytes.fromhex(
            "59a66a95" "00000040" "00000010" "00000001" "00000080" "00000000" "00000000"
            "00000000") + bytes(128)),
        ("mll", 32, 32, bytes.fromhex(
            "4d4c4c04" "14000000" "20000000" "20000000"  # marker, data_end, width, height
            "0000173f" "00000000")),                      # one control word, crc trailer 0
        ("rl32", 1024, 32, bytes.fromhex(
            "4d4b524f" "00000038" "00000400" "00000020" "00000020" "00000000"
            "ffff008f" "00000000" "2002ffff" + "20202020" * 4 + "00202020")),
        ("gray", 8, 8, b"GRY8" + bytes.fromhex("00000050" "00000008" "00000008") +
         b"\xff" * 64),
    ]
    for type_name, w, h, expected_bytes in golden:
        write_pnm("white.pbm", "P4", w, h, bytes(w // 8 * h))
        r = run("encode", "--type", type_name, "--no-crc", "white.pbm", "white.bmm")
        check(r.returncode == 0 and open("white.bmm", "rb").read() == expected_bytes,
              f"{type_name} stream of a white {w} x {h} page", r)
    # files that do not hold what their header says, and files of no layout: status 1, a line on
    # standard error, and the reason in JSON; info goes on with the next file
    bw = open("bw.bmm", "rb").read()
    run("encode", "--type", "mll", "q.pbm", "m.bmm")
    mll = open("m.bmm", "rb").read()
    open("junk.bmm", "wb").write(b"JUNK" + bytes(40))
    cases = [  # (bytes, JSON status, problem)
        (bw[:159], "truncated", "truncated: header says 160 bytes, file holds 159"),
        (bw[:10], "truncated", "truncated: the bw header is 32 bytes, file holds 10"),
        (mll[:40], "truncated", f"truncated: header says {len(mll)} bytes, file holds 40"),
        (b"MKRO" + bytes(6), "truncated",
         "truncated: the run-length header is 24 bytes, file holds 10"),
        (b"GRY8" + bytes.fromhex("00000050" "00000008"), "truncated",
         "truncated: the gray header is 16 bytes, file holds 12"),
        (b"JUNK" + bytes(40), "unknown",
         "not a bitmap stream: unknown identification 0x4a554e4b \"JUNK\""),
    ]
    for content, status, problem in cases:
        open("bad.bmm", "wb").write(content)
        r = run("info", "bad.bmm", "bw.bmm")
        check(r.returncode == 1 and r.stderr == f"bmmtool info: bad.bmm: {problem}\n".encode() and
              b"bw.bmm: type 0" in r.stdout and not re.search(rb" -\d", r.stdout),
              f"info of a bad file: {problem}", r)
        r, docs = info_json("bad.bmm")
        check(r.returncode == 1 and list(docs[0]) == INFO_KEYS and
              (docs[0]["status"], docs[0]["problem"]) == (status, problem),
              f"info --json of a bad file: {docs}", r)
    # any file name: one that is not UTF-8 shows with U+FFFD and its bytes in path_hex
    name = b"caf\xe9 \"x\".bmm"
    open(name, "wb").write(bw)
    for command in ("info", "verify"):
        r = run(command, "--json", name)
        doc = json.loads(r.stdout)[0] if r.returncode == 0 else {}
        check(doc.get("path") == "caf\ufffd \"x\".bmm" and doc.get("path_hex") == name.hex(),
              f"{command} --json of a name that is not UTF-8: {doc}", r)
    return 0


def crc32_mpeg2(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = (crc << 1 ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    return crc


def damaged_streams(type_name, data):
    """(what, bytes, reason pattern) of streams damaged in the ways a page gets damaged."""
    mll = type_name == "mll"
    head = 16 if mll else 24
    end = len(data) - 4 if mll else len(data)
    code = data[head:end]
    junk = bytes((i * 97 + 13) % 256 for i in range(64))  # no encoder writes this
    short = code[:len(code) // 2 // 8 * 8]  # cut on a word boundary, the header made to match
    size = (head + len(short)).to_bytes(4, "little" if mll else "big")
    fixed = data[:4] + size + data[8:head] + short + (data[end:] if mll else b"")
    damage = "Damaged mll data" if mll else "Damaged rl data"
    return [
        ("damaged code", data[:head] + junk + data[head + len(junk):],
         rf"data does not decode: {damage} \[bitmap=0, damage=[a-z ]+\]"),
        ("cut", data[:-8], r"(Wrong|Incorrect) stream size \["),
        ("truncated code", fixed, rf"data does not decode: {damage} \[bitmap=0, damage=truncated\]"),
    ]


def test_verify():
    write_pnm("p.pbm", "P4", 64, 16, bilevel_raster(64, 16))
    run("encode", "--type", "bw", "p.pbm", "good.bmm")
    data = open("good.bmm", "rb").read()
    open("short.bmm", "wb").write(data[:-1])
    open("magic.bmm", "wb").write(b"\x59\xa6\x6a\x96" + data[4:])
    open("ctl.bmm", "wb").write(b"GR\x1b[8\x00\x00\x00\x50\x00\x00\x00\x08\x00\x00\x00\x08" +
                                bytes(64))
    cases = [  # (file, options, status, stdout)
        ("good.bmm", [], 0, b"good.bmm: ok\n"),
        ("good.bmm", ["--quick"], 0, b"good.bmm: ok\n"),
        ("good.bmm", ["--width", "72"], 1,
         b"good.bmm: Inconsistent width [expected=72, actual=64]\n"),
        ("short.bmm", [], 1, b"short.bmm: Incorrect stream size [size=159, expected=160]\n"),
        ("magic.bmm", [], 1, b"magic.bmm: not a bitmap stream: unknown identification "
                             b"0x59a66a96 \"Y\\xa6j\\x96\"\n"),
        ("magic.bmm", ["--type", "bw"], 1, b"magic.bmm: Incorrect magic tag [tag=0x59a66a96]\n"),
        # header bytes in a reason are escaped as info escapes them, never sent raw to a terminal
        ("ctl.bmm", ["--type", "gray"], 1, b"ctl.bmm: Incorrect magic tag [tag=GR\\x1b[8]\n"),
    ]
    for name, options, status, out in cases:
        r = run("verify", *options, name)
        check(r.returncode == status and r.stdout == out, f"verify {options} {name}", r)
    r = run("verify", "good.bmm", "short.bmm")
    check(r.returncode == 1 and r.stdout.count(b"\n") == 2, "verify goes on after a failure", r)
    r = run("verify", "--json", "good.bmm")
    check(r.returncode == 0 and json.loads(r.stdout) == [{
        "path": "good.bmm", "path_hex": None, "type": 0, "type_name": "bw", "verdict": "ok",
        "checks": [
            {"name": "identify", "result": "pass",
             "reason": "bw (uncompressed bilevel, Sun raster header)"},
            {"name": "header", "result": "pass", "reason": "the format's checks pass"},
            {"name": "decode", "result": "pass", "reason": "64 x 16 page, 128 bytes read"}]}],
          "verify --json of a good stream", r)
    # every valid stream passes, with and without a stored CRC or checksum
    write_pnm("q.pbm", "P4", 128, 128, bilevel_raster(128, 128))
    for type_name in TYPES:
        for crc in ([], ["--crc"]):
            run("encode", "--type", type_name, *(crc or ["--no-crc"]), "q.pbm", "t.bmm")
            for env in ({}, {"BMM_CRC_ENABLED": "0"}):
                r = run("verify", "t.bmm", env=env)
                check(r.returncode == 0 and r.stdout == b"t.bmm: ok\n",
                      f"verify of a valid {type_name} {crc} {env}", r)
    # the compressed types, with and without protection: damaged code, a cut stream and code
    # cut short behind a header that matches it fail the default verify with the reason; a
    # flipped bit fails it whenever a CRC or checksum is stored, whatever the environment says
    for type_name in ("mll", "rl32", "rl64"):
        for crc in ([], ["--crc"]):
            what = f"{type_name} {crc}"
            run("encode", "--type", type_name, *(crc or ["--no-crc"]), "q.pbm", "c.bmm")
            data = open("c.bmm", "rb").read()
            for damage, content, pattern in damaged_streams(type_name, data):
                open("bad.bmm", "wb").write(content)
                r = run("verify", "bad.bmm")
                check(r.returncode == 1 and re.search(b"^bad.bmm: " + pattern.encode(), r.stdout,
                                                      re.M), f"verify of {what} {damage}", r)
                if damage != "cut":  # the header alone is intact: today's check passes it
                    r = run("verify", "--quick", "bad.bmm")
                    check(r.returncode == 0 and r.stdout == b"bad.bmm: ok\n",
                          f"verify --quick of {what} {damage}", r)
            if not crc:
                continue
            flipped = bytearray(data)
            flipped[len(data) // 2] ^= 0x10
            open("flip.bmm", "wb").write(flipped)
            if type_name == "mll":
                stored, computed = (int.from_bytes(flipped[-4:], "little"),
                                    crc32_mpeg2(flipped[16:-4]))
                want = f"flip.bmm: stored crc 0x{stored:08x} differs from the data's " \
                       f"0x{computed:08x}\n".encode()
            else:
                stored = int.from_bytes(flipped[20:24], "big")
                want = f"flip.bmm: stored checksum 0x{stored:08x} differs from the data's ".encode()
            for env in ({}, {"BMM_CRC_ENABLED": "0"}):
                r = run("verify", "flip.bmm", env=env)
                check(r.returncode == 1 and r.stdout.startswith(want),
                      f"verify of {what} with a flipped bit {env}", r)
            r = run("verify", "--quick", "flip.bmm")
            check(r.returncode == 0, f"verify --quick of {what} with a flipped bit", r)
            r = run("verify", "--quick", "--crc", "flip.bmm")
            check(r.returncode == 1 and r.stdout.startswith(want),
                  f"verify --quick --crc of {what} with a flipped bit", r)
            r = run("verify", "--json", "flip.bmm")
            doc = json.loads(r.stdout)[0]
            kind = "crc" if type_name == "mll" else "checksum"
            check(doc["verdict"] == "fail" and [(c["name"], c["result"]) for c in doc["checks"]][:3]
                  == [("identify", "pass"), ("header", "pass"), (kind, "fail")] and
                  doc["checks"][3]["name"] == "decode", f"verify --json of {what}: {doc}", r)
            r = run("decode", "--crc", "flip.bmm", "bad.pbm")
            check(r.returncode == 1 and not os.path.exists("bad.pbm") and
                  r.stderr.startswith(b"bmmtool decode: " + want.rstrip(b"\n")),
                  f"decode --crc of {what} with a flipped bit: the values in hex", r)
            # the check value is compared whether or not --crc is given
            r = run("decode", "flip.bmm", "bad.pbm")
            check(r.returncode == 1 and not os.path.exists("bad.pbm") and
                  r.stderr.startswith(b"bmmtool decode: " + want.rstrip(b"\n")),
                  f"decode of {what} with a flipped bit", r)
    # every layout: a stream cut short by one byte, and one whose identification is changed
    # (read as its own type with --type, so the format's own check speaks)
    for type_name in TYPES:
        run("encode", "--type", type_name, "q.pbm", "t.bmm")
        data = open("t.bmm", "rb").read()
        open("cut.bmm", "wb").write(data[:-1])
        open("magic.bmm", "wb").write(bytes([data[0] ^ 0x20]) + data[1:])
        for name, options in (("cut.bmm", []), ("magic.bmm", ["--type", type_name])):
            r = run("verify", *options, name)
            check(r.returncode == 1 and r.stdout.startswith(name.encode() + b": ") and
                  not r.stdout.endswith(b": ok\n"), f"verify of a damaged {type_name}", r)
            r = run("decode", *options, name, "x.pam")
            check(r.returncode == 1 and not os.path.exists("x.pam"),
                  f"decode of a damaged {type_name}", r)
    # a CMYK header whose dimensions the stored data cannot hold
    header = bytearray(31784)
    header[0:4] = b"\x95\x6a\xa6\x59"
    for offset, value in ((4, 100000), (8, 100000), (12, 32), (16, 31784), (20, 16)):
        header[offset:offset + 4] = value.to_bytes(4, "little")
    open("lie.bmm", "wb").write(bytes(header) + bytes(16))
    r = run("decode", "lie.bmm", "lie.pam")
    check(r.returncode == 1 and b"does not hold the page" in r.stderr and
          not os.path.exists("lie.pam"), "decode of a CMYK header larger than its data", r)
    r = run("verify", "lie.bmm")
    check(r.returncode == 1 and b"lie.bmm: data does not decode: buffer size 16 does not hold "
          b"the page" in r.stdout, "verify of a CMYK header larger than its data", r)
    # code overwritten with zeros over 256 bytes in the middle of an unprotected stream: the
    # header check passes, the decode fails with where the damage is. (Zeros over MLL codes of
    # one word each, as the strokes of bilevel_raster code, keep the code's shape: only a CRC
    # finds that; this page's literals and runs do not.)
    blocks = b"".join(bytes((x * 131 + y * 71 + (x * y) % 7) % 256 if (y // 8) % 3 == 0 else 0
                            for x in range(64)) for y in range(512))
    write_pnm("big.pbm", "P4", 512, 512, blocks)
    for type_name in ("mll", "rl32", "rl64"):
        run("encode", "--type", type_name, "big.pbm", "z.bmm")
        data = bytearray(open("z.bmm", "rb").read())
        middle = len(data) // 2
        data[middle:middle + 256] = bytes(256)
        open("z.bmm", "wb").write(data)
        r = run("verify", "--quick", "z.bmm")
        check(r.returncode == 0, f"verify --quick of {type_name} with zeroed code", r)
        r = run("verify", "--json", "z.bmm")
        decode = json.loads(r.stdout)[0]["checks"][-1] if r.stdout else {}
        check(r.returncode == 1 and decode.get("result") == "fail" and
              16 <= decode.get("offset", -1) <= len(data) and
              0 <= decode.get("first_scanline", -1) < 512 and
              decode.get("intact_scanlines") == decode.get("first_scanline"),
              f"verify --json of {type_name} with zeroed code: {decode}", r)
    run("encode", "--type", "rl32", "q.pbm", "r.bmm")
    data = open("r.bmm", "rb").read()
    for cut in (23, len(data) - 4):
        open("rcut.bmm", "wb").write(data[:cut])
        r = run("verify", "rcut.bmm")
        check(r.returncode == 1 and b"rcut.bmm: " in r.stdout, f"truncated rl32 at {cut}", r)
    return 0


def flip_pixel(raster, w, x, y):
    data = bytearray(raster)
    data[y * (w // 8) + x // 8] ^= 0x80 >> (x % 8)
    return bytes(data)


def diff_pixels(png):
    """(RGB raster, width, height) of a diff picture, read back through the tool (padded for the
    rgb type, then cut to the PNG's own size)."""
    data = open(png, "rb").read()
    w, h = int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
    run("encode", "--type", "rgb", "--pad", png, "d.bmm")
    run("decode", "d.bmm", "d.ppm")
    _, pw, _, raster = read_pnm("d.ppm")
    return b"".join(raster[y * pw * 3:(y * pw + w) * 3] for y in range(h)), w, h


def test_compare():
    w, h = 64, 32
    bits = bilevel_raster(w, h)
    write_pnm("a.pbm", "P4", w, h, bits)
    write_pnm("b.pbm", "P4", w, h, flip_pixel(bits, w, 10, 5))
    write_pnm("tall.pbm", "P4", w, 2 * h, bits + bits)
    gray = bytearray(gray_raster(w, h))
    write_pnm("g.pgm", "P5", w, h, bytes(gray))
    gray[4 * w + 3] = (gray[4 * w + 3] + 37) % 256 if gray[4 * w + 3] < 200 else gray[4 * w + 3] - 37
    gray[20 * w + 50] ^= 1
    write_pnm("g2.pgm", "P5", w, h, bytes(gray))
    write_pnm("c.ppm", "P6", w, h, rgb_raster(w, h))
    for type_name, src in (("rl32", "a.pbm"), ("mll", "a.pbm"), ("bw", "b.pbm"), ("gray", "g.pgm"),
                           ("rgb", "c.ppm"), ("cmyk", "c.ppm")):
        check(run("encode", "--type", type_name, src, f"{type_name}.bmm").returncode == 0,
              f"encode {type_name}")
    cases = [  # (A, B, status, lines expected on stdout)
        ("a.pbm", "rl32.bmm", 0, [f"a.pbm, rl32.bmm: identical ({w * h} bilevel pixels, 64 x 32)"]),
        ("rl32.bmm", "mll.bmm", 0, []),
        ("a.pbm", "b.pbm", 1, [f"a.pbm, b.pbm: 1 of {w * h} pixels differ (compared as bilevel)",
                               "  bounding box  x 10 to 10, y 5 to 5 (1 x 1 pixels)"]),
        ("mll.bmm", "bw.bmm", 1, ["  bounding box  x 10 to 10, y 5 to 5 (1 x 1 pixels)"]),
        ("g.pgm", "g2.pgm", 1, [f"g.pgm, g2.pgm: 2 of {w * h} pixels differ (compared as gray)",
                                "  bounding box  x 3 to 50, y 4 to 20 (48 x 17 pixels)",
                                "  largest sample difference  37"]),
        ("gray.bmm", "g.pgm", 0, []),
        ("c.ppm", "rgb.bmm", 0, []),
        ("cmyk.bmm", "rgb.bmm", 0, []),  # through the stated conversions, exact for these pixels
        ("a.pbm", "gray.bmm", 1, ["  largest sample difference  255"]),  # compared as gray
    ]
    for a, b, status, lines in cases:
        r = run("compare", a, b)
        out = r.stdout.decode().splitlines()
        check(r.returncode == status and all(line in out for line in lines),
              f"compare {a} {b}: {out}", r)
    r = run("compare", "a.pbm", "tall.pbm")
    check(r.returncode == 2 and r.stderr == b"bmmtool compare: a.pbm is 64 x 32, tall.pbm is "
          b"64 x 64: compare takes pages of the same dimensions\n", "compare of different sizes", r)
    r = run("compare", "a.pbm", "missing.pbm")
    check(r.returncode == 2 and b"missing.pbm" in r.stderr, "compare of a missing file", r)
    r = run("compare", "--json", "g.pgm", "g2.pgm")
    check(r.returncode == 1 and json.loads(r.stdout) == {
        "a": {"path": "g.pgm", "path_hex": None}, "b": {"path": "g2.pgm", "path_hex": None},
        "a_kind": "picture", "b_kind": "picture", "width": w, "height": h, "compared_as": "gray",
        "pixels": w * h, "differing_pixels": 2, "max_sample_difference": 37,
        "bounding_box": {"x": 3, "y": 4, "width": 48, "height": 17}, "identical": False,
        "diff": None, "fuzz": 0}, "compare --json", r)
    # the diff picture: 1/scale of the page, the block of the differing pixel red, a blue frame
    # around the differences, the rest a faded copy of A (white stays white, black turns light)
    for scale, (dx, dy) in ((1, (10, 5)), (4, (2, 1))):
        r = run("compare", "--diff", "d.png", "--scale", str(scale), "a.pbm", "b.pbm")
        check(r.returncode == 1 and os.path.exists("d.png"), f"compare --diff --scale {scale}", r)
        run("encode", "--type", "rgb", "--pad", "d.png", "d.bmm")
        run("decode", "d.bmm", "d.ppm")
        _, pw, ph, raster = read_pnm("d.ppm")
        dw, dh = -(-w // scale), -(-h // scale)
        pixel = lambda x, y: tuple(raster[(y * pw + x) * 3:(y * pw + x) * 3 + 3])
        reds = [(x, y) for y in range(dh) for x in range(dw) if pixel(x, y) == (230, 0, 0)]
        halo = [(x, y) for y in range(dh) for x in range(dw) if pixel(x, y) == (255, 150, 150)]
        light = all(min(pixel(x, y)) >= 191 for y in range(dh) for x in range(dw)
                    if (x, y) not in reds + halo and pixel(x, y) != (0, 80, 255))
        check(reds == [(dx, dy)] and (dx + 2, dy + 2) in halo and (dx + 3, dy) not in halo and
              light and pixel(dx + 3, dy) == (0, 80, 255),
              f"diff picture at scale {scale}: red at {reds}")
    r = run("compare", "--diff", "same.png", "a.pbm", "rl32.bmm")
    check(r.returncode == 0 and os.path.exists("same.png"), "diff picture of identical pages", r)
    # --fuzz: 8-bit differences up to N count as equal; the largest difference is still shown
    for fuzz, status, lines in ((1, 1, ["g.pgm, g2.pgm: 1 of 2048 pixels differ (compared as gray)",
                                        "  bounding box  x 3 to 3, y 4 to 4 (1 x 1 pixels)"]),
                                (37, 0, ["g.pgm, g2.pgm: identical within --fuzz 37 "
                                         "(2048 gray pixels, 64 x 32)"])):
        r = run("compare", "--fuzz", str(fuzz), "g.pgm", "g2.pgm")
        check(r.returncode == status and r.stdout.decode().splitlines()[:len(lines)] == lines,
              f"compare --fuzz {fuzz}", r)
    # the red grades with the difference: 37 lighter than a bilevel difference's (230, 0, 0),
    # 1 lighter still; within --fuzz a pixel is not marked
    for fuzz, marks in ((0, {(3, 4): (252, 85, 85), (50, 20): (255, 99, 99)}),
                        (1, {(3, 4): (252, 85, 85)})):
        run("compare", "--diff", "g.png", "--scale", "1", "--fuzz", str(fuzz), "g.pgm", "g2.pgm")
        raster, pw, ph = diff_pixels("g.png")
        marked = {(x, y): raster[(y * pw + x) * 3:(y * pw + x) * 3 + 3]
                  for y in range(ph) for x in range(pw)
                  if raster[(y * pw + x) * 3 + 1] < 100 and raster[(y * pw + x) * 3] > 200}
        check({k: tuple(v) for k, v in marked.items()} == marks,
              f"graded red with --fuzz {fuzz}: {marked}")
    # the default scale keeps a wide page near screen size, and a single differing pixel in a
    # corner is red at any scale
    wide = bytes(4000 // 8 * 64)
    write_pnm("wide.pbm", "P4", 4000, 64, wide)
    write_pnm("wide2.pbm", "P4", 4000, 64, flip_pixel(wide, 4000, 3999, 63))
    for scale, size, red in ((None, (1334, 22), (1333, 21)), (1024, (4, 1), (3, 0)),
                             (7, (572, 10), (571, 9))):
        options = [] if scale is None else ["--scale", str(scale)]
        r = run("compare", "--diff", "w.png", *options, "wide.pbm", "wide2.pbm")
        raster, pw, ph = diff_pixels("w.png")
        reds = [(x, y) for y in range(ph) for x in range(pw)
                if tuple(raster[(y * pw + x) * 3:(y * pw + x) * 3 + 3]) == (230, 0, 0)]
        check(r.returncode == 1 and (pw, ph) == size and reds == [red],
              f"diff picture of a wide page at scale {scale}: {pw} x {ph}, red at {reds}", r)
    # the pixel limit: refused in one line that says how to raise it, nothing written
    for args, name in ((["decode", "rl32.bmm", "lim.pbm"], "rl32.bmm"),
                       (["compare", "--diff", "lim.pbm", "a.pbm", "rl32.bmm"], "a.pbm")):
        r = run(*args[:1], "--max-pixels", "2047", *args[1:])
        check(r.returncode == 2 and r.stderr == f"bmmtool {args[0]}: {name}: the page is 64 x 32 "
              "pixels, more than the limit of 2047; --max-pixels N raises it (0 = no limit)\n"
              .encode() and not os.path.exists("lim.pbm"), f"{args[0]} over the pixel limit", r)
        for limit in ("2048", "0"):
            r = run(*args[:1], "--max-pixels", limit, *args[1:])
            check(r.returncode in (0, 1) and os.path.exists("lim.pbm"),
                  f"{args[0]} within --max-pixels {limit}", r)
            os.unlink("lim.pbm")
    return 0


def test_usage():
    cases = [  # (arguments, status, text expected on stderr)
        ([], 2, b"subcommand is required"),
        (["frobnicate"], 2, b"frobnicate"),
        (["encode", "a.pbm", "b.bmm"], 2, b"--type is required"),
        (["encode", "--type", "bogus", "a.pbm", "b.bmm"], 2, b"unknown type 'bogus'"),
        (["verify", "missing.bmm"], 2,
         b"bmmtool verify: missing.bmm: No such file or directory\n"),
        (["decode", "missing.bmm", "x.xyz"], 2, b"give --format"),
        (["encode", "--type", "bw", "--threshold", "300", "a.pbm", "b.bmm"], 2, b"threshold"),
        # an unknown option is named, not the operand it seems to stand for; "--" ends options
        (["info", "-x.bmm"], 2, b"bmmtool info: unknown option '-x.bmm'; a file name that starts "
                                b"with '-' goes after '--' (bmmtool info --help)\n"),
        (["info", "--", "-x.bmm"], 2, b"bmmtool info: -x.bmm: No such file or directory\n"),
        (["encode", "--type", "bw", "--bogus", "a.pbm", "b.bmm"], 2, b"unknown option '--bogus'"),
    ]
    for args, status, text in cases:
        r = run(*args)
        check(r.returncode == status and text in r.stderr, f"usage {args}", r)
    for command in ([], ["info"], ["verify"], ["compare"], ["encode"], ["decode"], ["thumbnails"],
                    ["thumbnails", "add"], ["demo"]):
        r = run(*command, "--help")
        check(r.returncode == 0 and b"Usage:" in r.stdout, f"{command} --help", r)
    r = run("--version")
    check(r.returncode == 0 and r.stdout.startswith(b"bmmtool "), "--version", r)
    write_pnm("a.pbm", "P4", 64, 16, bilevel_raster(64, 16))
    open("cut.pbm", "wb").write(open("a.pbm", "rb").read()[:-10])
    r = run("encode", "--type", "bw", "cut.pbm", "b.bmm")
    check(r.returncode == 2 and b"cut.pbm: file ends early" in r.stderr and
          not os.path.exists("b.bmm"), "short picture file", r)
    hostile = [  # picture files with damaged or unsupported headers: (bytes, text on stderr)
        (b"P5\n99999999 2\n255\n", b"more than 7 digits"),
        (b"P5\n2000000 2\n255\n", b"outside 0 to 1048576"),
        (b"P5\n4 2\n65535\n" + bytes(16), b"16-bit samples"),
        (b"P5\n8 8\n15\n" + bytes([16] * 64), b"sample above maxval"),
        (b"P7\nWIDTH 4\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
         b"GRAYSCALE_ALPHA"),
        (b"P7\nWIDTH 4\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n",
         b"TUPLTYPE CMYK with DEPTH 3"),
        (b"P2\n4 2\n255\n0 0 0 0 0 0 0\n", b"file ends early"),
        (b"\x89PNG\r\n\x1a\n" + bytes(20), b"bad PNG"),
        (b"\x59\xa6\x6a\x95" + bytes([0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 4]) + bytes(16),
         b"depth 4"),
        (b"GIF89a", b"not a picture the tool reads"),
        (b"P7\nWIDTH 4\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nENDHDR\n", b"without a tuple type"),
    ]
    # 16-bit and alpha PNGs: refused naming the option, converted on request (16 bits scaled to
    # 8 with rounding, as libpng does; alpha over white)
    w, h = 16, 8
    values = [(x * 4099 + y * 8191) % 65536 for y in range(h) for x in range(w)]
    write_png("g16.png", w, h, 16, 0, b"".join(v.to_bytes(2, "big") for v in values))
    rgba = [((x * 17) % 256, (y * 31) % 256, (x * y * 7) % 256, (x * 16 + y) % 256)
            for y in range(h) for x in range(w)]
    write_png("rgba.png", w, h, 8, 6, bytes(v for p in rgba for v in p))
    write_png("ga16.png", w, h, 16, 4, b"".join(v.to_bytes(2, "big") + (65535 - v).to_bytes(2, "big")
                                                for v in values))
    over = lambda v, a: (v * a + 255 * (255 - a) + 127) // 255
    scaled = [(v * 255 + 32767) // 65535 for v in values]
    for name, options, refusal, expected in (
            ("g16.png", ["--depth", "8"], b"16-bit PNG samples", bytes(scaled)),
            ("rgba.png", ["--flatten"], b"alpha channel",
             bytes(over(c, p[3]) for p in rgba for c in p[:3])),
            ("ga16.png", ["--flatten", "--depth", "8"], b"alpha channel",
             bytes(over(g, 255 - g) for g in scaled))):
        kind = "rgb" if name == "rgba.png" else "gray"
        r = run("encode", "--type", kind, name, "p.bmm")
        option = options[0].encode()
        check(r.returncode == 2 and refusal in r.stderr and option in r.stderr and
              not os.path.exists("p.bmm"), f"{name} refused, naming {options[0]}", r)
        r = run("encode", "--type", kind, *options, name, "p.bmm")
        r2 = run("decode", "p.bmm", "p.pam")
        check(r.returncode == 0 and r2.returncode == 0 and read_pnm("p.pam")[3] == expected,
              f"{name} with {options}", r)
        os.unlink("p.bmm")
    for content, text in hostile:
        open("bad.pic", "wb").write(content)
        r = run("encode", "--type", "gray", "bad.pic", "b.bmm")
        check(r.returncode == 2 and b"bad.pic: " in r.stderr and text in r.stderr and
              not os.path.exists("b.bmm"), f"picture {content[:24]!r}", r)
    return 0


def clean_env():
    env = dict(os.environ)
    env.pop("BMM_CRC_ENABLED", None)
    return env


def run_limited(*args, limit_file_size):
    """A run under a file-size limit (ulimit -f)."""
    def limits():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
    r = subprocess.run([TOOL, *args], capture_output=True, env=clean_env(), preexec_fn=limits)
    # A coverage build's runtime cannot write its counters under the limit either and says so
    # at exit; that line is not the tool's.
    r.stderr = b"".join(line for line in r.stderr.splitlines(True)
                        if not line.startswith(b"libgcov profiling error"))
    return r


def run_usage(*args):
    """(returncode, stdout, stderr, max resident KB, processor seconds) of one run."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen([TOOL, *args], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                             env=clean_env())
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read(), err.read(), usage.ru_maxrss, \
            usage.ru_utime + usage.ru_stime


def snapshot(directory="."):
    """Every file of the directory with its bytes and permissions."""
    return {name: (open(name, "rb").read(), os.stat(name).st_mode)
            for name in sorted(os.listdir(directory)) if os.path.isfile(name)}


def test_faults():
    """Failures, limits and signals leave every file that existed as it was."""
    write_pnm("a.pbm", "P4", 64, 16, bilevel_raster(64, 16))
    write_pnm("g.pgm", "P5", 64, 16, gray_raster(64, 16))
    write_pnm("big.pgm", "P5", 512, 512, gray_raster(512, 512))
    open("keep.bmm", "wb").write(b"an existing output")
    os.chmod("keep.bmm", 0o640)
    before = snapshot()
    cases = [  # a failing command and the status it must give
        (["encode", "--type", "bw", "g.pgm", "keep.bmm"], 2),       # gray refused mid-page
        (["encode", "--type", "bw", "g.pgm", "g.pgm"], 2),          # input and output the same
        (["decode", "a.pbm", "keep.bmm", "--format", "pbm"], 1),    # not a stream
        (["encode", "--type", "gray", "big.pgm", "keep.bmm"], 2),   # file-size limit
        (["decode", "--format", "pgm", "gray.bmm", "keep.bmm"], 2),
        (["decode", "--format", "pgm", "gray.bmm", "gray.bmm"], 2),  # onto its own input
    ]
    run("encode", "--type", "gray", "big.pgm", "gray.bmm")
    before["gray.bmm"] = (open("gray.bmm", "rb").read(), os.stat("gray.bmm").st_mode)
    for args, status in cases:
        r = run_limited(*args, limit_file_size=100000)
        check(r.returncode == status and r.stderr.count(b"\n") == 1,
              f"{args} fails with one line", r)
        check(snapshot() == before, f"{args} leaves every file as it was")
    # A successful replacement keeps the permissions of the file it replaces.
    r = run("encode", "--type", "bw", "a.pbm", "keep.bmm")
    check(r.returncode == 0 and os.stat("keep.bmm").st_mode & 0o777 == 0o640 and
          run("verify", "keep.bmm").returncode == 0, "replaced output keeps its mode", r)
    # Input and output naming the same file: the input is read whole, then replaced.
    shutil.copy("a.pbm", "same")
    r = run("encode", "--type", "bw", "same", "same")
    check(r.returncode == 0 and open("same", "rb").read() == open("keep.bmm", "rb").read(),
          "encode onto its own input", r)
    # Standard output that takes nothing: trouble, one line, for every command that prints.
    write_pam("c0.pam", 8, 8, 4, "CMYK", cmyk_raster(8, 8))
    run("encode", "--type", "cmyk", "c0.pam", "c0.bmm")
    with open("/dev/full", "wb") as full:
        for args in (["info", "keep.bmm"], ["info", "--json", "keep.bmm"], ["verify", "keep.bmm"],
                     ["encode", "--type", "bw", "a.pbm", "-"], ["decode", "keep.bmm", "-"],
                     ["thumbnails", "list", "c0.bmm"]):
            p = subprocess.run([TOOL, *args], stdout=full, stderr=subprocess.PIPE)
            check(p.returncode == 2 and p.stderr.count(b"\n") == 1 and
                  b"(standard output): cannot write" in p.stderr, f"{args} > /dev/full",
                  subprocess.CompletedProcess(args, p.returncode, b"", p.stderr))
    # Outputs that are not regular files are written directly and never removed.
    os.mkfifo("fifo")
    r = run("encode", "--type", "bw", "g.pgm", "fifo")  # fails before it writes a byte
    check(r.returncode == 2 and stat.S_ISFIFO(os.lstat("fifo").st_mode),
          "a failing encode keeps a fifo", r)
    reader = subprocess.Popen(["cat", "fifo"], stdout=subprocess.PIPE)
    r = run("encode", "--type", "bw", "a.pbm", "fifo")
    got = reader.communicate()[0]
    check(r.returncode == 0 and got == open("keep.bmm", "rb").read(), "encode into a fifo", r)
    if os.geteuid() == 0:  # a device node of our own, so a regression removes nothing shared
        os.mknod("null", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        for args in (["encode", "--type", "bw", "g.pgm", "null"], ["decode", "a.pbm", "null"],
                     ["encode", "--type", "bw", "a.pbm", "null"]):
            run(*args)
            kept = os.path.lexists("null") and stat.S_ISCHR(os.lstat("null").st_mode)
            check(kept, f"{args} keeps the device node")
            if not kept:
                os.mknod("null", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        os.unlink("null")
    # A full thumbnail write under a file-size limit leaves the stream as it was.
    write_pam("page.pam", 64, 40, 4, "CMYK", cmyk_raster(64, 40))
    run("encode", "--type", "cmyk", "page.pam", "c.bmm")
    write_pnm("t0.ppm", "P6", 16, 8, rgb_raster(16, 8))
    write_pnm("t1.ppm", "P6", 100, 100, rgb_raster(100, 100))
    run("thumbnails", "add", "c.bmm", "t0.ppm")
    stream = open("c.bmm", "rb").read()
    r = run_limited("thumbnails", "add", "c.bmm", "t1.ppm", limit_file_size=len(stream) + 1000)
    check(r.returncode == 2 and open("c.bmm", "rb").read() == stream and
          run("verify", "c.bmm").returncode == 0, "thumbnails add under a file-size limit", r)
    # SIGKILL at any moment of `thumbnails add` (the OOM killer, a power cut) leaves the stream as
    # it was or with every thumbnail of the command added, and no partial temporary file. The one
    # moment that leaves a file is between linking the finished temporary under a hidden name
    # and renaming it over the stream (a name is needed to replace one): the file left there is
    # then the complete new stream. On a loaded machine a kill can land there; it must stay rare.
    write_pam("large.pam", 1024, 1024, 4, "CMYK", os.urandom(1024 * 1024 * 4))
    run("encode", "--type", "cmyk", "large.pam", "large.bmm")
    write_pnm("s0.ppm", "P6", 90, 90, os.urandom(90 * 90 * 3))
    write_pnm("s1.ppm", "P6", 700, 700, os.urandom(700 * 700 * 3))
    old = open("large.bmm", "rb").read()
    shutil.copy("large.bmm", "timed.bmm")
    start = time.time()
    run("thumbnails", "add", "timed.bmm", "s0.ppm", "s1.ppm")
    took = time.time() - start
    whole = open("timed.bmm", "rb").read()
    os.unlink("timed.bmm")
    names = sorted(os.listdir("."))
    outcomes = set()
    between = 0
    for i in range(24):
        p = subprocess.Popen([TOOL, "thumbnails", "add", "large.bmm", "s0.ppm", "s1.ppm"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(took * i / 20)
        p.kill()
        p.wait()
        now = open("large.bmm", "rb").read()
        outcomes.add("old" if now == old else "added" if now == whole else "damaged")
        extra = sorted(set(os.listdir(".")) - set(names))
        if (now == old and len(extra) == 1 and extra[0].startswith(".large.bmm.bmmtool-")
                and open(extra[0], "rb").read() == whole):
            os.unlink(extra[0])
            outcomes.add("killed between link and rename")
            between += 1
        check(now in (old, whole) and sorted(os.listdir(".")) == names and between <= 2,
              f"SIGKILL {i}/20 of the way through thumbnails add (rc {p.returncode}, "
              f"{sorted(set(os.listdir('.')) ^ set(names))})")
        if now == whole:
            open("large.bmm", "wb").write(old)
    print("thumbnails add under SIGKILL:", sorted(outcomes))
    # SIGTERM in the middle of writing: the existing output stays, a new one does not appear,
    # and no temporary file is left behind. A decode is stopped as soon as it has written into
    # its temporary file; an encode while it is still reading its picture.
    write_pnm("noise.pgm", "P5", 2048, 2048, os.urandom(2048 * 2048))
    run("encode", "--type", "gray", "noise.pgm", "noise.bmm")
    open("keep.png", "wb").write(b"an existing picture")
    before = snapshot()

    def listing():
        return {name: (os.stat(name).st_size, os.stat(name).st_mtime_ns)
                for name in os.listdir(".")}

    for target in ("keep.png", "new.png"):
        p = subprocess.Popen([TOOL, "decode", "noise.bmm", target], stderr=subprocess.DEVNULL)
        unchanged = listing()
        while p.poll() is None and listing() == unchanged and not temporary_size(p.pid):
            time.sleep(0.0005)
        p.terminate()
        p.wait()
        check(p.returncode == -signal.SIGTERM and snapshot() == before,
              f"SIGTERM during decode to {target} leaves the files as they were "
              f"(rc {p.returncode}, changed {sorted(set(snapshot()) ^ set(before))})")
    w, h = 4096, 4096
    for target in ("keep.bmm", "new.bmm"):
        p = subprocess.Popen([TOOL, "encode", "--type", "bw", "-", target],
                             stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdin.write(f"P4\n{w} {h}\n".encode() + bilevel_raster(64, 64) * (w * h // 8 // 1024))
        p.stdin.flush()
        time.sleep(0.3)
        p.terminate()
        p.stdin.close()
        p.wait()
        check(p.returncode == -signal.SIGTERM and snapshot() == before,
              f"SIGTERM during encode to {target} leaves the files as they were "
              f"(rc {p.returncode}, changed {sorted(set(snapshot()) ^ set(before))})")
    return 0


def temporary_size(pid):
    """Bytes in a temporary file (unnamed or named) that process `pid` has open in this folder,
    or 0."""
    here = os.getcwd() + "/"
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith(here) and (target.endswith(" (deleted)") or
                                                ".bmmtool-" in target):
                    return os.stat(f"/proc/{pid}/fd/{fd}").st_size
            except OSError:
                continue
    except OSError:
        pass
    return 0


NOBODY = 65534


def as_nobody():
    """Keyword arguments that run a child as an unprivileged user (root writes any file)."""
    return {"user": NOBODY, "group": NOBODY, "extra_groups": []} if os.geteuid() == 0 else {}


def in_namespace(script):
    """Runs a shell script as root of a new user and mount namespace (for a small tmpfs or a bind
    mount), or returns None where this system makes none."""
    probe = subprocess.run(["unshare", "-rm", "true"], capture_output=True) \
        if shutil.which("unshare") else None
    if probe is None or probe.returncode != 0:
        print("note: no user namespace here; skipped:", script.splitlines()[0])
        return None
    return subprocess.run(["unshare", "-rm", "sh", "-c", script], capture_output=True,
                          env=clean_env())


def test_outputs():
    """Where an output goes: descriptors written through, files replaced whole or refused."""
    write_pnm("a.pbm", "P4", 64, 16, bilevel_raster(64, 16))
    stream = run("encode", "--type", "bw", "a.pbm", "-").stdout
    write_pam("page.pam", 64, 40, 4, "CMYK", cmyk_raster(64, 40))
    run("encode", "--type", "cmyk", "page.pam", "c.bmm")
    write_pnm("t0.ppm", "P6", 16, 8, rgb_raster(16, 8))
    run("thumbnails", "add", "c.bmm", "t0.ppm")
    thumb = run("thumbnails", "extract", "c.bmm", "0", "-", "--format", "pnm").stdout
    open("a.bmm", "wb").write(stream)
    picture = run("decode", "a.bmm", "-", "--format", "pbm").stdout
    os.symlink("/dev/stdout", "out.link")
    # A name of one of the tool's descriptors is written through it: `>> log` keeps the log.
    for name in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "out.link"):
        for args, expected in ((["encode", "--type", "bw", "a.pbm", name], stream),
                               (["decode", "--format", "pbm", "a.bmm", name], picture),
                               (["thumbnails", "extract", "--format", "pnm", "c.bmm", "0", name],
                                thumb)):
            open("log", "wb").write(b"what the log held\n")
            with open("log", "ab") as log:
                p = subprocess.run([TOOL, *args], stdout=log, stderr=subprocess.PIPE)
            check(p.returncode == 0 and open("log", "rb").read() == b"what the log held\n" +
                  expected and os.path.islink("out.link"), f"{args} >> log",
                  subprocess.CompletedProcess(args, p.returncode, b"", p.stderr))
    check(run("encode", "--type", "bw", "a.pbm", "/dev/fd/9").returncode == 2,
          "a descriptor that is not open is trouble")
    # A dangling symlink: its target is created, the link stays.
    os.symlink("target.bmm", "dangling.bmm")
    r = run("encode", "--type", "bw", "a.pbm", "dangling.bmm")
    check(r.returncode == 0 and os.path.islink("dangling.bmm") and
          open("target.bmm", "rb").read() == stream, "a dangling symlink's target is created", r)
    # New files get 0666 less the umask.
    r = subprocess.run([TOOL, "encode", "--type", "bw", "a.pbm", "new.bmm"], capture_output=True,
                       preexec_fn=lambda: os.umask(0o027))
    check(r.returncode == 0 and os.stat("new.bmm").st_mode & 0o777 == 0o640, "umask", r)
    # A name of 255 bytes: too long for a temporary of its own name, still replaced whole.
    long_name = "l" * 251 + ".bmm"
    open(long_name, "wb").write(b"old")
    r = run("encode", "--type", "bw", "a.pbm", long_name)
    check(r.returncode == 0 and open(long_name, "rb").read() == stream, "a 255-byte name", r)
    # An unprivileged user: their own 0444 file is refused as `>` refuses it; their writable file
    # in a folder they cannot write is written in place.
    os.chmod(".", 0o755)
    os.mkdir("locked")
    for name, content, mode in (("ro.bmm", b"read only", 0o444), ("locked/rw.bmm", b"old", 0o644)):
        open(name, "wb").write(content)
        os.chmod(name, mode)
        if os.geteuid() == 0:
            os.chown(name, NOBODY, NOBODY)
    r = subprocess.run([TOOL, "encode", "--type", "bw", "a.pbm", "ro.bmm"], capture_output=True,
                       **as_nobody())
    check(r.returncode == 2 and r.stderr == b"bmmtool encode: ro.bmm: cannot write: "
          b"Permission denied\n" and open("ro.bmm", "rb").read() == b"read only",
          "an own 0444 file is refused", r)
    if os.geteuid() == 0:
        r = subprocess.run([TOOL, "encode", "--type", "bw", "a.pbm", "locked/rw.bmm"],
                           capture_output=True, **as_nobody())
        check(r.returncode == 0 and open("locked/rw.bmm", "rb").read() == stream and
              os.listdir("locked") == ["rw.bmm"], "a writable file in a locked folder", r)
        r = subprocess.run([TOOL, "encode", "--type", "bw", "a.pbm", "locked/new.bmm"],
                           capture_output=True, **as_nobody())
        check(r.returncode == 2 and r.stderr.count(b"\n") == 1 and b"locked/new.bmm" in
              r.stderr and b"Permission denied" in r.stderr, "a new file in a locked folder", r)
    # A bind-mounted file cannot be renamed over: it is written in place. A full disk keeps the
    # old file and says so.
    tool = shlex.quote(TOOL)
    r = in_namespace(f"""cd {shlex.quote(os.getcwd())} && echo old > bound.bmm && touch mnt.bmm &&
        mount --bind bound.bmm mnt.bmm && {tool} encode --type bw a.pbm mnt.bmm && cat bound.bmm""")
    if r is not None:
        check(r.returncode == 0 and r.stdout == stream, "a bind-mounted file", r)
    write_pnm("big.pgm", "P5", 512, 512, gray_raster(512, 512))
    r = in_namespace(f"""cd {shlex.quote(os.getcwd())} && mkdir small &&
        mount -t tmpfs -o size=128k tmpfs small && echo old > small/keep.bmm &&
        {tool} encode --type gray big.pgm small/keep.bmm; echo "rc=$?"; ls -a small;
        cat small/keep.bmm""")
    if r is not None:
        check(r.stdout == b"rc=2\n.\n..\nkeep.bmm\nold\n" and r.stderr ==
              b"bmmtool encode: small/keep.bmm: cannot write: No space left on device\n",
              "a full disk keeps the old file and is named", r)
    # Kills no handler can catch, and the signals that once left a named temporary: nothing is
    # left but what was there.
    w, h = 4096, 4096
    before = sorted(os.listdir("."))
    for sig in (signal.SIGKILL, signal.SIGUSR1, signal.SIGALRM, signal.SIGQUIT):
        p = subprocess.Popen([TOOL, "encode", "--type", "gray", "-", "killed.bmm"],
                             stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
        p.stdin.write(f"P5\n{w} {h}\n255\n".encode() + bytes(w * h // 2))
        p.stdin.flush()
        deadline = time.time() + 20
        while p.poll() is None and temporary_size(p.pid) == 0 and time.time() < deadline:
            time.sleep(0.001)
        p.send_signal(sig)
        p.stdin.close()
        p.wait()
        check(p.returncode == -sig and sorted(os.listdir(".")) == before,
              f"{sig.name} during encode leaves no file (rc {p.returncode}, "
              f"{sorted(set(os.listdir('.')) ^ set(before))})")
    # A closed pipe is trouble, status 2 with one line, not death by SIGPIPE.
    write_pnm("noise.pgm", "P5", 1024, 1024, os.urandom(1024 * 1024))
    for args in (["encode", "--type", "gray", "noise.pgm", "-"], ["info", *["c.bmm"] * 20000]):
        p = subprocess.Popen([TOOL, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdout.read(10)
        p.stdout.close()
        err = p.stderr.read()
        p.wait()
        check(p.returncode == 2 and err.count(b"\n") == 1 and b"Broken pipe" in err,
              f"{args[0]} into a closed pipe: rc {p.returncode}, {err!r}")
    return 0


def test_concurrent():
    """Two `thumbnails add` on one stream at once: every thumbnail is kept."""
    write_pam("page.pam", 64, 40, 4, "CMYK", cmyk_raster(64, 40))
    run("encode", "--type", "cmyk", "page.pam", "c.bmm")
    pictures = []
    for i in range(20):
        write_pnm(f"t{i}.ppm", "P6", 8 + i, 4, bytes((i * 7 + j) % 256 for j in range(3 * (8 + i) * 4)))
        pictures.append(f"t{i}.ppm")
    adds = [subprocess.Popen([TOOL, "thumbnails", "add", "c.bmm", *pictures[k::2]],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for k in range(2)]
    for p in adds:
        p.wait()
    check(all(p.returncode == 0 for p in adds), "both adds succeed")
    r = run("thumbnails", "list", "c.bmm")
    check(r.returncode == 0 and r.stdout.startswith(b"c.bmm: 20 thumbnails"), "20 thumbnails", r)
    check(run("verify", "c.bmm").returncode == 0, "the stream verifies")
    doc = json.loads(run("info", "--json", "c.bmm").stdout)[0]
    widths = sorted(t["width"] for t in doc["thumbnails"])
    check(widths == list(range(8, 28)), f"each picture once: {widths}")
    return 0


def cmyk_header(width, height, size, entries=()):
    header = bytearray(31784)
    header[0:4] = b"\x95\x6a\xa6\x59"
    for offset, value in ((4, width), (8, height), (12, 32), (16, 31784), (20, size),
                          (36, len(entries))):
        header[offset:offset + 4] = value.to_bytes(4, "little")
    for i, entry in enumerate(entries):
        for j, value in enumerate(entry):
            header[40 + 16 * i + 4 * j:44 + 16 * i + 4 * j] = value.to_bytes(4, "little")
    return bytes(header)


def test_hostile():
    """A few bytes never make the tool take memory or time, and strange pages get clear answers."""
    limit_kb = 200 * 1024  # far below the gigabytes the headers declare, above a sanitizer's own
    # Picture headers that declare gigabytes in a few bytes: refused before anything is made.
    for name, content in (("huge.pgm", b"P5\n46000 46000\n255\n" + bytes(100)),
                          ("huge.pbm", b"P4\n1048576 16000\n" + bytes(100)),
                          ("huge.ras", b"\x59\xa6\x6a\x95" + (1 << 20).to_bytes(4, "big") * 2 +
                           bytes([0, 0, 0, 1]) + bytes(16) + bytes(100))):
        open(name, "wb").write(content)
        rc, out, err, rss, _ = run_usage("encode", "--type", "gray" if "pgm" in name else "bw",
                                          "--pad", name, "x.bmm")
        check(rc == 2 and b"file ends early" in err and rss < limit_kb and
              not os.path.exists("x.bmm"), f"{name}: refused in {rss} KB: {err!r}")
    # A CMYK stream whose last thumbnail ends the stream but whose pixel data reaches 2 GiB.
    lie = cmyk_header(100, 100, 0x7FFFFFE0, [(4136, 10, 10, 300), (31784, 1, 1, 16384)])
    open("lie.bmm", "wb").write(lie + bytes(16384))
    r = run("verify", "lie.bmm")
    check(r.returncode == 1 and b"Pixel data beyond the end of the stream" in r.stdout,
          "verify refuses pixel data beyond the stream", r)
    rc, out, err, rss, _ = run_usage("decode", "lie.bmm", "lie.pam")
    check(rc == 1 and rss < limit_kb and not os.path.exists("lie.pam"), f"decode {rss} KB")
    # Pages without pixels: an empty picture that reads back, in constant time and memory, or
    # one clear line where the picture format holds no empty picture.
    wide = cmyk_header(805306368, 0, 0)
    open("wide.bmm", "wb").write(wide)
    rc, out, err, rss, _ = run_usage("decode", "wide.bmm", "wide.pam")
    check(rc == 0 and rss < limit_kb and open("wide.pam", "rb").read() ==
          b"P7\nWIDTH 805306368\nHEIGHT 0\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n",
          f"empty CMYK page to PAM in {rss} KB")
    tall = bytes.fromhex("59a66a95" "00000000" "7ffffff8" "00000001" "00000000" "00000000"
                         "00000000" "00000000")
    open("tall.bmm", "wb").write(tall)
    for out_name, expected in (("tall.pbm", b"P4\n0 2147483640\n"), ("tall.pgm", None),
                               ("tall.ras", None), ("tall.png", None)):
        rc, out, err, rss, cpu = run_usage("decode", "tall.bmm", out_name)
        if out_name.endswith(".png"):
            check(rc == 2 and err.count(b"\n") == 1 and b"a PNG holds at least one pixel" in err,
                  f"empty page to PNG refused clearly: {err!r}")
        else:
            check(rc == 0 and cpu < 2 and (expected is None or open(out_name, "rb").read() ==
                                           expected), f"empty page to {out_name} in {cpu} s")
    empty = bytes.fromhex("59a66a95" "00000000" "00000010" "00000001" + "00" * 16)
    open("empty.bmm", "wb").write(empty)
    for out_name in ("empty.pbm", "empty.pam", "empty.ras"):
        r1 = run("decode", "empty.bmm", out_name)
        r2 = run("encode", "--type", "bw", out_name, "again.bmm")
        check(r1.returncode == 0 and r2.returncode == 0 and
              open("again.bmm", "rb").read() == empty, f"an empty page reads back from {out_name}",
              r2)
    # 56 bytes whose header passes the format's check and claims 65536 x 98304 pixels (6.4 Gpx):
    # the default pixel limit refuses it in one line before anything is made for it; without
    # the limit the data is read and found short.
    code = bytes.fromhex("ffff008f" "00000000" "2002ffff" + "20202020" * 4 + "00202020")
    open("vast.rl", "wb").write(bytes.fromhex("4d4b524f" "00000038") + (65536).to_bytes(4, "big")
                                + (98304).to_bytes(4, "big") + bytes.fromhex("00000020" "00000000")
                                + code)
    check(run("verify", "--quick", "vast.rl").returncode == 0, "the vast header passes its check")
    limit = b"vast.rl: the page is 65536 x 98304 pixels, more than the limit of 4294967296; " \
            b"--max-pixels N raises it (0 = no limit)\n"
    for args in (["decode", "vast.rl", "vast.pbm"], ["compare", "vast.rl", "vast.rl"]):
        rc, out, err, rss, _ = run_usage(*args)
        check(rc == 2 and err == b"bmmtool " + args[0].encode() + b": " + limit and
              rss < limit_kb and not os.path.exists("vast.pbm"),
              f"{args[0]} of a 6.4 Gpx page refused in {rss} KB: {err!r}")
    r = run("decode", "--max-pixels", "0", "vast.rl", "vast.pbm")
    check(r.returncode == 1 and not os.path.exists("vast.pbm"), "no limit: the data is short", r)
    # verify decodes within the same limit: the page is refused unread, and read (and found
    # short) when the limit is switched off.
    r = run("verify", "vast.rl")
    check(r.returncode == 1 and b"beyond the pixel limit of 4294967296" in r.stdout,
          "verify of a 6.4 Gpx page: not read", r)
    r = run("verify", "--max-pixels", "0", "vast.rl")
    check(r.returncode == 1 and b"pixel limit" not in r.stdout, "verify without the limit", r)
    # Header fields whose products overflow 64 signed bits.
    open("vast.bmm", "wb").write(cmyk_header(0x7FFFFFFF, 0x7FFFFFFF, 0))
    r = run("info", "--json", "vast.bmm")
    doc = json.loads(r.stdout)[0] if r.returncode == 0 else {}
    check(doc.get("raw_bytes") == 4 * 0x7FFFFFFF * 0x7FFFFFFF, f"info raw_bytes {doc}", r)
    r = run("decode", "vast.bmm", "vast.pam")
    check(r.returncode == 1 and b"does not hold the page" in r.stderr, "decode of a vast page", r)
    # Usage errors: one line, with the command's prefix.
    for args, prefix in ((["encode", "a.pbm", "b.bmm"], b"bmmtool encode: "),
                         (["info"], b"bmmtool info: "), ([], b"bmmtool: "),
                         (["thumbnails", "add", "c.bmm"], b"bmmtool thumbnails: "),
                         (["verify", "--width", "x", "a.bmm"], b"bmmtool verify: ")):
        r = run(*args)
        check(r.returncode == 2 and r.stderr.count(b"\n") == 1 and r.stderr.startswith(prefix),
              f"usage error {args}: one line", r)
    return 0


def test_stdio():
    write_pnm("a.pbm", "P4", 64, 16, bilevel_raster(64, 16))
    pbm = open("a.pbm", "rb").read()
    r = run("encode", "--type", "bw", "-", "-", stdin=pbm)
    check(r.returncode == 0 and len(r.stdout) == 160, "encode from stdin to stdout", r)
    stream = r.stdout
    r = run("verify", "-", stdin=stream)
    check(r.returncode == 0 and r.stdout == b"(standard input): ok\n", "verify -", r)
    r = run("info", "--json", "-", stdin=stream)
    check(r.returncode == 0 and json.loads(r.stdout)[0]["fields"]["width"] == 64, "info -", r)
    r = run("decode", "-", "-", stdin=stream)
    check(r.returncode == 0 and read_pnm_bytes(r.stdout) == read_pnm_bytes(pbm), "decode - -", r)
    r = run("decode", "--format", "png", "-", "-", stdin=stream)
    check(r.returncode == 0 and r.stdout.startswith(b"\x89PNG"), "decode to PNG on stdout", r)
    return 0


def read_pnm_bytes(data):
    open("tmp.pnm", "wb").write(data)
    return read_pnm("tmp.pnm")


def test_thumbnails():
    w, h = 64, 40
    write_pam("page.pam", w, h, 4, "CMYK", cmyk_raster(w, h))
    run("encode", "--type", "cmyk", "page.pam", "c.bmm")
    write_pnm("t0.ppm", "P6", 16, 8, rgb_raster(16, 8))
    write_pnm("t1.ppm", "P6", 30, 20, smooth_rgb(30, 20))
    write_pnm("t2.pgm", "P5", 9, 7, gray_raster(9, 7))
    write_pnm("big.ppm", "P6", 100, 100, bytes(30000))
    r = run("thumbnails", "add", "c.bmm", "big.ppm")
    check(r.returncode == 2 and b"room for 27648" in r.stderr, "first thumbnail too large", r)
    r = run("thumbnails", "add", "c.bmm", "t0.ppm", "t1.ppm", "t2.pgm")
    check(r.returncode == 0, "thumbnails add", r)
    r = run("thumbnails", "list", "c.bmm")
    data_end = 31784 + w * h * 4
    check(r.returncode == 0 and r.stdout == (
        b"c.bmm: 3 thumbnails\n"
        b"  0: offset 4136, 16 x 8, 384 bytes\n"
        + f"  1: offset {data_end}, 30 x 20, 1800 bytes\n".encode()
        + f"  2: offset {data_end + 1800}, 9 x 7, 189 bytes\n".encode()), "thumbnails list", r)
    check(run("verify", "c.bmm").returncode == 0, "cmyk stream with thumbnails verifies")
    doc = json.loads(run("info", "--json", "c.bmm").stdout)[0]
    check(doc["fields"]["nr_of_thumbnails"] == 3 and doc["thumbnails"][1] ==
          {"offset": data_end, "width": 30, "height": 20, "size": 1800}, f"info dir {doc}")
    for index, src, expected in ((0, "t0.ppm", rgb_raster(16, 8)), (1, "t1.ppm", smooth_rgb(30, 20)),
                                 (2, "t2.pgm", bytes(v for v in gray_raster(9, 7) for _ in "rgb"))):
        r = run("thumbnails", "extract", "c.bmm", str(index), f"x{index}.ppm")
        check(r.returncode == 0 and read_pnm(f"x{index}.ppm")[3] == expected,
              f"extract thumbnail {index}", r)
    r = run("decode", "c.bmm", "back.pam")
    check(r.returncode == 0 and read_pnm("back.pam")[3] == cmyk_raster(w, h), "page intact", r)
    r = run("thumbnails", "extract", "c.bmm", "3", "x.ppm")
    check(r.returncode == 2 and b"no thumbnail 3" in r.stderr, "extract beyond the list", r)
    # a stream of another type is not damaged: its type keeps no thumbnails (usage, status 2)
    write_pnm("p.pbm", "P4", 64, 32, bilevel_raster(64, 32))
    run("encode", "--type", "rl32", "p.pbm", "r.bmm")
    for args in (["list", "r.bmm"], ["extract", "r.bmm", "0", "x.ppm"], ["add", "r.bmm", "t0.ppm"]):
        r = run("thumbnails", *args)
        check(r.returncode == 2 and r.stderr == b"bmmtool thumbnails: r.bmm: a rl32 stream has no "
              b"thumbnails; only cmyk streams keep them\n", f"thumbnails {args[0]} of rl32", r)
    return 0


SENTINEL = b"what the output held before\n"


def damage_table(type_name, data):
    """(what, bytes) of a compressed stream damaged in its code: bits flipped, a run zeroed,
    the code cut (header as it was and header made to match), blocks inserted (new bytes, and a
    copy of the page's own code) with the header made to match."""
    mll = type_name == "mll"
    head = 16 if mll else 24
    end = len(data) - 4 if mll else len(data)
    code = data[head:end]
    n = len(code)

    def with_code(new_code):
        size = (head + len(new_code)).to_bytes(4, "little" if mll else "big")
        return data[:4] + size + data[8:head] + new_code + (data[end:] if mll else b"")

    def flipped(at, bit):
        b = bytearray(code)
        b[at] ^= 1 << bit
        return with_code(bytes(b))
    junk = bytes((i * 97 + 13) % 256 for i in range(16))
    return [
        ("bit flip near the start", flipped(n // 9, 3)),
        ("bit flip in the middle", flipped(n // 2, 6)),
        ("bit flip near the end", flipped(n - 5, 1)),
        ("zeroed run", with_code(code[:n // 3] + bytes(16) + code[n // 3 + 16:])),
        ("cut, header as it was", data[:-8]),
        ("cut, header made to match", with_code(code[:n // 2 // 8 * 8])),
        ("new block inserted", with_code(code[:n // 2 // 8 * 8] + junk + code[n // 2 // 8 * 8:])),
        ("own block copied", with_code(code[:n // 2 // 8 * 8] + code[:32] + code[n // 2 // 8 * 8:])),
    ]


def reads_as_verify_says(label, stream, page_pbm, exact, turned_pbm=None, protected=True):
    """Every reading path of the tool on one stream: the page exactly (status 0), or status 1
    with the finding on standard error and the output left as it was. A path passes exactly
    when verify does; a page whose check value was compared is then the page written."""
    open("s.bmm", "wb").write(stream)
    verified = run("verify", "s.bmm")
    ok = verified.returncode == 0
    check(verified.returncode in (0, 1), f"{label}: verify", verified)
    for options, expected in (([], exact), (["--rotate", "180"], turned_pbm),
                              (["--threads", "3"], exact)):
        if expected is None:
            continue
        open("out.pbm", "wb").write(SENTINEL)
        r = run("decode", *options, "s.bmm", "out.pbm")
        got = open("out.pbm", "rb").read()
        if ok:
            check(r.returncode == 0 and (got == expected or not protected),
                  f"{label}: decode {options} of an intact stream", r)
        else:
            check(r.returncode == 1 and r.stderr.startswith(b"bmmtool decode: s.bmm: ") and
                  got == SENTINEL, f"{label}: decode {options} fails, output left", r)
            # --keep-damaged writes what decodes, and the status still says it is not the page
            r = run("decode", "--keep-damaged", *options, "s.bmm", "kept.pbm")
            check(r.returncode == 1 and b"s.bmm: " in r.stderr, f"{label}: --keep-damaged", r)
    r = run("compare", "s.bmm", page_pbm)
    if ok:
        check(r.returncode == 0 or (not protected and r.returncode == 1 and r.stderr == b""),
              f"{label}: compare of an intact stream", r)
    else:
        check(r.returncode == 1 and r.stderr.startswith(b"bmmtool compare: s.bmm: "),
              f"{label}: compare gives the finding", r)


def test_damage():
    w, h = 128, 640  # three bands of the index, the last one short
    raster = bilevel_raster(w, h)
    write_pnm("page.pbm", "P4", w, h, raster)
    exact = open("page.pbm", "rb").read()
    write_pnm("turned.pbm", "P4", w, h, turned(raster, w, h, "page.pbm"))
    turned_pbm = open("turned.pbm", "rb").read()
    for type_name in ("mll", "rl32", "rl64"):
        for crc in ([], ["--no-crc"]):
            r = run("encode", "--type", type_name, *crc, "page.pbm", "good.bmm")
            check(r.returncode == 0, f"encode {type_name} {crc}", r)
            data = open("good.bmm", "rb").read()
            stored = json.loads(run("info", "--json", "good.bmm").stdout)[0]["protection"]
            check((stored["stored"] is None) == bool(crc),
                  f"{type_name} {crc}: check value stored unless --no-crc: {stored}")
            reads_as_verify_says(f"{type_name} {crc} intact", data, "page.pbm", exact, turned_pbm)
            for what, stream in damage_table(type_name, data):
                reads_as_verify_says(f"{type_name} {crc} {what}", stream, "page.pbm", exact,
                                     turned_pbm, protected=not crc)
    # the uncompressed types: cut, and a byte changed (which no check can see)
    write_pnm("g.pgm", "P5", 64, 32, gray_raster(64, 32))
    write_pnm("c.ppm", "P6", 64, 32, rgb_raster(64, 32))
    write_pam("k.pam", 64, 32, 4, "CMYK", cmyk_raster(64, 32))
    for type_name, picture, out in (("bw", "page.pbm", "x.pbm"), ("gray", "g.pgm", "x.pgm"),
                                    ("rgb", "c.ppm", "x.ppm"), ("cmyk", "k.pam", "x.pam")):
        run("encode", "--type", type_name, picture, "u.bmm")
        data = open("u.bmm", "rb").read()
        for what, stream, status in (("cut", data[:-8], 1),
                                     ("byte changed", data[:-40] + b"\x5a" + data[-39:], 0)):
            open("s.bmm", "wb").write(stream)
            check(run("verify", "s.bmm").returncode == status, f"{type_name} {what}: verify")
            for options in ([], ["--rotate", "180"], ["--threads", "2"]):
                open(out, "wb").write(SENTINEL)
                r = run("decode", *options, "s.bmm", out)
                check(r.returncode == status and
                      (status == 0 or open(out, "rb").read() == SENTINEL),
                      f"{type_name} {what}: decode {options}", r)
    # thumbnails extract reads through the same checks: a cut stream fails, the output stays
    write_pnm("t0.ppm", "P6", 16, 8, rgb_raster(16, 8))
    run("encode", "--type", "cmyk", "k.pam", "c.bmm")
    run("thumbnails", "add", "c.bmm", "t0.ppm")
    data = open("c.bmm", "rb").read()
    open("s.bmm", "wb").write(data[:-100])
    open("t.ppm", "wb").write(SENTINEL)
    r = run("thumbnails", "extract", "s.bmm", "0", "t.ppm")
    check(r.returncode == 1 and r.stderr.startswith(b"bmmtool thumbnails: s.bmm: ") and
          open("t.ppm", "rb").read() == SENTINEL, "thumbnails extract of a cut stream", r)
    # an entry that points into the header is not a thumbnail
    broken = bytearray(data)
    broken[40:44] = (0).to_bytes(4, "little")  # thumbnail 0's offset
    open("s.bmm", "wb").write(bytes(broken))
    r = run("thumbnails", "extract", "s.bmm", "0", "t.ppm")
    check(r.returncode == 1 and open("t.ppm", "rb").read() == SENTINEL,
          "thumbnails extract of an entry inside the header", r)
    return 0


def run_on_terminal(*args, by_name=False):
    """The tool with its standard output on a pseudo-terminal, or with the terminal's name in
    place of "-" when by_name: (status, stderr, what reached the terminal)."""
    import pty
    master, slave = pty.openpty()
    if by_name:
        args = [os.ttyname(slave) if a == "-" else a for a in args]
    try:
        r = subprocess.run([TOOL, *args], stdout=None if by_name else slave,
                           stderr=subprocess.PIPE, env=clean_env())
        os.set_blocking(master, False)
        try:
            shown = os.read(master, 65536)
        except (BlockingIOError, OSError):
            shown = b""
    finally:
        os.close(slave)
        os.close(master)
    return r.returncode, r.stderr, shown


def test_commands():
    w, h = 64, 640  # three bands, the last one short
    write_pnm("p.pbm", "P4", w, h, bilevel_raster(w, h))
    write_pnm("g.pgm", "P5", 32, 300, gray_raster(32, 300))
    write_pnm("c.ppm", "P6", 32, 300, rgb_raster(32, 300))
    write_pam("k.pam", 32, 300, 4, "CMYK", cmyk_raster(32, 300))
    os.mkdir("folder")
    # decode --threads N: the picture of one thread, byte for byte, in order and turned
    for type_name, picture in (("bw", "p.pbm"), ("mll", "p.pbm"), ("rl32", "p.pbm"),
                               ("rl64", "p.pbm"), ("gray", "g.pgm"), ("rgb", "c.ppm"),
                               ("cmyk", "k.pam"), ("ycc", "c.ppm")):
        run("encode", "--type", type_name, picture, "t.bmm")
        for rotate in ([], ["--rotate", "180"]):
            if type_name == "ycc" and rotate:
                continue
            run("decode", *rotate, "t.bmm", "one.pam")
            for threads in ("2", "5"):
                r = run("decode", *rotate, "--threads", threads, "t.bmm", "many.pam")
                check(r.returncode == 0 and
                      open("many.pam", "rb").read() == open("one.pam", "rb").read(),
                      f"decode {rotate} --threads {threads} of {type_name}", r)
    r = run("decode", "--threads", "0", "t.bmm", "x.pam")
    check(r.returncode == 2 and b"--threads" in r.stderr, "--threads 0 refused", r)
    # encode stores a check value unless told not to
    for options, stored in (([], True), (["--no-crc"], False), (["--crc"], True)):
        run("encode", "--type", "rl32", *options, "p.pbm", "t.bmm")
        check(run("verify", "t.bmm").returncode == 0, f"encode {options}: verify")
        doc = json.loads(run("info", "--json", "t.bmm").stdout)[0]
        check((doc["protection"]["stored"] is not None) == stored, f"encode {options}: {doc}")
    # decode into a folder: FOLDER/NAME.png, or the --format's extension; from standard input
    # there is no name to take
    run("encode", "--type", "mll", "p.pbm", "page.bmm")
    run("decode", "page.bmm", "direct.png")
    r = run("decode", "page.bmm", "folder")
    check(r.returncode == 0 and os.listdir("folder") == ["page.png"] and
          open("folder/page.png", "rb").read() == open("direct.png", "rb").read(),
          "decode into a folder", r)
    r = run("decode", "--format", "pbm", "page.bmm", "folder/")
    check(r.returncode == 0 and open("folder/page.pbm", "rb").read() ==
          open("p.pbm", "rb").read(), "decode --format pbm into a folder", r)
    r = run("decode", "-", "folder", stdin=open("page.bmm", "rb").read())
    check(r.returncode == 2 and r.stderr.startswith(b"bmmtool decode: folder: Is a directory;"),
          "decode of standard input into a folder", r)
    # a folder or a missing file where a file belongs: "bmmtool CMD: FILE: reason"
    write_pnm("t0.ppm", "P6", 4, 4, rgb_raster(4, 4))
    run("encode", "--type", "cmyk", "k.pam", "k.bmm")
    run("thumbnails", "add", "k.bmm", "t0.ppm")
    for args, name in (
            (["info", "folder"], b"folder"), (["verify", "folder"], b"folder"),
            (["compare", "folder", "p.pbm"], b"folder"), (["compare", "p.pbm", "folder"], b"folder"),
            (["encode", "--type", "bw", "folder", "x.bmm"], b"folder"),
            (["encode", "--type", "bw", "p.pbm", "folder"], b"folder"),
            (["decode", "folder", "x.pbm"], b"folder"),
            (["thumbnails", "list", "folder"], b"folder"),
            (["thumbnails", "add", "k.bmm", "folder"], b"folder"),
            (["thumbnails", "extract", "folder", "0", "x.ppm"], b"folder"),
            (["thumbnails", "extract", "k.bmm", "0", "folder"], b"folder")):
        r = run(*args)
        command = args[0].encode()
        check(r.returncode == 2 and r.stderr == b"bmmtool " + command + b": " + name +
              b": Is a directory\n", f"{args}: Is a directory", r)
    for args in (["info", "gone.bmm"], ["verify", "gone.bmm"], ["compare", "gone.bmm", "p.pbm"],
                 ["encode", "--type", "bw", "gone.bmm", "x.bmm"], ["decode", "gone.bmm", "x.pbm"],
                 ["thumbnails", "list", "gone.bmm"]):
        r = run(*args)
        check(r.returncode == 2 and r.stderr == b"bmmtool " + args[0].encode() +
              b": gone.bmm: No such file or directory\n", f"{args}: missing file", r)
    # verify -q: the status alone
    open("cut.bmm", "wb").write(open("page.bmm", "rb").read()[:-9])
    for files, status in ((["page.bmm"], 0), (["page.bmm", "cut.bmm"], 1),
                          (["cut.bmm", "gone.bmm"], 2), (["folder"], 2)):
        for quiet in ("-q", "--quiet"):
            r = run("verify", quiet, *files)
            check(r.returncode == status and r.stdout == b"" and r.stderr == b"",
                  f"verify {quiet} {files}", r)
        r = run("verify", "-q", "--json", *files)
        check(r.returncode == status and r.stdout == b"", f"verify -q --json {files}", r)
    # --max-pixels: a count that fits 63 bits, else one line
    for value, status in (("9223372036854775807", 0), ("9223372036854775808", 2),
                          ("18446744073709551616", 2), ("-1", 2), ("12x", 2), ("0", 0)):
        for args in (["decode", "--max-pixels=" + value, "page.bmm", "x.pbm"],
                     ["verify", "--max-pixels=" + value, "page.bmm"],
                     ["compare", "--max-pixels=" + value, "page.bmm", "p.pbm"]):
            r = run(*args)
            check(r.returncode == status and (status == 0 or (
                b"--max-pixels" in r.stderr and r.stderr.count(b"\n") == 1)), f"{args}", r)
    # options that do not apply to the type are refused, nothing written
    for type_name in ("gray", "rgb", "cmyk", "ycc"):
        r = run("encode", "--type", type_name, "--threshold", "10", "g.pgm", "x.bmm")
        check(r.returncode == 2 and b"--threshold" in r.stderr and r.stderr.count(b"\n") == 1 and
              not os.path.exists("x.bmm"), f"encode --type {type_name} --threshold", r)
    # binary output to a terminal is refused unless forced
    for args in (["encode", "--type", "bw", "p.pbm", "-"],
                 ["decode", "--format", "pnm", "page.bmm", "-"],
                 ["thumbnails", "extract", "--format", "pnm", "k.bmm", "0", "-"]):
        for by_name in (False, True):
            status, err, shown = run_on_terminal(*args, by_name=by_name)
            check(status == 2 and b"is a terminal" in err and b"--force" in err and shown == b"",
                  f"{args} to a terminal refused (by name: {by_name}): {status} {err} {shown[:40]}")
        status, err, shown = run_on_terminal(*args, "--force")
        check(status == 0 and len(shown) > 0, f"{args} --force to a terminal: {status} {err}")
    # compare of pages without pixels: identical, however high they are
    open("e0.pbm", "wb").write(b"P4\n0 32\n")
    for type_name in ("bw", "mll", "rl32", "gray"):
        run("encode", "--type", type_name, "e0.pbm", f"e0-{type_name}.bmm")
    for a, b in (("e0-bw.bmm", "e0-mll.bmm"), ("e0-mll.bmm", "e0-rl32.bmm"),
                 ("e0-gray.bmm", "e0.pbm"), ("e0-rl32.bmm", "e0-rl32.bmm")):
        r = run("compare", a, b)
        check(r.returncode == 0 and b"identical" in r.stdout, f"compare {a} {b}", r)
    return 0


def real_imagemagick():
    if not shutil.which("convert"):
        return False
    r = subprocess.run(["convert", "-version"], capture_output=True)
    return r.returncode == 0 and b"Version: ImageMagick" in r.stdout


def test_readers():
    ran = 0
    for w in (64, 72):  # Pillow reads the library's own layout where rows need no padding
        write_pnm("a.pbm", "P4", w, 24, bilevel_raster(w, 24))
        run("encode", "--type", "bw", "a.pbm", "own.ras")
        run("decode", "own.ras", "std.ras")
        if Image and w % 16 == 0:
            ran += 1
            with Image.open("own.ras") as im:
                ok = im.format == "SUN" and im.size == (w, 24) and list(im.convert("1").getdata()) \
                    == list(Image.open("a.pbm").convert("1").getdata())
            check(ok, f"Pillow reads the library's {w}-wide bilevel stream")
        if shutil.which("rasttopnm"):
            ran += 1
            r = subprocess.run(["rasttopnm", "std.ras"], capture_output=True)
            check(r.returncode == 0 and read_pnm_bytes(r.stdout)[1:] == read_pnm("a.pbm")[1:],
                  f"rasttopnm reads the exported {w}-wide Sun raster", r)
        if real_imagemagick():
            ran += 1
            r = subprocess.run(["convert", "std.ras", "pbm:-"], capture_output=True)
            check(r.returncode == 0 and read_pnm_bytes(r.stdout)[1:] == read_pnm("a.pbm")[1:],
                  f"ImageMagick reads the exported {w}-wide Sun raster", r)
        r = run("encode", "--type", "bw", "std.ras", "again.ras")  # import of a standard file
        check(r.returncode == 0 and open("again.ras", "rb").read() ==
              open("own.ras", "rb").read(), f"Sun raster import {w}", r)
    if shutil.which("pngcheck"):
        write_pnm("g.pgm", "P5", 64, 16, gray_raster(64, 16))
        write_pnm("c.ppm", "P6", 64, 16, rgb_raster(64, 16))
        for type_name, src in (("bw", "a.pbm"), ("gray", "g.pgm"), ("rgb", "c.ppm"),
                               ("ycc", "c.ppm"), ("cmyk", "c.ppm")):
            ran += 1
            run("encode", "--type", type_name, src, "s.bmm")
            run("decode", "s.bmm", "out.png")
            r = subprocess.run(["pngcheck", "out.png"], capture_output=True)
            check(r.returncode == 0, f"pngcheck accepts the PNG of {type_name}", r)
    return 0 if ran else SKIP


def test_bigpage():
    """An A3 page at 1200 dpi (14080 x 19904) through every bilevel type, exactly."""
    w, h = 14080, 19904
    stripes = bytes([0xF0, 0x0F, 0x00, 0xAA] * (w // 32))
    text = bytes((x * 37 + 11) % 256 if x % 7 else 0 for x in range(w // 8))
    with open("a3.pbm", "wb") as f:
        f.write(f"P4\n{w} {h}\n".encode())
        for y in range(h):
            f.write(stripes if y % 97 < 30 else text if y % 97 < 60 else bytes(w // 8))
    original = read_pnm("a3.pbm")
    for type_name in sorted(BILEVEL):
        r = run("encode", "--type", type_name, "a3.pbm", "a3.bmm")
        check(r.returncode == 0, f"encode A3 {type_name}", r)
        r = run("verify", "--width", str(w), "--height", str(h), "a3.bmm")
        check(r.returncode == 0, f"verify A3 {type_name}", r)
        r = run("decode", "a3.bmm", "back.pbm")
        check(r.returncode == 0 and read_pnm("back.pbm") == original, f"A3 {type_name} exact", r)
    return 0


def test_demo():
    r = run("demo", "out")
    rows = [line for line in r.stdout.decode().splitlines() if line[:4].strip().isdigit()]
    check(r.returncode == 0 and len(rows) == 8 and all(line.split()[-2:] == ["yes", "yes"]
                                                       for line in rows), "demo table", r)
    for type_number, type_name in enumerate(TYPES):
        stem = f"out/page-{type_number}-{type_name}"
        check(os.path.exists(stem + ".png") and
              run("verify", "--width", "4992", "--height", "7040", stem + ".bmm").returncode == 0,
              f"demo wrote {stem}")
    return 0


def main():
    scratch = tempfile.mkdtemp(prefix="bmmtool-test-")
    os.chdir(scratch)
    try:
        if GROUP.startswith("roundtrip-"):
            status = test_roundtrip(GROUP.split("-", 1)[1])
        else:
            status = globals()["test_" + GROUP]()
    finally:
        os.chdir("/")
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())
