// The disk speed test: ten seconds of sequential reading on a thread of its own, then the result
// in MB/s with bars that project the total for 4, 8 and 16 such devices.
#include "ui/dialogs/speedtest.h"

#include <time.h>

#include <atomic>

#include "app/core/tarvikapp.h"
#include "dialogkinds.h"
#include "lib/gui/core/app.h"
#include "lib/gui/arrange/layouts.h"
#include "speedtest_internal.h"
#include "svc/hid/keys.h"
#include "textio/strconv.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

constexpr u32 kDialogColor = 0xFFFFE1;
constexpr u32 kWarningColor = 0x800000;
// A transfer is 256 blocks whatever the block size, so it moves 128 KiB from a device with
// 512-byte blocks and 1 MiB from one with 4096-byte blocks.
constexpr u32 kTransferBlocks = 256;
// Compared only between transfers, so a run lasts at least this long and overruns by whatever the
// last transfer takes.
constexpr u64 kTestMs = 10000;

Ref<String> text(u32 id) { return uiText(id); }

u64 now() { return Sys::info(0); }

// The next block of a sequential read: the last full stretch before the end is left out, and a
// device of at most two stretches is always read from its start.
u64 nextBlock(u64 block, u64 blockCount) {
  // With 1000 blocks the positions are 0, 256, 512 and then 0 again, because 768 + 256 reaches
  // past the end. From 2^32 blocks on there is no wrap: the position only climbs, and it would
  // take 16777216 transfers to get that far.
  block += kTransferBlocks;
  if ((blockCount >> 32) == 0 && block + kTransferBlocks >= blockCount) block = 0;
  return block;
}

// KiB per second of blocks of that size read in elapsed platform milliseconds.
u32 kibPerSecond(u64 blocks, u32 blockSize, u64 elapsed) {
  // A lock-step test in which no worker started passes 0 here, so this also keeps the division
  // below from failing.
  if (!elapsed) return 0;
  // 2000000 blocks of 512 bytes are 1000000 KiB; read in 10000 ms that gives 100000 KiB/s. The
  // arithmetic is 64-bit, and the result is capped at the largest u32 instead of wrapping.
  const u64 kib = blocks * blockSize / 1024;
  const u64 speed = kib * 1000 / elapsed;
  return speed > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(speed);
}

// A block size of 0 counts as 512, so the memory is never created with no size.
Ref<PMem> transferMemory(u32 blockSize) {
  return PMem::create(kTransferBlocks * (blockSize ? blockSize : 512), true);
}

// Reads one device of a lock-step test: one transfer for every go, one done for every transfer.
class SpeedTestWorker : public Object, public virtual Exec {
 public:
  // Returns null before touching the device when a semaphore can't be had. The error flag is kept
  // as a plain pointer, so the caller has to keep it alive until the worker's thread has ended.
  static Ref<SpeedTestWorker> create(const Ref<PMem>& memory, const Ref<BlockDev>& device,
                                     std::atomic<bool>* error) {
    Ref<SpeedTestWorker> w = makeRef<SpeedTestWorker>();
    if (!w) return nullptr;
    w->memory_ = memory;
    w->device_ = device;
    w->error_ = error;
    w->go_ = Sem::create(0);
    w->done_ = Sem::create(0);
    if (!w->go_ || !w->done_) return nullptr;
    device->setMemory(memory);
    return w;
  }
  // Each go() allows one transfer and has to be matched by one waitDone(), or the counts of the
  // two semaphores drift apart.
  void go() { go_->post(); }
  void waitDone() { done_->wait(); }
  void stop() {
    // The flag is set before the post: the woken worker looks at it at once and would otherwise
    // start another transfer.
    stop_.store(true);
    go_->post();
  }
  u32 blocksRead() const { return static_cast<u32>(blocksRead_.load()); }

  void run() override {
    // Nothing is read before the first go, so a worker that is stopped first goes straight to
    // letting go of the memory.
    go_->wait();
    if (!stop_.load()) {
      u64 block = 0;
      const u64 count = device_->blockCount();
      for (;;) {
        const u32 n = device_->readMem(block, kTransferBlocks, 0);
        block = nextBlock(block, count);
        // Counted before done_ is posted, so the waiting thread finds this transfer in the total.
        // A short read adds only the blocks that arrived and marks the error, but the reading goes
        // on.
        blocksRead_ += n;
        if (n != kTransferBlocks) error_->store(true);
        done_->post();
        if (stop_.load()) break;
        go_->wait();
        // The wait may have been ended by stop() and not by go(), in which case no further
        // transfer may run.
        if (stop_.load()) break;
      }
    }
    // Reached on both paths, with or without a transfer, so the device lets go of the shared
    // memory before the thread ends.
    device_->setMemory(nullptr);
  }

 private:
  Ref<PMem> memory_;
  Ref<BlockDev> device_;
  std::atomic<u64> blocksRead_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool>* error_ = nullptr;
  Ref<Sem> go_;
  Ref<Sem> done_;
};

// The dialog, made on the first test and kept.
Ref<Dialog> gDialog;
Ref<Frame> gFrame;
Ref<Object> gPanel;
Ref<Thd> gJobThread;
// Set by open() before the job's thread starts and cleared by the job once its result panel is in
// place; atomic because waitForSpeedTest polls it without a lock.
std::atomic<bool> gRunning{false};

Ref<Container> panelRoot() {
  Ref<Container> c = Container::create(1, kDialogColor);
  if (!c) return nullptr;
  c->setLayout(VLayout::create());
  c->setInsets(10, 10, 10, 10);
  c->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
  return c;
}

// The content of the dialog: running, no speed or result. The finished kinds close on their
// button and on Escape.
class SpeedTestPanel : public Object, public virtual EventListener {
 public:
  // Made not closable and without a button, so the user can't leave it; the job replaces it when
  // the measurement ends.
  static Ref<SpeedTestPanel> running(const Ref<String>& title) {
    Ref<SpeedTestPanel> p = make(false);
    if (!p) return nullptr;
    p->root_->add(Label::create(title, fontBold(), 0));
    p->root_->add(Spacer::create(Dim(5, 5)));
    p->root_->add(Label::create(text(TextId::kSpeedRunning), fontBold(), 0));
    Ref<Container> empty = Container::create(0);
    if (empty) {
      empty->setLayout(HLayout::create());
      p->root_->add(empty);
    }
    return p;
  }

  static Ref<SpeedTestPanel> noSpeed(const Ref<String>& title) {
    Ref<SpeedTestPanel> p = make(true);
    if (!p) return nullptr;
    p->root_->add(Label::create(title, fontBold(), 0));
    p->root_->add(Spacer::create(Dim(5, 5)));
    for (u32 id : {TextId::kSpeedNone1, TextId::kSpeedNone2, TextId::kSpeedNone3})
      p->root_->add(Label::create(text(id), fontNormal(), 0));
    p->root_->add(Spacer::create(Dim(5, 5)));
    p->addCloseButton();
    return p;
  }

  static Ref<SpeedTestPanel> result(const Ref<String>& title, u32 speed, bool error, u32 devices) {
    Ref<SpeedTestPanel> p = make(true);
    if (!p) return nullptr;
    Ref<Font> bold = fontBold();
    p->root_->add(Label::create(text(TextId::kSpeedHeading), bold, 0));
    p->root_->add(Spacer::create(Dim(5, 10)));
    p->root_->add(Label::create(title, bold, 0));
    p->root_->add(Spacer::create(Dim(5, 10)));
    const u32 titleWidth = bold ? bold->width(title) : 0;
    // The longest bar is as wide as the title but at least 200 pixels, and the rows' figures are
    // aligned to the same width.
    const u32 width = titleWidth > 200 ? titleWidth : 200;
    const u64 n = devices ? devices : 1;
    // Scales the measured total by the number of devices. Two devices with 60000 KiB/s together
    // project to 120000, 240000 and 480000 for 4, 8 and 16. A count of 0 is treated as 1 to keep
    // the division valid.
    const u64 a = u64{speed} * 4 / n, b = u64{speed} * 8 / n, c = u64{speed} * 16 / n;
    // Puts the measured bar on the scale of the 16-device bar: in the example above, 200 * 60000 /
    // 480000 makes 25 pixels, next to 50, 100 and 200. A lock-step run can arrive here with speed
    // 0, hence the check of c.
    const u64 bar0 = c ? u64{width} * speed / c : 0;
    // Sixteen times a 32-bit speed may not fit in 32 bits, so the rows are computed in 64 bits and
    // capped only for display.
    auto clamp32 = [](u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v); };
    const Ref<String> first = cat({text(TextId::kSpeedMeasuredBefore), StrConv::str(devices),
                                   text(devices == 1 ? TextId::kSpeedMeasuredOne : TextId::kSpeedMeasuredSeveral)});
    const struct {
      Ref<String> label;
      u64 speed;
      u64 bar;
    } rows[4] = {{first, speed, bar0},
                 {text(TextId::kSpeedEstimate4), a, width / 4},
                 {text(TextId::kSpeedEstimate8), b, width / 2},
                 {text(TextId::kSpeedEstimate16), c, width}};
    for (const auto& r : rows) {
      p->root_->add(makeSpeedLabel(r.label, clamp32(r.speed), width));
      p->root_->add(Spacer::create(Dim(5, 5)));
      p->root_->add(SpeedBar::create(clamp32(r.bar), 8));
    }
    p->root_->add(Spacer::create(Dim(5, 5)));
    for (u32 id : {TextId::kSpeedResult1, TextId::kSpeedResult2, TextId::kSpeedResult3})
      p->root_->add(Label::create(text(id), fontNormal(), 0));
    if (error) p->root_->add(Label::create(text(TextId::kSpeedReadErrors), fontNormal(), kWarningColor));
    p->root_->add(Spacer::create(Dim(5, 5)));
    p->addCloseButton();
    return p;
  }

  Ref<Container> root() const { return root_; }

  void onEvent(const Ref<Event>& ev) override {
    if (!closable_) return;  // a running test cannot be left: one test at a time
    bool close = ButtonEv::cast(ev) != nullptr;
    if (Ref<KeyEv> key = KeyEv::cast(ev)) {
      // Only the press of Escape counts, not its release, and it is consumed because this panel
      // has dealt with it.
      close = key->id() == KeyEv::kPressed && key->code() == Key::kEscape;
      if (close) key->consume();
    }
    if (Ref<ActiveEv> a = ActiveEv::cast(ev)) close = a->id() == ActiveEv::kCloseRequested;
    if (!close || !gDialog) return;
    // The dialog is hidden and not destroyed, since gDialog serves the next test as well. gPanel
    // still refers to the panel after its frame is emptied, so it survives its own handler.
    gDialog->hide();
    if (gFrame) gFrame->removeAll();
  }

 private:
  static Ref<SpeedTestPanel> make(bool closable) {
    Ref<SpeedTestPanel> p = makeRef<SpeedTestPanel>();
    if (!p) return nullptr;
    p->root_ = panelRoot();
    p->closable_ = closable;
    if (!p->root_) return nullptr;
    p->root_->addListener(p);
    return p;
  }
  void addCloseButton() {
    Ref<Container> buttons = Container::create(0);
    Ref<TextButton> close = StdDialog::create(text(TextId::kSpeedClose));
    if (!buttons || !close) return;
    buttons->setLayout(HLayout::create());
    buttons->add(close);
    // The button reports to the panel itself, so a click arrives in onEvent as a ButtonEv.
    close->addListener(Ref<EventListener>(this));
    root_->add(buttons);
  }

  Ref<Container> root_;
  bool closable_ = false;
};

// Puts a panel in as the dialog's content.
void showPanel(const Ref<SpeedTestPanel>& panel) {
  if (!panel || !gFrame) return;
  // The new panel is held here before the old content goes, and stays held until another one
  // replaces it.
  gPanel = panel;
  gFrame->removeAll();
  gFrame->add(panel->root());
  gFrame->addListener(panel);
  gFrame->layout();
}

// One run: the measurement, then its result panel.
class SpeedTestJob : public Object, public virtual Exec {
 public:
  // A single test reads this disk; a test with several set reads the list below and ignores this
  // one.
  Ref<Disk> device;
  TArray<Ref<Disk>> devices;
  Ref<String> title;
  u32 deviceCount = 1;
  bool several = false;

  void run() override {
    bool error = false;
    // The measurement runs for ten seconds without AppLock, so the dialog can still be drawn; the
    // lock is taken only to exchange the panels.
    const u32 speed = several ? measureSpeedMulti(devices, &error) : measureSpeed(device, &error);
    {
      AppLock lock;
      // Speed 0 gets its own panel only in a single test. A test of several disks shows the result
      // panel even then, with the error line if a read failed.
      Ref<SpeedTestPanel> panel = !several && speed == 0 ? SpeedTestPanel::noSpeed(title)
                                                         : SpeedTestPanel::result(title, speed, error, deviceCount);
      showPanel(panel);
      if (gFrame) gFrame->pack();
      // Cleared last and under the lock, so whoever sees that no test runs also finds the result
      // panel already in place.
      gRunning.store(false);
    }
  }
};

// Shows the running panel, then hands the measurement to a job on its own thread and returns
// without waiting for it. The dialog is created on the first call and reused afterwards.
void open(const Ref<Disk>& first, const TArray<Ref<Disk>>& devices, const Ref<String>& title, bool several) {
  // One test at a time: a test that runs holds the devices' transfer memory.
  if (gRunning.load()) {
    // The new request is dropped; the dialog of the running test is only shown again.
    if (gDialog) gDialog->show();
    return;
  }
  bool made = false;
  if (!gDialog) {
    gDialog = Dialog::create(TarvikApp::getMainFrame(), S("SpeedTest"), 1);
    if (!gDialog) return;
    gFrame = gDialog->frame();
    // Modal: nothing below it starts a second test while this one runs.
    gFrame->setMode(Frame::kModeModal);
    made = true;
  }
  showPanel(SpeedTestPanel::running(title));
  // Position and size are set only when the dialog appears anew, so one that is still open stays
  // where the user has moved it.
  if (made || !gFrame->isVisible()) {
    gFrame->setPosition(200, 30);
    gFrame->pack();
  }
  gDialog->show();

  Ref<SpeedTestJob> job = makeRef<SpeedTestJob>();
  if (!job) return;
  job->device = first;
  job->devices = devices;
  job->title = title;
  job->several = several;
  job->deviceCount = several ? devices.count() : 1;
  Ref<Thd> thread = Thd::create(job);
  if (!thread) return;
  // Set before the start because the job could finish, and clear the flag, before start() returns;
  // setting it afterwards would leave it true for good.
  gRunning.store(true);
  gJobThread = thread;
  if (!thread->start()) gRunning.store(false);
}

}  // namespace

// ---- measuring ----

u32 measureSpeed(const Ref<BlockDev>& device, bool* error) {
  *error = false;
  // No device gives speed 0 without an error.
  if (!device) return 0;
  const u64 start = now();
  const u32 blockSize = device->blockSize();
  Ref<PMem> memory = transferMemory(blockSize);
  if (!memory || !device->setMemory(memory)) {
    *error = true;
    return 0;
  }
  const u64 count = device->blockCount();
  u64 total = 0, block = 0, elapsed = 0;
  do {
    // The body runs before the time is checked, so at least one transfer is made. A short one
    // marks the error but doesn't end the test, and only the blocks that arrived are counted.
    const u32 n = device->readMem(block, kTransferBlocks, 0);
    block = nextBlock(block, count);
    total += n;
    if (n != kTransferBlocks) *error = true;
    // Taken after the transfer, so its blocks and its time both enter the result.
    elapsed = now() - start;
  } while (elapsed < kTestMs);
  device->setMemory(nullptr);
  return kibPerSecond(total, blockSize, elapsed);
}

u32 measureSpeedMulti(const TArray<Ref<Disk>>& devices, bool* error) {
  *error = false;
  // The clock starts here, so creating the workers and their threads counts as part of the test
  // time.
  const u64 start = now();
  // One transfer memory for all, as large as the largest block size needs.
  u32 blockSize = 512;
  for (u32 i = 0; i < devices.count(); ++i)
    if (devices.at(i) && devices.at(i)->blockSize() > blockSize) blockSize = devices.at(i)->blockSize();
  Ref<PMem> memory = transferMemory(blockSize);
  if (!memory) {
    *error = true;
    return 0;
  }
  std::atomic<bool> failed{false};
  TArray<Ref<SpeedTestWorker>> workers;
  TArray<Ref<Thd>> threads;
  for (u32 i = 0; i < devices.count(); ++i) {
    if (!devices.at(i)) continue;
    Ref<SpeedTestWorker> w = SpeedTestWorker::create(memory, devices.at(i), &failed);
    Ref<Thd> t = w ? Thd::create(w) : nullptr;
    if (!t) continue;
    // Worker and thread are appended together, so the same index in both lists belongs to the same
    // device.
    workers.append(w);
    threads.append(t);
  }
  // Only workers whose thread started take part in the cycles; waitDone() on any other would never
  // return.
  TArray<Ref<SpeedTestWorker>> started;
  for (u32 i = 0; i < threads.count(); ++i) {
    if (threads.at(i)->start()) started.append(workers.at(i));
    else failed.store(true);
  }
  // The started workers still wait for their first go, so no device is reading while its memory is
  // attached.
  for (u32 i = 0; i < devices.count(); ++i)
    if (devices.at(i)) devices.at(i)->setMemory(memory);
  u64 elapsed = 0;
  if (started.count()) {
    do {
      const u64 cycle = now();
      // All workers are released before the first is waited for, so the devices read at the same
      // time and the slowest one sets the pace of the cycle.
      for (u32 i = 0; i < started.count(); ++i) started.at(i)->go();
      for (u32 i = 0; i < started.count(); ++i) started.at(i)->waitDone();
      elapsed = cycle - start;
    } while (elapsed < kTestMs);
  }
  u64 total = 0;
  // All are told to stop before any thread is waited for, so they wind down side by side.
  for (u32 i = 0; i < workers.count(); ++i) workers.at(i)->stop();
  // The workers end with the test: none holds a device's memory once it returns.
  for (u32 i = 0; i < threads.count(); ++i) threads.at(i)->wait();
  // Read after the threads have ended, so the counts are final.
  for (u32 i = 0; i < started.count(); ++i) total += started.at(i)->blocksRead();
  // A null entry or a device that got no worker marks the result as well.
  if (started.count() < devices.count()) failed.store(true);
  // A device whose worker never ran lets go of the memory here.
  for (u32 i = 0; i < devices.count(); ++i)
    if (devices.at(i)) devices.at(i)->setMemory(nullptr);
  *error = failed.load();
  return kibPerSecond(total, blockSize, elapsed);
}

// ---- panels ----

Ref<Label> makeSpeedLabel(const Ref<String>& rowText, u32 kibPerSecond, u32 width) {
  Ref<Font> bold = fontBold();
  // Rounds to the nearest MB: 1535 KiB/s shows as 1 and 1536 as 2. The sum is 64-bit so that
  // adding 512 can't overflow near the top of the range.
  const u32 mb = static_cast<u32>((u64{kibPerSecond} + 512) / 1024);
  Ref<String> value = cat({S(" "), formatGrouped(mb), S(" MB/s")});
  const u32 used = bold && rowText ? bold->width(rowText) : 0;
  // A text of 120 pixels in a width of 200 leaves 80 for the figure; a wider text leaves 0 instead
  // of wrapping around.
  const u32 room = used < width ? width - used : 0;
  return Label::create(cat({rowText, padText(value, bold, room, true)}), bold, 0);
}

Ref<SpeedBar> SpeedBar::create(u32 width, u32 height, u32 fill, u32 light, u32 dark) {
  Ref<SpeedBar> b(new (std::nothrow) SpeedBar());
  if (!b) return nullptr;
  b->width_ = width;
  b->height_ = height;
  b->fill_ = fill;
  b->light_ = light;
  b->dark_ = dark;
  return b;
}

void SpeedBar::paintContent(Graphics& g) {
  // Paints the size the layout gave it, which may differ from the width and height it was created
  // with.
  const i32 w = size().w, h = size().h;
  if (w <= 0 || h <= 0) return;
  g.fill(Rect(1, 1, w - 2, h - 2), fill_);
  g.hline(0, 0, w, light_);
  g.vline(0, 0, h, light_);
  // The dark edges come last and so own the top right and bottom left corners.
  g.hline(0, h - 1, w, dark_);
  g.vline(w - 1, 0, h, dark_);
}

void SpeedBar::describe(Description& d) {
  Comp::describe(d);
  d.kind = "SpeedBar";
  // Reports the width asked for at creation, not the one laid out.
  d.value = static_cast<i32>(width_);
}

// ---- opening ----

void openSpeedTest(const Ref<Disk>& device, const Ref<String>& title) {
  open(device, TArray<Ref<Disk>>(), title, false);
}

void openMultiSpeedTest(const TArray<Ref<Disk>>& devices, const Ref<String>& title) {
  // A disk chosen through several of its partitions is read once.
  TArray<Ref<Disk>> distinct;
  for (u32 i = 0; i < devices.count(); ++i) {
    // Null entries count as seen and are dropped. The first appearance decides the order: A, B, A,
    // null becomes A, B, and the projection then reckons with two devices.
    bool seen = !devices.at(i);
    for (u32 k = 0; k < distinct.count() && !seen; ++k) seen = sameObject(distinct.at(k), devices.at(i));
    if (!seen) distinct.append(devices.at(i));
  }
  open(distinct.count() ? distinct.at(0) : nullptr, distinct, title, true);
}

Ref<Dialog> speedTestDialog() { return gDialog; }
bool speedTestRunning() { return gRunning.load(); }

bool waitForSpeedTest(u32 realMs) {
  // Counts 5 ms for each sleep instead of reading a clock. The caller must not hold AppLock,
  // because the job needs it to finish; with a limit of 0 this only tells whether a test runs.
  for (u32 waited = 0; gRunning.load(); waited += 5) {
    if (waited >= realMs) return false;
    struct timespec ts = {0, 5000000};
    nanosleep(&ts, nullptr);
  }
  return true;
}
