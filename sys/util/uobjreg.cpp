// The object registry of slot 8.
#include "uobjreg.h"

#include "udatamgr.h"
#include "uraise.h"

#include <string.h>

static const char kModule[] = ".\\uobjreg";

ObjectRegistry::ObjectRegistry() { memset(entries, 0, sizeof(entries)); }

int32_t ObjectRegistry::Add(NamedObject* object, HINSTANCE owner) {
  ObjectEntry* freeEntry = nullptr;
  for (ObjectEntry& entry : entries) {
    if (entry.object == object) return 1;
    if (!entry.object && !freeEntry) freeEntry = &entry;
  }
  if (!freeEntry) return 0;
  freeEntry->object = object;
  freeEntry->owner = owner;
  return 1;
}

NamedObject* ObjectRegistry::Find(const char* className) const {
  for (const ObjectEntry& entry : entries) {
    if (entry.object && entry.object->IsKindOf(className)) return entry.object;
  }
  return nullptr;
}

// A destructor may ask for a service that is already gone, which makes it anew and registers it,
// perhaps in an entry the walk has passed (the log's closing note reading its switch through a
// new resource manager): the walk starts again while it destroyed anything, so that nothing made
// on the way stays behind. Each pass destroys at least one object; the passes are bounded all the
// same, so that two services that make each other anew cannot keep the run from ending.
void ObjectRegistry::ReleaseObjects(HINSTANCE owner) {
  bool released = true;
  for (int32_t pass = 0; released && pass < kCapacity; pass++) {
    released = false;
    for (ObjectEntry& entry : entries) {
      if (entry.object && (owner == nullptr || entry.owner == owner)) {
        NamedObject* object = entry.object;
        entry.object = nullptr;
        entry.owner = nullptr;
        released = true;
        object->Dispose(1);
      }
    }
  }
}

ObjectRegistry* GetObjectRegistry() {
  ObjectRegistry* registry = GetServiceAs<ObjectRegistry>(kSlotObjectRegistry);
  if (!registry) QV_RAISE(kErrBadArgument, kSlotObjectRegistry);
  return registry;
}

void RegisterObject(NamedObject* object) {
  ObjectRegistry* registry = GetObjectRegistry();
  if (registry && !registry->Add(object, GetInstance())) QV_RAISE(kErrTableFull, 0);
}

NamedObject* LookupObject(const char* className, int32_t mustExist) {
  ObjectRegistry* registry = GetObjectRegistry();
  NamedObject* object = registry ? registry->Find(className) : nullptr;
  if (!object && mustExist) QV_RAISE(kErrNotRegistered, 0);
  return object;
}

void ReleaseObjects(HINSTANCE owner) {
  if (ObjectRegistry* registry = GetObjectRegistry()) registry->ReleaseObjects(owner);
}

alignas(ObjectRegistry) static unsigned char gRegistryStorage[sizeof(ObjectRegistry)];

void StartObjectRegistry() {
  InstallService(kSlotObjectRegistry, new (gRegistryStorage) ObjectRegistry());
}
