#!/usr/bin/env bash
# Every test: installs what is missing, builds, runs the suite, then again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh build
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600)

# The sanitizer build skips the Python module (the interpreter is not instrumented),
# the benchmarks and the fuzzers, which have their own instrumented build above.
scripts/setup.sh build-asan -DVELKOR_SANITIZE=ON -DVELKOR_BUILD_PYTHON=OFF -DVELKOR_BUILD_FUZZ=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest -j "$jobs" --output-on-failure --timeout 900 -LE nosan)
