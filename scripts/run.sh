#!/usr/bin/env bash
# The run command: sets up the machine (first time only) and builds, lays out the sample product
# in the project's Wine prefix, writes the demo's registry settings, runs QVWARMUP.EXE twice (a
# cold start with the product's files out of the system's cache, then a warm start) and prints
# what happened: the exit code, the elapsed time, what the engine recorded and the log lines.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$root/scripts/build.sh" >/dev/null
source "$root/scripts/product.sh"

lay_out_product
rm -f "$log"
write_settings on

echo "Sample product: $windows_folder"
echo "  (on this machine: $product)"
(cd "$product" && ls -l "${product_files[@]}" |
  awk '{ printf "    %-14s %9d bytes\n", $NF, $5 }')
echo "Settings, under $key:"
echo '    OCR Engine\UseEngineFile = 1 (use the configured engine file)'
echo '    OCR Engine\EngineFile    = "qvocr30.dll"'
echo '    OCR Engine\EngineList    = "qvocr30.dll;qvocr.dll" (tried when the file is not found)'
echo '    Debug\Logging (default)  = "1" (log every tag)'

# Drops the file's pages from the system's cache, so that the next start reads it from disk.
uncache() { dd of="$1" oflag=nocache conv=notrunc,fdatasync count=0 status=none 2>/dev/null || true; }

preload() {
  local title=$1 events="$work/events.txt" times="$work/times.txt" logged=0
  rm -f "$events" "$times"
  [ -f "$log" ] && logged=$(stat -c %s "$log")
  local start end status=0
  start=$(date +%s%N)
  QV_ENGINE_EVENTS=$(windows_path "$events") QV_RUN_TIMES=$(windows_path "$times") \
    "$run" "${windows_folder}QVWARMUP.EXE" || status=$?
  end=$(date +%s%N)
  echo
  echo "== $title"
  echo "exit code: $status"
  printf 'elapsed: %.3f s for the whole process under Wine' "$(echo "($end - $start) / 1000000000" | bc -l)"
  if [ -f "$times" ]; then
    awk '$2 == "in-process" { printf ", %.1f ms of it inside the process", $3 * 1000 }' "$times"
  fi
  echo
  echo "what the engine recorded:"
  if [ -s "$events" ]; then
    tr -d '\r' <"$events" | sed 's/^/    /'
    local verdict=()
    grep -q ' loaded' "$events" && verdict+=("loaded")
    grep -q ' initialise ' "$events" &&
      verdict+=("given the context $(tr -d '\r' <"$events" | sed -n 's/.* initialise context=\([^ ]*\).*/\1/p')")
    grep -q ' release ' "$events" && verdict+=("released")
    grep -q ' unloaded' "$events" && verdict+=("its library freed")
    echo "  the engine was $(IFS=,; echo "${verdict[*]}" | sed 's/,/, /g')"
  else
    echo "    (nothing: no engine was loaded)"
  fi
  echo "log lines ($windows_folder$(basename "$log")):"
  if [ -f "$log" ]; then
    tail -c +"$((logged + 1))" "$log" | tr -d '\r' | sed 's/^/    /'
  else
    echo "    (none)"
  fi
}

for file in "${product_files[@]}"; do
  uncache "$product/$file"
done
preload "Run 1: cold start (the product's files read from disk)"
preload "Run 2: warm start (the engine's data already in the system's cache)"
