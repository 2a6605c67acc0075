#!/usr/bin/env bash
# The whole-run sweep at every N: builds, then runs the refusing build of QVWARMUP.EXE once for
# each allocation request of its run with that request refused (the test command takes every
# 7th). Not part of the test command. Extra arguments go to the sweep suite, e.g.
# --gtest_filter=...; QV_SWEEP_EVERY=3 takes every 3rd N instead.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$root/scripts/build.sh"
start=$SECONDS
QV_SWEEP_EVERY="${QV_SWEEP_EVERY:-1}" "$root/scripts/wine-run.sh" \
  "$root/build/tests/sweep_tests.exe" "$@"
echo "soak: passed ($((SECONDS - start)) s)"
