#!/usr/bin/env bash
# Static analysis of the framework and the utility with cppcheck, configured as the compiler
# sees them: 32-bit ANSI Windows, the Win32 library model, the compiler's target defines. Every
# finding fails; what is by design is listed with its reason in cppcheck-suppressions.txt beside
# this script (or suppressed inline with "// cppcheck-suppress id" and a reason).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
cppcheck --quiet --error-exitcode=1 -j "$(nproc)" \
  --platform=win32A --library=windows --std=c++17 --std=c11 \
  -D_WIN32 -D__MINGW32__ -D__i386__ -I sys/util \
  --enable=warning,style,performance,portability --inline-suppr \
  --suppressions-list="$root/scripts/cppcheck-suppressions.txt" \
  sys packages
echo "analysis: cppcheck clean over sys/ and packages/"
