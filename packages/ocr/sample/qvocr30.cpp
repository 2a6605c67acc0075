// The sample OCR engine plug-in: its exports, its engine object and the loading of its models.
#include "qvocr30.h"

#include "ExceptContext.h"
#include "ExceptHandler.h"
#include "enginerec.h"
#include "qvmodel.h"
#include "udatamgr.h"
#include "uraise.h"

#include <string.h>

static const char kModule[] = ".\\qvocr30";

static const char kEngine[] = "qvocr30";
static const char kDataFileName[] = "qvocr30.dat";
static const char* const kModelNames[kEngineModelCount] = {"qvlex30.dll", "qvgly30.dll"};
static const uint32_t kVersion = 0x00000301;

// Files beyond this size are not taken for engine data.
static const DWORD kMaxDataSize = 256u * 1024u * 1024u;

QvOcrEngine::QvOcrEngine() : OcrEngine(kVersion), data(nullptr), dataSize(0), models() {}

// The data's pages go with the object. Model libraries still loaded (a caller that never called
// Release) are left to the process: freeing a library while this one is being freed is not safe.
QvOcrEngine::~QvOcrEngine() { FreeData(); }

void QvOcrEngine::FreeData() {
  if (data) VirtualFree(data, 0, MEM_RELEASE);
  data = nullptr;
  dataSize = 0;
}

void QvOcrEngine::FreeModels() {
  for (HMODULE& model : models) {
    if (model) FreeLibrary(model);
    model = nullptr;
  }
}

// The full name of a file beside the engine: the library's own file name with its last part
// replaced, e.g. "C:\Product\qvocr30.dll" and "qvocr30.dat" give "C:\Product\qvocr30.dat".
// Empty when the name does not fit.
static void SiblingPath(const char* fileName, char* path, DWORD size) {
  const DWORD length = GetModuleFileNameA(GetInstance(), path, size);
  // A full buffer means the name was cut (and may lack its terminator).
  if (length == 0 || length >= size) {
    path[0] = '\0';
    return;
  }
  char* name = path + length;
  while (name > path && name[-1] != '\\' && name[-1] != '/') name--;
  const size_t nameSize = strlen(fileName) + 1;
  if (static_cast<DWORD>(name - path) + nameSize > size) {
    path[0] = '\0';
    return;
  }
  memcpy(name, fileName, nameSize);
}

// Loads the model library at `path` and reads its whole table, as the engine's recognition does
// with its models; null when the library is missing or has no table. The sum of the table's
// words goes to *sum, so that every byte is read.
static HMODULE LoadModel(const char* path, uint32_t* size, uint32_t* sum) {
  *size = 0;
  *sum = 0;
  if (!path[0]) return nullptr;
  HMODULE library = LoadLibraryA(path);
  if (!library) return nullptr;
  const QvModelTableProc table = reinterpret_cast<QvModelTableProc>(
      reinterpret_cast<void*>(GetProcAddress(library, QV_MODEL_TABLE_EXPORT)));
  if (!table) {
    FreeLibrary(library);
    return nullptr;
  }
  uint32_t length = 0;
  const unsigned char* bytes = static_cast<const unsigned char*>(table(&length));
  uint32_t total = 0;
  for (uint32_t at = 0; at + 4 <= length; at += 4) {
    uint32_t word;
    memcpy(&word, bytes + at, sizeof(word));
    total += word;
  }
  *size = length;
  *sum = total;
  return library;
}

// Reads the whole file into fresh pages; null (and *size 0) when it is missing, unreadable or
// too big. Refused pages raise 1058 after the file is closed.
static void* ReadDataFile(const char* path, uint32_t* size) {
  *size = 0;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  DWORD high = 0;
  const DWORD length = GetFileSize(file, &high);
  if (length == INVALID_FILE_SIZE || high != 0 || length > kMaxDataSize || length == 0) {
    CloseHandle(file);
    return nullptr;
  }
  void* pages = VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!pages) {
    CloseHandle(file);
    QV_RAISE_RETURN_VALUE(kErrNoMemory, static_cast<int32_t>(length), nullptr);
  }
  DWORD done = 0;
  while (done < length) {
    DWORD read = 0;
    if (!ReadFile(file, static_cast<char*>(pages) + done, length - done, &read, nullptr) ||
        read == 0) {
      break;
    }
    done += read;
  }
  CloseHandle(file);
  if (done != length) {
    VirtualFree(pages, 0, MEM_RELEASE);
    return nullptr;
  }
  *size = length;
  return pages;
}

void QvOcrEngine::Initialise(AppContext* given) {
  SetContext(given);
  RecordEngineEvent(kEngine, "initialise", "context=" QV_EVENT_POINTER " current=" QV_EVENT_POINTER,
                    QV_EVENT_POINTER_ARG(given), QV_EVENT_POINTER_ARG(GetContext(0)));
  // Log opens a frame, which needs the caller's error context; asking first keeps a caller
  // whose context has no log file (and perhaps no error context) out of that.
  if (LogEnabled()) LogLine("initialising with context <0x08>\n", given);

  char path[MAX_PATH];
  FreeModels();
  for (int32_t i = 0; i < kEngineModelCount; i++) {
    SiblingPath(kModelNames[i], path, sizeof(path));
    uint32_t size = 0, sum = 0;
    models[i] = LoadModel(path, &size, &sum);
    if (models[i]) {
      RecordEngineEvent(kEngine, "model", "name=%s bytes=%lu sum=0x%08lX", kModelNames[i],
                        static_cast<unsigned long>(size), static_cast<unsigned long>(sum));
      if (LogEnabled()) LogLine("loaded model <0s>, <1d> bytes\n", path, size);
    } else {
      RecordEngineEvent(kEngine, "model", "name=%s missing", kModelNames[i]);
      if (LogEnabled()) LogLine("no model <0s>\n", path);
    }
  }

  SiblingPath(kDataFileName, path, sizeof(path));
  uint32_t size = 0;
  void* pages = path[0] ? ReadDataFile(path, &size) : nullptr;
  FreeData();
  data = pages;
  dataSize = size;
  context = given;
  if (data) {
    RecordEngineEvent(kEngine, "data", "bytes=%lu", static_cast<unsigned long>(dataSize));
    if (LogEnabled()) LogLine("read <0d> bytes from <1s>\n", dataSize, path);
  } else {
    RecordEngineEvent(kEngine, "data", "missing");
    if (LogEnabled()) LogLine("no data file <0s>\n", path);
  }
}

// The line is a diagnosis only: an error while writing it (a refused allocation) is dropped, so
// that the engine still returns to its own context and lets go of its data; a release that
// stopped half way would leave the caller's context adopted by a library about to be freed. The
// frame needs the caller's error context; a caller without one has no log to write to either.
void QvOcrEngine::Release() {
  if (GetExceptContext()) {
    QV_TRY(frame) {
      if (LogEnabled()) LogLine("releasing <0d> bytes of data\n", dataSize);
    } QV_FINALLY(frame) {
      frame.ReleaseError();
    }
    QV_END_TRY(frame);
  }
  SetContext(nullptr);
  RecordEngineEvent(kEngine, "release", "current=" QV_EVENT_POINTER,
                    QV_EVENT_POINTER_ARG(GetContext(0)));
  FreeData();
  FreeModels();
  context = nullptr;
}

// Built at load time, after the framework's own statics; lives until the library is freed.
static QvOcrEngine gEngine;

uint32_t PlugInGetVersion() {
  RecordEngineEvent(kEngine, "version", "value=0x%08lX", static_cast<unsigned long>(kVersion));
  return kVersion;
}

void* PlugInGetObject() {
  RecordEngineEvent(kEngine, "object", "at=" QV_EVENT_POINTER, QV_EVENT_POINTER_ARG(&gEngine));
  return &gEngine;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    SetInstance(instance);
    DisableThreadLibraryCalls(instance);
    RecordEngineEvent(kEngine, "loaded", "own=" QV_EVENT_POINTER,
                      QV_EVENT_POINTER_ARG(GetContext(0)));
  } else if (reason == DLL_PROCESS_DETACH && !reserved) {
    // Only FreeLibrary: at process exit nothing is recorded.
    RecordEngineEvent(kEngine, "unloaded", nullptr);
  }
  return TRUE;
}
