#!/usr/bin/env bash
# The real program on an X server (run under under_xvfb.sh) with a fresh HOME: a window titled
# "kestrum" within 3 s, a picture of it that is not blank, the guitar card leads to the practice
# screen, Space changes the screen, a second start hands over to the first, closing the window
# ends the program with status 0, and the next start opens the window where it was left.
set -euo pipefail
program="$1"
close_window="$2"
work="$(mktemp -d)"
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "window test: $*" >&2; [ -f "$work/log" ] && cat "$work/log" >&2; exit 1; }

mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
# No sound server: the program must still open and play, without input.
HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PULSE_SERVER="unix:$work/no-server" \
  "$program" >"$work/log" 2>&1 &
app=$!

started=$(date +%s%N)
window=""
while [ -z "$window" ]; do
  window="$(xdotool search --onlyvisible --name '^kestrum$' 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || fail "the program ended before showing its window"
  [ $(( ($(date +%s%N) - started) / 1000000 )) -lt 3000 ] || fail "no window titled kestrum within 3 s"
  sleep 0.05
done

shot() { import -window "$window" "$work/$1.png" && convert "$work/$1.png" -format %k info:; }
# The chooser's first frame: many colours, not one flat fill. The X server maps the window a moment
# before the program's first paint reaches it, so the picture may take a few tries.
colours=0
for _ in $(seq 20); do
  colours="$(shot chooser)"
  [ "$colours" -gt 50 ] && break
  sleep 0.1
done
[ "$colours" -gt 50 ] || fail "the picture of the window has only $colours colours"

eval "$(xdotool getwindowgeometry --shell "$window")"
# The guitar card sits right of the centre, below the question.
xdotool mousemove --window "$window" $((WIDTH / 2 + 150)) $((HEIGHT / 2 + 60)) click 1
for _ in $(seq 60); do [ -s "$work/home/.local/share/kestrum/settings.json" ] && break; sleep 0.05; done
grep -q '"instrument":"guitar"' "$work/home/.local/share/kestrum/settings.json" || fail "choosing the guitar stored nothing"
sleep 0.6  # the cross-fade
shot before >/dev/null
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key space
sleep 0.5
shot after >/dev/null
[ "$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1 || true)" != 0 ] || fail "Space changed nothing"

# A second start with the same home hands over to the running one and ends; one window stays.
second=0
HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PULSE_SERVER="unix:$work/no-server" \
  timeout 20 "$program" >"$work/second" 2>&1 || second=$?
[ "$second" -eq 0 ] || { cat "$work/second" >&2; fail "the second start ended with status $second"; }
grep -q "Kestrum is already open" "$work/second" || { cat "$work/second" >&2; fail "the second start did not hand over"; }
[ "$(xdotool search --onlyvisible --name '^kestrum$' | wc -l)" -eq 1 ] || fail "two windows after the second start"
kill -0 "$app" 2>/dev/null || fail "the first program ended when the second started"

"$close_window" "$window" || fail "could not ask the window to close"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app" 2>/dev/null && fail "the program is still running after its window closed"
status=0
wait "$app" || status=$?
app=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"

# The window's place is kept, and the next start opens there.
settings="$work/home/.local/share/kestrum/settings.json"
grep -q '"window":{"x":' "$settings" || fail "the window's place was not kept: $(cat "$settings")"
sed -i 's/"window":{[^}]*}/"window":{"x":60,"y":40,"width":1000,"height":640,"maximized":false,"fullScreen":false}/' "$settings"
HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PULSE_SERVER="unix:$work/no-server" \
  "$program" >"$work/log" 2>&1 &
app=$!
window=""
for _ in $(seq 100); do
  window="$(xdotool search --onlyvisible --name '^kestrum$' 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  sleep 0.05
done
[ -n "$window" ] || fail "no window on the second run"
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" -eq 1000 ] && [ "$HEIGHT" -eq 640 ] || fail "the window opened at ${WIDTH}x${HEIGHT}, not where it was left"
"$close_window" "$window" || fail "could not ask the window to close"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
wait "$app" || fail "the second run ended with status $?"
app=""
echo "window test: passed"
