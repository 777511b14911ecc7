#!/usr/bin/env bash
# The chord trainer in the real program under Xvfb, driven by real mouse moves: "Chords" opens the
# panel, C and G are dragged from the palette onto the lane (two chips), the second chip is dragged
# before the first (their names swap places), a handle stretches a chip by 40 px (25 px wider),
# Space plays the lane, and "Song" brings back the song screen exactly as it was left, at the place
# where it was paused.
# Things are found by their colours: the open group's cards, and the chips' gold handles.
set -euo pipefail
program="$1"
close_window="$2"
work="$(mktemp -d)"
xvfb="" app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "chords test: $*" >&2; [ -f "$work/log" ] && cat "$work/log" >&2; exit 1; }

Xvfb -displayfd 3 -screen 0 1400x1300x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.05; done

# A guitar player who has started before: the practice screen comes first.
mkdir -p "$work/home/.local/share/kestrum" "$work/runtime"
chmod 700 "$work/runtime"
echo '{"instrument":"guitar"}' >"$work/home/.local/share/kestrum/settings.json"
HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PULSE_SERVER="unix:$work/no-server" \
  "$program" >"$work/log" 2>&1 &
app=$!

window=""
for _ in $(seq 100); do
  window="$(xdotool search --onlyvisible --name '^kestrum$' 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || fail "the program ended before showing its window"
  sleep 0.05
done
[ -n "$window" ] || fail "no window titled kestrum"
# Tall enough for the whole chord panel without scrolling.
xdotool windowsize --sync "$window" 1280 1250 2>/dev/null || xdotool windowsize "$window" 1280 1250
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"

shot() { import -window "$window" "$work/$1.png"; }
# Bounding boxes "w h x y" of the regions of one colour with at least `min` pixels, top to bottom,
# in the whole picture or in a band of it ("WxH+X+Y"; boxes are then relative to the band).
regions() {
  convert "$work/$1.png" -crop "${4:-100%x100%}" +repage -fuzz 2% -fill white -opaque "$2" -fill black +opaque white \
    -define connected-components:verbose=true -connected-components 8 null: |
    awk -v min="$3" '$NF ~ /255,255,255/ && $4 >= min { split($2, b, /[x+]/); print b[1], b[2], b[3], b[4] }' |
    sort -k4,4n -k3,3n
}
move() { xdotool mousemove --window "$window" "$1" "$2"; }
# Presses at the first point, moves to the second in small steps and lets go.
drag() {
  move "$1" "$2"; sleep 0.15
  xdotool mousedown 1; sleep 0.1
  for i in $(seq 1 12); do
    move $(($1 + ($3 - $1) * i / 12)) $(($2 + ($4 - $2) * i / 12)); sleep 0.05
  done
  sleep 0.2; xdotool mouseup 1; sleep 0.5
}
# Right edges of the chips' handles (gold bars 14 × 36), left to right.
handles() { regions "$1" "#E4B15A" 400 "${WIDTH}x60+0+$((lane_y - 30))" | awk '$1 >= 12 && $1 <= 16 && $2 >= 34 && $2 <= 38 { print $3 + $1 }' | sort -n | tr '\n' ' '; }
same() { [ "$(compare -metric AE -fuzz 3% "$work/$1.png" "$work/$2.png" null: 2>&1 || true)" -le "${3:-0}" ]; }

# The top bar's rightmost button: "Chords" now, "Song" in lane mode.
corner_x=$((WIDTH - 48)) corner_y=40
# The song plays a little and waits there, its last marks faded.
move $((WIDTH / 2)) $((HEIGHT - 8))
xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 0.3; shot start
xdotool key space; sleep 3; xdotool key space; sleep 1.5
shot song
same start song && fail "Space did not play the song"
move "$corner_x" "$corner_y"; xdotool click 1; sleep 0.8

shot panel
mapfile -t cards < <(regions panel "#F4EFE6" 20000)
[ "${#cards[@]}" -eq 9 ] || fail "expected the nine open chord cards, found ${#cards[@]}"
read -r cw ch g_x g_y <<<"${cards[0]}"
read -r _ _ c_x c_y <<<"${cards[1]}"
read -r _ _ _ last_y <<<"${cards[8]}"
left=$g_x
lane_y=$((last_y + ch + 12 + 24))  # the lane bar lies 12 px under the last row of cards, 48 high
[ -z "$(handles panel)" ] || fail "the lane is not empty at first"

drag $((c_x + cw / 2)) $((c_y + ch / 2)) $((left + 300)) "$lane_y"
drag $((g_x + cw / 2)) $((g_y + ch / 2)) $((left + 130 + 32)) "$lane_y"  # the "+" after a 122 px chip
shot two
[ "$(handles two)" = "$((left + 122)) $((left + 252)) " ] || fail "expected two chips of 122 px, handles at: $(handles two)"

# The names of the two chips, before and after the second is dragged before the first.
name() { convert "$work/$1.png" -crop "60x24+$(($2 + 6))+$((lane_y - 12))" +repage "$work/$3.png"; }
name two "$left" first_before
name two $((left + 130)) second_before
drag $((left + 130 + 16)) "$lane_y" $((left + 40)) "$lane_y"
shot moved
name moved "$left" first_after
name moved $((left + 130)) second_after
same first_after second_before && same second_after first_before || fail "the second chip did not move before the first"
[ "$(handles moved)" = "$(handles two)" ] || fail "moving a chip changed the widths"

# 40 px to the right adds 1000 ms, which is 25 px of chip.
drag $((left + 122 - 7)) "$lane_y" $((left + 122 - 7 + 40)) "$lane_y"
shot stretched
[ "$(handles stretched)" = "$((left + 147)) $((left + 277)) " ] || fail "the stretch gave handles at: $(handles stretched)"

# Space plays the lane: the stage moves, where nothing moved before.
move $((WIDTH / 2)) $((HEIGHT - 8)); sleep 0.3
shot still_a; sleep 0.4; shot still_b
same still_a still_b || fail "the screen moves before Space"
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key space; sleep 0.8
shot playing_a; sleep 0.4; shot playing_b
same playing_a playing_b && fail "Space did not play the lane"

# "Song" sits where "Chords" was; the song comes back as it was left.
move "$corner_x" "$corner_y"; xdotool click 1; sleep 0.5
move $((WIDTH / 2)) $((HEIGHT - 8)); sleep 0.8
shot back
same back song 50 || fail "the song screen is not as it was: $(compare -metric AE -fuzz 3% "$work/back.png" "$work/song.png" null: 2>&1)"

"$close_window" "$window" || fail "could not ask the window to close"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
status=0
wait "$app" || status=$?
app=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "chords test: passed"
