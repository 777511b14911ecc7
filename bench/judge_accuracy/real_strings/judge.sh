#!/bin/sh
# The four short electric-guitar recordings of Debian's sonic-pi-samples, judged by kestrum-judge
# against scores written from what is played in them (the pitches read off a long-window
# spectrogram, the times from aubio's onsets, both independent of the ear):
#   guit_harmonics  natural harmonics B5 E5 B4 E5 B4 E5 B5
#   guit_em9        an Em9 arpeggio B3 F#4 G4 D5, then the low E2 under it
#   guit_e_fifths   E3 with F#4, then B3, left ringing for five seconds
#   guit_e_slide    E5, then a slide down with echoes (only its first note is scored)
# Usage: bench/judge_accuracy/real_strings/judge.sh BUILD_DIR [--param name=value ...]
set -e
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"; shift
samples=/usr/share/sonic-pi/samples
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for name in guit_harmonics guit_em9 guit_e_fifths guit_e_slide; do
  sox "$samples/$name.flac" -b 16 "$tmp/$name.wav" remix - 2>/dev/null || sox "$samples/$name.flac" -b 16 "$tmp/$name.wav"
  printf '%s: ' "$name"
  "$build/bin/kestrum-judge" --score "$here/$name.json" "$@" "$tmp/$name.wav" | tail -n 1
done
