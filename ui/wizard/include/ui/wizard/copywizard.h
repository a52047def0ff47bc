// CopyWizard: the wizard page of the main frame, below the logo strip and the side panel. It
// shows one screen per step (0 copy type, 1 source, 2 target, 3 options, 4 copy) with a header
// (the step's picture and title, the help and close buttons) and a bar of three buttons (back,
// start/pause, next). It owns every screen of the wizard and decides nothing about the copy:
// buttons and keys go to the controller through WizardListener, the controller runs the steps'
// checks and calls setStep, and reads every choice back through the queries below, which
// forward to the screen that holds it.
//
// Kinds: 1 disk, 2 partition, 3 image file (any other value counts as an image in the queries).
// Devices are indexes into the device list (DeviceManager), partitions indexes into a device's
// partition list; -1 is none or the whole device. While the selection screens do not exist
// (before step 1, after releaseScreens) the device, partition and name queries answer neutral
// values (device 0, partition -1, empty arrays, empty names) and their setters do nothing; the
// other queries on selection screens need them (the controller asks only after step 1).
//
// Threads: every operation runs on the event thread or under the application lock.
#pragma once
#include "app/core/listeners.h"
#include "app/core/workers.h"
#include "disk/containers.h"
#include "disk/weakref.h"
#include "engine/imaging/imagedescriptor.h"
#include "lib/gui/forms/forms.h"
#include "svc/disk/blockdev.h"
#include "ui/wizard/copytypechooser.h"
#include "ui/wizard/drivescreen.h"
#include "ui/wizard/imagescreen.h"
#include "ui/wizard/listeners.h"
#include "ui/wizard/optionsscreen.h"
#include "ui/wizard/partitionscreen.h"
#include "ui/wizard/progresspanel.h"

class CopyWizard : public Object,
                   public virtual ComponentSource,
                   public virtual EventListener,
                   public virtual SelectionListener,
                   public virtual DriveInfoListener {
 public:
  // Builds the page at step 0 (the copy-type chooser, the options screen and the progress panel
  // exist from here on). Null without memory.
  static Ref<CopyWizard> create(const Ref<WizardListener>& listener);
  ~CopyWizard() override;

  virtual u32 getStep();
  // Shows a step; nothing when it is the current one. True once the step is shown.
  virtual bool setStep(u32 step);
  // The two kinds to the copy-type chooser, all three values to the progress panel.
  virtual void setCopyKinds(u32 sourceKind, u32 targetKind, bool severalTargets);
  virtual void getCopyKinds(u32* sourceKind, u32* targetKind);
  virtual i32 getSourceDevice();
  virtual void setSourceDevice(i32 device);
  // The chosen image's name for an image source, else an empty text.
  virtual Ref<String> getSourceImageName();
  virtual bool hasSourceImage();
  virtual Ref<ImageDescriptor> getSourceImage();
  virtual void setTargetDevice(i32 device);
  // The target devices, sorted.
  virtual TArray<u32> getTargetDevices();
  // The entered image name for an image target, else an empty text.
  virtual Ref<String> getTargetImageName();
  // Whether the target image is to be a raw image.
  virtual bool getTargetImageValue();
  // The target image screen's used-areas toggle (false when it has none).
  virtual bool isTargetImageOptionChecked();
  virtual bool hasTargetImage();
  // Whether the chosen image target is usable; else false with the code 1 (device gone), 4097
  // (not enough free space), 4098 (an image of that name exists) or 4100 (the location cannot
  // store images) in *code. The device is only passed along.
  virtual bool validateImageTarget(const Ref<BlockDev>& device, u32* code);
  // Opens the drive-information wait dialog and starts the image-size estimate of the device;
  // when it is in, the target image screen gets it and step 2 is shown.
  virtual void startDriveInfo(const Ref<BlockDev>& device);
  virtual i32 getSourcePartition();
  virtual void setSourcePartition(i32 partition);
  virtual void setTargetPartition(i32 partition);
  // The target partitions, sorted by row (empty for disk targets).
  virtual TArray<u32> getTargetPartitions();
  // The copy options (app/core/options.h), held by the options screen.
  virtual u32 getOption(u32 id);
  virtual void setOption(u32 id, u32 value);
  virtual void setOptionEnabled(u32 id, bool enabled);
  virtual bool isOptionEnabled(u32 id);
  // The sector ranges of the source (1) and of the targets (2).
  virtual void setSizeRange1(u64 first, u64 last);
  virtual void getSizeRange1(u64* first, u64* last);
  virtual void setSizeRange2(u64 first, u64 last);
  virtual void getSizeRange2(u64* first, u64* last);
  // The progress panel of step 4: rows 0-7 (row i captioned by text 12 + i), the percentage, the
  // status line, the animation and its flag.
  virtual void setProgressRowText(u32 row, const Ref<String>& text);
  virtual void setProgressRowNumber(u32 row, u64 value);
  virtual void clearProgressRow(u32 row);
  virtual void setProgressPercent(u32 percent);
  virtual void clearProgressPercent();
  virtual bool isProgressAnimating();
  // At step 4 only: the running look (animation on, back disabled, the stop caption) ...
  virtual void showCopyRunning();
  virtual void stopProgressAnimation();
  virtual void startProgressAnimation();
  // ... and the paused look (animation off, back enabled, the start caption).
  virtual void showCopyPaused();
  virtual void setProgressStatus(const Ref<String>& text);
  virtual u8 getProgressFlag();
  virtual void setProgressFlag(u8 flag);
  // Drops the six selection screens; they are built anew from the device list on the next
  // entry into step 1.
  virtual void releaseScreens();
  // The hosted view checks of the drive screens (volume rows) and the partition screens
  // (partition view); a getter answers false and a setter does nothing unless that side's kind is
  // the screen's.
  virtual bool isSourceShowVolumes();
  virtual void setSourceShowVolumes(bool show);
  virtual bool isTargetShowVolumes();
  virtual void setTargetShowVolumes(bool show);
  virtual bool isSourceShowPartitions();
  virtual void setSourceShowPartitions(bool show);
  virtual bool isTargetShowPartitions();
  virtual void setTargetShowPartitions(bool show);
  // Opens the help page of the current step.
  virtual void showHelp();

  // ComponentSource: the page container.
  Ref<Comp> component() override;
  // EventListener: the buttons' events and the page's keys.
  void onEvent(const Ref<Event>& ev) override;
  // SelectionListener: the next button follows the current selection screen.
  void selectionChanged() override;
  // DriveInfoListener: the estimates are in.
  void driveInfoReady() override;

  // The help page of a step and its kinds.
  static const char* helpTopic(u32 step, u32 sourceKind, u32 targetKind);

  // For tests: the buttons, the header, the screens (null while they do not exist), the
  // drive-information wait dialog (null when none is open) and the cancel latch.
  Ref<TextButton> backButton() const { return backButton_; }
  Ref<TextButton> startButton() const { return startButton_; }
  Ref<TextButton> nextButton() const { return nextButton_; }
  Ref<ImageButton> helpButton() const { return helpButton_; }
  Ref<ImageButton> closeButton() const { return closeButton_; }
  Ref<Label> titleLabel() const { return titleLabel_; }
  Ref<ImageField> stepImage() const { return stepImage_; }
  Ref<Comp> contentArea() const { return content_; }
  Ref<CopyTypeChooser> chooser() const { return chooser_; }
  Ref<DriveScreen> driveScreen(bool target) const { return target ? targetDrive_ : sourceDrive_; }
  Ref<PartitionScreen> partitionScreen(bool target) const { return target ? targetPartition_ : sourcePartition_; }
  Ref<ImageScreen> imageScreen(bool target) const { return target ? targetImage_ : sourceImage_; }
  Ref<OptionsScreen> optionsScreen() const { return options_; }
  Ref<ProgressPanel> progressPanel() const { return progress_; }
  Ref<StdDialog> driveInfoDialog() const { return driveInfoDialog_; }
  bool cancelRequested() const { return cancelLatch_; }

 private:
  CopyWizard() = default;
  void build();
  Ref<Comp> buildHeader();
  void setup();
  Ref<Container> buildButtons();
  Ref<String> emptyText(u32 step);
  void createScreens();
  // The selection screen of a side for a kind (1 drive, 2 partition, else image), as a component
  // and through its next-button query.
  Ref<Comp> screenOf(bool target, u32 kind);
  bool screenAllowsNext(bool target, u32 kind);
  void excludeSource(u32 sourceKind, u32 targetKind);
  // The drive (partition) screen of a side when that side's kind is a disk (partition).
  Ref<DriveScreen> driveOf(bool target);
  Ref<PartitionScreen> partitionOf(bool target);
  i32 sideDevice(bool target, u32 kind);
  i32 sidePartition(bool target, u32 kind);

  Ref<TextButton> backButton_;
  Ref<TextButton> startButton_;
  Ref<TextButton> nextButton_;
  Ref<ImageButton> helpButton_;
  Ref<ImageButton> closeButton_;
  Ref<Label> titleLabel_;
  Ref<ImageField> stepImage_;
  Ref<Container> page_;
  Ref<Comp> header_;
  Ref<Comp> content_;
  Ref<Container> buttonBar_;
  Ref<CopyTypeChooser> chooser_;
  Ref<DriveScreen> sourceDrive_, targetDrive_;
  Ref<PartitionScreen> sourcePartition_, targetPartition_;
  Ref<ImageScreen> sourceImage_, targetImage_;
  Ref<OptionsScreen> options_;
  Ref<ProgressPanel> progress_;
  u32 step_ = 0;
  WeakRef<WizardListener> listener_;  // the controller, which keeps the wizard
  Ref<StdDialog> driveInfoDialog_;
  Ref<DriveInfoWorker> driveInfo_;
  Ref<BlockDev> driveInfoDevice_;
  Ref<DriveInfoListener> driveInfoRelay_;
  bool cancelLatch_ = false;
};
