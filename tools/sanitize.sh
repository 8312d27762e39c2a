#!/bin/bash
# Builds the AddressSanitizer + UndefinedBehaviorSanitizer configuration in
# build-asan and runs every test there; then checks that the normal and the
# sanitizer builds of the program write byte-identical output.
#
#   tools/sanitize.sh            tests, then output comparison
#   tools/sanitize.sh --compare  output comparison only (both builds exist)
set -u
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
status=0

# Any report is fatal and leaves a log, so nothing slips through as a pass.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null && cmake --build "$dir" -j "$jobs" >/dev/null
}

# -O1 with line tables: compiles in less than half the time of -O2 -g, and
# the reports still name file and line.
san_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
           "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

if [ "${1:-}" != "--compare" ]; then
  build build-asan -DVORNA_SANITIZE=ON "${san_flags[@]}" ||
    { echo "sanitizer build failed"; exit 1; }
  if ! ctest --test-dir build-asan -j "$jobs" --output-on-failure \
       >build-asan/ctest.log 2>&1; then
    echo "sanitizer tests FAILED (build-asan/ctest.log):"
    grep -E 'Failed|\*\*\*|ERROR: AddressSanitizer|runtime error|LeakSanitizer' \
      build-asan/ctest.log | head -30
    status=1
  else
    tail -3 build-asan/ctest.log
  fi
fi

build build -DCMAKE_BUILD_TYPE=Release || { echo "release build failed"; exit 1; }

# The same input and options give the same bytes in both builds.
work=$(mktemp -d /tmp/vorna_sancmp_XXXXXX)
trap 'rm -rf "$work"' EXIT
inputs=(fuzz/corpus/wad/*.wad)
[ -f samples/sample.wad ] && inputs+=(samples/sample.wad)
for iwad in /usr/share/games/doom/freedoom2.wad /usr/share/games/doom/freedoom1.wad; do
  [ -f "$iwad" ] && inputs+=("$iwad")
done
option_sets=("" "-v5 -normal" "-v1 -packsides")
compared=0
for in in "${inputs[@]}"; do
  for opts in "${option_sets[@]}"; do
    # The IWADs are large: one option set each keeps the run short.
    case $in in /usr/share/*) [ -n "$opts" ] && continue ;; esac
    for b in build build-asan; do
      # shellcheck disable=SC2086
      "$b/vorna" -q -noprog $opts "$in" -o "$work/$b.wad" >"$work/$b.out" 2>"$work/$b.err"
      echo $? >"$work/$b.rc"
    done
    if ! cmp -s "$work/build.rc" "$work/build-asan.rc"; then
      echo "DIFFERENT status: $in $opts ($(cat "$work/build.rc") vs $(cat "$work/build-asan.rc"))"
      status=1
    elif [ "$(cat "$work/build.rc")" != 0 ]; then
      echo "build of $in $opts failed with $(cat "$work/build.rc"): $(head -c 300 "$work/build.err")"
      status=1
    elif ! cmp -s "$work/build.wad" "$work/build-asan.wad"; then
      echo "DIFFERENT output: $in $opts"
      status=1
    elif grep -q -E 'ERROR: AddressSanitizer|runtime error|LeakSanitizer' "$work/build-asan.err"; then
      echo "sanitizer report on $in $opts"; head -20 "$work/build-asan.err"
      status=1
    else
      compared=$((compared + 1))
    fi
    rm -f "$work"/build*.wad
  done
done
echo "outputs compared byte for byte: $compared"
exit $status
