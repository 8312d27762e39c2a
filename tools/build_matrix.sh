#!/bin/bash
# Builds the freedoom IWADs with every option set, checks every output with
# the checker, then plays the outputs on the real engines.
#
#   build_matrix.sh [options] [VORNA [CHECK]]
#
# VORNA and CHECK default to the environment variables of those names, then
# to build/vorna and build/checker/vorna-check.
#
# Options:
#   -i IWAD  an IWAD to build (repeatable; default freedoom1.wad, freedoom2.wad
#            and freedm.wad in /usr/share/games/doom)
#   -j N     parallel builds and checks (default: number of cores); the
#            engines run four times as many at once
#   -o DIR   keep outputs and logs in DIR (default: a temporary directory)
#   -E       builds and checks only, no engines
#   -L LIST  comma list of levels for the engines (default: every level);
#            each output plays those of the list it has
#   -t SECS  timeout of one engine run (default 60)
#   -A LIST  comma list of engines (choc, crispy, dsda, woof) that play
#            every level even under -L
#   -W LIST  comma list of IWAD base names whose outputs woof-doom plays
#            (default freedoom1,freedoom2; "" for none)
#   -O       also the sets optsegs and optdepth (-normal -optimise segs /
#            depth), their outputs played like those of "normal"
#
# Option sets, each built from every IWAD (outputs DIR/SET/IWAD.wad):
#   default   -o out.wad          gwa       -o out.gwa (checked with the IWAD)
#   v1 v3 v5  -v1 / -v3 / -v5     fast      -fast
#   normal    -normal             packsides -packsides
#   noprune   -noprune -keepsect  factor1   -factor 1    factor32  -factor 32
#   normal-v5 -normal -v5
#   optsegs   -normal -optimise segs    optdepth  -normal -optimise depth (-O)
# Engines: chocolate-doom, crispy-doom, dsda-doom (software) and woof-doom
# on the "normal" outputs, dsda-doom and woof-doom expecting "ZNOD" on
# "normal-v5", dsda-doom OpenGL with an MBF21 demo expecting GL nodes of
# version 2 on "default"; every level of each output.
# Exit status 0 when every build, check and engine run passed.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

SETS=(default gwa v1 v3 v5 fast normal packsides noprune factor1 factor32 normal-v5)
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
    optsegs) echo -normal -optimise segs ;;
    optdepth) echo -normal -optimise depth ;;
  esac
}

# The node forms each set must write, as "nodes gl" of wadtool.py inspect:
# the IWADs' levels all fit the 16-bit formats, so only -v5 gives "ZNOD".
set_forms() {
  case $1 in
    gwa) echo "none v2" ;;
    v1) echo "normal v1" ;;
    v3) echo "normal v3" ;;
    v5) echo "normal v5" ;;
    normal-v5) echo "znod v5" ;;
    *) echo "normal v2" ;;
  esac
}

# Every level of the IWAD is in the output with the forms of its set.
check_forms() {
  local set=$1 iwad=$2 dst=$3
  local want got
  want=$(set_forms "$set")
  got=$(python3 "$here/wadtool.py" inspect "$dst" 2>&1) || { echo "$got"; return 1; }
  local levels_in levels_out
  levels_in=$(python3 "$here/wadtool.py" levels "$iwad" | tr '\n' ' ')
  levels_out=$(cut -d' ' -f1 <<< "$got" | tr '\n' ' ')
  if [ "$levels_in" != "$levels_out" ]; then
    echo "levels [$levels_out] instead of [$levels_in]"; return 1
  fi
  awk -v want="$want" '{
      n = $2; g = $6; sub("nodes=", "", n); sub("gl=", "", g)
      if (n " " g != want) { print $1 " has nodes " n ", GL " g " instead of " want; exit 1 }
    }' <<< "$got"
}

# Where the builder keeps a level's own lumps (its normal nodes and BLOCKMAP
# when they exist and -normal is not given), the checker also sees the
# IWAD's own faults.  Prints how many failing levels fail exactly as they do
# in the IWAD itself; when some other level fails, prints its line and
# returns 1.
# Levels listed in matrix_known.txt for this set and IWAD pass when their
# line is exactly the listed one; they are counted as inherited as well.
own_faults() {
  local log=$1 baseline=$2 set=$3 base=$4
  local known="$here/matrix_known.txt"
  awk -F '\t' -v set="$set" -v iwad="$base" '
    FILENAME == ARGV[1] {
      if ($0 !~ /^#/ && $1 == set && $2 == iwad) known[$3] = 1
      next
    }
    FILENAME == ARGV[2] { if (match($0, /FAIL: /)) base[substr($0, 1, 8)] = substr($0, RSTART); next }
    match($0, /FAIL: /) {
      line = substr($0, RSTART)
      if (base[substr($0, 1, 8)] == line || (line in known)) own++
      else if (first == "") first = $0
    }
    END { if (first != "") { print first; exit 1 } print own + 0 }' "$known" "$baseline" "$log"
}

# One build and check: build_matrix.sh --build-one OUT SET IWAD
build_one() {
  local out=$1 set=$2 iwad=$3
  # shellcheck source=/dev/null
  source "$out/settings"
  local base ext=wad
  base=$(basename "$iwad" .wad)
  [ "$set" = gwa ] && ext=gwa
  local dst="$out/$set/$base.$ext" log="$out/$set/$base.build.log"
  local res="$out/res/$set.$base"
  mkdir -p "$out/$set"
  local t0 t1 status
  t0=$(date +%s.%N)
  # -noprog only keeps the progress percentages out of the log.
  # shellcheck disable=SC2046
  "$VORNA" -noprog $(set_args "$set") "$iwad" -o "$dst" > "$log" 2>&1 < /dev/null
  status=$?
  t1=$(date +%s.%N)
  local secs
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')
  if [ "$status" -ne 0 ]; then
    echo "FAIL build exit status $status ($(tail -n 1 "$log")) ${secs}s" > "$res"; return
  fi
  if [ ! -s "$dst" ]; then
    echo "FAIL build wrote no $dst ${secs}s" > "$res"; return
  fi
  local check_log="$out/$set/$base.check.log"
  if [ "$set" = gwa ]; then
    "$CHECK" "$iwad" "$dst" > "$check_log" 2>&1 < /dev/null
  else
    "$CHECK" "$dst" > "$check_log" 2>&1 < /dev/null
  fi
  status=$?
  local inherited=0 first
  first=$(grep -m 1 FAIL "$check_log" || tail -n 1 "$check_log")
  if [ "$status" -eq 1 ]; then
    if inherited=$(own_faults "$check_log" "$out/baseline.$base.log" "$set" "$base"); then
      status=0
    else
      first=$inherited
    fi
  fi
  if [ "$status" -ne 0 ]; then
    echo "FAIL check exit status $status ($first) ${secs}s" > "$res"
    return
  fi
  local forms
  if ! forms=$(check_forms "$set" "$iwad" "$dst"); then
    echo "FAIL forms: $forms ${secs}s" > "$res"; return
  fi
  local note=
  [ "$inherited" -gt 0 ] && note=", $inherited known (the IWAD's own faults, or listed in matrix_known.txt)"
  echo "PASS $(tail -n 1 "$check_log" | sed 's/^[^:]*: //')$note, forms $(set_forms "$set") ${secs}s" > "$res"
}

if [ "${1:-}" = --build-one ]; then
  shift
  build_one "$@"
  exit 0
fi

jobs=$(nproc 2>/dev/null || echo 2)
keep=
engines=1
levels=
timeout_s=60
woof_iwads=freedoom1,freedoom2
every_level=
iwads=()
while getopts "i:j:o:EL:t:W:A:Oh" opt; do
  case $opt in
    i) iwads+=("$OPTARG") ;;
    j) jobs=$OPTARG ;;
    o) keep=$OPTARG ;;
    E) engines=0 ;;
    L) levels=$OPTARG ;;
    t) timeout_s=$OPTARG ;;
    W) woof_iwads=$OPTARG ;;
    A) every_level=$OPTARG ;;
    O) SETS+=(optsegs optdepth) ;;
    *) sed -n '2,/^set -u/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
VORNA=${VORNA:-$root/build/vorna}
CHECK=${CHECK:-$root/build/checker/vorna-check}
[ $# -le 2 ] || { echo "build_matrix: too many arguments" >&2; exit 2; }
[ $# -ge 1 ] && VORNA=$1
[ $# -ge 2 ] && CHECK=$2
[ ${#iwads[@]} -gt 0 ] || iwads=(/usr/share/games/doom/freedoom1.wad
  /usr/share/games/doom/freedoom2.wad /usr/share/games/doom/freedm.wad)

v=$(command -v "$VORNA") || { echo "build_matrix: no builder $VORNA" >&2; exit 2; }
c=$(command -v "$CHECK") || { echo "build_matrix: no checker $CHECK" >&2; exit 2; }
VORNA=$(realpath "$v") CHECK=$(realpath "$c")
for i in "${!iwads[@]}"; do
  iwads[i]=$(realpath -e "${iwads[i]}") || { echo "build_matrix: no IWAD" >&2; exit 2; }
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "build_matrix: -j takes a number" >&2; exit 2; }

if [ -n "$keep" ]; then
  mkdir -p "$keep" && out=$(realpath "$keep")
else
  out=$(mktemp -d /tmp/build_matrix.XXXXXX)
  trap 'rm -rf "$out"' EXIT
fi
rm -rf "$out/res"
mkdir -p "$out/res"
printf "VORNA='%s'\nCHECK='%s'\n" "$VORNA" "$CHECK" > "$out/settings"

start=$(date +%s)
echo "build_matrix: $VORNA, $CHECK, $jobs jobs, outputs in $out"
for iwad in "${iwads[@]}"; do
  base=$(basename "$iwad" .wad)
  "$CHECK" "$iwad" > "$out/baseline.$base.log" 2>&1 < /dev/null
  echo "build_matrix: the IWAD itself: $(tail -n 1 "$out/baseline.$base.log")"
done
for set in "${SETS[@]}"; do
  for iwad in "${iwads[@]}"; do
    printf '%s %s\n' "$set" "$iwad"
  done
done | xargs -P "$jobs" -L 1 bash "${BASH_SOURCE[0]}" --build-one "$out"

failed=0
for set in "${SETS[@]}"; do
  for iwad in "${iwads[@]}"; do
    base=$(basename "$iwad" .wad)
    r=$(cat "$out/res/$set.$base" 2>/dev/null || echo "FAIL no result (harness error)")
    printf '%-10s %-10s %s\n' "$set" "$base" "$r"
    case $r in PASS*) ;; *) failed=$((failed + 1)) ;; esac
  done
done
echo "build_matrix: builds and checks done in $(( $(date +%s) - start ))s, $failed failed"

if [ "$engines" -eq 1 ]; then
  level_args=()
  [ -n "$levels" ] && IFS=, read -r -a level_args <<< "$levels"
  run_engines() {
    local label=$1 t0=$SECONDS
    shift
    # The engines of -A play every level: they get a run of their own.
    if [ ${#level_args[@]} -gt 0 ] && [ -n "$every_level" ] && [ "$1" = -m ]; then
      local m sampled=() whole=() l
      IFS=, read -r -a m <<< "$2"
      for l in "${m[@]}"; do
        if [[ ,$every_level, == *,$l,* ]]; then whole+=("$l"); else sampled+=("$l"); fi
      done
      if [ ${#whole[@]} -gt 0 ]; then
        local saved=("${level_args[@]}")
        level_args=()
        run_engines "$label (${whole[*]}: every level)" -m "$(IFS=,; echo "${whole[*]}")" "${@:3}"
        level_args=("${saved[@]}")
        [ ${#sampled[@]} -gt 0 ] || return 0
        set -- -m "$(IFS=,; echo "${sampled[*]}")" "${@:3}"
      fi
    fi
    # Of the -L levels, those this output has (the last argument).
    local wad=${*: -1} chosen=() l
    if [ ${#level_args[@]} -gt 0 ]; then
      local have
      have=" $(python3 "$here/wadtool.py" levels "$wad" | tr '\n' ' ') "
      for l in "${level_args[@]}"; do
        [[ $have == *" ${l^^} "* ]] && chosen+=("$l")
      done
      [ ${#chosen[@]} -gt 0 ] || return 0
    fi
    echo "== $label"
    if ! "$here/engine_test.sh" -t "$timeout_s" "$@" "${chosen[@]}"; then
      failed=$((failed + 1))
    fi
    echo "== $label: $((SECONDS - t0))s"
  }
  # dsda-doom (in both renderers), crispy-doom and chocolate-doom sleep
  # between frames and wait more than they compute; woof-doom computes.
  # Four runs a core keep the cores busy.  At 320x240 an OpenGL run costs a
  # third of the CPU time of one at 640x480 and reads and draws the same
  # nodes.
  ejobs=$((jobs * 4))
  for iwad in "${iwads[@]}"; do
    base=$(basename "$iwad" .wad)
    woof=
    [[ ,$woof_iwads, == *,$base,* ]] && woof=,woof
    run_engines "normal nodes, $base: chocolate-doom, crispy-doom, dsda-doom${woof:+, woof-doom}" \
      -m "choc,crispy,dsda$woof" -e normal -j "$ejobs" "$iwad" "$out/normal/$base.wad"
    run_engines "ZNOD nodes, $base: dsda-doom${woof:+, woof-doom}" \
      -m "dsda$woof" -e znod -j "$ejobs" "$iwad" "$out/normal-v5/$base.wad"
    run_engines "GL v2 nodes, $base: dsda-doom OpenGL" \
      -m gl -g gl2 -R 320x240 -j "$ejobs" "$iwad" "$out/default/$base.wad"
    for set in optsegs optdepth; do
      [[ " ${SETS[*]} " == *" $set "* ]] || continue
      run_engines "$set nodes, $base: chocolate-doom, crispy-doom, dsda-doom${woof:+, woof-doom}" \
        -m "choc,crispy,dsda$woof" -e normal -j "$ejobs" "$iwad" "$out/$set/$base.wad"
    done
  done
fi
echo "build_matrix: $failed failed, $(( $(date +%s) - start ))s in all"
[ "$failed" -eq 0 ]
