#!/usr/bin/env bash
# Runs the Windows rnd.exe under Wine and the Linux rnd side by side, seeded by
# the same second of the clock, with the same arguments and header, and
# compares what they write: rnd.nps (and rnd.svg and rnd.wav) byte for byte, the exit
# status, and the console text and messages once the console's line ends are
# made alike (the banner's build stamp is left out: the two builds differ,
# and so does the name each was invoked by in the usage text). A case that
# differs keeps both sides' outputs in a folder of its own and shows the first
# differences.
#
#   bash tests/windows_matches_linux.sh build/rnd build-windows/rnd.exe
set -euo pipefail
linux=$(realpath "$1")
windows=$(realpath "$2")
root=$(cd "$(dirname "$0")/.." && pwd)
emulator=$root/cmake/wine-run.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No run writes more than 256 MiB: one whose schedule never ends fails with
# "File too large" rather than filling the disk.
ulimit -f 262144

# The headers: none, the example, and the golden one with every line-end rule.
headers=(none "$root/examples/header.xml" "$root/tests/golden/header.xml")
cases=(
  ""
  "-h"
  "--minutes:0"
  "--minutes:600 --seglen:1:2"
  "--beatfreq:-20:300 --carrier:-7:13 --minutes:5"
  "--seglen:0:0"
  "--minutes:99999999999"
  "--seed:abc"
  "--minutes:3 --plot"
  "--minutes:2 --wav"
  "--minutes:3 --wav:8000 --seglen:10:20 --carrier:200:0"
  "--beatfreq:-20:300 --carrier:-7:13 --minutes:2 --wav:22050"
  "--minutes:1 --seglen:-3:8 --wav:192000"
  "--minutes:0 --wav"
  "--wav:7999"
  "--minutes:2 --wav --noise"
  "--minutes:3 --wav:8000 --noise:0 --seglen:-3:8"
  "--beatfreq:-20:300 --carrier:-7:13 --minutes:1 --wav:192000 --noise:40"
  "--minutes:1 --noise"
  "--wav --noise:41"
)

# One side's run in its own folder; prints nothing, leaves out.txt, err.txt,
# status and the files it wrote.
side() {
  local folder=$1 header=$2
  shift 2
  rm -rf "$folder" && mkdir -p "$folder"
  [ "$header" = none ] || cp "$header" "$folder/header.xml"
  (cd "$folder" && { status=0 && "$@" >out.txt 2>err.txt || status=$?; echo $status >status; })
}

# What the console showed, with LF line ends, without the banner, and with
# the name the program was invoked by (a Windows path under Wine) made alike.
console() {
  tr -d '\r' <"$1" | sed -e '1{/^Tarquelvix KV7 RND V1.1 /d}' -e 's/^Usage: .* \[options\]$/Usage: rnd [options]/'
}

# The first differences of a case, and where both sides' outputs are kept.
show_differences() {
  local kept=$1
  echo "  both sides' outputs are kept in $kept (linux/, windows/)"
  echo "  status: linux $(cat "$kept/linux/status"), windows $(cat "$kept/windows/status")"
  echo "  standard output, first differing lines (< linux, > windows):"
  diff <(console "$kept/linux/out.txt") <(console "$kept/windows/out.txt") | head -n 8 | sed 's/^/    /' || true
  echo "  standard error, first differing lines (< linux, > windows):"
  diff <(tr -d '\r' <"$kept/linux/err.txt") <(tr -d '\r' <"$kept/windows/err.txt") | head -n 8 | sed 's/^/    /' || true
  for file in rnd.nps rnd.svg rnd.wav; do
    if [ -e "$kept/linux/$file" ] || [ -e "$kept/windows/$file" ]; then
      if cmp -s "$kept/linux/$file" "$kept/windows/$file"; then
        echo "  $file: the same"
        continue
      fi
      echo "  $file: $(cmp "$kept/linux/$file" "$kept/windows/$file" 2>&1 | head -n 1 || true)"
      cmp -bl "$kept/linux/$file" "$kept/windows/$file" 2>/dev/null | head -n 1 | sed 's/^/    byte, linux, windows: /' || true
    fi
  done
}

# Both sides once, on one second of the clock. Returns non-zero when the two
# never fell in one second.
run_pair() {
  local header=$1
  shift
  for attempt in 1 2 3 4 5 6; do
    # Start both just after a second begins, so that Wine's start-up has most
    # of it. Not at its very beginning: time(), which rnd reads, takes the
    # kernel's coarse clock, which lags the one date reads by up to a tick,
    # so a run started in the first milliseconds of second S could still be
    # seeded with S - 1. The pair counts only if the second did not change.
    local wait=$((1050000000 - 10#$(date +%N)))
    sleep "$((wait / 1000000000)).$(printf '%09d' $((wait % 1000000000)))"
    local start
    start=$(date +%s)
    side "$work/linux" "$header" "$linux" "$@" &
    side "$work/windows" "$header" "$emulator" "$windows" "$@" &
    wait
    [ "$(date +%s)" = "$start" ] && return 0
  done
  return 1
}

failures=0
for header in "${headers[@]}"; do
  for arguments in "${cases[@]}"; do
    read -ra args <<<"$arguments"
    label="[${arguments:-no arguments}] with header ${header#"$root"/}"
    same_second=true
    run_pair "$header" "${args[@]}" || same_second=false
    # rnd always prints its banner first: standard output without it is Wine
    # failing to start rnd (a Wine server going down as the next program
    # comes up), with Wine's status and at most Wine's own words. That is
    # tried once more, and said.
    if $same_second && ! head -n 1 "$work/windows/out.txt" | grep -q '^Tarquelvix KV7 RND V1.1 '; then
      echo "retry  $label: Wine did not start rnd.exe (status $(cat "$work/windows/status"): $(cat "$work/windows/out.txt" "$work/windows/err.txt" | head -c 200 | tr -s '\r\n' '  '))"
      run_pair "$header" "${args[@]}" || same_second=false
    fi
    if ! $same_second; then
      echo "FAILED $label: the two runs never fell in one second"
      failures=$((failures + 1))
      continue
    fi
    problems=()
    cmp -s "$work/linux/status" "$work/windows/status" ||
      problems+=("status $(cat "$work/linux/status") against $(cat "$work/windows/status")")
    for file in rnd.nps rnd.svg rnd.wav; do
      if [ -e "$work/linux/$file" ] || [ -e "$work/windows/$file" ]; then
        cmp -s "$work/linux/$file" "$work/windows/$file" || problems+=("$file differs")
      fi
    done
    cmp -s <(console "$work/linux/out.txt") <(console "$work/windows/out.txt") ||
      problems+=("console text differs")
    cmp -s <(tr -d '\r' <"$work/linux/err.txt") <(tr -d '\r' <"$work/windows/err.txt") ||
      problems+=("messages differ")
    if ((${#problems[@]} > 0)); then
      echo "FAILED $label: ${problems[*]}"
      failures=$((failures + 1))
      kept=$(mktemp -d "${TMPDIR:-/tmp}/rnd-differs-XXXXXX")
      mv "$work/linux" "$work/windows" "$kept/"
      show_differences "$kept"
    else
      echo "same   $label (status $(cat "$work/linux/status"), $(stat -c %s "$work/linux/rnd.nps") bytes)"
    fi
  done
done
echo "rnd.exe against rnd:"
echo "compared: $((${#headers[@]} * ${#cases[@]} - failures)) passed, $failures failed"
((failures == 0))
