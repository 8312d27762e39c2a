#!/bin/bash
# Builds the ThreadSanitizer configuration in build-tsan, runs the tests that
# build on several threads there, and builds the freedoom IWADs with their
# levels side by side (with -normal, and with -normal -v5 for the compressed
# node lump); any race report fails the run.
#
#   tools/tsan.sh [-s] [threads for the IWAD builds, default 4]
#
# -s (CI's short run) builds freedm alone.
set -u
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
iwads=(/usr/share/games/doom/freedoom1.wad /usr/share/games/doom/freedoom2.wad
       /usr/share/games/doom/freedm.wad)
if [ "${1:-}" = -s ]; then
  iwads=(/usr/share/games/doom/freedm.wad)
  shift
fi
threads=${1:-4}
status=0

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1}

# -O1 with line tables: half the compile time of -O2 -g, reports still
# name file and line.
cmake -S . -B build-tsan -DVORNA_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  >/dev/null && cmake --build build-tsan -j "$jobs" --target vorna vorna_thread_tests \
  >/dev/null || { echo "thread sanitizer build failed"; exit 1; }

# The tests of the worker threads and of everything that goes through them.
filter='ThreadPool*:Concurrency*:Determinism*:Driver*:EndToEnd*:Optimise*:FinishWorkers*:LevelSave*:LumpsInTurn*:ZDRecordFeed*:LevelLoad*:CreateSegs*'
if ! build-tsan/vorna_thread_tests --gtest_filter="$filter" >build-tsan/tests.log 2>&1; then
  echo "thread sanitizer tests FAILED (build-tsan/tests.log):"
  grep -E 'WARNING: ThreadSanitizer|FAILED|Failure' build-tsan/tests.log | head -20
  status=1
else
  grep -E '^\[  PASSED  \]' build-tsan/tests.log
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vorna_tsan_XXXXXX")
trap 'rm -rf "$work"' EXIT
# -v5 writes the compressed node lump, gathered and deflated on workers.
for opts in "-normal" "-normal -v5"; do
  for iwad in "${iwads[@]}"; do
    [ -f "$iwad" ] || continue
    name=$(basename "$iwad" .wad)
    # shellcheck disable=SC2086
    if ! build-tsan/vorna -threads "$threads" $opts -noprog "$iwad" \
         -o "$work/$name.wad" >"$work/$name.log" 2>&1; then
      echo "$name $opts: FAILED under the thread sanitizer:"
      grep -A12 'WARNING: ThreadSanitizer' "$work/$name.log" | head -30
      tail -3 "$work/$name.log"
      status=1
    else
      echo "$name $opts: built on $threads threads, no race reported"
    fi
  done
done
exit $status
