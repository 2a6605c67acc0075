// The object registry of slot 8: the lazily created services that live until the end of the run.
#pragma once

#include "ustrmobj.h"

struct ObjectEntry {
  NamedObject* object;
  HINSTANCE owner;
};

class ObjectRegistry : public RootObject {
 public:
  static const int32_t kCapacity = 16;

  ObjectRegistry();

  // 1 if the object is listed (owner unchanged) or was put into the first free entry; 0 if full.
  int32_t Add(NamedObject* object, HINSTANCE owner);
  // The first object, in table order, of the class or a class derived from it.
  NamedObject* Find(const char* className) const;
  // Destroys, in table order, the objects of that owner (0: of every owner); objects registered
  // while they are destroyed go too, in further passes.
  void ReleaseObjects(HINSTANCE owner);

  ObjectEntry entries[kCapacity];
};

// The registry in slot 8 of the current context; 1008 when the slot is empty (a context built
// without the registry's start-up step), 1017 when there is no context. The three functions
// below reach it through this.
ObjectRegistry* GetObjectRegistry();

// Adds the object under this module's instance; 1014 when the table is full.
void RegisterObject(NamedObject* object);
// Finds an object by class name; 1013 when there is none and mustExist is nonzero.
NamedObject* LookupObject(const char* className, int32_t mustExist);
// ReleaseObjects on the registry of slot 8.
void ReleaseObjects(HINSTANCE owner);

void StartObjectRegistry();
