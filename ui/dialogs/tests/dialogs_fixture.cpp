/*
 * Sets up and clears away the surroundings each dialog test runs in. The device manager is started
 * once per program, while the device list, the recording application and the main frame are
 * renewed for each test. Disks are then added to the list from memory or from image files, and the
 * visible texts of a dialog are gathered by walking its components.
 */
#include "dialogs_fixture.h"

#include <chrono>
#include <memory>
#include <thread>

#include "app/devices/devicemanager.h"
#include "basekit/codepage.h"
#include "fixtures.h"
#include "ui/base/resources.h"

namespace dlgtest {

namespace {

// The device manager runs once per test program, without driver programs: the tests put their
// disks into its list themselves.
void startDeviceManager() {
  static bool started = false;
  if (started) return;
  started = true;
  Sys::setDisabledDriversForTest(0x10 | 0x20 | 0x200 | 0x800);
  // Read before the start, so that the first command the manager issues is noticed by the loop
  // below.
  const u32 before = Sys::commandCountForTest();
  // The clock runs faster only during the start and goes back to 1 for the tests. The limit of 60
  // seconds uses the steady clock, which this scale doesn't touch.
  Clock::setScale(1000);
  DeviceManager::start();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Sys::commandCountForTest() == before && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Clock::setScale(1);
}

// Owns the image files behind scripted disks; TearDown empties the device list before it removes
// them.
std::vector<std::unique_ptr<fx::TempFile>> gImages;

void collect(const Ref<Comp>& c, std::vector<std::string>& out) {
  // An invisible component hides its whole subtree, so texts below it are not reported.
  if (!c || !c->isVisible()) return;
  Description d;
  c->describe(d);
  for (const Ref<String>& s : d.texts) out.push_back(DialogsTest::utf8(s));
  for (u32 i = 0; i < c->childCount(); ++i) collect(c->child(i), out);
}

}  // namespace

void DialogsTest::SetUp() {
  GuiTest::SetUp();
  startDeviceManager();
  DeviceManager::reset();
  app = makeRef<RecordingApp>();
  theApp = app;
  AppLock lock;
  loadResources();
  frame = Frame::create(S("Tarvik"), 1);
  frame->setPosition(0, 0);
  frame->setSize(640, 480);
  frame->add(Container::create(1, 0x06274E));
  frame->show();
}

void DialogsTest::TearDown() {
  GuiProbe::reset();
  theApp = nullptr;
  DeviceManager::reset();
  gImages.clear();
  GuiTest::TearDown();
}

std::string DialogsTest::utf8(const Ref<String>& s) {
  return s ? CodePage::toUtf8(*s) : "";
}

std::string DialogsTest::t(u32 id) { return utf8(uiText(id)); }

std::vector<std::string> DialogsTest::texts(const Ref<Dialog>& d) {
  std::vector<std::string> out;
  AppLock lock;
  if (d && d->frame()) collect(d->frame()->content(), out);
  return out;
}

bool DialogsTest::shows(const Ref<Dialog>& d, const std::string& text) {
  for (const std::string& s : texts(d))
    if (s == text) return true;
  return false;
}

u32 DialogsTest::addDisk(u64 blocks, const std::string& script, const char* name, u32 blockSize) {
  Ref<BlockDev> dev;
  if (script.empty()) {
    dev = MemBlockDev::create(blockSize, blocks);
  } else {
    gImages.push_back(std::make_unique<fx::TempFile>("disk"));
    EXPECT_TRUE(fx::makeTable(gImages.back()->path, blocks, script));
    dev = fx::openAs(gImages.back()->path, blockSize, true);
  }
  Ref<Disk> disk = Disk::create(dev, S(name));
  EXPECT_TRUE(disk);
  return DeviceManager::addDevice(disk);
}

u32 DialogsTest::addImage(const std::string& path, u32 blockSize) {
  Ref<FileBlockDev> dev = FileBlockDev::create(S(path.c_str()), true, blockSize);
  EXPECT_TRUE(dev) << path;
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(dev), S("Image"));
  EXPECT_TRUE(disk) << path;
  return DeviceManager::addDevice(disk);
}

}  // namespace dlgtest
