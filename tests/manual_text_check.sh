#!/usr/bin/env bash
# Checks the manual as plain text, as it goes into the zip, for Notepad: only
# printable ASCII (no overstrikes or colour codes left by the formatter), CR
# LF line ends, lines of at most 80 characters, and every section of the
# manual's source there as a heading of its own.
#
#   bash tests/manual_text_check.sh build-windows/manual.txt man/rnd.1
set -euo pipefail
file=$1 source=$2
fail() { echo "$file: $*"; exit 1; }
lines=$(wc -l <"$file")
[ "$lines" -gt 0 ] || fail "empty"
crlf=$(grep -c $'\r$' "$file" || true)
[ "$crlf" = "$lines" ] || fail "$((lines - crlf)) of $lines lines do not end in CR LF"
[ -z "$(tail -c 1 "$file" | tr -d '\n')" ] || fail "the last line has no line end"
export LC_ALL=C
if grep -n '[^ -~'$'\r'']' "$file" | head -n 3 | grep .; then
  fail "bytes other than printable ASCII"
fi
longest=$(tr -d '\r' <"$file" | wc -L)
[ "$longest" -le 80 ] || fail "a line of $longest characters"
# The text is taken whole before it is searched: grep -q would end a pipe
# early, and pipefail would take that for a failure.
text=$(tr -d '\r' <"$file")
while IFS= read -r section; do
  grep -qx "$section" <<<"$text" || fail "no heading $section"
done < <(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$source")
echo "$file: fine ($lines lines, the longest $longest characters)"
