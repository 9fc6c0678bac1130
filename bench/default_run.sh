#!/usr/bin/env bash
# Times the start of rnd: the default 30-minute run against a run that writes
# no segment (--minutes:0) and against a C++ program that does nothing, each
# started many times in a folder with the example header. Release build; the
# C++ runtime is linked into rnd, unless RND_STATIC_CXX_RUNTIME=OFF.
#
#   bash bench/default_run.sh            RUNS=2000 bash bench/default_run.sh
#   BUILD_DIR=build-release bash bench/default_run.sh   (a build made already, as it is)
#
# Without BUILD_DIR it makes a build of its own outside the tree, in
# $RND_BENCH_BUILDS (~/.cache/rnd-bench unless set)/default-run-static (or
# -shared, for the runtime shared), and leaves the tree's build folders as
# they are.
set -euo pipefail

runs=${RUNS:-500}
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -n ${BUILD_DIR:-} ]]; then
  build=$BUILD_DIR
else
  static=${RND_STATIC_CXX_RUNTIME:-ON}
  kind=static
  if [[ $static == OFF ]]; then kind=shared; fi
  build=${RND_BENCH_BUILDS:-${XDG_CACHE_HOME:-$HOME/.cache}/rnd-bench}/default-run-$kind
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRND_STATIC_CXX_RUNTIME="$static" >/dev/null
fi
cmake --build "$build" --target rnd rnd_start_time rnd_empty_program -j"${JOBS:-4}" >/dev/null
build=$(cd "$build" && pwd)
timer=$build/bench/rnd_start_time

work=$(mktemp -d "${TMPFS:-/dev/shm}/rnd-start.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$root/examples/header.xml" "$work/"
cd "$work"
row() {
  local name=$1
  shift
  read -r median lowest < <("$timer" "$runs" "$@")
  printf '%-28s median %5d us  (lowest %d us)\n' "$name" "$median" "$lowest"
}
echo "start-up: $runs runs each, $(ls -l "$build/rnd" | awk '{ print $5 }') bytes of rnd"
row "rnd" "$build/rnd"
row "rnd --minutes:0" "$build/rnd" --minutes:0
row "empty C++ program" "$build/bench/rnd_empty_program"
