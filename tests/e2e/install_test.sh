#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks that the program, its data, the desktop entry
# and the icon are in place, and starts the installed program with the window test (run it under
# under_xvfb.sh). The installed program has no "data" beside it: it must find share/kestrum.
set -euo pipefail
build="$1"
close_window="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/kestrum share/kestrum/assets/gp_reader/index.html share/kestrum/assets/gp_reader/reader.js \
            share/kestrum/assets/gp_reader/alphaTab.min.js share/applications/kestrum.desktop \
            share/icons/hicolor/scalable/apps/kestrum.svg; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done
compgen -G "$prefix/share/kestrum/fonts/*.ttf" >/dev/null || fail "no fonts were installed"
[ ! -e "$prefix/bin/data" ] || fail "a data folder was installed beside the program"
grep -qx 'Exec=kestrum' "$prefix/share/applications/kestrum.desktop" || fail "the desktop entry does not start kestrum"
grep -qx 'Icon=kestrum' "$prefix/share/applications/kestrum.desktop" || fail "the desktop entry has no icon"

"$here/window_test.sh" "$prefix/bin/kestrum" "$close_window"
echo "install test: passed"
