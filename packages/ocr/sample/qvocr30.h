// The sample OCR engine plug-in qvocr30.dll: interface version 3.1; given the caller's context,
// it loads its model libraries "qvlex30.dll" and "qvgly30.dll" and reads its data file
// "qvocr30.dat", all from beside the library, as a real engine loads its recognition models, and
// lets go of them again on release.
#pragma once

#include "ocrengine.h"

// The model libraries the engine loads, in order.
static const int32_t kEngineModelCount = 2;

class QvOcrEngine : public OcrEngine {
 public:
  QvOcrEngine();

  QV_DESTROYING_DTOR(QvOcrEngine)
  QV_CLASS_NAME("QvOcrEngine", OcrEngine)
  uint32_t DataSize() const override { return dataSize; }
  void QV_THISCALL Initialise(AppContext* given) override;
  void QV_THISCALL Release() override;

  ~QvOcrEngine();

 private:
  void FreeData();
  void FreeModels();

  // The data file's contents: pages of the process, not framework memory, so that they can be
  // freed whichever context is current.
  void* data;
  uint32_t dataSize;
  // The model libraries loaded by Initialise, null where one is missing; freed by Release.
  HMODULE models[kEngineModelCount];
};

// The library's exports, plain __cdecl functions under undecorated names (qvocr30.def).
extern "C" {
uint32_t QV_CDECL PlugInGetVersion();
void* QV_CDECL PlugInGetObject();
}
