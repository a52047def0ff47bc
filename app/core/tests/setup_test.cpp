// The copy set-up against a fake engine: which entry point each (kinds, devices, options) calls,
// with which buffer size, media and settings; what happens when the engine cannot set the job
// up; the resolution of the start sectors and the devices' access flags.
#include "app/fixup/bootrecordfixup.h"
#include "fakes.h"
#include "scanfixture.h"
#include "textio/stdio.h"

using I = TarvikAppInspector;

namespace {

// Each test registers its disks with DeviceManager, lets choose() put the app in the state it has
// after the options step, then calls setupCopy(), or requestCopy() and startCopy() to get there
// through the dialogs. The fake engine records one EngineCall per attempt and the checks read that
// record, so no copy takes place. What happens after the engine's answer shows in the fake task's
// calls and in the FakeUi's dialogs and timer.
class Setup : public ::testing::Test {
 protected:
  // The hosted switch and the device list are static state that outlives the fixture. A test that
  // leaves on a failed ASSERT skips its own reset of the switch, so resetting it here keeps the
  // next test native.
  void TearDown() override {
    Sys::setHostedForTest(false);
    DeviceManager::reset();
  }
  TarvikApp& app() { return *c.app; }
  FakeUi& ui() { return *c.ui; }
  // A copy chosen as the wizard would have left it: kinds, source, targets, the starts resolved
  // (the analysis of the options step ran).
  void choose(u32 srcKind, i32 srcDevice, i32 srcPartition, u32 dstKind, std::vector<std::pair<u32, u32>> targets) {
    // The kind goes both to the app's field and to the fake wizard, so the two agree whichever of
    // them the code under test reads.
    I::srcKind(app()) = ui().sourceKind = srcKind;
    I::dstKind(app()) = ui().targetKind = dstKind;
    I::srcDevice(app()) = srcDevice;
    I::srcPartition(app()) = srcPartition;
    // Tests with a table call choose() once per row. Without fresh arrays the targets would pile
    // up, and the second row would copy to the first row's targets as well.
    I::dstDevices(app()) = TArray<u32>();
    I::dstPartitions(app()) = TArray<u32>();
    for (auto [d, p] : targets) {
      I::dstDevices(app()).append(d);
      I::dstPartitions(app()).append(p);
    }
    // Step 4 is the copy step. checkVolumes() turns the chosen devices and partitions into the
    // start sectors that setupCopy() hands on, so it has to run after all the fields above are
    // filled.
    I::step(app()) = 4;
    app().checkVolumes();
  }
  // A value-returning helper cannot use ASSERT, so a wrong number of calls is reported with EXPECT
  // and an empty record stands in when there is none. The reference points into the engine's list:
  // read it before the list is cleared or another set-up runs, and clear the list between the rows
  // of a table.
  const EngineCall& only() {
    EXPECT_EQ(c.engine->calls.size(), 1u);
    static EngineCall none;
    return c.engine->calls.empty() ? none : c.engine->calls.back();
  }
  Controller c;
};

Ref<BlockDev> deviceOf(const Ref<Medium>& m) { return m ? m->device : nullptr; }

}  // namespace

TEST_F(Setup, StartSectorsOfSourceAndTargets) {
  u32 d0 = addPartitionedDisk(100000, {{0x0C, 2048, 40000}, {0x07, 42048, 20000}}, 512, "IDE000");
  u32 d1 = addPartitionedDisk(100000, {{0x0C, 4096, 40000}, {0x83, 50000, 20000}}, 512, "IDE001");
  // The four partition starts, 2048, 42048, 4096 and 50000, all differ, so a mix-up of disk or
  // index shows in the number. Partition -1 for the source and all ones for a target mean the
  // whole device. An image source resolves like a partition source, since the start is that of the
  // volume the image lies on: kind 3 with partition 1 gives 42048.
  struct Row {
    u32 srcKind;
    i32 srcPartition;
    u32 dstKind;
    u32 dstPartition;
    u64 srcStart, dstStart;
  } rows[] = {
      {1, -1, 1, 0xFFFFFFFFu, Medium::kWholeDevice, Medium::kWholeDevice},
      {2, 1, 2, 1, 42048, 50000},
      {2, 0, 1, 0xFFFFFFFFu, 2048, Medium::kWholeDevice},
      {1, -1, 3, 0, Medium::kWholeDevice, 4096},
      {3, 1, 2, 0, 42048, 4096},
      {3, -1, 1, 0xFFFFFFFFu, Medium::kWholeDevice, Medium::kWholeDevice},
  };
  for (const Row& r : rows) {
    choose(r.srcKind, static_cast<i32>(d0), r.srcPartition, r.dstKind, {{d1, r.dstPartition}});
    EXPECT_EQ(I::srcStart(app()), r.srcStart);
    ASSERT_EQ(I::dstStarts(app()).count(), 1u);
    EXPECT_EQ(I::dstStarts(app()).at(0), r.dstStart);
    EXPECT_TRUE(sameObject(I::srcDisk(app()), DeviceManager::getDevice(d0)));
  }
}

TEST_F(Setup, ConfirmationShowsTheChoiceAndItsAnswerSetsUpTheCopy) {
  u32 s = addMemoryDisk(5000, 512, "IDE000");
  u32 t = addMemoryDisk(6000, 512, "IDE001");
  // One disk entered twice is enough to tell the dialog's two facts apart: the device shown is t,
  // while the count is 2.
  choose(1, static_cast<i32>(s), -1, 1, {{t, 0xFFFFFFFFu}, {t, 0xFFFFFFFFu}});
  I::resizeChosen(app()) = true;
  app().requestCopy();
  ASSERT_TRUE(ui().opened("openCopyConfirmDialog"));
  EXPECT_EQ(ui().confirm.sourceDevice, static_cast<i32>(s));
  EXPECT_EQ(ui().confirm.targetDevice, static_cast<i32>(t));
  EXPECT_EQ(ui().confirm.targetCount, 2u);
  EXPECT_TRUE(ui().confirm.resize);
  // requestCopy() stops at the question. The engine is first asked when the answer registered
  // below runs startCopy().
  EXPECT_TRUE(c.engine->calls.empty());
  ui().answers["openCopyConfirmDialog"] = [](TarvikApp& a) { a.startCopy(true, true); };
  ui().answer(app());
  // Natively no volume is locked: the set-up runs at once.
  EXPECT_EQ(only().entry, "createMultiCopy");
  EXPECT_FALSE(app().bootRecordFixup()->targetsWiped());
  // fake() is the task that the engine handed out. Its list holds a single "start", so the set-up
  // started the job itself and did so once.
  EXPECT_EQ(c.engine->fake()->calls, std::vector<std::string>{"start"});
  EXPECT_TRUE(ui().timer);
}

TEST_F(Setup, DiskCopyArguments) {
  u32 s = addPartitionedDisk(100000, {{0x0C, 2048, 40000}}, 512, "IDE000");
  u32 t1 = addMemoryDisk(100000, 512, "IDE001");
  u32 t2 = addMemoryDisk(200000, 512, "IDE010");
  // The limit reaches the engine as one number, where 0 comes from two different settings: the
  // switch off with a limit of 5 (first row), or the switch on with a limit of 0 (last row). Only
  // the middle row, switched on with 5, passes a 5.
  struct Row {
    u32 retry, verify, gaps, overlap, limitOn, limit;
    u32 expectLimit;
  } rows[] = {
      {1, 1, 1, 0, 0, 5, 0},  // option 28 off: no limit, whatever option 29 says
      {0, 0, 0, 1, 1, 5, 5},
      {1, 0, 1, 1, 1, 0, 0},
  };
  for (const Row& r : rows) {
    c.engine->calls.clear();
    choose(1, static_cast<i32>(s), -1, 1, {{t1, 0xFFFFFFFFu}, {t2, 0xFFFFFFFFu}});
    ui().options[CopyOption::kRetryBadBlocks] = r.retry;
    ui().options[CopyOption::kVerify] = r.verify;
    ui().options[CopyOption::kCopyGaps] = r.gaps;
    ui().options[CopyOption::kOverlappedIo] = r.overlap;
    ui().options[CopyOption::kWriteErrorLimitOn] = r.limitOn;
    ui().options[CopyOption::kWriteErrorLimit] = r.limit;
    // A new list per row, compared by identity further down: the engine must get this very object,
    // and a list left from the row before would fail.
    Ref<TList<AreaInfo>> resize = TList<AreaInfo>::create();
    I::resizeAreas(app()) = resize;
    app().setupCopy();
    const EngineCall& call = only();
    EXPECT_EQ(call.entry, "createMultiCopy");
    EXPECT_EQ(call.bufferSize, 0x80000u);
    EXPECT_EQ(call.retry, r.retry != 0);
    EXPECT_EQ(call.verify, r.verify != 0);
    EXPECT_TRUE(call.overlap);  // overlapped whatever option 0 says
    EXPECT_TRUE(call.noSkip);
    EXPECT_EQ(call.gaps, r.gaps != 0);
    EXPECT_EQ(call.limit, r.expectLimit);
    EXPECT_TRUE(sameObject(call.resize, resize));
    ASSERT_TRUE(call.source);
    EXPECT_TRUE(sameObject(call.source->device, DeviceManager::getDevice(s)));
    EXPECT_EQ(call.source->start, Medium::kWholeDevice);
    ASSERT_EQ(call.targets->count(), 2u);
    // The order of the targets is kept from the choice to the engine: t1 comes first and t2
    // second.
    for (u32 i = 0; i < 2; ++i) {
      Ref<Medium> m = call.targets->get(i);
      Ref<Disk> d = DeviceManager::getDevice(i == 0 ? t1 : t2);
      EXPECT_TRUE(sameObject(m->device, d));
      EXPECT_EQ(m->start, Medium::kWholeDevice);
      // The device's name for the outside resize program.
      EXPECT_EQ(text(m->text), text(d->deviceName()));
    }
  }
}

TEST_F(Setup, PartitionCopyStartsAtThePartitions) {
  u32 s = addPartitionedDisk(100000, {{0x0C, 2048, 40000}, {0x07, 42048, 20000}}, 512, "IDE000");
  u32 t = addPartitionedDisk(100000, {{0x0C, 4096, 40000}}, 512, "IDE001");
  // Source partition 1 and target partition 0 lie at 42048 and 4096. These are sectors of the
  // disk, since the medium's device is not narrowed to the partition; the start alone moves the
  // copy there.
  choose(2, static_cast<i32>(s), 1, 2, {{t, 0}});
  app().setupCopy();
  const EngineCall& call = only();
  EXPECT_EQ(call.entry, "createMultiCopy");
  EXPECT_EQ(call.source->start, 42048u);
  EXPECT_EQ(call.targets->get(0)->start, 4096u);
}

TEST_F(Setup, SourceRangeIsAWindowOverThePartition) {
  u32 s = addPartitionedDisk(100000, {{0x0C, 2048, 40000}}, 512, "IDE000");
  u32 t = addMemoryDisk(100000, 512, "IDE001");
  choose(2, static_cast<i32>(s), 0, 1, {{t, 0xFFFFFFFFu}});
  I::srcRangeSet(app()) = true;
  // Both ends belong to the range, so 100..199 gives 199 - 100 + 1 = 100 blocks, and 1000..1099
  // for the target is just as long.
  I::srcRangeFirst(app()) = 100;
  I::srcRangeLast(app()) = 199;
  I::dstRangeSet(app()) = true;
  I::dstRangeFirst(app()) = 1000;
  I::dstRangeLast(app()) = 1099;
  app().setupCopy();
  const EngineCall& call = only();
  Ref<BlockDevWindow> w = deviceOf(call.source).cast<BlockDevWindow>();
  ASSERT_TRUE(w);
  // The window already carries the offset, so the medium's start is 0. Leaving 2048 here as for a
  // plain partition would add the partition's start twice.
  EXPECT_EQ(call.source->start, 0u);
  EXPECT_EQ(w->blockCount(), 100u);
  // The window's first sector is sector 100 of the partition, 2148 of the disk.
  std::vector<u8> mark(512, 0x77), back(512, 0);
  // The byte pattern goes in through the disk and comes out through the window, which proves the
  // mapping itself: window sector 0 is 2048 + 100 = 2148. Comparing the window's fields alone
  // would not show that reads are shifted.
  Ref<Disk> disk = DeviceManager::getDevice(s);
  ASSERT_EQ(disk->write(2148, 1, mark.data()), 1u);
  ASSERT_EQ(w->read(0, 1, back.data()), 1u);
  EXPECT_EQ(back, mark);
  Ref<BlockDevWindow> tw = deviceOf(call.targets->get(0)).cast<BlockDevWindow>();
  ASSERT_TRUE(tw);
  // The target is a whole disk, so nothing is added to the range's first sector. A windowed target
  // also carries no device name, unlike the plain disk targets of DiskCopyArguments.
  EXPECT_EQ(tw->first(), 1000u);
  EXPECT_EQ(tw->blockCount(), 100u);
  EXPECT_EQ(call.targets->get(0)->start, 0u);
  EXPECT_FALSE(call.targets->get(0)->text);
}

TEST_F(Setup, BackupArgumentsNativeAndHosted) {
  u32 s = addPartitionedDisk(100000, {{0x0C, 2048, 40000}}, 512, "IDE000");
  u32 t1 = addPartitionedDisk(100000, {{0x0C, 2048, 90000}}, 512, "IDE001");
  u32 t2 = addPartitionedDisk(100000, {{0x07, 4096, 90000}}, 512, "IDE010");
  // The larger buffer needs both conditions: hosted and a single target. With two targets the
  // hosted call falls back to 0x80000, the size used natively for one target and for two.
  struct Row {
    bool hosted;
    u32 targets;
    const char* entry;
    u32 buffer;
  } rows[] = {
      {false, 1, "createImage", 0x80000},
      {false, 2, "createImage", 0x80000},
      {true, 1, "createImageW32", 0x200000},
      {true, 2, "createImageW32", 0x80000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.entry) + " " + std::to_string(r.targets));
    c.engine->calls.clear();
    // The start sectors are resolved with the switch off and it is turned on after choose(), so
    // the hosted mode touches just the set-up under test. The reset at the top of the row is
    // needed because the row before may have left it on.
    Sys::setHostedForTest(false);
    std::vector<std::pair<u32, u32>> targets = {{t1, 0}};
    if (r.targets == 2) targets.push_back({t2, 0});
    choose(1, static_cast<i32>(s), -1, 3, targets);
    Sys::setHostedForTest(r.hosted);
    ui().targetImageName = "Monday";
    ui().options[CopyOption::kVerify] = 1;
    // Retry is off while verify, gaps and overlapped transfer are on, so settings passed in the
    // wrong order would show up in the checks below.
    ui().options[CopyOption::kRetryBadBlocks] = 0;
    ui().options[CopyOption::kCopyGaps] = 1;
    ui().options[CopyOption::kOverlappedIo] = 1;
    ui().imageOption = true;
    ui().rawImage = false;
    app().setupCopy();
    const EngineCall& call = only();
    EXPECT_EQ(call.entry, r.entry);
    EXPECT_EQ(call.bufferSize, r.buffer);
    Ref<BackupSettings> b = call.backup;
    ASSERT_TRUE(b);
    EXPECT_EQ(text(b->getName()), "Monday");
    EXPECT_TRUE(b->getVerify());
    EXPECT_FALSE(b->getRetryBadBlocks());
    EXPECT_TRUE(b->getCopyInterPartition());
    EXPECT_TRUE(b->getKeepSwapFiles());
    EXPECT_FALSE(b->getRawImage());
    EXPECT_TRUE(b->getUsedAreasOnly());
    EXPECT_TRUE(b->getOverlapIo());
    EXPECT_EQ(call.source->start, Medium::kWholeDevice);
    // The two entry points take their targets in different forms: the hosted one gets a list of
    // drives, the native one a list of media with start sectors. The starts 2048 and 4096 also
    // show that the second target is not a repeat of the first.
    if (r.hosted) {
      ASSERT_EQ(call.drives->count(), r.targets);
    } else {
      ASSERT_EQ(call.targets->count(), r.targets);
      EXPECT_EQ(call.targets->get(0)->start, 2048u);
      EXPECT_FALSE(call.targets->get(0)->text);  // image targets carry no device name
      if (r.targets == 2) {
        EXPECT_EQ(call.targets->get(1)->start, 4096u);
      }
    }
  }
}

TEST_F(Setup, RestoreArguments) {
  u32 s = addPartitionedDisk(100000, {{0x0C, 2048, 90000}}, 512, "IDE000");
  u32 t = addPartitionedDisk(200000, {{0x0C, 2048, 90000}}, 512, "IDE001");
  // With no element chosen (-1) the image source gets all ones and restores everything. With one
  // chosen, the partition is the low half of the area's tag: 0x500000003 keeps 3 and drops the
  // upper 5.
  struct Row {
    i32 element;
    u64 tag;
    u32 partition;  // what the image source is told to restore
  } rows[] = {{-1, 0, 0xFFFFFFFFu}, {1, 0x500000003ull, 3}};
  for (const Row& r : rows) {
    c.engine->calls.clear();
    ui().sourceImage = namedImage("Week.img");
    ui().sourceImageName = "Week.img";
    choose(3, static_cast<i32>(s), 0, 2, {{t, 0}});
    I::srcElement(app()) = r.element;
    I::srcElementArea(app()).tag = r.tag;
    Ref<TList<AreaInfo>> resize = TList<AreaInfo>::create();
    I::resizeAreas(app()) = resize;
    ui().options[CopyOption::kVerify] = 1;
    ui().options[CopyOption::kOverlappedIo] = 0;
    app().setupCopy();
    const EngineCall& call = only();
    EXPECT_EQ(call.entry, "restoreImage");
    EXPECT_EQ(call.bufferSize, 0x80000u);
    EXPECT_EQ(text(call.restore->getName()), "Week.img");
    EXPECT_TRUE(call.restore->getVerify());
    EXPECT_FALSE(call.restore->getOverlapIo());
    EXPECT_TRUE(sameObject(call.restore->getAreas(), resize));
    Ref<CopySourceImage> image = call.copySource.cast<CopySourceImage>();
    ASSERT_TRUE(image);
    EXPECT_EQ(text(image->name()), "Week.img");
    // This is the start of the volume that holds the image file, partition 0 of the source disk,
    // and not a position inside the image.
    EXPECT_EQ(image->medium()->start, 2048u);
    EXPECT_EQ(image->partition(), r.partition);
    EXPECT_EQ(call.targets->get(0)->start, 2048u);
    EXPECT_EQ(text(call.targets->get(0)->text), "IDE001");
  }
}

TEST_F(Setup, TheSetUpLogNamesTheLumoraFlag) {
  u32 s = addMemoryDisk(5000, 512, "IDE000");
  u32 t = addMemoryDisk(6000, 512, "IDE001");
  // In these rows lumora is false in one case alone: used areas off, gaps on and no resize.
  // Changing any one of the three, as the other rows do, makes it true.
  struct Row {
    u32 used, gaps;
    bool resize;
    const char* line;
  } rows[] = {
      {0, 0, false, "Tarvik copy setup =  imaging = false lumora = true resizeFilesystem = false resizeCopyAll = true"},
      {0, 1, false, "Tarvik copy setup =  imaging = false lumora = false resizeFilesystem = false resizeCopyAll = true"},
      {0, 1, true, "Tarvik copy setup =  imaging = false lumora = true resizeFilesystem = true resizeCopyAll = true"},
      {1, 1, false, "Tarvik copy setup =  imaging = false lumora = true resizeFilesystem = false resizeCopyAll = true"},
  };
  for (const Row& r : rows) {
    choose(1, static_cast<i32>(s), -1, 1, {{t, 0xFFFFFFFFu}});
    ui().options[CopyOption::kUsedAreasOnly] = r.used;
    ui().options[CopyOption::kCopyGaps] = r.gaps;
    I::resizeFs(app()) = r.resize;
    // The capture starts after choose(), so the text holds the output of setupCopy() alone. The
    // search includes the line end, so a line with something added behind the last value does not
    // match.
    StdOutCapture log;
    app().setupCopy();
    std::string all = log.text();
    EXPECT_NE(all.find(std::string(r.line) + "\r\n"), std::string::npos) << all;
  }
}

TEST_F(Setup, VerifyOfAShadowCopyIsRefusedOnceThenTheCopyGoesOnWithout) {
  u32 s = addMemoryDisk(5000, 512, "IDE000");
  u32 t = addMemoryDisk(6000, 512, "IDE001");
  choose(1, static_cast<i32>(s), -1, 1, {{t, 0xFFFFFFFFu}});
  I::shadowSource(app()) = true;
  ui().options[CopyOption::kVerify] = 1;
  // The dialog's answer runs the same set-up again. That does not end in a second refusal because
  // the first pass has already set the verify option to 0 before the dialog is answered.
  ui().answers["openOptionConflictDialog"] = [](TarvikApp& a) { a.setupCopy(); };
  app().setupCopy();
  EXPECT_TRUE(c.engine->calls.empty());
  EXPECT_FALSE(I::task(app()));
  EXPECT_EQ(ui().options[CopyOption::kVerify], 0u);
  ui().answer(app());
  EXPECT_EQ(only().entry, "createMultiCopy");
  EXPECT_FALSE(only().verify);
}

TEST_F(Setup, AccessFlagsFollowTheOptions) {
  // The third argument is the set of flags the device supports and the fourth the set that is on
  // at first. Starting the source with 0x2 and 0x100 proves that setting the flags also clears
  // what the options leave off.
  Ref<scanfx::FlagDev> sdev = scanfx::FlagDev::create(512, 5000, 0xFFFFFFFFu, 0x2 | 0x100);
  Ref<scanfx::FlagDev> tdev = scanfx::FlagDev::create(512, 6000, 0xFFFFFFFFu, 0x1);
  u32 s = DeviceManager::addDevice(Disk::create(Ref<BlockDev>(sdev), S("IDE000")));
  u32 t = DeviceManager::addDevice(Disk::create(Ref<BlockDev>(tdev), S("IDE001")));
  choose(1, static_cast<i32>(s), -1, 1, {{t, 0xFFFFFFFFu}});
  // Source: bits 0x1 and 0x1000000 on, the rest off; targets: 0x4 and 0x200 on.
  for (u32 k = 0; k < 7; ++k) {
    // Options 9 to 15 belong to the source and 17 to 23 to the targets, in the same order of
    // flags. So k = 0 and 6 are 0x1 and 0x1000000, and k = 2 and 4 are 0x4 and 0x200.
    ui().options[9 + k] = (k == 0 || k == 6) ? 1 : 0;
    ui().options[17 + k] = (k == 2 || k == 4) ? 1 : 0;
  }
  app().setupCopy();
  EXPECT_EQ(sdev->flags(), 0x1u | 0x1000000u);
  EXPECT_EQ(tdev->flags(), 0x4u | 0x200u);
}

TEST_F(Setup, AJobThatCouldNotBeSetUpWritesNothingAndEndsWithTheErrorDialog) {
  Ref<scanfx::FlagDev> sdev = scanfx::FlagDev::create(512, 5000, 0xFFFFFFFFu, 0);
  Ref<scanfx::FlagDev> tdev = scanfx::FlagDev::create(512, 6000, 0xFFFFFFFFu, 0);
  u32 s = DeviceManager::addDevice(Disk::create(Ref<BlockDev>(sdev), S("IDE000")));
  u32 t = DeviceManager::addDevice(Disk::create(Ref<BlockDev>(tdev), S("IDE001")));
  // The engine fails in two ways: it returns a task that carries an error code, or no task at all.
  // The second has no code to show, so the set-up reports 80001005 itself. The dialog's other two
  // numbers are the source and target kinds.
  struct Row {
    u32 dstKind;
    bool noTask;
    u32 code;
    std::string dialog;
  } rows[] = {
      {1, false, 0x80001004, "openCopyErrorDialog(80001004,1,1)"},
      {1, true, 0, "openCopyErrorDialog(80001005,1,1)"},
      {3, false, 0x80001002, "openCopyErrorDialog(80001002,1,3)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dialog);
    Ref<FakeTask> failed = newFakeTask();
    failed->code = r.code;
    failed->finished = false;  // a failed job that never says it has finished
    c.engine->task = Ref<CopyTask>(failed);
    c.engine->noTask = r.noTask;
    ui().dialogs.clear();
    // The count is taken before the set-up and all fourteen flag options are switched on below, so
    // a set-up that touched the devices before looking at the engine's result would raise it.
    u32 calls = sdev->setFlagsCalls() + tdev->setFlagsCalls();
    Sys::setHostedForTest(false);
    choose(1, static_cast<i32>(s), -1, r.dstKind, {{t, r.dstKind == 3 ? 0u : 0xFFFFFFFFu}});
    for (u32 k = 0; k < 7; ++k) ui().options[9 + k] = ui().options[17 + k] = 1;
    app().setupCopy();
    EXPECT_TRUE(failed->calls.empty());  // never started
    EXPECT_EQ(sdev->setFlagsCalls() + tdev->setFlagsCalls(), calls);
    EXPECT_FALSE(ui().timer);
    EXPECT_FALSE(ui().called("showCopyRunning"));
    EXPECT_EQ(ui().dialogs, std::vector<std::string>{r.dialog});
    // The dialog's answer: nothing was written, so neither wipe nor repair is offered.
    ui().answers["openCopyErrorDialog"] = [](TarvikApp& a) { a.finishCheck(); };
    ui().answer(app());
    EXPECT_EQ(ui().dialogs, (std::vector<std::string>{r.dialog, "openCopyStatusReport"}));
    // The boot-record fix-up was never reached: no targets wiped, no step asked for.
    EXPECT_FALSE(app().bootRecordFixup()->targetsWiped());
    EXPECT_FALSE(app().bootRecordFixup()->isRunning());
    EXPECT_EQ(I::report(app())->fixupAsked.count(), 0u);
    EXPECT_FALSE(I::report(app())->copyDone);
    // Without a prepared task, and with noTask off, the fake engine makes a working task of its
    // own again.
    c.engine->task = nullptr;
    c.engine->noTask = false;
  }
}

TEST_F(Setup, HostedDiskTargetsGetSectorZeroClearedBeforeTheStartOnly) {
  Ref<MemBlockDev> m;
  u32 s = addMemoryDisk(5000, 512, "IDE000");
  // A sector size of 4096 tells clearing the whole sector from clearing 512 bytes. The 0xEE
  // filling makes leftover bytes visible.
  u32 t = addMemoryDisk(6000, 4096, "IDE001", &m);
  std::vector<u8> sector(4096, 0xEE), back(4096, 0);
  m->write(0, 1, sector.data());
  choose(1, static_cast<i32>(s), -1, 1, {{t, 0xFFFFFFFFu}});
  // A failed set-up: the target's sector 0 stays.
  Ref<FakeTask> failed = newFakeTask();
  failed->code = 0x80001001;
  c.engine->task = Ref<CopyTask>(failed);
  Sys::setHostedForTest(true);
  app().setupCopy();
  m->read(0, 1, back.data());
  EXPECT_EQ(back, sector);
  // A good one: the whole sector 0 (4096 bytes) is zero before the task starts.
  c.engine->task = nullptr;
  // The choice and the hosted switch still stand from the failed attempt, so the one difference
  // between the two runs is the engine's result. The buffer holds 0xEE from the first read, so
  // zeros in it afterwards come from the disk.
  app().setupCopy();
  Sys::setHostedForTest(false);
  m->read(0, 1, back.data());
  EXPECT_EQ(back, std::vector<u8>(4096, 0));
  EXPECT_EQ(c.engine->fake()->calls, std::vector<std::string>{"start"});
}

TEST_F(Setup, AnImageIsNeverLocked) {
  u32 s = addMemoryDisk(5000, 512, "IDE000");
  u32 t = addPartitionedDisk(100000, {{0x0C, 2048, 90000}}, 512, "IDE001");
  choose(3, static_cast<i32>(s), -1, 3, {{t, 0}});
  Sys::setHostedForTest(true);
  // Both sides images: the set-up at once, without the locking.
  StdOutCapture log;
  // startCopy() is the call that would lock volumes when hosted, so the test enters there and not
  // at setupCopy(). The evidence is the log, in which the locking would leave its name.
  app().startCopy(true, true);
  Sys::setHostedForTest(false);
  EXPECT_EQ(log.text().find("lockVolumesW32"), std::string::npos);
  EXPECT_EQ(c.engine->calls.size(), 1u);
}
