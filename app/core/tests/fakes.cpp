/*
 * Stands in for the engine and the windows around a TarvikApp: it records what the controller asks
 * for and hands back what a test prepared. The engine factories pack their arguments into an
 * EngineCall and pass it to one helper, which logs the call and picks the answer. Dialog openers
 * meet in open(), which keeps a history and a queue; FakeUi::answer() later drains the queue and
 * runs the test's callbacks on the controller. Controller wires both fakes to the app through the
 * global theApp, and the disk helpers at the end fill the device list that its destructor resets.
 */
#include "fakes.h"

#include <cstdlib>
#include <cstring>

#include "disk/mbr.h"
#include "engine/store/ImageReader.h"
#include "lib/gui/core/app.h"
#include "svc/disk/devices.h"
#include "textio/stdio.h"

// A null string gives "(null)" and an empty one gives "", so recorded entries keep the two apart.
std::string text(const Ref<String>& s) { return s ? std::string(s->chars(), s->length()) : std::string("(null)"); }

// ---- FakeEngine ----

Ref<FakeTask> newFakeTask() {
  Ref<FakeTask> t = makeRef<FakeTask>();
  if (!t) std::abort();  // a test without memory
  return t;
}

// The task is made on first use and then kept, so a test can set counters here before the
// controller asks for a copy and the factory hands out that same object.
Ref<FakeTask> FakeEngine::fake() {
  if (!task) task = Ref<CopyTask>(newFakeTask());
  return task.cast<FakeTask>();
}

// The call is logged before noTask is looked at, so a refused call still shows in calls. fake() is
// called only to fill task; its result is not needed. Successive calls return the same task, so a
// second copy starts with the counters the first one left unless the test replaces task.
Ref<CopyTask> FakeEngine::answer(const EngineCall& c) {
  calls.push_back(c);
  if (noTask) return nullptr;
  fake();
  return task;
}

Ref<CopyTask> FakeEngine::createMultiCopy(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                                          u32 bufferSize, bool retry, bool verify, bool overlap,
                                          const Ref<TList<AreaInfo>>& resize, bool noSkip, bool gaps, u32 limit) {
  EngineCall c;
  c.entry = "createMultiCopy";
  c.source = source;
  c.targets = targets;
  c.bufferSize = bufferSize;
  c.retry = retry;
  c.verify = verify;
  c.overlap = overlap;
  c.resize = resize;
  c.noSkip = noSkip;
  c.gaps = gaps;
  c.limit = limit;
  return answer(c);
}

namespace {
// The buffer size is copied out of the settings so that tests find it in the same field as for
// createMultiCopy. Null settings give 0.
EngineCall backupCall(const char* entry, const Ref<Medium>& source, const Ref<BackupSettings>& settings) {
  EngineCall c;
  c.entry = entry;
  c.source = source;
  c.backup = settings;
  c.bufferSize = settings ? settings->getBufferSize() : 0;
  return c;
}
}  // namespace

Ref<CopyTask> FakeEngine::createImage(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                                      const Ref<BackupSettings>& settings) {
  EngineCall c = backupCall("createImage", source, settings);
  c.targets = targets;
  return answer(c);
}

// Targets are drive numbers in this form, so drives is filled and targets stays null.
Ref<CopyTask> FakeEngine::createImageW32(const Ref<Medium>& source, const Ref<TList<u32>>& drives,
                                         const Ref<BackupSettings>& settings) {
  EngineCall c = backupCall("createImageW32", source, settings);
  c.drives = drives;
  return answer(c);
}

Ref<CopyTask> FakeEngine::restoreImage(const Ref<CopySource>& source, const Ref<TList<Ref<Medium>>>& targets,
                                       const Ref<RestoreSettings>& settings) {
  EngineCall c;
  c.entry = "restoreImage";
  // The source goes into copySource because it is not a Medium; the source field stays null for a
  // restore.
  c.copySource = source;
  c.targets = targets;
  c.restore = settings;
  c.bufferSize = settings ? settings->getBufferSize() : 0;
  return answer(c);
}

Ref<TList<AreaInfo>> FakeEngine::analyzeDeviceAreas(const Ref<Medium>& medium) {
  // A null medium is logged as start 0, so "device:0" stands for both a null medium and one that
  // starts at sector 0.
  analyses.push_back("device:" + std::to_string(medium ? medium->start : 0));
  return deviceAreas;
}

Ref<TList<AreaInfo>> FakeEngine::analyzeImageAreas(const Ref<Medium>& medium, const Ref<String>& name) {
  // A medium that starts at 2048 with the name "a.img" is logged as "image:2048:a.img".
  analyses.push_back("image:" + std::to_string(medium ? medium->start : 0) + ":" + text(name));
  return imageAreas;
}

Ref<TList<AreaInfo>> FakeEngine::analyzeImageAreasW32(u32 drive, const Ref<String>& name) {
  analyses.push_back("imageW32:" + std::to_string(drive) + ":" + text(name));
  // Both image analyses share one prepared list; only the logged prefix tells which was asked.
  return imageAreas;
}

namespace {
// A copy source that tells what it was made of.
class FakeImageSource : public Object, public virtual CopySourceImage {
 public:
  FakeImageSource(const Ref<Medium>& m, u32 drive, const Ref<String>& name) : medium_(m), drive_(drive), name_(name) {}
  u32 kind() override { return kCopySourceImage; }
  // kind(), asDevice() and asImage() have to agree, since a caller may choose its path by either
  // one.
  Ref<CopySourceDevice> asDevice() override { return nullptr; }
  Ref<CopySourceImage> asImage() override { return Ref<CopySourceImage>(this); }
  // The table answers fit together: no table, no partitions, a null entry for every index and
  // signature 0.
  bool hasPartitionTable() override { return false; }
  u32 partitionCount() override { return 0; }
  const MbrEntry* partitionEntry(u32) override { return nullptr; }
  u32 diskSignature() override { return 0; }
  u32 sectorSize() override { return 512; }
  Ref<TList<AreaInfo>> areas() override { return nullptr; }
  Ref<String> name() override { return name_; }
  u32 driveNumber() override { return drive_; }
  Ref<Medium> medium() override { return medium_; }
  void setPartition(u32 p) override { partition_ = p; }
  u32 partition() override { return partition_; }
  Ref<ImageReader> reader() override { return nullptr; }

 private:
  Ref<Medium> medium_;
  u32 drive_;
  Ref<String> name_;
  // This value is returned until setPartition() is called, so a test can tell an untouched source
  // from one set to partition 0.
  u32 partition_ = 0x12345678u;
};
}  // namespace

Ref<CopySource> FakeEngine::createDeviceSource(const Ref<Medium>& medium) {
  // Device sources come from the real CopySourceDevice, unlike the image sources below. None of
  // the three source factories is logged.
  return Ref<CopySource>(CopySourceDevice::create(medium));
}

Ref<CopySource> FakeEngine::createImageSource(const Ref<Medium>& medium, const Ref<String>& name) {
  // An image reached through a medium gets drive 0xFFFFFFFF; the W32 form does the reverse, with a
  // real drive number and a null medium.
  return Ref<CopySource>(makeRef<FakeImageSource>(medium, 0xFFFFFFFFu, name));
}

Ref<CopySource> FakeEngine::createImageSourceW32(u32 drive, const Ref<String>& name) {
  return Ref<CopySource>(makeRef<FakeImageSource>(nullptr, drive, name));
}

namespace {
// Only the name carries information. getSizes() returns false and date() returns nothing, and both
// leave the caller's buffers untouched, so a caller must not read them without setting them first.
class NamedImage : public Object, public virtual ImageDescriptor {
 public:
  explicit NamedImage(const char* n) : name_(S(n)) {}
  Ref<String> name() override { return name_; }
  u64 totalSize() override { return 0; }
  u32 sourceKind() override { return 1; }
  bool isCompressed() override { return false; }
  void date(u32*) override {}
  u64 diskSize(u32) override { return 0; }
  bool hasFlaggedStream() override { return false; }
  bool getSizes(u64*, u64*, u64*) override { return false; }
  bool isRawImage() override { return false; }
  bool isComplete() override { return true; }

 private:
  Ref<String> name_;
};
}  // namespace

Ref<ImageDescriptor> namedImage(const char* name) { return Ref<ImageDescriptor>(makeRef<NamedImage>(name)); }

// ---- FakeUi ----

void FakeUi::build(const Ref<TarvikApp>&) { calls.push_back("build"); }

bool FakeUi::setStep(u32 s) {
  calls.push_back("setStep(" + std::to_string(s) + ")");
  step = s;
  return true;
}

// The kinds are logged only: getCopyKinds() goes on answering the test's sourceKind and
// targetKind. Kinds 1 and 2 with several set give "setCopyKinds(1,2,1)".
void FakeUi::setCopyKinds(u32 s, u32 t, bool several) {
  calls.push_back("setCopyKinds(" + std::to_string(s) + "," + std::to_string(t) + "," + (several ? "1" : "0") + ")");
}

bool FakeUi::validateImageTarget(const Ref<BlockDev>&, u32* code) {
  *code = imageTargetCode;
  // The code has been stored by now even when the answer is true, so code must not be null.
  return imageTargetOk;
}

void FakeUi::startDriveInfo(const Ref<BlockDev>& d) {
  driveInfoDevice = d;
  calls.push_back("startDriveInfo");
}

void FakeUi::setOption(u32 id, u32 v) {
  // Ids from kCount up are ignored, in step with getOption(), which answers 0 for them.
  if (id < CopyOption::kCount) options[id] = v;
}

void FakeUi::setOptionEnabled(u32 id, bool e) {
  if (id < CopyOption::kCount) enabled[id] = e;
}

void FakeUi::setProgressRowText(u32 r, const Ref<String>& t) {
  // The comma keeps both assignments under the one condition; split into two statements without
  // braces, the second would write past the array for r of 8 or more.
  if (r < 8) rowText[r] = text(t), rowCleared[r] = false;
}

void FakeUi::setProgressRowNumber(u32 r, u64 v) {
  if (r < 8) rowNumber[r] = v, rowCleared[r] = false;
}

void FakeUi::clearProgressRow(u32 r) {
  // The flag tells a cleared row from one that was never written, as both have empty text and
  // number 0.
  if (r < 8) rowText[r].clear(), rowNumber[r] = 0, rowCleared[r] = true;
}

void FakeUi::setSourceSeveral(const Ref<String>& a, const Ref<String>& b, const Ref<String>& c) {
  // The prefix names the setter that wrote last, so one string holds the whole panel state, such
  // as "several:a|b|c".
  source = "several:" + text(a) + "|" + text(b) + "|" + text(c);
}

void FakeUi::setSourcePartition(const Ref<String>& a, const Ref<String>& b) {
  source = "partition:" + text(a) + "|" + text(b);
}

void FakeUi::setTargetSeveral(const Ref<String>& a, const Ref<String>& b, const Ref<String>& c) {
  target = "several:" + text(a) + "|" + text(b) + "|" + text(c);
}

void FakeUi::setTargetPartition(const Ref<String>& a, const Ref<String>& b) {
  target = "partition:" + text(a) + "|" + text(b);
}

// dialogs is the lasting history that opened() and count() search; pending_ holds what answer()
// has yet to handle.
void FakeUi::open(const std::string& name) {
  dialogs.push_back(name);
  pending_.push_back(name);
}

// The listener is dropped here and in the other openers: a test answers by a callback on the
// TarvikApp, not through the listener.
void FakeUi::openCopyConfirmDialog(const Ref<Frame>&, const Ref<DialogResultListener>&, const CopyConfirmValues& v) {
  confirm = v;
  open("openCopyConfirmDialog");
}

void FakeUi::openAbortQuestion(const Ref<Frame>&, const Ref<DialogResultListener>&, bool several) {
  open(std::string("openAbortQuestion(") + (several ? "several" : "one") + ")");
}

void FakeUi::openCopyErrorDialog(const Ref<Frame>&, u32 code, u32 s, u32 t) {
  char b[80];
  // The code is in upper-case hex without a prefix and the other two are decimal: 26, 1, 0 gives
  // "openCopyErrorDialog(1A,1,0)". The longest result is 51 characters, so it fits the buffer.
  std::snprintf(b, sizeof b, "openCopyErrorDialog(%X,%u,%u)", code, s, t);
  open(b);
}

void FakeUi::openImageTargetErrorDialog(const Ref<Frame>&, u32 code) {
  open("openImageTargetErrorDialog(" + std::to_string(code) + ")");
}

void FakeUi::openSourceLockFailedDialog(const Ref<Frame>&, const Ref<String>& letters, bool usedAreas, u32 s,
                                        u32 t) {
  // letters must not be null here, as it is read directly and not through text(). The flag prints
  // as 0 or 1, as in "openSourceLockFailedDialog(C,1,0,2)".
  open(std::string("openSourceLockFailedDialog(") + letters->chars() + "," + std::to_string(usedAreas) + "," +
       std::to_string(s) + "," + std::to_string(t) + ")");
}

void FakeUi::openTargetLockFailedDialog(const Ref<Frame>&, const Ref<String>& letters) {
  open(std::string("openTargetLockFailedDialog(") + letters->chars() + ")");
}

void FakeUi::openScanWaitDialog(const Ref<Frame>&, const Ref<ScanListener>& c) {
  scanContinuation = c;
  open("openScanWaitDialog");
}

void FakeUi::openPartitionHandlingDialog(const Ref<Frame>&, const Ref<TList<AreaInfo>>& a, const TArray<u64>& sizes,
                                         u32 count) {
  // Only the count becomes part of the logged name; the lists are kept in fields that the next
  // opening overwrites.
  handlingAreas = a;
  handlingSizes = sizes;
  open("openPartitionHandlingDialog(" + std::to_string(count) + ")");
}

void FakeUi::openElementChoiceDialog(const Ref<Frame>&, const Ref<TList<AreaInfo>>& a, const Ref<ElementChoiceListener>&) {
  choiceAreas = a;
  open("openElementChoiceDialog");
}

u32 FakeUi::answer(TarvikApp& app) {
  u32 n = 0;
  while (!pending_.empty()) {
    std::string name = pending_.front();
    // The entry is copied and removed before its callback runs, because the callback may open
    // further dialogs and so change pending_. The loop tests the queue again each time, so those
    // are handled in the same call.
    pending_.erase(pending_.begin());
    // Without a parenthesis find() gives npos and substr() returns the whole name.
    std::string base = name.substr(0, name.find('('));
    auto it = answers.find(name);
    // The full name wins over the bare one: an answer for "openAbortQuestion(several)" is taken
    // before one for "openAbortQuestion".
    if (it == answers.end()) it = answers.find(base);
    // A dialog without an answer leaves the queue uncounted, so an answer registered afterwards
    // does not reach it.
    if (it == answers.end()) continue;
    it->second(app);
    ++n;
  }
  return n;
}

bool FakeUi::opened(const std::string& name) const { return count(name) > 0; }

u32 FakeUi::count(const std::string& name) const {
  u32 n = 0;
  // "openAbortQuestion" counts both variants, while "openAbortQuestion(one)" counts just that one.
  // A name logged without arguments meets both tests but adds one.
  for (const std::string& d : dialogs)
    if (d == name || d.substr(0, d.find('(')) == name) ++n;
  return n;
}

// The whole entry is compared, arguments included: after setStep(2), "setStep(2)" is found and
// "setStep" is not.
bool FakeUi::called(const std::string& call) const {
  for (const std::string& c : calls)
    if (c == call) return true;
  return false;
}

// ---- the controller with fakes ----

Controller::Controller(const Ref<EnginePort>& realEngine) {
  // All four ports are the same object, so calls keeps the order of operations across window,
  // wizard and side panel.
  WindowPorts ports{Ref<WindowPort>(ui), Ref<WizardPort>(ui), Ref<SidePanelPort>(ui), Ref<DialogPort>(ui)};
  app = makeRef<TarvikApp>(ports, realEngine ? realEngine : Ref<EnginePort>(engine));
  // Set before build() and resetWizard() run, so code that reaches the controller through the
  // global finds this one.
  theApp = app;
  TarvikAppInspector::report(*app) = CopyReport::create();
  ui->build(app);
  app->resetWizard();
  // Drops the entries that building and resetting made, so a test sees its own calls only. Other
  // recorded fields, such as step, keep what the reset wrote.
  ui->calls.clear();
}

Controller::~Controller() {
  // A continuation the fake kept holds the controller, which holds the fake.
  if (ui) ui->scanContinuation = nullptr;
  // theApp is global, so it would otherwise outlast this controller and be met by the next test.
  theApp = nullptr;
  DeviceManager::reset();
}

// ---- the log ----

StdOutCapture::StdOutCapture() : out_(MemOutStrm::create()) { StdIO::stdOut(Ref<OutStrm>(out_)); }
StdOutCapture::~StdOutCapture() { StdIO::stdOut(nullptr); }
std::string StdOutCapture::text() const {
  std::vector<u8> b = out_->bytes();
  return std::string(b.begin(), b.end());
}

// ---- disks ----

u32 addMemoryDisk(u64 blocks, u32 blockSize, const char* name, Ref<MemBlockDev>* device) {
  Ref<MemBlockDev> m = MemBlockDev::create(blockSize, blocks);
  // The caller's handle shares the device with the disk, so a test can look at the blocks after a
  // copy.
  if (device) *device = m;
  return DeviceManager::addDevice(Disk::create(Ref<BlockDev>(m), S(name)));
}

u32 addPartitionedDisk(u64 blocks, std::initializer_list<std::tuple<u8, u32, u32>> entries, u32 blockSize,
                       const char* name, Ref<MemBlockDev>* device) {
  Ref<MemBlockDev> m = MemBlockDev::create(blockSize, blocks);
  // The sector starts as zeros, so unused slots and the entry bytes not set below stay 0.
  // blockSize must be at least 512 for the signature to fit.
  std::vector<u8> sector(blockSize, 0);
  u32 slot = 0;
  for (const auto& [type, start, count] : entries) {
    // The table starts at byte 446 with 16 bytes an entry, so slot 1 begins at 462. Four entries
    // end at 510, where the signature starts, so entries must hold no more than four.
    u8* e = sector.data() + 446 + 16 * slot++;
    e[4] = type;
    // Start and count are copied in the machine's byte order, which matches the little-endian
    // table on a little-endian host.
    std::memcpy(e + 8, &start, 4);
    std::memcpy(e + 12, &count, 4);
  }
  sector[510] = 0x55;
  sector[511] = 0xAA;
  // Written before Disk::create() so that the table is already on the device when the disk is made
  // over it.
  m->write(0, 1, sector.data());
  if (device) *device = m;
  return DeviceManager::addDevice(Disk::create(Ref<BlockDev>(m), S(name)));
}
