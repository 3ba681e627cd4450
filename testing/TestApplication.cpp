/*
 * Keeps one application object alive for the whole test run.
 */
#include "TestApplication.h"

#include "QuorinApplication.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace quorin {

int RunTestsInApplication(int argc, char** argv) {
  // Must precede App, because Qt chooses its platform during construction.
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  TQuorinApplication App(argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace quorin
