#!/usr/bin/env bash
# Runs the benchmark programs (5 repetitions, medians) and the real program under Xvfb, and prints
# one table: measure, ours, peer, ratio, goal, met or missed; then the resident memory of the
# program in the menu and in a game. Rows of the benchmark programs compare CPU times (wall times,
# which swing with the machine's load, are shown beside them). Takes a few minutes.
#   BENCH_REPETITIONS  repetitions per benchmark (5)
#   BENCH_DISPLAY      X display number for Xvfb (the first free one from 90)
#   BENCH_LOG          folder for the programs' full output (a temporary folder)
#   BENCH_ONLY         "programs" or "app": run only the benchmark programs or only the real program;
#                      "startup": only the start-up rows
#   BENCH_START_BASELINE  another build's kestrune, started by turns with the others for one more
#                      start-up row (ours / it)
#   BENCH_BASELINE     build folder of an older revision (bench_regex built there): its error-list
#                      scan runs by turns with ours, BENCH_ROUNDS (3) times, for one more row
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build
REPS=${BENCH_REPETITIONS:-5}
LOG=${BENCH_LOG:-$(mktemp -d /tmp/kt-bench.XXXXXX)}
mkdir -p "$LOG"

JOBS=${JOBS:-3} bash tools/build.sh >"$LOG/build.txt" 2>&1 || { cat "$LOG/build.txt"; exit 1; }

ROWS=$LOG/rows.txt
: >"$ROWS"
row() { printf '%s|%s|%s|%s|%s|%s\n' "$@" >>"$ROWS"; }

# name, then the program's own options (filters, times); its RESULT lines become rows.
run() {
  local name=$1
  shift
  echo "running bench_$name ..." >&2
  if ! "$BUILD/bench/bench_$name" --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true "$@" \
    >"$LOG/$name.txt" 2>&1; then
    echo "bench_$name failed; see $LOG/$name.txt" >&2
  fi
  grep '^RESULT|' "$LOG/$name.txt" | cut -d'|' -f2- >>"$ROWS" || row "bench_$name" "-" "-" "-" "-" "no result"
}

# The error-list scan of ours and of an older build's bench_regex, by turns in the same run: the
# medians of each program's scan times (its RESULT row's "ours"), and their ratio.
scan_beside_baseline() {
  local old=$1 rounds=${BENCH_ROUNDS:-3} k who ms
  if [ ! -x "$old" ]; then
    row "Error-list scan, ours / the baseline build" "-" "-" "-" "<= 1.05" "no $old"
    return
  fi
  local -a ours=() base=()
  for k in $(seq "$rounds"); do
    for who in ours base; do
      local prog=$BUILD/bench/bench_regex extra=--scan_only
      [ "$who" = base ] && prog=$old extra=
      echo "running $prog (round $k) ..." >&2
      "$prog" --benchmark_filter='BM_ErrorList_(Ours|Pcre2Jit)$' --benchmark_min_time=0.2 \
        --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true $extra >"$LOG/regex-$who-$k.txt" 2>&1 || true
      ms=$(grep '^RESULT|Error-list scan' "$LOG/regex-$who-$k.txt" | head -1 | cut -d'|' -f3 | awk '{ print $1 }')
      [ -n "$ms" ] || continue
      if [ "$who" = ours ]; then ours+=("$ms"); else base+=("$ms"); fi
    done
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)] }'; }
  local o b
  o=$(median "${ours[@]}") b=$(median "${base[@]}")
  if [ -z "$o" ] || [ -z "$b" ]; then
    row "Error-list scan, ours / the baseline build" "-" "-" "-" "<= 1.05" "no result"
    return
  fi
  local ratio met
  ratio=$(echo "scale=2; $o / $b" | bc)
  met=$(echo "$o <= 1.05 * $b" | bc)
  row "Error-list scan (12 expressions, i and m, 1 MB log), ours / the build in $(dirname "$(dirname "$old")"), by turns, median of $rounds: ${ours[*]} / ${base[*]} ms" \
    "$o ms" "$b ms" "$ratio" "<= 1.05" "$([ "$met" = 1 ] && echo met || echo missed)"
}

ONLY=${BENCH_ONLY:-}
if [ "$ONLY" != app ] && [ "$ONLY" != startup ]; then
  run png --benchmark_min_time=0.05
  run pathplanner --benchmark_filter='BM_(Maze|Open)_' --benchmark_min_time=0.2
  run game
  run regex --benchmark_filter='BM_ErrorList_(Ours|Pcre2Jit)$' --benchmark_min_time=0.2
  if [ -n "${BENCH_BASELINE:-}" ]; then
    scan_beside_baseline "$BENCH_BASELINE/bench/bench_regex"
  fi
  run lz_cipher --benchmark_filter='BM_(LZR_Decode|Inflate)/1$' --benchmark_min_time=0.2
  run sound --benchmark_filter='BM_Mp3ToPcm' --benchmark_min_time=0.2
fi

# --- The real program under Xvfb: start time and resident memory.
DISPLAY_NUM=${BENCH_DISPLAY:-}
if [ -z "$DISPLAY_NUM" ]; then
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then DISPLAY_NUM=$n; break; fi
  done
fi
APP=$BUILD/src/kestrune
XVFB_PID=""
APP_PID=""
SCRATCH=()
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "${SPY_PID:-}" ] && kill "$SPY_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  for d in "${SCRATCH[@]}"; do rm -rf "$d"; done
}
trap cleanup EXIT

now() { date +%s.%N; }
# Throwaway user folders, so nothing of the user's (or another run's lock) is touched.
fresh_home() {
  XDG_DATA_HOME=$(mktemp -d) XDG_CACHE_HOME=$(mktemp -d) XDG_RUNTIME_DIR=$(mktemp -d) HOME=$(mktemp -d)
  chmod 700 "$XDG_RUNTIME_DIR"
  SCRATCH+=("$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$HOME")
  export XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR HOME
}
# Waits (up to $2 s) until a viewable window named $1 exists; prints its id.
wait_window() {
  local deadline id
  deadline=$(echo "$(now) + $2" | bc)
  while [ "$(echo "$(now) < $deadline" | bc)" = 1 ]; do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.01
  done
  return 1
}
stop_app() {
  if [ -n "$APP_PID" ]; then
    kill "$APP_PID" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=""
  fi
}
mem() { awk -v k="$2:" '$1 == k { printf "%.0f MB", $2 / 1024 }' "/proc/$1/status"; }

if [ "$ONLY" = programs ]; then
  :
elif [ -z "$DISPLAY_NUM" ] || ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  row "Exec to the mapped main window" "-" "-" "-" "<= 3.5 / < 1.0" "no Xvfb/xdotool"
else
  Xvfb ":$DISPLAY_NUM" -screen 0 1280x1024x24 -nolisten tcp >"$LOG/xvfb.txt" 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$DISPLAY_NUM"
  for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.05; done
  # one client stays connected, so the server does not reset between the programs
  xprop -root -spy >/dev/null 2>&1 &
  SPY_PID=$!
  echo "running kestrune on :$DISPLAY_NUM ..." >&2
  # Start time: exec to the first map of a top-level window, seen by an X client of the bench's
  # own (bench/startup/startup_probe), for ours and two floors built by the bench (a bare Widgets
  # window, a bare web view window) by turns; the first round warms the disk cache and is dropped.
  PROBE=$BUILD/bench/startup/startup_probe
  export QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-$([ "$(id -u)" -eq 0 ] && echo 1 || echo 0)}
  t_ours=() t_widgets=() t_webview=() t_base=()
  whos="ours widgets webview"
  [ -n "${BENCH_START_BASELINE:-}" ] && whos="$whos base"
  for i in $(seq 0 "$REPS"); do
    for who in $whos; do
      case $who in
        ours) prog=$APP ;;
        base) prog=$BENCH_START_BASELINE ;;
        widgets) prog=$BUILD/bench/startup/startup_bare_widgets ;;
        webview) prog=$BUILD/bench/startup/startup_bare_webview ;;
      esac
      fresh_home
      ms=$("$PROBE" -t 60 "$prog" 2>>"$LOG/start-$who.txt" </dev/null) || ms=""
      if [ "$i" -gt 0 ] && [ -n "$ms" ]; then
        case $who in
          ours) t_ours+=("$ms") ;;
          widgets) t_widgets+=("$ms") ;;
          webview) t_webview+=("$ms") ;;
          base) t_base+=("$ms") ;;
        esac
      fi
    done
  done
  med() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)] }'; }
  o=$(med "${t_ours[@]}") w=$(med "${t_widgets[@]}") v=$(med "${t_webview[@]}")
  echo "start-up ms, ours: ${t_ours[*]}; bare widgets: ${t_widgets[*]}; bare web view: ${t_webview[*]}; baseline: ${t_base[*]}" >"$LOG/start-times.txt"
  if [ -n "$o" ] && [ -n "$w" ] && [ -n "$v" ]; then
    r1=$(echo "scale=2; $o / $w" | bc) r2=$(echo "scale=2; $o / $v" | bc)
    row "Exec to the mapped main window, ours / a bare Qt Widgets window (by turns, median of ${#t_ours[@]})" \
      "$o ms" "$w ms" "$r1" "<= 3.5" "$([ "$(echo "$o <= 3.5 * $w" | bc)" = 1 ] && echo met || echo missed)"
    row "Exec to the mapped main window, ours / a bare web view window (same runs)" \
      "$o ms" "$v ms" "$r2" "< 1.0" "$([ "$(echo "$o < $v" | bc)" = 1 ] && echo met || echo missed)"
    if [ "${#t_base[@]}" -gt 0 ]; then
      b=$(med "${t_base[@]}")
      row "Exec to the mapped main window, ours / $BENCH_START_BASELINE (same runs)" \
        "$o ms" "$b ms" "$(echo "scale=2; $o / $b" | bc)" "-" "-"
    fi
  else
    row "Exec to the mapped main window" "${o:--}" "${w:--} / ${v:--}" "-" "<= 3.5 / < 1.0" "no window (see $LOG/start-*.txt)"
  fi
  if [ "$ONLY" != startup ]; then
    # The menu's memory, in a start of its own
    fresh_home
    "$APP" >"$LOG/app-menu.txt" 2>&1 &
    APP_PID=$!
    if wait_window Kestrune 60 >/dev/null; then
      sleep 3  # the menu settles (timers, first paint)
      command -v import >/dev/null && import -window root "$LOG/menu.png" 2>/dev/null || true
      menu_rss=$(mem "$APP_PID" VmRSS) menu_hwm=$(mem "$APP_PID" VmHWM)
    fi
    stop_app
    row "Resident memory in the menu, VmRSS / VmHWM (was about 105 MB)" "${menu_rss:--} / ${menu_hwm:--}" "-" "-" "-" "-"

    # In a game: instant play opens the game window (800 x 600 in a window, the screen's size full
    # screen, as fresh settings start it). The menu window has the same name; the game window is the
    # viewable one whose instance and class are both "Kestrune" (the menu's instance is the program
    # file's name). It runs only with the focus; Space on the title starts level 1.
    fresh_home
    "$APP" /ip >"$LOG/app-game.txt" 2>&1 &
    APP_PID=$!
    game_rss="-" game_hwm="-"
    gw=""
    game_class=Kestrune
    for _ in $(seq 300); do
      for w in $(xdotool search --onlyvisible --pid "$APP_PID" --name '^Kestrune$' 2>/dev/null); do
        xprop -id "$w" WM_CLASS 2>/dev/null | grep -q "= \"$game_class\", \"$game_class\"\$" && gw=$w
      done
      [ -n "$gw" ] && break
      sleep 0.1
    done
    game_size=$([ -n "$gw" ] && xdotool getwindowgeometry "$gw" 2>/dev/null | awk '/Geometry:/ { print $2 }')
    if [ -n "$gw" ]; then
      sleep 4  # textures and sounds load
      for _ in 1 2; do
        xdotool windowfocus "$gw" >/dev/null 2>&1 || true
        xdotool keydown space && sleep 0.3 && xdotool keyup space
        sleep 2
      done
      sleep 4
      command -v import >/dev/null && import -window root "$LOG/game.png" 2>/dev/null || true
      game_rss=$(mem "$APP_PID" VmRSS) game_hwm=$(mem "$APP_PID" VmHWM)
    fi
    stop_app
    row "Resident memory in a game, VmRSS / VmHWM (game window ${game_size:-not found}; was about 166 MB)" \
      "$game_rss / $game_hwm" "-" "-" "-" "-"
  fi
fi

echo
{
  echo "Measure|Ours|Peer|Ratio|Goal|Result"
  cat "$ROWS"
} | column -t -s'|' -o '  '
echo
echo "Full output: $LOG"
