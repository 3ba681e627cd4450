// The main of every test program: the component and the windows need a Qt application, and
// tests show their windows on the offscreen platform unless told otherwise.
#include "TestApplication.h"

#include <gtest/gtest.h>

using namespace quorin;

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RunTestsInApplication(argc, argv);
}
