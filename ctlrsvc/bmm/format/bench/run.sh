#!/usr/bin/env bash
# The recorded benchmark run, in one command: builds the release preset, runs the benchmarks
# the way docs/benchmarks.md records them (the per-page tables, goals and memory table on one
# processor, the scaling table on several, the kernel micro-benchmarks on one), writes the
# figures and the chart of the per-page ratios into docs/benchmarks/, and puts the run's
# summary into docs/benchmarks.md.
#   BMM_CORPUS=DIR CORE=3 CORES=4-11 ctlrsvc/bmm/format/bench/run.sh [bmm_page_bench options]
#   OUT=DIR ... writes the figures into DIR instead and leaves docs/benchmarks.md as it is.
set -euo pipefail
cd "$(dirname "$0")/../../../.."
cmake --preset release >/dev/null
cmake --build --preset release -j4 --target bmm_page_bench bmm_kernels_bench bmm_paired_bench
bench=build/release/ctlrsvc/bmm/format/bench
core=${CORE:-2}
cores=${CORES:-0-7}
out=${OUT:-docs/benchmarks}
mkdir -p "$out"

cpu() { lscpu | sed -n "s/^$1: *//p" | head -n1; }
flags=$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -xE 'sse4_2|avx2|avx512f|avx512bw|bmi2|pclmulqdq|vpclmulqdq' | tr '\n' ' ')
{
  echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!docs' || echo ' with local changes')"
  echo "# $(cpu 'Model name') (family $(cpu 'CPU family'), model $(cpu 'Model')), $(nproc) processors, L2 $(cpu 'L2 cache'), L3 $(cpu 'L3 cache'); ${flags% }"
  echo "# $(g++ --version | head -n1), release preset; tables and memory: taskset -c $core; scaling: taskset -c $cores"
  taskset -c "$core" "$bench/bmm_page_bench" --no-scaling --csv "$out/pages.csv" "$@"
  echo
  echo "# the scaling run:"
  taskset -c "$cores" "$bench/bmm_page_bench" --no-tables --no-memory "$@"
} | tee "$out/page_bench.txt"
taskset -c "$core" "$bench/bmm_paired_bench" --unpaired | tee "$out/paired_bench.txt"
taskset -c "$core" "$bench/bmm_kernels_bench" --benchmark_min_time=0.5 \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true | tee "$out/kernels_bench.txt"
/usr/bin/python3 ctlrsvc/bmm/format/bench/bench_chart.py "$out/pages.csv" "$out/ratios.svg"

# The summary in docs/benchmarks.md: the run's header, the per-page line, the goals, the paired
# benchmark's rows of the pages together and the scaling table, between the two markers there.
if [ -z "${OUT:-}" ]; then
  /usr/bin/python3 - "$out/page_bench.txt" docs/benchmarks.md "$out/paired_bench.txt" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
paired = open(sys.argv[3]).read()
paired = paired[paired.index("Paired:"):paired.index("Repetitions:")].splitlines()
paired = "\n".join([paired[0], paired[1], *[l for l in paired if " together " in l]])
lines = text.splitlines()
head = [l for l in lines if l.startswith(("# ", "bmm_page_bench:", "corpus:", "load average"))]
summary = text[text.index("Per page, medians"):text.index("Extra memory held")].rstrip()
scaling = text[text.index("Scaling:"):].rstrip()
block = "\n".join(["<!-- recorded run: written by bench/run.sh -->", "```", *head, "```", "",
                   "```", summary, "```", "", "```", paired, "```", "", "```", scaling, "```",
                   "<!-- end of recorded run -->"])
doc = open(sys.argv[2]).read()
doc, n = re.subn(r"<!-- recorded run: .*?<!-- end of recorded run -->", lambda _: block, doc,
                 flags=re.S)
if n != 1:
    sys.exit(f"{sys.argv[2]}: no recorded-run markers")
open(sys.argv[2], "w").write(doc)
PY
fi
echo "figures and chart: $out/"
