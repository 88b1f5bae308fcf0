#!/usr/bin/env bash
# Cross-builds the engine library and its tests for Windows (MinGW-w64) and runs them under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install_deps.sh

JOBS=${TAVRIX_JOBS:-$(nproc 2>/dev/null || echo 2)}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_APP=OFF -DTAVRIX_BUILD_TESTS=ON -DTAVRIX_BUILD_BENCHMARKS=OFF
cmake --build build/windows -j "$JOBS"
# The tests that script the simulated Windows API are not built here; Wine gives the real one.
(cd build/windows && ctest --output-on-failure -j "$JOBS" --timeout 900 -LE simulated_api)
