#!/bin/bash
# Builds each IWAD twice with vorna, with the simple REJECT (-normal) and with
# the line-of-sight one (-normal -fullreject), plays the same seeded demos,
# with monsters, on both builds of every level in chocolate-doom and
# dsda-doom, and requires the same game: a REJECT bit that blinds a monster
# changes what it does, and so what happens to the player.
#
#   reject_demos.sh [options] [VORNA]
#
# VORNA defaults to $VORNA, then build/vorna.
#
# Options:
#   -i IWADS   comma list of IWADs, names in /usr/share/games/doom or paths
#              (default freedoom1,freedoom2)
#   -l LEVELS  comma list of levels to play (default every level)
#   -m MODES   comma list of choc, dsda (default choc,dsda)
#   -j N       parallel runs (default 4)
#   -n TICS    demo length in tics (default 3000)
#   -s SEED    demo seed (default 1)
#   -S SKILL   demo header skill 0..4 (default 3, ultra-violence: the
#              command line's -skill 4)
#   -t SECS    timeout of one run (default 180)
#   -k DIR     keep the WADs, demos, logs and engine outputs in DIR
#   -e         exit 1 also when the blind build played some level the same
#              (the demo did not exercise sight there)
#   -T RUNS    then time chocolate-doom's -timedemo of each level on both
#              builds, RUNS times each, one run at a time, drawn and with
#              -nodraw (game logic only), and print the median speeds
#
# Every level is played three times per engine: on the simple build (A), on
# the full build (B) and on a copy of A whose REJECT has every bit set (C,
# every monster blind).  A and B must give the same outcome; C must differ
# from A, or the demo did not exercise sight on that level and its "same"
# proves nothing (reported as "not exercised", not as a failure).
#
# What is compared, per level and engine (the demo is a v1.9 demo from
# demogen.py with the "no monsters" byte cleared):
#   choc  chocolate-doom's -statdump: per finished level its time, kills,
#         items and secrets.
#   dsda  dsda-doom's -export_ghost (the player's position, height, angle and
#         sprite frame at every tic), -levelstat (per finished level its time
#         in hundredths, kills, items, secrets) and -analysis (whether the
#         player took damage, died, killed everything...).
# Both engines only write level statistics when a level ends, so every level
# is ended at a fixed tic, shortly before the demo does, by a DEHACKED patch:
# the pistol's raising frame (entered once as the level starts) lasts that
# many tics and then runs the frame whose action ends the level, so the
# player never fires; the player starts with a health of 10000 so that the
# monsters' attacks move and hurt but do not kill him (a death would restart
# the level and the raise).  Kills are then the monsters' own fights.
#
# One line per level and engine: "same" or "DIFFERS" with the first
# difference (for dsda the first tic at which the player is somewhere else),
# and whether the blind run differed.  Exit status 0 when every level plays
# the same in both builds, 1 when some level differs, 2 on bad usage or when
# a build or a run fails, 77 when an engine is missing.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CHOCOLATE=${CHOCOLATE:-/usr/games/chocolate-doom}
DSDA=${DSDA:-/usr/games/dsda-doom}

# Vanilla frame numbers: the pistol's raising frame, and the last frame of
# the boss brain's death, whose action ends the level.
PISTOL_UP_FRAME=12
LEVEL_END_FRAME=783
PISTOL_SPRITE=3

usage() {
  sed -n '2,/^set -u/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

# ---------------------------------------------------------------------------
# One run: reject_demos.sh --run-one WORK MODE BUILD LEVEL
# ---------------------------------------------------------------------------
run_one() {
  local work=$1 mode=$2 build=$3 level=$4
  # shellcheck source=/dev/null
  source "$work/settings"
  local wad=$wad_a
  [ "$build" = b ] && wad=$wad_b
  [ "$build" = c ] && wad=$wad_c
  local dir="$work/run/$mode.$level.$build"
  rm -rf "$dir"
  mkdir -p "$dir/home"
  local demo="$work/demo/$level/TD01.lmp" status
  local draw=-nodraw
  [ "$mode" = chocdraw ] && { draw=; mode=choc; }
  case $mode in
    choc)
      printf 'fullscreen 0\nshow_endoom 0\n' > "$dir/choc.cfg"
      printf 'fullscreen 0\nshow_endoom 0\n' > "$dir/extra.cfg"
      ( cd "$dir" && HOME="$dir/home" XDG_DATA_HOME="$dir/home" \
        SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
        exec timeout "$timeout_s" "$CHOCOLATE" -iwad "$iwad" -file "$wad" \
          -nosound -nogui -config "$dir/choc.cfg" -extraconfig "$dir/extra.cfg" \
          -deh "$work/exit.deh" $draw -timedemo "$demo" -statdump "$dir/statdump.txt" \
      ) > "$dir/stdout" 2> "$dir/stderr" < /dev/null
      status=$?
      local timed
      timed=$(sed -n 's/^timed \([0-9]*\) gametics.*/\1/p' "$dir/stderr" | tail -n 1)
      [ "$status" -eq 255 ] && [ "${timed:-0}" -eq "$tics" ] ||
        echo "chocolate-doom exit status $status, ${timed:-no} tics timed" > "$dir/error" ;;
    dsda)
      printf 'videomode "Software"\nuse_fullscreen 0\nscreen_resolution "320x240"\n' \
        > "$dir/dsda.cfg"
      ( cd "$dir" && exec env HOME="$dir/home" XDG_DATA_HOME="$dir/home" \
        XDG_RUNTIME_DIR="$dir/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
        timeout "$timeout_s" "$DSDA" -iwad "$iwad" -file "$wad" \
          -config "$dir/dsda.cfg" -nosound -window -no_message_box -nodraw \
          -deh "$work/exit.deh" -timedemo "$demo" -export_ghost ghost -levelstat -analysis \
      ) > "$dir/stdout" 2> "$dir/stderr" < /dev/null
      status=$?
      local timed
      timed=$(sed -n 's/^Timed \([0-9]*\) gametics.*/\1/p' "$dir/stdout" | tail -n 1)
      [ "$status" -eq 0 ] && [ "${timed:-0}" -eq "$tics" ] && [ -s "$dir/ghost.gst" ] ||
        echo "dsda-doom exit status $status, ${timed:-no} tics timed" > "$dir/error" ;;
  esac
}

if [ "${1:-}" = --run-one ]; then
  shift
  run_one "$@"
  exit 0
fi

# The verdict of two runs of one level in one engine: "same ..." or
# "DIFFERS ...".
compare_runs() {
  local mode=$1 a=$2 b=$3
  for d in "$a" "$b"; do
    if [ -s "$d/error" ]; then
      echo "ERROR ($(basename "$d" | sed 's/.*\.//')): $(cat "$d/error")"; return
    fi
  done
  python3 - "$mode" "$a" "$b" <<'EOF'
import os, re, struct, sys

mode, a, b = sys.argv[1:4]

def read(d, name):
    try:
        with open(os.path.join(d, name), "rb") as f:
            return f.read()
    except OSError:
        return b""

def statdump_summary(text):
    """'MAP01 0:19 K 2 I 0/24 S 0/3' per captured level."""
    out = []
    for block in text.decode("latin-1").split("=" * 43):
        t = re.search(r"Time: (\S+)", block)
        if not t:
            continue
        k, i, s = (re.search(r"%s: (\S+(?: / \d+)?)" % what, block)
                   for what in ("Kills", "Items", "Secrets"))
        out.append("time %s kills %s items %s secrets %s" % (
            t.group(1), *(m.group(1) if m else "-" for m in (k, i, s))))
    return "; ".join(out) or "no level finished"

def levelstat_summary(text):
    lines = [l.strip() for l in text.decode("latin-1").splitlines() if l.strip()]
    return "; ".join(lines) or "no level finished"

def analysis_summary(text):
    keep = ("reality", "reborn", "missed_monsters", "100k", "pacifist")
    pairs = dict(l.split(" ", 1) for l in text.decode("latin-1").splitlines() if " " in l)
    return ", ".join("%s %s" % (k, pairs[k]) for k in keep if k in pairs)

def ghost_difference(ga, gb):
    """First tic at which the two ghosts differ, with both players' spots."""
    if ga == gb:
        return None
    if len(ga) < 8 or len(gb) < 8:
        return "ghost files unreadable"
    players = struct.unpack_from("<i", ga, 4)[0]
    size = 36 * max(players, 1)
    # Record: x, y, z, angle, sprite, frame (fixed point / ints), then three
    # counters, the last of them the tic.
    def spot(record):
        x, y, z, angle, sprite, frame = struct.unpack_from("<iiiIii", record)
        return "(%.1f,%.1f,%.1f) facing %.0f, sprite %d frame %d" % (
            x / 65536, y / 65536, z / 65536, angle * 360.0 / 2**32, sprite, frame & 0x7FFF)
    for at in range(8, min(len(ga), len(gb)) - size + 1, size):
        ra, rb = ga[at:at + size], gb[at:at + size]
        if ra != rb:
            tic = (at - 8) // size + 1
            return "from tic %d: player at %s in A, %s in B" % (tic, spot(ra), spot(rb))
    return "ghosts of %d and %d bytes" % (len(ga), len(gb))

if mode == "choc":
    sa, sb = read(a, "statdump.txt"), read(b, "statdump.txt")
    if sa == sb:
        print("same: " + statdump_summary(sa))
    else:
        print("DIFFERS: statdump A %s | B %s" % (statdump_summary(sa), statdump_summary(sb)))
else:
    notes = []
    g = ghost_difference(read(a, "ghost.gst"), read(b, "ghost.gst"))
    if g:
        notes.append("ghost " + g)
    la, lb = read(a, "levelstat.txt"), read(b, "levelstat.txt")
    if la != lb:
        notes.append("levelstat A %s | B %s" % (levelstat_summary(la), levelstat_summary(lb)))
    aa, ab = read(a, "analysis.txt"), read(b, "analysis.txt")
    if aa != ab:
        notes.append("analysis A %s | B %s" % (analysis_summary(aa), analysis_summary(ab)))
    if notes:
        print("DIFFERS: " + "; ".join(notes))
    else:
        print("same: " + levelstat_summary(la) + "; " + analysis_summary(aa))
EOF
}


# ---------------------------------------------------------------------------
# Main
# ---------------------------------------------------------------------------
iwads=freedoom1,freedoom2
level_list=
modes=choc,dsda
jobs=4
tics=3000
seed=1
skill=3
timeout_s=180
keep=
timed_runs=0
require_exercised=
while getopts "ei:l:m:j:n:s:S:t:k:T:h" opt; do
  case $opt in
    i) iwads=$OPTARG ;;
    l) level_list=$OPTARG ;;
    m) modes=$OPTARG ;;
    j) jobs=$OPTARG ;;
    n) tics=$OPTARG ;;
    s) seed=$OPTARG ;;
    S) skill=$OPTARG ;;
    t) timeout_s=$OPTARG ;;
    k) keep=$OPTARG ;;
    T) timed_runs=$OPTARG ;;
    e) require_exercised=1 ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || usage
vorna=${1:-${VORNA:-$here/../build/vorna}}
[ -x "$vorna" ] || { echo "reject_demos: no vorna at $vorna" >&2; exit 2; }
vorna=$(realpath "$vorna")

for m in ${modes//,/ }; do
  case $m in
    choc) [ -x "$CHOCOLATE" ] || { echo "reject_demos: $CHOCOLATE missing, skipped" >&2; exit 77; } ;;
    dsda) [ -x "$DSDA" ] || { echo "reject_demos: $DSDA missing, skipped" >&2; exit 77; } ;;
    *) echo "reject_demos: unknown mode $m" >&2; exit 2 ;;
  esac
done
[[ $jobs =~ ^[1-9][0-9]*$ && $timeout_s =~ ^[1-9][0-9]*$ && $tics =~ ^[1-9][0-9]*$ &&
   $seed =~ ^[0-9]+$ && $skill =~ ^[0-4]$ && $timed_runs =~ ^[0-9]+$ ]] ||
  { echo "reject_demos: -j, -t, -n, -s, -T take numbers, -S 0..4" >&2; exit 2; }
[ "$timed_runs" -eq 0 ] || [ -x "$CHOCOLATE" ] ||
  { echo "reject_demos: $CHOCOLATE missing, skipped" >&2; exit 77; }
# The level ends a second before the demo does.
exit_tic=$((tics - 35))
[ "$exit_tic" -ge 1 ] || { echo "reject_demos: -n must be above 35" >&2; exit 2; }

iwad_paths=()
for i in ${iwads//,/ }; do
  case $i in
    */*) p=$i ;;
    *) p=/usr/share/games/doom/${i%.wad}.wad ;;
  esac
  [ -r "$p" ] || { echo "reject_demos: IWAD $p missing, skipped" >&2; exit 77; }
  iwad_paths+=("$(realpath "$p")")
done

if [ -n "$keep" ]; then
  mkdir -p "$keep" && top=$(realpath "$keep")
else
  top=$(mktemp -d "${TMPDIR:-/tmp}/reject_demos.XXXXXX")
fi
[ -n "$top" ] && [ -d "$top" ] || { echo "reject_demos: no work directory" >&2; exit 2; }
cleanup() { [ -z "$keep" ] && rm -rf "$top"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

cat > "$top/exit.deh" <<EOF
Patch File for DeHackEd v3.0
Doom version = 19
Patch format = 6

Frame $PISTOL_UP_FRAME
Duration = $exit_tic
Next frame = $LEVEL_END_FRAME

Frame $LEVEL_END_FRAME
Sprite number = $PISTOL_SPRITE
Sprite subnumber = 0

Misc 0
Initial Health = 10000
EOF

# Builds, demos and the list of runs, per IWAD.
: > "$top/runs"
for iwad in "${iwad_paths[@]}"; do
  name=$(basename "$iwad" .wad)
  work=$top/$name
  rm -rf "$work"
  mkdir -p "$work/run" "$work/demo"
  cp "$top/exit.deh" "$work/exit.deh"
  all_levels=$(python3 "$here/wadtool.py" levels "$iwad") ||
    { echo "reject_demos: cannot read $iwad" >&2; exit 2; }
  levels=()
  if [ -n "$level_list" ]; then
    for l in ${level_list//,/ }; do
      grep -qix "$l" <<< "$all_levels" && levels+=("${l^^}")
    done
  else
    mapfile -t levels <<< "$all_levels"
  fi
  [ ${#levels[@]} -gt 0 ] || continue
  # Only the levels are built and go on top of the IWAD: smaller files,
  # faster loads.
  python3 "$here/wadtool.py" extract "$iwad" "$work/levels.wad" "${levels[@]}" ||
    { echo "reject_demos: cannot copy the levels of $name" >&2; exit 2; }
  for b in A B; do
    opts=(-normal)
    [ $b = B ] && opts+=(-fullreject)
    "$vorna" -q "${opts[@]}" "$work/levels.wad" -o "$work/$b.wad" > "$work/vorna.$b.log" 2>&1 ||
      { echo "reject_demos: vorna ${opts[*]} on the levels of $name failed" \
          "(see $work/vorna.$b.log)" >&2; exit 2; }
  done
  python3 "$here/reject_stats.py" --fill-ones "$work/A.wad" "$work/C.wad" ||
    { echo "reject_demos: cannot write the blind WAD of $name" >&2; exit 2; }
  cmp -s "$work/A.wad" "$work/B.wad" &&
    { echo "reject_demos: the two builds of $name are the same bytes" >&2; exit 2; }
  cat > "$work/settings" <<EOF
iwad='$iwad'
wad_a='$work/A.wad'
wad_b='$work/B.wad'
wad_c='$work/C.wad'
timeout_s=$timeout_s
tics=$tics
EOF
  printf '%s\n' "${levels[@]}" > "$work/levels"
  for level in "${levels[@]}"; do
    mkdir -p "$work/demo/$level"
    python3 "$here/demogen.py" --seed "$seed" --tics "$tics" --skill "$skill" --level "$level" \
      -o "$work/demo/$level/TD01.lmp" || { echo "reject_demos: cannot make the demos" >&2; exit 2; }
    # Byte 7 of a v1.9 header is "no monsters".
    python3 -c 'import sys; p = sys.argv[1]; d = bytearray(open(p, "rb").read()); d[7] = 0; open(p, "wb").write(d)' \
      "$work/demo/$level/TD01.lmp"
    for m in ${modes//,/ }; do
      for b in a b c; do
        printf '%s %s %s %s\n' "$work" "$m" "$b" "$level" >> "$top/runs"
      done
    done
  done
done

xargs -P "$jobs" -L 1 bash "${BASH_SOURCE[0]}" --run-one < "$top/runs"

same=0 differ=0 errors=0 exercised=0 pairs=0 first=
printf '%-9s %-6s %-4s %-8s %s\n' IWAD LEVEL ENG BLIND "simple vs full"
for iwad in "${iwad_paths[@]}"; do
  name=$(basename "$iwad" .wad)
  work=$top/$name
  [ -s "$work/levels" ] || continue
  while read -r level; do
    for m in ${modes//,/ }; do
      pairs=$((pairs + 1))
      r=$(compare_runs "$m" "$work/run/$m.$level.a" "$work/run/$m.$level.b")
      blind=$(compare_runs "$m" "$work/run/$m.$level.a" "$work/run/$m.$level.c")
      case $blind in
        same*) blind=same ;;
        DIFFERS*) blind=differs; exercised=$((exercised + 1)) ;;
        *) blind=error ;;
      esac
      printf '%-9s %-6s %-4s %-8s %s\n' "$name" "$level" "$m" "$blind" "$r"
      case $r in
        same*) same=$((same + 1)) ;;
        DIFFERS*) differ=$((differ + 1)); [ -z "$first" ] && first="$name $level $m" ;;
        *) errors=$((errors + 1)) ;;
      esac
    done
  done < "$work/levels"
done
echo "reject_demos: $pairs level x engine pairs: $same same, $differ differ," \
  "$errors errors; a blind REJECT changed the game in $exercised of them" \
  "${first:+; first difference: $first}"

# Speeds: gametics per second of wall time, from "timed N gametics in M
# realtics" (a realtic is 1/35 s); the builds alternate so that a change in
# the machine's load falls on both.
if [ "$timed_runs" -gt 0 ]; then
  printf '\n%-9s %-6s %-7s %s\n' IWAD LEVEL RUN "median gametics/s, simple vs full (runs)"
  for iwad in "${iwad_paths[@]}"; do
    name=$(basename "$iwad" .wad)
    work=$top/$name
    [ -s "$work/levels" ] || continue
    while read -r level; do
      for m in chocdraw choc; do
        declare -A speeds=([a]="" [b]="")
        for ((r = 1; r <= timed_runs; r++)); do
          for b in a b; do
            bash "${BASH_SOURCE[0]}" --run-one "$work" $m $b "$level"
            d=$work/run/$m.$level.$b
            [ -s "$d/error" ] && { echo "reject_demos: timing: $(cat "$d/error")" >&2; exit 2; }
            speeds[$b]+=" $(sed -n 's/^timed \([0-9]*\) gametics in \([0-9]*\) realtics.*/\1 \2/p' "$d/stderr" |
              tail -n 1 | awk '{ if ($2 > 0) printf "%.0f", $1 * 35 / $2; else printf "-" }')"
          done
        done
        # A run shorter than a realtic has no speed ("-").
        median() { tr ' ' '\n' <<< "$1" | grep -x '[0-9]*[0-9]' | sort -n | awk '{ v[NR] = $1 }
          END { if (!NR) print "-"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
        label=drawn
        [ $m = choc ] && label=nodraw
        printf '%-9s %-6s %-7s %s vs %s  (simple:%s; full:%s)\n' "$name" "$level" "$label" \
          "$(median "${speeds[a]}")" "$(median "${speeds[b]}")" "${speeds[a]}" "${speeds[b]}"
        unset speeds
      done
    done < "$work/levels"
  done
fi

[ "$errors" -gt 0 ] && exit 2
[ "$differ" -gt 0 ] && exit 1
[ -n "$require_exercised" ] && [ "$exercised" -lt "$pairs" ] &&
  { echo "reject_demos: the blind REJECT changed nothing in $((pairs - exercised)) of them" >&2; exit 1; }
exit 0
