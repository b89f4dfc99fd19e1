#!/usr/bin/env bash
# The real corvella-player on a virtual display, playing a generated meeting into SDL's disk
# audio driver, watched by sync_probe: both participants' views show the meeting, three Right
# presses move the picture 15 s ahead, and the BEEP lamp lights up with the beeps heard.
#   player_e2e.sh BIN_DIR [speed]   (BIN_DIR holds corvella-player, corvella-mkrec and
#                                   test/sync_probe)
# With "speed" the meeting plays at 2x from the command line, then six presses of [ take it to
# 0.5x: the beeps come every 500 ms and then every 2 s with their pitch, the lamp with them.
# Exit 77 (skipped) without xvfb-run or xdotool.
set -euo pipefail
# shellcheck source=e2e_common.sh
source "$(dirname "$0")/e2e_common.sh"

# Inside the virtual display (the script runs itself there: xvfb-run's shell passes on no
# shell functions).
if [ "${1:-}" = "--watch" ]; then
  bin=$2 work=$3 mode=$4
  # The test suites run Qt offscreen; these two programs are on the virtual display.
  export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/card.raw" \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
  speed=()
  [ "$mode" = speed ] && speed=(--speed 2)
  "$bin/corvella-player" "${speed[@]}" "$work/meeting.icm" 2>"$work/player.err" &
  player=$!
  result=0
  sleep 2
  if [ "$mode" = speed ]; then
    "$bin/test/sync_probe" --seconds 21 --audio "$work/card.raw" --speeds 2,0.5 \
      --keys-at 8 --keys "bracketleft bracketleft bracketleft bracketleft bracketleft bracketleft" \
      --fail-beyond "$sync_bound" || result=$?
  else
    "$bin/test/sync_probe" --seconds 24 --audio "$work/card.raw" --shots "$work" \
      --shot-at 6,18 --keys-at 10 --keys "Right Right Right" --duration 40 --jump 15 || result=$?
  fi
  end_watch "$player" "$work/player.err" "$result" || exit $?
  exit 0
fi

bin=$(cd "$1" && pwd)
mode=${2:-play}
need_display_tools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/corvella-mkrec" --output "$work/meeting" --participants 2 --duration 40 --size 640x360 \
  --fps 10 -q
xvfb-run -a -s "-screen 0 1280x800x24" "$0" --watch "$bin" "$work" "$mode"
