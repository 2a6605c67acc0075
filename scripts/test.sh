#!/usr/bin/env bash
# The test command: sets up the machine (first time only), then runs the gates in turn — the
# format check, the static analysis, the warning-clean build with every test suite under Wine,
# and the same suites built again with the undefined-behaviour sanitizer (build/ubsan). A gate
# that fails does not stop the independent ones after it; the last line names every gate that
# failed. Arguments go to both CTest runs (e.g. -R core).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
started=$SECONDS
failed=()

# gate NAME COMMAND...: runs one gate, says how long it took, and records it when it fails.
gate() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  if "$@"; then
    echo "-- $name: passed ($((SECONDS - start)) s)"
    return 0
  fi
  echo "-- $name: FAILED ($((SECONDS - start)) s)"
  failed+=("$name")
  return 1
}

run_tests() { (cd "$1" && ctest --output-on-failure -j "$(nproc)" "${@:2}"); }

bash "$root/scripts/setup.sh" "$build/wineprefix" || exit 1
gate "format" bash "$root/scripts/format.sh" --check
gate "analysis" bash "$root/scripts/analyze.sh"
if gate "build" bash "$root/scripts/build.sh"; then
  gate "tests" run_tests "$build" "$@"
  if gate "sanitizer build" bash "$root/scripts/build.sh" --ubsan; then
    gate "sanitizer tests" run_tests "$build/ubsan" "$@"
  fi
fi

elapsed=$((SECONDS - started))
if [ ${#failed[@]} -gt 0 ]; then
  echo "test command: FAILED: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g') (${elapsed} s)"
  exit 1
fi
echo "test command: format, analysis, build, tests, sanitizer build, sanitizer tests passed" \
  "(${elapsed} s)"
