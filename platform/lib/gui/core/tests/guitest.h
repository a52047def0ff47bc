// The fixture of the window system's tests: the headless screen, a clean window system for each
// test and the platform clock at its normal speed (tests that drive time raise the scale).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "lib/gui/core/app.h"
#include "lib/gui/core/probe.h"
#include "svc/display/png.h"

// A listener that keeps every event it hears (the test keeps the recorder alive: event nodes
// hold their listeners weakly).
class EventRecorder : public Object, public virtual EventListener {
 public:
  std::vector<Ref<Event>> seen;
  void onEvent(const Ref<Event>& ev) override { seen.push_back(ev); }
  template <class E>
  u32 count() const {
    u32 n = 0;
    for (const Ref<Event>& e : seen)
      if (E::cast(e)) ++n;
    return n;
  }
  template <class E>
  Ref<E> last() const {
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (Ref<E> e = E::cast(*it)) return e;
    return nullptr;
  }
  void clear() { seen.clear(); }
};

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

 public:
  // Waits until the screen is painted, writes it as outPath(name) for a person to look at and,
  // given a reference picture, compares the two pixel for pixel. With TARVIK_GOLDEN_UPDATE=1 the
  // screen becomes the reference instead (look at it before committing it).
  static void shootAndCompare(const std::string& name, const std::string& reference = std::string()) {
    ASSERT_TRUE(GuiProbe::pumpUntilIdle());
    std::string out = outPath(name);
    ASSERT_TRUE(GuiProbe::screenshot(out.c_str()));
    if (reference.empty()) return;
    const char* update = std::getenv("TARVIK_GOLDEN_UPDATE");
    if (update && *update == '1') {
      ASSERT_TRUE(GuiProbe::screenshot(reference.c_str()));
      return;
    }
    Ref<Image> want = Png::read(reference.c_str());
    ASSERT_TRUE(want) << "no reference picture " << reference;
    Ref<Image> got = GuiProbe::screen();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->width(), want->width());
    ASSERT_EQ(got->height(), want->height());
    u32 differ = 0;
    for (u32 y = 0; y < got->height(); ++y)
      for (u32 x = 0; x < got->width(); ++x)
        differ += got->pixel(static_cast<i32>(x), static_cast<i32>(y)) !=
                  want->pixel(static_cast<i32>(x), static_cast<i32>(y));
    EXPECT_EQ(differ, 0u) << name << " differs from " << reference << " in " << differ
                          << " pixels (see " << out << ")";
  }
};
