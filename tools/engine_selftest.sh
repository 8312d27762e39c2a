#!/bin/bash
# Proves that engine_test.sh tells good levels from broken ones: plays
# levels copied out of the IWADs, the same levels with their nodes rewritten
# as "ZNOD", and copies damaged on purpose, and checks every verdict.
#
#   engine_selftest.sh [DOOM2_IWAD [DOOM1_IWAD]]
#
# Defaults: /usr/share/games/doom/freedoom2.wad and freedoom1.wad.  Takes
# about half a minute on two cores.  Exit status 0 when every verdict was
# right.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
iwad2=${1:-/usr/share/games/doom/freedoom2.wad}
iwad1=${2:-/usr/share/games/doom/freedoom1.wad}
work=$(mktemp -d /tmp/engine_selftest.XXXXXX)
trap 'rm -rf "$work"' EXIT
wt() { python3 "$here/wadtool.py" "$@" || { echo "wadtool $1 failed" >&2; exit 1; }; }

wt extract "$iwad2" "$work/copy.wad" MAP01 MAP02
wt znod "$work/copy.wad" "$work/znod.wad"
for how in empty-nodes bad-child no-nodes; do
  wt mangle "$work/copy.wad" "$work/$how.wad" MAP01 "$how"
done

failures=0

# Demos: the same seed gives the same bytes, another seed other bytes, and
# the sizes are header + tics × tic size + the end byte (v1.9: 13 + 4 per
# tic; MBF21: 90 + 5 per tic).
demo_check() {
  local d=$work/demos
  python3 "$here/demogen.py" --seed 7 --tics 300 --batch "$d/a" MAP01 E2M3 &&
  python3 "$here/demogen.py" --seed 7 --tics 300 --batch "$d/b" MAP01 E2M3 &&
  python3 "$here/demogen.py" --seed 8 --tics 300 --batch "$d/c" MAP01 || return 1
  diff -r "$d/a" "$d/b" > /dev/null || { echo "  same seed, different demos"; return 1; }
  cmp -s "$d/a/v19/MAP01/TD01.lmp" "$d/c/v19/MAP01/TD01.lmp" &&
    { echo "  another seed, same demo"; return 1; }
  local v19 mbf
  v19=$(stat -c %s "$d/a/v19/E2M3/TD01.lmp")
  mbf=$(stat -c %s "$d/a/mbf21/E2M3/TD01.lmp")
  [ "$v19" -eq $((13 + 4 * 300 + 1)) ] || { echo "  v1.9 demo of $v19 bytes"; return 1; }
  [ "$mbf" -eq $((90 + 5 * 300 + 1)) ] || { echo "  MBF21 demo of $mbf bytes"; return 1; }
  # Episode 2, map 3 in the header; the last byte ends the demo.
  [ "$(od -An -tu1 -j2 -N2 "$d/a/v19/E2M3/TD01.lmp" | tr -s ' ')" = " 2 3" ] ||
    { echo "  v1.9 header does not name E2M3"; return 1; }
  [ "$(tail -c 1 "$d/a/mbf21/E2M3/TD01.lmp" | od -An -tu1 | tr -d ' ')" = 128 ] ||
    { echo "  MBF21 demo does not end with 0x80"; return 1; }
}
if demo_check; then echo "ok      demos are deterministic and sized right"
else echo "FAILED  demos"; failures=$((failures + 1)); fi

# expect NAME STATUS "LINE-REGEX"... -- ENGINE_TEST ARGS
# STATUS is the exit status engine_test.sh must give; every regex must match
# a whole line of its output.  The cases run in the background, several at
# once: the engines mostly wait.  ENV=VALUE words before "--" are set for
# that case's engine_test.sh.
cases=0
expect() {
  local name=$1 want_status=$2
  shift 2
  local patterns=() env=()
  while [ "$1" != -- ]; do
    if [[ $1 =~ ^[A-Z]+=. ]]; then env+=("$1"); else patterns+=("$1"); fi
    shift
  done
  shift
  while [ "$(jobs -r -p | wc -l)" -ge "$parallel" ]; do wait -n; done
  cases=$((cases + 1))
  (
    out=$(env "${env[@]}" "$here/engine_test.sh" "$@" 2>&1)
    status=$?
    ok=1
    [ "$status" -eq "$want_status" ] || ok=0
    for p in "${patterns[@]}"; do
      grep -q -E -x -- "$p" <<< "$out" || { ok=0; echo "  missing: $p"; }
    done
    if [ "$ok" -eq 1 ]; then
      echo "ok      $name"
    else
      echo "FAILED  $name (status $status, wanted $want_status)"
      sed 's/^/  | /' <<< "$out"
    fi
  ) > "$work/case.$(printf %02d $cases)" 2>&1 &
}
parallel=$(( $(nproc 2>/dev/null || echo 2) * 4 ))

# An engine that is handed the WAD under test but loads only the IWAD: the
# level's source must give it away.
cat > "$work/iwad-only" <<'EOS'
#!/bin/bash
engine=$1; shift
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = -file ]; then shift 2; else args+=("$1"); shift; fi
done
exec "$engine" "${args[@]}"
EOS
chmod +x "$work/iwad-only"
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$work/iwad-only" "${WOOF:-/usr/games/woof}" > "$work/woof-iwad-only"
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$work/iwad-only" "${CRISPY:-/usr/games/crispy-doom}" > "$work/crispy-iwad-only"
chmod +x "$work/woof-iwad-only" "$work/crispy-iwad-only"

expect "levels copied out of the IWAD play on all four engines" 0 \
  'choc +MAP01 +PASS 700 tics' 'dsda +MAP01 +PASS 700 tics, normal nodes' \
  'crispy +MAP01 +PASS 700 tics, normal nodes' 'woof +MAP01 +PASS 700 tics, normal nodes' \
  'choc +MAP02 +PASS 700 tics' 'dsda +MAP02 +PASS 700 tics, normal nodes' \
  'crispy +MAP02 +PASS 700 tics, normal nodes' 'woof +MAP02 +PASS 700 tics, normal nodes' \
  'engine_test: copy.wad: 8 passed, 0 failed, 0 skipped' \
  -- -m choc,crispy,dsda,woof "$iwad2" "$work/copy.wad"

expect "ZNOD nodes: dsda, woof and crispy read them, chocolate-doom is skipped" 0 \
  'choc +MAP01 +SKIP ZNOD nodes.*' 'dsda +MAP01 +PASS 700 tics, znod nodes' \
  'woof +MAP01 +PASS 700 tics, znod nodes' 'crispy +MAP01 +PASS 700 tics, znod nodes' \
  'engine_test: znod.wad: 6 passed, 0 failed, 2 skipped' \
  -- -m choc,crispy,dsda,woof -e znod "$iwad2" "$work/znod.wad"

expect "ZNOD nodes where normal nodes were expected fail" 1 \
  'dsda +MAP02 +FAIL expected normal nodes, engine used znod' \
  'woof +MAP02 +FAIL expected normal nodes, engine used znod' \
  'crispy +MAP02 +FAIL expected normal nodes, engine used znod' \
  -- -m crispy,dsda,woof "$iwad2" "$work/znod.wad" MAP02

expect "normal nodes where ZNOD was expected fail" 1 \
  'dsda +MAP01 +FAIL expected znod nodes, engine used normal' \
  'woof +MAP01 +FAIL expected znod nodes, engine used normal' \
  'crispy +MAP01 +FAIL expected znod nodes, engine used normal' \
  -- -m crispy,dsda,woof -e znod "$iwad2" "$work/copy.wad" MAP01

expect "an empty NODES lump fails on every engine, the other level passes" 1 \
  'choc +MAP01 +FAIL NODES lump is empty while SSECTORS has [0-9]+ entries' \
  'woof +MAP01 +FAIL NODES lump is empty while SSECTORS has [0-9]+ entries' \
  'dsda +MAP01 +FAIL .*P_LoadNodes: no nodes in level.*' \
  'crispy +MAP01 +FAIL engine error: P_LoadNodes: No nodes in map!.*' \
  'choc +MAP02 +PASS 700 tics' 'dsda +MAP02 +PASS 700 tics, normal nodes' \
  'crispy +MAP02 +PASS 700 tics, normal nodes' 'woof +MAP02 +PASS 700 tics, normal nodes' \
  'engine_test: empty-nodes.wad: 4 passed, 4 failed, 0 skipped' \
  -- -m choc,crispy,dsda,woof "$iwad2" "$work/empty-nodes.wad"

expect "a node child naming a missing subsector fails on chocolate-doom and dsda" 1 \
  'choc +MAP01 +FAIL (killed by signal|engine error|demo unfinished).*' \
  'dsda +MAP01 +FAIL engine error: .*invalid subsector.*' \
  -- -m choc,dsda "$iwad2" "$work/bad-child.wad" MAP01

expect "a level without NODES fails on every engine (dsda hangs)" 1 \
  'choc +MAP01 +FAIL .*' 'dsda +MAP01 +FAIL (timeout after 20s|engine error: .*)' \
  'woof +MAP01 +FAIL (killed by signal|engine error).*' \
  'crispy +MAP01 +FAIL (killed by signal|engine error).*' \
  -- -m choc,crispy,dsda,woof -t 20 "$iwad2" "$work/no-nodes.wad" MAP01

expect "woof and crispy fail a level they took from the IWAD" 1 \
  "WOOF=$work/woof-iwad-only" "CRISPY=$work/crispy-iwad-only" \
  'woof +MAP01 +FAIL level not loaded from test-copy.wad: P_SetupLevel: MAP01 \(freedoom2.wad\).*' \
  'crispy +MAP01 +FAIL level not loaded from test-copy.wad: P_SetupLevel: MAP01 \(freedoom2.wad\).*' \
  -- -m crispy,woof "$iwad2" "$work/copy.wad" MAP01

expect "OpenGL without GL nodes fails when GL nodes were expected" 1 \
  'gl +MAP01 +FAIL expected gl2 nodes, engine used normal' \
  -- -m gl "$iwad2" "$work/copy.wad" MAP01

expect "OpenGL plays the normal nodes when told to expect them" 0 \
  'gl +MAP01 +PASS 700 tics, normal nodes' \
  -- -m gl -g normal "$iwad2" "$work/copy.wad" MAP01

expect "known map-data messages pass only while they are listed" 1 \
  'dsda +E3M7 +FAIL engine error: P_LoadLineDefs: linedef [0-9]+ has two-sided flag set.*' \
  'crispy +E3M7 +FAIL engine error: P_LoadLineDefs: Unknown special [0-9]+ at line [0-9]+\..*' \
  -- -m crispy,dsda -K "" "$iwad1" - E3M7

expect "the listed map-data messages pass" 0 \
  'dsda +E3M7 +PASS 700 tics, normal nodes' 'crispy +E3M7 +PASS 700 tics, normal nodes' \
  -- -m crispy,dsda "$iwad1" - E3M7

expect "a level missing from the WAD fails" 1 \
  'choc +MAP07 +FAIL level not found in copy.wad' \
  -- -m choc "$iwad2" "$work/copy.wad" MAP07

wait
cat "$work"/case.*
failures=$((failures + $(cat "$work"/case.* | grep -c '^FAILED')))
if [ "$failures" -eq 0 ]; then
  echo "engine_selftest: all $((cases + 1)) verdicts right"
else
  echo "engine_selftest: $failures wrong"
  exit 1
fi
