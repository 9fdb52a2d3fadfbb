#!/usr/bin/env bash
# The project's two entry points on a fresh machine:
#   ./run.sh demo [DIR]   install what is missing, build, and run the demo (streams go to DIR)
#   ./run.sh test         install what is missing, build with warnings as errors, run all tests
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh

case "${1:-}" in
  demo)
    cmake --preset release >/dev/null
    cmake --build --preset release -j "$jobs" --target bmmtool
    exec build/release/tools/bmmtool/bmmtool demo "${2:-demo-out}"
    ;;
  test)
    CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs cmake --workflow --preset ci
    # What ran, in one line: the protection-on twins (label crc_on) are counted among the tests
    # and ran each in a process of its own with BMM_CRC_ENABLED=1.
    count() { ctest --test-dir build/ci -N "$@" | sed -n 's/^Total Tests: //p'; }
    echo "run.sh test: $(count) tests passed, $(count -L crc_on) of them the protection-on twins" \
      "run each in a process of its own with BMM_CRC_ENABLED=1"
    ;;
  *)
    echo "usage: $0 demo [DIR] | test" >&2
    exit 2
    ;;
esac
