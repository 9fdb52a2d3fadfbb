#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks the way docs/benchmarks.md records them:
# the per-page tables and the memory table on one processor, the scaling table on several.
#   CORE=3 CORES=4-11 ctlrsvc/bmm/format/bench/run.sh [bmm_page_bench options]
set -euo pipefail
cd "$(dirname "$0")/../../../.."
cmake --preset release >/dev/null
cmake --build --preset release -j4 --target bmm_page_bench
cmake --build --preset release -j4 --target bmm_kernels_bench 2>/dev/null || true
bench=build/release/ctlrsvc/bmm/format/bench
core=${CORE:-2}
cores=${CORES:-0-7}
taskset -c "$core" "$bench/bmm_page_bench" --no-scaling "$@"
taskset -c "$cores" "$bench/bmm_page_bench" --no-tables --no-memory "$@"
if [ -x "$bench/bmm_kernels_bench" ]; then
  taskset -c "$core" "$bench/bmm_kernels_bench" --benchmark_min_time=0.5
fi
