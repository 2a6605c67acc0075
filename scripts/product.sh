# The sample product as an installed product has it, in the project's Wine prefix; sourced by the
# run command and the warm-up benchmark after the build. Defines where the product lies, its
# files, and the functions that lay it out and write its settings.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
prefix="$build/wineprefix"
run="$root/scripts/wine-run.sh"
work="$build/run"

# The program's folder, as an installed product has it.
windows_folder='C:\Program Files\Tarvo\Quorvane\'
product="$prefix/drive_c/Program Files/Tarvo/Quorvane"
# The engine and what its initialisation reads: its model libraries and its data file.
engine_files=(qvocr30.dll qvlex30.dll qvgly30.dll qvocr30.dat)
product_files=(QVWARMUP.EXE tarvosys.dll tarvopkg.dll "${engine_files[@]}")
log="$product/Quorvane OCR Preload Utility.LOG"
key='HKEY_CURRENT_USER\Software\Tarvo\Quorvane OCR Preload Utility'

# Windows form of a path of this machine (Wine's drive Z: is the root).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Copies the built program, the component libraries, the engine, its model libraries and its
# data file into the program's folder.
lay_out_product() {
  local sample="$build/packages/ocr/sample"
  mkdir -p "$product" "$work"
  cp "$build/packages/ocr/preload/QVWARMUP.EXE" \
     "$build/packages/ocr/components/tarvosys.dll" \
     "$build/packages/ocr/components/tarvopkg.dll" \
     "$sample/qvocr30.dll" "$sample/qvlex30.dll" "$sample/qvgly30.dll" \
     "$sample/qvocr30.dat" "$product/"
}

# Writes the demo's settings in the current user's hive: the engine file switched on and named,
# the candidate list, and logging for every tag on (write_settings on) or off (off).
write_settings() {
  local logging='@="1"'
  [ "$1" = "on" ] || logging='@=-'
  mkdir -p "$work"
  cat >"$work/settings.reg" <<SETTINGS
REGEDIT4

[$key\\OCR Engine]
"UseEngineFile"=dword:00000001
"EngineFile"="qvocr30.dll"
"EngineList"="qvocr30.dll;qvocr.dll"

[$key\\Debug\\Logging]
$logging
SETTINGS
  "$run" regedit /S "$(windows_path "$work/settings.reg")"
}
