/*
 * Builds the wizard page (header, content, button bar) and switches it between five steps: copy
 * type 0, source 1, target 2, options 3, copy 4. setStep() swaps the component in the content
 * area; the Back, Next, Start and close buttons only report to the WizardListener, which decides
 * what follows. The kinds held by chooser_ determine which source or target screen most getters
 * and setters talk to. Those screens exist from the first entry to step 1 until releaseScreens(),
 * hence the null checks. Options and progress values are forwarded to two screens made once in
 * build().
 */
#include "ui/wizard/copywizard.h"

#include <string>

#include "app/core/tarvikapp.h"
#include "app/host.h"
#include "sizehints.h"
#include "lib/gui/arrange/layouts.h"
#include "svc/hid/keys.h"
#include "ui/base/helpviewer.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

constexpr u32 kPageBlue = 0x306090;
constexpr u32 kWhite = 0xFFFFFF;

bool isDisk(u32 kind) { return kind == 1; }
bool isPartition(u32 kind) { return kind == 2; }

// The image button of the header: normal, pressed, under the mouse, pressed under the mouse, and
// the same again for the focused button.
Ref<ImageButton> headerButton(const char* name) {
  std::string base(name);
  // The focused half repeats the under-the-mouse pictures, so a focused button looks the same with
  // and without the mouse over it.
  const char* suffixes[8] = {".gif", "-p.gif", "-m.gif", "-mp.gif", "-m.gif", "-mp.gif", "-m.gif", "-mp.gif"};
  Ref<TVector<Ref<Image>>> images = TVector<Ref<Image>>::create();
  for (const char* s : suffixes) images->append(resourceImage((base + s).c_str()));
  return ImageButton::create(images, 7);
}

// Hands the drive-information worker's notification to the wizard without the worker keeping
// the wizard alive (the wizard keeps the worker, through its target image screen too).
class DriveInfoRelay : public Object, public virtual DriveInfoListener {
 public:
  explicit DriveInfoRelay(const Ref<DriveInfoListener>& target) : target_(target) {}
  void driveInfoReady() override {
    // If the wizard is gone when the worker finishes, lock() gives null and the notification is
    // dropped.
    if (Ref<DriveInfoListener> t = target_.lock()) t->driveInfoReady();
  }

 private:
  WeakRef<DriveInfoListener> target_;
};

}  // namespace

Ref<CopyWizard> CopyWizard::create(const Ref<WizardListener>& listener) {
  Ref<CopyWizard> w(new (std::nothrow) CopyWizard());
  if (!w) return nullptr;
  // onEvent() has to lock listener_ for each event, so the wizard does not keep the listener
  // alive; its owner must.
  w->listener_ = listener;
  w->step_ = 0;
  w->build();
  return w;
}

CopyWizard::~CopyWizard() = default;

void CopyWizard::build() {
  page_ = Container::create(1, kPageBlue, kWhite, 12);
  page_->setLayout(VLayout::create());
  page_->setInsets(10, 11, 10, 11);
  page_->setGaps(0, 6);
  page_->setStretch(1);
  page_->setSizeHint(fullWidthHint());
  header_ = buildHeader();
  // Creates content_, so it has to run before the chooser is added to it below.
  setup();
  buttonBar_ = buildButtons();
  page_->add(header_);
  page_->add(content_);
  page_->add(buttonBar_);
  // Step 0 is put in place by hand, because setStep(0) returns at once while step_ is already 0.
  chooser_ = CopyTypeChooser::create();
  content_->add(chooser_);
  // Both are made here and not with the other screens, so options and progress values can be set
  // at any step and survive releaseScreens().
  options_ = OptionsScreen::create();
  progress_ = ProgressPanel::create();
  step_ = 0;
  page_->addListener(Ref<EventListener>(this));
}

Ref<Comp> CopyWizard::buildHeader() {
  Ref<Comp> header = Comp::create();
  header->setLayout(HLayout::create());
  header->setGaps(10, 0);
  header->setAlign(Comp::kAlignLeft, Comp::kAlignMiddle);
  stepImage_ = ImageField::create(resourceImage("harddisk32.gif"));
  titleLabel_ = Label::create(uiText(TextId::kWizardCopyType), fontLarge(), kWhite);
  helpButton_ = headerButton("bthelp");
  closeButton_ = headerButton("btclose");
  Ref<EventListener> self(this);
  helpButton_->addListener(self);
  closeButton_->addListener(self);
  header->add(stepImage_);
  header->add(titleLabel_);
  header->add(Filler::create(0, Dim(40, 4)));
  header->add(helpButton_);
  header->add(closeButton_);
  return header;
}

void CopyWizard::setup() {
  content_ = Comp::create();
  content_->setStretch(1);
}

Ref<Container> CopyWizard::buildButtons() {
  Ref<Container> bar = Container::create(0, kWhite);
  bar->setLayout(HLayout::create());
  bar->setGaps(10, 0);
  bar->setAlign(Comp::kAlignRight, Comp::kAlignMiddle);
  backButton_ = TextButton::create(uiText(TextId::kWizardBack));
  startButton_ = TextButton::create(uiText(TextId::kWizardStart));
  nextButton_ = TextButton::create(uiText(TextId::kWizardNext));
  Ref<EventListener> self(this);
  // The list gives the order on the bar. Start shows at step 4 only and Next at the steps before
  // it, so the two do not appear together.
  for (const Ref<TextButton>& b : {backButton_, startButton_, nextButton_}) {
    b->addListener(self);
    bar->add(b);
  }
  backButton_->setVisible(false);
  startButton_->setVisible(false);
  return bar;
}

Ref<String> CopyWizard::emptyText(u32 step) {
  (void)step;
  return S("");
}

Ref<Comp> CopyWizard::component() { return page_; }

u32 CopyWizard::getStep() { return step_; }

void CopyWizard::createScreens() {
  Ref<SelectionListener> self(this);
  // Runs on each entry to step 1, also when the user comes back from step 2. Existing drive and
  // partition screens are kept as they are, while image screens are reset. The target screens are
  // made here too, so they are ready for step 2 and for calls such as setTargetDevice() before it.
  if (!sourceDrive_) sourceDrive_ = DriveScreen::create(self, false);
  if (!sourcePartition_) sourcePartition_ = PartitionScreen::create(self, false);
  if (!targetDrive_) targetDrive_ = DriveScreen::create(self, true);
  if (!targetPartition_) targetPartition_ = PartitionScreen::create(self, true);
  if (sourceImage_) sourceImage_->reset();
  else sourceImage_ = ImageScreen::create(self, false);
  if (targetImage_) targetImage_->reset();
  else targetImage_ = ImageScreen::create(self, true);
}

Ref<Comp> CopyWizard::screenOf(bool target, u32 kind) {
  // Every kind besides 1 and 2 ends at the image screen, here and in the methods below. Null means
  // that the screen has not been made or was released.
  if (isDisk(kind)) {
    Ref<DriveScreen> s = target ? targetDrive_ : sourceDrive_;
    return s ? s->component() : nullptr;
  }
  if (isPartition(kind)) {
    Ref<PartitionScreen> s = target ? targetPartition_ : sourcePartition_;
    return s ? s->component() : nullptr;
  }
  Ref<ImageScreen> s = target ? targetImage_ : sourceImage_;
  return s ? s->component() : nullptr;
}

bool CopyWizard::screenAllowsNext(bool target, u32 kind) {
  // A list screen opens Next as soon as it has a row that can be chosen, while an image screen
  // needs a valid selection. A missing screen keeps Next disabled.
  if (isDisk(kind)) {
    Ref<DriveScreen> s = target ? targetDrive_ : sourceDrive_;
    return s && s->hasSelectableRow();
  }
  if (isPartition(kind)) {
    Ref<PartitionScreen> s = target ? targetPartition_ : sourcePartition_;
    return s && s->hasSelectableRow();
  }
  Ref<ImageScreen> s = target ? targetImage_ : sourceImage_;
  return s && s->hasValidSelection();
}

i32 CopyWizard::sideDevice(bool target, u32 kind) {
  if (isDisk(kind)) {
    Ref<DriveScreen> s = target ? targetDrive_ : sourceDrive_;
    // Without a screen the answer is 0, which is also the first device index; sidePartition()
    // answers -1 in that case.
    return s ? s->getSelectedDevice() : 0;
  }
  if (isPartition(kind)) {
    Ref<PartitionScreen> s = target ? targetPartition_ : sourcePartition_;
    return s ? s->getSelectedDevice() : 0;
  }
  Ref<ImageScreen> s = target ? targetImage_ : sourceImage_;
  return s ? s->getSelectedDevice() : 0;
}

i32 CopyWizard::sidePartition(bool target, u32 kind) {
  // A whole disk has no partition index. With a partition target, source disk 1 is thus excluded
  // as the pair (1, -1).
  if (isDisk(kind)) return -1;
  if (isPartition(kind)) {
    Ref<PartitionScreen> s = target ? targetPartition_ : sourcePartition_;
    return s ? s->getSelectedPartition() : -1;
  }
  Ref<ImageScreen> s = target ? targetImage_ : sourceImage_;
  return s ? s->getSelectedPartition() : -1;
}

void CopyWizard::excludeSource(u32 sourceKind, u32 targetKind) {
  // Keeps the user from choosing the source as target. The pair is read from the source screen's
  // present selection, so this has to run again on every entry to step 2.
  i32 device = sideDevice(false, sourceKind);
  i32 partition = sidePartition(false, sourceKind);
  if (isDisk(targetKind)) {
    if (targetDrive_) targetDrive_->setExcludedDevice(device);
  } else if (isPartition(targetKind)) {
    if (targetPartition_) targetPartition_->setExcluded(device, partition);
  } else if (!targetImage_) {
    return;
  } else if (isW32Host() || (!isDisk(sourceKind) && !isPartition(sourceKind))) {
    targetImage_->setExcluded(-1, -1);
  } else {
    targetImage_->setExcluded(device, partition);
  }
}

bool CopyWizard::setStep(u32 step) {
  // Asking for the current step refreshes nothing: setStep(4) at step 4, for example, does not
  // clear the progress values.
  if (step == step_) return true;
  u32 sourceKind = chooser_->getSourceKind();
  u32 targetKind = chooser_->getTargetKind();
  // The content holds one screen at most, so the old one is child 0. It is only taken out, not
  // destroyed, since its owner member keeps it for a later return.
  if (content_->childCount()) content_->removeAt(0);
  // Set before the screens are made or changed, so that a selectionChanged() coming from them is
  // judged by the new step.
  step_ = step;
  Ref<Comp> screen;
  switch (step) {
    case 0:
      screen = chooser_->component();
      titleLabel_->setText(uiText(TextId::kWizardCopyType));
      stepImage_->setImage(resourceImage("harddisk32.gif"));
      backButton_->setVisible(false);
      nextButton_->setVisible(true);
      nextButton_->setEnabled(true);
      startButton_->setVisible(false);
      break;
    case 1:
    case 2: {
      bool target = step == 2;
      u32 kind = target ? targetKind : sourceKind;
      // The exclusion must come before screenAllowsNext() below, because it can change which rows
      // may be chosen. The target screens were already made at step 1.
      if (!target) createScreens();
      else excludeSource(sourceKind, targetKind);
      screen = screenOf(target, kind);
      u32 title = isDisk(kind) ? (target ? TextId::kWizardTitleTargetDisk : TextId::kWizardTitleSourceDisk)
                  : isPartition(kind)
                      ? (target ? TextId::kWizardTitleTargetPartition : TextId::kWizardTitleSourcePartition)
                      : (target ? TextId::kWizardTitleTargetImage : TextId::kWizardTitleSourceImage);
      titleLabel_->setText(uiText(title));
      stepImage_->setImage(resourceImage(isDisk(kind) ? "harddisk32.gif" : isPartition(kind) ? "partition32.gif" : "image32.gif"));
      backButton_->setVisible(true);
      backButton_->setEnabled(true);
      nextButton_->setVisible(true);
      nextButton_->setEnabled(screenAllowsNext(target, kind));
      startButton_->setVisible(false);
      break;
    }
    case 3:
      options_->adaptToKinds(sourceKind, targetKind,
                             targetKind == 3 && targetImage_ ? targetImage_->isRawImage() : false);
      screen = options_->component();
      titleLabel_->setText(uiText(TextId::kWizardOptions));
      stepImage_->setImage(resourceImage("opticonbig.gif"));
      backButton_->setVisible(true);
      backButton_->setEnabled(true);
      nextButton_->setVisible(true);
      startButton_->setVisible(false);
      break;
    case 4:
      // Values of an earlier copy go away, and clearing the latch lets the start button work again
      // after a cancelled copy.
      progress_->reset();
      cancelLatch_ = false;
      screen = progress_->component();
      titleLabel_->setText(uiText(TextId::kWizardTitleCopy));
      stepImage_->setImage(resourceImage("cycle32.gif"));
      backButton_->setVisible(true);
      backButton_->setEnabled(true);
      nextButton_->setVisible(false);
      startButton_->setText(uiText(TextId::kWizardStart));
      startButton_->setVisible(true);
      startButton_->setEnabled(true);
      break;
    default:
      return false;
  }
  // The screen can be null when it could not be made; the content then stays empty and the step
  // still counts as reached.
  if (screen) content_->insert(0, screen);
  return true;
}

void CopyWizard::setCopyKinds(u32 sourceKind, u32 targetKind, bool severalTargets) {
  chooser_->setSourceKind(sourceKind);
  chooser_->setTargetKind(targetKind);
  // The progress screen learns the kinds from this call only; a choice the user makes in the
  // chooser does not reach it by itself.
  progress_->setCopyKinds(sourceKind, targetKind, severalTargets);
}

void CopyWizard::getCopyKinds(u32* sourceKind, u32* targetKind) {
  *sourceKind = chooser_->getSourceKind();
  *targetKind = chooser_->getTargetKind();
}

i32 CopyWizard::getSourceDevice() { return sideDevice(false, chooser_->getSourceKind()); }

void CopyWizard::setSourceDevice(i32 device) {
  u32 kind = chooser_->getSourceKind();
  // Only the device is given, so partition index 0 completes the pair for a partition or image
  // source. Without a screen the call is lost, not kept for later.
  if (isDisk(kind) && sourceDrive_) sourceDrive_->selectDevice(static_cast<u32>(device));
  else if (isPartition(kind) && sourcePartition_) sourcePartition_->selectPartition(device, 0);
  else if (!isDisk(kind) && !isPartition(kind) && sourceImage_) sourceImage_->selectLocation(device, 0);
}

Ref<String> CopyWizard::getSourceImageName() {
  // Kind 3 exactly is asked for here, while the screen choice elsewhere takes every kind besides 1
  // and 2 as an image.
  if (chooser_->getSourceKind() == 3 && sourceImage_) return sourceImage_->getImageName();
  return S("");
}

// Looks at the image screen whatever source kind is chosen, so it can be true while the source is
// a disk. The target image queries below work the same way.
bool CopyWizard::hasSourceImage() { return sourceImage_ && sourceImage_->hasValidSelection(); }

Ref<ImageDescriptor> CopyWizard::getSourceImage() { return sourceImage_ ? sourceImage_->getSourceImage() : nullptr; }

void CopyWizard::setTargetDevice(i32 device) {
  u32 kind = chooser_->getTargetKind();
  if (isDisk(kind) && targetDrive_) targetDrive_->selectDevice(static_cast<u32>(device));
  else if (isPartition(kind) && targetPartition_) targetPartition_->selectPartition(device, 0);
  else if (!isDisk(kind) && !isPartition(kind) && targetImage_) targetImage_->selectLocation(device, 0);
}

TArray<u32> CopyWizard::getTargetDevices() {
  u32 kind = chooser_->getTargetKind();
  // An empty array can also mean that the screen does not exist.
  if (isDisk(kind)) return targetDrive_ ? targetDrive_->getSelectedDevices(true) : TArray<u32>();
  if (isPartition(kind)) return targetPartition_ ? targetPartition_->getSelectedDevices(true) : TArray<u32>();
  return targetImage_ ? targetImage_->getSelectedDevices() : TArray<u32>();
}

Ref<String> CopyWizard::getTargetImageName() {
  if (chooser_->getTargetKind() == 3 && targetImage_) return targetImage_->getImageName();
  return S("");
}

bool CopyWizard::getTargetImageValue() { return targetImage_ && targetImage_->isRawImage(); }

bool CopyWizard::isTargetImageOptionChecked() { return targetImage_ && targetImage_->isUsedAreasChecked(); }

bool CopyWizard::hasTargetImage() { return targetImage_ && targetImage_->hasValidSelection(); }

bool CopyWizard::validateImageTarget(const Ref<BlockDev>& device, u32* code) {
  (void)device;
  // The passed device plays no part: the target image screen checks its own selection and fills in
  // the code.
  if (!targetImage_) {
    *code = ImageScreen::kDeviceGone;
    return false;
  }
  return targetImage_->validateTarget(code);
}

void CopyWizard::startDriveInfo(const Ref<BlockDev>& device) {
  // The dialog tells the user to wait and is closed in driveInfoReady(). If it cannot be created,
  // the worker is started all the same.
  driveInfoDialog_ = StdDialog::create(TarvikApp::getMainFrame(), uiText(TextId::kEstimateTitle), 1);
  if (driveInfoDialog_) {
    driveInfoDialog_->setMark(StdDialog::kMarkInformation);
    driveInfoDialog_->addLine(uiText(TextId::kEstimateLine1), fontNormal());
    driveInfoDialog_->addLine(uiText(TextId::kEstimateLine2), fontNormal());
    driveInfoDialog_->show();
  }
  // Stored before the worker starts, because driveInfoReady() reads it to set the estimates.
  driveInfoDevice_ = device;
  driveInfoRelay_ = makeRef<DriveInfoRelay>(Ref<DriveInfoListener>(this));
  driveInfo_ = DriveInfoWorker::start(device, driveInfoRelay_);
  // Without a worker no notification comes: go on without estimates rather than wait forever.
  if (!driveInfo_) driveInfoReady();
}

void CopyWizard::driveInfoReady() {
  // driveInfo_ is null when no worker could be started; the screen is given that too, and the
  // wizard still goes on to step 2.
  if (targetImage_) targetImage_->setDriveInfo(driveInfo_);
  if (driveInfoDialog_) driveInfoDialog_->close();
  driveInfoDialog_ = nullptr;
  // Comes after setDriveInfo(), so the screen already has the worker's information when it is told
  // the device.
  if (targetImage_) targetImage_->setEstimates(driveInfoDevice_);
  setStep(2);
}

i32 CopyWizard::getSourcePartition() { return sidePartition(false, chooser_->getSourceKind()); }

void CopyWizard::setSourcePartition(i32 partition) {
  u32 kind = chooser_->getSourceKind();
  // The reverse of setSourceDevice(): here device index 0 completes the pair. A disk source has no
  // partition to select, so nothing happens.
  if (isPartition(kind) && sourcePartition_) sourcePartition_->selectPartition(0, partition);
  else if (!isDisk(kind) && !isPartition(kind) && sourceImage_) sourceImage_->selectLocation(0, partition);
}

void CopyWizard::setTargetPartition(i32 partition) {
  u32 kind = chooser_->getTargetKind();
  if (isPartition(kind) && targetPartition_) targetPartition_->selectPartition(0, partition);
  else if (!isDisk(kind) && !isPartition(kind) && targetImage_) targetImage_->selectLocation(0, partition);
}

TArray<u32> CopyWizard::getTargetPartitions() {
  u32 kind = chooser_->getTargetKind();
  // Empty by rule for a disk target; the devices alone describe it.
  if (isDisk(kind)) return TArray<u32>();
  if (isPartition(kind)) return targetPartition_ ? targetPartition_->getSelectedPartitions(true) : TArray<u32>();
  return targetImage_ ? targetImage_->getSelectedPartitions() : TArray<u32>();
}

u32 CopyWizard::getOption(u32 id) { return options_->getOption(id); }
void CopyWizard::setOption(u32 id, u32 value) { options_->setOption(id, value); }
void CopyWizard::setOptionEnabled(u32 id, bool enabled) { options_->setOptionEnabled(id, enabled); }
bool CopyWizard::isOptionEnabled(u32 id) { return options_->isOptionEnabled(id); }
void CopyWizard::setSizeRange1(u64 first, u64 last) { options_->setSizeRange1(first, last); }
void CopyWizard::getSizeRange1(u64* first, u64* last) { options_->getSizeRange1(first, last); }
void CopyWizard::setSizeRange2(u64 first, u64 last) { options_->setSizeRange2(first, last); }
void CopyWizard::getSizeRange2(u64* first, u64* last) { options_->getSizeRange2(first, last); }

// Rows, percentage and status text written before step 4 do not last, since setStep(4) resets the
// progress screen; the flag stays.
void CopyWizard::setProgressRowText(u32 row, const Ref<String>& text) { progress_->setRowText(row, text); }
void CopyWizard::setProgressRowNumber(u32 row, u64 value) { progress_->setRowNumber(row, value); }
void CopyWizard::clearProgressRow(u32 row) { progress_->clearRow(row); }
void CopyWizard::setProgressPercent(u32 percent) { progress_->setPercent(percent); }
void CopyWizard::clearProgressPercent() { progress_->clearPercent(); }
bool CopyWizard::isProgressAnimating() { return progress_->isAnimating(); }
void CopyWizard::setProgressStatus(const Ref<String>& text) { progress_->setStatusText(text); }
u8 CopyWizard::getProgressFlag() { return progress_->getFlag(); }
void CopyWizard::setProgressFlag(u8 flag) { progress_->setFlag(flag); }

void CopyWizard::showCopyRunning() {
  if (step_ != 4) return;
  // The running animation is also what onEvent() goes by to take a press of the start button as a
  // stop. The new button text alone would not change what a press does, so the two must go
  // together.
  progress_->startAnimation();
  // Leaving step 4 is barred while the copy runs; showCopyPaused() opens the way again.
  backButton_->setEnabled(false);
  startButton_->setText(uiText(TextId::kWizardStop));
}

void CopyWizard::stopProgressAnimation() {
  // Unlike showCopyPaused() this leaves the buttons as they are. Until the animation starts again,
  // though, a press of the start button is no longer taken as a stop.
  if (step_ == 4) progress_->stopAnimation();
}

void CopyWizard::startProgressAnimation() {
  if (step_ == 4) progress_->startAnimation();
}

void CopyWizard::showCopyPaused() {
  if (step_ != 4) return;
  // Does not touch cancelLatch_: after a pause without cancelling, the start button can request
  // the copy again, but after a cancel it stays without effect.
  progress_->stopAnimation();
  backButton_->setEnabled(true);
  startButton_->setText(uiText(TextId::kWizardStart));
}

void CopyWizard::releaseScreens() {
  // The next entry to step 1 makes new screens, without the old selections. content_ is not
  // touched, so a screen on show stays there until the step changes.
  sourceDrive_ = targetDrive_ = nullptr;
  sourcePartition_ = targetPartition_ = nullptr;
  sourceImage_ = targetImage_ = nullptr;
}

Ref<DriveScreen> CopyWizard::driveOf(bool target) {
  u32 kind = target ? chooser_->getTargetKind() : chooser_->getSourceKind();
  // Null unless the side's chosen kind is a disk, even when its drive screen exists. The volume
  // switches below therefore read false and ignore changes for the other kinds.
  return isDisk(kind) ? (target ? targetDrive_ : sourceDrive_) : nullptr;
}

Ref<PartitionScreen> CopyWizard::partitionOf(bool target) {
  u32 kind = target ? chooser_->getTargetKind() : chooser_->getSourceKind();
  // The same rule for partitions: the partition switches below act only while the side's kind is
  // 2.
  return isPartition(kind) ? (target ? targetPartition_ : sourcePartition_) : nullptr;
}

bool CopyWizard::isSourceShowVolumes() {
  Ref<DriveScreen> s = driveOf(false);
  return s && s->isShowVolumes();
}

void CopyWizard::setSourceShowVolumes(bool show) {
  if (Ref<DriveScreen> s = driveOf(false)) s->setShowVolumes(show);
}

bool CopyWizard::isTargetShowVolumes() {
  Ref<DriveScreen> s = driveOf(true);
  return s && s->isShowVolumes();
}

void CopyWizard::setTargetShowVolumes(bool show) {
  if (Ref<DriveScreen> s = driveOf(true)) s->setShowVolumes(show);
}

bool CopyWizard::isSourceShowPartitions() {
  Ref<PartitionScreen> s = partitionOf(false);
  return s && s->isShowPartitions();
}

void CopyWizard::setSourceShowPartitions(bool show) {
  if (Ref<PartitionScreen> s = partitionOf(false)) s->setShowPartitions(show);
}

bool CopyWizard::isTargetShowPartitions() {
  Ref<PartitionScreen> s = partitionOf(true);
  return s && s->isShowPartitions();
}

void CopyWizard::setTargetShowPartitions(bool show) {
  if (Ref<PartitionScreen> s = partitionOf(true)) s->setShowPartitions(show);
}

const char* CopyWizard::helpTopic(u32 step, u32 sourceKind, u32 targetKind) {
  static const char* const kSource[3] = {"tarvik.srcdrv.hlp", "tarvik.srcpart.hlp", "tarvik.srcimage.hlp"};
  static const char* const kTarget[3] = {"tarvik.dstdrv.hlp", "tarvik.dstpart.hlp", "tarvik.dstimage.hlp"};
  switch (step) {
    case 0: return "tarvik.copytype.hlp";
    // The range test keeps the table index within 0-2; source kind 2 gives kSource[1], and a kind
    // outside 1-3 leads to the general topics.
    case 1: return sourceKind >= 1 && sourceKind <= 3 ? kSource[sourceKind - 1] : "tarvik.topics.hlp";
    case 2: return targetKind >= 1 && targetKind <= 3 ? kTarget[targetKind - 1] : "tarvik.topics.hlp";
    case 3: return "tarvik.options.hlp";
    case 4: return "tarvik.copyscreen.hlp";
    default: return "tarvik.topics.hlp";
  }
}

void CopyWizard::showHelp() {
  HelpViewer::show(S(helpTopic(step_, chooser_->getSourceKind(), chooser_->getTargetKind())));
}

void CopyWizard::selectionChanged() {
  // Next depends on a selection at steps 1 and 2 only; at other steps a report from a screen must
  // not change the button.
  if (step_ != 1 && step_ != 2) return;
  bool target = step_ == 2;
  u32 kind = target ? chooser_->getTargetKind() : chooser_->getSourceKind();
  // A screen that reports while createScreens() is still making it is not in its member yet, so
  // there is nothing to ask. setStep() sets the button afterwards.
  if (!screenOf(target, kind)) return;
  nextButton_->setEnabled(screenAllowsNext(target, kind));
}

void CopyWizard::onEvent(const Ref<Event>& ev) {
  // Locked once for the whole event, which keeps the listener alive until the handler returns. If
  // it is already gone, help still works and the requests go nowhere.
  Ref<WizardListener> listener = listener_.lock();
  if (Ref<ButtonEv> b = ButtonEv::cast(ev)) {
    if (b->id() != ButtonEv::kActivated) return;
    Ref<Comp> c = ev->component();
    if (sameObject(c, backButton_)) {
      if (listener) listener->back();
    } else if (sameObject(c, nextButton_)) {
      if (listener) listener->next();
    } else if (sameObject(c, startButton_)) {
      // One button both starts and stops; the animation tells which, not the button's text.
      if (progress_->isAnimating()) {
        // Set before cancelCopy(), so that further presses are not taken as a new request once the
        // animation has stopped. Only a new entry to step 4 clears it.
        cancelLatch_ = true;
        if (listener) listener->cancelCopy();
      } else if (!cancelLatch_) {
        if (listener) listener->requestCopy();
      }
    } else if (sameObject(c, helpButton_)) {
      showHelp();
    } else if (sameObject(c, closeButton_)) {
      if (listener) listener->requestQuit();
    }
    return;
  }
  // Keys arrive because build() added the wizard as listener of page_. Escape only asks to quit,
  // as the close button does, and the listener decides.
  Ref<KeyEv> key = KeyEv::cast(ev);
  if (!key || key->id() != KeyEv::kPressed) return;
  if (key->code() == Key::kF1) showHelp();
  else if (key->code() == Key::kEscape && listener) listener->requestQuit();
}
