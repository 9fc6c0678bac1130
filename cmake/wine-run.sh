#!/bin/sh
# Runs a Windows program of the cross build under Wine, for ctest and for the
# test discovery after each build: in a Wine prefix of its own, the same for
# both without anything to set, made quietly on first use, with Wine's own
# messages off so that only the program's output is seen.
set -eu
WINEPREFIX=${RND_WINEPREFIX:-${TMPDIR:-/tmp}/rnd-wine-$(id -u)}
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Tests start in parallel: one of them makes the prefix and waits until
  # Wine has written it out; the others wait for that one, not for Wine.
  flock "$WINEPREFIX/.lock" sh -c \
    '[ -f "$WINEPREFIX/system.reg" ] || { wineboot --init; wineserver --wait; }' \
    </dev/null >/dev/null 2>&1
fi
# The first program of a Wine session starts Wine's services, which inherit
# its streams and outlive it: a test's output pipe would stay open until they
# end. So a session is started by a program of its own with every stream on
# the null device, and kept up between the tests for a while; a shutting-down
# server could also make the next program fail.
server=$(stat -c '%d %i' "$WINEPREFIX" | { read -r device inode; printf 'server-%x-%x' "$device" "$inode"; })
session_up() {  # a wineserver of this prefix runs in its folder server-<device>-<inode>
  for process in $(pgrep -u "$(id -u)" wineserver || true); do
    case $(readlink "/proc/$process/cwd" 2>/dev/null) in */"$server") return 0 ;; esac
  done
  return 1
}
if ! session_up; then
  exec 9>"$WINEPREFIX/.session-lock"
  flock 9
  # Neither the server nor the services may keep the lock: 9>&-.
  if ! session_up; then
    wineserver -p30 </dev/null >/dev/null 2>&1 9>&- || true
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
  exec 9>&-
fi
# A program that hangs under Wine is ended rather than holding up the run.
exec timeout "${RND_WINE_TIMEOUT:-900}" wine "$@"
