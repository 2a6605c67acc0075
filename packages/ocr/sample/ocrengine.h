// The base of engine objects built on the framework: the common slots 0 to 5, the engine's
// queries in slots 6 to 9 and the two slots the utility calls, 10 and 11.
#pragma once

#include "plugin.h"
#include "ustrmobj.h"

class OcrEngine : public NamedObject {
 public:
  explicit OcrEngine(uint32_t version) : context(nullptr), version(version) {}

  QV_DESTROYING_DTOR(OcrEngine)
  QV_CLASS_NAME("OcrEngine", NamedObject)
  // What PlugInGetVersion answers.
  virtual uint32_t InterfaceVersion() const { return version; }  // slot 6
  // Nonzero between a successful Initialise and Release.
  virtual int32_t IsReady() const { return context != nullptr; }  // slot 7
  // Bytes of data the engine holds in memory.
  virtual uint32_t DataSize() const { return 0; }  // slot 8
  // The context given to Initialise, null when none is held.
  virtual AppContext* Context() const { return context; }  // slot 9
  // Adopts the caller's application context (SetContext) and gets ready for work.
  virtual void QV_THISCALL Initialise(AppContext* given) = 0;  // slot 10
  // Returns to the engine's own context and lets go of what Initialise took.
  virtual void QV_THISCALL Release() = 0;  // slot 11

  ~OcrEngine() = default;

 protected:
  AppContext* context;
  uint32_t version;
};

static_assert(sizeof(OcrEngine) == 20, "UnwindObject, context, version");
