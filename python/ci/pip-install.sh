#!/usr/bin/env bash
# The bmm package as a user installs it with pip: fresh virtual environments over Debian's
# Python (seeing its NumPy, pybind11 and build tools, no network), one with
# `pip install --no-build-isolation .` from the source tree, one from a wheel built with
# `pip wheel`; each then imports the package, checks its version against the project's and
# round-trips a page. Both builds share one CMake tree, so the second costs no compile.
#
#   python/ci/pip-install.sh [WORK_FOLDER]     (default: build/pip-install)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(realpath -m "${1:-$top/build/pip-install}")
rm -rf "$work/venv-source" "$work/venv-wheel" "$work/wheels"
mkdir -p "$work"
export BMM_WHEEL_BUILD_DIR=$work/build PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
want=$(sed -nE 's/^project\([[:alnum:]_]+ VERSION ([0-9.]+).*/\1/p' "$top/CMakeLists.txt")

check() {  # venv: the installed package works and carries the project's version
  (cd "$work" && "$1/bin/python" - "$want" <<'PY'
import importlib.metadata
import sys

import numpy as np

import bmm
import bmm.pillow  # noqa: F401 (the plugin registers itself)

want = sys.argv[1]
assert bmm.__version__ == want, (bmm.__version__, want)
assert importlib.metadata.version("bmm") == want, importlib.metadata.version("bmm")
assert "site-packages" in bmm.__file__, bmm.__file__
page = (np.arange(64 * 64).reshape(64, 64) % 3 == 0).astype(np.uint8)
assert np.array_equal(bmm.read(bmm.write(None, page, type="mll")).pixels, page)
print(f"bmm {bmm.__version__} from {bmm.__file__}: installed and working")
PY
  )
}

cd "$top"
/usr/bin/python3 -m venv --system-site-packages "$work/venv-source"
"$work/venv-source/bin/pip" install -q --no-build-isolation --no-deps .
check "$work/venv-source"

/usr/bin/python3 -m venv --system-site-packages "$work/venv-wheel"
"$work/venv-wheel/bin/pip" wheel -q --no-build-isolation --no-deps -w "$work/wheels" .
"$work/venv-wheel/bin/pip" install -q --no-deps "$work"/wheels/bmm-"$want"-*.whl
check "$work/venv-wheel"
