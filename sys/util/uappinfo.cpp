// The application-information service of slot 6.
#include "uappinfo.h"

#include "udatamgr.h"

#include <new>

AppInfoService* GetAppInfoService() {
  AppContext* context = GetContext(0);
  return context ? static_cast<AppInfoService*>(context->slots[kSlotAppInfo]) : nullptr;
}

// Built in place at start-up and never destroyed: the slot refers to it until the process ends.
alignas(AppInfoService) static unsigned char gServiceStorage[sizeof(AppInfoService)];

void StartAppInfoService() { InstallService(kSlotAppInfo, new (gServiceStorage) AppInfoService()); }
