#!/usr/bin/env bash
# Builds and runs the benchmarks under Wine (all, or those named); each prints its median ratios
# (ours / theirs).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$root/scripts/build.sh"
for exe in "$root"/build/bench/*.exe; do
  name=$(basename "$exe" .exe)
  if [ $# -eq 0 ] || [[ " $* " == *" $name "* ]]; then
    echo "== $name"
    "$root/scripts/wine-run.sh" "$exe"
  fi
done
