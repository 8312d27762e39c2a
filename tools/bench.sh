#!/bin/bash
# Whole-program speed and memory of the builder beside the peer (the Debian
# package zdbsp, when installed), on the freedoom IWADs, on generated grid
# levels and on the WadC example maps, printed as a Markdown table.
#
#   bench.sh [options] [VORNA]
#
# VORNA defaults to $VORNA, then build/vorna.  For every input and core set
# the two builds alternate, A B A B: `vorna -normal IN -o OUT` and
# `zdbsp -g -o OUT IN` (every node lump rebuilt, GL nodes included), one
# pair after the other.  The table shows per input and core set the median
# wall time and CPU time (user + system) of each, the medians of the per-pair
# ratios vorna / peer (above 1: vorna is slower), and the peak resident
# memory (the largest "Maximum resident set size" of /usr/bin/time -v).
#
# Options:
#   -n N       pairs per input and core set (default 3; -r is the same)
#   -c SETS    core sets for the IWADs, the grids and -w inputs, separated
#              by ":": "all" (not pinned) or a taskset list
#              (default "all:0,1:0")
#   -C SETS    core sets for the WadC maps (default "all")
#   -i IWAD    an IWAD (repeatable; default the three freedoom IWADs;
#              -i none for no IWAD)
#   -l LIST    comma list of line counts of generated grid levels
#              (default 5000,20000,50000; "" for none)
#   -w WAD     another input (repeatable)
#   -W         no WadC maps (they are included when wadccli is installed)
#   -S SEEDS   seeds of the random WadC maps (default 1)
#   -t SECS    a run that takes longer is stopped and shown as "timeout"
#              (default 300)
#   -P         no peer, vorna alone
#   -k DIR     keep inputs and logs in DIR
#
# Wall time is taken around each run, CPU time and memory come from
# /usr/bin/time -v.  Run it on a quiet machine.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
pairs=3
core_sets=all:0,1:0
wadc_sets=all
line_counts=5000,20000,50000
extra=()
iwads=()
wadc=1
seeds=1
limit=300
peer=1
keep=
usage() { sed -n '2,/^set -u/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
while getopts "n:r:c:C:i:l:w:WS:t:Pk:h" opt; do
  case $opt in
    n | r) pairs=$OPTARG ;;
    c) core_sets=$OPTARG ;;
    C) wadc_sets=$OPTARG ;;
    i) iwads+=("$OPTARG") ;;
    l) line_counts=$OPTARG ;;
    w) extra+=("$OPTARG") ;;
    W) wadc=0 ;;
    S) seeds=$OPTARG ;;
    t) limit=$OPTARG ;;
    P) peer=0 ;;
    k) keep=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
VORNA=${1:-${VORNA:-$root/build/vorna}}
v=$(command -v "$VORNA") || { echo "bench: no builder $VORNA" >&2; exit 2; }
VORNA=$(realpath "$v")
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time missing (Debian package time)" >&2; exit 2; }
[[ $pairs =~ ^[1-9][0-9]*$ ]] || { echo "bench: -n takes a number" >&2; exit 2; }
[[ $limit =~ ^[1-9][0-9]*$ ]] || { echo "bench: -t takes a number of seconds" >&2; exit 2; }
for set in ${core_sets//:/ } ${wadc_sets//:/ }; do
  [ "$set" = all ] || [[ $set =~ ^[0-9]+([-,][0-9]+)*$ ]] || { echo "bench: bad core set $set" >&2; exit 2; }
done
if [ "$peer" = 1 ] && ! command -v zdbsp > /dev/null; then
  echo "bench: zdbsp not installed; vorna alone" >&2
  peer=0
fi
if [ "$wadc" = 1 ] && ! command -v wadccli > /dev/null; then
  echo "bench: wadccli not installed; no WadC maps" >&2
  wadc=0
fi
if [ ${#iwads[@]} -eq 0 ]; then
  iwads=(/usr/share/games/doom/freedoom1.wad /usr/share/games/doom/freedoom2.wad
    /usr/share/games/doom/freedm.wad)
elif [ "${iwads[*]}" = none ]; then
  iwads=()
fi

if [ -n "$keep" ]; then
  mkdir -p "$keep" && work=$(realpath "$keep")
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

# "INPUT CORESETS" per line.
plan=()
for w in "${iwads[@]}" "${extra[@]}"; do
  [ -f "$w" ] || { echo "bench: no input $w" >&2; exit 2; }
  plan+=("$(realpath "$w") $core_sets")
done
if [ -n "$line_counts" ]; then
  IFS=, read -r -a counts <<< "$line_counts"
  for n in "${counts[@]}"; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "bench: bad line count $n" >&2; exit 2; }
    python3 "$here/bigmap.py" --lines "$n" -o "$work/grid$n.wad" > /dev/null ||
      { echo "bench: cannot generate grid$n.wad" >&2; exit 1; }
    plan+=("$work/grid$n.wad $core_sets")
  done
fi
if [ "$wadc" = 1 ]; then
  "$here/wadc_maps.sh" "$work/wadc" "$seeds" 2> "$work/wadc.log" ||
    { cat "$work/wadc.log" >&2; echo "bench: WadC maps failed" >&2; exit 1; }
  while read -r file _; do plan+=("$work/wadc/$file $wadc_sets"); done < "$work/wadc/maps.txt"
fi

# Runs one build; sets R_WALL R_CPU R_KB, or R_WALL=timeout / failed(N).
measure() {
  local cores=$1 log=$2
  shift 2
  local pin=()
  [ "$cores" = all ] || pin=(taskset -c "$cores")
  local t0=$EPOCHREALTIME
  "${pin[@]}" /usr/bin/time -v -o "$log.time" timeout -k 5 "$limit" "$@" > "$log" 2>&1 < /dev/null
  local status=$? t1=$EPOCHREALTIME
  R_CPU="" R_KB=""
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then R_WALL=timeout; return; fi
  if [ "$status" -ne 0 ]; then R_WALL="failed($status)"; return; fi
  R_WALL=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  R_CPU=$(awk -F': ' '/User time|System time/ { t += $2 } END { printf "%.2f", t }' "$log.time")
  R_KB=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log.time")
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
num() { awk -v x="$1" -v f="$2" 'BEGIN { if (x == "") print "-"; else printf f, x }'; }

cpu=$(grep -m 1 '^model name' /proc/cpuinfo | sed 's/.*: //')
mem=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: nproc $(nproc) ($(grep -c '^processor' /proc/cpuinfo) in all), $cpu, $mem, $(uname -sr)"
echo "Builder: $VORNA ($("$VORNA" 2>/dev/null | grep -m 1 '\*\*\*\*' | sed 's/^\*\*\*\* *//; s/ *\*\*\*\*$//'))"
[ "$peer" = 1 ] && echo "Peer: zdbsp -g ($(zdbsp -V 2>&1 | head -n 1))"
echo "$pairs pair(s) per row, alternating vorna and peer; times are medians, ratios the medians of the per-pair ratios vorna / peer; timeout $limit s."
echo
echo "| input | levels | linedefs | cores | vorna s | peer s | wall ratio | vorna CPU s | peer CPU s | CPU ratio | vorna MB | peer MB |"
echo "|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"
failed=0
for entry in "${plan[@]}"; do
  read -r input sets <<< "$entry"
  info=$(python3 "$here/wadtool.py" inspect "$input" 2>&1) ||
    { echo "bench: $info" >&2; failed=1; continue; }
  levels=$(grep -c . <<< "$info")
  lines=$(sed -n 's/.* linedefs=\([0-9]*\).*/\1/p' <<< "$info" | awk '{ t += $1 } END { print t }')
  name=$(basename "$input")
  for cores in ${sets//:/ }; do
    vw=() pw=() vc=() pc=() wr=() cr=() vkb=0 pkb=0 vbad="" pbad=""
    for ((i = 0; i < pairs; i++)); do
      log=$work/${name%.wad}.c${cores//,/_}.$i
      if [ -z "$vbad" ]; then
        measure "$cores" "$log.vorna" "$VORNA" -noprog -normal "$input" -o "$work/out.wad"
        if [[ $R_WALL =~ ^[0-9] ]]; then
          vw+=("$R_WALL") vc+=("$R_CPU"); [ "$R_KB" -gt "$vkb" ] && vkb=$R_KB
        else vbad=$R_WALL; fi
        rm -f "$work/out.wad"
      fi
      v_wall=$R_WALL v_cpu=$R_CPU
      [ -n "$vbad" ] && v_wall=
      if [ "$peer" = 1 ] && [ -z "$pbad" ]; then
        measure "$cores" "$log.peer" zdbsp -g -o "$work/out.wad" "$input"
        if [[ $R_WALL =~ ^[0-9] ]]; then
          pw+=("$R_WALL") pc+=("$R_CPU"); [ "$R_KB" -gt "$pkb" ] && pkb=$R_KB
          if [ -n "$v_wall" ]; then
            wr+=("$(awk -v a="$v_wall" -v b="$R_WALL" 'BEGIN { if (b > 0) printf "%.4f", a / b }')")
            # CPU times come in hundredths: below 0.05 s their ratio says nothing.
            cr+=("$(awk -v a="$v_cpu" -v b="$R_CPU" 'BEGIN { if (a >= 0.05 && b >= 0.05) printf "%.4f", a / b }')")
          fi
        else pbad=$R_WALL; fi
        rm -f "$work/out.wad"
      fi
      [ -n "$vbad" ] && { [ "$peer" = 0 ] || [ -n "$pbad" ]; } && break
    done
    [ -n "$vbad" ] && [ "$vbad" != timeout ] && failed=1
    cell_v=$(printf '%s\n' "${vw[@]}" | grep . | median) cell_p=$(printf '%s\n' "${pw[@]}" | grep . | median)
    cell_vc=$(printf '%s\n' "${vc[@]}" | grep . | median) cell_pc=$(printf '%s\n' "${pc[@]}" | grep . | median)
    cell_wr=$(printf '%s\n' "${wr[@]}" | grep . | median) cell_cr=$(printf '%s\n' "${cr[@]}" | grep . | median)
    vs=$(num "$cell_v" %.2f) ps=$(num "$cell_p" %.2f)
    [ -n "$vbad" ] && vs=$([ "$vbad" = timeout ] && echo "timeout (>$limit s)" || echo "$vbad")
    [ -n "$pbad" ] && ps=$([ "$pbad" = timeout ] && echo "timeout (>$limit s)" || echo "$pbad")
    [ "$peer" = 0 ] && ps=-
    vmb=$([ "$vkb" -gt 0 ] && num "$((vkb))" %d | awk '{ printf "%.1f", $1 / 1024 }' || echo -)
    pmb=$([ "$pkb" -gt 0 ] && num "$((pkb))" %d | awk '{ printf "%.1f", $1 / 1024 }' || echo -)
    echo "| $name | $levels | $lines | $cores | $vs | $ps | $(num "$cell_wr" %.2f) |" \
      "$(num "$cell_vc" %.2f) | $(num "$cell_pc" %.2f) | $(num "$cell_cr" %.2f) | $vmb | $pmb |"
  done
done
exit "$failed"
