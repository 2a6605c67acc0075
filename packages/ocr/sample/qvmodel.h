/* The model libraries of the sample engine, from the engine's side: each library holds one table
   of recognition data in its read-only data and hands it out through its one export. Plain C. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The export, an undecorated __cdecl function: the table's first byte, and its size in *size. */
#define QV_MODEL_TABLE_EXPORT "QvModelTable"
typedef const void*(__cdecl* QvModelTableProc)(uint32_t* size);

#ifdef __cplusplus
}
#endif
