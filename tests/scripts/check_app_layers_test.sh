#!/usr/bin/env bash
# The include-rule check finds each kind of broken include in a small tree and passes a clean one.
set -euo pipefail
CHECK="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_app_layers.sh"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

put() { mkdir -p "$(dirname "$T/$1")"; printf '%s\n' "$2" >"$T/$1"; }
# Allowed: a page includes its own and another feature's logic, and another feature's page.
put features/a/presentation/page.cpp '#include "features/b/domain/x.h"
#include "features/b/presentation/other.h"
#include "design_system/tavrix_theme.h"'
put features/b/domain/x.h '#include "core/json/reading.h"'
put core/shell/shell.cpp '#include "design_system/tavrix_icons.h"'
put composition/app.cpp '#include "features/a/presentation/page.h"'
"$CHECK" "$T" >/dev/null

expect_broken() {  # $1 file, $2 include line
  put "$1" "$2"
  if "$CHECK" "$T" >/dev/null 2>"$T.err"; then
    echo "not caught: $1: $2" >&2
    exit 1
  fi
  grep -q "^$1:1:" "$T.err" || { echo "not named: $1" >&2; cat "$T.err" >&2; exit 1; }
  rm "$T/$1"
}
expect_broken core/prefs/p.cpp '#include "features/a/domain/x.h"'
expect_broken design_system/c.h '#include "features/a/domain/x.h"'
expect_broken engine/e.cpp '#include "composition/app.h"'
expect_broken features/a/application/s.cpp '  #  include "composition/app.h"'
expect_broken features/a/domain/y.h '#include "features/b/presentation/other.h"'
expect_broken features/a/infrastructure/z.cpp '#include "design_system/tavrix_theme.h"'
expect_broken core/prefs/q.cpp '#include "core/shell/app_shell.h"'
rm -f "$T.err"
"$CHECK" "$T" >/dev/null
echo "check_app_layers_test: passed"
