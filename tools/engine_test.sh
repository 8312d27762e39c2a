#!/bin/bash
# Plays levels on real engines, headless, and fails on anything that shows a
# broken level: a signal, a timeout, a demo that did not run to its end, an
# engine error, a level the engine took from another file, or node lumps
# other than those the caller expects.
#
#   engine_test.sh [options] IWAD [WAD] [LEVEL...]
#
# WAD is the built file, loaded with -file on top of IWAD; leave it out (or
# give "-") to play the IWAD's own levels.  Without LEVELs every level of WAD
# (or of IWAD) is played.
#
# Options:
#   -m MODES   comma list of choc, crispy, dsda, woof, gl (default choc,dsda)
#                choc    chocolate-doom, vanilla lumps and limits, v1.9 demo
#                crispy  crispy-doom, vanilla with raised limits, v1.9 demo
#                dsda    dsda-doom software renderer, v1.9 demo
#                woof    woof-doom software renderer, v1.9 demo
#                gl      dsda-doom OpenGL under Xvfb, MBF21 demo
#   -e KIND    nodes the crispy, dsda and woof modes must report: normal
#              (default) or znod
#   -g KIND    nodes dsda must report for the gl mode: gl2 (default), normal
#              or znod
#   -j N       parallel runs (default: number of cores)
#   -t SECS    timeout of one run (default 60)
#   -n TICS    demo length in tics (default 700)
#   -s SEED    demo seed (default 1)
#   -R WxH     dsda-doom's screen_resolution (default 640x480; 320x240
#              halves the CPU time of an OpenGL run)
#   -k DIR     keep the demos and engine logs in DIR
#   -K FILE    messages about the IWADs' own map data that are not failures
#              (default: engine_known.txt beside this script; "" for none)
#
# One line per level and mode, "PASS" or "FAIL" with the reason, or "SKIP"
# for chocolate-doom on "ZNOD" levels, which it cannot read; then a summary.
# The engines are CHOCOLATE, CRISPY, DSDA and WOOF from the environment,
# defaulting to their Debian paths in /usr/games.
# Exit status 0 when nothing failed, 1 when something did, 2 on bad usage.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CHOCOLATE=${CHOCOLATE:-/usr/games/chocolate-doom}
CRISPY=${CRISPY:-/usr/games/crispy-doom}
DSDA=${DSDA:-/usr/games/dsda-doom}
WOOF=${WOOF:-/usr/games/woof}

usage() {
  sed -n '2,/^set -u/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

# ---------------------------------------------------------------------------
# One run: engine_test.sh --run-one WORK MODE LEVEL
# Writes WORK/res/MODE.LEVEL holding "PASS ..." / "FAIL ..." / "SKIP ...".
# ---------------------------------------------------------------------------
run_one() {
  local work=$1 mode=$2 level=$3
  # shellcheck source=/dev/null
  source "$work/settings"
  local res="$work/res/$mode.$level" dir="$work/run/$mode.$level"
  mkdir -p "$dir/home"
  select_known "$level" "$dir/known"
  local info
  info=$(grep "^$level " "$work/inspect" || true)
  if [ -z "$info" ]; then
    echo "FAIL level not found in $(basename "$src_wad")" > "$res"; return
  fi
  local nodes ssectors
  nodes=$(sed -n 's/.* nodes=\([a-z]*\).*/\1/p' <<< "$info")
  ssectors=$(sed -n 's/.* ssectors=\([0-9]*\).*/\1/p' <<< "$info")

  if [ "$mode" = choc ] && [ "$nodes" = znod ]; then
    echo "SKIP ZNOD nodes (chocolate-doom cannot read them)" > "$res"; return
  fi
  # chocolate-doom and woof-doom play an empty NODES lump as one subsector
  # without a word.
  if { [ "$mode" = choc ] && [ "$nodes" != normal ]; } ||
     { [ "$mode" = woof ] && [ "$nodes" = empty ]; }; then
    if [ "$ssectors" -gt 1 ]; then
      echo "FAIL NODES lump is $nodes while SSECTORS has $ssectors entries" > "$res"
      return
    fi
  fi

  local demo="$work/demo/v19/$level/TD01.lmp"
  [ "$mode" = gl ] && demo="$work/demo/mbf21/$level/TD01.lmp"
  local files=()
  [ -n "$pwad" ] && files=(-file "$play_wad")
  local status=0
  case $mode in
    choc|crispy)
      local engine=$CHOCOLATE
      [ "$mode" = crispy ] && engine=$CRISPY
      printf 'fullscreen 0\nshow_endoom 0\n' > "$dir/main.cfg"
      printf 'fullscreen 0\nshow_endoom 0\n' > "$dir/extra.cfg"
      ( cd "$dir" && HOME="$dir/home" XDG_DATA_HOME="$dir/home" \
        SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
        exec timeout "$timeout_s" "$engine" -iwad "$iwad" "${files[@]}" \
          -nosound -nogui -config "$dir/main.cfg" -extraconfig "$dir/extra.cfg" \
          -timedemo "$demo" ) > "$dir/stdout" 2> "$dir/stderr" < /dev/null
      status=$? ;;
    woof)
      printf 'fullscreen 0\n' > "$dir/woof.cfg"
      ( cd "$dir" && HOME="$dir/home" XDG_DATA_HOME="$dir/home" \
        SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
        exec timeout "$timeout_s" "$WOOF" -iwad "$iwad" "${files[@]}" \
          -nosound -nomusic -nogui -noautoload -config "$dir/woof.cfg" \
          -timedemo "$demo" ) > "$dir/stdout" 2> "$dir/stderr" < /dev/null
      status=$? ;;
    dsda|gl)
      local video=Software
      [ "$mode" = gl ] && video=OpenGL
      printf 'videomode "%s"\nuse_fullscreen 0\nscreen_resolution "%s"\n' \
        "$video" "$resolution" > "$dir/dsda.cfg"
      local env=(SDL_VIDEODRIVER=dummy)
      if [ "$mode" = gl ]; then
        env=(SDL_VIDEODRIVER=x11 DISPLAY=":$(cat "$work/display")"
             LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS="$lp_threads")
      fi
      ( cd "$dir" && exec env HOME="$dir/home" XDG_DATA_HOME="$dir/home" \
        XDG_RUNTIME_DIR="$dir/home" SDL_AUDIODRIVER=dummy "${env[@]}" \
        timeout "$timeout_s" "$DSDA" -iwad "$iwad" "${files[@]}" \
          -config "$dir/dsda.cfg" -nosound -window -no_message_box -verbose \
          -timedemo "$demo" ) > "$dir/stdout" 2> "$dir/stderr" < /dev/null
      status=$? ;;
  esac
  check_run "$mode" "$dir" "$status" "$level" > "$res"
}

# Prints the verdict of one finished run.
check_run() {
  local mode=$1 dir=$2 status=$3 level=$4
  local out="$dir/stdout" err="$dir/stderr"
  if [ "$status" -eq 124 ]; then
    echo "FAIL timeout after ${timeout_s}s"; return
  fi
  if [ "$status" -gt 128 ] && [ "$status" -ne 255 ]; then
    echo "FAIL killed by signal $((status - 128))$(error_hint "$out" "$err")"; return
  fi
  local timed expect_status=255
  case $mode in
    choc|crispy) timed=$(sed -n 's/^timed \([0-9]*\) gametics.*/\1/p' "$err" | tail -n1) ;;
    woof) timed=$(sed -n 's/^Timed \([0-9]*\) gametics.*/\1/p' "$err" | tail -n1) ;;
    *) timed=$(sed -n 's/^Timed \([0-9]*\) gametics.*/\1/p' "$out" | tail -n1)
       expect_status=0 ;;
  esac
  # Errors first: an engine may print one and still finish the demo.
  local bad
  bad=$(dir=$dir engine_errors "$mode" "$out" "$err")
  if [ -n "$bad" ]; then
    echo "FAIL engine error: $bad"; return
  fi
  if [ -z "$timed" ]; then
    echo "FAIL demo unfinished (exit status $status)$(error_hint "$out" "$err")"
    return
  fi
  if [ "$timed" -ne "$tics" ]; then
    echo "FAIL demo played $timed of $tics tics"; return
  fi
  if [ "$status" -ne "$expect_status" ]; then
    echo "FAIL exit status $status"; return
  fi
  [ "$mode" = choc ] && { echo "PASS $timed tics"; return; }
  if [ "$mode" = crispy ] || [ "$mode" = woof ]; then
    # Both name the file the level came from: it must be the one under test,
    # not the IWAD.
    local setup from
    setup=$(grep -a -m 1 '^P_SetupLevel: ' "$err")
    from=$(sed -n 's/^P_SetupLevel: \([^ ]*\) (\([^)]*\)).*/\1 from \2/p' <<< "$setup")
    if [ "$from" != "$level from $(basename "$play_wad")" ]; then
      echo "FAIL level not loaded from $(basename "$play_wad"): ${setup:-no P_SetupLevel line}"
      return
    fi
  fi
  local want=$expect_sw got
  [ "$mode" = gl ] && want=$expect_gl
  got=$(nodes_used "$mode" "$out" "$err")
  if [ "$got" != "$want" ]; then
    echo "FAIL expected $want nodes, engine used $got"; return
  fi
  echo "PASS $timed tics, $got nodes"
}

# Which nodes the engine says it read.
nodes_used() {
  local mode=$1 out=$2 err=$3
  case $mode in
    woof)
      # "P_SetupLevel: MAP01 (out.wad), Doom nodes, Doom 1.9 compatibility";
      # a BLOCKMAP the engine had to make itself is named after the nodes.
      local kind
      kind=$(sed -n 's/^P_SetupLevel: [^ ]* ([^)]*), \(.*\), [^,]* compatibility$/\1/p' "$err" | head -n 1)
      case $kind in
        '') echo "unknown (no P_SetupLevel line)" ;;
        "Doom nodes") echo normal ;;
        "compressed ZDBSP nodes")
          if grep -q '^P_LoadNodes: ZDBSP nodes compression ratio [0-9.]*$' "$err"; then echo znod
          else echo "znod without a compression ratio line"; fi ;;
        *) echo "$kind" ;;
      esac ;;
    crispy)
      # "P_SetupLevel: MAP01 (out.wad) Normal ... Doom (BSP)"; "+BLOCKMAP"
      # follows the nodes when the engine had to make its own BLOCKMAP.
      local kind
      kind=$(grep -a -m 1 '^P_SetupLevel: ' "$err" | sed -n 's/.* Doom (\([^()]*\))$/\1/p')
      case $kind in
        '') echo "unknown (no P_SetupLevel line)" ;;
        BSP) echo normal ;;
        "compressed ZDBSP")
          if grep -q '^P_LoadNodes: ZDBSP nodes compression ratio [0-9.]*$' "$err"; then echo znod
          else echo "znod without a compression ratio line"; fi ;;
        *) echo "$kind" ;;
      esac ;;
    *)
      if grep -q '^P_LoadZNodes' "$out"; then echo znod
      elif grep -q '^P_GetNodesVersion: found version 2 nodes' "$out"; then echo gl2
      elif grep -q 'P_GetNodesVersion: found version [0-9]* nodes' "$out"; then
        echo "gl$(sed -n 's/.*found version \([0-9]*\) nodes.*/\1/p' "$out" | head -n1)"
      elif grep -q '^P_GetNodesVersion: using normal BSP nodes' "$out"; then
        if grep -q 'nodes not supported' "$out"; then echo "normal (GL nodes not supported)"
        else echo normal; fi
      else echo "unknown (no P_GetNodesVersion line)"; fi ;;
  esac
}

# Lines that mean the level is broken.  In a good run chocolate-doom prints
# nothing on standard error but the "timed" line, dsda-doom nothing at all,
# woof-doom and crispy-doom only the lines allowed below; all of them send
# their fatal and level-loading errors there.
engine_errors() {
  local mode=$1 out=$2 err=$3
  local lines
  case $mode in
    choc)
      # The IWADs' own DEHACKED lumps draw warnings that say nothing of levels.
      lines=$(grep -a -v -E -e '^timed [0-9]* gametics' -e '^[[:space:]]*$' \
        -e '^DEHACKED:[0-9]+: warning:' "$err") ;;
    crispy)
      # Raised limits are notes, not errors.
      lines=$(grep -a -v -E -e '^timed [0-9]* gametics' -e '^[[:space:]]*$' \
        -e '^DEHACKED:[0-9]+: warning:' -e '^I_InitSound: SDL audio driver is none$' \
        -e '^S_ChangeMusic: ' -e '^P_SetupLevel: ' \
        -e '^P_LoadNodes: ZDBSP nodes compression ratio [0-9.]+$' \
        -e '^R_[A-Za-z]+: Hit MAX[A-Z]+ limit at [0-9]+, raised to [0-9]+\.$' "$err") ;;
    woof)
      lines=$(grep -a -v -E -e '^Timed [0-9]* gametics' -e '^[[:space:]]*$' \
        -e '^P_SetupLevel: ' -e '^G_DoPlayDemo: Playing demo with .* compatibility\.$' \
        -e '^P_LoadNodes: ZDBSP nodes compression ratio [0-9.]+$' "$err") ;;
    *)
      lines=$(grep -a -v -e '^[[:space:]]*$' "$err") ;;
  esac
  lines+=$'\n'$(grep -a -v $'^\t' "$out" | grep -a -E -i 'R_Subsector|P_Load|P_GroupLines|overflow|I_Error|crashed|invalid|bad (seg|node|sub)|^Error' |
    grep -a -v -e '^P_LoadZNodes: [A-Za-z]* nodes compression ratio [0-9.]*$' )
  lines=$(grep -a -v '^[[:space:]]*$' <<< "$lines")
  [ -s "$dir/known" ] && lines=$(grep -a -v -E -x -f "$dir/known" <<< "$lines")
  # Damaged lumps can put any bytes into a message: keep the verdict text.
  printf '%s' "$lines" | head -n 3 | LC_ALL=C tr -c '[:print:]\n' '?' | tr '\n' '|' |
    sed 's/|$//; s/|/ | /g'
}

# Known messages of this level (see engine_known.txt) into the file $2.
select_known() {
  local level=$1 to=$2
  : > "$to"
  [ -n "$known_file" ] && [ -f "$known_file" ] || return 0
  local name lev pattern
  while read -r name lev pattern; do
    case $name in ''|'#'*) continue ;; esac
    if [ "$name" = "$(basename "$iwad")" ] && [ "$lev" = "$level" ]; then
      printf '%s\n' "$pattern" >> "$to"
    fi
  done < "$known_file"
}

# A short hint from the logs for an unfinished run.
error_hint() {
  local last
  last=$(cat "$2" "$1" 2>/dev/null | grep -a -v '^[[:space:]]*$' | tail -n 1 |
    LC_ALL=C tr -c '[:print:]' '?')
  [ -n "$last" ] && printf ': %s' "$last"
}

if [ "${1:-}" = --run-one ]; then
  shift
  run_one "$@"
  exit 0
fi

# ---------------------------------------------------------------------------
# Main: parse options, make demos, start Xvfb, run everything in parallel.
# ---------------------------------------------------------------------------
modes=choc,dsda
expect_sw=normal
expect_gl=gl2
jobs=$(nproc 2>/dev/null || echo 2)
timeout_s=60
tics=700
seed=1
keep=
known_file=$here/engine_known.txt
resolution=640x480
while getopts "m:e:g:j:t:n:s:k:K:R:h" opt; do
  case $opt in
    m) modes=$OPTARG ;;
    e) expect_sw=$OPTARG ;;
    g) expect_gl=$OPTARG ;;
    j) jobs=$OPTARG ;;
    t) timeout_s=$OPTARG ;;
    n) tics=$OPTARG ;;
    s) seed=$OPTARG ;;
    k) keep=$OPTARG ;;
    K) known_file=$OPTARG ;;
    R) resolution=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || usage
iwad=$(realpath -e "$1" 2>/dev/null) || { echo "engine_test: no IWAD $1" >&2; exit 2; }
shift
pwad=
if [ $# -ge 1 ]; then
  if [ "$1" != - ]; then
    pwad=$(realpath -e "$1" 2>/dev/null) || { echo "engine_test: no WAD $1" >&2; exit 2; }
  fi
  shift
fi
levels=("$@")

for m in ${modes//,/ }; do
  case $m in
    choc) [ -x "$CHOCOLATE" ] || { echo "engine_test: $CHOCOLATE missing" >&2; exit 2; } ;;
    crispy) [ -x "$CRISPY" ] || { echo "engine_test: $CRISPY missing" >&2; exit 2; } ;;
    woof) [ -x "$WOOF" ] || { echo "engine_test: $WOOF missing" >&2; exit 2; } ;;
    dsda|gl) [ -x "$DSDA" ] || { echo "engine_test: $DSDA missing" >&2; exit 2; } ;;
    *) echo "engine_test: unknown mode $m" >&2; exit 2 ;;
  esac
done
case $expect_sw in normal|znod) ;; *) echo "engine_test: -e normal or znod" >&2; exit 2 ;; esac
case $expect_gl in normal|znod|gl2) ;; *) echo "engine_test: -g gl2, normal or znod" >&2; exit 2 ;; esac
[[ $jobs =~ ^[1-9][0-9]*$ && $timeout_s =~ ^[1-9][0-9]*$ && $tics =~ ^[1-9][0-9]*$ &&
   $seed =~ ^[0-9]+$ ]] || { echo "engine_test: -j, -t, -n, -s take numbers" >&2; exit 2; }
[[ $resolution =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || { echo "engine_test: -R takes WxH" >&2; exit 2; }

if [ -n "$keep" ]; then
  mkdir -p "$keep" && work=$(realpath "$keep")
else
  work=$(mktemp -d /tmp/engine_test.XXXXXX)
fi
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -z "$keep" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
rm -rf "$work/res" "$work/run" "$work/demo" "$work/wad"
mkdir -p "$work/res" "$work/run" "$work/demo"

src_wad=${pwad:-$iwad}
# The engines load the WAD under test through a link whose name differs
# from the IWAD's, so that the file they say a level came from tells the two
# apart even where both have the same name.
play_wad=$iwad
if [ -n "$pwad" ]; then
  mkdir -p "$work/wad"
  play_wad="$work/wad/test-$(basename "$pwad")"
  ln -sfn "$pwad" "$play_wad"
fi
if ! python3 "$here/wadtool.py" inspect "$src_wad" > "$work/inspect" 2> "$work/inspect.err"; then
  echo "engine_test: cannot read $src_wad: $(cat "$work/inspect.err")" >&2; exit 1
fi
if [ ${#levels[@]} -eq 0 ]; then
  mapfile -t levels < <(cut -d' ' -f1 "$work/inspect")
fi
[ ${#levels[@]} -gt 0 ] || { echo "engine_test: no level in $src_wad" >&2; exit 1; }

# llvmpipe starts a thread per core in every run; with parallel runs that
# only adds contention.
lp_threads=1
[ "$jobs" -eq 1 ] && lp_threads=$(nproc 2>/dev/null || echo 1)
cat > "$work/settings" <<EOF
iwad='$iwad'
pwad='$pwad'
src_wad='$src_wad'
play_wad='$play_wad'
timeout_s=$timeout_s
tics=$tics
expect_sw=$expect_sw
expect_gl=$expect_gl
lp_threads=$lp_threads
known_file='$known_file'
resolution=$resolution
EOF

levels=("${levels[@]^^}")
python3 "$here/demogen.py" --seed "$seed" --tics "$tics" --batch "$work/demo" \
  "${levels[@]}" || { echo "engine_test: cannot make the demos" >&2; exit 2; }

if [[ ,$modes, == *,gl,* ]]; then
  # One server for all runs: each dsda-doom is its own X client.
  exec {dfd}> "$work/display"
  Xvfb -displayfd "$dfd" -screen 0 1024x768x24 -nolisten tcp \
    > "$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec {dfd}>&-
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$work/display" ]; then
    echo "engine_test: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1
  fi
fi

for level in "${levels[@]}"; do
  for m in ${modes//,/ }; do
    printf '%s %s\n' "$m" "$level"
  done
done | xargs -P "$jobs" -L 1 bash "${BASH_SOURCE[0]}" --run-one "$work"

pass=0 fail=0 skip=0
for level in "${levels[@]}"; do
  for m in ${modes//,/ }; do
    r=$(cat "$work/res/$m.$level" 2>/dev/null || echo "FAIL no result (harness error)")
    printf '%-6s %-5s %s\n' "$m" "$level" "$r"
    case $r in PASS*) pass=$((pass + 1)) ;; SKIP*) skip=$((skip + 1)) ;;
      *) fail=$((fail + 1)) ;; esac
  done
done
echo "engine_test: $(basename "$src_wad"): $pass passed, $fail failed, $skip skipped"
[ "$fail" -eq 0 ]
