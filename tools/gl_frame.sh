#!/bin/bash
# Plays a generated demo on one level in dsda-doom's OpenGL renderer
# (under Xvfb, Mesa's software OpenGL) and writes the demo's last frame as
# a PNG: two builds of one map played with one demo can then be compared by
# eye or pixel by pixel.
#
#   gl_frame.sh [-s SEED] [-n TICS] [-R WxH] IWAD WAD LEVEL OUT.png
#
# The demo is demogen.py's MBF21 demo of that seed and length (default 1,
# 700 tics): dsda-doom reads GL nodes only at MBF21's compatibility level.
# Prints which nodes the engine read and the frame's size; exits 1 when the
# demo did not play to its end or no frame came.
#
# Needs dsda-doom, xvfb and libgl1-mesa-dri; Python 3 (standard library).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DSDA=${DSDA:-/usr/games/dsda-doom}
seed=1
tics=700
resolution=640x480
while getopts "s:n:R:h" opt; do
  case $opt in
    s) seed=$OPTARG ;;
    n) tics=$OPTARG ;;
    R) resolution=$OPTARG ;;
    *) sed -n '2,/^set -u/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 4 ] || { sed -n '2,/^set -u/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
iwad=$(realpath -e "$1") || exit 2
wad=$(realpath -e "$2") || exit 2
level=$3
out=$(realpath -m "$4")
for tool in "$DSDA" Xvfb python3; do
  command -v "$tool" > /dev/null || { echo "gl_frame: $tool missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/gl_frame.XXXXXX")
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null && wait "$xvfb" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

python3 "$here/demogen.py" --format mbf21 --seed "$seed" --tics "$tics" \
  --level "$level" -o "$work/TD01.lmp" > /dev/null || exit 2

# The engine pipes every frame, raw RGB24 of w x h pixels, into this
# program, which keeps the last whole one and writes it as a PNG.
cat > "$work/lastframe.py" << 'EOF'
import struct, sys, zlib
w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
size = w * h * 3
last = None
buf = b""
while True:
    chunk = sys.stdin.buffer.read(1 << 20)
    if not chunk:
        break
    buf += chunk
    while len(buf) >= size:
        last, buf = buf[:size], buf[size:]
if last is None:
    sys.exit(1)
rows = b"".join(b"\0" + last[y * w * 3:(y + 1) * w * 3] for y in range(h))
def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
with open(out, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
    f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
    f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
    f.write(chunk(b"IEND", b""))
EOF
cat > "$work/dsda.cfg" << EOF
videomode "OpenGL"
use_fullscreen 0
screen_resolution "$resolution"
cap_videocommand "python3 $work/lastframe.py %w %h $work/frame.png"
cap_soundcommand "cat >/dev/null"
cap_muxcommand "true"
cap_fps 35
EOF

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" \
  > /dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "gl_frame: Xvfb did not start" >&2; exit 1; }

mkdir -p "$work/home"
( cd "$work" && exec env HOME="$work/home" XDG_DATA_HOME="$work/home" \
  XDG_RUNTIME_DIR="$work/home" SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11 \
  DISPLAY=":$(cat "$work/display")" LIBGL_ALWAYS_SOFTWARE=1 \
  timeout 300 "$DSDA" -iwad "$iwad" -file "$wad" -config "$work/dsda.cfg" \
    -nosound -window -no_message_box -verbose -timedemo TD01.lmp \
    -viddump "$work/video.mkv" ) > "$work/stdout" 2> "$work/stderr" < /dev/null
status=$?
nodes=$(grep -m 1 '^P_GetNodesVersion' "$work/stdout" || echo "no P_GetNodesVersion line")
timed=$(sed -n 's/^Timed \([0-9]*\) gametics.*/\1/p' "$work/stdout" | tail -n 1)
echo "$level: $nodes; exit status $status; ${timed:-no} tics of $tics"
[ "${timed:-0}" = "$tics" ] || { tail -n 5 "$work/stdout" "$work/stderr" >&2; exit 1; }
for _ in $(seq 50); do [ -s "$work/frame.png" ] && break; sleep 0.1; done
[ -s "$work/frame.png" ] || { echo "gl_frame: no frame came" >&2; exit 1; }
cp "$work/frame.png" "$out"
echo "wrote $out"
