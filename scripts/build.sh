#!/usr/bin/env bash
# Sets up the machine (first time only) and builds everything for 32-bit Windows into build/.
# With --ubsan it then builds the test suites a second time into build/ubsan, every module
# instrumented with the undefined-behaviour sanitizer in trap mode; that build links the
# GoogleTest library of the first. Its warnings do not fail it: the first build is the warning
# gate, and the instrumented code at other optimisation levels can draw warnings of its own.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
toolchain="$root/cmake/mingw-i686.cmake"

bash "$root/scripts/setup.sh" "$build/wineprefix"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
cmake --build "$build"

if [ "${1:-}" = "--ubsan" ]; then
  cmake -S "$root" -B "$build/ubsan" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQV_UBSAN=ON -DQV_WERROR=OFF -DQV_BUILD_BENCH=OFF \
    -DQV_GTEST_LIBRARY="$(cat "$build/gtest-library.txt")" >/dev/null
  cmake --build "$build/ubsan"
fi
