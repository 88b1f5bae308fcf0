#!/usr/bin/env bash
# Test programs and the app's libraries compile in batches of sources, where file-local names of one
# source meet those of its batch-mates. A second configuration compiles without error only if its
# batches are the very ones the tested build compiled: this compares them, so one full build
# stands for both.
# Usage: check_unity_batches.sh TESTED_BUILD OTHER_BUILD (both configured from the same source tree).
# Prints each target whose batches differ and exits 1 when there is one.
set -euo pipefail
tested=$1
other=$2

batches() {  # $1: a target's Unity folder; prints its batches, one source a line, batch by batch
  local f
  for f in $(find "$1" -maxdepth 1 -name 'unity_*_cxx.cxx' | sort -V); do
    echo "== $(basename "$f")"
    grep -E '^#include' "$f"
  done
}

failed=0
compared=0
while IFS= read -r unity; do
  target=${unity#"$other"/}
  if [ ! -d "$tested/$target" ]; then
    # A target the tested build does not batch (or does not build) is compiled by that build's
    # own checks, not by this comparison.
    continue
  fi
  compared=$((compared + 1))
  if ! diff -u <(batches "$tested/$target") <(batches "$unity") >"$other/unity_batches.diff"; then
    echo "check_unity_batches: ${target%/Unity} batches its sources differently in $other:" >&2
    head -n 40 "$other/unity_batches.diff" >&2
    failed=1
  fi
done < <(find "$other" -type d -name Unity -path '*/CMakeFiles/*' | sort)

if [ "$compared" -eq 0 ]; then
  echo "check_unity_batches: no batched target of $other is built in $tested" >&2
  exit 1
fi
if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "check_unity_batches: the $compared batched targets of $other match $tested"
