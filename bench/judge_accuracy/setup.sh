#!/bin/sh
# The packages judge_accuracy plays through beyond what scripts/setup installs: guitarix's amps
# and lv2file to apply them to files, and one more General MIDI SoundFont; and the four real
# electric-guitar recordings real_strings/judge.sh judges (sonic-pi-samples).
set -e
apt-get install -y --no-install-recommends guitarix-lv2 lv2file opl3-soundfont sonic-pi-samples
