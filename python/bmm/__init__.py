"""Stored bitmap pages of the print controller as NumPy arrays.

    import bmm
    page = bmm.read("page.bmm")            # any of the eight types
    page.pixels                            # (height, width) 0/1 for bilevel pages, 1 = black
    bmm.write("copy.bmm", page.pixels, type="mll", crc=True)
    print(bmm.verify("copy.bmm").ok)       # header, stored check value and a full decode

Pixel arrays by type:
    bilevel (bw, mll, rl32, rl64)  uint8 (height, width), 1 = black; packed=True gives the
                                   stored rows, (height, width // 8), leftmost pixel in the
                                   most significant bit
    gray                           uint8 (height, width)
    rgb                            uint8 (height, width, 3)
    cmyk                           uint8 (height, width, 4), 0 = no ink
    ycc                            a tuple of three planes: Y (height, width), Cb and Cr
                                   (b, a) with a, b half the width and height rounded up
                                   to a multiple of 8

Every failure raises BmmError, whose text names the file and carries the library's reports.
"""

from __future__ import annotations

import io
import mmap
import os
import tempfile
from dataclasses import dataclass, field
from typing import Iterator, Optional, Sequence, Union

import numpy as np

from . import _bmm

__all__ = [
    "BmmError",
    "Page",
    "Thumbnail",
    "BandWriter",
    "TYPES",
    "read",
    "read_info",
    "write",
    "verify",
    "iter_bands",
    "detect_type",
]

# The type names (as bmmtool --type takes them) and their stored numbers.
TYPES = {"bw": 0, "mll": 1, "rl32": 2, "gray": 3, "rgb": 4, "cmyk": 5, "rl64": 6, "ycc": 7}
_NAMES = {v: k for k, v in TYPES.items()}
_BILEVEL = {"bw", "mll", "rl32", "rl64"}

class BmmError(Exception):
    """A stream or a page the library refused. `path` names the file (or None), `reports`
    holds the library's report texts."""

    def __init__(self, message: str, path: Optional[str] = None, reports: Sequence[str] = ()):
        super().__init__(f"{path}: {message}" if path else message)
        self.path = path
        self.reports = list(reports)


@dataclass
class Thumbnail:
    """One thumbnail of a CMYK stream: its directory entry and its RGB pixels."""

    width: int
    height: int
    size: int
    offset: int
    pixels: Optional[np.ndarray] = None  # uint8 (height, width, 3) when the bytes are whole


@dataclass
class Page:
    """A stored page: its type, dimensions, header fields, thumbnails and pixels."""

    type: str
    width: int
    height: int
    fields: dict  # the header fields, named and valued as `bmmtool info --json` gives them
    thumbnails: list = field(default_factory=list)
    pixels: Union[np.ndarray, tuple, None] = None


def _name(path) -> Optional[str]:
    if isinstance(path, (str, os.PathLike)):
        return os.fsdecode(path)
    return getattr(path, "name", None) if not isinstance(path, (bytes, bytearray, memoryview)) else None


class _Source:
    """The bytes of a path, a file object or a bytes-like object, mapped rather than copied
    where the source is a regular file."""

    def __init__(self, source):
        self.name = _name(source)
        self._map = None
        self._file = None
        if isinstance(source, (bytes, bytearray, memoryview)):
            self.data = memoryview(source).cast("B")
            return
        if isinstance(source, (str, os.PathLike)):
            try:
                self._file = open(source, "rb")
            except OSError as e:
                raise BmmError(e.strerror or str(e), self.name) from None
            fileobj = self._file
        else:
            fileobj = source
        try:
            fd = fileobj.fileno()
            if os.fstat(fd).st_size > 0:
                self._map = mmap.mmap(fd, 0, access=mmap.ACCESS_READ)
                self.data = memoryview(self._map)
                return
        except (AttributeError, OSError, io.UnsupportedOperation, ValueError):
            pass
        self.data = memoryview(fileobj.read()).cast("B")

    def close(self):
        self.data.release()
        if self._map is not None:
            try:
                self._map.close()
            except BufferError:
                pass  # arrays still look at the mapping; it closes when they go
        if self._file is not None:
            self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _raise(e: _bmm.Error, name: Optional[str]):
    message, reports = e.args if len(e.args) == 2 else (str(e), [])
    raise BmmError(message, name, reports) from None


def detect_type(data) -> str:
    """The type name whose identification the stream's first bytes carry."""
    try:
        return _NAMES[_bmm.detect(data)]
    except _bmm.Error as e:
        _raise(e, None)


def _type_of(data, type: Optional[str], name) -> str:
    if type is None:
        try:
            return detect_type(data)
        except BmmError as e:
            raise BmmError(str(e), name) from None
    if type not in TYPES:
        raise BmmError(f"unknown type {type!r}; types: {', '.join(TYPES)}", name)
    return type


def read_info(source, type: Optional[str] = None) -> dict:
    """The record the stream's header gives (type, width, height, sizes, thumbnails)."""
    with _Source(source) as src:
        t = _type_of(src.data, type, src.name)
        try:
            info = _bmm.read_info(src.data, TYPES[t])
        except _bmm.Error as e:
            _raise(e, src.name)
        info["type"] = t
        return info


def read(source, packed: bool = False, type: Optional[str] = None) -> Page:
    """Reads and decodes a stored page from a path, a file object or bytes."""
    src = _Source(source)
    try:
        t = _type_of(src.data, type, src.name)
        try:
            info = _bmm.read_info(src.data, TYPES[t])
            pixels = _bmm.decode(src.data, TYPES[t], packed)
        except _bmm.Error as e:
            _raise(e, src.name)
        thumbnails = []
        for (w, h, size, offset) in info["thumbnails"]:
            view = None
            if w >= 0 and h >= 0 and size == 3 * w * h and 0 <= offset <= len(src.data) - size:
                view = np.frombuffer(src.data[offset : offset + size], dtype=np.uint8).reshape(h, w, 3).copy()
            thumbnails.append(Thumbnail(w, h, size, offset, view))
        fields = _bmm.fields(src.data, TYPES[t])
        return Page(t, info["width"], info["height"], fields, thumbnails, pixels)
    finally:
        src.close()


def _planes(array, type: str, packed: bool):
    if type == "ycc":
        if not (isinstance(array, (tuple, list)) and len(array) == 3):
            raise BmmError("a ycc page is a tuple of three planes (Y, Cb, Cr)")
        planes = [np.ascontiguousarray(p, dtype=np.uint8) for p in array]
        y, cb, cr = planes
        if y.ndim != 2 or cb.shape != cr.shape or cb.ndim != 2:
            raise BmmError("ycc planes: Y (height, width), Cb and Cr (b, a) of one shape")
        h, w = y.shape
        a, b = (w // 2 + 7) & ~7, (h // 2 + 7) & ~7
        if cb.shape != (b, a):
            raise BmmError(f"ycc chroma planes must be {b} x {a} for a {h} x {w} page")
        return planes
    a = np.asarray(array)
    if a.dtype == np.bool_:
        a = a.view(np.uint8)
    if a.dtype != np.uint8:
        raise BmmError(f"pixels must be uint8 (or bool for bilevel pages), not {a.dtype}")
    want = {"gray": 2, "rgb": 3, "cmyk": 3}.get(type, 2)
    samples = {"rgb": 3, "cmyk": 4}.get(type)
    if a.ndim != want or (samples and a.shape[2] != samples):
        shape = {"gray": "(height, width)", "rgb": "(height, width, 3)", "cmyk": "(height, width, 4)"}
        raise BmmError(f"a {type} page is {shape.get(type, '(height, width)')}, not {a.shape}")
    return [a]


def _thumbnail_bytes(thumbnails):
    out = []
    for t in thumbnails or ():
        if isinstance(t, Thumbnail):
            t = t.pixels
        if isinstance(t, tuple) and len(t) == 3:  # (width, height, RGB bytes)
            out.append((int(t[0]), int(t[1]), memoryview(t[2]).cast("B")))
            continue
        a = np.ascontiguousarray(t, dtype=np.uint8)
        if a.ndim != 3 or a.shape[2] != 3:
            raise BmmError("a thumbnail is an RGB array (height, width, 3) or (width, height, bytes)")
        out.append((a.shape[1], a.shape[0], a.reshape(-1)))
    return out


def _view(stream) -> memoryview:
    """The stream's bytes as the module hands them over (an array owning the stream), read-only
    and not copied."""
    return memoryview(stream).toreadonly()


def _emit(target, data):
    if isinstance(target, (str, os.PathLike)):
        # Written beside the destination and renamed over it when complete, so a failure never
        # leaves a half-written stream or loses the file that was there.
        path = os.fspath(target)
        fd, tmp = tempfile.mkstemp(prefix=".bmm-", dir=os.path.dirname(path) or ".")
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            try:
                mode = os.stat(path).st_mode & 0o7777
            except FileNotFoundError:
                mode = 0o644
            os.chmod(tmp, mode)
            os.replace(tmp, path)
        except OSError as e:
            try:
                os.unlink(tmp)
            except OSError:
                pass
            raise BmmError(e.strerror or str(e), os.fsdecode(target)) from None
    elif target is not None:
        target.write(data)
    return data


def write(target, array, type: str, crc: bool = False, packed: bool = False, thumbnails=None) -> memoryview:
    """Writes a page as a stream of `type` to a path or a file object (None: only returned).

    `crc` stores a check value (MLL: CRC-32 trailer, run-length: checksum). `packed` takes
    bilevel rows as stored bytes (height, width // 8). `thumbnails` (cmyk only): RGB arrays
    (height, width, 3) or (width, height, bytes) tuples. Returns the stream's bytes, a read-only
    memoryview (bytes(...) copies them)."""
    name = _name(target)
    if type not in TYPES:
        raise BmmError(f"unknown type {type!r}; types: {', '.join(TYPES)}", name)
    if thumbnails and type != "cmyk":
        raise BmmError("only cmyk streams carry thumbnails", name)
    try:
        planes = _planes(array, type, packed and type in _BILEVEL)
        data = _view(_bmm.encode(TYPES[type], planes, packed and type in _BILEVEL, crc, _thumbnail_bytes(thumbnails)))
    except _bmm.Error as e:
        _raise(e, name)
    except BmmError as e:
        raise BmmError(str(e), name) from None
    return _emit(target, data)


def iter_bands(source, lines: int, packed: bool = False, type: Optional[str] = None) -> Iterator:
    """Yields the page's scanlines in bands of `lines` (the last band may be shorter), each an
    array shaped as read() shapes the page's rows; only one band is decoded at a time."""
    src = _Source(source)
    reader = None
    try:
        t = _type_of(src.data, type, src.name)
        try:
            reader = _bmm.BandReader(src.data, TYPES[t], packed)
            while True:
                band = reader.read(lines)
                if band is None:
                    return
                yield band
        except _bmm.Error as e:
            _raise(e, src.name)
    finally:
        del reader
        src.close()


class BandWriter:
    """Writes a page band by band:

        with bmm.BandWriter("page.bmm", "rl32", width, height) as w:
            for band in bands:
                w.write(band)        # (lines, width) 0/1, as write() takes pages
    """

    def __init__(self, target, type: str, width: int, height: int, crc: bool = False, packed: bool = False):
        self._target = target
        self._name = _name(target)
        if type not in TYPES:
            raise BmmError(f"unknown type {type!r}; types: {', '.join(TYPES)}", self._name)
        self.type = type
        self._packed = packed and type in _BILEVEL
        self._done = False
        self.data = None
        try:
            self._writer = _bmm.BandWriter(TYPES[type], width, height, crc)
        except _bmm.Error as e:
            _raise(e, self._name)

    def write(self, rows) -> None:
        a = np.asarray(rows)
        if a.dtype == np.bool_:
            a = a.view(np.uint8)
        if a.dtype != np.uint8:
            raise BmmError(f"pixels must be uint8, not {a.dtype}", self._name)
        try:
            self._writer.write(a, self._packed)
        except _bmm.Error as e:
            _raise(e, self._name)

    def close(self) -> memoryview:
        """Finishes the page and writes the stream; returns its bytes, a read-only memoryview
        (also kept as `data`)."""
        if self._done:
            raise BmmError("the page is already finished", self._name)
        self._done = True
        try:
            self.data = _view(self._writer.finish())
        except _bmm.Error as e:
            _raise(e, self._name)
        return _emit(self._target, self.data)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is None:
            self.close()


@dataclass
class Verdict:
    """What verify found, as `bmmtool verify --json` gives it: `ok`, the type, and every check
    with its name, result ("pass", "fail" or "skip") and reason."""

    path: Optional[str]
    type: Optional[str]
    ok: bool
    checks: list

    def __bool__(self):
        return self.ok

    @property
    def reasons(self) -> list:
        """The reasons of the checks that failed, in order."""
        return [c["reason"] for c in self.checks if c["result"] == "fail"]


def verify(source, quick: bool = False, type: Optional[str] = None) -> Verdict:
    """Checks a stream as `bmmtool verify` does: its identification, the format's checks, the
    stored CRC or checksum whenever one is stored, and a full decode (quick=True: the format's
    checks only). A stream that fails gives a Verdict with ok False; only a file that cannot be
    read raises."""
    if type is not None and type not in TYPES:
        raise BmmError(f"unknown type {type!r}; types: {', '.join(TYPES)}", _name(source))
    with _Source(source) as src:
        try:
            doc = _bmm.verify(src.data, -1 if type is None else TYPES[type], quick)
        except _bmm.Error as e:
            _raise(e, src.name)
        name = None if doc["type"] is None else _NAMES[doc["type"]]
        return Verdict(src.name, name, doc["ok"], doc["checks"])
