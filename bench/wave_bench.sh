#!/usr/bin/env bash
# Times rnd --wav writing the 300-minute session of the default settings
# (rnd.wav of about 3.2 GB beside rnd.nps) against the limit of writing as
# many bytes into the same folder (a bare loop of 128 KiB write(2) calls of
# a pre-filled buffer), in turn, several rounds, with min, median and max and
# the ratio; then rnd's peak memory with --wav from 30 to 3000 minutes, with
# rnd.wav a link to /dev/null there, so that no 32 GB file is made.
#
#   bash bench/wave_bench.sh     ROUNDS=5 DISK=/some/folder bash bench/wave_bench.sh
#   BUILD_DIR=build-release bash bench/wave_bench.sh   (a build made already, as it is)
#
# Without BUILD_DIR it makes a Release build of its own outside the tree,
# in $RND_BENCH_BUILDS (~/.cache/rnd-bench unless set)/wave, and leaves the
# tree's build folders as they are. Each file is removed once timed; the
# folder goes at the end. It needs about twice the size of rnd.wav free at
# the most (df -h).
set -euo pipefail

rounds=${ROUNDS:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
args=(--seed:1766361600 --minutes:300 --wav)

if [[ -n ${BUILD_DIR:-} ]]; then
  build=$BUILD_DIR
else
  build=${RND_BENCH_BUILDS:-${XDG_CACHE_HOME:-$HOME/.cache}/rnd-bench}/wave
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target rnd rnd_write_limit -j6 >/dev/null
build=$(cd "$build" && pwd)
rnd=$build/rnd
limit=$build/bench/rnd_write_limit

work=$(mktemp -d "${DISK:-${TMPDIR:-/tmp}}/rnd-wave-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$root/examples/header.xml" "$work/"

# Wall time of a command in milliseconds.
millis() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
run_rnd() { (cd "$work" && "$rnd" "${args[@]}" >/dev/null); }
run_limit() { "$limit" "$work/limit.bin" "$bytes"; }

run_rnd  # a warm-up, and the sizes
bytes=$(($(stat -c %s "$work/rnd.wav") + $(stat -c %s "$work/rnd.nps")))
wave=$(stat -c %s "$work/rnd.wav")
rm -f "$work/rnd.wav" "$work/rnd.nps"
: >"$work/times"
for ((round = 1; round <= rounds; round++)); do
  r=$(millis run_rnd)
  rm -f "$work/rnd.wav" "$work/rnd.nps"
  l=$(millis run_limit)
  rm -f "$work/limit.bin"
  echo "$r $l" >>"$work/times"
done
awk -v rounds="$rounds" -v bytes="$bytes" -v wave="$wave" '
  function sorted(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
  }
  function stats(name, a, unit, scale,   i, b, m) {
    for (i = 1; i <= rounds; i++) b[i] = a[i]
    sorted(b, rounds)
    m = rounds % 2 ? b[(rounds + 1) / 2] : (b[rounds / 2] + b[rounds / 2 + 1]) / 2
    printf "  %-10s median %8.*f%s  (min %.*f, max %.*f)\n", name, scale, m, unit, scale, b[1], scale, b[rounds]
  }
  { r[NR] = $1; l[NR] = $2; q[NR] = $1 / $2 }
  END {
    printf "rnd --wav --minutes:300: %d rounds, %.0f bytes (rnd.wav %.0f)\n", rounds, bytes, wave
    stats("rnd", r, " ms", 0); stats("write(2)", l, " ms", 0); stats("rnd/write", q, "", 2)
  }' "$work/times"

# Peak memory, rnd.wav going to /dev/null.
ln -s /dev/null "$work/rnd.wav"
echo "peak memory with --wav (rnd.wav to /dev/null):"
for minutes in 30 300 3000; do
  kib=$(cd "$work" && /usr/bin/time -f %M "$rnd" --minutes:"$minutes" --wav 2>&1 >/dev/null | tail -n 1)
  printf "  %5d minutes  %6d KiB\n" "$minutes" "$kib"
done
