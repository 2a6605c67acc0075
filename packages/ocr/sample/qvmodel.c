/* A model library of the sample engine: one generated table built into the library's read-only
   data, handed out by its one export. Plain C, without the framework. */
#include "qvmodel.h"

/* QV_MODEL_TABLE names the generated file, as a string literal; the assembler copies its bytes
   in. The C names of the two labels are qvModelBegin and qvModelEnd (i686 adds the underscore). */
__asm__(".section .rdata,\"dr\"\n"
        ".balign 16\n"
        "_qvModelBegin:\n"
        ".incbin \"" QV_MODEL_TABLE "\"\n"
        "_qvModelEnd:\n"
        ".text\n");
extern const unsigned char qvModelBegin[];
extern const unsigned char qvModelEnd[];

const void* __cdecl QvModelTable(uint32_t* size) {
  *size = (uint32_t)(qvModelEnd - qvModelBegin);
  return qvModelBegin;
}
