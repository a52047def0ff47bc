// Whole sessions of the program as its main starts it (the controller over its own window and
// engine ports), its wizard walked by clicks as a person walks it, the copy done by the real
// engine over disk images that the ATA driver publishes, the result judged by sfdisk, fsck.fat,
// mtools and cmp. A picture of every step is kept (testroot/wizard/session-TEST-NN-STEP.png).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/startup.h"
#include "app/core/tarvikapp.h"
#include "app/devices/devicemanager.h"
#include "app/host.h"
#include "fakes.h"
#include "fixtures.h"
#include "hostedfixture.h"
#include "lib/gui/core/app.h"
#include "textio/stdio.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"
#include "wizardfixture.h"

namespace {

using namespace wiztest;

class SessionTest : public WizardTest {
 protected:
  void TearDown() override {
    StdIO::stdOut(nullptr);  // the program's log file, before the logs are shown
    GuiProbe::reset();  // the controller's timer with the windows
    theApp = nullptr;
    WizardTest::TearDown();
  }

  // The program's start-up over the images (made before), as its main runs it: the controller
  // with the program's own ports, its log in logs/tarvik.log, the waits of the start-up and of
  // the device manager on a fast clock; then the start-up notice is answered. Hosted, the disks
  // are the host's drives, which no driver program publishes.
  void startProgram(bool hosted = false) {
    Sys::setDisabledDriversForTest(0x20 | 0x200 | 0x800);  // the ATA driver alone
    u32 before = Sys::commandCountForTest();
    Clock::setScale(1000);
    ASSERT_EQ(tarvikMain(makeWindowPorts(), makeLumoraPort()), 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Sys::commandCountForTest() == before && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Clock::setScale(1);
    ASSERT_EQ(Sys::lastCommandForTest(), 0x8013u) << "the device manager's start-up did not end";
    // The first step's Next scans: the driver program has published the disks by then.
    if (!hosted) {
      ASSERT_TRUE(drvtest::Sandbox::waitReady("IDE0", 30000));
    }
    pump();
    ASSERT_NO_FATAL_FAILURE(answer(TextId::kStartupOk));
  }

  // Lets the program run on a clock sped up 50 times until done() holds or two minutes of real
  // time have passed; done()'s last answer.
  template <typename Done>
  static bool waitUntil(Done done) {
    Clock::setScale(50);
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < end) {
      Clock::sleep(100);
      ok = done();
    }
    Clock::setScale(1);
    pump();
    return ok;
  }
  static bool showing(u32 id) { return GuiProbe::find(t(id).c_str()) != nullptr; }

  // The text of a language table entry, in UTF-8.
  static std::string t(u32 id) { return CodePage::toUtf8(*uiText(id)); }

  // Clicks the showing button of that text (a dialog's, topmost first), waiting a little for it;
  // fails when none comes.
  void answer(u32 id) {
    waitUntil([&] { return showing(id); });  // a window that a worker opens when it is done
    Ref<Comp> b = GuiProbe::find(t(id).c_str());
    ASSERT_TRUE(b) << "no button \"" << t(id) << "\" on the screen; the windows: " << windows();
    ASSERT_TRUE(GuiProbe::click(b));
    pump();
  }
  // Next, and the wait of a scan the step may ask for.
  void next() {
    answer(TextId::kWizardNext);
    waitWhile(TextId::kScanLine1);
    waitWhile(TextId::kEstimateLine1);
  }
  void waitWhile(u32 id) {
    waitUntil([&] { return !showing(id); });
  }
  // What the shown windows hold, for a failure's message.
  static std::string windows() {
    std::string out;
    for (const Ref<Frame>& f : GuiProbe::frames()) out.append("\n[").append(allText(f->content())).append("]");
    return out;
  }
  // The one showing list of the wizard page.
  static Ref<TextList> list() {
    std::vector<Ref<Comp>> lists = GuiProbe::findKind("TextList");
    return lists.empty() ? nullptr : lists.back().cast<TextList>();
  }
  // A picture of the step, numbered in the order taken (testroot/wizard/session-TEST-NN-STEP.png).
  void step(const char* name) {
    char n[8];
    std::snprintf(n, sizeof(n), "%02u", shots++);
    shot(std::string("session-").append(::testing::UnitTest::GetInstance()->current_test_info()->name())
             .append("-").append(n).append("-").append(name));
  }
  // Clicks the choice of the copy-type chooser by its caption, on the source or target side.
  void chooseKind(u32 captionId, bool target) {
    std::vector<Ref<Comp>> captions = GuiProbe::findAll(t(captionId).c_str());
    ASSERT_EQ(captions.size(), 2u) << windows();
    Ref<Comp> item;
    {
      AppLock lock;
      item = captions[target ? 1 : 0]->parent();
    }
    ASSERT_TRUE(GuiProbe::click(item));
    pump();
  }
  // The partition sizes asked on the way to a larger target, Start, the confirmation, and the
  // wait for the end of the copy: the boot-record question (answered: the targets stay as
  // copied), then the report (left open).
  void copy() {
    if (GuiProbe::find(t(TextId::kSizesApply).c_str())) {
      // A larger target: the partitions fit to it (the chooser's first answer).
      step("sizes");
      Ref<Comp> fit = GuiProbe::find(t(TextId::kSizesFit).c_str());
      ASSERT_TRUE(fit);
      EXPECT_TRUE(GuiProbe::describe(fit).checked);
      ASSERT_NO_FATAL_FAILURE(answer(TextId::kSizesApply));
    }
    ASSERT_NO_FATAL_FAILURE(answer(TextId::kWizardStart));
    step("confirm");
    ASSERT_NO_FATAL_FAILURE(answer(TextId::kConfirmStart));
    step("copy");
    bool question = false, report = false;
    waitUntil([&] {
      question = showing(TextId::kBootqSkip);
      report = showing(TextId::kReportNewCopy);
      return question || report;
    });
    u32 code = 0;
    {
      AppLock lock;
      if (Ref<CopyTask> task = TarvikAppInspector::task(*theApp)) code = task->errorCode();
    }
    ASSERT_TRUE(question || report) << "the copy did not end, code " << std::hex << code << windows();
    step("end");
    if (question) {
      ASSERT_NO_FATAL_FAILURE(answer(TextId::kBootqSkip));
      // Hosted, the target still gets a disk signature of its own, and a notice of it first.
      if (isW32Host()) {
        ASSERT_NO_FATAL_FAILURE(answer(TextId::kSignatureOk));
      }
      ASSERT_TRUE(waitUntil([] { return showing(TextId::kReportNewCopy); })) << "no report" << windows();
      step("report");
    }
  }
  // Empties the text field and types the text into it.
  void retype(Ref<Comp> field, const char* text) {
    ASSERT_TRUE(field);
    {
      AppLock lock;
      field.cast<InputFld>()->setText(S(""));
    }
    ASSERT_TRUE(GuiProbe::click(field));
    ASSERT_TRUE(GuiProbe::type(text));
    pump();
  }

  u32 shots = 0;
};

// fsck.fat -n on a copy of the partition's sectors: true when it finds nothing to mend.
bool fatClean(const std::string& image, u64 start, u64 count) {
  std::string part = image + ".part";
  bool clean = fx::run(std::string("dd status=none bs=512 if=").append(fx::shq(image)).append(" of=").append(fx::shq(part))
                           .append(" skip=").append(std::to_string(start)).append(" count=").append(std::to_string(count))) &&
               fx::run(std::string("fsck.fat -n ").append(fx::shq(part)).append(" >/dev/null"));
  std::remove(part.c_str());
  return clean;
}

// The source disk: two FAT partitions with files; the targets: blank disks of the same size.
std::vector<DiskSpec> diskToDisks() {
  return {{16384, "start=2048, size=6144, type=c\nstart=8192, size=8192, type=c\n", "ALPHA"},
          {16384, ""},
          {16384, ""}};
}

TEST_F(SessionTest, DiskToTwoDisksWithVerify) {
  ASSERT_TRUE(makeDisks(diskToDisks()));
  ASSERT_NO_FATAL_FAILURE(startProgram());
  step("copytype");
  ASSERT_NO_FATAL_FAILURE(next());
  step("srcdrv");
  ASSERT_TRUE(list());
  EXPECT_EQ(rows(list()).size(), 3u) << windows();
  clickRow(list(), 0);
  ASSERT_NO_FATAL_FAILURE(next());
  step("dstdrv");
  ASSERT_TRUE(GuiProbe::click(GuiProbe::find(t(TextId::kScreensSeveralTargets).c_str())));
  pump();
  clickRow(list(), 1);
  clickRow(list(), 2);
  EXPECT_EQ(selection(list()), (std::vector<u32>{1, 2}));
  ASSERT_NO_FATAL_FAILURE(next());
  step("options");
  Ref<Comp> verify = GuiProbe::find(t(TextId::kOptionVerify).c_str());
  ASSERT_TRUE(verify);
  if (!GuiProbe::describe(verify).checked) {
    ASSERT_TRUE(GuiProbe::click(verify));
  }
  pump();
  ASSERT_NO_FATAL_FAILURE(next());
  step("start");
  ASSERT_NO_FATAL_FAILURE(copy());
  EXPECT_TRUE(showing(TextId::kReportVerifiedSeveral)) << windows();
  for (u32 i = 1; i <= 2; ++i) {
    SCOPED_TRACE(diskPath(i));
    EXPECT_TRUE(fx::run(std::string("cmp -s ").append(fx::shq(diskPath(0))).append(" ").append(fx::shq(diskPath(i)))));
    EXPECT_TRUE(fx::sfdiskVerify(diskPath(i)));
    EXPECT_TRUE(fatClean(diskPath(i), 2048, 6144));
    EXPECT_TRUE(fatClean(diskPath(i), 8192, 8192));
  }
}

// mkfs.vfat on a partition of the image.
bool mkfs(const std::string& image, const char* args, u64 start, u64 count) {
  return fx::run(std::string("mkfs.vfat ").append(args).append(" --offset=").append(std::to_string(start)).append(" ")
                     .append(fx::shq(image)).append(" ").append(std::to_string(count / 2)).append(" >/dev/null 2>&1"));
}

// The first row of the list that holds the text; -1 for none.
i32 rowWith(const Ref<TextList>& list, const char* text) {
  std::vector<std::string> all = GuiProbe::rows(list);
  for (u32 r = 0; r < all.size(); ++r)
    if (all[r].find(text) != std::string::npos) return static_cast<i32>(r);
  return -1;
}

// Bytes of a file, from a sector on.
std::string sectors(const std::string& path, u64 start, u64 count) {
  return fx::capture(std::string("dd status=none bs=512 if=").append(fx::shq(path)).append(" skip=")
                         .append(std::to_string(start)).append(" count=").append(std::to_string(count)));
}

// The first partition of disk A onto the first of disk B: the bytes of the partition go over,
// B's second partition stays as it was.
TEST_F(SessionTest, PartitionToPartition) {
  ASSERT_TRUE(makeDisks({{16384, "start=2048, size=6144, type=c\nstart=8192, size=8192, type=c\n", "ALPHA"},
                         {16384, "start=2048, size=6144, type=c\nstart=8192, size=8192, type=c\n", "BETA"}}));
  ASSERT_TRUE(fx::run(std::string("echo alpha | mcopy -i ").append(fx::shq(diskPath(0))).append("@@1048576 - ::A.TXT")));
  std::string untouched = sectors(diskPath(1), 8192, 8192);
  ASSERT_NO_FATAL_FAILURE(startProgram());
  ASSERT_NO_FATAL_FAILURE(chooseKind(TextId::kCommonPartition, false));
  ASSERT_NO_FATAL_FAILURE(chooseKind(TextId::kCommonPartition, true));
  step("copytype");
  ASSERT_NO_FATAL_FAILURE(next());
  step("srcpart");
  // Disk A's header, its two partitions and the free area, then disk B's.
  ASSERT_EQ(rows(list()).size(), 8u) << windows();
  clickRow(list(), 1);
  ASSERT_NO_FATAL_FAILURE(next());
  clickRow(list(), 5);
  step("dstpart");
  EXPECT_EQ(selection(list()), std::vector<u32>{5});
  ASSERT_NO_FATAL_FAILURE(next());
  step("options");
  ASSERT_NO_FATAL_FAILURE(next());
  step("start");
  ASSERT_NO_FATAL_FAILURE(copy());
  EXPECT_EQ(sectors(diskPath(1), 2048, 6144), sectors(diskPath(0), 2048, 6144));
  EXPECT_EQ(sectors(diskPath(1), 8192, 8192), untouched);
  EXPECT_TRUE(fx::sfdiskVerify(diskPath(1)));
  EXPECT_TRUE(fatClean(diskPath(1), 2048, 6144));
  EXPECT_EQ(fx::capture(std::string("mtype -i ").append(fx::shq(diskPath(1))).append("@@1048576 ::A.TXT")), "alpha\n");
}

// Disk A into an image on the FAT32 volume of disk B, then (Back to the copy type) that image
// onto the larger disk C, its partitions grown to fill it.
TEST_F(SessionTest, DiskToImageAndImageToDiskWithResize) {
  ASSERT_TRUE(makeDisks({{16384, "start=2048, size=14336, type=c\n", "ALPHA"},
                         {98304, "start=2048, size=96256, type=c\n"},
                         {32768, ""}}));
  ASSERT_TRUE(mkfs(diskPath(1), "-F 32 -s 1 -n STORE", 2048, 96256));
  // Two sectors a cluster: a FAT16 size that the resize grows.
  ASSERT_TRUE(mkfs(diskPath(0), "-F 16 -s 2 -n ALPHA", 2048, 14336));
  ASSERT_TRUE(fx::run(std::string("echo alpha | mcopy -i ").append(fx::shq(diskPath(0))).append("@@1048576 - ::A.TXT")));
  ASSERT_NO_FATAL_FAILURE(startProgram());
  ASSERT_NO_FATAL_FAILURE(chooseKind(TextId::kCommonImage, true));
  step("copytype");
  ASSERT_NO_FATAL_FAILURE(next());
  clickRow(list(), 0);
  step("srcdrv");
  ASSERT_NO_FATAL_FAILURE(next());
  // The locations: disk A's rows, then disk B's header and its FAT32 partition.
  i32 store = rowWith(list(), "STORE");
  ASSERT_GE(store, 0) << windows();
  clickRow(list(), static_cast<u32>(store));
  ASSERT_NO_FATAL_FAILURE(retype(GuiProbe::findKind("InputFld").front(), "backup"));
  step("dstimage");
  ASSERT_NO_FATAL_FAILURE(next());
  step("options");
  ASSERT_NO_FATAL_FAILURE(next());
  step("start");
  ASSERT_NO_FATAL_FAILURE(copy());
  std::string drive = std::string(" -i ").append(fx::shq(diskPath(1))).append("@@1048576");
  std::string listing = fx::capture(std::string("mdir -/ -b").append(drive).append(" ::"));
  EXPECT_NE(listing.find("backup"), std::string::npos) << listing;
  EXPECT_TRUE(fatClean(diskPath(1), 2048, 96256));
  std::string sourceTable = fx::capture(std::string("sfdisk -d ").append(fx::shq(diskPath(0))));

  // A new copy: the image back onto the larger disk C.
  ASSERT_NO_FATAL_FAILURE(answer(TextId::kReportNewCopy));
  ASSERT_NO_FATAL_FAILURE(chooseKind(TextId::kCommonImage, false));
  step("restore-copytype");
  ASSERT_NO_FATAL_FAILURE(next());
  std::vector<Ref<Comp>> lists = GuiProbe::findKind("TextList");
  ASSERT_EQ(lists.size(), 2u) << windows();
  ASSERT_EQ(rowWith(lists[0].cast<TextList>(), "STORE"), store);
  clickRow(lists[0].cast<TextList>(), static_cast<u32>(store));
  ASSERT_EQ(rows(lists[1].cast<TextList>()).size(), 1u) << windows();
  clickRow(lists[1].cast<TextList>(), 0);
  step("restore-srcimage");
  ASSERT_NO_FATAL_FAILURE(next());
  clickRow(list(), 2);
  step("restore-dstdrv");
  ASSERT_NO_FATAL_FAILURE(next());
  step("restore-options");
  ASSERT_NO_FATAL_FAILURE(next());
  ASSERT_NO_FATAL_FAILURE(copy());
  EXPECT_TRUE(fx::sfdiskVerify(diskPath(2)));
  std::vector<fx::SfPart> parts = fx::sfdiskJson(diskPath(2));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_GT(parts[0].size, 14336u) << "the partition grew";
  for (const fx::SfPart& p : parts) EXPECT_TRUE(fatClean(diskPath(2), p.start, p.size)) << p.start;
  EXPECT_EQ(fx::capture(std::string("mtype -i ").append(fx::shq(diskPath(2))).append("@@")
                            .append(std::to_string(parts[0].start * 512)).append(" ::A.TXT")), "alpha\n");
}


// Hosted on the emulated Windows host: drive 0's volume C is in use and changes all the time (a
// writer keeps rewriting its free clusters), so the disk copy of drive 0 onto drive 1 reads it
// through shadow copies. The target's C is C as the shadow copy holds it (cmp), clean for
// fsck.fat, and its table for sfdisk.
TEST_F(SessionTest, HostedDiskWithAVolumeInUseIsCopiedFromItsShadowCopy) {
  w32fx::Host host("session");
  w32fx::Host::Disk d = host.standardDisk("disk0.img", 512, 0);
  ASSERT_TRUE(d.ok);
  std::string target = host.image("target.img", 128 * 2048, "");
  host.configure(w32fx::capture("cat " + w32fx::shq(host.config)) + "disk 1 " + target + "\n");
  hostedfx::HostDiskRun hostdisk;
  ASSERT_TRUE(hostdisk.up()) << "hostdisk does not serve its channel";
  Ref<W32Host::Handle> busy = hostedfx::useVolume(hostedfx::C);
  ASSERT_TRUE(busy);
  hostedfx::VolumeWriter writer(busy, d.count[0] - 4096, 4096);
  ASSERT_NO_FATAL_FAILURE(startProgram(true));
  step("copytype");
  ASSERT_NO_FATAL_FAILURE(next());
  step("srcdrv");
  ASSERT_TRUE(list());
  ASSERT_EQ(rows(list()).size(), 2u) << windows();
  clickRow(list(), 0);
  ASSERT_NO_FATAL_FAILURE(next());
  step("dstdrv");
  clickRow(list(), 1);
  ASSERT_NO_FATAL_FAILURE(next());
  step("options");
  ASSERT_NO_FATAL_FAILURE(next());
  step("start");
  u32 writesBefore = writer.writes();
  ASSERT_NO_FATAL_FAILURE(copy());
  writer.stop();
  ASSERT_FALSE(writer.failed());
  EXPECT_GT(writer.writes(), writesBefore) << "C changed while it was copied";
  {
    AppLock lock;
    EXPECT_TRUE(TarvikAppInspector::shadowSource(*theApp));
  }
  // The report is open: it had the host read the target again and released the volumes.
  Ref<Disk> shadow;
  for (u32 i = 0; i < DeviceManager::getDeviceCount() && !shadow; ++i)
    if (DeviceManager::getDevice(i)->deviceName()->equals("VSSC:")) shadow = DeviceManager::getDevice(i);
  ASSERT_TRUE(shadow);
  std::vector<u8> snapshot(d.count[0] * 512);
  for (u64 at = 0; at < d.count[0]; at += 256) ASSERT_EQ(shadow->read(at, 256, snapshot.data() + at * 512), 256u);
  std::string snap = host.dir + "/c-snapshot.img";
  std::ofstream(snap, std::ios::binary).write(reinterpret_cast<const char*>(snapshot.data()),
                                              static_cast<std::streamsize>(snapshot.size()));
  w32fx::Host::Disk copied = d;
  copied.path = target;
  std::string part = host.extract(copied, 0, "c-copied.img");
  EXPECT_TRUE(fx::run("cmp " + fx::shq(snap) + " " + fx::shq(part)));
  EXPECT_TRUE(fx::run("fsck.fat -n " + fx::shq(part)));
  EXPECT_TRUE(fx::sfdiskVerify(target));
  EXPECT_FALSE(hostedfx::lockedByAnybody(hostedfx::D)) << "released";
}

}  // namespace
