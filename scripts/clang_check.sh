#!/usr/bin/env bash
# Every app logic source checked by clang 14 (syntax and types, no code generated, in batches of
# sources): the builds use gcc, while fuzz targets are clang-built, so a construct only one of the
# two compilers takes is caught here.
# Usage: clang_check.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${1:-$(nproc 2>/dev/null || echo 2)}
CXX=${TAVRIX_CLANG:-clang++}

read -r -a QT_FLAGS <<<"$(pkg-config --cflags Qt6Core Qt6Multimedia)"
FLAGS=(-std=c++20 -fsyntax-only -fPIC -march=x86-64-v3 -Wall -Wextra -Wno-unused-parameter -Werror
  -Iapp -Iengine/include "${QT_FLAGS[@]}" -DTAVRIX_HAVE_ALSA=1)

# The app logic: every source outside the widget code and the Windows input back end.
mapfile -t SOURCES < <(find app -name '*.cpp' -not -path '*/presentation/*' -not -path 'app/page_kit/*' \
  -not -path 'app/design_system/*' \
  -not -path 'app/core/router/*' -not -path 'app/core/shell/*' -not -path 'app/composition/*' \
  -not -path 'app/core/platform/windows/*' -not -name 'shell_*' -not -name main.cpp | sort)
scripts/batch_syntax_check.sh build/clang-check "$JOBS" 16 -- "$CXX" "${FLAGS[@]}" -- "${SOURCES[@]}"
echo "clang_check: ${#SOURCES[@]} sources compile with $("$CXX" --version | head -n 1)"
