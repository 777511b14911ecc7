#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks that the program, its data, the desktop entry
# and the icon are in place, starts the installed program with the window test, then opens a Guitar
# Pro file through its Open button and file dialog (run it under under_xvfb.sh). The installed
# program has no "data" beside it: its fonts and reader page can only come from share/kestrum, so
# the part chooser showing the file's parts proves the page was found there, and Qt's font log
# proves the fonts were.
set -euo pipefail
build="$1"
close_window="$2"
samples="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
prefix="$(mktemp -d)"
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; [ -f "$prefix/run/log" ] && cat "$prefix/run/log" >&2; exit 1; }
# The id of the visible window whose title matches, within the given seconds.
window_named() {
  for _ in $(seq $(($2 * 20))); do
    xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 && return 0
    kill -0 "$app" 2>/dev/null || fail "the installed program ended"
    sleep 0.05
  done
  return 1
}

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

# The fonts check means something only where the system itself has no Instrument fonts.
! fc-list | grep -qi 'Instrument Sans' || fail "the system has Instrument Sans installed: the fonts check would prove nothing"
# A guitar player who has started before: the practice screen comes first.
run="$prefix/run"
mkdir -p "$run/home/.local/share/kestrum" "$run/runtime"
chmod 700 "$run/runtime"
echo '{"instrument":"guitar"}' >"$run/home/.local/share/kestrum/settings.json"
HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" PULSE_SERVER="unix:$run/no-server" \
  QT_LOGGING_RULES="qt.text.font.db.debug=true" "$prefix/bin/kestrum" >"$run/log" 2>&1 &
app=$!
window="$(window_named '^kestrum$' 10)" || fail "no window titled kestrum"
xdotool windowsize --sync "$window" 1280 800 2>/dev/null || xdotool windowsize "$window" 1280 800
sleep 0.5
grep -q 'Adding font: familyName "Instrument Sans"' "$run/log" || fail "the fonts in share/kestrum were not loaded"
# "Open" is the fourth button from the right of the top bar (Open, Songs, Progress, Chords).
xdotool mousemove --window "$window" $((1280 - 360)) 40 click 1
dialog="$(window_named '^Open a Guitar Pro file$' 10)" || fail "Open showed no file dialog"
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool type --delay 2 "$samples/alphatab/guitarpro5/serenade.gp5"
xdotool key Return
window_named '^Which part is yours\?$' 60 >/dev/null || fail "serenade.gp5 was not read: no part chooser"
echo "install test: passed"
