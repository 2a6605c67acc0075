#!/usr/bin/env bash
# The fuzzing soak (not part of the test command): builds the harness qvfuzz.exe and runs it
# under Wine for the given time, every target sharing it, and stops at the first crash, hang,
# leak or inconsistent read, with the input saved under build/fuzz/findings.
#
#   bash scripts/fuzz.sh [seconds] [target,...]       default 600 s, every target
#
#   QV_FUZZ_JOBS=4     harness processes side by side, seeds QV_FUZZ_SEED, QV_FUZZ_SEED + 1, ...
#   QV_FUZZ_SEED=N     the first seed (default: from the clock; printed, so a run can be repeated)
#   QV_FUZZ_UBSAN=1    the harness of the sanitizer build (build/ubsan), whose failed checks
#                      are crashes too
#   QV_FUZZ_HANG=30    seconds one run may take before it counts as a hang (a busy machine
#                      makes a run of milliseconds take seconds now and then)
#
# A saved input runs again, alone, with:
#   scripts/wine-run.sh build/fuzz/qvfuzz.exe --replay 'Z:\path\to\input.bin'
# and under winedbg with: printf 'cont\nbt\nquit\n' | scripts/wine-run.sh winedbg <same>.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-600}
targets=${2:-}
jobs=${QV_FUZZ_JOBS:-1}
seed=${QV_FUZZ_SEED:-$(date +%s)}
hang=${QV_FUZZ_HANG:-30}
toolchain="$root/cmake/mingw-i686.cmake"

bash "$root/scripts/setup.sh" "$root/build/wineprefix" || exit 1
build="$root/build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null || exit 1
fi
if [ "${QV_FUZZ_UBSAN:-0}" = 1 ] && [ ! -f "$build/ubsan/build.ninja" ]; then
  cmake -S "$root" -B "$root/build/ubsan" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQV_UBSAN=ON -DQV_WERROR=OFF -DQV_BUILD_BENCH=OFF \
    -DQV_GTEST_LIBRARY="$(cat "$root/build/gtest-library.txt")" >/dev/null || exit 1
fi
[ "${QV_FUZZ_UBSAN:-0}" = 1 ] && build="$root/build/ubsan"
# The harness and the fixture modules it takes its inputs from, nothing else.
cmake --build "$build" --target qvfuzz -j "${QV_BUILD_JOBS:-4}" >/dev/null || {
  echo "fuzz: the harness does not build"
  exit 1
}
# The jobs run a copy of the harness and its fixtures, so that a rebuild meanwhile does not
# change the files under a running soak.
snapshot="$build/fuzz/run-$seed"
rm -rf "$snapshot"
mkdir -p "$snapshot/fuzz" "$snapshot/tests"
cp "$build/fuzz/qvfuzz.exe" "$snapshot/fuzz/" && cp -r "$build/tests/fixtures" "$snapshot/tests/" || exit 1
exe="$snapshot/fuzz/qvfuzz.exe"
findings="$build/fuzz/findings"
mkdir -p "$findings"

args=(--seconds "$seconds" --hang-seconds "$hang")
[ -n "$targets" ] && args+=(--targets "$targets")
echo "fuzz: $jobs job(s) of $seconds s, seeds $seed..$((seed + jobs - 1)), harness $exe"

declare -A seed_of=()
pids=()
for ((j = 0; j < jobs; j++)); do
  s=$((seed + j))
  # A wedged process is stopped from outside as well: the harness's own watchdog may be stuck
  # with it.
  timeout --kill-after=30 $((seconds + hang + 300)) \
    "$root/scripts/wine-run.sh" "$exe" --seed "$s" "${args[@]}" >"$snapshot/job-$s.log" 2>&1 &
  pids+=($!)
  seed_of[$!]=$s
done

# The first job to end with a finding stops the others.
status=0
found_seed=
while [ ${#pids[@]} -gt 0 ]; do
  wait -n -p done_pid "${pids[@]}"
  code=$?
  left=()
  for pid in "${pids[@]}"; do [ "$pid" != "$done_pid" ] && left+=("$pid"); done
  pids=("${left[@]}")
  if [ "$code" -ne 0 ] && [ -z "$found_seed" ]; then
    status=$code
    found_seed=${seed_of[$done_pid]}
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  fi
done

# Per target over every job: runs and the time spent in runs.
for ((j = 0; j < jobs; j++)); do
  grep -h '^target ' "$snapshot/job-$((seed + j)).log" 2>/dev/null
done | awk '{ runs[$2] += $3; time[$2] += $5 }
  END { for (t in runs) printf "fuzz: %-12s %12d runs %9.1f s in runs %10.1f runs/s\n", t, runs[t],
        time[t], (time[t] > 0 ? runs[t] / time[t] : 0) }' | sort
total=0
for ((j = 0; j < jobs; j++)); do
  line=$(grep -h '^summary:' "$snapshot/job-$((seed + j)).log" 2>/dev/null)
  [ -n "$line" ] && echo "fuzz: job $((seed + j)): ${line#summary: }"
done

if [ -z "$found_seed" ]; then
  echo "fuzz: no finding in $seconds s"
  exit 0
fi

log="$snapshot/job-$found_seed.log"
case $status in
  2) kind=hang ;;
  3) kind=crash ;;
  4) kind=leak ;;
  5) kind=mismatch ;;
  124 | 137) kind=hang ;;
  64) kind=set-up ;;
  *) kind=exit-$status ;;
esac
if [ "$kind" = set-up ]; then
  cat "$log"
  exit 1
fi
current="$snapshot/fuzz/work-$found_seed/current.bin"
target=$(head -c 64 "$current" | head -n 1 | cut -d' ' -f2)
saved="$findings/$target-$kind-seed$found_seed.bin"
# The file keeps the size of its mapping: the header line says how much of it is the input.
header=$(head -n 1 "$current")
length=$(cut -d' ' -f3 <<<"$header")
head -c $((${#header} + 1 + length)) "$current" >"$saved"
grep -h '^qvfuzz:' "$log" | tail -n 3
echo "fuzz: $kind in a $target run (seed $found_seed); input saved as $saved"
windows=$(echo "Z:$saved" | sed 's|/|\\|g')
if [[ $kind == crash || $kind == exit-* ]]; then
  # Where it happened, from winedbg, when the input does it again on its own.
  printf 'cont\nbt\nquit\n' | timeout 120 "$root/scripts/wine-run.sh" winedbg "$exe" \
    --replay "$windows" >"${saved%.bin}.backtrace.txt" 2>&1
  echo "fuzz: backtrace of the replay in ${saved%.bin}.backtrace.txt"
fi
echo "fuzz: again: scripts/wine-run.sh $exe --replay '$windows'"
exit 1
