#!/usr/bin/env bash
# Twenty runs of rnd --plot started at once in one folder, each with its own
# seed: afterwards rnd.nps and rnd.svg must each be one run's whole file (not
# always the same run's), and no temporary file may be left.
#   bash tests/runs_at_once_check.sh PROGRAM HEADER
set -euo pipefail
program=$1
header=$2
runs=20
rounds=30
ulimit -f 262144 # no run writes more than 128 MiB, whatever goes wrong
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each run's files, made alone first.
for seed in $(seq 1 "$runs"); do
  mkdir "$work/alone-$seed"
  cp "$header" "$work/alone-$seed/header.xml"
  (cd "$work/alone-$seed" && timeout 60 "$program" --seed:"$seed" --minutes:120 --plot >/dev/null)
done

one_of() { # FILE NAME: FILE is some run's NAME, byte for byte
  local seed
  for seed in $(seq 1 "$runs"); do
    cmp -s "$1" "$work/alone-$seed/$2" && return 0
  done
  return 1
}

failed=0
for round in $(seq 1 "$rounds"); do
  folder="$work/together-$round"
  mkdir "$folder"
  cp "$header" "$folder/header.xml"
  # Every run waits at a FIFO, and all start when it is opened and closed.
  mkfifo "$work/go-$round"
  pids=()
  for seed in $(seq 1 "$runs"); do
    (cd "$folder" && read -r _ <"$work/go-$round" || true # its end of file is the start
      exec timeout 60 "$program" --seed:"$seed" --minutes:120 --plot >/dev/null) &
    pids+=($!)
  done
  sleep 0.2
  : >"$work/go-$round"
  for pid in "${pids[@]}"; do
    wait "$pid" || { echo "round $round: a run failed with status $?"; failed=1; }
  done
  for name in rnd.nps rnd.svg; do
    one_of "$folder/$name" "$name" || { echo "round $round: $name is no run's whole $name"; failed=1; }
  done
  left=$(cd "$folder" && find . -mindepth 1 ! -name header.xml ! -name rnd.nps ! -name rnd.svg -printf '%f ')
  [ -z "$left" ] || { echo "round $round: left behind: $left"; failed=1; }
done
[ "$failed" = 0 ] && echo "in each of $rounds rounds of $runs runs at once, rnd.nps and rnd.svg are each some run's whole file"
exit "$failed"
