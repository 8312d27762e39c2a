#!/bin/bash
# Whole-program speed and memory of the builder on the freedoom IWADs and on
# generated big levels, printed as a Markdown table.
#
#   bench.sh [options] [VORNA]
#
# VORNA defaults to $VORNA, then build/vorna.  Runs are one after the other,
# so that they do not disturb each other; pin them with taskset to measure a
# smaller machine.
#
# Options:
#   -r N       runs per input; the table shows the fastest (default 1)
#   -l LIST    comma list of line counts of the generated levels
#              (default 1000,5000,20000,50000; "" for none)
#   -w WAD     another input (repeatable), e.g. a map of the BSP benchmark
#   -i IWAD    an IWAD (repeatable; default the three freedoom IWADs)
#   -k DIR     keep inputs, outputs and logs in DIR
#
# Each input is built twice: with no option (IWAD levels keep their normal
# nodes and get GL nodes) and with -normal (every node lump rebuilt).  Wall
# time and peak resident memory come from /usr/bin/time.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
runs=1
line_counts=1000,5000,20000,50000
extra=()
iwads=()
keep=
while getopts "r:l:w:i:k:h" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    l) line_counts=$OPTARG ;;
    w) extra+=("$OPTARG") ;;
    i) iwads+=("$OPTARG") ;;
    k) keep=$OPTARG ;;
    *) sed -n '2,/^set -u/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
VORNA=${1:-${VORNA:-$root/build/vorna}}
v=$(command -v "$VORNA") || { echo "bench: no builder $VORNA" >&2; exit 2; }
VORNA=$(realpath "$v")
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time missing (Debian package time)" >&2; exit 2; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench: -r takes a number" >&2; exit 2; }
[ ${#iwads[@]} -gt 0 ] || iwads=(/usr/share/games/doom/freedoom1.wad
  /usr/share/games/doom/freedoom2.wad /usr/share/games/doom/freedm.wad)

if [ -n "$keep" ]; then
  mkdir -p "$keep" && work=$(realpath "$keep")
else
  work=$(mktemp -d /tmp/bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

inputs=("${iwads[@]}")
IFS=, read -r -a counts <<< "$line_counts"
for n in "${counts[@]}"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "bench: bad line count $n" >&2; exit 2; }
  python3 "$here/bigmap.py" --lines "$n" -o "$work/grid$n.wad" > /dev/null ||
    { echo "bench: cannot generate grid$n.wad" >&2; exit 1; }
  inputs+=("$work/grid$n.wad")
done
inputs+=("${extra[@]}")

# Prints "SECONDS KILOBYTES" of the fastest of $runs builds, or "FAIL N".
measure() {
  local input=$1 tag=$2
  shift 2
  local best_s= best_kb=0 i
  for ((i = 0; i < runs; i++)); do
    local log="$work/$(basename "$input" .wad).$tag.log"
    /usr/bin/time -f '%e %M' -o "$work/time" \
      "$VORNA" -noprog "$@" "$input" -o "$work/out.wad" > "$log" 2>&1 < /dev/null
    local status=$?
    if [ "$status" -ne 0 ]; then echo "FAIL $status"; return; fi
    local s kb
    read -r s kb < <(tail -n 1 "$work/time")
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
      best_s=$s
    fi
    [ "$kb" -gt "$best_kb" ] && best_kb=$kb
  done
  echo "$best_s $best_kb"
}

cell() {
  if [ "$1" = FAIL ]; then printf 'failed (status %s) | |' "$2"
  else awk -v s="$1" -v kb="$2" 'BEGIN { printf "%.2f | %.1f |", s, kb / 1024 }'; fi
}

cpu=$(grep -m 1 '^model name' /proc/cpuinfo | sed 's/.*: //')
mem=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
echo "Machine: $(nproc) cores available ($(grep -c '^processor' /proc/cpuinfo) in all), $cpu, $mem, $(uname -sr)"
echo "Builder: $VORNA ($("$VORNA" 2>/dev/null | grep -m 1 '\*\*\*\*' | sed 's/^\*\*\*\* *//; s/ *\*\*\*\*$//'))"
echo "Fastest of $runs run(s); peak memory is the maximum resident set."
echo
echo "| input | levels | linedefs | default: s | default: MB | -normal: s | -normal: MB |"
echo "|---|---:|---:|---:|---:|---:|---:|"
failed=0
for input in "${inputs[@]}"; do
  info=$(python3 "$here/wadtool.py" inspect "$input" 2>&1) ||
    { echo "bench: $info" >&2; failed=1; continue; }
  levels=$(wc -l <<< "$info")
  lines=$(sed -n 's/.* linedefs=\([0-9]*\).*/\1/p' <<< "$info" | awk '{ t += $1 } END { print t }')
  d=$(measure "$input" default)
  n=$(measure "$input" normal -normal)
  [[ $d == FAIL* || $n == FAIL* ]] && failed=1
  # shellcheck disable=SC2086
  echo "| $(basename "$input") | $levels | $lines | $(cell $d) $(cell $n)"
done
exit "$failed"
