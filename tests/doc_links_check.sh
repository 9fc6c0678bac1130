#!/usr/bin/env bash
# Fails when a link of README.md or docs/*.md leads nowhere: a file of the
# tree that is not there, or a #place that no heading of its page makes.
# Links to other hosts are not followed.
#   bash tests/doc_links_check.sh [source root]   checks the tree (default: .)
#   bash tests/doc_links_check.sh ROOT PAGE...    checks those pages of ROOT alone,
#                                                 such as an installed README.md
#   bash tests/doc_links_check.sh --self-test     shows that a broken link fails
set -euo pipefail

# The anchors of a page's headings, as the usual Markdown renderers make them.
anchors() {
  sed -n 's/^#\{1,6\} \(.*\)/\1/p' "$1" | tr '[:upper:]' '[:lower:]' |
    sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

# The pages to check, one a line: those named after the root, else the
# README and docs/.
pages() {
  local root=$1
  shift
  if [ $# -gt 0 ]; then
    printf '%s\n' "$@"
  else
    (cd "$root" && { echo README.md; find docs -name '*.md' | sort; })
  fi
}

check() {
  local root=$1 failed=0 page link target place
  while IFS= read -r page; do
    while IFS= read -r link; do
      case $link in http://* | https://* | mailto:*) continue ;; esac
      target=${link%%#*}
      place=
      [[ "$link" == *"#"* ]] && place=${link#*#}
      if [ -z "$target" ]; then target=$page; else target=$(dirname "$page")/$target; fi
      if [ ! -e "$root/$target" ]; then
        echo "$page: $link: no $target"
        failed=1
      elif [ -n "$place" ] && ! anchors "$root/$target" | grep -qxF "$place"; then
        echo "$page: $link: no heading makes #$place in $target"
        failed=1
      fi
    done < <(grep -o '\](\([^)]*\))' "$root/$page" | sed 's/^](\(.*\))$/\1/')
  done < <(pages "$@")
  return "$failed"
}

if [ "${1:-}" = --self-test ]; then
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  mkdir "$tree/docs"
  printf '# A page\n\n## The place\n' >"$tree/docs/a.md"
  good='[a](docs/a.md) [b](docs/a.md#the-place) [c](https://example.invalid/x)'
  printf '# rnd\n\n%s\n' "$good" >"$tree/README.md"
  check "$tree" >/dev/null || { echo "links that lead somewhere were refused"; exit 1; }
  for broken in '[x](docs/b.md)' '[x](docs/a.md#no-place)' '[x](#nowhere)'; do
    printf '# rnd\n\n%s %s\n' "$good" "$broken" >"$tree/README.md"
    if check "$tree" >/dev/null; then
      echo "not refused: $broken"
      exit 1
    fi
  done
  # A page named alone is checked, and the pages not named are not.
  printf '# rnd\n\n%s\n' "$good" >"$tree/README.md"
  printf '# B\n\n[x](nowhere.md)\n' >"$tree/docs/b.md"
  check "$tree" README.md >/dev/null || { echo "a page named alone was not checked alone"; exit 1; }
  if check "$tree" docs/b.md >/dev/null; then
    echo "not refused: a broken link of a page named alone"
    exit 1
  fi
  echo "a link to no file and a link to no heading are refused"
  exit 0
fi

if [ $# -gt 1 ]; then
  check "$@" && echo "every link of ${*:2} in $1 leads somewhere"
else
  check "${1:-.}" && echo "every link of the README and docs/ leads somewhere"
fi
