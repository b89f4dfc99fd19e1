#!/usr/bin/env bash
# A meeting watched while it is being recorded: a recorder (grow_files) writes a generated
# meeting into a folder in real time, corvella-serve --follow serves it throttled, and the real
# corvella-player plays it as a stream on a virtual display, watched by sync_probe. Play follows
# the growing end, three Right presses beyond the download resume 15 s on, the pictures keep to
# their sound, and afterwards every downloaded byte is the served file's byte at its position.
#   stream_e2e.sh BIN_DIR      (BIN_DIR holds the programs and test/sync_probe, test/grow_files)
# Exit 77 (skipped) without xvfb-run or xdotool.
set -euo pipefail
# shellcheck source=e2e_common.sh
source "$(dirname "$0")/e2e_common.sh"

# Inside the virtual display (the script runs itself there: xvfb-run's shell passes on no
# shell functions).
if [ "${1:-}" = "--watch" ]; then
  bin=$2 work=$3 port=$4
  export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/card.raw" \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
  "$bin/corvella-player" --stream meeting --host 127.0.0.1 --port "$port" 2>"$work/player.err" &
  player=$!
  result=0
  sleep 1
  # At the keys the recorder is ~20 s in and the download ~6 s: the target lies beyond it.
  "$bin/test/sync_probe" --seconds 24 --audio "$work/card.raw" --keys-at 5 \
    --keys "Right Right Right" --duration 60 --jump 15 --end-past 25 || result=$?
  end_watch "$player" "$work/player.err" "$result" || result=$?
  "$bin/test/sync_probe" --copies "$work/data/Corvella/download/\$meeting\$" \
    --served "$work/root/meeting" || result=$?
  exit "$result"
fi

bin=$(cd "$1" && pwd)
need_display_tools
work=$(mktemp -d)
recorder="" server=""
trap '[ -n "$recorder" ] && stop "$recorder"; [ -n "$server" ] && stop "$server"; rm -rf "$work"' EXIT
mkdir -p "$work/root"
"$bin/corvella-mkrec" --output "$work/meeting" --participants 2 --duration 60 --size 640x360 \
  --fps 10 -q
# The meeting has been going on for 15 s when the player comes in.
"$bin/test/grow_files" "$work/meeting" "$work/root/meeting" --seconds 60 --ahead 15000 &
recorder=$!
# 400 kB/s per connection: about 1.7 times the meeting's screen data.
"$bin/corvella-serve" --root "$work/root" --port 0 --rate 400000 --follow > "$work/serve.log" 2>&1 &
server=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*listening on [^ ]*:\([0-9]*\),.*/\1/p' "$work/serve.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { cat "$work/serve.log"; exit 1; }
xvfb-run -a -s "-screen 0 1280x800x24" "$0" --watch "$bin" "$work" "$port"
