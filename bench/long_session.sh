#!/usr/bin/env bash
# Times rnd writing a long session into a folder on disk and into a tmpfs
# folder, each against the limit of writing that many bytes there (a bare
# loop of 128 KiB write(2) calls of a pre-filled buffer, and the same loop
# taking room ahead as rnd does, on disk only), against cat copying
# the same rnd.nps, and against the line-by-line stdio version of the same
# output, side by side: several rounds, alternating, with min, median and max
# and the ratios; rnd --plot too, and an earlier rnd where BEFORE names one;
# then the peak memory of a short and of a long session, and how the cost
# grows with the length.
#
#   bash bench/long_session.sh     ROUNDS=11 BEFORE=/tmp/old-rnd bash bench/long_session.sh
#   DISK=/some/folder TMPFS=/dev/shm bash bench/long_session.sh
#   BUILD_DIR=build-release bash bench/long_session.sh   (a Release build made already, as it is)
#
# Without BUILD_DIR it makes a Release build of its own outside the tree,
# in $RND_BENCH_BUILDS (~/.cache/rnd-bench unless set)/long-session, and
# leaves the tree's build folders as they are.
set -euo pipefail

rounds=${ROUNDS:-7}
root=$(cd "$(dirname "$0")/.." && pwd)
args=(--minutes:3000 --seglen:1:1)

if [[ -n ${BUILD_DIR:-} ]]; then
  build=$BUILD_DIR
else
  build=${RND_BENCH_BUILDS:-${XDG_CACHE_HOME:-$HOME/.cache}/rnd-bench}/long-session
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target rnd rnd_stdio_baseline rnd_write_limit rnd_start_time \
  -j"${JOBS:-4}" >/dev/null
build=$(cd "$build" && pwd)
rnd=$build/rnd
stdio=$build/bench/rnd_stdio_baseline
limit=$build/bench/rnd_write_limit
timer=$build/bench/rnd_start_time

before=${BEFORE:-}  # an earlier rnd to time beside this one, if given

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
tmpfs=${TMPFS:-/dev/shm}
disk=${DISK:-$build}

# Times everything in a new folder under the first argument, named by the
# second ("tmpfs", "disk"), and prints the figures and the ratios. The
# folders of the last call stay in $work for the growth table.
measure() {
  work=$(mktemp -d "$1/rnd-bench.XXXXXX")
  folders+=("$work")
  mkdir "$work/rnd" "$work/plot" "$work/stdio" "$work/before"
  for folder in rnd plot stdio before; do cp "$root/examples/header.xml" "$work/$folder/"; done

  run_rnd() { (cd "$work/rnd" && "$rnd" "${args[@]}" >/dev/null); }
  run_plot() { (cd "$work/plot" && "$rnd" "${args[@]}" --plot >/dev/null); }
  run_cat() { cat "$work/rnd/rnd.nps" >"$work/rnd/copy.nps"; }
  run_stdio() { (cd "$work/stdio" && "$stdio" "${args[@]}" >/dev/null); }
  run_limit() { "$limit" "$work/rnd/limit.bin" "$bytes"; }
  run_ahead() { "$limit" "$work/rnd/limit.bin" "$bytes" ahead; }
  run_before() { (cd "$work/before" && "$before" "${args[@]}" >/dev/null); }

  run_rnd  # the file that cat copies, and a warm-up
  bytes=$(stat -c %s "$work/rnd/rnd.nps")
  : >"$work/times"
  for ((round = 1; round <= rounds; round++)); do
    r=$(micros "$work/rnd/rnd.nps" run_rnd)
    c=$(micros "$work/rnd/copy.nps" run_cat)
    s=$(micros "$work/stdio/rnd.nps" run_stdio)
    l=$(micros "$work/rnd/limit.bin" run_limit)
    a=0
    if [[ $2 == disk ]]; then a=$(micros "$work/rnd/limit.bin" run_ahead); fi
    p=$(micros "$work/plot/rnd.nps" run_plot)
    b=0
    if [[ -n $before ]]; then b=$(micros "$work/before/rnd.nps" run_before); fi
    echo "$r $c $s $l $p $b $a" >>"$work/times"
    rm -f "$work/stdio/rnd.nps" "$work/plot/rnd.nps" "$work/plot/rnd.svg" "$work/before/rnd.nps"
  done
  cmp -s "$work/rnd/rnd.nps" "$work/rnd/copy.nps" || { echo "cat's copy differs" >&2; exit 1; }
  rm -f "$work/rnd/copy.nps" "$work/rnd/limit.bin"

  awk -v rounds="$rounds" -v bytes="$bytes" -v place="$2" -v before="$before" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    function stats(name, a, unit, scale,   i, lo, hi, b) {
      lo = hi = a[1]
      for (i = 1; i <= rounds; i++) { if (a[i] < lo) lo = a[i]; if (a[i] > hi) hi = a[i]; b[i] = a[i] }
      printf "  %-14s median %7.*f%s  (min %.*f, max %.*f)\n", name, scale, median(b, rounds), unit, scale, lo, scale, hi
    }
    {
      r[NR] = $1 / 1000; c[NR] = $2 / 1000; s[NR] = $3 / 1000; l[NR] = $4 / 1000; p[NR] = $5 / 1000
      rl[NR] = $1 / $4; rc[NR] = $1 / $2; rs[NR] = $1 / $3; pr[NR] = $5 / $1; pl[NR] = $5 / $4
      if (before != "") { e[NR] = $6 / 1000; el[NR] = $6 / $4; re[NR] = $1 / $6 }
      if ($7 > 0) { a[NR] = $7 / 1000; ra[NR] = $1 / $7; ahead = 1 }
    }
    END {
      printf "long session, %s: %d rounds, rnd.nps of %d bytes\n", place, rounds, bytes
      stats("rnd", r, " ms", 1); stats("rnd --plot", p, " ms", 1); stats("write(2)", l, " ms", 1)
      if (ahead) stats("write ahead", a, " ms", 1)
      stats("cat", c, " ms", 1); stats("stdio", s, " ms", 1)
      if (before != "") stats("before", e, " ms", 1)
      stats("rnd/write", rl, "", 3); stats("plot/write", pl, "", 3); stats("rnd/cat", rc, "", 3)
      if (ahead) stats("rnd/ahead", ra, "", 3)
      stats("rnd/stdio", rs, "", 3); stats("plot/rnd", pr, "", 3)
      if (before != "") { stats("before/write", el, "", 3); stats("rnd/before", re, "", 3) }
    }' "$work/times"
}

folders=()
trap 'rm -rf "${folders[@]}"' EXIT
measure "$disk" disk
measure "$tmpfs" tmpfs

peak() { (cd "$work/rnd" && /usr/bin/time -f %M "$rnd" "$@" 2>&1 >/dev/null | tail -n 1); }
peak30=$(peak --minutes:30)
peak3000=$(peak "${args[@]}")
awk -v p30="$peak30" -v p3000="$peak3000" 'BEGIN {
  printf "peak memory: %d KiB at --minutes:30, %d KiB at --minutes:3000 (ratio %.2f)\n", p30, p3000, p3000 / p30 }'

# How the cost grows with the session length, default segments: bytes, time
# (median of five starts), time per segment and peak memory.
echo "growth, default segments of 1 to 5 seconds:"
for minutes in 30 300 3000 30000; do
  read -r median _ < <(cd "$work/rnd" && "$timer" 5 "$rnd" --minutes:"$minutes")
  segments=$(($(cd "$work/rnd" && "$rnd" --minutes:"$minutes" | wc -l) - 5))
  size=$(stat -c %s "$work/rnd/rnd.nps")
  memory=$(cd "$work/rnd" && /usr/bin/time -f %M "$rnd" --minutes:"$minutes" 2>&1 >/dev/null | tail -n 1)
  awk -v m="$minutes" -v b="$size" -v t="$median" -v n="$segments" -v k="$memory" 'BEGIN {
    printf "  %6d minutes  %11d bytes  %9.2f ms  %7d segments  %5.0f ns a segment  %5d KiB\n", m, b, t / 1000, n, t * 1000 / n, k }'
done
rm -f "$work/rnd/rnd.nps"
