#!/bin/bash
# Kills the program with SIGKILL at random moments of an in-place build and
# checks that the input file survives every time: after each kill it must be
# byte-identical either to the original or (when the run had already
# finished) to the output of a complete run.  Then sends every other signal
# that commonly ends a program (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
# SIGXCPU) during the write, closes the pipe the messages go to, sets a
# file-size limit, and interrupts a level whose every line splits every
# other: each must end cleanly with nothing left beside the input.  Last,
# makes in-place builds fail cleanly and checks that the input is untouched
# and nothing is left beside it.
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

# Every handled signal during the write: the input must survive, and the
# program removes its temporary file before it ends.  The input is one level
# of the WAD and all of its other lumps, so that the write comes soon and
# lasts.  Signals are reset to their defaults, as a user at a terminal has
# them (a shell's background job would ignore SIGINT and SIGQUIT, and the
# program keeps a signal ignored that it was started with).
python3 - "$work/orig.wad" "$work/bulk.wad" <<'PY'
import re, struct, sys
data = open(sys.argv[1], 'rb').read()
n, off = struct.unpack_from('<ii', data, 4)
lumps = []
for i in range(n):
    o, size, raw = struct.unpack_from('<ii8s', data, off + 16 * i)
    lumps.append((raw.rstrip(b'\0'), data[o:o + size]))
level = re.compile(rb'^(E\dM\d|MAP\d\d)$')
out, levels, skip = [], 0, 0
for name, body in lumps:
    if level.match(name):
        levels += 1
        skip = levels > 1
        if skip:
            continue
    elif skip and name in (b'THINGS', b'LINEDEFS', b'SIDEDEFS', b'VERTEXES',
                           b'SEGS', b'SSECTORS', b'NODES', b'SECTORS',
                           b'REJECT', b'BLOCKMAP', b'BEHAVIOR', b'SCRIPTS'):
        continue
    else:
        skip = False
    out.append((name, body))
head = b''.join(body for _, body in out)
entries, pos = [], 12
for name, body in out:
    entries.append(struct.pack('<ii8s', pos, len(body), name))
    pos += len(body)
open(sys.argv[2], 'wb').write(data[:4] + struct.pack('<ii', len(out), pos) + head + b''.join(entries))
PY
rm -rf "$work/run"; mkdir "$work/run"; cp "$work/bulk.wad" "$work/run/copy.wad"
(cd "$work/run" && "$vorna" -noprog -q copy.wad -o copy.wad >/dev/null 2>&1) ||
  { echo "the complete in-place run of the bulk input failed"; exit 1; }
cp "$work/run/copy.wad" "$work/bulk_done.wad"
# The input after a run: as it was, or the whole output of a complete run.
bulk_state() {
  if cmp -s "$work/run/copy.wad" "$work/bulk.wad"; then echo "input intact"
  elif cmp -s "$work/run/copy.wad" "$work/bulk_done.wad"; then echo "run had finished"
  else echo "INPUT DAMAGED"; fi
}
for sig in INT TERM HUP QUIT PIPE XCPU; do
  rm -rf "$work/run"; mkdir "$work/run"; cp "$work/bulk.wad" "$work/run/copy.wad"
  (cd "$work/run" && ulimit -c 0 && exec env --default-signal=INT,QUIT,TERM,HUP,PIPE,XCPU \
     "$vorna" -noprog -q copy.wad -o copy.wad >/dev/null 2>&1) &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && [ -z "$(strays)" ]; do sleep 0.001; done
  sleep "0.0$((RANDOM % 8))"
  kill -"$sig" "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rc=$?
  what=$(bulk_state)
  [ "$what" = "INPUT DAMAGED" ] && status=1
  left=$(strays | tr '\n' ' ')
  [ -n "$left" ] && status=1
  echo "SIG$sig during the write (status $rc): $what; left: ${left:-nothing}"
done

# The messages' pipe closed once the level is being built: SIGPIPE at the
# next progress step, while the output is open.
rm -rf "$work/run"; mkdir "$work/run"; cp "$work/bulk.wad" "$work/run/copy.wad"
(cd "$work/run" && exec env --default-signal=PIPE "$vorna" -q copy.wad -o copy.wad 2>&1) |
  grep -m1 -q 'Building'
rc=${PIPESTATUS[0]}
what=$(bulk_state)
[ "$what" = "INPUT DAMAGED" ] && status=1
left=$(strays | tr '\n' ' ')
[ -n "$left" ] && status=1
[ $rc -ne 141 ] && [ $rc -ne 0 ] && status=1
echo "messages' pipe closed during the build (status $rc): $what; left: ${left:-nothing}"

# A file-size limit below the output's size: a write error, not SIGXFSZ.
rm -rf "$work/run"; mkdir "$work/run"; cp "$work/bulk.wad" "$work/run/copy.wad"
(cd "$work/run" && ulimit -f $(( $(stat -c %s "$work/bulk.wad") / 2048 )) &&
 exec env --default-signal=XFSZ "$vorna" -noprog -q copy.wad -o copy.wad >/dev/null 2>"$work/err")
rc=$?
msg=$(head -1 "$work/err")
left=$(strays | tr '\n' ' ')
if [ $rc -ne 5 ] || [ "$(bulk_state)" != "input intact" ] || [ -n "$left" ]; then
  status=1; what="FAILED"
else what="ok"; fi
echo "file-size limit (status $rc): $what; left: ${left:-nothing}; $msg"

# A level whose every line splits every other: its build takes long and its
# memory grows with the segs; SIGINT after a second must end it at once.
python3 tools/crossing_lines.py 800 "$work/cross.wad"
rm -rf "$work/run"; mkdir "$work/run"; cp "$work/cross.wad" "$work/run/copy.wad"
(cd "$work/run" && exec env --default-signal=INT "$vorna" copy.wad -o out.wad >/dev/null 2>&1) &
pid=$!
sleep 1
if ! kill -0 "$pid" 2>/dev/null; then
  echo "crossing lines: the build ended within a second; nothing shown"; status=1
else
  t0=$(date +%s%N)
  kill -INT "$pid"
  wait "$pid"
  rc=$?
  ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  left=$(strays | tr '\n' ' ')
  { [ $rc -ne 130 ] || [ $ms -gt 2000 ] || [ -n "$left" ]; } && status=1
  echo "crossing lines, SIGINT after 1 s (status $rc): ended in $ms ms; left: ${left:-nothing}"
fi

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
