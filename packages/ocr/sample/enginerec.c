/* Engine event records: one appended line per event in the file named by QV_ENGINE_EVENTS. */
#include "enginerec.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Room for the text of a line; two more bytes take its CR LF. */
enum { kRoom = 510 };

/* The length after a bounded print of `printed` characters at `start`. The run-time library
   answers -1, or the length it would have needed, when the text was cut, and then leaves no
   terminator; only the length is used afterwards. */
static int Clamped(int printed, int start) {
  if (printed < 0 || printed > kRoom - start) return kRoom;
  return start + printed;
}

void RecordEngineEvent(const char* engine, const char* event, const char* format, ...) {
  char path[MAX_PATH];
  char line[kRoom + 2];
  int length;
  DWORD written;
  HANDLE file;
  /* The size returned counts the terminator when the buffer is too small: such a name, or no
     name at all, records nothing. */
  const DWORD pathLength = GetEnvironmentVariableA(QV_ENGINE_EVENTS_VARIABLE, path, MAX_PATH);
  if (pathLength == 0 || pathLength >= MAX_PATH) return;

  length = Clamped(_snprintf(line, kRoom, "%s %s", engine, event), 0);
  if (format && length < kRoom - 1) {
    va_list args;
    int detail;
    line[length++] = ' ';
    va_start(args, format);
    detail = _vsnprintf(line + length, (size_t)(kRoom - length), format, args);
    va_end(args);
    length = Clamped(detail, length);
  }
  line[length++] = '\r';
  line[length++] = '\n';

  file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  WriteFile(file, line, (DWORD)length, &written, NULL);
  CloseHandle(file);
}
