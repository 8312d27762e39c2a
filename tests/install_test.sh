#!/bin/bash
# The installed tree as a user and a host program see it.
#
#   tests/install_test.sh BUILD_DIR
#
# Stages `cmake --install BUILD_DIR` under a scratch DESTDIR with prefix
# /usr, then checks: the file list, the library's SONAME and exported
# symbols, the manual pages (rendered by man without warnings, naming every
# option of the programs' help), `vorna --version`; builds the example host
# and tests/capi/two_builds.c against the staged header and library through
# pkg-config alone, and runs them: the example's output equals the installed
# program's, its standard output and error hold exactly what its callbacks
# received, cancelling stops a build with one thread or several, a static
# link works too, and two builds on two threads of one process both come out
# right.  Exit 77 (skipped) when pkg-config, a C compiler or binutils are
# missing.
set -uo pipefail

build=$(cd "${1:?usage: install_test.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
for tool in pkg-config cc readelf nm; do
  if ! command -v "$tool" >/dev/null; then
    echo "install_test: $tool is not installed: skipped"
    exit 77
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vorna_install.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
failed=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failed=1; }
expect() {  # description, command...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# A sanitizer build's library needs its runtime in the hosts too; its
# builds are slow, so the long ones use the small IWAD.
san_flags=()
grep -q '^VORNA_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt" &&
  san_flags=(-fsanitize=address,undefined -fno-sanitize-recover=all)
grep -q '^VORNA_TSAN:BOOL=ON$' "$build/CMakeCache.txt" && san_flags=(-fsanitize=thread)

version=$(sed -n 's/^#define VORNA_VERSION "\(.*\)"$/\1/p' "$src/builder/vorna.h")
numeric=$(echo "$version" | grep -o '^[0-9][0-9.]*')
root=$tmp/root
# cmake --install rewrites the build's install manifest, which `make
# uninstall` follows: the real install's manifest is put back.
manifest=$build/install_manifest.txt
[ -f "$manifest" ] && cp -p "$manifest" "$tmp/manifest"
DESTDIR=$root cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1
status=$?
if [ -f "$tmp/manifest" ]; then mv "$tmp/manifest" "$manifest"; else rm -f "$manifest"; fi
[ $status -eq 0 ] ||
  { cat "$tmp/install.log"; echo "FAIL: cmake --install"; exit 1; }

pc=$(find "$root" -name vorna.pc)
libdir=$(dirname "$(dirname "$pc")")
lib=${libdir#"$root/usr/"}

# The file list.
cat >"$tmp/expected" <<EOF
bin/vorna
bin/vorna-check
include/vorna/vorna.h
$lib/libvorna.a
$lib/libvorna.so
$lib/libvorna.so.1
$lib/libvorna.so.$numeric
$lib/pkgconfig/vorna.pc
share/doc/vorna/LICENSE
share/doc/vorna/README.md
share/doc/vorna/README.vorna-check.md
share/doc/vorna/examples/vorna_host.c
share/man/man1/vorna-check.1.gz
share/man/man1/vorna.1.gz
EOF
(cd "$root/usr" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort) \
  >"$tmp/found"
LC_ALL=C sort -o "$tmp/expected" "$tmp/expected"
if diff "$tmp/expected" "$tmp/found" >"$tmp/diff"; then
  pass "installed files"
else
  fail "installed files (< expected, > found):"; cat "$tmp/diff"
fi

# The library: SONAME, the links, and only the public symbols exported.
so=$libdir/libvorna.so.$numeric
expect "SONAME libvorna.so.1" \
  grep -q 'SONAME.*\[libvorna\.so\.1\]' <(readelf -d "$so")
expect "libvorna.so -> libvorna.so.1 -> libvorna.so.$numeric" \
  test "$(readlink "$libdir/libvorna.so")" = libvorna.so.1 -a \
       "$(readlink "$libdir/libvorna.so.1")" = "libvorna.so.$numeric"
nm -D --defined-only "$so" | awk '{print $3}' | LC_ALL=C sort >"$tmp/symbols"
cat >"$tmp/public" <<'EOF'
VORNA_1
VornaBuildNodes@@VORNA_1
VornaCheckInfo@@VORNA_1
VornaFree@@VORNA_1
VornaParseArgs@@VORNA_1
VornaRemovePartialOutput@@VORNA_1
VornaStrDup@@VORNA_1
default_buildcomms@@VORNA_1
default_buildinfo@@VORNA_1
EOF
if diff "$tmp/public" "$tmp/symbols" >"$tmp/diff"; then
  pass "exported symbols"
else
  fail "exported symbols (< expected, > found):"; head -20 "$tmp/diff"
fi
expect "installed header is the source's" \
  cmp -s "$src/builder/vorna.h" "$root/usr/include/vorna/vorna.h"

# The manual pages: rendered without warnings, of this version, and naming
# every option that the program's help lists.
options_of() {  # the options at the start of the help lines
  sed -n 's/^  \(-[A-Za-z0-9]*\).*/\1/p; s/^  -[A-Za-z0-9]* \.\. \(-[A-Za-z0-9]*\).*/\1/p'
}
for page in vorna vorna-check; do
  gz=$root/usr/share/man/man1/$page.1.gz
  if ! command -v man >/dev/null; then
    echo "install_test: man is not installed: $page.1 not rendered"
    zcat "$gz" | sed 's/\\-/-/g' >"$tmp/$page.txt"
    continue
  fi
  MANWIDTH=80 man --warnings -l "$gz" >"$tmp/$page.txt" 2>"$tmp/$page.warn"
  expect "man -l $page.1.gz renders without warnings" \
    test -s "$tmp/$page.txt" -a ! -s "$tmp/$page.warn"
  cat "$tmp/$page.warn"
  expect "$page.1 is of version $version" \
    grep -q "^\.TH .* \"vorna $version\"" <(zcat "$gz")
done
"$root/usr/bin/vorna" -help | options_of >"$tmp/vorna.options"
"$root/usr/bin/vorna-check" -h | options_of >"$tmp/vorna-check.options"
for page in vorna vorna-check; do
  missing=()
  while read -r opt; do
    grep -q -- "$opt\b" "$tmp/$page.txt" || missing+=("$opt")
  done <"$tmp/$page.options"
  expect "$page.1 names all $(wc -l <"$tmp/$page.options") options of the help" \
    test ${#missing[@]} -eq 0
  [ ${#missing[@]} -eq 0 ] || echo "  missing: ${missing[*]}"
done

expect "vorna --version" \
  test "$("$root/usr/bin/vorna" --version)" = "vorna $version"

# The example host, compiled from its installed copy against the staged
# header and shared library, found through pkg-config alone.
export PKG_CONFIG_PATH=$libdir/pkgconfig
cflags=$(pkg-config --cflags vorna) && libs=$(pkg-config --libs vorna) ||
  { echo "FAIL: pkg-config vorna"; exit 1; }
host_src=$root/usr/share/doc/vorna/examples/vorna_host.c
strict=(-std=c99 -pedantic -Wall -Wextra -Werror "${san_flags[@]}")
expect "example host compiles as C99 against the installed library" \
  cc "${strict[@]}" $cflags -o "$tmp/vorna_host" "$host_src" $libs
expect "example host needs libvorna.so.1" \
  grep -q 'NEEDED.*\[libvorna\.so\.1\]' <(readelf -d "$tmp/vorna_host")
expect "two-thread host compiles against the installed library" \
  cc -std=c11 -pedantic -Wall -Wextra -Werror -pthread "${san_flags[@]}" $cflags \
    -o "$tmp/two_builds" "$src/tests/capi/two_builds.c" $libs
static_libs=$(pkg-config --static --libs-only-other --libs-only-l vorna |
              sed 's/-lvorna\b//')
expect "example host links the static library" \
  cc "${strict[@]}" $cflags -o "$tmp/vorna_host_static" "$host_src" \
    "$libdir/libvorna.a" $static_libs
export LD_LIBRARY_PATH=$libdir

iwads=/usr/share/games/doom
big=$iwads/freedoom2.wad
small=$iwads/freedm.wad
[ -f "$small" ] || small=$src/samples/sample.wad
[ -f "$big" ] && [ ${#san_flags[@]} -eq 0 ] || big=$small
banner_lines=3  # the program's banner, which a host does not print

# Every build writes out.wad in a folder of its own: the messages name it.
run_in() {  # folder, command...: runs it there, leaves its status in $status
  local dir=$tmp/$1; shift
  mkdir -p "$dir"
  (cd "$dir" && "$@")
  status=$?
}

# The same bytes as the installed program, and on each stream exactly what
# the host's callbacks received.
run_in prog "$root/usr/bin/vorna" "$big" -o out.wad >"$tmp/prog.out" 2>/dev/null
run_in host "$tmp/vorna_host" -log ../host "$big" -o out.wad \
  >"$tmp/host.stdout" 2>"$tmp/host.stderr"
expect "example host builds $(basename "$big") (status $status)" test $status -eq 0
expect "example host's output is byte-identical to vorna's" \
  cmp "$tmp/prog/out.wad" "$tmp/host/out.wad"
expect "example host's standard output is what print_msg received" \
  cmp "$tmp/host.stdout" "$tmp/host.out"
expect "example host's standard error is what its display callbacks received" \
  cmp "$tmp/host.stderr" "$tmp/host.err"
expect "example host's messages are vorna's" \
  cmp <(tail -n +$((banner_lines + 1)) "$tmp/prog.out") "$tmp/host.out"
expect "example host showed progress" grep -q '100%' "$tmp/host.err"

run_in prog_small "$root/usr/bin/vorna" "$small" -o out.wad \
  >"$tmp/prog_small.out" 2>/dev/null
run_in static "$tmp/vorna_host_static" -log ../static "$small" -o out.wad \
  >"$tmp/static.stdout" 2>"$tmp/static.stderr"
expect "statically linked host builds $(basename "$small") as vorna does" \
  cmp "$tmp/prog_small/out.wad" "$tmp/static/out.wad"
expect "statically linked host writes only what its callbacks received" \
  cmp "$tmp/static.stdout" "$tmp/static.out"
expect "statically linked host's messages are vorna's" \
  cmp <(tail -n +$((banner_lines + 1)) "$tmp/prog_small.out") "$tmp/static.out"

# Cancelling a few ticks into the node building: on the caller's thread
# alone, and with workers, where the ticker still runs on the caller's
# thread while it waits.  The build stops before its last level.
levels=$(grep -c '^Building GL nodes on ' "$tmp/host.out")
[ "$big" = "$src/samples/sample.wad" ] &&
  echo "install_test: no IWAD, whose build is long enough to cancel: cancelling not tested"
for threads in 1 2; do
  [ "$big" = "$src/samples/sample.wad" ] && break
  run_in "cancel$threads" "$tmp/vorna_host" -cancel 3 -log "../cancel$threads" \
    -threads "$threads" "$big" -o out.wad >/dev/null 2>&1
  expect "cancelled with -threads $threads: status 3 (was $status)" test $status -eq 3
  expect "cancelled with -threads $threads: reported by the host" \
    grep -q 'cancelled after [0-9]* build ticks' "$tmp/cancel$threads.err"
  built=$(grep -c '^Built ' "$tmp/cancel$threads.out")
  expect "cancelled with -threads $threads: $built of $levels levels built" \
    test "$built" -lt "$levels"
  expect "cancelled with -threads $threads: nothing written" \
    test -z "$(ls -A "$tmp/cancel$threads")"
done

# Two builds at once, each with two threads of its own.
mkdir "$tmp/two1" "$tmp/two2"
(cd "$tmp" && ./two_builds 2 "$big" two1/out.wad two1.log \
  "$small" two2/out.wad two2.log) >"$tmp/two.out" 2>&1
status=$?
cat "$tmp/two.out"
expect "two builds in one process succeed on their own threads" test $status -eq 0
expect "two builds: the first output is vorna's" \
  cmp "$tmp/prog/out.wad" "$tmp/two1/out.wad"
expect "two builds: the second output is vorna's" \
  cmp "$tmp/prog_small/out.wad" "$tmp/two2/out.wad"
sed 's|two1/out.wad|out.wad|' "$tmp/two1.log" >"$tmp/two1.msgs"
sed 's|two2/out.wad|out.wad|' "$tmp/two2.log" >"$tmp/two2.msgs"
expect "two builds: the first build's messages are vorna's" \
  cmp "$tmp/host.out" "$tmp/two1.msgs"
expect "two builds: the second build's messages are vorna's" \
  cmp "$tmp/static.out" "$tmp/two2.msgs"

if [ $failed -ne 0 ]; then
  echo "install_test: FAILED"
  exit 1
fi
echo "install_test: passed"
