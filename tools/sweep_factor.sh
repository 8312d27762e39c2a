#!/bin/bash
# Builds the freedoom IWADs with -normal at every -factor 1..32 in every GL
# version and checks each output with vorna-check: the split cost must
# never make a tree the checker rejects.  The checker tries no sight lines
# against REJECT (-nosight): the tree does not change that lump, and
# freedoom1 E1M6 fails them whatever the tree.
#
#   sweep_factor.sh [options]
#
# Prints one line per failing level, "IWAD LEVEL factor F vN: <checker
# line>" (or the builder's exit status when the build itself fails), then a
# summary.  Exits 1 when anything failed.
#
# Options:
#   -s         a small sample for CI (freedm.wad, four factor/version pairs)
#   -j N       N builds at a time (default 4)
#   -i IWAD    an input (repeatable; default the three freedoom IWADs)
#   -f LIST    comma list of factors (default 1..32)
#   -V LIST    comma list of GL versions (default 1,2,3,5)
#   -k DIR     keep every output's verbose checker report in DIR
#   -a ARGS    more builder options for every build, as one word split at
#              spaces (e.g. -a "-optimise segs -threads 2")
#
# VORNA and VORNA_CHECK name the builder and the checker (default
# build/vorna and build/checker/vorna-check).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
jobs=4
iwads=()
factors=$(seq -s, 1 32)
versions=1,2,3,5
sample=0
keep=
extra=
while getopts "sj:i:f:V:k:a:h" opt; do
  case $opt in
    s) sample=1 ;;
    j) jobs=$OPTARG ;;
    i) iwads+=("$OPTARG") ;;
    f) factors=$OPTARG ;;
    V) versions=$OPTARG ;;
    k) keep=$OPTARG ;;
    a) extra=$OPTARG ;;
    *) sed -n '2,/^set -u/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
VORNA=$(realpath "${VORNA:-$root/build/vorna}")
VORNA_CHECK=$(realpath "${VORNA_CHECK:-$root/build/checker/vorna-check}")
[ -x "$VORNA" ] || { echo "sweep_factor: no builder $VORNA" >&2; exit 2; }
[ -x "$VORNA_CHECK" ] || { echo "sweep_factor: no checker $VORNA_CHECK" >&2; exit 2; }
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "sweep_factor: -j takes a number" >&2; exit 2; }
doom=/usr/share/games/doom
[ ${#iwads[@]} -gt 0 ] || iwads=("$doom/freedoom1.wad" "$doom/freedoom2.wad" "$doom/freedm.wad")

# Each job: "IWAD FACTOR VERSION".
combos=()
if [ "$sample" = 1 ]; then
  [ -f "$doom/freedm.wad" ] || { echo "sweep_factor: no $doom/freedm.wad" >&2; exit 2; }
  combos=("$doom/freedm.wad 1 5" "$doom/freedm.wad 7 2" "$doom/freedm.wad 20 1" "$doom/freedm.wad 32 3")
else
  IFS=, read -r -a flist <<< "$factors"
  IFS=, read -r -a vlist <<< "$versions"
  for f in "${flist[@]}"; do
    [[ $f =~ ^[0-9]+$ ]] || { echo "sweep_factor: bad factor $f" >&2; exit 2; }
  done
  for v in "${vlist[@]}"; do
    [[ $v =~ ^[1235]$ ]] || { echo "sweep_factor: bad GL version $v" >&2; exit 2; }
  done
  for iwad in "${iwads[@]}"; do
    [ -f "$iwad" ] || { echo "sweep_factor: no input $iwad" >&2; exit 2; }
    for f in "${flist[@]}"; do
      for v in "${vlist[@]}"; do combos+=("$(realpath "$iwad") $f $v"); done
    done
  done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sweep_factor.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The builds run in the background so that a signal is handled at once; it
# stops them before the scratch folder goes.
kill_tree() { local p; for p in $(pgrep -P "$1"); do kill_tree "$p"; done; kill "$1" 2> /dev/null; }
trap '[ -z "${runner:-}" ] || kill_tree "$runner"; exit 130' INT TERM HUP
[ -z "$keep" ] || mkdir -p "$keep"

# Writes $work/res/<tag>: one line per failing level, then "passed N".
one() {
  local iwad=$1 f=$2 v=$3
  local tag
  tag=$(basename "$iwad" .wad).f$f.v$v
  local dir=$work/run/$tag
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  "$VORNA" -noprog -normal -factor "$f" "-v$v" $extra "$iwad" -o "$dir/out.wad" \
    > "$dir/build.log" 2>&1 < /dev/null
  local status=$?
  if [ "$status" -ne 0 ]; then
    echo "$(basename "$iwad") - factor $f v$v: build failed with status $status:" \
      "$(grep -m 1 -i 'error' "$dir/build.log")" > "$work/res/$tag"
  else
    "$VORNA_CHECK" -v -nosight "$dir/out.wad" > "$dir/check.log" 2>&1 < /dev/null
    status=$?
    awk -v iwad="$(basename "$iwad")" -v f="$f" -v v="$v" -v st="$status" '
      / levels, [0-9]+ passed, / { levels = $4 }
      /^[^ ]+ .* FAIL:/ && $1 !~ /:$/ {
        line = $0; sub(/^[^ ]+ +/, "", line); gsub(/  +/, " ", line)
        printf "%s %s factor %s v%s: %s\n", iwad, $1, f, v, line; bad++
      }
      /file structure FAILED/ { printf "%s - factor %s v%s: file structure failed\n", iwad, f, v; bad++ }
      END {
        if (!bad && st != 0) printf "%s - factor %s v%s: checker exit %s\n", iwad, f, v, st
        printf "passed %d\n", levels
      }' "$dir/check.log" > "$work/res/$tag"
    [ -z "$keep" ] || cp "$dir/check.log" "$keep/$tag.txt"
  fi
  rm -rf "$dir"
}
export -f one
export VORNA VORNA_CHECK work keep extra
mkdir -p "$work/res" "$work/run"

start=$(date +%s)
printf '%s\n' "${combos[@]}" | xargs -P "$jobs" -L 1 bash -c 'one "$@"' _ &
runner=$!
wait "$runner"
runner=
secs=$(($(date +%s) - start))

builds=0 levels=0 failed_builds=0 failures=0
for c in "${combos[@]}"; do
  read -r iwad f v <<< "$c"
  res=$work/res/$(basename "$iwad" .wad).f$f.v$v
  builds=$((builds + 1))
  if [ ! -s "$res" ]; then
    echo "$(basename "$iwad") - factor $f v$v: no result"
    failed_builds=$((failed_builds + 1)); continue
  fi
  n=$(sed -n 's/^passed //p' "$res"); levels=$((levels + ${n:-0}))
  bad=$(grep -vc '^passed ' "$res")
  if [ "$bad" -gt 0 ]; then
    grep -v '^passed ' "$res"
    failed_builds=$((failed_builds + 1))
    failures=$((failures + bad))
  fi
done
echo "sweep_factor: $builds builds ($levels levels passed) in ${secs} s;" \
  "$failures failing level(s) in $failed_builds build(s)"
[ "$failed_builds" -eq 0 ]
