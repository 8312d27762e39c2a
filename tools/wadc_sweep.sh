#!/bin/bash
# Builds every WadC example map (tools/wadc_maps.sh, seeds 1..5) with
# `vorna -normal` and checks each output with `vorna-check -v`, counting
# the GL subsectors that are not closed or not convex: levels written by a
# program are full of shapes that hand-made maps seldom have.  The peer
# (zdbsp -g, when installed) builds the same maps for comparison; its
# results never make the sweep fail.
#
#   wadc_sweep.sh [options]
#
# Prints a Markdown table, per map: the GL subsectors of the output, the
# open ones ("not closed"), the non-convex ones ("not convex and
# clockwise"), the sectors whose GL subsectors do not add up to the area
# their sides outline ("area sums"), and the number of other checker
# failures (or "timeout", "build failed"), for vorna and for the peer; then
# totals, and the first other failure of each map.  Exits 1 when any vorna
# output has an open or non-convex subsector or another failure, 77 when
# wadccli is not installed.  Area sums fail only with -a: where a map's
# sectors overlap or its sides name the wrong sector, no tree can match
# them (the peer's outputs miss them on the same maps).
#
# Options:
#   -s         a small sample for CI (five maps, seed 1)
#   -a         area sums fail too
#   -S SEEDS   comma list of seeds (default 1,2,3,4,5)
#   -o LIST    only these examples (names as in wadc_maps.sh -o)
#   -j N       N builds at a time (default 4)
#   -t SECS    stop a build after SECS seconds (default 600)
#   -P         no peer
#   -k DIR     keep the maps, the outputs and the checker reports in DIR
#
# VORNA and VORNA_CHECK name the builder and the checker (default
# build/vorna and build/checker/vorna-check).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
seeds=1,2,3,4,5
only=
jobs=4
limit=600
peer=1
keep=
strict_areas=0
while getopts "saS:o:j:t:Pk:h" opt; do
  case $opt in
    s) seeds=1 only=bsp,don,pipes,polyobj,spd2_aard ;;
    a) strict_areas=1 ;;
    S) seeds=$OPTARG ;;
    o) only=$OPTARG ;;
    j) jobs=$OPTARG ;;
    t) limit=$OPTARG ;;
    P) peer=0 ;;
    k) keep=$OPTARG ;;
    *) sed -n '2,/^set -u/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
VORNA=$(realpath "${VORNA:-$root/build/vorna}")
VORNA_CHECK=$(realpath "${VORNA_CHECK:-$root/build/checker/vorna-check}")
[ -x "$VORNA" ] || { echo "wadc_sweep: no builder $VORNA" >&2; exit 2; }
[ -x "$VORNA_CHECK" ] || { echo "wadc_sweep: no checker $VORNA_CHECK" >&2; exit 2; }
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "wadc_sweep: -j takes a number" >&2; exit 2; }
[[ $limit =~ ^[1-9][0-9]*$ ]] || { echo "wadc_sweep: -t takes a number" >&2; exit 2; }
command -v wadccli > /dev/null ||
  { echo "wadc_sweep: wadccli missing (apt-get install --no-install-recommends wadc)" >&2; exit 77; }
if [ "$peer" = 1 ] && ! command -v zdbsp > /dev/null; then
  echo "wadc_sweep: zdbsp not installed; no peer columns" >&2
  peer=0
fi

if [ -n "$keep" ]; then
  mkdir -p "$keep" && work=$(realpath "$keep")
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/wadc_sweep.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  fi
gen_opts=(-j "$jobs")
[ -z "$only" ] || gen_opts+=(-o "$only")
"$here/wadc_maps.sh" "${gen_opts[@]}" "$work/maps" "$seeds" 2> "$work/maps.log" ||
  { cat "$work/maps.log" >&2; exit 2; }
[ -s "$work/maps/maps.txt" ] || { cat "$work/maps.log" >&2; echo "wadc_sweep: no maps" >&2; exit 2; }

# Builds one map with one builder and checks it.  Writes $work/res/<map>.<who>:
# "GLSSECTORS OPEN CONCAVE OTHER AREAS" and then the first other failure.
one() {
  local map=$1 who=$2
  local in=$work/maps/$map out=$work/out/${map%.wad}.$who.wad
  local base=$work/res/${map%.wad}.$who
  local cmd
  if [ "$who" = vorna ]; then cmd=("$VORNA" -noprog -normal "$in" -o "$out")
  else cmd=(zdbsp -g -o "$out" "$in"); fi
  timeout -k 5 "$limit" "${cmd[@]}" > "$base.build.log" 2>&1 < /dev/null
  local status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "- - - timeout -" > "$base"; return
  elif [ "$status" -ne 0 ]; then
    echo "- - - build-failed($status) -" > "$base"
    grep -m 1 -i error "$base.build.log" >> "$base"; return
  fi
  "$VORNA_CHECK" -v "$out" > "$base.check" 2>&1 < /dev/null
  local subs
  subs=$(python3 -B - "$out" "$here" <<'EOF'
import struct, sys
sys.path.insert(0, sys.argv[2])
import wadtool
_, lumps = wadtool.read_wad(sys.argv[1])
total = 0
for lev in wadtool.group_levels(lumps).values():
    kind = wadtool.gl_kind(lev)
    data = lev.get("GL_SSECT", b"")
    if kind in ("v1", "v2"):
        total += len(data) // 4
    elif kind == "v3":
        total += (len(data) - 4) // 8
    elif kind == "v5":
        total += len(data) // 8
print(total)
EOF
  ) || subs='?'
  awk -v subs="$subs" '
    function kind(s) {
      if (s ~ /subsector [0-9]+ is not closed/) return "open"
      if (s ~ /subsector [0-9]+ is (anticlockwise|not convex)/) return "concave"
      if (s ~ /the subsectors of sector [0-9]+ cover/) return "area"
      return "other"
    }
    /^    fail: / {
      s = substr($0, 11)
      if (match(s, /: [0-9]+ in all$/)) {
        n = substr(s, RSTART + 2) + 0; what = substr(s, 1, RSTART - 1)
        if (what == "GL subsectors not closed") total["open"] = n
        else if (what == "GL subsectors not convex and clockwise") total["concave"] = n
        else if (what == "sectors whose GL subsectors do not add up") total["area"] = n
        else extra += n - 3
        next
      }
      k = kind(s); shown[k]++
      if (k == "other" && first == "") first = s
      next
    }
    /^    \([0-9]+ more failures not stored\)/ { extra += substr($1, 2) + 0 }
    /file structure FAILED/ { if (first == "") first = "file structure failed"; extra++ }
    END {
      open = ("open" in total) ? total["open"] : shown["open"] + 0
      concave = ("concave" in total) ? total["concave"] : shown["concave"] + 0
      area = ("area" in total) ? total["area"] : shown["area"] + 0
      printf "%s %d %d %d %d\n%s\n", subs, open, concave, shown["other"] + extra, area, first
    }' "$base.check" > "$base"
}
export -f one
export VORNA VORNA_CHECK work limit here
mkdir -p "$work/res" "$work/out"

who=(vorna)
[ "$peer" = 1 ] && who+=(peer)
start=$(date +%s)
# The slowest map first, so that it does not finish alone at the end.
while read -r map _; do for w in "${who[@]}"; do echo "$map $w"; done; done < "$work/maps/maps.txt" |
  awk '{ print ($1 ~ /^choz/ ? 0 : 1), $0 }' | sort -s -k1,1n | cut -d' ' -f2- |
  xargs -P "$jobs" -L 1 bash -c 'one "$@"' _ &
runner=$!
wait "$runner"
runner=
secs=$(($(date +%s) - start))
[ -n "$keep" ] || rm -rf "$work/out"

echo "WadC maps, seeds $seeds: $(wc -l < "$work/maps/maps.txt") maps, built and checked in ${secs} s" \
  "($(grep -o 'skipped: .*' "$work/maps.log" || echo 'none skipped'))"
echo
if [ "$peer" = 1 ]; then
  echo "| map | seed | GL ssectors | open | non-convex | other | area sums | peer GL ssectors | peer open | peer non-convex | peer other | peer area sums |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
else
  echo "| map | seed | GL ssectors | open | non-convex | other | area sums |"
  echo "|---|---|---:|---:|---:|---:|---:|"
fi
declare -A sum
notes=()
bad=0
while read -r map example seed; do
  row="| ${example%.wl} | $seed |"
  for w in "${who[@]}"; do
    res=$work/res/${map%.wad}.$w
    if [ -s "$res" ]; then
      read -r s o c x a < "$res"
      note=$(sed -n 2p "$res")
    else
      s=- o=- c=- x=no-result a=- note=
    fi
    row+=" $s | $o | $c | $x | $a |"
    for k in s o c x a; do
      [[ ${!k} =~ ^[0-9]+$ ]] && sum[$w.$k]=$((${sum[$w.$k]:-0} + ${!k}))
    done
    [[ $x =~ ^[0-9]+$ ]] || sum[$w.broken]=$((${sum[$w.broken]:-0} + 1))
    [ -z "$note" ] || notes+=("- $w, $map: $note")
    if [ "$w" = vorna ] && { [ "$o" != 0 ] || [ "$c" != 0 ] || [ "$x" != 0 ] ||
                             { [ "$strict_areas" = 1 ] && [ "$a" != 0 ]; }; }; then bad=1; fi
  done
  echo "$row"
done < "$work/maps/maps.txt"
row="| total | |"
for w in "${who[@]}"; do
  row+=" ${sum[$w.s]:-0} | ${sum[$w.o]:-0} | ${sum[$w.c]:-0} | ${sum[$w.x]:-0}"
  [ -z "${sum[$w.broken]:-}" ] || row+=" (+${sum[$w.broken]} not built)"
  row+=" | ${sum[$w.a]:-0} |"
done
echo "$row"
if [ ${#notes[@]} -gt 0 ]; then
  echo
  echo "First other failure per map:"
  printf '%s\n' "${notes[@]}"
fi
exit "$bad"
