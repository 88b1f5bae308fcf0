#!/usr/bin/env bash
# The include-rule check finds each kind of broken include in a small tree and passes a clean one.
set -euo pipefail
CHECK="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_app_layers.sh"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

put() { mkdir -p "$(dirname "$T/$1")"; printf '%s\n' "$2" >"$T/$1"; }
# Allowed: a page includes its own and another feature's logic, the page kit and its own page (also
# beside it); a room casts to its own classes and names another's in a parameter list; the page kit
# includes the rooms' logic and the design system.
put features/a/presentation/page.cpp '#include "features/b/domain/x.h"
#include "features/b/application/s.h"
#include "features/a/presentation/own_screen.h"
#include "own_screen.h"
#include "../../../page_kit/piece.h"
#include "design_system/tavrix_theme.h"'
put features/a/presentation/own_screen.h '#include "page_kit/piece.h"'
put features/b/domain/x.h '#include "core/json/reading.h"'
put features/b/presentation/other.h 'class OtherPiece : public QWidget {'
put features/b/presentation/other_screen.h 'class OtherScreen final : public QWidget {'
put features/b/presentation/other.cpp 'auto* page = qobject_cast<OtherScreen*>(widget);
auto* piece = (OtherPiece*)widget;'
put page_kit/piece.h '#include "features/b/application/s.h"
#include "design_system/tavrix_sheet.h"'
put page_kit/piece.cpp '#include "piece.h"'
put core/shell/page_stack.cpp '#include "core/state/provider.h"'
put design_system/shell/shell.cpp '#include "core/shell/page_stack.h"
#include "design_system/tavrix_icons.h"'
put composition/app.cpp '#include "features/a/presentation/page.h"
#include "page_kit/piece.h"'
# Rooms in a chain are no cycle: c uses a, which uses b.
put features/c/presentation/top.cpp '#include "features/a/application/a_state.h"'
put features/c/presentation/top.h 'void showPiece(const OtherPiece&) const;
void pickPiece(OtherPiece *);
std::function<void (OtherScreen*)> onPage;
const auto bytes = sizeof(OtherPiece*) * count;'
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
expect_broken features/c/presentation/u.cpp '#include "features/b/presentation/other.h"'
expect_broken features/c/presentation/t.cpp '#include "../../b/presentation/other.h"'
expect_broken features/b/domain/w.cpp '#include "../presentation/other.h"'
expect_broken core/prefs/r.cpp '#include "../../design_system/tavrix_theme.h"'
expect_broken features/c/presentation/z.cpp 'auto* page = (OtherScreen*)widget;'
expect_broken features/c/presentation/q.cpp 'show((const tavrix::OtherPiece &) *widget);'
expect_broken features/c/presentation/k.cpp 'auto* page = const_cast<OtherScreen*>(widget);'
expect_broken page_kit/k.cpp '#include "features/b/presentation/other.h"'
expect_broken page_kit/k.h '#include "composition/app.h"'
expect_broken design_system/k.cpp '#include "page_kit/piece.h"'
expect_broken shared/k.h '#include "../page_kit/piece.h"'
expect_broken features/b/application/k.cpp '#include "page_kit/piece.h"'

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
  'features/a/presentation/page.cpp:2:#include "features/b/application/s.h"')
expect_cycle features/b/application/back.cpp '#include "features/a/domain/y.h"' 'a -> b -> a' "${a_uses_b[@]}"
expect_cycle features/b/infrastructure/up.cpp '#include "features/c/domain/z.h"' 'a -> b -> c -> a' "${a_uses_b[@]}" \
  'features/c/presentation/top.cpp:1:#include "features/a/application/a_state.h"'
rm -f "$T.err"
"$CHECK" "$T" >/dev/null

# What the compiler resolved, in the form of `ninja -t deps`, paths from the listing's folder. A page
# that names its include through a macro reaches another room's piece, which the includes as
# written do not show. In a batch, what a source outside the app (its moc file) reaches is not the
# page's before it, nor what an earlier source reached; a stale object and a file gone since count
# for nothing.
put features/c/presentation/macro.cpp '#define LAYERS_TEST_PIECE "features/b/presentation/other.h"
#include LAYERS_TEST_PIECE'
put build/deps.txt 'app/CMakeFiles/ui.dir/Unity/unity_1_cxx.cxx.o: #deps 3, deps mtime 7 (STALE)
    app/CMakeFiles/ui.dir/Unity/unity_1_cxx.cxx
    ../features/c/presentation/top.cpp
    ../features/b/presentation/other_screen.h
app/CMakeFiles/ui.dir/Unity/unity_0_cxx.cxx.o: #deps 8, deps mtime 7 (VALID)
    app/CMakeFiles/ui.dir/Unity/unity_0_cxx.cxx
    /usr/include/stdc-predef.h
    ../features/b/presentation/other.cpp
    ../features/b/presentation/other_screen.h
    ../features/c/presentation/top.cpp
    ../features/b/presentation/gone.h
    /elsewhere/ui_autogen/mocs_compilation.cpp
    ../features/b/presentation/other.h'
"$CHECK" "$T" "$T/build/deps.txt" >/dev/null
mv "$T/build/deps.txt" "$T/build/clean.txt"
{ cat "$T/build/clean.txt"
  printf '%s\n' 'app/CMakeFiles/ui.dir/features/c/presentation/macro.cpp.o: #deps 3, deps mtime 7 (VALID)' \
    "    $T/features/c/presentation/macro.cpp" '    /usr/include/stdc-predef.h' \
    '    ../features/b/presentation/other.h'; } >"$T/build/deps.txt"
"$CHECK" "$T" >/dev/null
if "$CHECK" "$T" "$T/build/deps.txt" >/dev/null 2>"$T.err"; then
  echo "not caught: a macro include resolved by the compiler" >&2
  exit 1
fi
grep -qxF "features/c/presentation/macro.cpp: reaches features/b/presentation/other.h (as built)   <- \
a room includes nothing of another room's presentation" "$T.err" || { cat "$T.err" >&2; exit 1; }
[ "$(grep -c '<-' "$T.err")" -eq 1 ] || { echo "more than the macro named:" >&2; cat "$T.err" >&2; exit 1; }
rm -f "$T.err"
echo "check_app_layers_test: passed"
