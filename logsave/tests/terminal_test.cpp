// The program itself in a real terminal (tmux): the chooser as it shows and answers keys, the
// raw floppy and the USB stick end to end, the stick served by bin/usbhost's simulated device.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "logsave_fixture.h"
#include "svc/disk/devices.h"
#include "svc/disk/protocol.h"
#include "svc/floppy/floppy.h"
#include "svc/launch/binary.h"
#include "tmuxsession.h"

using namespace lstest;

namespace {

std::string program() { return std::string(TARVIK_BINARY_DIR) + "/bin/logsave"; }

std::vector<std::string> environment(const Sandbox& box) {
  return {"TARVIK_ROOT=" + box.root, "TARVIK_RUN=" + box.run};
}

// The row of the pane that shows text, with its colour sequences; empty when none does.
std::string rowWith(termtest::TmuxSession& t, const std::string& text) {
  std::istringstream rows(t.capture(true));
  std::string row;
  while (std::getline(rows, row))
    if (row.find(text) != std::string::npos) return row;
  return "";
}

// The selected row: navy on white (the terminal's bright white background) before its number.
bool selected(termtest::TmuxSession& t, const std::string& number) {
  const std::string row = rowWith(t, number + ": ");
  const size_t at = row.find(number + ": ");
  return at != std::string::npos && row.rfind("\x1b[107m", at) != std::string::npos;
}

// Twelve devices: the legacy drive, two USB floppies, nine mass-storage units.
struct TwelveDevices {
  explicit TwelveDevices(const Sandbox& box) : legacy(volumeKinds()[0]), usbFloppy(volumeKinds()[0]) {
    ::mkdir(box.host("/dev").c_str(), 0700);
    ::mkdir(box.host("/dev/floppy").c_str(), 0700);
    EXPECT_EQ(::symlink(legacy.img.path.c_str(), box.host("/dev/floppy/0").c_str()), 0);
    services.push_back(FloppyDrives::publishUsb(S("UHCI"), 0, 1, S(usbFloppy.img.path.c_str()), true));
    services.push_back(FloppyDrives::publishUsb(S("EHCI"), 3, 2, S(usbFloppy.img.path.c_str()), true));
    for (u32 i = 1; i <= 9; ++i) {
      Ref<MemBlockDev> d = MemBlockDev::create(512, 4096);
      d->setText(4, S(std::string("Unit ").append(std::to_string(i)).c_str()));
      services.push_back(BlockdevService::create2(UsbBlockDevName(S("EHCI"), 0, i, 0), Ref<BlockDevice>(d)));
    }
    for (auto& s : services) EXPECT_TRUE(s);
  }
  Volume legacy, usbFloppy;
  std::vector<Ref<BlockdevService>> services;
};

TEST(InATerminal, TheChooserWrapsAndEscapeAborts) {
  if (termtest::TmuxSession::tmux().empty()) GTEST_SKIP() << "tmux is not installed";
  Sandbox box;
  TwelveDevices devices(box);
  termtest::TmuxSession t;
  ASSERT_TRUE(t.start({program(), "log"}, environment(box)));
  ASSERT_TRUE(t.waitFor("Esc to abort.", 60000)) << t.capture();
  const std::string screen = t.capture();
  for (const char* row : {"  THE FOLLOWING DEVICES ARE AVAILABLE:", "  01: Legacy Floppy Drive",
                          "  02: USB Floppy Drive 3\xC2\xBD\"", "  03: USB Floppy Drive 3\xC2\xBD\"",
                          "  04: USB Mass Storage Device Unit 1", "  09: USB Mass Storage Device Unit 6",
                          "  10: USB Mass Storage Device Unit 7", "  12: USB Mass Storage Device Unit 9",
                          "  Use arrow keys to change, Enter to select, Esc to abort."})
    EXPECT_NE(screen.find(row), std::string::npos) << row << "\n" << screen;
  EXPECT_TRUE(selected(t, "01"));
  EXPECT_FALSE(selected(t, "12"));
  // Up from the first row selects the last; down from the last the first.
  ASSERT_TRUE(t.sendKeys({"Up"}));
  for (int i = 0; i < 200 && !selected(t, "12"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(selected(t, "12")) << t.capture(true);
  EXPECT_FALSE(selected(t, "01"));
  ASSERT_TRUE(t.sendKeys({"Down", "Down"}));
  for (int i = 0; i < 200 && !selected(t, "02"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(selected(t, "02")) << t.capture(true);
  ASSERT_TRUE(t.sendKeys({"Escape"}));
  int status = -1;
  ASSERT_TRUE(t.waitExit(&status)) << t.capture();
  EXPECT_EQ(status, 1);
  EXPECT_NE(t.capture().find("Aborted by user."), std::string::npos) << t.capture();
}

// Both Enter keys choose: Enter on a USB floppy, the keypad's Enter on the legacy drive; each
// gets the combined log raw.
TEST(InATerminal, BothEnterKeysChooseAndTheFloppiesGetTheLog) {
  if (termtest::TmuxSession::tmux().empty()) GTEST_SKIP() << "tmux is not installed";
  Sandbox box;
  box.log("tarvik.log", "Tarvik 0.1\r\n");
  TwelveDevices devices(box);
  struct Run {
    std::vector<std::string> keys;
    const Volume* floppy;
  };
  for (const Run& r : {Run{{"Down", "Enter"}, &devices.usbFloppy}, Run{{"KPEnter"}, &devices.legacy}}) {
    SCOPED_TRACE(r.keys.back());
    termtest::TmuxSession t;
    ASSERT_TRUE(t.start({program(), "log"}, environment(box)));
    ASSERT_TRUE(t.waitFor("Esc to abort.", 60000)) << t.capture();
    ASSERT_TRUE(t.sendKeys(r.keys));
    int status = -1;
    ASSERT_TRUE(t.waitExit(&status, 30000)) << t.capture();
    EXPECT_EQ(status, 0) << t.capture();
    const std::string screen = t.capture();
    EXPECT_NE(screen.find("Writing Data to Floppy\nTrying name TARVK001LOG\nFilename is: TARVK001.LOG\n"
                          "Writing contents of file tarvik.log\nSuccessfully finished"),
              std::string::npos)
        << screen;
    std::string out;
    EXPECT_TRUE(r.floppy->fsckClean(&out)) << out;
    std::string got;
    ASSERT_TRUE(r.floppy->read("TARVK001.LOG", &got));
    EXPECT_EQ(got, combined({{"tarvik.log", "Tarvik 0.1\r\n"}}));
  }
}

// bin/usbhost serves a simulated stick (an MBR disk with a FAT32 partition) through
// svc.usbstore; logsave finds it among the USB names, the user chooses it in the terminal (the
// only entry, which the arrows leave selected), and the log lands on its FAT volume.
TEST(EndToEnd, TheLogLandsOnASimulatedUsbStick) {
  if (termtest::TmuxSession::tmux().empty()) GTEST_SKIP() << "tmux is not installed";
  Sandbox box;
  const Files logs = {{"imaging.log", fattest::pattern(50000, 11)}, {"tarvik.log", "Tarvik 0.1\r\nscan done\r\n"}};
  for (const auto& f : logs) box.log(f.first, f.second);
  Volume stick(volumeKinds()[4]);
  ASSERT_TRUE(stick.made);

  // The host stack as a program of its own (svc.launch starts it from the bin folder).
  std::vector<Ref<String>> args;
  for (const char* a : {"--kind", "EHCI", "--controller", "0", "--address", "1", "--sim"}) args.push_back(S(a));
  args.push_back(S(stick.img.path.c_str()));
  struct Stop {
    u32 id;
    i32 status = -1;
    void now() {
      if (!id) return;
      ::kill(static_cast<pid_t>(id), SIGTERM);
      if (!Binary::wait(id, 10000, &status)) status = -1;
      id = 0;
    }
    ~Stop() { now(); }
  } stop{Binary::create("usbhost", 0, args.data(), static_cast<u32>(args.size()))};
  ASSERT_NE(stop.id, 0u);
  bool served = false;
  for (int i = 0; i < 3000 && !served; ++i) {
    served = BlockDev::create(S("USBEHCI0BD10")) != nullptr;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(served);
  const std::string before = stick.snapshot();

  termtest::TmuxSession t;
  ASSERT_TRUE(t.start({program(), "log"}, environment(box)));
  ASSERT_TRUE(t.waitFor("Esc to abort.", 60000)) << t.capture();
  const std::string chooser = t.capture();
  EXPECT_NE(chooser.find("  01: USB Mass Storage Device "), std::string::npos) << chooser;
  EXPECT_EQ(chooser.find("  02: "), std::string::npos) << chooser;
  // With one entry the arrows leave it selected.
  ASSERT_TRUE(t.sendKeys({"Up", "Down", "Down"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(selected(t, "01")) << t.capture(true);
  ASSERT_TRUE(t.sendKeys({"Enter"}));
  int status = -1;
  ASSERT_TRUE(t.waitExit(&status, 60000)) << t.capture();
  const std::string screen = t.capture();
  EXPECT_EQ(status, 0) << screen;
  EXPECT_NE(screen.find("Found a FAT filesystem on partition.\nTrying free filename...\nFilename is: TARVK001.LOG\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Successfully finished"), std::string::npos) << screen;
  stop.now();
  EXPECT_EQ(stop.status, 0);

  std::string out;
  EXPECT_TRUE(stick.fsckClean(&out)) << out;
  std::string got;
  ASSERT_TRUE(stick.read("TARVK001.LOG", &got));
  EXPECT_TRUE(got == combined(logs));
  EXPECT_EQ(changedOutside(before, stick.img.path, fileBytes(stick, "TARVK001.LOG", "TARVK001LOG")), "");
}

}  // namespace
