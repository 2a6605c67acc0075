#!/usr/bin/env bash
# Runs QVDIAG.EXE beside the sample product that scripts/run.sh laid out in the project's Wine
# prefix, with the arguments given (none: check); its exit status is QVDIAG's. Sets nothing up:
# run `bash scripts/run.sh` once first.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
product="$root/build/wineprefix/drive_c/Program Files/Tarvo/Quorvane"
diag="$root/build/packages/ocr/diag/QVDIAG.EXE"
if [ ! -f "$product/QVWARMUP.EXE" ] || [ ! -f "$diag" ]; then
  echo "diag.sh: no sample product yet; run 'bash scripts/run.sh' first" >&2
  exit 2
fi
cp "$diag" "$product/"
"$root/scripts/wine-run.sh" 'C:\Program Files\Tarvo\Quorvane\QVDIAG.EXE' "$@" | tr -d '\r'
exit "${PIPESTATUS[0]}"
