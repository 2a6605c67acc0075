#!/usr/bin/env bash
# The test command: sets up the machine (first time only), checks the formatting, builds
# everything for 32-bit Windows and runs every test suite under Wine. CTest's summary is the last
# thing printed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$root/scripts/build.sh"
bash "$root/scripts/format.sh" --check
cd "$root/build"
ctest --output-on-failure -j "$(nproc)"
