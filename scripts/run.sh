#!/usr/bin/env bash
# The run command: sets up the machine (first time only) and builds, lays out the sample product
# in the project's Wine prefix, writes the demo's registry settings, runs QVWARMUP.EXE twice (a
# cold start with the product's files out of the system's cache, then a warm start) and prints
# what happened: the exit code, the elapsed time, what the engine recorded and the log lines.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
prefix="$build/wineprefix"
run="$root/scripts/wine-run.sh"

bash "$root/scripts/build.sh" >/dev/null

# The program's folder, as an installed product has it.
windows_folder='C:\Program Files\Tarvo\Quorvane\'
product="$prefix/drive_c/Program Files/Tarvo/Quorvane"
mkdir -p "$product"
cp "$build/packages/ocr/preload/QVWARMUP.EXE" \
   "$build/packages/ocr/components/tarvosys.dll" \
   "$build/packages/ocr/components/tarvopkg.dll" \
   "$build/packages/ocr/sample/qvocr30.dll" \
   "$build/packages/ocr/sample/qvocr30.dat" "$product/"
log="$product/Quorvane OCR Preload Utility.LOG"
rm -f "$log"

# The demo's settings in the current user's hive: the engine file switched on and named, the
# candidate list, and logging on for every tag.
key='HKEY_CURRENT_USER\Software\Tarvo\Quorvane OCR Preload Utility'
work="$build/run"
mkdir -p "$work"
cat >"$work/settings.reg" <<EOF
REGEDIT4

[$key\\OCR Engine]
"UseEngineFile"=dword:00000001
"EngineFile"="qvocr30.dll"
"EngineList"="qvocr30.dll;qvocr.dll"

[$key\\Debug\\Logging]
@="1"
EOF
"$run" regedit /S 'Z:'"${work//\//\\}"'\settings.reg'

echo "Sample product: $windows_folder"
echo "  (on this machine: $product)"
(cd "$product" && ls -l QVWARMUP.EXE tarvosys.dll tarvopkg.dll qvocr30.dll qvocr30.dat |
  awk '{ printf "    %-14s %9d bytes\n", $NF, $5 }')
echo "Settings, under $key:"
echo '    OCR Engine\UseEngineFile = 1 (use the configured engine file)'
echo '    OCR Engine\EngineFile    = "qvocr30.dll"'
echo '    OCR Engine\EngineList    = "qvocr30.dll;qvocr.dll" (tried when the file is not found)'
echo '    Debug\Logging (default)  = "1" (log every tag)'

# Windows form of a path of this machine (Wine's drive Z: is the root).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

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

for file in QVWARMUP.EXE tarvosys.dll tarvopkg.dll qvocr30.dll qvocr30.dat; do
  uncache "$product/$file"
done
preload "Run 1: cold start (the product's files read from disk)"
preload "Run 2: warm start (the engine's data already in the system's cache)"
