// The shared log file of slot 11.
#include "CLogFile.h"

#include "udatamgr.h"

// The log file service itself arrives with the log file holder; until it is installed in slot
// 11 every log request finds the slot empty and does nothing.
void WriteLogLine(const char* tag, const char* format, va_list args) {
  AppContext* context = GetContext(0);
  if (!context || !context->slots[kSlotLogFile]) return;
}

int32_t IsLogEnabled(const char* tag) {
  AppContext* context = GetContext(0);
  if (!context || !context->slots[kSlotLogFile]) return 0;
  return 0;
}
