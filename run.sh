#!/usr/bin/env bash
# Builds the release and starts the app (under a virtual display when there is none).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install_deps.sh

JOBS=${TAVRIX_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_BENCHMARKS=ON
# Only what the app needs to run (the engine library and its built-in models come along, and the
# stem separation program) and the demonstration; the benchmark programs build on their own:
# cmake --build build/release --target tavrix_benchmarks
cmake --build build/release -j "$JOBS" --target tavrix_fretdeck tavrix_stem_separator tavrix_engine_demo

# "./run.sh demo": the engine demonstration instead of the app (a generated phrase through the
# audio devices into build/release/tavrix_demo.wav).
if [ "${1:-}" = "demo" ]; then
  shift
  exec build/release/out/tavrix_engine_demo build/release/tavrix_demo.wav "$@"
fi

APP=build/release/out/tavrix_fretdeck
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$APP" "$@"
fi
echo "No display: starting the app under xvfb-run."
exec xvfb-run -a -s "-screen 0 1280x800x24" "$APP" "$@"
