#!/usr/bin/env bash
# Fails when an #include "..." of src/ or of the web module's entries
# (web/module/*.cc, *.h) runs upward, or an import of the page's JavaScript
# goes where its role may not. The layers of the C++, from the top
# (docs/layers.md draws them):
#
#   web/
#   app/
#   session/  plot/  tone/   (side by side: none includes another)
#   schedule/
#   text/
#
# A file may include its own layer and the layers below it. The roles of the
# JavaScript, and what each may import:
#
#   page/main.js        the entry:      the controller
#   page/controller.js  the controller: the page's parts, what they share, the runner
#   page/*.js           a page part:    only what the parts share (rules.js, platform.js,
#                                       example-header.js), never another part
#   worker/runner.js    the one door to the core: the work, the API
#   worker/worker.js    the worker:     the work, the API
#   worker/*.js         the work:       the work, the API, vendor/
#   api/*.js            the API:        the API (and the core's module the build makes)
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
    entries=$(cd "$root" && find web -path web/node_modules -prune -o \( -name '*.h' -o -name '*.cc' \) -print | sort)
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

# The role of a JavaScript file, by its path from web/ (or the site's root).
role() {
  case "$1" in
    page/main.js) echo entry ;;
    page/controller.js) echo controller ;;
    page/rules.js | page/platform.js | page/example-header.js) echo shared ;;
    page/*.js) echo part ;;
    worker/runner.js) echo door ;;
    worker/worker.js) echo worker ;;
    worker/*.js) echo work ;;
    api/*.js | rnd-api.js) echo api ;;
    vendor/*.js) echo vendor ;;
    *) echo none ;;
  esac
}

may_import() {
  case "$1>$2" in
    "entry>controller" | "controller>part" | "controller>shared" | "controller>door" | "part>shared" | \
      "door>work" | "door>api" | "worker>work" | "worker>api" | "work>work" | "work>api" | "work>vendor" | \
      "api>api") return 0 ;;
    *) return 1 ;;
  esac
}

# The file an import names, from web/: a relative name resolved against the
# importing file's folder.
resolved() {
  local from=$1 name=$2 folder
  folder=$(dirname "$from")
  local path="$folder/$name" parts=() part
  IFS=/ read -r -a pieces <<<"$path"
  for part in "${pieces[@]}"; do
    case "$part" in
      . | '') ;;
      ..) [ ${#parts[@]} -gt 0 ] && unset 'parts[${#parts[@]}-1]' ;;
      *) parts+=("$part") ;;
    esac
  done
  (IFS=/; echo "${parts[*]}")
}

check_imports() {
  local root=$1 failed=0 file from imported target
  local files
  files=$(cd "$root/web" 2>/dev/null && find page worker api -name '*.js' 2>/dev/null | sort) || true
  [ -n "$files" ] || return 0
  while IFS= read -r file; do
    from=$(role "$file")
    if [ "$from" = none ]; then
      echo "web/$file: has no role; give it one in tests/layers_check.sh"
      failed=1
      continue
    fi
    while IFS= read -r imported; do
      case "$imported" in
        ./* | ../*) ;;
        *)
          echo "web/$file: imports \"$imported\", which is no file of the site"
          failed=1
          continue
          ;;
      esac
      target=$(resolved "$file" "$imported")
      # The API's modules import the core's module, which the build makes.
      [ "$file" != "${file#api/}" ] && [ "$target" = api/core.js ] && continue
      if ! may_import "$from" "$(role "$target")"; then
        echo "web/$file: imports \"$imported\": a $from may not import a $(role "$target")"
        failed=1
      fi
    done < <(grep -oE "(from|import)[[:space:]]*\(?[[:space:]]*'[^']+'" "$root/web/$file" | sed -E "s/.*'([^']+)'/\1/")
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
  mkdir -p "$tree/web/page" "$tree/web/worker" "$tree/web/api"
  printf "import { Runner } from '../worker/runner.js';\nimport { SettingsForm } from './settings-form.js';\n" \
    >"$tree/web/page/controller.js"
  printf "import * as rules from './rules.js';\n" >"$tree/web/page/settings-form.js"
  printf "const api = await import('../rnd-api.js');\nimport { KIND } from './protocol.js';\n" >"$tree/web/worker/runner.js"
  check_imports "$tree" >/dev/null || { echo "imports that their roles allow were refused"; exit 1; }
  for wrong in "page/player.js:import { ToneSave } from './tone-save.js';" \
    "page/player.js:import { Runner } from '../worker/runner.js';" \
    "page/result-view.js:const api = await import('../rnd-api.js');" \
    "worker/jobs.js:import * as rules from '../page/rules.js';" \
    "api/wave.js:import { KIND } from '../worker/protocol.js';" \
    "page/new.js:import x from 'some-package';"; do
    rm -f "$tree/web/page/player.js" "$tree/web/page/result-view.js" "$tree/web/worker/jobs.js" \
      "$tree/web/api/wave.js" "$tree/web/page/new.js"
    printf '%s\n' "${wrong#*:}" >"$tree/web/${wrong%%:*}"
    if check_imports "$tree" >/dev/null; then
      echo "not refused: ${wrong%%:*} with ${wrong#*:}"
      exit 1
    fi
  done
  echo "upward and sideways includes, and imports beyond a role, are refused"
  exit 0
fi

check "${1:-.}" && check_imports "${1:-.}" && echo "every include runs downward, and every import as its role allows"
