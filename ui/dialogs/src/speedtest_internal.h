// The disk speed test's measurement and panels (for the openers and the tests).
#pragma once
#include "disk/containers.h"
#include "disk/disk.h"
#include "lib/gui/forms/forms.h"

// Ten seconds of sequential reading, 256 blocks a transfer into one memory block attached to the
// device; the speed in KiB/s of the device's own block size. *error is set when a transfer came
// back short.
u32 measureSpeed(const Ref<BlockDev>& device, bool* error);
// The devices read in lock-step by one thread each, every device one transfer per cycle; the
// total speed in KiB/s. Every worker thread has ended when it returns.
u32 measureSpeedMulti(const TArray<Ref<Disk>>& devices, bool* error);

// A result row: the row text, then the MB/s figure right-aligned to width pixels of the bold
// font (no filler when the row text alone is as wide or wider).
Ref<Label> makeSpeedLabel(const Ref<String>& rowText, u32 kibPerSecond, u32 width);

// A bar of the result panel: a frame of a light top and left edge and a dark bottom and right
// edge around a filled inside.
class SpeedBar : public Comp {
 public:
  static Ref<SpeedBar> create(u32 width, u32 height, u32 fill = 0x008000, u32 light = 0x01FF01, u32 dark = 0x004000);
  // Draws itself (a painter of its own would hold the bar and never let it go).
  void paintContent(Graphics& g) override;
  Dim naturalSize() override { return Dim(static_cast<i32>(width_), static_cast<i32>(height_)); }
  void describe(Description& d) override;
  u32 barWidth() const { return width_; }

 private:
  SpeedBar() = default;
  u32 width_ = 0, height_ = 0;
  u32 fill_ = 0, light_ = 0, dark_ = 0;
};

// The speed-test dialog (null before the first test), whether a test runs, and a wait for the
// running test's end (real milliseconds; true when none runs any more).
Ref<Dialog> speedTestDialog();
bool speedTestRunning();
bool waitForSpeedTest(u32 realMs);
