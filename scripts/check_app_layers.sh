#!/usr/bin/env bash
# The app's include rules, which the link graph alone cannot see in headers:
#   - the ground (core/, design_system/, engine/, l10n/, shared/) includes no feature and no composition;
#   - core/ includes no design_system/: what draws (the shell among it) stands on the core;
#   - no feature includes the composition;
#   - the Qt Core side (core/ but its router and page stack; every feature's domain, application and
#     infrastructure) includes no widget code (design_system/, core/router/, core/shell/, any
#     feature's presentation/);
#   - a feature room includes no other room's page (features/<room>/presentation/*_screen.h) and
#     casts to no class of another room's presentation: it opens that page by its path;
#   - the feature rooms (features/<room>/) include each other without a cycle of any length: for
#     each cycle, every include of each of its steps is named.
# Usage: check_app_layers.sh [APP_FOLDER] (default: app beside this script's folder).
# Prints each include that breaks a rule and exits 1 when there is one.
set -euo pipefail
APP=${1:-"$(dirname "$0")/../app"}
cd "$APP"

failed=0
# $1: files (one a line), $2: include pattern (extended regex on the quoted path), $3: the rule's words.
forbid() {
  local files=$1 pattern=$2 rule=$3 hits
  [ -n "$files" ] || return 0
  hits=$(printf '%s\n' "$files" | xargs grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($pattern)" || true)
  if [ -n "$hits" ]; then
    printf '%s\n' "$hits" | sed "s|\$|   <- $rule|" >&2
    failed=1
  fi
}

# $1: files (one a line), $2: class names (an extended regex alternation), $3: the rule's words.
forbid_cast() {
  local files=$1 classes=$2 rule=$3 hits
  [ -n "$files" ] && [ -n "$classes" ] || return 0
  hits=$(printf '%s\n' "$files" | xargs grep -HnE \
    "(qobject_cast|dynamic_cast|static_cast|reinterpret_cast)<[[:space:]]*(const[[:space:]]+)?([A-Za-z_][A-Za-z0-9_]*::)*($classes)[[:space:]]*[*&>]" \
    || true)
  if [ -n "$hits" ]; then
    printf '%s\n' "$hits" | sed "s|\$|   <- $rule|" >&2
    failed=1
  fi
}

sources() {
  local dir
  for dir in "$@"; do
    if [ -d "$dir" ]; then find "$dir" -type f \( -name "*.h" -o -name "*.cpp" \); fi
  done | sort
}

ground=$(sources core design_system engine l10n shared)
forbid "$ground" 'features/|composition/' "the ground includes no feature and no composition"
forbid "$(sources core)" 'design_system/' "the core includes no design system"
forbid "$(sources features)" 'composition/' "a feature includes no composition"
core_logic=$(sources core | grep -vE '^core/(router|shell)/|^core/platform/shell_' || true)
feature_logic=$(sources features | grep -vE '^features/[^/]+/presentation/' || true)
forbid "$core_logic
$feature_logic" 'design_system/|core/router/|core/shell/|core/platform/shell_|features/[^/]+/presentation/' \
  "Qt Core code includes no widget code"

# Another room's page is opened by its path through the router, and answers through the push's
# answer or its request's callbacks: its opener names neither its header nor its classes.
rooms=$(find features -mindepth 1 -maxdepth 1 -type d 2>/dev/null | sed 's|^features/||' | sort)
for room in $rooms; do
  others=$(printf '%s\n' $rooms | grep -vxF "$room" | paste -sd'|' || true)
  [ -n "$others" ] || continue
  forbid "$(sources "features/$room")" "features/($others)/presentation/[^\"]*_screen\\.h\"" \
    "a room includes no other room's page"
done
for room in $rooms; do
  classes=$(sources "features/$room/presentation" | grep '\.h$' | xargs -r grep -hoE \
    '^[[:space:]]*class[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*(final[[:space:]]*)?(:|\{)' |
    sed -E 's/^[[:space:]]*class[[:space:]]+([A-Za-z0-9_]+).*/\1/' | sort -u | paste -sd'|' || true)
  forbid_cast "$(sources features | grep -v "^features/$room/" || true)" "$classes" \
    "a room casts to no class of another room's pages"
done

# Each cycle among the rooms: for every step "a includes b" that lies on a cycle and was not named
# yet, the shortest way back from b to a, with the include lines of each of its steps.
cycles() {
  awk '
    function reach(src, dst,    head, tail, u, i, v) {
      delete seen; delete parent; delete queue
      head = 1; tail = 0; queue[++tail] = src; seen[src] = 1
      while (head <= tail) {
        u = queue[head++]
        if (u == dst) return 1
        for (i = 1; i <= out[u]; i++) {
          v = succ[u, i]
          if (!(v in seen)) { seen[v] = 1; parent[v] = u; queue[++tail] = v }
        }
      }
      return 0
    }
    {
      file = substr($0, 1, index($0, ":") - 1)
      split(file, part, "/"); from = part[2]
      to = $0; sub(/^[^"]*"features\//, "", to); sub(/\/.*/, "", to)
      if (from == to) next
      if (!((from, to) in lines)) { out[from]++; succ[from, out[from]] = to; edges[++count] = from SUBSEP to }
      lines[from, to] = lines[from, to] $0 "\n"
    }
    END {
      for (e = 1; e <= count; e++) {
        if (edges[e] in named) continue
        split(edges[e], ab, SUBSEP)
        if (!reach(ab[2], ab[1])) continue
        # The rooms of the cycle, from a round to a again.
        k = 0; for (v = ab[1]; v != ab[2]; v = parent[v]) back[++k] = v
        ring[1] = ab[1]; ring[2] = ab[2]; m = 2
        for (i = k; i >= 1; i--) ring[++m] = back[i]
        text = ring[1]; for (i = 2; i <= m; i++) text = text " -> " ring[i]
        for (i = 1; i < m; i++) {
          named[ring[i], ring[i + 1]] = 1
          n = split(lines[ring[i], ring[i + 1]], hit, "\n")
          for (j = 1; j < n; j++) printf "%s   <- feature rooms in a cycle: %s\n", hit[j], text
        }
      }
    }'
}
feature_includes=$(sources features | xargs -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"features/' || true)
if [ -n "$feature_includes" ]; then
  ring=$(printf '%s\n' "$feature_includes" | cycles)
  if [ -n "$ring" ]; then
    printf '%s\n' "$ring" >&2
    failed=1
  fi
fi

if [ "$failed" -ne 0 ]; then
  echo "check_app_layers: include rules broken (above)" >&2
  exit 1
fi
echo "check_app_layers: include rules hold"
