#!/bin/sh
# kestrum-judge given a score or take it cannot judge: one line on stderr and exit status 2.
judge="$1"
printf '{"instrument": "lute"}' >judge-bad.json
printf '{"instrument": "guitar", "bpm": 90, "notes": []}' >judge-good.json
printf 'RIFFxxxx' >judge-bad.wav
for args in "--score judge-bad.json judge-bad.wav" "--score judge-good.json judge-bad.wav" "--score judge-good.json /nonexistent/take.wav" \
            "--score /nonexistent/score.json judge-bad.wav" "--delay-ms soon --score judge-good.json judge-bad.wav" "--score judge-good.json"; do
  # shellcheck disable=SC2086
  "$judge" $args 2>judge-err
  status=$?
  if [ "$status" -ne 2 ] || [ "$(wc -l <judge-err)" -ne 1 ]; then
    echo "kestrum-judge $args: status $status, stderr:"; cat judge-err
    exit 1
  fi
done
