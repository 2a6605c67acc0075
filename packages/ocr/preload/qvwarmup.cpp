// The preload utility's entry point: registers the component libraries as resource modules, has
// the engine plug-in manager load, initialise and release the OCR engine, and ends with code 0.
#include "CLogFile.h"
#include "Exception.h"
#include "ocrmgr.h"
#include "runclock.h"
#include "udatamgr.h"
#include "umisc.h"
#include "uobjreg.h"
#include "ures.h"

static const char kModule[] = ".\\qvwarmup";

// The program's log tag.
static const char kLogTag[] = "QVWARMUP";

static void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogLine(kLogTag, format, args);
  va_end(args);
}

// The error that ended the run early, written to the log when logging is on for the program's
// tag, e.g. "preload stopped by ProxyException 7512 from .\ocrmgr: The OCR engine ...". The line
// is a diagnosis only: an error while writing it is dropped and the run goes on as without it.
static void LogStoppingError(const Exception* error) {
  if (!error) return;
  QV_TRY(frame) {
    if (IsLogEnabled(kLogTag)) {
      Log("preload stopped by <0s> <1d> from <2s>: <3s>\n", error->ClassName(), error->code,
          error->GetModule().CStr(), error->GetMessage().CStr());
    }
  } QV_FINALLY(frame) {
    frame.ReleaseError();
  }
  QV_END_TRY(frame);
}

// The engine frame: the manager loads the engine and releases it again; the manager goes in
// every case, and an error goes on to the caller's frame.
static void PreloadEngine() {
  OcrMgr* volatile manager = new OcrMgr();
  QV_TRY(engine) {
    manager->Load(nullptr);
    MarkStep("load-engine");
    manager->Unload();
    MarkStep("unload-engine");
  } QV_FINALLY(engine) {
    if (manager) manager->Dispose(1);
  }
  QV_END_TRY(engine);
}

// The system shows nothing for this program: no box for a library that cannot be found or a disk
// that cannot be read, and none for a fault. A fault that nothing handles (an access violation in
// the engine, say) is not caught: what the engine held and half built is unknown by then, and
// going on past its frames would skip their clean-up. It ends the process at once with the
// fault's status as the exit code, and starts no debugger (Wine starts one whatever the error
// mode says, and shows its crash box unless the prefix turns it off). A debugger that runs the
// program still sees the fault: the filter is not asked while one is attached.
static LONG WINAPI EndOnUnhandledFault(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

static void KeepTheSystemQuiet() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(EndOnUnhandledFault);
}

// The library frame's body.
static void PreloadWithComponents() {
  PathName path;
  for (int32_t i = 0; i < kComponentLibraryCount; i++) {
    if (AddComponentLibrary(kComponentLibraries[i], path)) MarkStep(kComponentLibraries[i]);
  }
  PreloadEngine();
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  KeepTheSystemQuiet();
  SetInstance(instance);
  QV_TRY(outer) {
    RegisterResourceModule(GetInstance());
    MarkStep("register-program");
    QV_TRY(libraries) {
      PreloadWithComponents();
    } QV_FINALLY(libraries) {
      LogStoppingError(libraries.error);
      UnregisterResourceModule(GetInstance());
      libraries.ReleaseError();
    }
    QV_END_TRY(libraries);
  } QV_CATCH(outer, "Exception") {
    outer.ReleaseError();
  }
  QV_END_TRY(outer);
  MarkStep("unregister-program");
  ReleaseObjects(nullptr);
  MarkStep("release-objects");
  WriteRunTimes("QVWARMUP");
  return 0;
}
