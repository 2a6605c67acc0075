#!/usr/bin/env bash
# Formats the C++ sources of the tree with the project's .clang-format, or, with --check, lists
# the files that differ from it and fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
tool=clang-format-19
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c')
if [ "${1:-}" = "--check" ]; then
  # A few processes over all files instead of one per file: a sixth of the time.
  status=0
  report=$(printf '%s\0' "${files[@]}" |
    xargs -0 -n 32 -P "$(nproc)" "$tool" --dry-run --Werror 2>&1) || status=$?
  if [ $status -ne 0 ]; then
    mapfile -t bad < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
      <<<"$report" | sort -u)
    if [ ${#bad[@]} -eq 0 ]; then
      echo "$report"  # the formatter itself failed
      exit 1
    fi
    printf 'not formatted: %s\n' "${bad[@]}"
    echo "run: bash scripts/format.sh"
    exit 1
  fi
  echo "format: ${#files[@]} files clean"
else
  "$tool" -i "${files[@]}"
fi
