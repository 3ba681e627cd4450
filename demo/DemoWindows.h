// Test fixture of the demo's windows: the main window and the About box as the program
// creates them (the globals Form1 and AboutBox), freed after each test, which then checks
// that no window was left behind.
#pragma once

#include "Modal.h"
#include "Quorina4.h"
#include "Quorinu4.h"

#include <gtest/gtest.h>

class DemoWindows : public testing::Test {
protected:
  void SetUp() override {
    Form1 = new TForm1;
    AboutBox = new TAboutBox;
  }
  void TearDown() override {
    delete AboutBox;
    delete Form1;
    AboutBox = nullptr;
    Form1 = nullptr;
    EXPECT_TRUE(NoWindowLeft());
  }
};
