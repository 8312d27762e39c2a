#!/bin/bash
# Generates every WadC example map into OUTDIR, as test input for the
# builder: a level written by a program, not by a map editor.
#
#   wadc_maps.sh [options] OUTDIR [SEEDS]
#
# SEEDS is a comma list of random seeds (default 1,2).  An example that uses
# randomness (its WAD differs between two seeds) is generated once per seed
# as OUTDIR/<example>.s<seed>.wad; any other is generated once, as
# OUTDIR/<example>.wad.  Examples that fail to generate are skipped and
# named on stderr.  OUTDIR/maps.txt lists the files made, one a line,
# "<file> <example> <seed|->", in a fixed order.
#
# Options:
#   -a         also the examples in the beta/ and old/ folders (named
#              beta_<name>, old_<name>, beta_old_<name>)
#   -e DIR     the examples (default /usr/share/doc/wadc/examples); they are
#              copied to a scratch folder, since wadccli writes beside them
#   -j N       generate N at a time (default 4)
#   -o LIST    only these examples (comma list of names, as in the file
#              names made)
#   -t SECS    give up on an example after SECS seconds (default 120)
#
# Needs wadccli (Debian package wadc:
# apt-get install --no-install-recommends wadc).
set -u
all=0
examples=/usr/share/doc/wadc/examples
jobs=4
limit=120
only=
while getopts "ae:j:o:t:h" opt; do
  case $opt in
    a) all=1 ;;
    e) examples=$OPTARG ;;
    j) jobs=$OPTARG ;;
    o) only=,$OPTARG, ;;
    t) limit=$OPTARG ;;
    *) sed -n '2,/^set -u/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] && [ $# -le 2 ] || { sed -n '2,/^set -u/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
out=$1
seeds=${2:-1,2}
IFS=, read -r -a seed_list <<< "$seeds"
for s in "${seed_list[@]}"; do
  [[ $s =~ ^[0-9]+$ ]] || { echo "wadc_maps: bad seed $s" >&2; exit 2; }
done
[ ${#seed_list[@]} -gt 0 ] || { echo "wadc_maps: no seed" >&2; exit 2; }
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "wadc_maps: -j takes a number" >&2; exit 2; }
[[ $limit =~ ^[1-9][0-9]*$ ]] || { echo "wadc_maps: -t takes a number" >&2; exit 2; }
command -v wadccli > /dev/null ||
  { echo "wadc_maps: wadccli missing (apt-get install --no-install-recommends wadc)" >&2; exit 2; }
[ -d "$examples" ] || { echo "wadc_maps: no folder $examples" >&2; exit 2; }
mkdir -p "$out" && out=$(realpath "$out") || exit 2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/wadc_maps.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM HUP
cp -r "$examples" "$scratch/src"
chmod -R u+w "$scratch/src"

# "<path relative to the examples> <name>", sorted so the order is fixed.
list=()
while IFS= read -r rel; do
  name=${rel%.wl}
  name=${name//\//_}
  [ -z "$only" ] || [[ $only == *",$name,"* ]] || continue
  list+=("$rel $name")
done < <(cd "$scratch/src" && if [ "$all" = 1 ]; then find . -name '*.wl'; else find . -maxdepth 1 -name '*.wl'; fi |
  sed 's|^\./||' | LC_ALL=C sort)

# The probe seed tells a random example from a fixed one: the first seed
# and another one.  wadccli exits 0 even when it cannot save, so success is
# its "wrote wad successfully" and a non-empty file.
probe=${seed_list[1]:-$((seed_list[0] + 1))}
gen() {  # REL NAME SEED OUTFILE
  local rel=$1 seed=$3 file=$4
  (cd "$scratch/src/$(dirname "$rel")" &&
    timeout "$limit" wadccli -nosrc -o "$file" --seed="$seed" "$(basename "$rel")" \
      > "$file.log" 2>&1 < /dev/null) &&
    grep -q 'wrote wad successfully' "$file.log" && [ -s "$file" ]
}
export -f gen
export scratch limit

# Pass 1: every example with the first seed and the probe seed.
mkdir -p "$scratch/gen"
for entry in "${list[@]}"; do
  read -r rel name <<< "$entry"
  for s in "${seed_list[0]}" "$probe"; do
    echo "$rel $name $s $scratch/gen/$name.s$s.wad"
  done
done | xargs -P "$jobs" -L 1 bash -c 'gen "$@" || true' _

# Pass 2: the remaining seeds of the random ones.
random=()
for entry in "${list[@]}"; do
  read -r rel name <<< "$entry"
  a=$scratch/gen/$name.s${seed_list[0]}.wad b=$scratch/gen/$name.s$probe.wad
  if [ -s "$a" ] && [ -s "$b" ] && ! cmp -s "$a" "$b"; then random+=("$name"); fi
done
for entry in "${list[@]}"; do
  read -r rel name <<< "$entry"
  [[ " ${random[*]} " == *" $name "* ]] || continue
  for s in "${seed_list[@]}"; do
    [ -s "$scratch/gen/$name.s$s.wad" ] || echo "$rel $name $s $scratch/gen/$name.s$s.wad"
  done
done | xargs -P "$jobs" -L 1 bash -c 'gen "$@" || true' _

: > "$out/maps.txt"
skipped=()
for entry in "${list[@]}"; do
  read -r rel name <<< "$entry"
  if [[ " ${random[*]} " == *" $name "* ]]; then
    for s in "${seed_list[@]}"; do
      if [ -s "$scratch/gen/$name.s$s.wad" ]; then
        cp "$scratch/gen/$name.s$s.wad" "$out/$name.s$s.wad"
        echo "$name.s$s.wad $rel $s" >> "$out/maps.txt"
      else
        skipped+=("$rel(seed $s)")
      fi
    done
  elif [ -s "$scratch/gen/$name.s${seed_list[0]}.wad" ]; then
    cp "$scratch/gen/$name.s${seed_list[0]}.wad" "$out/$name.wad"
    echo "$name.wad $rel -" >> "$out/maps.txt"
  else
    skipped+=("$rel")
  fi
done
echo "wadc_maps: $(wc -l < "$out/maps.txt") maps in $out; random: ${random[*]:-none}" >&2
[ ${#skipped[@]} -eq 0 ] || echo "wadc_maps: failed to generate, skipped: ${skipped[*]}" >&2
exit 0
