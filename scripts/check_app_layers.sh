#!/usr/bin/env bash
# The app's include rules, which the link graph alone cannot see in headers:
#   - the ground (core/, design_system/, engine/, l10n/, shared/) includes no feature, no composition
#     and no page_kit/;
#   - core/ includes no design_system/: what draws (the shell among it) stands on the core;
#   - no feature includes the composition;
#   - the Qt Core side (core/ but its router and page stack; every feature's domain, application and
#     infrastructure) includes no widget code (design_system/, core/router/, core/shell/, page_kit/,
#     any feature's presentation/);
#   - a feature room includes nothing of another room's presentation and casts (a C++ cast or a
#     C-style one) to no class of it: it opens another room's page by its path, and the pieces two
#     rooms show live in page_kit/;
#   - page_kit/ includes no room's presentation and no composition;
#   - the feature rooms (features/<room>/) include each other without a cycle of any length: for
#     each cycle, every include of each of its steps is named.
# An include is judged by the file it names, as the compiler finds it: beside the including file
# first, then from the app folder, so "../" cannot step around a rule. With a build folder (Ninja),
# the headers its compiler resolved for each app source are judged as well; they also name what a
# header brings in. In a batch of sources compiled as one, a header counts for the first source that
# reached it. A listing file in the form of `ninja -t deps` stands for a build folder; its relative
# paths are taken from the listing's folder. Without either, or with no deps in it, the includes as
# written are all that is judged.
# Usage: check_app_layers.sh [APP_FOLDER] [BUILD_FOLDER | DEPS_LISTING] (default app folder: app
# beside this script's folder).
# Prints each include that breaks a rule and exits 1 when there is one.
set -euo pipefail
APP=$(cd "${1:-"$(dirname "$0")/../app"}" && pwd -P)
DEPS_FROM=${2:+$(realpath -m -- "$2")}
cd "$APP"

failed=0
# Stdin, tab-separated: the including file, the file it includes (both from the app folder) and the
# words that name the include. Prints each one that breaks a rule, with the rule.
judge() {
  awk -F'\t' '
    function layer(p,    part) {
      if (p ~ /^composition\//) return "composition"
      if (p ~ /^page_kit\//) return "kit"
      if (p ~ /^features\/[^\/]+\//) {
        split(p, part, "/")
        return (p ~ /^features\/[^\/]+\/presentation\// ? "page:" : "logic:") part[2]
      }
      if (p ~ /^core\/(router|shell)\// || p ~ /^core\/platform\/shell_/) return "core_ui"
      if (p ~ /^core\//) return "core"
      if (p ~ /^design_system\//) return "design"
      if (p ~ /^(engine|l10n|shared)\//) return "base"
      return "top"
    }
    function room(l) { return substr(l, index(l, ":") + 1) }
    function hit(rule) { printf "%s   <- %s\n", where, rule }
    {
      where = $3; from = layer($1); to = layer($2)
      ground = from ~ /^(core|core_ui|design|base)$/
      feature_to = to ~ /^(page|logic):/
      if (ground && (feature_to || to == "composition"))
        hit("the ground includes no feature and no composition")
      if (ground && to == "kit") hit("the ground includes no page kit")
      if (from ~ /^core/ && to == "design") hit("the core includes no design system")
      if (from ~ /^(page|logic):/ && to == "composition") hit("a feature includes no composition")
      if ((from == "core" || from ~ /^logic:/) && to ~ /^(core_ui|design|kit|page:)/)
        hit("Qt Core code includes no widget code")
      if (from ~ /^(page|logic):/ && to ~ /^page:/ && room(from) != room(to))
        hit("a room includes nothing of another room'"'"'s presentation")
      if (from == "kit" && (to ~ /^page:/ || to == "composition"))
        hit("the page kit includes no room'"'"'s presentation and no composition")
    }'
}

# Every include as written, resolved as the compiler looks for it: file, target, file:line:text.
written_includes() {
  find . -type f \( -name "*.h" -o -name "*.cpp" \) | sed 's|^\./||' | sort |
    xargs -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' |
    awk '
      function norm(p,    n, i, part, out, k) {
        n = split(p, part, "/"); k = 0
        for (i = 1; i <= n; i++) {
          if (part[i] == "" || part[i] == ".") continue
          if (part[i] == "..") { if (k == 0) return ""; k--; continue }
          out[++k] = part[i]
        }
        p = out[1]; for (i = 2; i <= k; i++) p = p "/" out[i]
        return p
      }
      {
        file = substr($0, 1, index($0, ":") - 1)
        name = substr($0, length(file) + 2); sub(/^[^"]*"/, "", name); sub(/".*/, "", name)
        dir = file; if (!sub(/\/[^\/]*$/, "", dir)) dir = "."
        beside = norm(dir "/" name)
        target = norm(name)
        if (name ~ /^\.\.?\//) target = beside
        else if (beside != "" && (getline junk < beside) >= 0) { close(beside); target = beside }
        if (target != "") printf "%s\t%s\t%s\n", file, target, $0
      }'
}

# The headers the compiler resolved for each app source: source, header, and words naming both.
resolved_includes() {
  local listing base
  if [ -f "$DEPS_FROM" ]; then
    listing=$(cat "$DEPS_FROM")
    base=$(dirname "$DEPS_FROM")
  elif [ -f "$DEPS_FROM/build.ninja" ] && command -v ninja >/dev/null; then
    listing=$(ninja -C "$DEPS_FROM" -t deps 2>/dev/null || true)
    base=$DEPS_FROM
  else
    return 0
  fi
  # One object a block: a line naming it, then its inputs indented, the source first. Stale
  # objects are left out: what their source includes now is not what was compiled.
  local entries
  entries=$(printf '%s\n' "$listing" | awk '
    /^[^[:space:]].*: #deps/ { object++; keep = ($0 !~ /\(STALE\)$/); next }
    keep && /^[[:space:]]+[^[:space:]]/ { sub(/^[[:space:]]+/, ""); printf "%d\t%s\n", object, $0 }')
  [ -n "$entries" ] || return 0
  # Each path, made absolute from the build folder and resolved, then taken relative to the app; a
  # file gone since is no longer included.
  local paths
  paths=$(printf '%s\n' "$entries" | cut -f2- | sort -u)
  printf '%s\n' "$entries" | awk -F'\t' -v app="$APP/" '
    NR == FNR { resolved[$1] = $2; next }
    {
      path = resolved[$2]
      if ($1 != object) { object = $1; source = "" }
      if (substr(path, 1, length(app)) == app) {
        if ((getline junk < path) < 0) path = ""
        close(path)
      }
      if (path == "" || substr(path, 1, length(app)) != app) {
        if ($2 ~ /\.(c|cc|cpp|cxx)$/) source = ""
        next
      }
      path = substr(path, length(app) + 1)
      if (path ~ /\.(c|cc|cpp|cxx)$/) { source = path; next }
      if (source != "" && !((source, path) in seen)) {
        seen[source, path] = 1
        printf "%s\t%s\t%s: reaches %s (as built)\n", source, path, source, path
      }
    }' <(cd "$base" && paste <(printf '%s\n' "$paths") <(printf '%s\n' "$paths" | xargs -d '\n' realpath -m --)) -
}

includes=$(written_includes)
resolved=$(resolved_includes)
if [ -n "$resolved" ]; then
  includes="$includes
$resolved"
  how="as written and as built in $DEPS_FROM"
else
  how="as written"
fi
broken=$(printf '%s\n' "$includes" | judge)
if [ -n "$broken" ]; then
  printf '%s\n' "$broken" >&2
  failed=1
fi

# A cast names a class of another room's pages in a C++ cast or a C-style one (a pointer or a
# reference in parentheses before what it casts, not a parameter list).
# $1: files (one a line), $2: class names (an alternation), $3: the rule's words.
forbid_cast() {
  local files=$1 classes=$2 rule=$3 hits
  [ -n "$files" ] && [ -n "$classes" ] || return 0
  hits=$(printf '%s\n' "$files" | xargs grep -HnP \
    "(qobject_cast|dynamic_cast|static_cast|reinterpret_cast|const_cast)<\\s*(const\\s+)?(\\w+::)*($classes)\\s*[*&>]|(?<![\\w>)\\]])\\(\\s*(const\\s+)?(\\w+::)*($classes)\\s*(const\\s*)?[*&]+\\s*\\)\\s*(?!(const|override|noexcept|final|volatile)\\b)[\\w(*&:]" \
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

# Another room's page is opened by its path through the router, and answers through the push's
# answer or its request's callbacks: its opener names none of its classes.
rooms=$(find features -mindepth 1 -maxdepth 1 -type d 2>/dev/null | sed 's|^features/||' | sort)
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
  awk -F'\t' '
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
    $1 ~ /^features\/[^\/]+\// && $2 ~ /^features\/[^\/]+\// {
      split($1, part, "/"); from = part[2]
      split($2, part, "/"); to = part[2]
      if (from == to) next
      if (!((from, to) in lines)) { out[from]++; succ[from, out[from]] = to; edges[++count] = from SUBSEP to }
      lines[from, to] = lines[from, to] $3 "\n"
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
ring=$(printf '%s\n' "$includes" | cycles)
if [ -n "$ring" ]; then
  printf '%s\n' "$ring" >&2
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  echo "check_app_layers: include rules broken (above)" >&2
  exit 1
fi
echo "check_app_layers: include rules hold (includes $how)"
