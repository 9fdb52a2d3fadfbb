"""Writing a finished stream to a named output, as bmmtool writes its outputs.

- A name of one of this process's descriptors ("-", /dev/stdout, /dev/stderr, /dev/fd/N,
  /proc/self/fd/N) is written to that descriptor, and a name that resolves to a pipe, socket,
  terminal or character device is opened and written: neither is truncated or replaced, so
  what a `>> log` held stays.
- A regular file is written to a temporary in the destination's folder that replaces it when
  complete: an unnamed one (O_TMPFILE, linked in through /proc/self/fd) where the filesystem
  offers it, a hidden named one otherwise, removed on every error and on KeyboardInterrupt.
  An interruption at any moment leaves the old file or the new one.
- A new file gets 0666 less the umask, an existing file keeps its mode. A symlink is written
  through: the file it points to is replaced (a dangling link's target is created).
- An existing file the user may not write is refused, as the shell's `>` refuses it. Where no
  temporary can be made beside the file (a folder the user may not write, a name too long for
  a temporary's suffix, a bind-mounted file that cannot be renamed over) but the file itself is
  writable, it is truncated and written in place, as `>` would.
- Every failure raises OSError whose strerror names the cause ("No space left on device").
"""

from __future__ import annotations

import errno
import os
import re
import stat
import sys
from typing import Optional, Union

_DESCRIPTOR = re.compile(r"/(?:dev/fd|proc/self/fd|proc/(\d+)/fd)/(\d+)")
_STANDARD = {"/dev/stdin": 0, "/dev/stdout": 1, "/dev/stderr": 2}
# A temporary that cannot be made beside the destination: the file is written in place.
_NO_TEMPORARY = {errno.EACCES, errno.EPERM, errno.EROFS, errno.ENAMETOOLONG}
# The same while naming or renaming it, and a bind-mounted file that nothing can be renamed over.
_IN_PLACE = _NO_TEMPORARY | {errno.EBUSY, errno.EXDEV}


def _descriptor(path: str) -> Optional[int]:
    """The descriptor of this process that `path` names, or None."""
    if path == "-":
        return 1
    if path in _STANDARD:
        return _STANDARD[path]
    m = _DESCRIPTOR.fullmatch(path)
    if m and (m.group(1) is None or int(m.group(1)) == os.getpid()):
        return int(m.group(2))
    return None


def _write_all(fd: int, data: memoryview) -> None:
    done = 0
    while done < len(data):
        done += os.write(fd, data[done:])


def _write_through(fd: int, data: memoryview) -> None:
    if fd == 1:
        sys.stdout.flush()  # text printed before the stream stays before it
    elif fd == 2:
        sys.stderr.flush()
    _write_all(fd, data)


def _fail(error: int) -> OSError:
    return OSError(error, os.strerror(error))


def _hidden(folder: str, name: str) -> str:
    return os.path.join(folder, f".{name}.{os.urandom(6).hex()}.tmp")


def _temporary(folder: str, name: str, unnamed: bool) -> tuple[int, Optional[str]]:
    """An open temporary file in `folder` and its name (None for an unnamed one)."""
    if unnamed:
        try:
            return os.open(folder, os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o666), None
        except OSError as e:
            if e.errno not in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
                raise
    while True:
        tmp = _hidden(folder, name)
        try:
            return os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666), tmp
        except FileExistsError:
            continue


def _link(fd: int, path: str, exists: bool) -> Optional[str]:
    """Gives the unnamed temporary `fd` a name: `path` itself where nothing is there (then
    None), otherwise a hidden name beside it that is returned for the rename."""
    proc = f"/proc/self/fd/{fd}"
    folder, name = os.path.split(path)
    # os.link follows the /proc link (linkat with AT_SYMLINK_FOLLOW) only when given a folder
    # descriptor; plain link() would try to link the magic link itself.
    at = os.open(folder or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        if not exists:
            try:
                os.link(proc, name, dst_dir_fd=at)
                return None
            except FileExistsError:
                pass  # made meanwhile: replaced as an existing file is
        while True:
            tmp = _hidden(folder, name)
            try:
                os.link(proc, os.path.basename(tmp), dst_dir_fd=at)
                return tmp
            except FileExistsError:
                continue
    finally:
        os.close(at)


def _in_place(path: str, data: memoryview) -> None:
    fd = os.open(path, os.O_WRONLY | os.O_TRUNC | os.O_CLOEXEC)
    try:
        _write_all(fd, data)
    finally:
        os.close(fd)


def write_output(target: Union[str, "os.PathLike[str]"], data: memoryview) -> None:
    """Writes `data` to the output `target` names (see the module's text)."""
    path = os.fsdecode(target)
    fd = _descriptor(path)
    if fd is not None:
        _write_through(fd, data)
        return
    try:
        st: Optional[os.stat_result] = os.stat(path)
    except FileNotFoundError:
        st = None
    if st is not None and not stat.S_ISREG(st.st_mode):
        if stat.S_ISDIR(st.st_mode):
            raise _fail(errno.EISDIR)
        out = os.open(path, os.O_WRONLY | os.O_CLOEXEC)  # a pipe, device or terminal
        try:
            _write_all(out, data)
        finally:
            os.close(out)
        return
    real = os.path.realpath(path)  # a symlink's target is what gets replaced
    if st is not None and not os.access(real, os.W_OK):
        raise _fail(errno.EACCES)
    folder, name = os.path.split(real)
    unnamed = True
    while True:
        try:
            fd, tmp = _temporary(folder or ".", name, unnamed)
        except OSError as e:
            if st is None or e.errno not in _NO_TEMPORARY:
                raise
            _in_place(real, data)
            return
        try:
            if st is not None:
                os.fchmod(fd, stat.S_IMODE(st.st_mode))
            _write_all(fd, data)
            if tmp is None:
                tmp = _link(fd, real, st is not None)
            os.close(fd)
            fd = -1
            if tmp is not None:
                os.replace(tmp, real)
                tmp = None
            return
        except BaseException as e:
            if fd >= 0:
                os.close(fd)
            if tmp is not None:
                try:
                    os.unlink(tmp)
                except OSError:
                    pass
            if isinstance(e, OSError) and e.errno == errno.ENOENT and tmp is None and unnamed:
                unnamed = False  # no /proc to link the unnamed file through: a named one
                continue
            if isinstance(e, OSError) and st is not None and e.errno in _IN_PLACE:
                _in_place(real, data)  # no name for a temporary, or a bind-mounted file
                return
            raise
