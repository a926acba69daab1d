#!/usr/bin/env bash
# The main job, end to end: a text goes through `velkor-modem tx` into a WAV file and comes
# back out of `velkor-modem rx`. Installs what is missing and builds first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build >/dev/null

modem=build/cli/velkor-modem
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
text="CQ CQ de velkor: the quick brown fox jumps over the lazy dog, 0123456789."

echo "sent:     $text"
printf '%s' "$text" | "$modem" tx --modem-wav "$work/air.wav" --modem-log-file "$work/log.txt"
echo "on air:   $(stat -c %s "$work/air.wav") bytes of 18000 Hz float32 audio in $work/air.wav"
received=$("$modem" rx --modem-wav "$work/air.wav" --modem-log-file "$work/log.txt")
echo "received: $received"
if [ "$received" = "$text" ]; then
  echo "OK: the same text came back"
else
  echo "FAILED: the text differs" >&2
  exit 1
fi
