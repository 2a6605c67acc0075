// The root of the framework's class tree.
#include "uobject.h"

void RootObject::Dispose(uint32_t flags) {
  this->~RootObject();
  if (flags & 1) operator delete(this);
}

void RootObject::Destroy() { Dispose(1); }
