#!/usr/bin/env bash
# Fails when the built site and its list (web/site-files.txt) differ: a
# listed file missing or empty, or a file (or a folder) in the site that
# the list lacks, in any of its folders.
#   bash tests/site_files_check.sh web/site-files.txt build-web/site
#   bash tests/site_files_check.sh --self-test     shows that a difference fails
set -euo pipefail

check() {
  local list=$1 site=$2 failed=0 name listed
  listed=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$list" | awk '{ print $1 }' | sort)
  [ -n "$listed" ] || { echo "$list names no file"; return 1; }
  while IFS= read -r name; do
    [ -s "$site/$name" ] || { echo "the site lacks $name, or it is empty"; failed=1; }
  done <<<"$listed"
  while IFS= read -r name; do
    if [ -d "$site/$name" ]; then
      grep -q "^$name/" <<<"$listed" || { echo "the site has the folder $name, which $list lists nothing in"; failed=1; }
    else
      grep -qxF "$name" <<<"$listed" || { echo "the site has $name, which $list does not list"; failed=1; }
    fi
  done < <(cd "$site" && find . -mindepth 1 -printf '%P\n' | sort)
  return "$failed"
}

if [ "${1:-}" = --self-test ]; then
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  mkdir "$tree/site"
  printf '# a comment\nindex.html  web/index.html\n\nrnd.html    made  the page in one file\npage/main.js  web/page/main.js\n' >"$tree/list"
  reset() {
    rm -rf "${tree:?}/site"/*
    mkdir "$tree/site/page"
    for name in index.html rnd.html page/main.js; do echo page >"$tree/site/$name"; done
  }
  reset
  check "$tree/list" "$tree/site" >/dev/null || { echo "a site that matches its list was refused"; exit 1; }
  for fault in 'rm "$tree/site/rnd.html"' ': >"$tree/site/index.html"' 'echo x >"$tree/site/extra.js"' \
    'mkdir "$tree/site/folder"' 'echo x >"$tree/site/page/extra.js"' 'rm "$tree/site/page/main.js"'; do
    reset
    eval "$fault"
    if check "$tree/list" "$tree/site" >/dev/null; then
      echo "not refused: $fault"
      exit 1
    fi
  done
  echo "a file missing, empty or unlisted is refused"
  exit 0
fi

check "$1" "$2" && echo "the site holds the files of its list, and no others"
