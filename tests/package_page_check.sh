#!/usr/bin/env bash
# Each package as a person unpacks it holds the page: the Windows zip
# (rnd.html beside rnd.exe), the tarball (rnd.html beside bin/ and the
# README) and both Linux trees (share/rnd/rnd.html, the site beside it, the
# desktop entry and the icon; the .deb's manual naming the page); then each
# package's rnd.html is opened from its unpacked folder in headless Chromium,
# and a session typed in is compared with the native rnd's bytes
# (web/tests/page_file_test.js; puppeteer-core from web/: npm ci).
#
#   bash tests/package_page_check.sh build/rnd rnd-1.1-win64.zip rnd-1.1-Linux.tar.gz rnd_1.1-1_amd64.deb
set -euo pipefail
program=$1 zip=$2 tarball=$3 deb=$4
here=$(cd "$(dirname "$0")/.." && pwd)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
fail() { echo "$*"; exit 1; }

unzip -q "$zip" -d "$unpacked/zip"
mkdir "$unpacked/tarball" "$unpacked/deb"
tar -xzf "$tarball" -C "$unpacked/tarball"
dpkg-deb -x "$deb" "$unpacked/deb"
zip_page=$(echo "$unpacked"/zip/rnd-*-win64/rnd.html)
tar_page=$(echo "$unpacked"/tarball/rnd-*-Linux/rnd.html)
deb_page=$unpacked/deb/usr/share/rnd/rnd.html
for page in "$zip_page" "$tar_page" "$deb_page"; do
  test -s "$page" || fail "no page at ${page#"$unpacked"/}"
done
test -e "$(dirname "$zip_page")/rnd.exe" || fail "rnd.html is not beside rnd.exe in $zip"
for path in bin/rnd README.md share/rnd/rnd.html; do
  test -s "$(dirname "$tar_page")/$path" || fail "rnd.html is not beside $path in $tarball"
done
for tree in "$unpacked"/tarball/rnd-*-Linux "$unpacked/deb/usr"; do
  for path in share/rnd/site/index.html share/rnd/site/rnd-api.js share/rnd/site/service-worker.js \
    share/rnd/site/manifest.webmanifest share/applications/rnd.desktop \
    share/icons/hicolor/scalable/apps/rnd.svg share/icons/hicolor/512x512/apps/rnd.png; do
    test -s "$tree/$path" || fail "${tree#"$unpacked"/} lacks $path"
  done
done
entry=$unpacked/deb/usr/share/applications/rnd.desktop
grep -qx 'Exec=sh -c "xdg-open /usr/share/rnd/rnd.html || sensible-browser /usr/share/rnd/rnd.html"' "$entry" ||
  fail "the .deb's desktop entry does not open /usr/share/rnd/rnd.html"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry"
fi
gzip -dc "$unpacked/deb/usr/share/man/man1/rnd.1.gz" | grep -q '/usr/share/rnd/rnd.html' ||
  fail "the manual does not say where the page is"
node "$here/web/tests/page_file_test.js" "$program" "$zip_page" "$tar_page" "$deb_page"
