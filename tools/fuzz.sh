#!/bin/bash
# Builds the libFuzzer targets with clang and runs each of them for a fixed
# time on a scratch corpus seeded from fuzz/corpus/<target>.
#
#   tools/fuzz.sh [seconds per target, default 60] [parallel jobs, default 1]
#
# A crash, sanitizer report, leak, timeout or out-of-memory stops that target;
# its input is saved in build-fuzz/artifacts/ and the script ends nonzero.
# Findings worth keeping go to fuzz/regressions/<target>/ (replayed by
# tests/hostile_test.cc).
set -u
cd "$(dirname "$0")/.."
secs=${1:-60}
jobs=${2:-1}
build=build-fuzz

CXX=${CXX:-clang++} cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null || exit 1
cmake --build "$build" -j "$(nproc)" >/dev/null || exit 1

mkdir -p "$build/artifacts" "$build/work"
export TMPDIR="$PWD/$build/work"
status=0
for target in args_fuzzer wad_fuzzer build_fuzzer; do
  seeds=fuzz/corpus/${target%_fuzzer}
  scratch=$build/corpus/${target%_fuzzer}
  mkdir -p "$scratch"
  # Replay every kept regression first: they must all pass.
  regs=fuzz/regressions/${target%_fuzzer}
  if [ -d "$regs" ] && [ -n "$(ls -A "$regs" 2>/dev/null)" ]; then
    if ! "$build/$target" "$regs"/* >"$build/$target.regress.log" 2>&1; then
      echo "$target: a regression input fails again (see $build/$target.regress.log)"
      status=1
    fi
  fi
  dict=fuzz/wad.dict
  [ "$target" = args_fuzzer ] && dict=fuzz/args.dict
  log=$build/$target.log
  opts=(-max_total_time="$secs" -timeout=20 -rss_limit_mb=2048
        -malloc_limit_mb=1024 -max_len=65536 -dict="$dict" -print_final_stats=1
        -artifact_prefix="$build/artifacts/$target-")
  if [ "$jobs" -gt 1 ]; then
    opts+=(-fork="$jobs" -ignore_crashes=0)
  fi
  "$build/$target" "${opts[@]}" "$scratch" "$seeds" >"$log" 2>&1
  rc=$?
  # Coverage of the last status line, executions from the final stats (or,
  # with -fork, from the last status line).
  last=$(grep -a -E '^#[0-9]+' "$log" | tail -1)
  execs=$(grep -a -o -E 'number_of_executed_units: *[0-9]+' "$log" | tail -1 | grep -o -E '[0-9]+$')
  [ -z "$execs" ] && execs=$(echo "$last" | grep -o -E '^#[0-9]+' | tr -d '#')
  summary="executions $execs, $(echo "$last" | grep -o -E 'cov: [0-9]+ ft: [0-9]+ corp: [0-9/]+[a-zA-Z]*' | head -1)"
  if [ $rc -ne 0 ]; then
    echo "$target: FAILED (status $rc) -- $log"
    grep -E 'ERROR:|SUMMARY:|==[0-9]+==|runtime error' "$log" | head -5
    status=1
  else
    echo "$target: ok -- $summary"
  fi
  rm -rf "$TMPDIR"/vorna_fuzz_* 2>/dev/null
done
exit $status
