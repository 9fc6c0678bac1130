#!/bin/sh
# Runs a command with a sound server of its own: PulseAudio with a null sink
# (plays to nothing), in a folder of its own, ended when the command ends,
# so that a browser's audio context can start on a machine with no sound
# device.
#
#   web/tests/with_sound.sh node web/tests/listen_test.js build-web/site build/rnd
set -eu
runtime=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$runtime"' EXIT
export PULSE_RUNTIME_PATH="$runtime" PULSE_STATE_PATH="$runtime" PULSE_SERVER="unix:$runtime/native"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  -L "module-native-protocol-unix socket=$runtime/native auth-anonymous=1" \
  -L "module-null-sink sink_name=nothing" >"$runtime/log" 2>&1 &
server=$!
i=0
until pactl info >/dev/null 2>&1; do
  i=$((i + 1))
  if [ "$i" -gt 100 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "with_sound.sh: the sound server did not start:" >&2
    cat "$runtime/log" >&2
    exit 1
  fi
  sleep 0.1
done
"$@"
