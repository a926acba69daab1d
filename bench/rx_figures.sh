#!/usr/bin/env bash
# Whole-program receive figures, each with /usr/bin/time (wall time, peak resident memory):
#   1. velkor-modem rx --modem-wav of 120 s of white noise at 45, 300 and 1200 baud;
#   2. rx --modem-wav of a long transmission inside noise (10 s, about 60 s of transmission,
#      10 s), the first call of a process, checked against what was sent;
#   3. a live rx idling for 40 s on noise played into the tests' private PulseAudio server:
#      CPU time as a share of one core, and peak resident memory;
#   4. the Python module's _core.rx(samples) of 600 s of transmission: peak memory per sample
#      beyond the samples themselves.
# Builds a Release tree first (build-rel, or the directory given).
#   bash bench/rx_figures.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
if [ ! -x "$build/cli/velkor-modem" ] || [ ! -x "$build/tests/velkor_pulse_server" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target velkor-modem velkor_pulse_server _core >/dev/null
fi
modem=$(realpath "$build/cli/velkor-modem")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# wall seconds, peak KB of a command
measure() { /usr/bin/time -f "%e %M" -o time.txt "$@" >out.bin; cat time.txt; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b > 0 ? a / b : 0) }'; }

echo "1. rx --modem-wav of 120 s of white noise"
sox -n -r 18000 -c 1 -e floating-point -b 32 noise.wav synth 120 whitenoise vol 0.3 2>/dev/null
for baud in 45 300 1200; do
  read -r secs kb < <(measure "$modem" rx --modem-wav noise.wav --modem-baud "$baud")
  printf '   %4s baud: %6.2f s, %5sx real time, peak RSS %s MB\n' "$baud" "$secs" \
    "$(ratio 120 "$secs")" "$((kb / 1024))"
done

echo "2. rx --modem-wav of a transmission inside noise (10 s, transmission, 10 s)"
head -c 403 /dev/urandom >sent.bin
"$modem" tx --modem-wav tx.wav <sent.bin
sox tx.wav padded.wav pad 10 10 2>/dev/null
length=$(soxi -D padded.wav)
sox -n -r 18000 -c 1 -e floating-point -b 32 hiss.wav synth "$length" whitenoise vol 0.05 2>/dev/null
sox -m padded.wav hiss.wav -e floating-point -b 32 noisy.wav 2>/dev/null
read -r secs kb < <(measure "$modem" rx --modem-wav noisy.wav)
cmp -s out.bin sent.bin && same="all bytes back" || same="BYTES DIFFER"
printf '   %.0f s of audio: %6.2f s, %5sx real time, peak RSS %s MB, %s\n' "$length" "$secs" \
  "$(ratio "$length" "$secs")" "$((kb / 1024))" "$same"

echo "3. live rx idling on noise for 40 s (private PulseAudio server)"
"$(dirname "$modem")/../tests/velkor_pulse_server" >env.txt &
server=$!
for _ in $(seq 100); do grep -q READY env.txt 2>/dev/null && break; sleep 0.1; done
set -a
# shellcheck disable=SC1091
. <(grep = env.txt)
set +a
sox -n -r 18000 -c 1 -e floating-point -b 32 -t raw - synth 60 whitenoise vol 0.3 2>/dev/null |
  paplay --raw --format=float32le --rate=18000 --channels=1 -d "$VELKOR_TEST_PULSE_SINK" &
player=$!
"$modem" rx --modem-audio-input "pulse:$VELKOR_TEST_PULSE_SOURCE" >/dev/null &
rx=$!
sleep 40
ticks=$(awk '{ print $14 + $15 }' "/proc/$rx/stat")
hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$rx/status")
kill -INT "$rx"; wait "$rx" || true
kill "$player" 2>/dev/null || true; wait "$player" 2>/dev/null || true
kill "$server"; wait "$server" || true
hz=$(getconf CLK_TCK)
printf '   CPU %s%% of one core, peak RSS %s MB\n' \
  "$(awk -v t="$ticks" -v hz="$hz" 'BEGIN { printf "%.1f", 100 * t / hz / 40 }')" "$((hwm / 1024))"

echo "4. Python _core.rx(samples) of 600 s of transmission"
export PYTHONPATH=$(dirname "$modem")/../python
/usr/bin/python3 - <<'EOF'
import numpy as np, _core
payload = bytes(np.random.default_rng(1).integers(0, 256, 4056, dtype=np.uint8))
np.save("samples.npy", _core.tx(payload))  # 312 blocks: about 600 s at 300 baud
open("payload.bin", "wb").write(payload)
EOF
# A fresh process, so that the peak is the decode's and not the transmitter's.
/usr/bin/python3 - <<'EOF'
import resource, numpy as np, _core
samples = np.load("samples.npy")
payload = open("payload.bin", "rb").read()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
got = _core.rx(samples)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(f"   {len(samples) / 18000:.0f} s: {(after - before) / len(samples):.1f} extra bytes of peak "
      f"memory per sample, {'all bytes back' if got == payload else 'BYTES DIFFER'}")
EOF
