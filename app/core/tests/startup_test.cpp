// The program's entry and start-up: the keyboard layout by language, the wait for the input
// service, the start-up sequence over fakes, the power-off watcher.
#include <chrono>
#include <fstream>
#include <thread>

#include "app/core/startup.h"
#include "disk/services.h"
#include "drivertesting.h"
#include "fakes.h"
#include "lib/gui/core/app.h"
#include "scanfixture.h"
#include "svc/hid/inputservice.h"
#include "svc/hid/keyboard.h"
#include "svc/hid/keys.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

using I = TarvikAppInspector;

// The match is exact: "DE" finds nothing although "de" does, and Polish shares the US file.
// loadMap() replaces the layout in use for the whole process, so the US one is loaded again at the
// end for the tests that follow.
TEST(KeyboardLayout, ByLanguage) {
  struct Row {
    const char* language;
    const char* layout;  // null: none
  } rows[] = {{"de", "/emb/de.klayout"}, {"en", "/emb/us.klayout"}, {"pl", "/emb/us.klayout"},
              {"pt", "/emb/pt.klayout"}, {"it", "/emb/it.klayout"}, {"fr", nullptr},
              {"", nullptr},             {"DE", nullptr}};
  for (const Row& r : rows) {
    Ref<String> layout = keyboardLayoutFor(S(r.language));
    EXPECT_EQ(text(layout), r.layout ? r.layout : "(null)") << r.language;
    // Every layout named is a file of the boot image.
    if (layout) {
      EXPECT_TRUE(Keyboard::loadMap(layout)) << r.layout;
    }
  }
  EXPECT_FALSE(keyboardLayoutFor(nullptr));
  Keyboard::loadMap(S("/emb/us.klayout"));
}

namespace {
// Platform milliseconds that the wait took, on a clock sped up 20 times.
u64 timedWait(bool* seen) {
  // At twenty times the speed a wait of 3500 platform milliseconds takes about 175 real ones. The
  // start and the end are read from the same sped-up clock, and the difference is taken before the
  // scale goes back to 1.
  Clock::setScale(20);
  u64 t0 = Clock::tick();
  *seen = waitForInputService();
  u64 t = Clock::tick() - t0;
  Clock::setScale(1);
  return t;
}
}  // namespace

TEST(InputServiceWait, OneSecondThenOneAndAHalfWhenTheLogIsThere) {
  drvtest::Sandbox box("inputwait");
  // announce() writes the log that the wait looks for, inside the sandbox's own directory.
  ASSERT_TRUE(InputService::announce());
  bool seen = false;
  u64 t = timedWait(&seen);
  EXPECT_TRUE(seen);
  // One round of 1000 and the pause of 1500 make 2500. A second round would bring it to 3500, so
  // the upper bound proves that the log was found in the first.
  EXPECT_GE(t, 2500u);
  EXPECT_LT(t, 3500u);
}

TEST(InputServiceWait, TwoRoundsThenOneAndAHalfWhenItNeverComes) {
  drvtest::Sandbox box("inputwait");
  // The flag starts as the opposite of the expected result, so a wait that never set it would
  // fail. There is no announcement here, which costs both rounds: 2 * 1000 + 1500 = 3500.
  bool seen = true;
  u64 t = timedWait(&seen);
  EXPECT_FALSE(seen);
  EXPECT_GE(t, 3500u);
}

TEST(InputServiceWait, HostedThereIsNoWait) {
  drvtest::Sandbox box("inputwait");
  Sys::setHostedForTest(true);
  bool seen = true;
  u64 t = timedWait(&seen);
  Sys::setHostedForTest(false);
  EXPECT_FALSE(seen);
  EXPECT_LT(t, 500u);
}

TEST(InputServiceWait, TheWindowSystemsScreenWritesTheLog) {
  drvtest::Sandbox box("inputlog");
  ASSERT_TRUE(InputService::announce());
  std::ifstream in(box.root + "/logs/svc.hid.init.log");
  std::string line;
  EXPECT_TRUE(std::getline(in, line));
  EXPECT_NE(line.find("ready"), std::string::npos);
}

class StartUp : public scanfx::DeviceManagerTest {
 protected:
  // The environment, the hosted switch and the keyboard layout belong to the process and would
  // leak into later tests. The base class takes down the device manager last.
  void TearDown() override {
    ::unsetenv("TARVIK_LANGUAGE");
    ::unsetenv("TARVIK_W32_WINDOW_SERVER");
    Sys::setHostedForTest(false);
    Keyboard::loadMap(S("/emb/us.klayout"));
    scanfx::DeviceManagerTest::TearDown();
  }
  // TarvikApp::start, its device manager's start-up run quickly (no driver programs).
  void start(Controller& c) {
    Sys::setDisabledDriversForTest(0x10 | 0x20 | 0x200 | 0x800);
    // The device manager works on a thread of its own after start() returns. The count of system
    // commands is read beforehand so that the loop below can tell when that thread has got going.
    u32 before = Sys::commandCountForTest();
    Clock::setScale(1000);
    c.ui->calls.clear();
    c.ui->dialogs.clear();
    // With the old report gone and the recorded calls cleared, whatever the tests find afterwards
    // was made by start() and not by the Controller's construction.
    I::report(*c.app) = nullptr;
    c.app->start();
    // The deadline uses the real clock, since the platform's runs a thousand times faster here.
    // When it passes, the wait just ends and the checks of the test decide.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Sys::commandCountForTest() == before && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Clock::setScale(1);
  }
};

TEST_F(StartUp, BuildsTheWindowsAndResetsTheWizard) {
  ::setenv("TARVIK_LANGUAGE", "de", 1);
  Controller c;
  start(c);
  // German keyboard: the key right of T gives "z".
  EXPECT_EQ(Keyboard::character(Key::kQ + 5, 0), 'z');
  EXPECT_TRUE(c.ui->called("build"));
  EXPECT_TRUE(c.ui->called("setUnusedValue(0)"));
  const u32 labels[] = {TextId::kSideStep1, TextId::kSideStep2, TextId::kSideStep3, TextId::kSideStep4};
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(c.ui->stepLabels[i], text(uiText(labels[i])));
  EXPECT_EQ(c.ui->dialogs, std::vector<std::string>{"openStartupNotice"});
  EXPECT_TRUE(c.ui->called("setStep(0)"));
  EXPECT_TRUE(c.ui->called("setCopyKinds(1,1,0)"));
  EXPECT_EQ(I::srcDevice(*c.app), -1);
  EXPECT_TRUE(I::report(*c.app));
  EXPECT_FALSE(c.ui->timer);
  // The disk model's texts come from the language table.
  EXPECT_EQ(text(DiskServices::current()->text(372)), text(uiText(372)));
  // The device list starts empty and complete.
  EXPECT_TRUE(DeviceManager::isScanned());
  EXPECT_EQ(DeviceManager::getDeviceCount(), 0u);
}

TEST_F(StartUp, AnUnknownLanguageLoadsNoLayoutAndGoesOn) {
  // German is loaded first on purpose: if an unknown language fell back to the US layout, the key
  // would give "y" and the check would fail.
  Keyboard::loadMap(S("/emb/de.klayout"));
  ::setenv("TARVIK_LANGUAGE", "fr", 1);
  Controller c;
  start(c);
  EXPECT_EQ(Keyboard::character(Key::kQ + 5, 0), 'z');  // the layout in use stays
  EXPECT_TRUE(c.ui->called("build"));
}

TEST_F(StartUp, HostedWithAWindowServerShowsItsNotice) {
  ::setenv("TARVIK_W32_WINDOW_SERVER", "1", 1);
  Sys::setHostedForTest(true);
  Controller c;
  start(c);
  Sys::setHostedForTest(false);
  // The comparison is with the full list, so this notice takes the place of openStartupNotice and
  // is not shown in addition to it.
  EXPECT_EQ(c.ui->dialogs, std::vector<std::string>{"openWindowServerNotice"});
}

TEST(PowerOff, TheHostsRequestAsksToQuitAsTheCloseButtonDoes) {
  Controller c;
  // All three conditions must hold before the question opens, and poll() returns whether it did.
  // Each refused row drops exactly one of them.
  struct Row {
    bool hosted, requested, active;
    bool asked;
  } rows[] = {
      {true, true, true, true},
      {true, true, false, false},  // a window above the main frame takes the input
      {true, false, true, false},
      {false, true, true, false},  // natively the host never asks
  };
  for (const Row& r : rows) {
    c.ui->dialogs.clear();
    Sys::setHostedForTest(r.hosted);
    Sys::setPowerOffRequestForTest(r.requested);
    c.ui->active = r.active;
    EXPECT_EQ(PowerOffWatcher::poll(), r.asked);
    EXPECT_EQ(c.ui->dialogs, r.asked ? std::vector<std::string>{"openQuitQuestion"} : std::vector<std::string>{});
  }
  // During a copy the request pauses it and asks whether to abort.
  Ref<FakeTask> task = newFakeTask();
  // The same request takes another path once a task is copying at step 4: the task is paused first
  // and the abort question replaces the quit question.
  task->phase = kPhaseCopying;
  I::task(*c.app) = Ref<CopyTask>(task);
  I::step(*c.app) = 4;
  c.ui->dialogs.clear();
  Sys::setHostedForTest(true);
  Sys::setPowerOffRequestForTest(true);
  c.ui->active = true;
  EXPECT_TRUE(PowerOffWatcher::poll());
  Sys::setPowerOffRequestForTest(false);
  Sys::setHostedForTest(false);
  EXPECT_EQ(c.ui->dialogs, std::vector<std::string>{"openAbortQuestion(one)"});
  EXPECT_EQ(task->calls, std::vector<std::string>{"pause"});
}

TEST(PowerOff, TheWatcherThreadAsksEvery200ms) {
  Controller c;
  Sys::setHostedForTest(true);
  Sys::setPowerOffRequestForTest(true);
  Clock::setScale(100);
  Ref<Thd> t = Thd::create(makeRef<PowerOffWatcher>(), 8, 0x10000, "PowerOffThread");
  ASSERT_TRUE(t && t->start());
  // At 200 ms a round, 1100 ms holds five rounds and takes about 11 real milliseconds. The bounds
  // of 3 and 6 leave room for the thread's scheduling.
  Thd::sleep(1100);  // platform ms: five rounds
  t->cancel();
  // The thread must have ended before the clock and the switches go back, or it could poll once
  // more under the changed settings.
  t->wait();
  Clock::setScale(1);
  Sys::setPowerOffRequestForTest(false);
  Sys::setHostedForTest(false);
  AppLock lock;
  EXPECT_GE(c.ui->count("openQuitQuestion"), 3u);
  EXPECT_LE(c.ui->count("openQuitQuestion"), 6u);
}
