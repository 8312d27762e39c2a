#!/bin/bash
# A full disk must give a clear write error, a nonzero status and an
# untouched target.  As root a small tmpfs is mounted; otherwise the file
# size is limited with `ulimit -f` (SIGXFSZ ignored, so writes fail with
# EFBIG instead of killing the program).
#
#   tools/fulldisk_test.sh [input WAD, default freedoom2]
#   FORCE_ULIMIT=1 tools/fulldisk_test.sh    (the size limit even as root)
set -u
cd "$(dirname "$0")/.."
src=${1:-/usr/share/games/doom/freedoom2.wad}
vorna=${VORNA:-$PWD/build/vorna}
[ -x "$vorna" ] || { echo "no program at $vorna (build first)"; exit 2; }
[ -f "$src" ] || { echo "no input $src"; exit 2; }

work=$(mktemp -d /tmp/vorna_full_XXXXXX)
mnt=$work/disk
mkdir -p "$mnt"
in_kb=$(( ($(stat -c %s "$src") + 1023) / 1024 ))
use_tmpfs=0
if [ -z "${FORCE_ULIMIT:-}" ] && [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=2m tmpfs "$mnt" 2>/dev/null; then
  use_tmpfs=1
fi
cleanup() {
  [ $use_tmpfs -eq 1 ] && umount "$mnt" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
status=0

# Runs the program with the size limit when there is no tmpfs.
run() {  # dir, file size limit in KiB (without tmpfs), args...
  local dir=$1 limit=$2; shift 2
  (cd "$dir" && trap '' XFSZ &&
   { [ $use_tmpfs -eq 1 ] || ulimit -f "$limit"; } &&
   exec "$vorna" -noprog -q "$@") >"$work/out" 2>"$work/err"
}

check() {  # case name, status, target, expected bytes of target
  local name=$1 rc=$2 target=$3 expect=$4 dir
  dir=$(dirname "$target")
  local msg
  # The closing error line, else the first write warning.
  msg=$(cat "$work/err" "$work/out" | grep -i -E '^error|cannot|trouble|space' | head -1)
  warnings=$(grep -c 'Trouble writing' "$work/out")
  local extra
  extra=$(cd "$dir" && ls -A | grep -v -x -F "$(basename "$target")" | grep -v -x -F 'lost+found' | tr '\n' ' ')
  if [ "$rc" -eq 0 ]; then
    echo "$name: FAIL status 0 on a full disk; messages: $msg"; status=1
  elif [ "$rc" -gt 128 ]; then
    echo "$name: FAIL killed by signal $((rc - 128))"; status=1
  elif ! cmp -s "$target" "$expect"; then
    echo "$name: FAIL target changed (status $rc; $msg)"; status=1
  elif [ -z "$msg" ]; then
    echo "$name: FAIL no message naming the write error (status $rc)"; status=1
  elif [ -n "$extra" ]; then
    echo "$name: FAIL left beside the target: $extra (status $rc; $msg)"; status=1
  else
    echo "$name: ok -- status $rc, target untouched; $msg ($warnings write warnings)"
  fi
}

# 1. A new WAD written to a full disk over an older file of that name.
mkdir -p "$work/src"
cp "$src" "$work/src/in.wad"
printf 'an older output that must survive' >"$mnt/out.wad"
cp "$mnt/out.wad" "$work/out_before.wad"
run "$work/src" 2048 in.wad -o "$mnt/out.wad"
check "new output on a full disk" $? "$mnt/out.wad" "$work/out_before.wad"
rm -f "$mnt"/*

# 2. An in-place build on a disk that holds the input but not a second copy.
if [ $use_tmpfs -eq 1 ]; then
  umount "$mnt"
  mount -t tmpfs -o size=$((in_kb + 512))k tmpfs "$mnt" || exit 1
fi
cp "$src" "$mnt/copy.wad"
# (With a size limit only: no file may exceed half the input.)
[ $use_tmpfs -eq 1 ] && lim=$((in_kb + 512)) || lim=$((in_kb / 2))
run "$mnt" "$lim" copy.wad -o copy.wad -normal
check "in-place build on a full disk" $? "$mnt/copy.wad" "$src"
rm -f "$mnt"/*

# 3. A GWA file beside its input, the disk too small for it.
if [ $use_tmpfs -eq 1 ]; then
  umount "$mnt"
  mount -t tmpfs -o size=$((in_kb + 64))k tmpfs "$mnt" || exit 1
fi
cp "$src" "$mnt/map.wad"
[ $use_tmpfs -eq 1 ] && lim=$((in_kb + 64)) || lim=64
run "$mnt" "$lim" map.wad
rc=$?
if [ -e "$mnt/map.gwa" ]; then
  echo "gwa on a full disk: FAIL a partial map.gwa was left (status $rc)"; status=1
elif ! cmp -s "$mnt/map.wad" "$src"; then
  echo "gwa on a full disk: FAIL the input changed"; status=1
elif [ $rc -eq 0 ]; then
  echo "gwa on a full disk: FAIL status 0"; status=1
else
  echo "gwa on a full disk: ok -- status $rc, no partial file; $(grep -h -i -E '^error' "$work/err" "$work/out" | head -1)"
fi
[ $use_tmpfs -eq 1 ] && echo "(tmpfs)" || echo "(ulimit -f)"
exit $status
