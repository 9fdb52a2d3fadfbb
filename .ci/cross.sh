#!/usr/bin/env bash
# Cross build for one architecture with Debian's cross compiler, and the library's whole test
# suite (unit tests, golden vectors, diagnostics, streams, fuzz corpus replay) run under
# qemu-user. The tool and the benchmarks are left out: their libraries (libpng, CLI11, LZ4,
# Google Benchmark) are installed for the host only.
#
#   .ci/cross.sh s390x      big-endian
#   .ci/cross.sh aarch64    little-endian ARM
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  s390x | aarch64) arch=$1 ;;
  *)
    echo "usage: $0 s390x|aarch64" >&2
    exit 2
    ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs} \
  CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$jobs} cmake --workflow --preset "cross-$arch"
