// The application context's slot table.
#include "uappcntx.h"

#include "uraise.h"

// Guards writes to the slot table: an occupied slot must be emptied before it takes another
// object.
static const char kModule[] = ".\\uappcntx";

void AppContext::SetSlot(int32_t index, void* object) {
  if (index < 0 || index >= kSlotCount) QV_RAISE_RETURN(kErrBadArgument, index);
  if (slots[index] != nullptr && object != nullptr) QV_RAISE_RETURN(kErrBadArgument, index);
  slots[index] = object;
}
