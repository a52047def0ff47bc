// The fixture of the window system's tests: the headless screen, a clean window system for each
// test and the platform clock at its normal speed (tests that drive time raise the scale).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "basekit/basekit.h"
#include "lib/gui/core/app.h"
#include "lib/gui/core/probe.h"

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GuiProbe::useHeadless()) << "the headless screen could not be had";
    GuiProbe::reset();
    Clock::setScale(1);
  }
  void TearDown() override {
    GuiProbe::reset();
    Clock::setScale(1);
  }
  // A file for this test's pictures in the platform's root folder.
  static std::string outPath(const std::string& name) {
    return std::string(Settings::rootFolder()->chars()) + "/" + name;
  }
  static void pump() { ASSERT_TRUE(GuiProbe::pumpUntilIdle()); }
};
