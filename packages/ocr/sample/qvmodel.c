/* A model library of the sample engine: one generated table built into the library's read-only
   data, handed out by its one export. Plain C, without the framework. */
#include "qvmodel.h"

/* QV_MODEL_TABLE names the generated file, as a string literal; the assembler copies its bytes
   in and notes their count beside them, so that no C code subtracts the addresses of two
   objects. The C names of the labels are qvModelTable and qvModelSize (i686 adds the
   underscore). */
__asm__(
    ".section .rdata,\"dr\"\n"
    ".balign 16\n"
    "_qvModelSize:\n"
    ".long _qvModelEnd - _qvModelTable\n"
    ".balign 16\n"
    "_qvModelTable:\n"
    ".incbin \"" QV_MODEL_TABLE
    "\"\n"
    "_qvModelEnd:\n"
    ".text\n");
extern const unsigned char qvModelTable[];
extern const uint32_t qvModelSize;

const void* __cdecl QvModelTable(uint32_t* size) {
  *size = qvModelSize;
  return qvModelTable;
}
