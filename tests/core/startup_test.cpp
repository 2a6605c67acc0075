// Start-up: the framework's statics exist before any ordinary static of the module is built,
// whatever the link order.
#include "ExceptContext.h"
#include "udatamgr.h"

#include <gtest/gtest.h>

namespace {

// An ordinary static of the test module, built at default priority.
struct SeenAtStaticInit {
  SeenAtStaticInit() {
    AppContext* context = GetContext(0);
    for (int32_t i = 0; i < AppContext::kSlotCount; i++) {
      filled[i] = context && context->slots[i] != nullptr;
    }
  }
  bool filled[AppContext::kSlotCount];
} gSeen;

}  // namespace

TEST(StartUp, ServicesAreInstalledBeforeOrdinaryStatics) {
  for (int32_t slot : {kSlotMemoryManager, kSlotDirectoryMgr, kSlotErrorContext, kSlotDebugContext,
                       kSlotAppInfo, kSlotObjectRegistry}) {
    EXPECT_TRUE(gSeen.filled[slot]) << slot;
  }
  // Slots without a service in this program stay empty.
  for (int32_t slot : {4, 5, 9, 10, 12, 13, 14, 15, 16}) EXPECT_FALSE(gSeen.filled[slot]) << slot;
}
