#!/usr/bin/env bash
# Builds and runs the benchmarks under Wine; each prints its median ratios (ours / theirs).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
bash "$root/scripts/setup.sh" "$build/wineprefix"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build"
for exe in "$build"/bench/*.exe; do
  if [ $# -eq 0 ] || [[ " $* " == *" $(basename "$exe" .exe) "* ]]; then
    echo "== $(basename "$exe" .exe)"
    "$root/scripts/wine-run.sh" "$exe"
  fi
done
