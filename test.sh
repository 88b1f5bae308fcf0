#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install_deps.sh
# Which part of the app may include which: checked before the long build.
./scripts/check_app_layers.sh

JOBS=${TAVRIX_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Clones in other folders share compiled objects. The depend mode keys the cache on the compiler's
# own dependency list instead of running the preprocessor a second time, which on an empty cache
# (a fresh machine) cost a fifth of every compile.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIX_SANITIZE=ON \
  -DTAVRIX_BUILD_TESTS=ON -DTAVRIX_BUILD_BENCHMARKS=OFF -DTAVRIX_BUILD_APP=ON
# The default configuration (Release, tests on) is configured, not built: its test programs and the
# app's libraries must compile exactly the batches of sources this build compiles.
mkdir -p build/default
if ! cmake -S . -B build/default -G Ninja -DCMAKE_BUILD_TYPE=Release >build/default/configure.log 2>&1; then
  cat build/default/configure.log >&2
  exit 1
fi
./scripts/check_unity_batches.sh build/test build/default
cmake --build build/test -j "$JOBS"

# Every engine source against the real Windows headers (MinGW-w64), checked (no code generated, in
# batches of sources), so the Windows branches (the driver, paths, the program's folder) and the
# 16-bit wchar_t and 32-bit long of that target never rot. Eigen and nlohmann json are header-only;
# nlohmann is reached through a folder of its own so that no other header of this system shadows MinGW's.
mkdir -p build/mingw-include
ln -sfn /usr/include/nlohmann build/mingw-include/nlohmann
mapfile -t ENGINE_SOURCES < <(find engine -name '*.cpp' -not -path 'engine/platform/simulated/*' | sort)
scripts/batch_syntax_check.sh build/mingw-check "$JOBS" 16 -- \
  x86_64-w64-mingw32-g++-posix -std=c++20 -Wall -Wextra -Wno-unused-parameter -Werror -Werror=format \
  -DTAVRIX_ENGINE_BUILDING=1 -Iengine -Iengine/include -isystem /usr/include/eigen3 -isystem build/mingw-include \
  -fsyntax-only -- "${ENGINE_SOURCES[@]}"

# The app's platform layer (MIDI input, game controllers) is free of Qt: its Windows back end is
# compiled against the real Windows headers the same way.
find app/core/platform -name '*.cpp' -not -name 'alsa_*' -not -name 'shell_*' | sort | xargs -P "$JOBS" -I{} \
  x86_64-w64-mingw32-g++-posix -std=c++20 -Wall -Wextra -Werror -Iapp -fsyntax-only {}

# The file gate's Windows check, which every song, model and pack is opened through, is free of Qt
# as well: built by MinGW into a small test program and run under Wine against the real system
# calls (files, a folder, devices, named pipes). Wine gets a prefix of its own, made on first use
# (about half a minute), and no display; the time-out only guards against a hang.
mkdir -p build/windows-gate
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Werror -Iapp -static \
  app/core/files/windows_regular_file.cpp tests/app/windows/windows_regular_file_test.cpp \
  -o build/windows-gate/windows_regular_file_test.exe
WINE=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
timeout 600 cmake/wine_run.sh "$WINE" "$PWD/build/windows-gate/wine-prefix" build/windows-gate/windows_regular_file_test.exe

# The app logic with clang 14 as well (checked, not built), so every source takes both compilers.
./scripts/clang_check.sh "$JOBS"

# The engine's diagnostic log goes to the build folder, never the user's state folder.
export XDG_STATE_HOME="$PWD/build/test/state"
mkdir -p "$XDG_STATE_HOME"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Each test runs once: one that fails only sometimes shows a race to fix.
(cd build/test && ctest --output-on-failure -j "$JOBS" --timeout 900)

# The readers of what the player hands the app under libFuzzer, built by clang from just their
# sources (build/fuzz): the pack decoder and manifest, the WAV readers of the impulse-response
# analysis and of tone match, the songs' header walk with libsndfile behind it, the backup restore
# and the stem separation request line. Each target
# runs a bounded time from its generated seeds; a crash, a sanitizer report, a leak, a time-out or
# running out of memory fails the run. The stage keeps one wall-time budget however many targets
# there are (TAVRIX_FUZZ_SECONDS, 60 s by default): the targets run $JOBS at a time, one process
# each, and share it out in equal turns.
cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++
cmake --build build/fuzz -j "$JOBS"
FUZZ_TARGETS=(tavrix_fuzz_pack_decode tavrix_fuzz_pack_manifest tavrix_fuzz_wav_ir tavrix_fuzz_tone_match_wav
  tavrix_fuzz_audio_walk tavrix_fuzz_backup_restore tavrix_fuzz_stem_request)
FUZZ_SLOTS=$((JOBS < ${#FUZZ_TARGETS[@]} ? JOBS : ${#FUZZ_TARGETS[@]}))
FUZZ_TURNS=$(((${#FUZZ_TARGETS[@]} + FUZZ_SLOTS - 1) / FUZZ_SLOTS))
# Each turn after the first also pays a process start and end (the corpus read, the leak check):
# about 4 s, taken out of the turns' fuzzing time.
FUZZ_EACH=$(((${TAVRIX_FUZZ_SECONDS:-60} - 4 * (FUZZ_TURNS - 1)) / FUZZ_TURNS))
[ "$FUZZ_EACH" -ge 1 ] || FUZZ_EACH=1
FUZZ_FAILED=0
for ((first = 0; first < ${#FUZZ_TARGETS[@]}; first += FUZZ_SLOTS)); do
  FUZZ_PIDS=()
  for target in "${FUZZ_TARGETS[@]:first:FUZZ_SLOTS}"; do
    mkdir -p "build/fuzz/work/$target" build/fuzz/artifacts
    "build/fuzz/$target" -max_total_time="$FUZZ_EACH" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ "build/fuzz/work/$target" "build/fuzz/corpus/$target" \
      2>"build/fuzz/$target.log" &
    FUZZ_PIDS+=("$!")
  done
  i=0
  for target in "${FUZZ_TARGETS[@]:first:FUZZ_SLOTS}"; do
    if ! wait "${FUZZ_PIDS[$i]}"; then
      tail -n 60 "build/fuzz/$target.log" >&2
      FUZZ_FAILED=1
    fi
    i=$((i + 1))
  done
done
[ "$FUZZ_FAILED" = 0 ] || exit 1

# The engine tests where threads meet, again under ThreadSanitizer. The app stays out, and so does the
# allocation-counting program, whose own operator new cannot link under it.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIX_SANITIZE_THREAD=ON \
  -DTAVRIX_BUILD_APP=OFF -DTAVRIX_BUILD_TESTS=ON -DTAVRIX_BUILD_BENCHMARKS=OFF
# This ThreadSanitizer cannot map its shadow memory under every address layout the kernel may
# pick ("unexpected memory mapping"): when a probe fails so, everything it runs (the test
# discovery of the build included) runs with the layout's randomisation off.
TSAN_RUN=()
mkdir -p build/tsan/probe
echo 'int main() { return 0; }' >build/tsan/probe/probe.cpp
c++ -fsanitize=thread build/tsan/probe/probe.cpp -o build/tsan/probe/probe
if ! build/tsan/probe/probe >build/tsan/probe/out.txt 2>&1; then
  if grep -q "unexpected memory mapping" build/tsan/probe/out.txt && setarch "$(uname -m)" -R build/tsan/probe/probe; then
    TSAN_RUN=(setarch "$(uname -m)" -R)
  else
    cat build/tsan/probe/out.txt >&2
    exit 1
  fi
fi
"${TSAN_RUN[@]}" cmake --build build/tsan -j "$JOBS"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# The long single-threaded checks (every node fed non-finite samples, every Dero 80 preset
# left to decay, tail nodes resting against the always-running path over tens of seconds,
# effect-match recoveries, WaveNets against their reference over seconds of audio, hostile model
# files read one after another)
# share nothing between threads and take minutes here; they run under the main build only.
(cd build/tsan && "${TSAN_RUN[@]}" ctest --output-on-failure -j "$JOBS" --timeout 900 \
  -E '^(EveryNode/NonFiniteSweep|AllFactoryPresets/Rack80PresetStability|BypassRest|EffectMatchRecovery|EffectMatchChorus|EffectMatchDelayFit|NamWaveNetNumerics|NamWaveNetA2Fast|InternalWaveNetModelDyn|Long/FixedWaveNetLong|ModelLoaderHostileFiles)\.')
