#!/bin/bash
# The golden table: hashes of what the builder writes for a fixed set of
# inputs and options, so that no change can quietly alter a tree, a message
# or a byte of the progress display.
#
#   golden.sh [options] [VORNA]
#
# VORNA defaults to $VORNA, then build/vorna.  Every entry of the table is
# rebuilt and its hashes compared with tools/golden.txt; the exit status is
# 0 when all of them match.
#
# Options:
#   -u       write the table anew from this builder instead of checking it
#   -t N     add "-threads N" to every build (N = 0: the option's default)
#   -j N     builds run at once (default: number of cores)
#   -s LIST  only the comma list of sets (default: every set)
#   -k DIR   keep inputs, outputs and logs in DIR
#
# An entry is one input built with one option set, run in a scratch folder
# as "vorna OPTIONS <input>.wad -o out.wad" (out.gwa for the gwa set) so
# that the messages name the same files on every machine.  Its line holds
# the exit status and the SHA-256 of the output file, of standard output and
# of standard error (which carries the progress display).
#
# Inputs: freedoom1, freedoom2 and freedm from /usr/share/games/doom, and
# two grids made by bigmap.py (grid5k: 5,000 lines, seed 1; grid20k: 20,000
# lines, seed 2).  Option sets: those of build_matrix.sh, and "warn"
# (-normal -warn), which shows the minor warnings too.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
table=$here/golden.txt

SETS=(default gwa v1 v3 v5 fast normal packsides noprune factor1 factor32 normal-v5 warn)
GRID_SETS=(default normal normal-v5 warn)
set_args() {
  case $1 in
    default|gwa) ;;
    v1) echo -v1 ;;
    v3) echo -v3 ;;
    v5) echo -v5 ;;
    fast) echo -fast ;;
    normal) echo -normal ;;
    packsides) echo -packsides ;;
    noprune) echo -noprune -keepsect ;;
    factor1) echo -factor 1 ;;
    factor32) echo -factor 32 ;;
    normal-v5) echo -normal -v5 ;;
    warn) echo -normal -warn ;;
  esac
}

# One entry: golden.sh --one DIR THREADS SET INPUT (THREADS "-" for none);
# prints its table line.
one() {
  local dir=$1 threads=$2 set=$3 input=$4
  local name work ext=wad
  name=$(basename "$input" .wad)
  [ "$set" = gwa ] && ext=gwa
  work="$dir/$set.$name"
  rm -rf "$work"
  mkdir -p "$work"
  ln -s "$input" "$work/$name.wad"
  local extra=()
  [ "$threads" != - ] && extra=(-threads "$threads")
  local status
  # shellcheck disable=SC2046
  (cd "$work" && "$VORNA" "${extra[@]}" $(set_args "$set") "$name.wad" \
     -o "out.$ext" > stdout.txt 2> stderr.txt < /dev/null)
  status=$?
  local out=missing
  [ -f "$work/out.$ext" ] && out=$(sha256sum < "$work/out.$ext" | cut -c1-64)
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$name" "$status" "$out" \
    "$(sha256sum < "$work/stdout.txt" | cut -c1-64)" \
    "$(sha256sum < "$work/stderr.txt" | cut -c1-64)"
  # Outputs are big; keep only what a failure needs to be looked into.
  [ -n "${GOLDEN_KEEP:-}" ] || rm -f "$work/out.$ext"
}

if [ "${1:-}" = --one ]; then
  shift
  one "$@"
  exit 0
fi

update=0
threads=
jobs=$(nproc 2>/dev/null || echo 2)
only=
keep=
while getopts "ut:j:s:k:h" opt; do
  case $opt in
    u) update=1 ;;
    t) threads=$OPTARG ;;
    j) jobs=$OPTARG ;;
    s) only=$OPTARG ;;
    k) keep=$OPTARG ;;
    *) sed -n '2,/^set -u/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
VORNA=${VORNA:-$root/build/vorna}
[ $# -ge 1 ] && VORNA=$1
v=$(command -v "$VORNA") || { echo "golden: no builder $VORNA" >&2; exit 2; }
VORNA=$(realpath "$v")
export VORNA
[ "$update" -eq 1 ] && [ -n "$threads$only" ] &&
  { echo "golden: -u writes the whole table from a default build" >&2; exit 2; }

if [ -n "$keep" ]; then
  mkdir -p "$keep" && dir=$(realpath "$keep")
  export GOLDEN_KEEP=1
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/golden.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
fi

iwad_dir=/usr/share/games/doom
mkdir -p "$dir/inputs"
python3 "$here/bigmap.py" --lines 5000 --seed 1 -o "$dir/inputs/grid5k.wad" > /dev/null || exit 2
python3 "$here/bigmap.py" --lines 20000 --seed 2 -o "$dir/inputs/grid20k.wad" > /dev/null || exit 2

wanted() {
  [ -z "$only" ] && return 0
  [[ ",$only," == *",$1,"* ]]
}

{
  for set in "${SETS[@]}"; do
    wanted "$set" || continue
    for w in freedoom1 freedoom2 freedm; do
      [ -f "$iwad_dir/$w.wad" ] || { echo "golden: no $iwad_dir/$w.wad" >&2; exit 2; }
      printf '%s %s\n' "$set" "$iwad_dir/$w.wad"
    done
  done
  for set in "${GRID_SETS[@]}"; do
    wanted "$set" || continue
    for g in grid5k grid20k; do printf '%s %s\n' "$set" "$dir/inputs/$g.wad"; done
  done
} > "$dir/entries" || exit 2

xargs -P "$jobs" -L 1 bash "${BASH_SOURCE[0]}" --one "$dir" "${threads:--}" \
  < "$dir/entries" | sort > "$dir/got.txt"

if [ "$update" -eq 1 ]; then
  {
    echo "# Written by tools/golden.sh -u; checked by tools/golden.sh."
    echo "# set	input	status	output	stdout	stderr (SHA-256)"
    cat "$dir/got.txt"
  } > "$table"
  echo "golden: wrote $(wc -l < "$dir/got.txt") entries to $table"
  exit 0
fi

# Only the entries that were run are compared.
grep -v '^#' "$table" | sort > "$dir/want.all"
cut -f1,2 "$dir/got.txt" > "$dir/keys"
awk -F '\t' 'NR == FNR { k[$1 "\t" $2] = 1; next } ($1 "\t" $2) in k' \
  "$dir/keys" "$dir/want.all" > "$dir/want.txt"
if diff "$dir/want.txt" "$dir/got.txt" > "$dir/diff.txt"; then
  echo "golden: $(wc -l < "$dir/got.txt") entries match${threads:+ (-threads $threads)}"
  exit 0
fi
echo "golden: MISMATCH${threads:+ (-threads $threads)} (< table, > this build):"
cat "$dir/diff.txt"
[ -n "$keep" ] || echo "golden: rerun with -k DIR to keep the logs"
exit 1
