/*
 * Runs the registered tests while one QApplication lives.
 */
#include "TestApplication.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int RunTestsInApplication(int argc, char** argv) {
  // QApplication reads this when constructed; a value already set wins.
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication App(argc, argv);
  return RUN_ALL_TESTS();
}
