#!/usr/bin/env bash
# Fails when an #include "..." of src/ or of the web module's entries
# (web/*.cc, web/*.h) runs upward. The layers, from the top (docs/layers.md
# draws them):
#
#   web/
#   app/
#   session/  plot/  tone/   (side by side: none includes another)
#   schedule/
#   text/
#
# A file may include its own layer and the layers below it.
#   bash tests/layers_check.sh [source root]      checks the tree (default: .)
#   bash tests/layers_check.sh --self-test        shows that an upward include fails
set -euo pipefail

rank() {
  case "$1" in
    text) echo 0 ;;
    schedule) echo 1 ;;
    session | plot | tone) echo 2 ;;
    app) echo 3 ;;
    web) echo 4 ;;
    *) echo -1 ;;
  esac
}

check() {
  local root=$1 failed=0 file layer included target
  local files
  files=$(cd "$root" && find src -name '*.h' -o -name '*.cc' | sort)
  [ -n "$files" ] || { echo "no sources under $root/src"; return 1; }
  if [ -d "$root/web" ]; then
    local entries
    entries=$(cd "$root" && find web -maxdepth 1 -name '*.h' -o -maxdepth 1 -name '*.cc' | sort)
    [ -z "$entries" ] || files+=$'\n'$entries
  fi
  while IFS= read -r file; do
    if [ "${file%%/*}" = web ]; then layer=web; else layer=${file#src/}; layer=${layer%%/*}; fi
    if [ "$(rank "$layer")" -lt 0 ]; then
      echo "$file: $layer/ is no layer; give it a place in tests/layers_check.sh"
      failed=1
      continue
    fi
    while IFS= read -r included; do
      target=${included%%/*}
      if [ "$target" = "$included" ] || [ "$(rank "$target")" -lt 0 ]; then
        echo "$file: includes \"$included\", which is in no layer"
        failed=1
      elif [ "$target" != "$layer" ] && [ "$(rank "$target")" -ge "$(rank "$layer")" ]; then
        echo "$file: includes \"$included\": $target/ is not below $layer/"
        failed=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$root/$file")
  done <<<"$files"
  return "$failed"
}

if [ "${1:-}" = --self-test ]; then
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  mkdir -p "$tree/src/text" "$tree/src/schedule" "$tree/src/session" "$tree/src/plot"
  printf '#include "text/byte_sink.h"\n' >"$tree/src/schedule/fine.h"
  check "$tree" >/dev/null || { echo "a downward include was refused"; exit 1; }
  for upward in 'schedule/upward.h:#include "app/settings.h"' \
    'session/sideways.h:#include "plot/svg_writer.h"' 'text/upward.cc:  #  include "tone/x.h"'; do
    rm -f "$tree"/src/*/upward.* "$tree"/src/*/sideways.*
    printf '%s\n' "${upward#*:}" >"$tree/src/${upward%%:*}"
    if check "$tree" >/dev/null; then
      echo "not refused: ${upward%%:*} with ${upward#*:}"
      exit 1
    fi
  done
  echo "upward and sideways includes are refused"
  exit 0
fi

check "${1:-.}" && echo "every include runs downward"
