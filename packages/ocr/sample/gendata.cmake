# Writes the sample engine's data file: cmake -DOUTPUT=<file> -DSIZE_MB=<n> -P gendata.cmake.
# The contents depend on nothing but SIZE_MB, so every build makes the same bytes: a header line,
# then rows of a small table in which each row differs from the one before, repeated to size.
if(NOT OUTPUT OR NOT SIZE_MB)
  message(FATAL_ERROR "OUTPUT and SIZE_MB are required")
endif()

# One 1 KiB block: 16 rows of 64 bytes.
set(block "")
foreach(row RANGE 0 15)
  math(EXPR a "(${row} * 2654435761) % 4294967296" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR b "(${row} * 40503 + 12345) % 65536" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "glyph-${row}-${a}-${b}-................................................................" 0 63 line)
  string(APPEND block "${line}\n")
endforeach()

math(EXPR blocks "${SIZE_MB} * 1024")
string(REPEAT "${block}" ${blocks} body)
# The header replaces the first row, so the file is exactly SIZE_MB MiB.
string(SUBSTRING "QVOCR30 engine data, ${SIZE_MB} MiB, generated at build time......................" 0 63 header)
string(LENGTH "${body}" length)
math(EXPR rest "${length} - 64")
string(SUBSTRING "${body}" 64 ${rest} body)
file(WRITE "${OUTPUT}.tmp" "${header}\n${body}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
