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
  [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null || true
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
  # The page comes from a loopback server of the bench's own: one colour over the whole page, so
  # the probe sees it painted. The hosts list there is missing, so ours takes its built-in values
  # (the same server) at once.
  SITE=$LOG/site
  mkdir -p "$SITE/kestruneinternal"
  echo "<html><body style='margin:0;background:#1c9e5a'></body></html>" >"$SITE/kestruneinternal/index.asp"
  rm -f "$LOG/server-in" && mkfifo "$LOG/server-in"
  python3 tools/testservers/http_server.py --root "$SITE" <"$LOG/server-in" >"$LOG/server-port.txt" 2>"$LOG/server.txt" &
  SERVER_PID=$!
  exec 9>"$LOG/server-in"  # held open: the server ends with the bench
  for _ in $(seq 200); do [ -s "$LOG/server-port.txt" ] && break; sleep 0.05; done
  PORT=$(head -1 "$LOG/server-port.txt")
  PAGE_URL="http://127.0.0.1:$PORT/kestruneinternal/index.asp?id=0"
  export KESTRUNE_INTERNAL_HOST="127.0.0.1:$PORT" KESTRUNE_HOSTS_URL="http://127.0.0.1:$PORT/kthosts.txt"
  # Start-up, by turns, seen by an X client of the bench's own (bench/startup/startup_probe, which
  # watches the top-level windows from the exec on): exec to the map of the window that stays, and
  # exec to the page painted, for ours and the floors built by the bench: a bare Widgets window, a
  # bare web view that builds its engine before it shows, and one that defers it as ours does. The
  # first round warms the disk cache and is dropped.
  PROBE=$BUILD/bench/startup/startup_probe
  BARE=$BUILD/bench/startup/startup_bare_webview
  export QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-$([ "$(id -u)" -eq 0 ] && echo 1 || echo 0)}
  whos="ours widgets webview deferred"
  [ -n "${BENCH_START_BASELINE:-}" ] && whos="$whos base"
  for who in $whos; do : >"$LOG/start-$who.txt"; done
  for i in $(seq 0 "$REPS"); do
    for who in $whos; do
      case $who in
        ours) cmd=(-c 1c9e5a "$APP") ;;
        base) cmd=(-c 1c9e5a "$BENCH_START_BASELINE") ;;
        widgets) cmd=("$BUILD/bench/startup/startup_bare_widgets") ;;
        webview) cmd=(-c 1c9e5a "$BARE" "$PAGE_URL") ;;
        deferred) cmd=(-c 1c9e5a "$BARE" --defer "$PAGE_URL") ;;
      esac
      fresh_home
      line=$("$PROBE" -t 60 -l "$LOG/x-events-$who-$i.txt" "${cmd[@]}" 2>>"$LOG/start-errors-$who.txt" </dev/null) || line=""
      [ "$i" -gt 0 ] && [ -n "$line" ] && echo "$line" >>"$LOG/start-$who.txt"
    done
  done
  med() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)] }'; }
  # column k of a start's lines (1 map of the window that stays, 2 page painted, 3 windows shown,
  # 4 of them destroyed, 5 first map)
  col() { awk -v k="$2" '{ print $k }' "$LOG/start-$1.txt" | tr '\n' ' '; }
  cmed() { med $(col "$1" "$2"); }
  ratio() { echo "scale=2; $1 / $2" | bc; }
  verdict() { [ "$(echo "$1" | bc)" = 1 ] && echo met || echo missed; }
  n=$(wc -l <"$LOG/start-ours.txt")
  om=$(cmed ours 1) op=$(cmed ours 2) of=$(cmed ours 5) wm=$(cmed widgets 1)
  vm=$(cmed webview 1) vp=$(cmed webview 2) dm=$(cmed deferred 1) dp=$(cmed deferred 2)
  {
    for who in $whos; do echo "$who (map page shown destroyed first-map, ms):"; cat "$LOG/start-$who.txt"; done
  } >"$LOG/start-times.txt"
  if [ -n "$om" ] && [ -n "$wm" ]; then
    row "Exec to the map of the window that stays, ours / a bare Qt Widgets window (by turns, median of $n; the measure before, exec to the first map: $of ms = $(ratio "$of" "$wm"))" \
      "$om ms" "$wm ms" "$(ratio "$om" "$wm")" "<= 3.5" "$(verdict "$om <= 3.5 * $wm")"
  else
    row "Exec to the map of the window that stays" "${om:--}" "${wm:--}" "-" "<= 3.5" "no window (see $LOG/start-errors-*.txt)"
  fi
  if [ -n "$op" ] && [ -n "$vp" ] && [ -n "$dp" ]; then
    row "Exec to the page painted (loopback server), ours / a bare web view that builds its engine before it shows (same runs)" \
      "$op ms" "$vp ms" "$(ratio "$op" "$vp")" "<= 1.0" "$(verdict "$op <= $vp")"
    row "Exec to the page painted, ours / a bare web view that defers its engine as ours does (same runs)" \
      "$op ms" "$dp ms" "$(ratio "$op" "$dp")" "-" "-"
    row "Exec to the map of the window that stays, the bare web views: engine first / deferred (same runs)" \
      "$om ms" "$vm / $dm ms" "$(ratio "$om" "$vm") / $(ratio "$om" "$dm")" "-" "-"
  else
    row "Exec to the page painted" "${op:--}" "${vp:--} / ${dp:--}" "-" "<= 1.0" "no page (see $LOG/start-errors-*.txt)"
  fi
  shown=$(col ours 3) remade=$(col ours 4) one=met
  [ -n "$shown" ] || one=missed
  for v in $shown; do [ "$v" = 1 ] || one=missed; done
  for v in $remade; do [ "$v" = 0 ] || one=missed; done
  row "Top-level windows of ours shown / destroyed, exec to the page painted, each run (X events: $LOG/x-events-ours-*.txt)" \
    "$shown/ $remade" "-" "-" "1 / 0" "$one"
  if [ -n "${BENCH_START_BASELINE:-}" ] && [ -s "$LOG/start-base.txt" ]; then
    bm=$(cmed base 1) bp=$(cmed base 2)
    row "Exec to the map that stays / to the page painted, ours / $BENCH_START_BASELINE (same runs)" \
      "$om / $op ms" "$bm / $bp ms" "$(ratio "$om" "$bm") / $(ratio "$op" "$bp")" "-" "-"
  fi
  if [ "$ONLY" != startup ]; then
    # The menu's memory, in a start of its own (as before: no server answers, no page)
    fresh_home
    env -u KESTRUNE_INTERNAL_HOST -u KESTRUNE_HOSTS_URL "$APP" >"$LOG/app-menu.txt" 2>&1 &
    APP_PID=$!
    if wait_window Kestrune 60 >/dev/null; then
      sleep 3  # the menu settles (timers, first paint)
      command -v import >/dev/null && import -window root "$LOG/menu.png" 2>/dev/null || true
      menu_rss=$(mem "$APP_PID" VmRSS) menu_hwm=$(mem "$APP_PID" VmHWM)
    fi
    stop_app
    row "Resident memory in the menu, VmRSS / VmHWM (was about 105 MB)" "${menu_rss:--} / ${menu_hwm:--}" "-" "-" "-" "-"

    # In a game, as a player gets there: the menu with its page (from the loopback server), then
    # its play button; and, the measure before, instant play ("/ip"), which starts the game without
    # the menu's page and its web engine. The game window (800 x 600 in a window, the screen's size
    # full screen, as fresh settings start it) has the menu's name; it is the viewable one whose
    # instance and class are both "Kestrune" (the menu's instance is the program file's name). It
    # runs only with the focus; Space on the title starts level 1.
    game_memory() {
      local how=$1 gw="" w menu bar
      game_rss="-" game_hwm="-" game_size=""
      fresh_home
      if [ "$how" = menu ]; then
        "$APP" >"$LOG/app-game-$how.txt" 2>&1 &
        APP_PID=$!
        menu=$(wait_window Kestrune 60 || true)
        for _ in $(seq 300); do
          grep -q 'Browser: loaded ' "$XDG_DATA_HOME/Orvalent/QV/qv.log" 2>/dev/null && break
          sleep 0.1
        done
        sleep 1  # the page settles
        if [ -n "$menu" ]; then
          bar=$(( $(xdotool getwindowgeometry "$menu" | awk -F'[x ]' '/Geometry:/ { print $NF }') - 350 ))
          xdotool mousemove --window "$menu" 250 $((bar + 303)) click 1
        fi
      else
        "$APP" /ip >"$LOG/app-game-$how.txt" 2>&1 &
        APP_PID=$!
      fi
      for _ in $(seq 300); do
        for w in $(xdotool search --onlyvisible --pid "$APP_PID" --name '^Kestrune$' 2>/dev/null); do
          xprop -id "$w" WM_CLASS 2>/dev/null | grep -q '= "Kestrune", "Kestrune"$' && gw=$w
        done
        [ -n "$gw" ] && break
        sleep 0.1
      done
      if [ -n "$gw" ]; then
        game_size=$(xdotool getwindowgeometry "$gw" 2>/dev/null | awk '/Geometry:/ { print $2 }')
        sleep 4  # textures and sounds load
        for _ in 1 2; do
          xdotool windowfocus "$gw" >/dev/null 2>&1 || true
          xdotool keydown space && sleep 0.3 && xdotool keyup space
          sleep 2
        done
        sleep 4
        command -v import >/dev/null && import -window root "$LOG/game-$how.png" 2>/dev/null || true
        game_rss=$(mem "$APP_PID" VmRSS) game_hwm=$(mem "$APP_PID" VmHWM)
      fi
      stop_app
    }
    game_memory menu
    menu_game="$game_rss / $game_hwm" menu_size=${game_size:-not found}
    game_memory ip
    row "Resident memory in a game started from the menu (PLAY, its page loaded), VmRSS / VmHWM (game window $menu_size); the measure before, \"/ip\": $game_rss / $game_hwm (game window ${game_size:-not found})" \
      "$menu_game" "-" "-" "-" "-"
  fi
fi

echo
{
  echo "Measure|Ours|Peer|Ratio|Goal|Result"
  cat "$ROWS"
} | column -t -s'|' -o '  '
echo
echo "Full output: $LOG"
