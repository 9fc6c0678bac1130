#!/usr/bin/env bash
# Fails when the manual's table of exit statuses (man/rnd.1, EXIT STATUS) and
# the statuses of src/app/outcome.h differ: each status of the one must be in
# the other, in the same order, and each entry of the manual must begin with
# the words of the status's comment in outcome.h. The Windows notes
# (packaging/README-Windows.txt) say each status in plainer words, so only
# their numbers are compared.
#   bash tests/exit_status_check.sh [source root]   checks the tree (default: .)
#   bash tests/exit_status_check.sh --self-test     shows that a difference fails
set -euo pipefail

# "number<TAB>meaning" for each status of outcome.h.
statuses() {
  sed -n 's|^[[:space:]]*kExit[A-Za-z]*[[:space:]]*=[[:space:]]*\([0-9]*\),[[:space:]]*//[[:space:]]*\(.*\)$|\1\t\2|p' "$1"
}

# "number<TAB>text" for each entry of the manual's EXIT STATUS, its roff
# markup taken out and its lines joined.
entries() {
  awk '
    /^\.SH / { inside = ($0 ~ /^\.SH "?EXIT STATUS"?$/); next }
    !inside { next }
    /^\.TP/ { flush(); pending = 1; next }
    /^\.PP/ { flush(); next }
    pending && /^\.B / { number = $2; text = ""; pending = 0; next }
    number != "" {
      line = $0
      if (line ~ /^\.[A-Z]+ /) { sub(/^\.[A-Z]+ /, "", line); gsub(/"/, "", line) }
      gsub(/\\-/, "-", line)
      text = text == "" ? line : text " " line
    }
    function flush() { if (number != "") print number "\t" text; number = "" }
    END { flush() }
  ' "$1"
}

check() {
  local root=$1 failed=0 number meaning text lowered
  local header=$root/src/app/outcome.h manual=$root/man/rnd.1
  local notes=$root/packaging/README-Windows.txt
  local from_header from_manual from_notes
  from_header=$(statuses "$header")
  from_manual=$(entries "$manual")
  [ -n "$from_header" ] || { echo "$header: no statuses found"; return 1; }
  [ -n "$from_manual" ] || { echo "$manual: no EXIT STATUS entries found"; return 1; }
  if [ "$(cut -f1 <<<"$from_header")" != "$(cut -f1 <<<"$from_manual")" ]; then
    echo "the statuses differ: outcome.h has $(cut -f1 <<<"$from_header" | tr '\n' ' ')" \
      "and the manual $(cut -f1 <<<"$from_manual" | tr '\n' ' ')"
    return 1
  fi
  from_notes=$(sed -n 's/^   \([0-9]\)  .*/\1/p' "$notes")
  if [ "$(cut -f1 <<<"$from_header")" != "$from_notes" ]; then
    echo "the statuses differ: outcome.h has $(cut -f1 <<<"$from_header" | tr '\n' ' ')" \
      "and the Windows notes $(tr '\n' ' ' <<<"$from_notes")"
    return 1
  fi
  while IFS=$'\t' read -r number meaning; do
    text=$(awk -F'\t' -v n="$number" '$1 == n { print $2 }' <<<"$from_manual")
    # The manual's sentence starts with a capital where the comment does not.
    lowered=${text:0:1}
    lowered=${lowered,}${text:1}
    if [[ "$lowered" != "$meaning"* ]]; then
      echo "status $number: outcome.h says \"$meaning\", the manual \"$text\""
      failed=1
    fi
  done <<<"$from_header"
  return "$failed"
}

if [ "${1:-}" = --self-test ]; then
  here=$(cd "$(dirname "$0")/.." && pwd)
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  mkdir -p "$tree/src/app" "$tree/man" "$tree/packaging"
  reset() {
    cp "$here/src/app/outcome.h" "$tree/src/app/"
    cp "$here/man/rnd.1" "$tree/man/"
    cp "$here/packaging/README-Windows.txt" "$tree/packaging/"
  }
  reset
  check "$tree" >/dev/null || { echo "the tree as it is was refused"; exit 1; }
  # Each change to one side alone: a meaning, a new status, a status gone.
  for change in 'src/app/outcome.h:s|// rnd.svg could not be created|// rnd.svg could not be made|' \
    'man/rnd.1:s|^could not be created or written; the session file was finished.|could not be made.|' \
    'src/app/outcome.h:s|^};|  kExitNew = 9,  // something new\n};|' \
    'man/rnd.1:/^\.B 8$/,/^\.PP$/{/^\.PP$/!d}' \
    'packaging/README-Windows.txt:/^   8  /d'; do
    reset
    sed -i "${change#*:}" "$tree/${change%%:*}"
    if cmp -s "$tree/${change%%:*}" "$here/${change%%:*}"; then
      echo "the change made nothing: $change"
      exit 1
    fi
    if check "$tree" >/dev/null; then
      echo "not refused: $change"
      exit 1
    fi
  done
  echo "a status or a meaning changed on one side alone is refused"
  exit 0
fi

check "${1:-.}" && echo "the manual's exit statuses are those of outcome.h"
