#!/bin/bash
# Makes the Debian packages (make deb), runs lintian on them, installs them
# with dpkg into a throwaway root and uses what they installed: the
# programs build a WAD byte-identical to the build tree's vorna and check
# it, and the example host builds against libvorna-dev through pkg-config.
#
#   tools/deb_test.sh [-c] [BUILD]
#
# BUILD defaults to build.  -c also installs vorna_*.deb with apt-get into a
# fresh Debian chroot made by debootstrap (which it downloads packages for:
# not for CI) and builds freedoom2.wad there.
set -uo pipefail
cd "$(dirname "$0")/.."
chroot_test=0
if [ "${1:-}" = "-c" ]; then chroot_test=1; shift; fi
build=${1:-build}

failed=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failed=1; }
expect() {  # description, command...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vorna_deb.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
make --no-print-directory deb BUILD="$build" >"$tmp/make.log" 2>&1 ||
  { cat "$tmp/make.log"; echo "FAIL: make deb"; exit 1; }
version=$(sed -n 's/^#define VORNA_VERSION "\(.*\)"$/\1/p' builder/vorna.h)
debver=$(echo "$version" | tr 'A-Z-' 'a-z~')
arch=$(dpkg --print-architecture)
debs=("$build/deb/vorna_${debver}_$arch.deb" "$build/deb/libvorna1_${debver}_$arch.deb"
      "$build/deb/libvorna-dev_${debver}_$arch.deb")
for deb in "${debs[@]}"; do
  expect "made $(basename "$deb")" test -f "$deb"
done
[ $failed -eq 0 ] || exit 1
tree_vorna=$(cd "$build" && pwd)/vorna

if command -v lintian >/dev/null; then
  # Root is how CI runs; lintian only warns of it.
  lintian --fail-on error,warning \
    "${debs[@]}" 2>&1 | grep -v 'running with root privileges'
  expect "lintian: no errors or warnings" test "${PIPESTATUS[0]}" -eq 0
else
  fail "lintian is not installed"
fi

root=$tmp/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
# The root holds no libc: the dependencies are the host's.
dpkg --root="$root" --force-depends -i "${debs[@]}" >"$tmp/dpkg.log" 2>&1
# Without their dependencies the packages stay unpacked, not configured.
unpacked=$(dpkg --root="$root" -l 2>/dev/null | grep -c '^i[iU]  \(vorna\|libvorna1\|libvorna-dev\) ')
expect "dpkg unpacks the three packages into a throwaway root" test "$unpacked" -eq 3
[ "$unpacked" -eq 3 ] || cat "$tmp/dpkg.log"
echo "Installed files:"
dpkg --root="$root" -L vorna libvorna1 libvorna-dev | sort -u |
  while read -r f; do [ -d "$root$f" ] || echo "  $f"; done

expect "installed vorna --version" \
  test "$("$root/usr/bin/vorna" --version)" = "vorna $version"
wad=/usr/share/games/doom/freedm.wad
[ -f "$wad" ] || wad=samples/sample.wad
mkdir "$tmp/pkg" "$tmp/tree"
(cd "$tmp/pkg" && "$root/usr/bin/vorna" "$wad" -o out.wad) >"$tmp/pkg.out" 2>&1
(cd "$tmp/tree" && "$tree_vorna" "$wad" -o out.wad) >"$tmp/tree.out" 2>&1
expect "the packaged vorna builds $(basename "$wad") as the build tree's does" \
  cmp "$tmp/pkg/out.wad" "$tmp/tree/out.wad"
expect "the packaged vorna-check passes it" \
  "$root/usr/bin/vorna-check" -q "$tmp/pkg/out.wad"
expect "man pages installed" \
  test -f "$root/usr/share/man/man1/vorna.1.gz" -a -f "$root/usr/share/man/man1/vorna-check.1.gz"

libdir=$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
if command -v pkg-config >/dev/null; then
  flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs vorna)
  expect "the example host builds against libvorna-dev" \
    cc -std=c99 -Wall -Wextra -Werror -o "$tmp/host" \
      "$root/usr/share/doc/libvorna-dev/examples/vorna_host.c" $flags
  mkdir "$tmp/host.d"
  (cd "$tmp/host.d" && LD_LIBRARY_PATH=$libdir "$tmp/host" "$wad" -o out.wad) \
    >/dev/null 2>&1
  expect "and, with libvorna1, builds $(basename "$wad") as vorna does" \
    cmp "$tmp/host.d/out.wad" "$tmp/tree/out.wad"
else
  fail "pkg-config is not installed"
fi

if [ $chroot_test -eq 1 ]; then
  command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
  fresh=$tmp/fresh
  echo "debootstrap: a minimal bookworm in $fresh"
  if debootstrap --variant=minbase bookworm "$fresh" http://deb.debian.org/debian \
       >"$tmp/debootstrap.log" 2>&1; then
    mkdir "$fresh/pkgs"
    cp "${debs[0]}" "$fresh/pkgs/"
    cp /usr/share/games/doom/freedoom2.wad "$fresh/pkgs/" 2>/dev/null ||
      cp samples/sample.wad "$fresh/pkgs/freedoom2.wad"
    chroot "$fresh" sh -c 'cd /pkgs && apt-get install -y ./vorna_*.deb' \
      >"$tmp/apt.log" 2>&1
    status=$?
    tail -5 "$tmp/apt.log"
    expect "apt-get install ./vorna_*.deb in a fresh chroot (status $status)" \
      test $status -eq 0
    # Every level rebuilt (-normal): the IWAD's own nodes of a few levels
    # fail the checker.
    chroot "$fresh" sh -c 'cd /pkgs && vorna -normal freedoom2.wad -o out.wad &&
      vorna-check -q out.wad' >"$tmp/chroot_build.log" 2>&1
    expect "the chroot's vorna builds freedoom2.wad and vorna-check passes it" \
      test $? -eq 0
    tail -1 "$tmp/chroot_build.log"
    mkdir "$tmp/tree2"
    (cd "$tmp/tree2" && "$tree_vorna" -normal "$fresh/pkgs/freedoom2.wad" -o out.wad) \
      >/dev/null 2>&1
    expect "the chroot's output is byte-identical to the build tree's" \
      cmp "$fresh/pkgs/out.wad" "$tmp/tree2/out.wad"
  else
    tail -5 "$tmp/debootstrap.log"
    fail "debootstrap"
  fi
fi

if [ $failed -ne 0 ]; then
  echo "deb_test: FAILED"
  exit 1
fi
echo "deb_test: passed"
