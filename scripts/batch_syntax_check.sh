#!/usr/bin/env bash
# Checks sources (syntax and types, no code generated) a batch at a time: one translation unit
# includes several sources, so the headers they share (Eigen, Qt, the standard library) are read
# once per batch instead of once per file. A batch that fails, whether a source is wrong or two
# sources merely clash when put together, is checked again file by file, and only a file that
# fails on its own fails the check, with its own diagnostics.
# Usage: batch_syntax_check.sh WORKDIR JOBS BATCH -- COMPILER FLAGS... -- SOURCES...
set -euo pipefail

WORK=$1 JOBS=$2 BATCH=$3
shift 3
[ "$1" = "--" ] || { echo "batch_syntax_check: expected -- before the compiler" >&2; exit 2; }
shift
COMMAND=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do COMMAND+=("$1"); shift; done
[ $# -gt 0 ] || { echo "batch_syntax_check: expected -- before the sources" >&2; exit 2; }
shift
SOURCES=("$@")

rm -rf "$WORK"
mkdir -p "$WORK"
ROOT=$PWD
index=0
for ((i = 0; i < ${#SOURCES[@]}; i += BATCH)); do
  unit="$WORK/batch_$(printf '%03d' "$index").cpp"
  : >"$unit"
  for source in "${SOURCES[@]:i:BATCH}"; do
    echo "#include \"$ROOT/$source\"" >>"$unit"
    echo "$source" >>"$unit.list"
  done
  index=$((index + 1))
done

check_batch() {
  local unit=$1
  shift
  if "$@" "$unit" >"$unit.log" 2>&1; then
    return 0
  fi
  local failed=0
  echo "batch_syntax_check: $(basename "$unit") checked file by file" >&2
  while IFS= read -r source; do
    if ! "$@" "$source" >"$unit.single.log" 2>&1; then
      cat "$unit.single.log" >&2
      failed=1
    fi
  done <"$unit.list"
  return "$failed"
}
export -f check_batch

printf '%s\n' "$WORK"/batch_*.cpp | xargs -P "$JOBS" -I{} bash -c 'check_batch "$@"' _ {} "${COMMAND[@]}"
