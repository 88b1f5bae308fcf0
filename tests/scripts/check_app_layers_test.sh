#!/usr/bin/env bash
# The include-rule check finds each kind of broken include in a small tree and passes a clean one.
set -euo pipefail
CHECK="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_app_layers.sh"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

put() { mkdir -p "$(dirname "$T/$1")"; printf '%s\n' "$2" >"$T/$1"; }
# Allowed: a page includes its own and another feature's logic, another feature's presentation
# pieces but its pages, and its own page; a room casts to its own classes.
put features/a/presentation/page.cpp '#include "features/b/domain/x.h"
#include "features/b/presentation/other.h"
#include "features/a/presentation/own_screen.h"
#include "design_system/tavrix_theme.h"'
put features/b/domain/x.h '#include "core/json/reading.h"'
put features/b/presentation/other.h 'class OtherPiece : public QWidget {'
put features/b/presentation/other_screen.h 'class OtherScreen final : public QWidget {'
put features/b/presentation/other.cpp 'auto* page = qobject_cast<OtherScreen*>(widget);'
put core/shell/page_stack.cpp '#include "core/state/provider.h"'
put design_system/shell/shell.cpp '#include "core/shell/page_stack.h"
#include "design_system/tavrix_icons.h"'
put composition/app.cpp '#include "features/a/presentation/page.h"'
# Rooms in a chain are no cycle: c uses a, which uses b.
put features/c/presentation/top.cpp '#include "features/a/presentation/page.h"'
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
expect_broken core/shell/s.cpp '#include "design_system/tavrix_icons.h"'
expect_broken core/router/r.h '#include "design_system/shell/app_shell.h"'
expect_broken features/c/presentation/v.cpp '#include "features/b/presentation/other_screen.h"'
expect_broken features/c/application/w.cpp '#include "features/b/presentation/other_screen.h"'
expect_broken features/c/presentation/x.cpp 'auto* page = qobject_cast<OtherScreen*>(widget);'
expect_broken features/c/presentation/y.cpp 'const auto& piece = static_cast<const tavrix::OtherPiece&>(*widget);'

# $1 and $2: a file and the include that closes a cycle; $3: the cycle as the check writes it;
# then the include lines (file:line:text) of the cycle's other steps. Each must be named.
expect_cycle() {
  local file=$1 include=$2 ring=$3 hit
  shift 3
  put "$file" "$include"
  if "$CHECK" "$T" >/dev/null 2>"$T.err"; then
    echo "cycle not caught: $ring" >&2
    exit 1
  fi
  for hit in "$file:1:$include" "$@"; do
    grep -qxF -- "$hit   <- feature rooms in a cycle: $ring" "$T.err" || {
      echo "not named in $ring: $hit" >&2
      cat "$T.err" >&2
      exit 1
    }
  done
  rm "$T/$file"
}
a_uses_b=('features/a/presentation/page.cpp:1:#include "features/b/domain/x.h"'
  'features/a/presentation/page.cpp:2:#include "features/b/presentation/other.h"')
expect_cycle features/b/application/back.cpp '#include "features/a/domain/y.h"' 'a -> b -> a' "${a_uses_b[@]}"
expect_cycle features/b/infrastructure/up.cpp '#include "features/c/domain/z.h"' 'a -> b -> c -> a' "${a_uses_b[@]}" \
  'features/c/presentation/top.cpp:1:#include "features/a/presentation/page.h"'
rm -f "$T.err"
"$CHECK" "$T" >/dev/null
echo "check_app_layers_test: passed"
