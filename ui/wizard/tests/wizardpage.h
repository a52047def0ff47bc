// The wizard page with the side panel in a main window, over a fake controller.
#pragma once
#include "lib/gui/core/app.h"
#include "ui/wizard/copywizard.h"
#include "ui/wizard/sidepanel.h"
#include "wizardfixture.h"

namespace wiztest {

class WizardPageTest : public WizardTest {
 protected:
  // Builds and shows the side panel and the page (after the disks are in place).
  void open() {
    {
      AppLock lock;
      controller = makeRef<FakeWizard>();
      side = SidePanel::create();
      wizard = CopyWizard::create(controller);
    }
    showMain(side->component(), wizard->component());
    pump();
  }
  // The kinds and the step, as the controller sets them.
  void go(u32 sourceKind, u32 targetKind, u32 step) {
    AppLock lock;
    wizard->setCopyKinds(sourceKind, targetKind, false);
    wizard->setStep(step);
  }
  void clickButton(const Ref<Comp>& b) {
    ASSERT_TRUE(GuiProbe::click(b));
    pump();
  }
  Ref<FakeWizard> controller;
  Ref<SidePanel> side;
  Ref<CopyWizard> wizard;
};

// Two disks of three and two list entries: disk A with two FAT partitions "ALPHA" (and the
// free area before them), disk B with one "BETA".
inline std::vector<DiskSpec> twoDisks() {
  return {{16384, "start=2048, size=6144, type=c\nstart=8192, size=8192, type=c\n", "ALPHA"},
          {16384, "start=2048, size=14336, type=c\n", "BETA"}};
}

}  // namespace wiztest
