#!/usr/bin/env bash
# The app's include rules, which the link graph alone cannot see in headers:
#   - the ground (core/, design_system/, engine/, l10n/, shared/) includes no feature and no composition;
#   - no feature includes the composition;
#   - the Qt Core side (core/ but its router, shell and page stack; every feature's domain,
#     application and infrastructure) includes no widget code (design_system/, core/router/,
#     core/shell/, any feature's presentation/).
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

sources() {
  local dir
  for dir in "$@"; do
    if [ -d "$dir" ]; then find "$dir" -type f \( -name "*.h" -o -name "*.cpp" \); fi
  done | sort
}

ground=$(sources core design_system engine l10n shared)
forbid "$ground" 'features/|composition/' "the ground includes no feature and no composition"
forbid "$(sources features)" 'composition/' "a feature includes no composition"
core_logic=$(sources core | grep -vE '^core/(router|shell)/|^core/platform/shell_' || true)
feature_logic=$(sources features | grep -vE '^features/[^/]+/presentation/' || true)
forbid "$core_logic
$feature_logic" 'design_system/|core/router/|core/shell/|core/platform/shell_|features/[^/]+/presentation/' \
  "Qt Core code includes no widget code"

if [ "$failed" -ne 0 ]; then
  echo "check_app_layers: include rules broken (above)" >&2
  exit 1
fi
echo "check_app_layers: include rules hold"
