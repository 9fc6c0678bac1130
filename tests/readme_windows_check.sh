#!/usr/bin/env bash
# Checks a README-Windows.txt as it goes into the zip, for Notepad on every
# Windows still in use: a UTF-8 byte-order mark (Notepad before Windows 10
# 1903 takes text without one for the ANSI code page), CR LF line ends, lines
# of at most 78 characters, and each title's underline as long as the title.
#
#   bash tests/readme_windows_check.sh build-windows/README-Windows.txt
set -euo pipefail
file=$1
fail() { echo "$file: $*"; exit 1; }
[ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "no UTF-8 byte-order mark"
lines=$(wc -l <"$file")
crlf=$(grep -c $'\r$' "$file" || true)
[ "$lines" -gt 0 ] && [ "$crlf" = "$lines" ] || fail "$((lines - crlf)) of $lines lines do not end in CR LF"
[ -z "$(tail -c 1 "$file" | tr -d '\n')" ] || fail "the last line has no line end"
export LC_ALL=C.UTF-8
longest=$(tail -c +4 "$file" | tr -d '\r' | wc -L)
[ "$longest" -le 78 ] || fail "a line of $longest characters"
# An underline (=== or ---) is as long as the line above it.
tail -c +4 "$file" | tr -d '\r' | awk '
  /^(=+|-+)$/ && NR > 1 && length(previous) > 0 && length($0) != length(previous) {
    printf "line %d: underline of %d under a title of %d\n", NR, length($0), length(previous); bad = 1
  }
  { previous = $0 }
  END { exit bad }' || fail "a title's underline is not its length"
echo "$file: fine ($lines lines, the longest $longest characters)"
