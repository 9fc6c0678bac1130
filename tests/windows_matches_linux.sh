#!/usr/bin/env bash
# Runs the Windows rnd.exe under Wine and the Linux rnd side by side, seeded by
# the same second of the clock, with the same arguments and header, and
# compares what they write: rnd.nps (and rnd.svg) byte for byte, the exit
# status, and the console text and messages once the console's line ends are
# made alike (the banner's build stamp is left out: the two builds differ,
# and so does the name each was invoked by in the usage text).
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

failures=0
for header in "${headers[@]}"; do
  for arguments in "${cases[@]}"; do
    read -ra args <<<"$arguments"
    label="[${arguments:-no arguments}] with header ${header#"$root"/}"
    same_second=false
    for attempt in 1 2 3 4 5 6; do
      # Start both at the beginning of a second, so that Wine's start-up
      # has most of it; the pair counts only if the second did not change.
      sleep "0.$(printf '%09d' $((1000000000 - 10#$(date +%N))))"
      start=$(date +%s)
      side "$work/linux" "$header" "$linux" "${args[@]}" &
      side "$work/windows" "$header" "$emulator" "$windows" "${args[@]}" &
      wait
      if [ "$(date +%s)" = "$start" ]; then
        same_second=true
        break
      fi
    done
    if ! $same_second; then
      echo "FAILED $label: the two runs never fell in one second"
      failures=$((failures + 1))
      continue
    fi
    problems=()
    cmp -s "$work/linux/status" "$work/windows/status" ||
      problems+=("status $(cat "$work/linux/status") against $(cat "$work/windows/status")")
    for file in rnd.nps rnd.svg; do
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
    else
      echo "same   $label (status $(cat "$work/linux/status"), $(stat -c %s "$work/linux/rnd.nps") bytes)"
    fi
  done
done
echo "rnd.exe against rnd:"
echo "compared: $((${#headers[@]} * ${#cases[@]} - failures)) passed, $failures failed"
((failures == 0))
