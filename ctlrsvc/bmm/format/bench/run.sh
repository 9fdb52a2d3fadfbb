#!/usr/bin/env bash
# The recorded benchmark run, in one command: builds the release preset, runs the benchmarks
# the way docs/benchmarks.md records them (the per-page tables, goals and memory table on one
# processor, the scaling table on several, the kernel micro-benchmarks on one) and writes the
# figures and the chart of the per-page ratios into docs/benchmarks/.
#   CORE=3 CORES=4-11 ctlrsvc/bmm/format/bench/run.sh [bmm_page_bench options]
#   OUT=DIR ... writes into DIR instead.
set -euo pipefail
cd "$(dirname "$0")/../../../.."
cmake --preset release >/dev/null
cmake --build --preset release -j4 --target bmm_page_bench bmm_kernels_bench
bench=build/release/ctlrsvc/bmm/format/bench
core=${CORE:-2}
cores=${CORES:-0-7}
out=${OUT:-docs/benchmarks}
mkdir -p "$out"
{
  echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ' (with local changes)')"
  echo "# $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) processors"
  echo "# tables and memory: taskset -c $core; scaling: taskset -c $cores"
  taskset -c "$core" "$bench/bmm_page_bench" --no-scaling --csv "$out/pages.csv" "$@"
  echo
  taskset -c "$cores" "$bench/bmm_page_bench" --no-tables --no-memory "$@"
} | tee "$out/page_bench.txt"
taskset -c "$core" "$bench/bmm_kernels_bench" --benchmark_min_time=0.5 \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true | tee "$out/kernels_bench.txt"
/usr/bin/python3 ctlrsvc/bmm/format/bench/bench_chart.py "$out/pages.csv" "$out/ratios.svg"
echo "figures and chart: $out/"
