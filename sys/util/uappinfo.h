// The application-information service of slot 6: the product folder path and the OEM words
// read from the application's private-label record.
#pragma once

#include "ufilew.h"

struct AppInfoService {
  AppInfoService() : oemFlags(0), oemWord(0), loaded(0) {}

  // Empty unless a component sharing the application context sets it; callers skip it then.
  PathName folder;
  // Both 0 until the OEM record has been read; `loaded` says whether it has.
  uint16_t oemFlags;
  uint16_t oemWord;
  int32_t loaded;
};

// The service of slot 6 of the current context; null when there is none.
AppInfoService* GetAppInfoService();

// Builds the module's service and installs it in slot 6; a start-up step.
void StartAppInfoService();
