#!/usr/bin/env bash
# Bounded fuzzing: builds the libFuzzer targets (preset fuzz: clang, ASan + UBSan) and runs each
# for a fixed time on the committed seed corpus and crashers, in a scratch copy so the committed
# corpus stays as it is. Fails on the first target that finds an input breaking it; the input
# is left in build/fuzz-artifacts/ for the crashers folder.
#
#   BMM_FUZZ_SECONDS  seconds per target (default 35; one target at a time, the run takes that
#                     times the number of fuzz_* binaries the build makes)
#   BMM_FUZZ_JOBS     targets run at once (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${BMM_FUZZ_SECONDS:-35}
jobs=${BMM_FUZZ_JOBS:-1}
# The library's targets and the tool's (fuzz_tool_*), each folder with its corpus, crashers and
# dictionary. The tool's targets run under a 512 MB resident limit: a picture or stream header
# that makes the tool allocate for what it declares rather than what it holds is a finding. Their
# sanitizer keeps 64 MB of freed memory in quarantine instead of 256 MB, so that the limit
# measures the tool: with the default, ten minutes of decode reach 519 MB on inputs that each
# take 35 MB alone.
library_fuzz=ctlrsvc/bmm/format/fuzz
tool_fuzz=tools/bmmtool/fuzz
work=build/fuzz-work
artifacts=build/fuzz-artifacts

CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)} \
  cmake --workflow --preset fuzz
rm -rf "$work"
mkdir -p "$work" "$artifacts"

run_target() {
  local target=$1 corpus=$1 fuzz=$library_fuzz rss=2048 dict=bmm.dict asan=${ASAN_OPTIONS:-}
  case $target in
    *_crc) corpus=${target%_crc} ;;
    tool_*) fuzz=$tool_fuzz rss=512 dict=bmmtool.dict asan=${asan:+$asan:}quarantine_size_mb=64 ;;
  esac
  local bin=build/fuzz/$fuzz
  mkdir -p "$work/$target/corpus"
  cp -r "$fuzz/corpus/$corpus/." "$work/$target/corpus/" 2>/dev/null || true
  find "$fuzz/crashers/$corpus" -type f ! -name .keep -exec cp {} "$work/$target/corpus/" \; \
    2>/dev/null || true
  local status=0
  ASAN_OPTIONS=$asan "$bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -malloc_limit_mb=512 \
    -rss_limit_mb="$rss" -dict="$fuzz/$dict" -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" "$work/$target/corpus" \
    >"$work/$target.log" 2>&1 || status=$?
  local last runs
  last=$(grep -E '^#[0-9]+' "$work/$target.log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$work/$target.log" | grep -oE '[0-9]+$' || true)
  if [ "$status" -eq 0 ]; then
    printf '%-18s ok      %10s runs  %ss  %s\n' "$target" "${runs:-?}" "$seconds" "$last"
  else
    printf '%-18s FAILED  (exit %d), log %s\n' "$target" "$status" "$work/$target.log"
    grep -E 'ERROR|SUMMARY|fuzz contract' "$work/$target.log" | head -5
  fi
  return "$status"
}

targets=()
for exe in "build/fuzz/$library_fuzz"/fuzz_* "build/fuzz/$tool_fuzz"/fuzz_*; do
  [ -x "$exe" ] && targets+=("${exe##*/fuzz_}")
done
failed=0
pids=()
for target in "${targets[@]}"; do
  run_target "$target" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit "$failed"
