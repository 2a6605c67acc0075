// Entry point of every test executable: records the module's instance handle first, as every
// module built on the framework does, then runs a child entry or the suites.
#include "child.h"
#include "udatamgr.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  SetInstance(GetModuleHandleA(nullptr));
  int status = 0;
  if (RunChildFromCommandLine(argc, argv, &status)) return status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
