// The shared log file of slot 11, as the framework's objects and modules reach it.
#pragma once

#include "win32.h"

#include <stdarg.h>

// Writes one line under the tag when logging is on for it. Does nothing while slot 11 holds no
// log file service.
void WriteLogLine(const char* tag, const char* format, va_list args);
// Whether logging is on for the tag; 0 while slot 11 holds no log file service.
int32_t IsLogEnabled(const char* tag);
