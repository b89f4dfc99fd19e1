#!/usr/bin/env bash
# The real corvella-player on a virtual display, its sound played by a private PulseAudio server
# (the path a user's desktop has: a sound server with its own latency), heard on the server's
# null sink monitor and watched by sync_probe.
#   pulse_e2e.sh BIN_DIR play     a generated meeting plays with its pictures in step with the
#                                 sound heard, pauses and resumes in step, jumps ahead in step,
#                                 and ends within a second of its last sound (views gone, Play
#                                 enabled again)
#   pulse_e2e.sh BIN_DIR speed    the meeting plays at 2x (from the command line): the beeps
#                                 heard come every 500 ms with their pitch and the lamp with
#                                 them; six presses of [ take it to 0.5x (every 2 s), and a pause
#                                 and play at that speed keep it so
#   pulse_e2e.sh BIN_DIR server   the sound server goes away mid-play: play goes on, saying so
#                                 once in the log; the server comes back: so does the sound,
#                                 within ten seconds, in step with the pictures
# Exit 77 (skipped) without xvfb-run, xdotool or a sound server that can start.
set -euo pipefail
# shellcheck source=e2e_common.sh
source "$(dirname "$0")/e2e_common.sh"
# shellcheck source=pulse_server.sh
source "$(dirname "$0")/pulse_server.sh"

# Inside the virtual display (the script runs itself there: xvfb-run's shell passes on no
# shell functions). The sound server is started here too, so that this shell owns it.
if [ "${1:-}" = "--watch" ]; then
  bin=$2 work=$3 mode=$4
  start_pulse "$work"
  trap 'stop_pulse' EXIT
  pactl info | grep -E "Server (Name|Version)|Default Sink"
  export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
  speed=()
  [ "$mode" = speed ] && speed=(--speed 2)
  "$bin/corvella-player" "${speed[@]}" "$work/meeting.icm" 2>"$work/player.err" &
  player=$!
  result=0
  sleep 2
  if [ "$mode" = speed ]; then
    "$bin/test/sync_probe" --seconds 29 --monitor "$PULSE_MONITOR" --speeds 2,0.5,-,0.5 \
      --press "7=bracketleft bracketleft bracketleft bracketleft bracketleft bracketleft" \
      --press 17=space --press 19=space --fail-beyond "$sync_bound" --shots "$work" \
      --shot-at 4,12 \
      || result=$?
  elif [ "$mode" = play ]; then
    # Play time is about 2 s ahead of the probe's clock: paused from ~10 to ~12 s of play, two
    # Right presses at ~14 s move it to ~24 s, and the 30-second meeting ends at ~20-22 s. The
    # watch lasts 28 s so that a player slowed down by a busy machine is still seen to end.
    "$bin/test/sync_probe" --seconds 28 --monitor "$PULSE_MONITOR" --duration 30 \
      --press 8=space --press 10=space --keys-at 12 --keys "Right Right" --jump 10 \
      --expect-end --fail-beyond "$sync_bound" --shots "$work" --shot-at 5,23 || result=$?
  else
    sleep 3
    stop_pulse
    echo "sound server stopped"
    sleep 4
    # Back on the same socket; the player tries its output again within ten seconds.
    pulse_launch || { echo "the sound server did not come back"; result=1; }
    echo "sound server started again"
    [ "$result" = 0 ] && { "$bin/test/sync_probe" --seconds 16 --monitor "$PULSE_MONITOR" \
      --duration 60 --sound-within 11 --fail-beyond "$sync_bound" || result=$?; }
    kill -0 "$player" 2>/dev/null || { echo "the player did not survive"; result=1; }
    log=$(cat "$work"/data/Corvella/Log/*.LOG 2>/dev/null || true)
    lost=$(grep -c "No sound output" <<<"$log" || true)
    back=$(grep -c "Sound output is back" <<<"$log" || true)
    echo "log: $lost line(s) saying the sound output was lost, $back saying it is back"
    [ "$lost" = 1 ] && [ "$back" = 1 ] || result=1
  fi
  end_watch "$player" "$work/player.err" "$result" || result=$?
  stop_pulse
  exit "$result"
fi

bin=$(cd "$1" && pwd)
mode=${2:-play}
need_display_tools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
duration=30
[ "$mode" = server ] && duration=60
[ "$mode" = speed ] && duration=40
"$bin/corvella-mkrec" --output "$work/meeting" --participants 2 --duration "$duration" \
  --size 640x360 --fps 10 -q
xvfb-run -a -s "-screen 0 1280x800x24" "$0" --watch "$bin" "$work" "$mode"
