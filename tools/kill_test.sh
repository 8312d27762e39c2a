#!/bin/bash
# Kills the program with SIGKILL at random moments of an in-place build and
# checks that the input file survives every time: after each kill it must be
# byte-identical either to the original or (when the run had already
# finished) to the output of a complete run.  Then makes in-place builds fail
# cleanly and checks that the input is untouched and nothing is left beside
# it.
#
#   tools/kill_test.sh [trials, default 30] [input WAD, default freedoom2]
#
# Files left beside the input after a SIGKILL are listed; they are accepted
# only when they match TEMP_GLOB (the writer's temporary-name pattern).
set -u
cd "$(dirname "$0")/.."
trials=${1:-30}
src=${2:-/usr/share/games/doom/freedoom2.wad}
vorna=${VORNA:-$PWD/build/vorna}
TEMP_GLOB=${TEMP_GLOB:-*.tmp*}
[ -x "$vorna" ] || { echo "no program at $vorna (build first)"; exit 2; }
[ -f "$src" ] || { echo "no input $src"; exit 2; }

work=$(mktemp -d /tmp/vorna_kill_XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$src" "$work/orig.wad"
status=0

# Everything in the run directory other than the input itself.
strays() { (cd "$work/run" && ls -A | grep -v -x 'copy.wad'); }

# One complete in-place run: its output and its duration in milliseconds.
rm -rf "$work/run"; mkdir "$work/run"; cp "$work/orig.wad" "$work/run/copy.wad"
t0=$(date +%s%N)
(cd "$work/run" && "$vorna" -noprog -q copy.wad -o copy.wad -normal >/dev/null 2>&1)
rc=$?
t1=$(date +%s%N)
full_ms=$(( (t1 - t0) / 1000000 ))
if [ $rc -ne 0 ]; then echo "the complete in-place run failed ($rc)"; exit 1; fi
cp "$work/run/copy.wad" "$work/done.wad"
if cmp -s "$work/done.wad" "$work/orig.wad"; then
  echo "the complete run did not change the file; the test would prove nothing"; exit 1
fi
if [ -n "$(strays)" ]; then echo "a complete run left: $(strays)"; status=1; fi
echo "complete in-place run: ${full_ms} ms"

# A third of the kills spread over the whole run, a third over its last
# fifth, and a third while the output is being written: as soon as a file
# other than the input appears beside it, after a further 0-80 ms.
intact=0; finished=0; left_temp=0; in_write=0
for i in $(seq 1 "$trials"); do
  rm -rf "$work/run"; mkdir "$work/run"; cp "$work/orig.wad" "$work/run/copy.wad"
  (cd "$work/run" && exec "$vorna" -noprog -q copy.wad -o copy.wad -normal >/dev/null 2>&1) &
  pid=$!
  t0=$(date +%s%N)
  case $((i % 3)) in
    0) delay=$(( RANDOM * full_ms / 32768 )) ;;
    1) delay=$(( full_ms * 4 / 5 + RANDOM * (full_ms / 4 + 1) / 32768 )) ;;
    2) while kill -0 "$pid" 2>/dev/null && [ -z "$(strays)" ]; do sleep 0.002; done
       [ -n "$(strays)" ] && in_write=$((in_write + 1))
       delay=$(( ($(date +%s%N) - t0) / 1000000 + RANDOM * 80 / 32768 )) ;;
  esac
  now=$(( ($(date +%s%N) - t0) / 1000000 ))
  wait_ms=$(( delay > now ? delay - now : 0 ))
  sleep "$(printf '%d.%03d' $((wait_ms / 1000)) $((wait_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rc=$?
  if cmp -s "$work/run/copy.wad" "$work/orig.wad"; then
    intact=$((intact + 1)); what="input intact"
  elif cmp -s "$work/run/copy.wad" "$work/done.wad"; then
    finished=$((finished + 1)); what="run had finished, output complete"
  else
    what="INPUT DAMAGED"; status=1
    cp "$work/run/copy.wad" "/tmp/vorna_kill_damaged_$i.wad" 2>/dev/null
  fi
  extra=$(strays | tr '\n' ' ')
  if [ -n "$extra" ]; then
    for f in $extra; do
      # shellcheck disable=SC2053
      if [[ $f == $TEMP_GLOB ]]; then left_temp=$((left_temp + 1))
      else what="$what; UNEXPECTED FILE $f"; status=1; fi
    done
    what="$what; left: $extra"
  fi
  printf 'trial %2d: kill after %5d ms (status %3d): %s\n' "$i" "$delay" "$rc" "$what"
done
echo "kills: $trials (aimed at the write: $in_write), input intact: $intact, finished before the kill: $finished, temp files left: $left_temp"

# An interrupt (SIGINT, SIGTERM) during the write: the input must survive,
# and the program removes its temporary file before it ends.
for sig in INT TERM; do
  rm -rf "$work/run"; mkdir "$work/run"; cp "$work/orig.wad" "$work/run/copy.wad"
  (cd "$work/run" && exec "$vorna" -noprog -q copy.wad -o copy.wad -normal >/dev/null 2>&1) &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && [ -z "$(strays)" ]; do sleep 0.002; done
  sleep 0.02
  kill -"$sig" "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rc=$?
  if cmp -s "$work/run/copy.wad" "$work/orig.wad"; then what="input intact"
  elif cmp -s "$work/run/copy.wad" "$work/done.wad"; then what="run had finished"
  else what="INPUT DAMAGED"; status=1; fi
  left=$(strays | tr '\n' ' ')
  [ -n "$left" ] && status=1
  echo "SIG$sig during the write (status $rc): $what; left: ${left:-nothing}"
done

# Clean failures in place: nothing may change and nothing may be left.
# 1. A level that cannot be built (its VERTEXES emptied), the last one, so
#    every other level is built before the fatal error.
python3 - "$work/orig.wad" "$work/badlast.wad" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
n, off = struct.unpack_from('<ii', data, 4)
last = None
for i in range(n):
    name = data[off + 16 * i + 8: off + 16 * i + 16].rstrip(b'\0')
    if name == b'VERTEXES':
        last = off + 16 * i
struct.pack_into('<i', data, last + 4, 0)
open(sys.argv[2], 'wb').write(data)
PY
# 2. A directory that runs past the end of the file.
head -c 2000000 "$work/orig.wad" >"$work/short.wad"
for bad in badlast short; do
  rm -rf "$work/run"; mkdir "$work/run"; cp "$work/$bad.wad" "$work/run/copy.wad"
  (cd "$work/run" && "$vorna" -noprog -q copy.wad -o copy.wad -normal >"$work/out" 2>"$work/err")
  rc=$?
  msg=$(grep -v '^$' "$work/err" | head -2 | tr '\n' ' ')
  if [ $rc -eq 0 ]; then echo "$bad: the build succeeded, expected an error"; status=1
  elif ! cmp -s "$work/run/copy.wad" "$work/$bad.wad"; then echo "$bad: INPUT CHANGED by a failed build"; status=1
  elif [ -n "$(strays)" ]; then echo "$bad: failed build left $(strays)"; status=1
  else echo "$bad: status $rc, input untouched, nothing left: $msg"; fi
done
exit $status
