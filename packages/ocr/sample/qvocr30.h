// The sample OCR engine plug-in qvocr30.dll: interface version 3.1; given the caller's context,
// it reads its data file "qvocr30.dat" from beside the library into memory, as a real engine
// warms its recognition tables, and lets go of it again on release.
#pragma once

#include "ocrengine.h"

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

  // The data file's contents: pages of the process, not framework memory, so that they can be
  // freed whichever context is current.
  void* data;
  uint32_t dataSize;
};

// The library's exports, plain __cdecl functions under undecorated names (qvocr30.def).
extern "C" {
uint32_t QV_CDECL PlugInGetVersion();
void* QV_CDECL PlugInGetObject();
}
