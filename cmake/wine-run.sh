#!/bin/sh
# Runs a Windows program of the cross build under Wine, for ctest: in a Wine
# prefix of its own, made quietly on first use, with Wine's own messages off so
# that only the program's output is seen.
set -eu
WINEPREFIX=${RND_WINEPREFIX:-${TMPDIR:-/tmp}/rnd-wine-$(id -u)}
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Tests start in parallel: one of them makes the prefix and waits until
  # Wine has written it out; the others wait for that one, not for Wine.
  flock "$WINEPREFIX/.lock" sh -c \
    '[ -f "$WINEPREFIX/system.reg" ] || { wineboot --init >/dev/null 2>&1; wineserver --wait; }'
fi
# A wineserver that stays up between the programs of a test run: one that is
# shutting down when the next program starts can make that program fail.
wineserver -p30 >/dev/null 2>&1 || true
# A program that hangs under Wine is ended rather than holding up the run.
exec timeout "${RND_WINE_TIMEOUT:-900}" wine "$@"
