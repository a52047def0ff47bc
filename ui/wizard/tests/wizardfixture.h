// Test support of the wizard: the headless screen, the resources in a language, the device
// manager over disk images made by sfdisk and mkfs.vfat (published in this process under ATA
// names and scanned), a window like the main frame to show a screen in, and fakes of the
// controller's listener interfaces.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/core/listeners.h"
#include "lib/gui/core/app.h"
#include "lib/gui/core/probe.h"
#include "lib/gui/forms/forms.h"
#include "scanfixture.h"
#include "ui/wizard/listeners.h"

namespace wiztest {

// The controller's side of the wizard: counts every call.
class FakeWizard : public Object, public virtual WizardListener {
 public:
  void next() override { ++nexts; }
  void back() override { ++backs; }
  void requestCopy() override { ++copies; }
  void cancelCopy() override { ++cancels; }
  void requestQuit() override { ++quits; }
  int nexts = 0, backs = 0, copies = 0, cancels = 0, quits = 0;
};

class FakeSelection : public Object, public virtual SelectionListener {
 public:
  void selectionChanged() override { ++changes; }
  int changes = 0;
};

// One disk image: its size in 512-byte sectors, the sfdisk script, and the label of a FAT file
// system made on every partition of type "c" (none when null).
struct DiskSpec {
  u64 sectors;
  std::string script;
  const char* label = nullptr;
};

class WizardTest : public scanfx::DeviceManagerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The language of the texts (the resources are loaded again).
  static void useLanguage(const char* language);
  // Makes the images, publishes them as IDE000, IDE001, ... and scans; false when a tool failed.
  bool withDisks(const std::vector<DiskSpec>& disks);
  // Makes the images alone (the device manager is not started).
  bool makeDisks(const std::vector<DiskSpec>& disks);
  // The image file of disk i.
  std::string diskPath(u32 i) const;
  // Shows the component alone in a 640 x 480 window; the window.
  Ref<Frame> show(const Ref<Comp>& c);
  // Shows the main window as the program builds it: the logo strip, the side panel and the
  // wizard page in the content of a 640 x 480 frame.
  Ref<Frame> showMain(const Ref<Comp>& sidePanel, const Ref<Comp>& page);
  static void pump() { ASSERT_TRUE(GuiProbe::pumpUntilIdle()); }
  // Lets the event thread and the workers run until done(), asked under the application lock,
  // holds, or a minute of real time has passed; done()'s last answer.
  template <typename Done>
  static bool waitFor(Done done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      EXPECT_TRUE(GuiProbe::pumpUntilIdle());
      {
        AppLock lock;
        if (done()) return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // A picture of the screen in the build's test root (testroot/wizard/NAME.png); its path.
  static std::string shot(const std::string& name);
  // What the list's rows read, in UTF-8.
  static std::vector<std::string> rows(const Ref<TextList>& list) { return GuiProbe::rows(list); }
  static std::vector<bool> enabledRows(const Ref<TextList>& list);
  // A click on a row of a shown list, as a person would click it.
  static void clickRow(const Ref<TextList>& list, u32 row);
  // Every text the component and what it holds show, one a line.
  static std::string allText(const Ref<Comp>& c);
  // What is wrong with how a window shows its texts and pictures: a text wider or higher than
  // the label or button that shows it, a picture larger than its field, a component that stands outside its parent or on a sibling. Empty
  // when all is well.
  static std::vector<std::string> layoutProblems(const Ref<Frame>& frame);
  // The selected rows in selection order.
  static std::vector<u32> selection(const Ref<TextList>& list) { return GuiProbe::describe(list).selection; }

  Ref<Frame> frame_;
  std::vector<std::string> paths_;
};

}  // namespace wiztest
