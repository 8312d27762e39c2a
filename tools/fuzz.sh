#!/bin/bash
# Builds the fuzz targets and runs them: the libFuzzer targets (args, wad,
# build; clang) and the whole-program target (prog; AFL++).
#
#   tools/fuzz.sh [SECONDS [JOBS]]
#       The short run (CI: tools/fuzz.sh 20).  Replays every kept regression,
#       then runs each libFuzzer target for SECONDS (default 60) on JOBS
#       processes (default 1) and the whole-program target for
#       VORNA_FUZZ_PROG_SECONDS (default 10) on one core, from fuzz/corpus.
#       The first crash, sanitizer report, leak, timeout or out-of-memory
#       stops that target; its input is kept in build-fuzz/artifacts/ and
#       the script ends nonzero.
#
#   tools/fuzz.sh --long HOURS [-j CORES] [--corpus DIR] [--into-repo]
#       The long run: HOURS of wall time (fractions allowed; the merging
#       at the end adds minutes) on CORES processes (default 4), shared out
#       between the targets (args 5%, wad 15%, build 30%, prog 50%).  Starts from the kept corpus
#       (DIR/<target>, default ~/.cache/vorna-fuzz, or $VORNA_FUZZ_CORPUS)
#       and fuzz/corpus, goes on after findings, merges the result back
#       into DIR minimized, and with --into-repo adds to fuzz/corpus/<target>
#       the entries that bring new coverage.  Findings are saved, one per
#       distinct report, in fuzz/regressions/<target>/.  Prints per target:
#       time, executions, executions per second, coverage, corpus size and
#       findings.
#
#   --only LIST   (either mode) only these targets, e.g. --only prog,build
set -u
cd "$(dirname "$0")/.."

mode=short
secs=60
jobs=1
hours=
cores=4
only=
corpus_root=${VORNA_FUZZ_CORPUS:-${HOME:-/tmp}/.cache/vorna-fuzz}
into_repo=0
positional=0
while [ $# -gt 0 ]; do
  case $1 in
    --long) mode=long; hours=${2:?--long needs HOURS}; shift ;;
    -j) cores=${2:?-j needs CORES}; shift ;;
    --only) only=${2:?--only needs a list}; shift ;;
    --corpus) corpus_root=${2:?--corpus needs DIR}; shift ;;
    --into-repo) into_repo=1 ;;
    -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *)
      if [ $positional -eq 0 ]; then secs=$1; else jobs=$1; fi
      positional=$((positional + 1)) ;;
  esac
  shift
done

targets=(args wad build prog)
if [ -n "$only" ]; then
  IFS=, read -r -a targets <<<"$only"
fi
for t in "${targets[@]}"; do
  case $t in args|wad|build|prog) ;; *) echo "unknown target: $t (args, wad, build, prog)"; exit 1 ;; esac
done
wants() { local t; for t in "${targets[@]}"; do [ "$t" = "$1" ] && return 0; done; return 1; }
wants_libfuzzer() { wants args || wants wad || wants build; }

build=build-fuzz
build_afl=build-fuzz-afl

# For the AFL++ tools: every sanitizer report ends the run that made it
# with an abort; an allocation past 1 GiB is a finding, as for libFuzzer's
# -malloc_limit_mb; a program that exits leaks nothing.
afl_env=(ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:max_allocation_size_mb=1024:allocator_may_return_null=0
         UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
         AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1
         AFL_NO_UI=1 AFL_ALLOW_TMP=1)

if wants_libfuzzer; then
  CXX=${CXX:-clang++} cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >/dev/null || exit 1
  cmake --build "$build" -j "$(nproc)" >/dev/null || exit 1
fi
if wants prog; then
  if ! command -v afl-clang-fast++ >/dev/null || ! command -v afl-fuzz >/dev/null; then
    echo "prog_fuzzer needs AFL++ (apt-get install afl++), or leave it out: --only args,wad,build"
    exit 1
  fi
  CXX=afl-clang-fast++ cmake -S fuzz -B "$build_afl" -DVORNA_FUZZ_AFL=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
  # The short run needs only the sanitizer build.
  afl_targets=(--target prog_fuzzer)
  [ "$mode" = long ] && afl_targets=()
  AFL_QUIET=1 cmake --build "$build_afl" -j "$(nproc)" "${afl_targets[@]}" >/dev/null || exit 1
fi

# The targets write their files on a memory file system where there is one.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d /dev/shm/vorna_fuzz_work_XXXXXX)
else
  mkdir -p "$build/work"
  work=$(mktemp -d "$PWD/$build/work/run_XXXXXX")
fi
export TMPDIR=$work
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fuzzer_of() { [ "$1" = prog ] && echo "$build_afl/prog_fuzzer" || echo "$build/$1_fuzzer"; }
dict_of() { [ "$1" = args ] && echo fuzz/args.dict || echo fuzz/wad.dict; }
libfuzzer_opts() {  # target
  echo -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=65536 \
    -dict="$(dict_of "$1")"
}

# Replays every kept regression of a target: they must all pass.
replay() {  # target
  local t=$1 regs=fuzz/regressions/$1 log=$build/$1.regress.log
  [ -d "$regs" ] && [ -n "$(ls -A "$regs" 2>/dev/null)" ] || return 0
  mkdir -p "$build"
  if ! "$(fuzzer_of "$t")" "$regs"/* >"$log" 2>&1; then
    echo "${t}_fuzzer: a regression input fails again (see $log)"
    return 1
  fi
}

# The lines that tell one finding from another: the kind of report and the
# place of the fault.
signature() {  # target file
  local leaks=1
  [ "$1" = prog ] && leaks=0
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=$leaks:symbolize=1:max_allocation_size_mb=1024 \
    timeout 60 "$(fuzzer_of "$1")" "$2" 2>&1 |
    grep -a -m2 -E 'FINDING:|SUMMARY:|runtime error|ERROR: libFuzzer' |
    sed -E 's/0x[0-9a-f]+//g; s/==[0-9]+==//g; s/pid [0-9]+//g; s/\.tmp[A-Za-z0-9]{6}/.tmpXXXXXX/g' |
    tr '\n' ' '
}

# Copies the findings (files in the given directories) into
# fuzz/regressions/<target>/, one per distinct signature; prints how many.
save_findings() {  # target files...
  local t=$1; shift
  local dest=fuzz/regressions/$t f sig kind sum seen=$'\n' saved=0
  [ $# -eq 0 ] && { echo 0; return; }
  mkdir -p "$dest"
  for f in $(ls -S -r "$@"); do  # smallest first
    sig=$(signature "$t" "$f")
    [ -z "$sig" ] && sig="(no report on replay) $(basename "$f")"
    case $seen in *$'\n'"$sig"$'\n'*) continue ;; esac
    seen+="$sig"$'\n'
    kind=crash
    case $(basename "$f") in timeout*|*hang*) kind=timeout ;; oom*) kind=oom ;; leak*) kind=leak ;; esac
    sum=$(sha1sum "$f" | cut -c1-12)
    cp "$f" "$dest/$kind-$sum.bin"
    echo "  $dest/$kind-$sum.bin: $sig" >&2
    saved=$((saved + 1))
  done
  echo $saved
}

summary_rows=()
row() { summary_rows+=("$(printf '%-6s %7s %12s %9s  %-26s %7s  %s' "$@")"); }

# ---- The short run ----

short_libfuzzer() {  # target
  local t=$1 fuzzer=$build/$1_fuzzer log=$build/$1_fuzzer.log
  local scratch=$build/corpus/$t
  mkdir -p "$scratch" "$build/artifacts"
  local opts=(-max_total_time="$secs" $(libfuzzer_opts "$t") -print_final_stats=1
              -artifact_prefix="$build/artifacts/${t}_fuzzer-")
  [ "$jobs" -gt 1 ] && opts+=(-fork="$jobs" -ignore_crashes=0)
  "$fuzzer" "${opts[@]}" "$scratch" "fuzz/corpus/$t" >"$log" 2>&1
  local rc=$?
  # Coverage of the last status line, executions from the final stats (or,
  # with -fork, from the last status line).
  local last execs
  last=$(grep -a -E '^#[0-9]+' "$log" | tail -1)
  execs=$(grep -a -o -E 'number_of_executed_units: *[0-9]+' "$log" | tail -1 | grep -o -E '[0-9]+$')
  [ -z "$execs" ] && execs=$(echo "$last" | grep -o -E '^#[0-9]+' | tr -d '#')
  if [ $rc -ne 0 ]; then
    echo "${t}_fuzzer: FAILED (status $rc) -- $log"
    grep -a -E 'ERROR:|SUMMARY:|==[0-9]+==|runtime error' "$log" | head -5
    return 1
  fi
  echo "${t}_fuzzer: ok -- executions $execs, $(echo "$last" | grep -o -E 'cov: [0-9]+ ft: [0-9]+ corp: [0-9/]+[a-zA-Z]*' | head -1)"
}

stat_of() {  # fuzzer_stats file, field
  sed -n -E "s/^$2 *: *//p" "$1" | head -1
}

short_prog() {
  local psecs=${VORNA_FUZZ_PROG_SECONDS:-10} out=$build_afl/short log=$build_afl/prog_fuzzer.log
  rm -rf "$out"
  # The first crash ends the run.
  env "${afl_env[@]}" AFL_BENCH_UNTIL_CRASH=1 AFL_FAST_CAL=1 afl-fuzz -i fuzz/corpus/prog -o "$out" -m none \
    -t 20000 -V "$psecs" -x fuzz/wad.dict -- "$build_afl/prog_fuzzer" >"$log" 2>&1
  local rc=$? stats=$out/default/fuzzer_stats
  local crashes
  crashes=$(ls "$out"/default/crashes/id:* "$out"/default/hangs/id:* 2>/dev/null)
  if [ $rc -ne 0 ] || [ ! -f "$stats" ]; then
    echo "prog_fuzzer: FAILED (afl-fuzz status $rc) -- $log"
    grep -a -E 'ABORT|ERROR' "$log" | head -5
    return 1
  fi
  if [ -n "$crashes" ]; then
    mkdir -p "$build/artifacts"
    local f
    for f in $crashes; do cp "$f" "$build/artifacts/prog_fuzzer-$(sha1sum "$f" | cut -c1-12)"; done
    echo "prog_fuzzer: FAILED -- $(echo "$crashes" | wc -l) finding(s), kept in $build/artifacts/prog_fuzzer-*"
    "$build_afl/prog_fuzzer" $(echo "$crashes" | head -1) 2>&1 | grep -a -E 'FINDING|command:|SUMMARY' | head -4
    return 1
  fi
  echo "prog_fuzzer: ok -- executions $(stat_of "$stats" execs_done)," \
    "edges $(stat_of "$stats" edges_found)/$(stat_of "$stats" total_edges)," \
    "corpus $(stat_of "$stats" corpus_count)"
}

if [ "$mode" = short ]; then
  status=0
  for t in "${targets[@]}"; do
    replay "$t" || status=1
    if [ "$t" = prog ]; then
      short_prog || status=1
    else
      short_libfuzzer "$t" || status=1
    fi
    rm -rf "${work:?}"/* 2>/dev/null
  done
  exit $status
fi

# ---- The long run ----

share_of() { case $1 in args) echo 5 ;; wad) echo 15 ;; build) echo 30 ;; prog) echo 50 ;; *) echo 0 ;; esac; }
total_share=0
for t in "${targets[@]}"; do total_share=$((total_share + $(share_of "$t"))); done
total_secs=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }')
if [ "$total_secs" -lt 60 ] || [ "$total_share" -eq 0 ]; then
  echo "--long needs at least a minute (0.02 hours) and a known target"
  exit 1
fi
long=$build/long
mkdir -p "$long" "$corpus_root"
echo "Long run: $total_secs s on $cores cores, targets ${targets[*]}, kept corpus $corpus_root"

long_libfuzzer() {  # target seconds
  local t=$1 s=$2 fuzzer=$build/$1_fuzzer dir=$long/$1
  local kept=$corpus_root/$t
  rm -rf "$dir"
  mkdir -p "$dir/new" "$dir/artifacts" "$dir/min" "$kept"
  echo "$t: fuzzing for $s s (log $dir/fuzz.log)"
  "$fuzzer" -fork="$cores" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$s" $(libfuzzer_opts "$t") -artifact_prefix="$dir/artifacts/" \
    "$dir/new" "$kept" "fuzz/corpus/$t" >"$dir/fuzz.log" 2>&1
  # Back into the kept corpus: the smallest set with the coverage of all.
  "$fuzzer" -merge=1 $(libfuzzer_opts "$t") "$dir/min" "fuzz/corpus/$t" "$kept" "$dir/new" \
    >"$dir/merge.log" 2>&1
  if [ -n "$(ls -A "$dir/min")" ]; then
    rm -rf "$kept" && mv "$dir/min" "$kept"
  else
    echo "$t: the merge failed (see $dir/merge.log); new entries kept unminimized"
    [ -n "$(ls -A "$dir/new")" ] && cp "$dir"/new/* "$kept/"
  fi
  if [ $into_repo -eq 1 ]; then
    # New edges only (not new hit counts), so that few files come in.
    local before
    before=$(ls "fuzz/corpus/$t" | wc -l)
    "$fuzzer" -merge=1 -use_counters=0 $(libfuzzer_opts "$t") "fuzz/corpus/$t" "$kept" \
      >"$dir/repo.log" 2>&1
    echo "$t: $(( $(ls "fuzz/corpus/$t" | wc -l) - before )) entries added to fuzz/corpus/$t"
  fi
  local last execs cov corp findings n
  last=$(grep -a -E '^#[0-9]+' "$dir/fuzz.log" | tail -1)
  execs=$(echo "$last" | grep -o -E '^#[0-9]+' | tr -d '#')
  cov=$(echo "$last" | grep -o -E 'cov: [0-9]+ ft: [0-9]+' | head -1)
  corp=$(ls "$kept" | wc -l)
  n=$(save_findings "$t" $(ls -d "$dir"/artifacts/* 2>/dev/null))
  findings="$n saved ($(echo "$last" | grep -o -E 'oom/timeout/crash: [0-9/]+' || echo 'no status'))"
  row "$t" "${s}s" "${execs:-0}" "$(( ${execs:-0} / s ))" "${cov:-?}" "$corp" "$findings"
}

long_prog() {  # seconds
  local s=$1 dir=$build_afl/long fuzzer=$build_afl/prog_fuzzer
  local kept=$corpus_root/prog i pids=()
  rm -rf "$dir"
  mkdir -p "$dir/in" "$dir/all" "$kept"
  cp fuzz/corpus/prog/* "$dir/in/"
  [ -n "$(ls -A "$kept")" ] && cp "$kept"/* "$dir/in/"
  echo "prog: fuzzing for $s s on $cores AFL++ instances (logs $dir/*.log)"
  # Half the instances (the main one first) under the sanitizers, the
  # others on the faster build; they share what they find.
  local schedules=(fast explore coe rare exploit seek)
  for ((i = 0; i < cores; i++)); do
    local role=(-S "s$i" -p "${schedules[$((i % 6))]}") binary=$fuzzer
    [ $i -eq 0 ] && role=(-M m0)
    [ $((i % 2)) -eq 1 ] && binary=${fuzzer}_fast
    env "${afl_env[@]}" AFL_SKIP_CRASHES=1 afl-fuzz "${role[@]}" -i "$dir/in" -o "$dir/out" -m none -t 20000 \
      -V "$s" -x fuzz/wad.dict -- "$binary" >"$dir/afl$i.log" 2>&1 &
    pids+=($!)
    started+=($!)
  done
  wait "${pids[@]}"
  started=()  # ended: their ids may be another process's by now
  # Back into the kept corpus: the smallest set with the coverage of all.
  for q in "$dir"/out/*/queue; do
    for f in "$q"/id:*; do [ -f "$f" ] && cp "$f" "$dir/all/$(sha1sum "$f" | cut -c1-16)"; done
  done
  cp fuzz/corpus/prog/* "$dir/all/"
  [ -n "$(ls -A "$kept")" ] && cp "$kept"/* "$dir/all/"
  rm -rf "$dir/min"
  env "${afl_env[@]}" afl-cmin -i "$dir/all" -o "$dir/min" -m none -t 20000 -- "$fuzzer" \
    >"$dir/cmin.log" 2>&1
  if [ -n "$(ls -A "$dir/min" 2>/dev/null)" ]; then
    rm -rf "$kept" && cp -r "$dir/min" "$kept"
  else
    echo "prog: afl-cmin failed (see $dir/cmin.log); the corpus kept unminimized"
    cp "$dir"/all/* "$kept/"
  fi
  if [ $into_repo -eq 1 ] && [ -n "$(ls -A "$kept")" ]; then
    # Smallest first, each kept entry that reaches an edge that neither the
    # seeds nor the entries taken before it reach.
    rm -rf "$dir/seedmaps" "$dir/keptmaps"
    env "${afl_env[@]}" afl-showmap -e -q -i fuzz/corpus/prog -o "$dir/seedmaps" -m none \
      -t 20000 -- "$fuzzer" >"$dir/repo.log" 2>&1
    env "${afl_env[@]}" afl-showmap -e -q -i "$kept" -o "$dir/keptmaps" -m none \
      -t 20000 -- "$fuzzer" >>"$dir/repo.log" 2>&1
    cat "$dir"/seedmaps/* 2>/dev/null | cut -d: -f1 | sort -u >"$dir/covered"
    local added=0
    for f in $(ls -S -r "$kept"); do
      local map=$dir/keptmaps/$f
      [ -f "$map" ] || continue
      if [ -n "$(cut -d: -f1 "$map" | sort -u | comm -23 - "$dir/covered")" ]; then
        cp "$kept/$f" "fuzz/corpus/prog/$(sha1sum "$kept/$f" | cut -c1-16).bin"
        cut -d: -f1 "$map" | sort -u -o "$dir/covered" - "$dir/covered"
        added=$((added + 1))
      fi
    done
    echo "prog: $added entries added to fuzz/corpus/prog"
  fi
  local execs=0 st n crashes hangs skipped tuples
  for st in "$dir"/out/*/fuzzer_stats; do
    execs=$((execs + $(stat_of "$st" execs_done)))
  done
  # The coverage of the kept corpus as a whole (each instance sees its own).
  tuples=$(env "${afl_env[@]}" afl-showmap -C -i "$kept" -o /dev/null -m none -t 20000 -- "$fuzzer" 2>&1 |
           grep -a -o -E 'coverage of [0-9]+ edges were achieved out of [0-9]+' |
           sed -E 's/coverage of ([0-9]+) .* ([0-9]+)$/\1\/\2/')
  crashes=$(ls -d "$dir"/out/*/crashes/id:* 2>/dev/null | wc -l)
  hangs=$(ls -d "$dir"/out/*/hangs/id:* 2>/dev/null | wc -l)
  # Kept entries that crash now were skipped by afl-fuzz: findings too.
  skipped=()
  for f in $(grep -a -h -o -E "Test case '[^']+' results in a crash" "$dir"/afl*.log |
             sed -E "s/Test case '([^']+)'.*/\1/" | sort -u); do
    [ -f "$dir/in/$(basename "$f")" ] && skipped+=("$dir/in/$(basename "$f")")
  done
  n=$(save_findings prog $(ls -d "$dir"/out/*/crashes/id:* "$dir"/out/*/hangs/id:* 2>/dev/null) \
      "${skipped[@]}")
  row prog "${s}s" "$execs" "$((execs / s))" "edges ${tuples:-?}" \
    "$(ls "$kept" | wc -l)" "$n saved ($crashes crashes, $hangs hangs, ${#skipped[@]} seeds)"
}

for t in "${targets[@]}"; do
  s=$((total_secs * $(share_of "$t") / total_share))
  if [ "$t" = prog ]; then long_prog "$s"; else long_libfuzzer "$t" "$s"; fi
  rm -rf "${work:?}"/* 2>/dev/null
done

echo
printf '%-6s %7s %12s %9s  %-26s %7s  %s\n' target time executions execs/s coverage corpus findings
for r in "${summary_rows[@]}"; do echo "$r"; done
echo "Kept corpus: $corpus_root; findings in fuzz/regressions/<target>/"
