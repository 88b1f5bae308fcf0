#!/usr/bin/env bash
# Builds the release and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install_deps.sh

JOBS=${TAVRIX_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_BENCHMARKS=ON
cmake --build build/release -j "$JOBS"

# Until the app lands, the program is the engine demonstration: a generated guitar phrase through
# the whole chain, written as a WAV file in the build folder.
exec build/release/out/tavrix_engine_demo build/release/tavrix_demo.wav "$@"
