# Shared by the end-to-end scripts (sourced).

stop() {  # ends a background program, by force when it does not end on request
  kill "$1" 2>/dev/null || return 0
  for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$1" 2>/dev/null || break; sleep 0.5; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Ends the watched player; its result fails when the player wrote a sanitizer report, and a
# failing run shows what the player said.
end_watch() {  # PLAYER_PID ERR_FILE RESULT
  stop "$1"
  local result=$3
  if grep -q "Sanitizer" "$2"; then result=1; fi
  if [ "$result" != 0 ]; then echo "--- the player's standard error:"; cat "$2"; fi
  return "$result"
}

need_display_tools() {  # exit 77 (skipped) without a virtual display and a key presser
  for tool in xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
}

# On a real X display libxkbcommon-x11 copies counted, unterminated atom names with strndup,
# which is allowed; AddressSanitizer's strict string checks take it for an overflow.
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"; fi

# The most the pictures may lag or lead their sound, at the median, before a run fails: well
# outside what noise does to the real player; a sanitizer build (CORVELLA_SANITIZED, set by the
# build) draws several times slower.
sync_bound=40
if [ -n "${CORVELLA_SANITIZED:-}" ]; then sync_bound=100; fi
