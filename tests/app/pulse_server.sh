# A private PulseAudio sound server for one test (sourced by the end-to-end scripts): a null
# sink that plays in real time like a sound card, and nothing is heard; its monitor source
# records what was played. It answers on a socket in the test's own folder, so it meets no other
# server, works as root and without a session bus, and goes when the test ends.
#
#   start_pulse DIR    starts the server in DIR/pulse and waits until it answers; exports
#                      PULSE_SERVER and SDL_AUDIODRIVER=pulseaudio for the programs started
#                      afterwards, and sets PULSE_PID and PULSE_MONITOR (the source to record).
#                      Exits 77 (the test is skipped) with the reason when no server can start.
#   stop_pulse         ends that server (by its pid only).
#   restart_pulse      ends it and starts it again on the same socket, as a desktop's sound
#                      server that crashed and came back.

PULSE_PID=""
PULSE_DIR=""
PULSE_MONITOR=probe.monitor

pulse_skip() {
  echo "skipped: no private sound server: $*"
  exit 77
}

# Starts the server (in the background) and waits until `pactl info` answers; 1 when it does not.
pulse_launch() {
  local dir=$PULSE_DIR
  # HOME and the runtime folder are the test's own: the server keeps its state there, finds no
  # user's configuration, and its socket is the one named below. Without DISPLAY it tries no X11
  # session bus either.
  env -u DISPLAY HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/config" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" \
    pulseaudio --daemonize=no --exit-idle-time=-1 -n -F "$dir/server.pa" --use-pid-file=no \
    --log-target=file:"$dir/server.log" >>"$dir/server.out" 2>&1 &
  PULSE_PID=$!
  for _ in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then return 0; fi
    kill -0 "$PULSE_PID" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

start_pulse() {
  for tool in pulseaudio pactl parec; do
    command -v "$tool" >/dev/null || pulse_skip "$tool is not installed"
  done
  PULSE_DIR="$1/pulse"
  mkdir -p "$PULSE_DIR/config"
  cat >"$PULSE_DIR/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$PULSE_DIR/native
load-module module-null-sink sink_name=probe sink_properties=device.description=Probe
set-default-sink probe
PA
  export PULSE_SERVER="unix:$PULSE_DIR/native" SDL_AUDIODRIVER=pulseaudio
  # Clients never start a server of their own, nor look for the user's cookie.
  export PULSE_CLIENTCONFIG="$PULSE_DIR/client.conf"
  printf 'autospawn = no\n' >"$PULSE_CLIENTCONFIG"
  if ! pulse_launch; then
    local why
    why=$(tail -n 3 "$PULSE_DIR/server.log" "$PULSE_DIR/server.out" 2>/dev/null | tr '\n' ' ')
    stop_pulse
    pulse_skip "pulseaudio did not start: $why"
  fi
}

stop_pulse() {
  [ -n "$PULSE_PID" ] || return 0
  kill "$PULSE_PID" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$PULSE_PID" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$PULSE_PID" 2>/dev/null || true
  wait "$PULSE_PID" 2>/dev/null || true
  PULSE_PID=""
}

restart_pulse() {
  stop_pulse
  pulse_launch
}
