#!/usr/bin/env bash
# What the warm-up buys: the product's start of the engine (qvstart.exe: load the engine, give it
# the application context, release it) timed cold and after QVWARMUP.EXE, interleaved over
# rounds on the sample product as the run command lays it out. Each round drops the engine, its
# model libraries and its data file from the system's file cache, file by file
# (scripts/evict.py, posix_fadvise DONTNEED; never the whole cache, other work shares the
# machine), times a cold start, drops them again, runs QVWARMUP.EXE, checks with fincore that
# what the start reads is resident, and times a warm start. The figures are the in-process times
# the programs note themselves (QV_RUN_TIMES); the last line begins with "summary:".
#
#   bash scripts/bench-warm.sh [rounds]      (21 by default, at least 15)
#
# Not part of the test command. Installs fincore (util-linux) and python3 when they are missing.
set -euo pipefail
rounds=${1:-21}
if ! [[ "$rounds" =~ ^[0-9]+$ ]] || [ "$rounds" -lt 15 ]; then
  echo "usage: bash scripts/bench-warm.sh [rounds]   (at least 15)" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The host tools: fincore is in util-linux-extra from bookworm on, in util-linux before.
if ! command -v python3 >/dev/null || ! command -v fincore >/dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  need=()
  command -v python3 >/dev/null || need+=(python3)
  if ! command -v fincore >/dev/null; then
    if apt-cache show util-linux-extra >/dev/null 2>&1; then need+=(util-linux-extra); else need+=(util-linux); fi
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

bash "$here/build.sh" >/dev/null
source "$here/product.sh"
client="$build/packages/ocr/sample/qvstart.exe"
engine="${windows_folder}qvocr30.dll"
times="$work/warm-times.txt"

# Logging off, as an installed product has it: the log's lines would be part of QVWARMUP's cost.
lay_out_product
write_settings off

evict() { python3 "$here/evict.py" "$@"; }
# Bytes of the file in the system's cache.
resident() { fincore --bytes --noheadings --output RES "$1" | tr -d ' '; }
millis() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }

# run_timed PROGRAM ARGS...: runs it under Wine with QV_RUN_TIMES set; its times in `times`.
run_timed() {
  rm -f "$times"
  local status=0
  QV_RUN_TIMES=$(windows_path "$times") "$run" "$@" || status=$?
  [ "$status" -eq 0 ] || { echo "$* ended with status $status" >&2; exit 1; }
  [ -s "$times" ] || { echo "no times from $*" >&2; exit 1; }
}
# The seconds of "<program> <what>" in the times file.
time_of() { tr -d '\r' <"$times" | awk -v what="$1" '$1 " " $2 " " $3 == what || $1 " " $2 == what { print $NF; exit }'; }
# The product's start of the engine: the in-process time of its load and initialisation steps,
# and of the initialisation alone.
start_engine() {
  run_timed "$client" "$engine"
  awk -v l="$(time_of 'qvstart step load')" -v i="$(time_of 'qvstart step initialise')" \
    'BEGIN { printf "%.6f %.6f", l + i, i }'
}
# The host's own read of the engine's files, cold or warm: seconds to read them through.
host_read() {
  local start end
  start=$(date +%s%N)
  for file in "${engine_files[@]}"; do cat "$product/$file" >/dev/null; done
  end=$(date +%s%N)
  awk -v n="$((end - start))" 'BEGIN { printf "%.6f", n / 1e9 }'
}

cd "$product"
total=0
for file in "${engine_files[@]}"; do total=$((total + $(stat -c %s "$file"))); done
echo "Sample product: $windows_folder (on this machine: $product)"
for file in "${engine_files[@]}"; do printf '    %-12s %9d bytes\n' "$file" "$(stat -c %s "$file")"; done
echo "product start: $client $engine ($rounds rounds, after one round not counted)"

# One start with everything in the cache first, so that Wine's own files are warm in every round.
start_engine >/dev/null
run_timed "${windows_folder}QVWARMUP.EXE"

declare -A needed=()
cold=() warm=() cold_init=() warm_init=() ratios=() warmup=() warmup_engine=() saved=() host_cold=() host_warm=()
short=()
uncached=0
for round in $(seq 1 "$rounds"); do
  evict "${product_files[@]}"
  left=0
  for file in "${engine_files[@]}"; do left=$((left + $(resident "$file"))); done
  if [ "$left" -ne 0 ]; then
    echo "round $round: $left bytes of the engine's files still cached after the eviction"
    uncached=$((uncached + 1))
  fi
  result=$(start_engine)
  read -r c c_init <<<"$result"
  # What the start read: the bytes of each file it left in the cache.
  needed=()
  for file in "${engine_files[@]}"; do needed[$file]=$(resident "$file"); done

  evict "${product_files[@]}"
  run_timed "${windows_folder}QVWARMUP.EXE"
  warmup+=("$(time_of 'QVWARMUP in-process')")
  warmup_engine+=("$(awk -v l="$(time_of 'QVWARMUP step load-engine')" \
    -v u="$(time_of 'QVWARMUP step unload-engine')" 'BEGIN { printf "%.6f", l + u }')")
  for file in "${engine_files[@]}"; do
    have=$(resident "$file")
    if [ "$have" -lt "${needed[$file]}" ]; then
      short+=("round $round: $file ${have} of the ${needed[$file]} bytes a start reads")
    fi
  done
  result=$(start_engine)
  read -r w w_init <<<"$result"

  evict "${engine_files[@]}"
  host_cold+=("$(host_read)")
  host_warm+=("$(host_read)")

  cold+=("$c")
  warm+=("$w")
  cold_init+=("$c_init")
  warm_init+=("$w_init")
  ratios+=("$(awk -v c="$c" -v w="$w" 'BEGIN { printf "%.4f", c / w }')")
  saved+=("$(awk -v c="$c" -v w="$w" 'BEGIN { printf "%.6f", c - w }')")
  printf 'round %2d: cold %7s ms, warm %7s ms, %5.2fx; QVWARMUP %7s ms\n' "$round" \
    "$(millis "$c")" "$(millis "$w")" "${ratios[-1]}" "$(millis "${warmup[-1]}")"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_cold=$(median "${cold[@]}")
m_warm=$(median "${warm[@]}")
m_ratio=$(median "${ratios[@]}")
m_saved=$(median "${saved[@]}")
m_warmup=$(median "${warmup[@]}")
m_warmup_engine=$(median "${warmup_engine[@]}")
m_host_cold=$(median "${host_cold[@]}")
m_host_warm=$(median "${host_warm[@]}")
host_ratio=$(awk -v c="$m_host_cold" -v w="$m_host_warm" 'BEGIN { printf "%.2f", c / w }')
ratio=$(awk -v r="$m_ratio" 'BEGIN { printf "%.2f", r }')
met() { awk -v a="$1" -v b="$2" 'BEGIN { print (a >= b) ? "met" : "missed" }'; }
below=$(awk -v a="$m_warmup" -v b="$m_saved" 'BEGIN { print (a < b) ? "met" : "missed" }')

echo
echo "residency after QVWARMUP: ${#short[@]} shortfalls against what a cold start reads"
for line in "${short[@]}"; do echo "    $line"; done
for file in "${engine_files[@]}"; do
  printf '    %-12s %9s of %9d bytes resident now\n' "$file" "$(resident "$file")" "$(stat -c %s "$file")"
done
echo "medians over $rounds rounds (in-process times of the programs themselves):"
echo "    product start cold (load + initialise)  $(millis "$m_cold") ms (slot 10 alone $(millis "$(median "${cold_init[@]}")") ms)"
echo "    product start warm, after QVWARMUP      $(millis "$m_warm") ms (slot 10 alone $(millis "$(median "${warm_init[@]}")") ms)"
echo "    cold / warm (median of the rounds)      ${ratio}x   target >= 3x: $(met "$m_ratio" 3)"
echo "    time saved per start                    $(millis "$m_saved") ms"
echo "    QVWARMUP in-process, files cold         $(millis "$m_warmup") ms   target below the time saved: $below"
echo "      of it the engine's load and release   $(millis "$m_warmup_engine") ms (its cold reads: the work it moves off the start)"
echo "      of it the rest of the run             $(millis "$(awk -v a="$m_warmup" -v b="$m_warmup_engine" 'BEGIN { print a - b }')") ms"
echo "    host read of the $((total / 1048576)) MiB, cold        $(millis "$m_host_cold") ms"
echo "    host read of the $((total / 1048576)) MiB, warm        $(millis "$m_host_warm") ms   (${host_ratio}x: what the cache below this machine leaves to gain)"
echo "summary: product start cold / warm ${ratio}x (target 3x, $(met "$m_ratio" 3)), cold $(millis "$m_cold") ms, warm $(millis "$m_warm") ms, QVWARMUP $(millis "$m_warmup") ms against $(millis "$m_saved") ms saved ($below), host reads cold / warm ${host_ratio}x, ${#short[@]} residency shortfalls, $uncached incomplete evictions ($rounds rounds)"
