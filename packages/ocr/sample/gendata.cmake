# Writes one of the sample engine's generated files: its data file, or the table of one of its
# model libraries. cmake -DOUTPUT=<file> -DSIZE_MB=<n> [-DTITLE=<text>] -P gendata.cmake.
# The contents depend on nothing but SIZE_MB and TITLE, so every build makes the same bytes: rows
# of a small table in which each row differs from the one before, repeated to size, and at the
# start of every MiB a row that names the file and the MiB. The file is written a MiB at a time,
# so that a large one never sits in memory whole.
if(NOT OUTPUT OR NOT SIZE_MB)
  message(FATAL_ERROR "OUTPUT and SIZE_MB are required")
endif()
if(NOT TITLE)
  set(TITLE "QVOCR30 engine data")
endif()

# One 1 KiB block: 16 rows of 64 bytes.
set(block "")
foreach(row RANGE 0 15)
  math(EXPR a "(${row} * 2654435761) % 4294967296" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR b "(${row} * 40503 + 12345) % 65536" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "glyph-${row}-${a}-${b}-................................................................" 0 63 line)
  string(APPEND block "${line}\n")
endforeach()

# One MiB without its first row; each MiB's own first row is put in front of it.
string(REPEAT "${block}" 1024 mib)
string(LENGTH "${mib}" length)
math(EXPR rest "${length} - 64")
string(SUBSTRING "${mib}" 64 ${rest} mib)

set(padding "................................................................")
file(WRITE "${OUTPUT}.tmp" "")
math(EXPR last "${SIZE_MB} - 1")
foreach(index RANGE 0 ${last})
  string(SUBSTRING "${TITLE}, ${SIZE_MB} MiB, part ${index}, generated at build time${padding}" 0
                   63 header)
  file(APPEND "${OUTPUT}.tmp" "${header}\n${mib}")
endforeach()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
