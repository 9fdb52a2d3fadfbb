"""How bmm.write and BandWriter write a named output: as bmmtool writes its outputs."""

import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import bmm
from conftest import page_for

PAGE = page_for("gray", 64, 64)
STREAM = bytes(bmm.write(None, PAGE, type="gray"))


def run_child(script, *args, user=None, **kwargs):
    """Runs `script` in a fresh interpreter with the package importable (as `user` if given)."""
    return subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True,
                          env=dict(os.environ), user=user, **kwargs)


WRITE = (
    "import sys, numpy as np, bmm\n"
    "try:\n    bmm.write(sys.argv[1], np.zeros((64, 64), np.uint8), type='gray')\n"
    "except bmm.BmmError as e:\n    print(e); sys.exit(1)\n"
)


def test_new_files_follow_the_umask_and_existing_ones_keep_their_mode(tmp_path):
    old = os.umask(0o027)
    try:
        bmm.write(tmp_path / "new.bmm", PAGE, type="gray")
    finally:
        os.umask(old)
    assert stat.S_IMODE((tmp_path / "new.bmm").stat().st_mode) == 0o640
    kept = tmp_path / "kept.bmm"
    kept.write_bytes(b"old")
    kept.chmod(0o604)
    bmm.write(kept, PAGE, type="gray")
    assert stat.S_IMODE(kept.stat().st_mode) == 0o604 and kept.read_bytes() == STREAM
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.bmm", "new.bmm"]  # no temporary left


def test_symlinks_are_written_through(tmp_path):
    target = tmp_path / "target.bmm"
    target.write_bytes(b"old")
    link = tmp_path / "link.bmm"
    link.symlink_to(target.name)
    dangling = tmp_path / "dangling.bmm"
    dangling.symlink_to("made.bmm")
    bmm.write(link, PAGE, type="gray")
    bmm.write(dangling, PAGE, type="gray")
    assert link.is_symlink() and target.read_bytes() == STREAM
    assert dangling.is_symlink() and (tmp_path / "made.bmm").read_bytes() == STREAM


def test_descriptors_and_pipes_are_written_through(tmp_path):
    """What a `>> log` held stays: the descriptor is written, never replaced or truncated."""
    log = tmp_path / "log"
    log.write_bytes(b"before\n")
    with open(log, "ab") as f:
        for name in (f"/proc/self/fd/{f.fileno()}", f"/dev/fd/{f.fileno()}"):
            bmm.write(name, PAGE, type="gray")
    assert log.read_bytes() == b"before\n" + STREAM * 2
    out = run_child("import sys, numpy as np, bmm\nbmm.write('-', np.zeros((64, 64), np.uint8), type='gray')\n"
                    "bmm.write('/dev/stdout', np.zeros((64, 64), np.uint8), type='gray')")
    zeros = bytes(bmm.write(None, np.zeros((64, 64), np.uint8), type="gray"))
    assert out.returncode == 0 and out.stdout == zeros * 2
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.PIPE)
    bmm.write(fifo, PAGE, type="gray")
    assert reader.communicate()[0] == STREAM and fifo.exists()


@pytest.mark.parametrize(
    "target, cause",
    [("/dev/full", "No space left on device"), ("missing/page.bmm", "No such file or directory")],
    ids=["full-device", "missing-folder"],
)
def test_failures_raise_bmm_error_naming_file_and_cause(target, cause, tmp_path):
    path = target if target.startswith("/") else tmp_path / target
    with pytest.raises(bmm.BmmError) as e:
        bmm.write(path, PAGE, type="gray")
    assert str(e.value) == f"{path}: {cause}"


def test_file_size_limit_keeps_the_old_file(tmp_path):
    old = tmp_path / "old.bmm"
    old.write_bytes(b"old stream")
    import resource

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))

    out = run_child(WRITE, old, preexec_fn=limit)
    assert out.returncode == 1 and out.stdout.decode().strip() == f"{old}: File too large"
    assert old.read_bytes() == b"old stream" and [p.name for p in tmp_path.iterdir()] == ["old.bmm"]


def test_a_name_too_long_for_a_temporary_is_written_in_place(tmp_path):
    long = tmp_path / ("p" * 250)
    long.write_bytes(b"old")
    bmm.write(long, PAGE, type="gray")
    assert long.read_bytes() == STREAM and [p.name for p in tmp_path.iterdir()] == [long.name]


@pytest.fixture
def other_user(tmp_path):
    """A folder and the user who owns it: the tests' own, or (as root, whom no mode stops)
    nobody, in a folder nobody can reach."""
    if os.geteuid() != 0:
        yield tmp_path, None
        return
    folder = pathlib.Path(tempfile.mkdtemp(prefix="bmm-output-"))
    folder.chmod(0o755)
    os.chown(folder, 65534, 65534)
    try:
        yield folder, 65534
    finally:
        folder.chmod(0o755)
        shutil.rmtree(folder)


def old_file(folder, user, name):
    """A file holding b"old" in `folder`, owned by `user`."""
    path = folder / name
    path.write_bytes(b"old")
    if user is not None:
        os.chown(path, user, user)
    return path


def test_files_the_user_may_not_write_are_refused_and_kept(other_user):
    folder, user = other_user
    locked = old_file(folder, user, "locked.bmm")
    locked.chmod(0o444)
    out = run_child(WRITE, locked, user=user)
    assert out.returncode == 1 and out.stdout.decode().strip() == f"{locked}: Permission denied"
    assert locked.read_bytes() == b"old"


def test_a_writable_file_in_a_locked_folder_is_written_in_place(other_user):
    folder, user = other_user
    page = old_file(folder, user, "page.bmm")
    folder.chmod(0o555)
    try:
        out = run_child(WRITE, page, user=user)
        new = run_child(WRITE, folder / "new.bmm", user=user)
    finally:
        folder.chmod(0o755)
    zeros = bytes(bmm.write(None, np.zeros((64, 64), np.uint8), type="gray"))
    assert out.returncode == 0 and page.read_bytes() == zeros
    assert new.returncode == 1 and new.stdout.decode().strip() == f"{folder / 'new.bmm'}: Permission denied"


@pytest.mark.parametrize("unnamed", [True, False], ids=["unnamed-temporary", "named-temporary"])
def test_an_interrupted_write_leaves_the_old_file_and_no_temporary(unnamed, tmp_path, monkeypatch):
    from bmm import _output

    make = _output._temporary
    monkeypatch.setattr(_output, "_temporary", lambda folder, name, _: make(folder, name, unnamed))
    old = tmp_path / "page.bmm"
    old.write_bytes(b"old stream")

    def interrupted(fd, data):
        os.write(fd, bytes(data[:10]))
        raise KeyboardInterrupt

    monkeypatch.setattr(_output, "_write_all", interrupted)
    with pytest.raises(KeyboardInterrupt):
        bmm.write(old, PAGE, type="gray")
    assert old.read_bytes() == b"old stream" and [p.name for p in tmp_path.iterdir()] == ["page.bmm"]
    monkeypatch.undo()
    monkeypatch.setattr(_output, "_temporary", lambda folder, name, _: make(folder, name, unnamed))
    bmm.write(old, PAGE, type="gray")
    assert old.read_bytes() == STREAM and [p.name for p in tmp_path.iterdir()] == ["page.bmm"]
