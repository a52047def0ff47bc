// ImageScreen: the wizard page for image files. The source screen (target flag 0) lists the
// locations (partitions natively, host volumes when hosted on Windows) and, for the chosen one,
// the images in its image folder with the details of the image selected. The target screen
// (target flag 1) lists the locations that can take an image (with their free space), takes the
// image name, and offers a raw image (every sector) or one of the used areas only, shows the
// estimated image size against the free space, formats locations and checks the choice
// (validateTarget). Like the partition screen each location row stands for a (device-list index,
// partition index) pair; header rows for (-1, -1).
//
// Threads: the event thread, or under the application lock (the drive-information worker's
// notification reaches the screen through the wizard under that lock).
#pragma once
#include "app/core/workers.h"
#include "disk/containers.h"
#include "disk/disk.h"
#include "disk/weakref.h"
#include "engine/imaging/imagedescriptor.h"
#include "lib/gui/forms/forms.h"
#include "ui/base/imagecheck.h"
#include "ui/base/widgets.h"
#include "ui/wizard/listeners.h"
#include "ui/wizard/listpane.h"

// The characters an image name may be typed with: not the dot (the extension is the program's),
// the blank, the path separators "/" and "\" or control characters, since the name becomes a
// file name; everything else (apostrophes, brackets, the bytes from 0x80 up) as it is. The
// engine makes the name a file name once more when it writes the image.
class ImageNameFilter : public Object, public virtual CharFilter {
 public:
  static Ref<ImageNameFilter> create() { return makeRef<ImageNameFilter>(); }
  u8 accept(u8 ch) override;
};

// Takes every character (the name field while it shows a placeholder).
class AnyCharFilter : public Object, public virtual CharFilter {
 public:
  static Ref<AnyCharFilter> create() { return makeRef<AnyCharFilter>(); }
  u8 accept(u8 ch) override { return ch; }
};

class ImageScreen;

// The name field's text events tell the wizard (the next button follows the name).
class NameChangeForwarder : public Object, public virtual EventListener {
 public:
  explicit NameChangeForwarder(const Ref<ImageScreen>& screen) : screen_(screen) {}
  void onEvent(const Ref<Event>& ev) override;

 private:
  WeakRef<ImageScreen> screen_;
};

// The image list's selection shows the chosen image's details.
class ImageSelectionForwarder : public Object, public virtual EventListener {
 public:
  explicit ImageSelectionForwarder(const Ref<ImageScreen>& screen) : screen_(screen) {}
  void onEvent(const Ref<Event>& ev) override;

 private:
  WeakRef<ImageScreen> screen_;
};

class ImageScreen : public Object, public virtual ComponentSource, public virtual EventListener {
 public:
  // The codes of validateTarget.
  static constexpr u32 kDeviceGone = 1;
  static constexpr u32 kNoSpace = 4097;
  static constexpr u32 kImageExists = 4098;
  static constexpr u32 kCannotStore = 4100;

  static Ref<ImageScreen> create(const Ref<SelectionListener>& listener, bool target);
  ~ImageScreen() override;

  virtual void setDriveInfo(const Ref<DriveInfoWorker>& worker);
  virtual void selectLocation(i32 device, i32 partition);
  // The halves of the pair of the row selected last; -1 when none or the list is empty.
  virtual i32 getSelectedPartition();
  // The pairs of the selected rows, sorted by row (entry i of both belong together).
  virtual TArray<u32> getSelectedPartitions();
  virtual i32 getSelectedDevice();
  virtual TArray<u32> getSelectedDevices();
  // The location that may not be chosen (and what overlaps it); rows follow when it changed.
  virtual void setExcluded(i32 device, i32 partition);
  virtual void fill();
  // Target: a name is entered (a placeholder beginning with "<" is none); source: an enabled
  // image row is selected.
  virtual bool hasValidSelection();
  virtual void clearRows();
  // Shows what the location holds (source) or accepts (target); repeating the location shown
  // last only refreshes the free space.
  virtual void showLocation(const Ref<Disk>& device, i32 partition);
  virtual void updateRowStates();

  void rowToItem(u32 row, i32* device, i32* partition);
  i32 rowOf(i32 device, i32 partition);
  // Target: the entered name; source: the chosen image's file name; else empty.
  Ref<String> getImageName();
  Ref<ImageDescriptor> getSourceImage();
  bool isRawImage();
  // The used-areas toggle of the target screen (false on the source screen).
  bool isUsedAreasChecked();
  // Whether every chosen location can take the image: else false with kDeviceGone,
  // kImageExists, kCannotStore or kNoSpace in *code, checked in that order.
  bool validateTarget(u32* code);
  // The drive-information worker's estimates for the source device.
  void setEstimates(const Ref<BlockDev>& device);
  // Called on every entry into the source step; only the target screen changes.
  void reset();
  void showImageDetails();
  void clearImageDetails();
  void notifyListener();
  // The estimate that applies (used areas when chosen and no raw image, else every sector).
  u64 appliedEstimate();

  Ref<Comp> component() override;
  void onEvent(const Ref<Event>& ev) override;

  // For tests.
  Ref<TextList> locations() const { return locations_.pane.list; }
  Ref<TextList> images() const { return images_.list; }
  Ref<InputFld> nameField() const { return nameField_; }
  Ref<TextCheckButton> rawCheck() const { return rawCheck_; }
  Ref<ImageCheckButton> usedAreasToggle() const { return usedAreasToggle_; }
  Ref<CheckButton> usedAreasCheck() const { return usedAreasCheck_; }
  Ref<TextCheckButton> multiCheck() const { return multiCheck_; }
  Ref<Label> freeSpaceLabel() const { return freeSpaceLabel_; }
  Ref<Label> estimateLabel() const { return estimateLabel_; }
  Ref<Button> formatButton() const { return formatButton_; }
  Ref<KeyValuePanel> details() const { return details_; }
  i32 excludedDevice() const { return excludedDevice_; }
  i32 excludedPartition() const { return excludedPartition_; }

 private:
  ImageScreen() = default;
  void build(bool target);
  void buildSourceColumn(const Ref<Container>& column);
  void buildTargetColumn(const Ref<Container>& column);
  void fillHosted();
  void showEstimate();
  void showFreeSpace();
  void showImages(const Ref<Disk>& device, i32 partition);
  void prepareNameField(const Ref<Disk>& device, i32 partition);
  // The selected location's partition (natively), null for none.
  Ref<Partition> selectedPartition();
  // The images stored at a location, null when it cannot be read.
  Ref<TList<Ref<ImageDescriptor>>> imagesAt(const Ref<Disk>& device, i32 partition);
  // Whether a location can store images, and its free space in 512-byte sectors.
  bool canStore(const Ref<Disk>& device, i32 partition, u64* free);
  Ref<String> locationSuffix(u64 freeSectors);

  i32 excludedDevice_ = -1;
  i32 excludedPartition_ = -1;
  LocationList locations_;
  Ref<Container> root_;
  Ref<KeyValuePanel> details_;
  Ref<TextCheckButton> multiCheck_;
  bool target_ = false;
  Ref<String> savedName_;
  ListPane images_;
  i32 shownDevice_ = -1;
  i32 shownPartition_ = -1;
  Ref<ImageSelectionForwarder> imageSelection_;
  WeakRef<SelectionListener> listener_;
  Ref<ImageButton> speedButton_;
  Ref<Button> formatButton_;
  Ref<TextCheckButton> otherDrivesCheck_;
  Ref<TextCheckButton> rawCheck_;
  Ref<ImageCheckButton> usedAreasToggle_;
  Ref<CheckButton> usedAreasCheck_;
  Ref<Label> freeSpaceLabel_;
  Ref<Label> estimateLabel_;
  Ref<NameChangeForwarder> nameChange_;
  Ref<TList<Ref<ImageDescriptor>>> imageList_;
  Ref<InputFld> nameField_;
  Ref<DriveInfoWorker> driveInfo_;
  Ref<BlockDev> estimatedDevice_;
  u64 estimateFull_ = 0;
  u64 estimateUsed_ = 0;
};
