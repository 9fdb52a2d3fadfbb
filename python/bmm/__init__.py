"""Stored bitmap pages of the print controller as NumPy arrays.

    import bmm
    page = bmm.read("page.bmm")            # any of the eight types
    page.pixels                            # (height, width) 0/1 for bilevel pages, 1 = black
    bmm.write("copy.bmm", page.pixels, type="mll")   # a check value stored (crc=False: none)
    print(bmm.verify("copy.bmm").ok)       # header, stored check value and a full decode

Pixel arrays by type:
    bilevel (bw, mll, rl32, rl64)  uint8 (height, width), 1 = black; packed=True gives the
                                   stored rows, (height, width // 8), leftmost pixel in the
                                   most significant bit
    gray                           uint8 (height, width)
    rgb                            uint8 (height, width, 3)
    cmyk                           uint8 (height, width, 4), 0 = no ink
    ycc                            `pixels` is the Y plane (height, width); `planes` the
                                   three stored planes: Y, Cb and Cr (b, a) with a, b half
                                   the width and height rounded up to a multiple of 8

Every failure raises BmmError, whose text names the file and carries the library's reports;
a page that cannot be vouched for (a stored check value that does not match, code that does
not end where the page ends, damage) also carries the finding. read() refuses a page beyond
twice MAX_IMAGE_PIXELS (Pillow's limit) and warns beyond it, as Pillow does; read_info() and
iter_bands() refuse one beyond DEFAULT_MAX_PIXELS; `max_pixels=` sets the limit (0 or None:
none). A refused page has nothing allocated for it.
"""

from __future__ import annotations

import io
import mmap
import os
import warnings
from dataclasses import dataclass, field
from typing import Any, BinaryIO, Dict, Iterator, List, NoReturn, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

try:
    from . import _bmm
except ImportError:  # the pure-Python files are in place before the module is built
    raise ImportError(
        f"the bmm package's native module _bmm is missing from {os.path.dirname(__file__)}; build it with "
        "'cmake --build --preset release --target bmm_python' and import the package from "
        "build/release/python/package"
    ) from None
from ._output import write_output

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
    "DEFAULT_MAX_PIXELS",
    "MAX_IMAGE_PIXELS",
    "PixelLimitWarning",
    "Pixels",
    "Verdict",
    "__version__",
]

#: The package's version: the project's one version, as the package's metadata gives it too.
__version__: str = _bmm.__version__

# The type names (as bmmtool --type takes them) and their stored numbers.
TYPES = {"bw": 0, "mll": 1, "rl32": 2, "gray": 3, "rgb": 4, "cmyk": 5, "rl64": 6, "ycc": 7}
_NAMES = {v: k for k, v in TYPES.items()}

#: The pixel limit that read_info() and iter_bands() apply unless told otherwise (neither makes
#: a page-sized array): 2**32 pixels, every page a printer prints (A0 at 1200 dpi is 2.23 Gpx).
DEFAULT_MAX_PIXELS: int = _bmm.DEFAULT_MAX_PIXELS

#: The limit read() applies unless given `max_pixels`, as Pillow's Image.MAX_IMAGE_PIXELS (and
#: its default value): a page of more pixels gives PixelLimitWarning, one of more than twice as
#: many is refused with BmmError. Set it as Pillow's (None: no limit); each call looks it up.
MAX_IMAGE_PIXELS: Optional[int] = 1024 * 1024 * 1024 // 4 // 3


class PixelLimitWarning(RuntimeWarning):
    """A page read beyond MAX_IMAGE_PIXELS (but within twice it), as Pillow's
    DecompressionBombWarning: a small stream can describe a page that fills memory."""


class _ByMaxImagePixels(int):
    """read()'s default `max_pixels`: the MAX_IMAGE_PIXELS rule, looked up at each call."""

    def __repr__(self) -> str:
        return "<2 x MAX_IMAGE_PIXELS, warning beyond 1 x>"


_BY_MAX_IMAGE_PIXELS = _ByMaxImagePixels(0)

#: What the reading calls take: a path, a binary file object, or bytes-like memory.
Source = Union[str, bytes, "os.PathLike[str]", BinaryIO, bytearray, memoryview, mmap.mmap]
#: A page's pixels as read() gives them and write() takes them: one array, or for YCC its three
#: planes (Page.planes).
Pixels = Union[npt.NDArray[np.uint8], Tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8], npt.NDArray[np.uint8]]]


class BmmError(Exception):
    """A stream, a page or an argument refused, or a file that cannot be read or written.
    `path` names the file (or None), `reports` holds the library's report texts.

    A read that cannot vouch for its pixels also says why: `finding` is its kind ("check-value",
    "code-end", "damage", "truncated", "header", "type", "record", "stream", "memory", "usage"),
    `offset` the stream's byte where it was found (None when not known), `first_scanline` the
    first scanline that may be wrong (every one before it is as stored), and for a check value
    that does not match, `stored` and `computed` the two values. Other failures leave them
    None."""

    def __init__(
        self,
        message: str,
        path: Optional[str] = None,
        reports: Sequence[str] = (),
        finding: Optional[str] = None,
        offset: Optional[int] = None,
        first_scanline: Optional[int] = None,
        stored: Optional[int] = None,
        computed: Optional[int] = None,
    ) -> None:
        super().__init__(f"{path}: {message}" if path else message)
        self.path = path
        self.reports = list(reports)
        self.finding = finding
        self.offset = offset
        self.first_scanline = first_scanline
        self.stored = stored
        self.computed = computed


@dataclass
class Thumbnail:
    """One thumbnail of a CMYK stream: its directory entry and its RGB pixels."""

    width: int
    height: int
    size: int
    offset: int
    pixels: Optional[npt.NDArray[np.uint8]] = None  # (height, width, 3) when the bytes are whole


def _no_pixels() -> npt.NDArray[np.uint8]:
    return np.zeros((0, 0), dtype=np.uint8)


@dataclass
class Page:
    """A stored page: its type, dimensions, header fields, thumbnails and pixels.

    `pixels` is the page's array as the module's text gives it per type (YCC: the Y plane);
    `planes` every stored plane: (pixels,), or YCC's (Y, Cb, Cr), which write() takes."""

    type: str
    width: int
    height: int
    fields: Dict[str, Any]  # the header fields, named and valued as `bmmtool info --json` gives them
    thumbnails: List[Thumbnail] = field(default_factory=list)
    pixels: npt.NDArray[np.uint8] = field(default_factory=_no_pixels)
    planes: Tuple[npt.NDArray[np.uint8], ...] = ()


def _whole(value: Any, what: str) -> int:
    """An integer argument (a bool is not one), or BmmError naming it."""
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise BmmError(f"{what} must be a whole number, not {value!r}")
    return int(value)


def _max_pixels(limit: Optional[int]) -> int:
    if limit is _BY_MAX_IMAGE_PIXELS:
        return 0 if MAX_IMAGE_PIXELS is None else _max_pixels(2 * _whole(MAX_IMAGE_PIXELS, "MAX_IMAGE_PIXELS"))
    value = 0 if limit is None else _whole(limit, "max_pixels")
    if value < 0:
        raise BmmError(f"max_pixels must be 0 or more (0 or None: no limit), not {value}")
    return min(value, 1 << 62)  # any larger limit admits every page a header can describe


def _threshold(threshold: Optional[int]) -> int:
    return -1 if threshold is None else _whole(threshold, "threshold")


def _name(path: Any) -> Optional[str]:
    if isinstance(path, (str, os.PathLike)):
        return os.fsdecode(path)
    return getattr(path, "name", None) if not isinstance(path, (bytes, bytearray, memoryview)) else None


class _Source:
    """The bytes of a path, a file object or a bytes-like object, mapped rather than copied
    where the source is a regular file."""

    def __init__(self, source: Source) -> None:
        self.name = _name(source)
        self._map: Optional[mmap.mmap] = None
        self._file: Optional[BinaryIO] = None
        self.data: memoryview
        if isinstance(source, (bytes, bytearray, memoryview, mmap.mmap)):
            view = memoryview(source)
            if not view.c_contiguous:  # read as one block, a strided view would show other bytes
                raise BmmError("expected a contiguous buffer")
            self.data = view.cast("B")
            return
        if isinstance(source, (str, os.PathLike)):
            try:
                self._file = open(source, "rb")
            except OSError as e:
                raise BmmError(e.strerror or str(e), self.name) from None
            fileobj: Any = self._file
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
        try:
            self.data = memoryview(fileobj.read()).cast("B")
        except OSError as e:
            raise BmmError(e.strerror or str(e), self.name) from None
        except (AttributeError, TypeError):
            raise BmmError(
                f"expected a path, a binary file object or bytes, not {type(source).__name__}", self.name
            ) from None

    def close(self) -> None:
        self.data.release()
        if self._map is not None:
            try:
                self._map.close()
            except BufferError:
                pass  # arrays still look at the mapping; it closes when they go
        if self._file is not None:
            self._file.close()

    def __enter__(self) -> "_Source":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def _raise(e: _bmm.Error, name: Optional[str]) -> "NoReturn":
    """The module's error as BmmError: (message, reports) and, for a read that cannot vouch for
    its pixels, a dict of its finding."""
    args = e.args
    message = str(args[0]) if args else str(e)
    reports = args[1] if len(args) > 1 else []
    finding = args[2] if len(args) > 2 else None
    if finding:
        raise BmmError(message, name, reports, **finding) from None
    raise BmmError(message, name, reports) from None


def detect_type(data: Union[bytes, bytearray, memoryview, mmap.mmap]) -> str:
    """The type name ("bw", "mll", ...) whose identification the stream's first bytes carry."""
    try:
        return _NAMES[_bmm.detect(data)]
    except _bmm.Error as e:
        _raise(e, None)


def _type_of(data: memoryview, type: Optional[str], name: Optional[str]) -> str:
    if type is None:
        try:
            return detect_type(data)
        except BmmError as e:
            raise BmmError(str(e), name) from None
    if type not in TYPES:
        raise BmmError(f"unknown type {type!r}; types: {', '.join(TYPES)}", name)
    return type


def read_info(source: Source, type: Optional[str] = None, max_pixels: Optional[int] = DEFAULT_MAX_PIXELS) -> Dict[str, Any]:
    """The record the stream's header gives: a dict of type (name), width, height, size,
    size_compressed and thumbnails, a list of (width, height, size, offset). Nothing is
    decoded; a page beyond `max_pixels` is refused."""
    with _Source(source) as src:
        t = _type_of(src.data, type, src.name)
        try:
            info = _bmm.read_info(src.data, TYPES[t], _max_pixels(max_pixels))
        except _bmm.Error as e:
            _raise(e, src.name)
        info["type"] = t
        return info


#: The most threads a read takes (more than a page has bands are never started anyway).
MAX_THREADS = (1 << 31) - 1


def _threads(threads: int) -> int:
    value = _whole(threads, "threads")
    if not 1 <= value <= MAX_THREADS:
        raise BmmError(f"threads must be 1 to {MAX_THREADS}, not {value}")
    return value


def _warn_beyond_image_limit(max_pixels: Optional[int], width: int, height: int) -> None:
    if max_pixels is not _BY_MAX_IMAGE_PIXELS or MAX_IMAGE_PIXELS is None or width * height <= MAX_IMAGE_PIXELS:
        return
    warnings.warn(
        f"a page of {width} x {height} = {width * height} pixels is beyond bmm.MAX_IMAGE_PIXELS "
        f"({MAX_IMAGE_PIXELS}): a small stream can describe a page that fills memory; max_pixels= "
        "sets the limit for a page that is wanted",
        PixelLimitWarning,
        stacklevel=3,
    )


def read(
    source: Source,
    packed: bool = False,
    type: Optional[str] = None,
    max_pixels: Optional[int] = _BY_MAX_IMAGE_PIXELS,
    threads: int = 1,
    check: bool = True,
) -> Page:
    """Reads and decodes a stored page from a path, a file object or bytes-like memory.

    `pixels` is uint8: bilevel (height, width) 0/1, 1 = black (`packed`: the stored rows,
    (height, width // 8)); gray (height, width); rgb (height, width, 3); cmyk (height, width,
    4); ycc the Y plane (height, width), with `planes` Y, Cb, Cr (b, a).

    The page is checked as it is decoded: a stored CRC or checksum must match and the code must
    end where the page ends; a page that fails raises BmmError with the finding. `check=False`
    reads what decodes without either check (damage the decoder stops on still raises).

    Without `max_pixels`, a page beyond twice MAX_IMAGE_PIXELS is refused and one beyond it
    gives PixelLimitWarning, as Pillow does; `max_pixels=N` refuses a page beyond N pixels
    instead (0 or None: no limit). A refused page has nothing allocated for it. `threads`
    above 1 decodes the page's bands of 256 scanlines on that many threads at once, straight
    into the array (the same pixels and the same verdict; ycc is decoded on one)."""
    threads = _threads(threads)
    src = _Source(source)
    try:
        t = _type_of(src.data, type, src.name)
        limit = _max_pixels(max_pixels)
        try:
            info = _bmm.read_info(src.data, TYPES[t], limit)
            _warn_beyond_image_limit(max_pixels, info["width"], info["height"])
            if threads > 1 and t != "ycc":
                pixels = _bmm.IndexReader(src.data, TYPES[t], packed, limit, check).page(threads)
            else:
                pixels = _bmm.decode(src.data, TYPES[t], packed, limit, check)
        except _bmm.Error as e:
            _raise(e, src.name)
        thumbnails: List[Thumbnail] = []
        for (w, h, size, offset) in info["thumbnails"]:
            view = None
            if w >= 0 and h >= 0 and size == 3 * w * h and 0 <= offset <= len(src.data) - size:
                view = np.frombuffer(src.data[offset : offset + size], dtype=np.uint8).reshape(h, w, 3).copy()
            thumbnails.append(Thumbnail(w, h, size, offset, view))
        fields = _bmm.fields(src.data, TYPES[t])
        planes = tuple(pixels) if isinstance(pixels, tuple) else (pixels,)
        return Page(t, info["width"], info["height"], fields, thumbnails, planes[0], planes)
    finally:
        src.close()


#: A thumbnail to write: an RGB array (height, width, 3) uint8, a Thumbnail read from a
#: stream, or (width, height, RGB bytes).
ThumbnailSource = Union[npt.NDArray[np.uint8], Thumbnail, Tuple[int, int, bytes]]


def _thumbnail_bytes(thumbnails: Optional[Sequence[ThumbnailSource]]) -> List[Tuple[int, int, Any]]:
    out: List[Tuple[int, int, Any]] = []
    for t in thumbnails or ():
        if isinstance(t, Thumbnail):
            if t.pixels is None:
                raise BmmError("a thumbnail read without its pixels cannot be written")
            t = t.pixels
        if isinstance(t, tuple) and len(t) == 3:  # (width, height, RGB bytes)
            try:
                out.append((int(t[0]), int(t[1]), memoryview(t[2]).cast("B")))
            except (TypeError, ValueError):
                raise BmmError("a thumbnail tuple is (width, height, RGB bytes)") from None
            continue
        a = np.asarray(t)
        if a.dtype != np.uint8 or a.ndim != 3 or a.shape[2] != 3:
            raise BmmError(f"a thumbnail is a uint8 RGB array (height, width, 3), not {a.dtype} {a.shape}")
        out.append((a.shape[1], a.shape[0], np.ascontiguousarray(a).reshape(-1)))
    return out


def _view(stream: Any) -> memoryview:
    """The stream's bytes as the module hands them over (an array owning the stream), read-only
    and not copied."""
    return memoryview(stream).toreadonly()


#: The types whose streams carry a check value.
_PROTECTABLE = ("mll", "rl32", "rl64")


def _crc(crc: Optional[bool], type: str) -> bool:
    """Whether a write stores a check value: by default wherever the type carries one."""
    if crc is None:
        return type in _PROTECTABLE
    if not isinstance(crc, (bool, np.bool_)):
        raise BmmError(f"crc must be True, False or None, not {crc!r}")
    return bool(crc)


#: Where a stream goes: a path (see write), a binary file object, or None (returned only).
Target = Union[str, "os.PathLike[str]", BinaryIO, None]


def _emit(target: Target, data: memoryview, name: Optional[str]) -> memoryview:
    try:
        if isinstance(target, (str, os.PathLike)):
            write_output(target, data)
        elif target is not None:
            target.write(data)
    except OSError as e:
        raise BmmError(e.strerror or str(e), name) from None
    return data


def write(
    target: Target,
    array: Any,
    type: str,
    crc: Optional[bool] = None,
    packed: bool = False,
    thumbnails: Optional[Sequence[ThumbnailSource]] = None,
    threshold: Optional[int] = None,
) -> memoryview:
    """Writes a page as a stream of `type` to a path or a binary file object (None: the bytes
    are only returned). Returns the stream's bytes, a read-only memoryview.

    `array` is shaped as read() gives the type's pixels, uint8 (bilevel also bool), any
    strides: bilevel (height, width) 0 = white, 1 = black, any other value refused unless
    `threshold` N is given (then the values are gray and those below N are black, as bmmtool
    encode --threshold); `packed`: bilevel rows as stored, (height, width // 8). A check
    value is stored (MLL: CRC-32 trailer, run-length: checksum) for the types that carry one
    unless `crc` is False; `crc=True` on another type is refused. `thumbnails` (cmyk only): RGB
    arrays (height, width, 3), Thumbnails or (width, height, bytes) tuples.

    A path is written as bmmtool writes its outputs: through a temporary beside it that
    replaces it when complete (its mode kept, a new file 0666 less the umask, a symlink
    written through); "-", /dev/stdout, /dev/fd/N and pipes or devices are written through."""
    name = _name(target)
    if type not in TYPES:
        raise BmmError(f"unknown type {type!r}; types: {', '.join(TYPES)}", name)
    if thumbnails and type != "cmyk":
        raise BmmError("only cmyk streams carry thumbnails", name)
    try:
        stream = _bmm.encode(
            TYPES[type], array, packed, _crc(crc, type), _threshold(threshold), _thumbnail_bytes(thumbnails)
        )
    except _bmm.Error as e:
        _raise(e, name)
    except BmmError as e:
        raise BmmError(str(e), name) from None
    return _emit(target, _view(stream), name)


def iter_bands(
    source: Source,
    lines: int,
    packed: bool = False,
    type: Optional[str] = None,
    max_pixels: Optional[int] = DEFAULT_MAX_PIXELS,
    reverse: bool = False,
    check: bool = True,
) -> Iterator[npt.NDArray[np.uint8]]:
    """Yields the page's scanlines in bands of `lines` (the last band may be shorter), uint8
    arrays shaped as read() shapes the page's rows: bilevel (n, width) 0/1 (`packed`: (n,
    width // 8)), gray (n, width), rgb (n, width, 3), cmyk (n, width, 4), ycc the stored
    scanlines (n, width + 2 a): luminance row, then a bytes of Cb and a of Cr. Only one band
    is decoded at a time, and none is larger than what the page still holds. A page beyond
    `max_pixels` is refused before anything is decoded. `reverse`: the bands from the page's
    end to its start (the last band yielded, the page's first lines, may be the shorter), each
    band's lines in page order, read through the library's band index with one band of 256
    scanlines held aside.

    The page is checked as read() checks it, band by band as it decodes: damage raises
    BmmError (with the finding) when the band that holds it is read, and a stored check value
    is compared over the whole code, so a page whose value does not match, or whose code does
    not end where the page ends, raises after its last band (forward) or before its first
    (`reverse`, whose index looks at the whole code first). Bands already yielded from
    `first_scanline` on are then not the page. `check=False` skips both checks."""
    lines = min(_whole(lines, "lines"), 1 << 62)  # no band is longer than the page anyway
    src = _Source(source)
    reader: Any = None  # a band reader or, for `reverse`, an index reader
    try:
        t = _type_of(src.data, type, src.name)
        try:
            if reverse:
                reader = _bmm.IndexReader(src.data, TYPES[t], packed, _max_pixels(max_pixels), check)
                end = reader.height
                while end > 0:
                    first = max(0, end - lines)
                    yield reader.lines(first, end - first)
                    end = first
                return
            reader = _bmm.BandReader(src.data, TYPES[t], packed, _max_pixels(max_pixels), check)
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

    Rows are uint8 arrays shaped as write() takes the page's rows, any number per call: bilevel
    (n, width) 0/1 or bool (`packed`: (n, width // 8); `threshold` as in write()), gray
    (n, width), rgb (n, width, 3), cmyk (n, width, 4), ycc the stored scanlines (n,
    line_bytes) as iter_bands() gives them. Each call is checked before anything is copied;
    calls from several threads take turns. The stream is written as write() writes it, its
    check value stored by default where the type carries one (`crc` as in write())."""

    def __init__(
        self,
        target: Target,
        type: str,
        width: int,
        height: int,
        crc: Optional[bool] = None,
        packed: bool = False,
        threshold: Optional[int] = None,
    ) -> None:
        self._target = target
        self._name = _name(target)
        if type not in TYPES:
            raise BmmError(f"unknown type {type!r}; types: {', '.join(TYPES)}", self._name)
        self.type = type
        self.data: Optional[memoryview] = None
        try:
            self._writer = _bmm.BandWriter(
                TYPES[type], _whole(width, "width"), _whole(height, "height"), _crc(crc, type), packed, _threshold(threshold)
            )
        except _bmm.Error as e:
            _raise(e, self._name)
        except (BmmError, TypeError) as e:  # an argument of the wrong kind, or beyond 64 bits
            raise BmmError(str(e), self._name) from None

    @property
    def line_bytes(self) -> int:
        """Bytes of one stored scanline."""
        return self._writer.line_bytes

    def write(self, rows: Any) -> None:
        """Takes the next rows of the page (see the class's text)."""
        try:
            self._writer.write(rows)
        except _bmm.Error as e:
            _raise(e, self._name)

    def close(self) -> memoryview:
        """Finishes the page and writes the stream; returns its bytes, a read-only memoryview
        (also kept as `data`)."""
        try:
            self.data = _view(self._writer.finish())
        except _bmm.Error as e:
            _raise(e, self._name)
        return _emit(self._target, self.data, self._name)

    def __enter__(self) -> "BandWriter":
        return self

    def __exit__(self, kind: object, value: object, tb: object) -> None:
        if kind is None:
            self.close()


@dataclass
class Verdict:
    """What verify found, as `bmmtool verify --json` gives it: `ok`, the type, and every check
    with its name, result ("pass", "fail" or "skip") and reason."""

    path: Optional[str]
    type: Optional[str]
    ok: bool
    checks: List[Dict[str, Any]]

    def __bool__(self) -> bool:
        return self.ok

    @property
    def reasons(self) -> List[str]:
        """The reasons of the checks that failed, in order."""
        return [c["reason"] for c in self.checks if c["result"] == "fail"]


def verify(source: Source, quick: bool = False, type: Optional[str] = None) -> Verdict:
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
