/*
 * Builds what a wizard test runs in: disk image files that the driver program publishes as disks,
 * a headless screen, and a 640 x 480 window around the component under test. SetUp readies the
 * screen, the English texts and the disk model's texts, so it has to run before a component is
 * made. withDisks leads from the image files over the driver to a scan, with paths_ keeping the
 * files in disk order, and frame_ holds the window until TearDown hides it. The helpers that click
 * or inspect read components under the application lock but pump events outside it, since the
 * event thread needs that lock.
 */
#include "wizardfixture.h"

#include <cstdio>
#include <cstdlib>

#include "app/devices/devicediskservices.h"
#include "fixtures.h"
#include "lib/gui/arrange/layouts.h"
#include "lib/gui/core/app.h"
#include "ui/base/resources.h"
#include "ui/base/widgets.h"

namespace wiztest {

namespace {

// The disk model's texts from the language table, as the program installs them.
class UiTexts : public DeviceDiskServices {
 public:
  // Looked up at each call, so a language loaded later by useLanguage shows without installing
  // this again.
  Ref<String> text(u32 id) override { return uiText(id); }
};

}  // namespace

void WizardTest::SetUp() {
  scanfx::DeviceManagerTest::SetUp();
  // A fatal failure here also keeps the test body from running, so no test goes on without a
  // screen.
  ASSERT_TRUE(GuiProbe::useHeadless()) << "the headless screen could not be had";
  GuiProbe::reset();
  useLanguage("en");
  DiskServices::install(makeRef<UiTexts>());
}

void WizardTest::TearDown() {
  // Has to come before the base class's TearDown, because the logs lie in the sandbox, which goes
  // with the test.
  if (HasFailure())
    std::printf("The logs:\n%s\n", fx::capture(std::string("tail -n 60 ").append(fx::shq(box.root)).append("/logs/*.log 2>&1")).c_str());
  {
    AppLock lock;
    if (frame_) frame_->hide();
    frame_ = nullptr;
  }
  GuiProbe::reset();
  scanfx::DeviceManagerTest::TearDown();
}

void WizardTest::useLanguage(const char* language) {
  // The 1 replaces a language set earlier. The variable is set before the resources are loaded, as
  // the load is what takes it up.
  setenv("TARVIK_LANGUAGE", language, 1);
  AppLock lock;
  loadResources();
}

// The order matters: the images must lie in place before the driver starts, and the scan finds the
// disks only once the driver has published them. With an empty list there is nothing to wait for,
// so the wait is skipped.
bool WizardTest::withDisks(const std::vector<DiskSpec>& disks) {
  if (!makeDisks(disks)) return false;
  withDrivers(0x20 | 0x200 | 0x800);  // the ATA driver alone
  startUp();
  // The driver program publishes the disks in its own time (slowly under the sanitizers).
  if (!disks.empty() && !drvtest::Sandbox::waitReady("IDE0", 30000)) return false;
  scanNow();
  return true;
}

bool WizardTest::makeDisks(const std::vector<DiskSpec>& disks) {
  // The ATA driver program publishes the images ROOT/disks/IDE<controller><channel><device>.img
  // as the platform's disks.
  (void)std::system(std::string("mkdir -p ").append(fx::shq(box.root + "/disks")).c_str());
  for (u32 i = 0; i < disks.size(); ++i) {
    // The controller stays 0, and the index gives channel and device: disk 0 is IDE000, disk 1 is
    // IDE001, disk 2 is IDE010 and disk 3 is IDE011.
    std::string name = std::string("IDE0").append(std::to_string(i / 2)).append(std::to_string(i % 2));
    std::string path = box.root + "/disks/" + name + ".img";
    if (disks[i].script.empty()) {
      // A disk without a partition table.
      if (!fx::run(std::string("truncate -s ").append(std::to_string(disks[i].sectors * 512)).append(" ").append(fx::shq(path)))) return false;
    } else if (!scanfx::makeDisk(path, disks[i].sectors, disks[i].script, disks[i].label)) {
      // Leaves at the first failure, so paths_ then holds just the disks made before it.
      return false;
    }
    paths_.push_back(path);
  }
  return true;
}

std::string WizardTest::diskPath(u32 i) const { return i < paths_.size() ? paths_[i] : std::string(); }

Ref<Frame> WizardTest::show(const Ref<Comp>& c) {
  AppLock lock;
  frame_ = Frame::create(S("Tarvik"), Frame::kDecorated);
  frame_->setPosition(0, 0);
  frame_->setSize(640, 480);
  Ref<Container> content = Container::create(1, 0x306090);
  content->setLayout(VLayout::create());
  content->setInsets(10, 10, 10, 10);
  content->add(c);
  frame_->add(content);
  frame_->show();
  return frame_;
}

// The order of the add calls is the order in which the layout places the strip, the panel and the
// page.
Ref<Frame> WizardTest::showMain(const Ref<Comp>& sidePanel, const Ref<Comp>& page) {
  AppLock lock;
  frame_ = Frame::create(S("Tarvik"), Frame::kDecorated);
  frame_->setPosition(0, 0);
  frame_->setSize(640, 480);
  frame_->setIcon(resourceImage("tarvik.icon.16.aura.gif"));
  Ref<Container> content = Container::create(1, 0x06274E);
  frame_->add(content);
  content->setLayout(VLayout::create());
  content->setInsets(10, 10, 10, 10);
  // The settings the program gives its content: children at the left and top, 10 apart.
  content->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
  content->setGaps(10, 10);
  content->add(LogoStrip::create(frame_));
  content->add(sidePanel);
  content->add(page);
  frame_->show();
  return frame_;
}

std::string WizardTest::shot(const std::string& name) {
  // The build's test root, not the sandbox's (which goes with the test).
  std::string dir = std::string(TARVIK_TEST_ROOT_DIR) + "/wizard";
  (void)std::system(std::string("mkdir -p '").append(dir).append("'").c_str());
  std::string path = dir + "/" + name + ".png";
  // Lets pending painting finish first, so the picture shows the final state. A failed check is
  // recorded, but the path is still returned.
  EXPECT_TRUE(GuiProbe::pumpUntilIdle());
  EXPECT_TRUE(GuiProbe::screenshot(path.c_str()));
  return path;
}

void WizardTest::clickRow(const Ref<TextList>& list, u32 row) {
  Rect r;
  i32 h;
  {
    AppLock lock;
    r = list->screenBounds();
    h = list->rowHeight();
  }
  // Aims at the middle of the row: with rows 16 high, row 2 is hit 2 * 16 + 8 = 40 below the
  // list's top. The count starts at the top edge, so the list must not be scrolled and the row
  // must be in view.
  ASSERT_TRUE(GuiProbe::click(r.x + 20, r.y + h * static_cast<i32>(row) + h / 2));
  pump();
}

std::string WizardTest::allText(const Ref<Comp>& c) {
  std::string out = GuiProbe::text(c);
  std::vector<Ref<Comp>> children;
  {
    AppLock lock;
    // The children are collected under the lock and visited after it is released; the references
    // keep them alive until then.
    for (u32 i = 0; i < c->childCount(); ++i) children.push_back(c->child(i));
  }
  for (const Ref<Comp>& k : children) out.append("\n").append(allText(k));
  return out;
}

namespace {

std::string textOf(const Ref<Comp>& c) {
  Description d;
  c->describe(d);
  std::string out = d.kind;
  for (const Ref<String>& t : d.texts)
    if (t) out += std::string(" '") + t->chars() + "'";
  return out;
}

// Walks down from c and adds a line to out for each problem, without stopping at the first. A
// hidden component is skipped with all it holds. Expects the caller to hold the application lock.
void checkTree(const Ref<Comp>& c, std::vector<std::string>& out) {
  if (!c->isVisible()) return;
  Dim size = c->size();
  Ref<Label> label = c.cast<Label>();
  Ref<TextButton> button = c.cast<TextButton>();
  if ((label && label->text() && label->text()->length()) || (button && button->text())) {
    Dim need = c->naturalSize();
    if (size.w < need.w || size.h < need.h)
      out.push_back(textOf(c) + ": " + std::to_string(size.w) + "x" + std::to_string(size.h) + " for " +
                    std::to_string(need.w) + "x" + std::to_string(need.h));
  }
  Ref<ImageField> picture = c.cast<ImageField>();
  if (picture && picture->image() && (size.w < static_cast<i32>(picture->image()->width()) ||
                                      size.h < static_cast<i32>(picture->image()->height())))
    out.push_back(std::string("a picture cut to ") + std::to_string(size.w) + "x" + std::to_string(size.h));
  if (c.cast<View>()) return;  // its content scrolls
  // Children's bounds count from their parent's corner, so the parent's own area starts at 0, 0.
  Rect inner(0, 0, size.w, size.h);
  std::vector<Rect> placed;
  for (u32 i = 0; i < c->childCount(); ++i) {
    Ref<Comp> k = c->child(i);
    if (!k->isVisible()) continue;
    Rect b = k->bounds();
    // A child lies inside when cutting it to the parent changes nothing. In a parent 100 wide, a
    // child at 90 with width 20 is cut to 10 and reported.
    if (!b.isEmpty() && !(inner.intersect(b) == b))
      out.push_back(textOf(k) + " stands outside " + textOf(c));
    // Overlaps count only where a layout places the children; without one they may lie on each
    // other. Comparing with the earlier siblings alone looks at each pair once.
    if (c->layout() && !b.isEmpty()) {
      for (const Rect& o : placed)
        if (!o.intersect(b).isEmpty()) out.push_back(textOf(k) + " overlaps a sibling in " + textOf(c));
      placed.push_back(b);
    }
    checkTree(k, out);
  }
}

}  // namespace

std::vector<std::string> WizardTest::layoutProblems(const Ref<Frame>& frame) {
  EXPECT_TRUE(GuiProbe::pumpUntilIdle());
  AppLock lock;
  std::vector<std::string> out;
  checkTree(frame->content(), out);
  return out;
}

std::vector<bool> WizardTest::enabledRows(const Ref<TextList>& list) { return GuiProbe::describe(list).rowEnabled; }

}  // namespace wiztest
