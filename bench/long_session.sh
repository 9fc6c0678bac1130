#!/usr/bin/env bash
# Times rnd writing a long session into a tmpfs folder against cat copying the
# same rnd.nps there, and against the line-by-line stdio version of the same
# output, side by side: several rounds, alternating, medians and ratios, and
# the peak memory of a short and of a long session.
#
#   bash bench/long_session.sh            ROUNDS=11 bash bench/long_session.sh
set -euo pipefail

rounds=${ROUNDS:-7}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
args=(--minutes:3000 --seglen:1:1)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target rnd rnd_stdio_baseline -j"$(nproc)" >/dev/null
rnd=$build/rnd
stdio=$build/bench/rnd_stdio_baseline

tmpfs=${TMPFS:-/dev/shm}
work=$(mktemp -d "$tmpfs/rnd-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/rnd" "$work/stdio"
cp "$root/examples/header.xml" "$work/rnd/"
cp "$root/examples/header.xml" "$work/stdio/"

# Wall time of one command in microseconds; its output file is removed first
# so that every command writes a new file.
micros() {
  local target=$1
  shift
  rm -f "$target"
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

run_rnd() { (cd "$work/rnd" && "$rnd" "${args[@]}" >/dev/null); }
run_cat() { cat "$work/rnd/rnd.nps" >"$work/rnd/copy.nps"; }
run_stdio() { (cd "$work/stdio" && "$stdio" "${args[@]}" >/dev/null); }

run_rnd  # the file that cat copies, and a warm-up
bytes=$(stat -c %s "$work/rnd/rnd.nps")
: >"$work/times"
for ((round = 1; round <= rounds; round++)); do
  r=$(micros "$work/rnd/rnd.nps" run_rnd)
  c=$(micros "$work/rnd/copy.nps" run_cat)
  s=$(micros "$work/stdio/rnd.nps" run_stdio)
  echo "$r $c $s" >>"$work/times"
done
cmp -s "$work/rnd/rnd.nps" "$work/rnd/copy.nps" || { echo "cat's copy differs" >&2; exit 1; }

peak() { (cd "$work/rnd" && /usr/bin/time -f %M "$rnd" "$@" 2>&1 >/dev/null | tail -n 1); }
peak30=$(peak --minutes:30)
peak3000=$(peak "${args[@]}")

awk -v rounds="$rounds" -v bytes="$bytes" -v p30="$peak30" -v p3000="$peak3000" '
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function stats(name, a, unit, scale,   i, lo, hi, b) {
    lo = hi = a[1]
    for (i = 1; i <= rounds; i++) { if (a[i] < lo) lo = a[i]; if (a[i] > hi) hi = a[i]; b[i] = a[i] }
    printf "%-12s median %7.*f%s  (min %.*f, max %.*f)\n", name, scale, median(b, rounds), unit, scale, lo, scale, hi
  }
  { r[NR] = $1 / 1000; c[NR] = $2 / 1000; s[NR] = $3 / 1000; rc[NR] = $1 / $2; rs[NR] = $1 / $3 }
  END {
    printf "long session: %d rounds, rnd.nps of %d bytes in a tmpfs folder\n", rounds, bytes
    stats("rnd", r, " ms", 1); stats("cat", c, " ms", 1); stats("stdio", s, " ms", 1)
    stats("rnd/cat", rc, "", 2); stats("rnd/stdio", rs, "", 2)
    printf "peak memory: %d KiB at --minutes:30, %d KiB at --minutes:3000 (ratio %.2f)\n", p30, p3000, p3000 / p30
  }' "$work/times"
