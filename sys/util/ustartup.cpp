// The framework's start-up order. Each step builds one static service, registers its exit
// handling and installs it in its slot. The error context comes first, so that every later step
// can raise. A service that arrives later is one more line in the table.
#include "ustartup.h"

#include "CLogFile.h"
#include "ExceptContext.h"
#include "clist.h"
#include "memmgr.h"
#include "uappinfo.h"
#include "udebug.h"
#include "udirmgr.h"
#include "uobjreg.h"
#include "uresmgr.h"
#include "uvector.h"

typedef void (*StartupStep)();

static const StartupStep kStartupSteps[] = {
    StartErrorContext,            // slot 2
    StartResourceMgrHolder,       // slot 7
    StartDirectoryMgrHolder,      // slot 1
    StartMemoryManager,           // slot 0
    StartDebugContext,            // slot 3
    StartObjectRegistry,          // slot 8
    StartContainerRegistrations,  // "CArray", "CList"
    StartLogFileHolder,           // slot 11
    StartAppInfoService,          // slot 6
    StartVectorRegistrations,     // "IntVector", "StringVector"; stays last
};

static int64_t gStartupCounter;

int64_t StartupCounter() { return gStartupCounter; }

void StartFramework() {
  static bool started = false;
  if (started) return;
  started = true;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  gStartupCounter = now.QuadPart;
  for (StartupStep step : kStartupSteps) step();
}

namespace {
struct FrameworkStartup {
  FrameworkStartup() { StartFramework(); }
};
}  // namespace

// Built before every static of ordinary priority in the module.
QV_INIT_FIRST static FrameworkStartup gFrameworkStartup;
