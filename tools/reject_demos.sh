#!/bin/bash
# Plays the same seeded demos, with monsters, on two builds of the same levels
# and requires the same game, tic for tic: a REJECT lump that blinds a monster
# changes what it does, and so what happens to the player.
#
#   reject_demos.sh [options] A.wad B.wad IWAD [LEVEL...]
#
# A and B are loaded with -file on top of IWAD (for instance the simple-reject
# build and a full-reject build of IWAD).  Without LEVELs every level of A is
# played; B must hold the same levels.
#
# Options:
#   -m MODES   comma list of choc, dsda (default choc,dsda)
#   -j N       parallel runs (default 4)
#   -n TICS    demo length in tics (default 1400)
#   -s SEED    demo seed (default 1)
#   -S SKILL   0..4 (default 3, ultra-violence: the most monsters)
#   -t SECS    timeout of one run (default 120)
#   -k DIR     keep the demos, logs and engine outputs in DIR
#
# What is compared, per level and engine (the demo is a v1.9 demo from
# demogen.py with the "no monsters" byte cleared):
#   choc  chocolate-doom's -statdump: per finished level its time in seconds,
#         kills, items and secrets.
#   dsda  dsda-doom's -export_ghost (the player's position, height, angle and
#         sprite frame at every tic), -levelstat (per finished level its time
#         in hundredths, kills, items, secrets) and -analysis (whether the
#         player took damage, died, killed everything...).
# Both engines only write level statistics when a level ends, so every level
# is ended at a fixed tic, shortly before the demo does, by a DEHACKED patch:
# the pistol's raising frame (entered once as the level starts; the demos
# never fire) lasts that many tics and then runs the frame whose action ends
# the level.  A player who dies misses that exit, which shows as well.
#
# One line per level and engine, "same" or "DIFFERS" with the first
# difference (for dsda the first tic at which the player is somewhere else);
# then the first level that differs.  Exit status 0 when every level plays
# the same in both builds, 1 when some level differs, 2 on bad usage or when
# a run does not finish its demo.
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
  local dir="$work/run/$mode.$level.$build"
  rm -rf "$dir"
  mkdir -p "$dir/home"
  local demo="$work/demo/$level/TD01.lmp" status
  case $mode in
    choc)
      printf 'fullscreen 0\nshow_endoom 0\n' > "$dir/choc.cfg"
      printf 'fullscreen 0\nshow_endoom 0\n' > "$dir/extra.cfg"
      ( cd "$dir" && HOME="$dir/home" XDG_DATA_HOME="$dir/home" \
        SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
        exec timeout "$timeout_s" "$CHOCOLATE" -iwad "$iwad" -file "$wad" \
          -nosound -nogui -config "$dir/choc.cfg" -extraconfig "$dir/extra.cfg" \
          -deh "$work/exit.deh" -nodraw -timedemo "$demo" -statdump "$dir/statdump.txt" \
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

# The verdict of one level in one engine: "same ..." or "DIFFERS ...".
compare_level() {
  local mode=$1 level=$2
  local a="$work/run/$mode.$level.a" b="$work/run/$mode.$level.b"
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
modes=choc,dsda
jobs=4
tics=1400
seed=1
skill=3
timeout_s=120
keep=
while getopts "m:j:n:s:S:t:k:h" opt; do
  case $opt in
    m) modes=$OPTARG ;;
    j) jobs=$OPTARG ;;
    n) tics=$OPTARG ;;
    s) seed=$OPTARG ;;
    S) skill=$OPTARG ;;
    t) timeout_s=$OPTARG ;;
    k) keep=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 3 ] || usage
wad_a=$(realpath -e "$1" 2>/dev/null) || { echo "reject_demos: no WAD $1" >&2; exit 2; }
wad_b=$(realpath -e "$2" 2>/dev/null) || { echo "reject_demos: no WAD $2" >&2; exit 2; }
iwad=$(realpath -e "$3" 2>/dev/null) || { echo "reject_demos: no IWAD $3" >&2; exit 2; }
shift 3
levels=("$@")

for m in ${modes//,/ }; do
  case $m in
    choc) [ -x "$CHOCOLATE" ] || { echo "reject_demos: $CHOCOLATE missing" >&2; exit 2; } ;;
    dsda) [ -x "$DSDA" ] || { echo "reject_demos: $DSDA missing" >&2; exit 2; } ;;
    *) echo "reject_demos: unknown mode $m" >&2; exit 2 ;;
  esac
done
[[ $jobs =~ ^[1-9][0-9]*$ && $timeout_s =~ ^[1-9][0-9]*$ && $tics =~ ^[1-9][0-9]*$ &&
   $seed =~ ^[0-9]+$ && $skill =~ ^[0-4]$ ]] ||
  { echo "reject_demos: -j, -t, -n, -s take numbers, -S 0..4" >&2; exit 2; }
# The level ends a second before the demo does.
exit_tic=$((tics - 35))
[ "$exit_tic" -ge 1 ] || { echo "reject_demos: -n must be above 35" >&2; exit 2; }

if [ -n "$keep" ]; then
  mkdir -p "$keep" && work=$(realpath "$keep")
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/reject_demos.XXXXXX")
fi
cleanup() { [ -z "$keep" ] && rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
rm -rf "$work/run" "$work/demo"
mkdir -p "$work/run" "$work/demo"

levels_a=$(python3 "$here/wadtool.py" levels "$wad_a") ||
  { echo "reject_demos: cannot read $wad_a" >&2; exit 2; }
levels_b=$(python3 "$here/wadtool.py" levels "$wad_b") ||
  { echo "reject_demos: cannot read $wad_b" >&2; exit 2; }
if [ "$levels_a" != "$levels_b" ]; then
  echo "reject_demos: $wad_a and $wad_b hold different levels" >&2; exit 2
fi
[ ${#levels[@]} -gt 0 ] || mapfile -t levels <<< "$levels_a"
levels=("${levels[@]^^}")
for level in "${levels[@]}"; do
  grep -qx "$level" <<< "$levels_a" || { echo "reject_demos: no level $level in $wad_a" >&2; exit 2; }
done

cat > "$work/exit.deh" <<EOF
Patch File for DeHackEd v3.0
Doom version = 19
Patch format = 6

Frame $PISTOL_UP_FRAME
Duration = $exit_tic
Next frame = $LEVEL_END_FRAME

Frame $LEVEL_END_FRAME
Sprite number = $PISTOL_SPRITE
Sprite subnumber = 0
EOF

for level in "${levels[@]}"; do
  mkdir -p "$work/demo/$level"
  python3 "$here/demogen.py" --seed "$seed" --tics "$tics" --skill "$skill" --level "$level" \
    -o "$work/demo/$level/TD01.lmp" || { echo "reject_demos: cannot make the demos" >&2; exit 2; }
  # Byte 7 of a v1.9 header is "no monsters".
  python3 -c 'import sys; p = sys.argv[1]; d = bytearray(open(p, "rb").read()); d[7] = 0; open(p, "wb").write(d)' \
    "$work/demo/$level/TD01.lmp"
done

cat > "$work/settings" <<EOF
iwad='$iwad'
wad_a='$wad_a'
wad_b='$wad_b'
timeout_s=$timeout_s
tics=$tics
EOF

for level in "${levels[@]}"; do
  for m in ${modes//,/ }; do
    printf '%s a %s\n%s b %s\n' "$m" "$level" "$m" "$level"
  done
done | xargs -P "$jobs" -L 1 bash "${BASH_SOURCE[0]}" --run-one "$work"

same=0 differ=0 errors=0 first=
for level in "${levels[@]}"; do
  for m in ${modes//,/ }; do
    r=$(compare_level "$m" "$level")
    printf '%-5s %-5s %s\n' "$level" "$m" "$r"
    case $r in
      same*) same=$((same + 1)) ;;
      DIFFERS*) differ=$((differ + 1)); [ -z "$first" ] && first=$level ;;
      *) errors=$((errors + 1)) ;;
    esac
  done
done
echo "reject_demos: $(basename "$wad_a") vs $(basename "$wad_b"), ${#levels[@]} levels:" \
  "$same same, $differ differ, $errors errors${first:+; first level that differs: $first}"
[ "$errors" -gt 0 ] && exit 2
[ "$differ" -gt 0 ] && exit 1
exit 0
