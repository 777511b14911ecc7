#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb, 1400 x 900 unless KESTRUM_XVFB_SCREEN says), which ends with it.
set -euo pipefail
work="$(mktemp -d)"
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb chooses a free display and writes its number.
Xvfb -displayfd 3 -screen 0 "${KESTRUM_XVFB_SCREEN:-1400x900x24}" -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "under_xvfb: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
status=0
"$@" || status=$?
exit "$status"
