#!/usr/bin/env bash
# Formats the C++ sources of the tree with the project's .clang-format, or, with --check, lists
# the files that differ from it and fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
tool=clang-format-19
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c')
if [ "${1:-}" = "--check" ]; then
  bad=()
  for f in "${files[@]}"; do
    "$tool" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  if [ ${#bad[@]} -gt 0 ]; then
    printf 'not formatted: %s\n' "${bad[@]}"
    echo "run: bash scripts/format.sh"
    exit 1
  fi
  echo "format: ${#files[@]} files clean"
else
  "$tool" -i "${files[@]}"
fi
