/*
 * Lets the user choose a storage location and then, depending on target_, either pick an image
 * found there or name a new one to be written there. locations_ ties each row to a device and
 * partition pair, where -1 stands for none. List, mouse and check events pass through onEvent to
 * showLocation, which loads the images or prepares the name field, and the listener is told
 * afterwards. On the target side the size estimates and the raw and used-areas choices feed the
 * labels and validateTarget.
 */
#include "ui/wizard/imagescreen.h"

#include "app/core/tarvikapp.h"
#include "app/devices/devicemanager.h"
#include "app/host.h"
#include "disk/medium.h"
#include "engine/imaging/ImagingCopyTask.h"
#include "lib/gui/arrange/layouts.h"
#include "screenparts.h"
#include "sizehints.h"
#include "textio/strconv.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/dialogs/dialogs.h"
#include "ui/text_ids.h"

using namespace screenparts;

namespace {

constexpr u32 kBlack = 0;
// Colour of the free space text when the estimate does not fit.
constexpr u32 kWarning = 0x800000;
constexpr u32 kLightBlue = 0xCEE7FF;
constexpr u32 kPageBlue = 0x306090;

// A location's partition can take images (its file system is known and usable, or FAT marked
// dirty).
bool writable(const Ref<Partition>& p) { return p && p->writeSupport() <= 1; }

Ref<Medium> wholeMedium(const Ref<BlockDev>& device) {
  Ref<Medium> m = makeRef<Medium>();
  if (m) {
    m->device = device;
    m->start = Medium::kWholeDevice;
  }
  return m;
}

// Pads to two places: 7 becomes "07", while 12 stays as it is.
Ref<String> twoDigits(u32 v) {
  Ref<String> s = StrConv::str(v);
  return v < 10 ? S("0")->append(s) : s;
}

// day.month.year of the image's date, and the time when asked.
Ref<String> imageDate(const Ref<ImageDescriptor>& image, bool withTime) {
  // Slots 0 to 2 hold day, month and year, slots 3 to 5 the time. The values 5, 3, 2009, 14, 7, 9
  // give "05.03.2009", followed by three spaces and "14:07:09" when the time is wanted.
  u32 six[6] = {};
  image->date(six);
  Ref<String> text = twoDigits(six[0])->append(".")->append(twoDigits(six[1]))->append(".")->append(StrConv::str(six[2]));
  if (withTime)
    text = text->append("   ")->append(twoDigits(six[3]))->append(":")->append(twoDigits(six[4]))->append(":")
               ->append(twoDigits(six[5]));
  return text;
}

Ref<String> imageRow(const Ref<ImageDescriptor>& image) {
  return stripImgExtension(image->name())->append(" - ")->append(imageDate(image, false))->append(" - ")
      ->append(formatSizeUnit(image->diskSize(1)));
}

Ref<TVector<Ref<String>>> texts(std::initializer_list<u32> ids) {
  Ref<TVector<Ref<String>>> v = TVector<Ref<String>>::create();
  for (u32 id : ids) v->append(uiText(id));
  return v;
}

Ref<Container> vertical(i32 gap = 0) {
  Ref<Container> c = Container::create();
  c->setLayout(VLayout::create());
  c->setGaps(0, gap);
  return c;
}

Ref<Container> horizontal(i32 gap = 0) {
  Ref<Container> c = Container::create();
  c->setLayout(HLayout::create());
  c->setGaps(gap, 0);
  c->setAlign(Comp::kAlignLeft, Comp::kAlignMiddle);
  return c;
}

}  // namespace

// Gives back the byte to accept it and 0 to refuse it. Control characters, dot, space and both
// slashes are refused; bytes from 0x80 up pass unchanged.
u8 ImageNameFilter::accept(u8 ch) {
  if (ch < 0x20 || ch == 0x7F) return 0;
  if (ch == '.' || ch == ' ' || ch == '/' || ch == '\\') return 0;
  return ch;
}

// Typing goes straight to the listener and skips onEvent, so the location is not looked at again
// for each keystroke. The screen keeps this object, which in turn reaches the screen through a
// reference it must lock, so an event after the screen is gone does nothing.
void NameChangeForwarder::onEvent(const Ref<Event>& ev) {
  if (!TextEv::cast(ev)) return;
  if (Ref<ImageScreen> s = screen_.lock()) s->notifyListener();
}

// Fills the details panel when the selection in the image list changes, apart from the screen's
// own handling of list events.
void ImageSelectionForwarder::onEvent(const Ref<Event>& ev) {
  if (!ListEv::cast(ev)) return;
  if (Ref<ImageScreen> s = screen_.lock()) s->showImageDetails();
}

Ref<ImageScreen> ImageScreen::create(const Ref<SelectionListener>& listener, bool target) {
  Ref<ImageScreen> s(new (std::nothrow) ImageScreen());
  if (!s) return nullptr;
  s->listener_ = listener;
  s->target_ = target;
  s->build(target);
  // These must be set before fill, which reads the excluded pair in updateRowStates and may
  // compare the shown pair in showLocation. The value -1 means no device or partition.
  s->excludedDevice_ = s->excludedPartition_ = -1;
  s->shownDevice_ = s->shownPartition_ = -1;
  s->savedName_ = S("");
  s->fill();
  return s;
}

ImageScreen::~ImageScreen() = default;

void ImageScreen::build(bool target) {
  Ref<EventListener> self(this);
  if (isW32Host()) {
    otherDrivesCheck_ = TextCheckButton::create(uiText(TextId::kImageOtherDrives), false);
    otherDrivesCheck_->setFont(fontNormal());
    otherDrivesCheck_->addListener(self);
  }
  root_ = Container::create();
  root_->setLayout(HLayout::create());
  root_->setInsets(10, 0, 10, 0);
  root_->setGaps(10, 0);

  locations_.pane = makeListPane(false, self);
  locations_.pane.column->setStretch(1);
  // The check button exists on a W32 host alone, so a null test on it also serves as a host test.
  // Inserting at 0 and 1 puts it and its gap above the list.
  if (otherDrivesCheck_) {
    locations_.pane.column->insert(0, otherDrivesCheck_);
    locations_.pane.column->insert(1, Spacer::create(Dim(1, 1)));
  }
  root_->add(locations_.pane.column);

  Ref<Container> right = vertical();
  right->setSizeHint(rigidHint());
  // Just one of the two columns is built. The widgets of the other stay null, which is why shared
  // methods such as isRawImage, showEstimate and showFreeSpace test theirs first.
  if (target) buildTargetColumn(right);
  else buildSourceColumn(right);
  Ref<Container> bottom = horizontal(8);
  if (target) {
    bottom->add(Spacer::create(Dim(2, 2)));
    multiCheck_ = TextCheckButton::create(uiText(TextId::kImageSeveral), false);
    multiCheck_->setFont(fontNormal());
    multiCheck_->addListener(self);
    bottom->add(multiCheck_);
    bottom->add(Filler::create(0, Dim(4, 1)));
  }
  speedButton_ = makeSpeedRow(bottom, self);
  right->add(bottom);
  root_->add(right);
}

void ImageScreen::buildSourceColumn(const Ref<Container>& column) {
  Ref<EventListener> self(this);
  column->add(Label::create(uiText(TextId::kImageListLabel), fontBold(), kBlack));
  column->add(Spacer::create(Dim(2, 2)));
  images_ = makeListPane(false, self);
  images_.column->setStretch(1);
  images_.column->setPreferredSize(Dim(220, 0));
  imageSelection_ = makeRef<ImageSelectionForwarder>(Ref<ImageScreen>(this));
  images_.list->addListener(imageSelection_);
  u32 row = images_.list->addRow(uiText(TextId::kImageChooseLocation));
  // The hint row is disabled so that hasValidSelection does not take it for an image. showImages
  // removes it once a location is shown.
  images_.list->setRowEnabled(row, false);
  column->add(images_.column);
  details_ = KeyValuePanel::create(uiText(TextId::kImageDetailsTitle), 2, 150, 0, kPageBlue, kBlack, kLightBlue, 8, 1);
  details_->setLabel(0, uiText(TextId::kImageCreated)->append(":"));
  details_->setLabel(1, uiText(TextId::kImageSize)->append(":"));
  column->add(details_);
}

void ImageScreen::buildTargetColumn(const Ref<Container>& column) {
  Ref<EventListener> self(this);
  Ref<Container> panel = Container::create(0, 0, kPageBlue, 15);
  panel->setLayout(VLayout::create());
  panel->setInsets(8, 8, 8, 8);
  panel->add(Label::create(uiText(TextId::kImageNameLabel), fontBold(), kBlack));
  panel->add(Spacer::create(Dim(5, 5)));
  nameField_ = InputFld::create(240, 64, ImageNameFilter::create());
  nameField_->setText(S(""));
  nameChange_ = makeRef<NameChangeForwarder>(Ref<ImageScreen>(this));
  nameField_->addListener(nameChange_);
  panel->add(nameField_);
  panel->add(Spacer::create(Dim(5, 5)));
  rawCheck_ = TextCheckButton::create(uiText(TextId::kImageRaw), false);
  rawCheck_->setFont(fontNormal());
  rawCheck_->addListener(self);
  panel->add(rawCheck_);
  usedAreasToggle_ = ImageCheckButton::create(
      false, resourceImage("tarvik.lumoraoff.gif"),
      texts({TextId::kImageUsedOff1, TextId::kImageUsedOff2, TextId::kImageUsedOff3}),
      resourceImage("tarvik.lumoraon.gif"), texts({TextId::kImageUsedOn1, TextId::kImageUsedOn2, TextId::kImageUsedOn3}),
      resourceImage("tarvik.lumoradisabled.gif"),
      texts({TextId::kImageUsedOff1, TextId::kImageUsedOff2, TextId::kImageUsedOff3}));
  usedAreasToggle_->events()->add(self);
  panel->add(Spacer::create(Dim(5, 5)));
  // The check button wraps the picture toggle as its content. onEvent copies a change of the
  // button to the toggle, and isUsedAreasChecked reads the toggle, so code that changes one has to
  // keep the other in step.
  usedAreasCheck_ = CheckButton::create(usedAreasToggle_->component(), false);
  usedAreasCheck_->addListener(self);
  panel->add(usedAreasCheck_);
  panel->add(Spacer::create(Dim(5, 5)));
  estimateLabel_ = Label::create(S(""), fontNormal(), kBlack);
  freeSpaceLabel_ = Label::create(S(""), fontNormal(), kBlack);
  panel->add(estimateLabel_);
  panel->add(freeSpaceLabel_);
  panel->add(Spacer::create(Dim(5, 5)));
  formatButton_ = Button::create();
  formatButton_->setLayout(HLayout::create());
  formatButton_->add(ImageField::create(resourceImage("format16.gif")));
  formatButton_->add(Spacer::create(Dim(2, 2)));
  formatButton_->add(Label::create(uiText(TextId::kImageFormat), fontBold(), kLightBlue));
  formatButton_->addListener(self);
  Ref<Container> formatRow = horizontal();
  formatRow->add(formatButton_);
  panel->add(formatRow);
  panel->setStretch(1);
  column->add(panel);
}

Ref<Comp> ImageScreen::component() { return root_; }

// The worker may be absent: the estimates are then 0 and validateTarget leaves out its space
// check.
void ImageScreen::setDriveInfo(const Ref<DriveInfoWorker>& worker) { driveInfo_ = worker; }

void ImageScreen::rowToItem(u32 row, i32* device, i32* partition) { locations_.rowToItem(row, device, partition); }

i32 ImageScreen::rowOf(i32 device, i32 partition) { return locations_.rowOf(device, partition); }

void ImageScreen::selectLocation(i32 device, i32 partition) { locations_.select(device, partition); }

i32 ImageScreen::getSelectedDevice() { return locations_.selectedDevice(); }

i32 ImageScreen::getSelectedPartition() { return locations_.selectedPartition(); }

// Entry i here belongs to entry i of getSelectedPartitions, as both read the same selection with
// the same second flag. validateTarget and the format button depend on that pairing.
TArray<u32> ImageScreen::getSelectedDevices() { return locations_.selectedHalves(true, true); }

TArray<u32> ImageScreen::getSelectedPartitions() { return locations_.selectedHalves(false, true); }

void ImageScreen::setExcluded(i32 device, i32 partition) {
  if (device == excludedDevice_ && partition == excludedPartition_) return;
  excludedDevice_ = device;
  excludedPartition_ = partition;
  updateRowStates();
}

// Takes a count of 512-byte sectors. Callers that have megabytes multiply by 2048 first, so 3 MB
// is passed as 6144.
Ref<String> ImageScreen::locationSuffix(u64 freeSectors) {
  return S(" - ")->append(formatSizeUnit(freeSectors))->append(" ")->append(uiText(TextId::kImageFree));
}

void ImageScreen::fill() {
  clearRows();
  // The row map is emptied with the list, since both are filled again row by row and must stay the
  // same length.
  locations_.rows.clear();
  bool hosted = isW32Host();
  bool listed;
  i32 first = -1;
  if (!hosted) {
    RowSuffix suffix;
    // Free space is added to the rows on the target side, and there just for partitions that can
    // take images; the others get an empty suffix.
    if (target_)
      suffix = [this](const Ref<Partition>& p) { return writable(p) ? locationSuffix(p->freeSpace()) : S(""); };
    u32 n = DeviceManager::getDeviceCount();
    first = addPartitionRows(locations_.pane.list, n, nullptr, suffix);
    listed = n > 0;
  } else {
    fillHosted();
    listed = DeviceManager::getPhysicalDriveCountW32() > 0;
  }
  if (!listed) {
    addNoDiskRow(locations_);
  } else if (!hosted && first >= 0) {
    // first comes from addPartitionRows and is used as a device index; a negative value means
    // there is nothing to show.
    showLocation(DeviceManager::getDevice(static_cast<u32>(first)), getSelectedPartition());
  }
  updateRowStates();
  locations_.pane.list->clearSelection();
}

// Lists the volumes that addVolumeRows supplies, then, if the check button is ticked, those
// without a physical disk, sorted into groups with a heading each.
void ImageScreen::fillHosted() {
  Ref<TextList> list = locations_.pane.list;
  VolumeSuffix suffix;
  // The widening to u64 comes before the multiplication because from 2,097,152 MB (2 TB) on the
  // sector count no longer fits in 32 bits.
  if (target_) suffix = [this](const Ref<Disk>& v) { return locationSuffix(u64{v->freeMB()} * 2048); };
  addVolumeRows(locations_, suffix);
  LabelColumn labels = hostVolumeLabels();
  if (!otherDrivesCheck_ || !otherDrivesCheck_->isChecked()) return;
  // Drives without a physical disk (network, optical, removable media), by drive type.
  static const u32 kGroups[][2] = {{3, 0x8}, {4, 0x10}, {5, 0x20}, {2, 0x4}, {0, 0xFFFFFFC3u}};
  // The first number of a group picks its heading, the second is a mask with one bit per drive
  // type. Type 5 gives 1 << 5 = 0x20 and lands in the third group; type 6 gives 0x40, which the
  // last mask covers. The masks do not overlap, so a volume is listed once at most.
  for (const auto& group : kGroups) {
    bool headed = false;
    for (u32 v = 0; v < DeviceManager::getVolumeCountW32(); ++v) {
      Ref<Disk> volume = DeviceManager::getVolumeW32(v);
      if (!volume || volume->blockSize() != 0 || volume->physicalDiskCount() != 0) continue;
      u32 type = volume->driveType();
      // Types of 32 and more are dropped before the shift, which would be undefined for them.
      if (type >= 32 || !((1u << type) & group[1])) continue;
      // The heading waits for the first matching volume, so an empty group leaves no heading
      // behind. It is disabled and mapped to -1, -1 to keep the row map aligned with the list.
      if (!headed) {
        list->setRowEnabled(list->addRow(driveTypeText(group[0], true)), false);
        locations_.rows.add(-1, -1);
        headed = true;
      }
      Ref<String> row = volumeRow(volume, labels.padded(labelPart(volume->volumeLabel(), true)), false);
      if (target_)
        row = row->append(" - ")->append(formatSizeUnit(u64{volume->sizeMB()} * 2048))->append(" ")
                  ->append(uiText(TextId::kImageTotal))->append(locationSuffix(u64{volume->freeMB()} * 2048));
      list->addRow(row);
      // A volume is addressed as a whole, so its partition is -1.
      locations_.rows.add(DeviceManager::indexOf(volume), -1);
    }
  }
}

bool ImageScreen::hasValidSelection() {
  if (target_) {
    Ref<String> name = nameField_->text();
    // A text that starts with '<' does not count as a name, although the name filter lets that
    // character through.
    return name && name->length() > 0 && name->charAt(0) != '<';
  }
  i32 r = images_.list->selectedRow();
  // The row must be enabled as well as selected, because the hint and "none found" texts are rows
  // of the same list.
  return r >= 0 && images_.list->isRowEnabled(static_cast<u32>(r));
}

void ImageScreen::clearRows() {
  while (locations_.pane.list->rowCount()) locations_.pane.list->removeRow(0);
}

void ImageScreen::updateRowStates() {
  if (isW32Host()) updateVolumeRowStates(locations_.pane.list, locations_.rows, excludedDevice_, excludedPartition_);
  else updatePartitionRowStates(locations_.pane.list, DeviceManager::getDeviceCount(), excludedDevice_, excludedPartition_, true);
}

void ImageScreen::showLocation(const Ref<Disk>& device, i32 partition) {
  // On a W32 host images are kept on volumes, so a device that is not logical is not shown as a
  // location.
  bool shown = device && (!isW32Host() || device->isLogical());
  if (shown) {
    // A repeated event for the location already shown must not reload it. The image list reports
    // to this screen as well, and without this test choosing an image would empty and refill the
    // list under the user.
    if (partition == shownPartition_ && getSelectedDevice() == shownDevice_) {
      shown = false;
    } else {
      shownPartition_ = partition;
      shownDevice_ = getSelectedDevice();
    }
  }
  if (shown) {
    if (target_) prepareNameField(device, partition);
    else showImages(device, partition);
  }
  // Runs even without a device or for a repeated location, as the label has to be blanked or
  // brought up to date then too.
  if (target_) showFreeSpace();
}

// Switches the name field between input and a message saying why the location cannot take images.
// The typed name is parked in savedName_ and comes back with the next usable location.
void ImageScreen::prepareNameField(const Ref<Disk>& device, i32 partition) {
  Ref<Partition> p = partition >= 0 ? device->partition(static_cast<u32>(partition)) : nullptr;
  if (!isW32Host() && partition < 0) return;
  if (isW32Host() || writable(p)) {
    if (!nameField_->isEnabled()) {
      // The name filter returns before the saved name, and just when the field was disabled, so
      // that text being typed is not overwritten.
      nameField_->setFilter(ImageNameFilter::create());
      nameField_->setText(savedName_);
    }
    nameField_->setEnabled(true);
    return;
  }
  // Saved while the field is still enabled. On a move from one unusable location to another the
  // field holds a message, which must not replace the saved name.
  if (nameField_->isEnabled()) savedName_ = nameField_->text();
  // Messages are ordinary text, with characters such as spaces that the name filter refuses, so
  // the filter is changed before the text is set.
  nameField_->setFilter(AnyCharFilter::create());
  // A missing partition or a write support of 3 is reported as having no file system, what remains
  // as a dirty volume.
  bool unknown = !p || p->writeSupport() == 3;
  nameField_->setText(uiText(unknown ? TextId::kImageNoFileSystem : TextId::kImageVolumeDirty));
  nameField_->setEnabled(false);
}

// Returns null when there is no place to search: no device, no such partition, or free space.
// Callers have to allow for that as well as for an empty list.
Ref<TList<Ref<ImageDescriptor>>> ImageScreen::imagesAt(const Ref<Disk>& device, i32 partition) {
  if (!device) return nullptr;
  if (isW32Host()) return ImagingCopyTask::listImagesW32(device->driveNumber());
  Ref<Partition> p = partition >= 0 ? device->partition(static_cast<u32>(partition)) : nullptr;
  if (!p || p->isFreeSpace()) return nullptr;
  return ImagingCopyTask::listImages(wholeMedium(p));
}

void ImageScreen::showImages(const Ref<Disk>& device, i32 partition) {
  // Off a W32 host a location without a partition leaves the current image list untouched.
  if (!isW32Host() && partition < 0) return;
  while (images_.list->rowCount()) images_.list->removeRow(0);
  imageList_ = imagesAt(device, partition);
  // A null result becomes an empty list, so that the count can be read and both cases show the
  // same message.
  if (!imageList_) imageList_ = TList<Ref<ImageDescriptor>>::create();
  if (imageList_->count() == 0) {
    u32 message = TextId::kImageNoneFound;
    Ref<Partition> p = !isW32Host() ? device->partition(static_cast<u32>(partition)) : nullptr;
    if (p && !p->isFreeSpace()) {
      // A read support of 2 blames a dirty volume and 3 a missing file system; other values keep
      // the plain "none found" text.
      if (p->readSupport() == 2) message = TextId::kImageVolumeDirty;
      else if (p->readSupport() == 3) message = TextId::kImageNoFileSystem;
    }
    images_.list->setRowEnabled(images_.list->addRow(uiText(message)), false);
    clearImageDetails();
    return;
  }
  // Rows are added in list order, so row i is image i. getSourceImage relies on this, and sorting
  // the rows alone would return the wrong image.
  for (u32 i = 0; i < imageList_->count(); ++i) images_.list->addRow(imageRow(imageList_->get(i)));
}

Ref<String> ImageScreen::getImageName() {
  if (target_) return nameField_->text() ? nameField_->text() : S("");
  Ref<ImageDescriptor> image = getSourceImage();
  return image ? image->name() : S("");
}

Ref<ImageDescriptor> ImageScreen::getSourceImage() {
  // There is no source image on the target side, nor before showImages has loaded a list.
  if (target_ || !imageList_) return nullptr;
  i32 r = images_.list->selectedRow();
  return r >= 0 ? imageList_->get(static_cast<u32>(r)) : nullptr;
}

bool ImageScreen::isRawImage() { return rawCheck_ && rawCheck_->isChecked(); }

bool ImageScreen::isUsedAreasChecked() { return usedAreasToggle_ && usedAreasToggle_->isChecked(); }

void ImageScreen::showImageDetails() {
  Ref<ImageDescriptor> image = getSourceImage();
  if (!image) return;
  // Builds a title of the form: image 'name' (origin, complete or incomplete, raw). The origin is
  // left out when the source kind is neither 1 nor 2, and "raw" appears for raw images alone.
  Ref<String> title = uiText(TextId::kImageTitleImage)->append(" '")->append(stripImgExtension(image->name()))->append("' (");
  if (image->sourceKind() == 1) title = title->append(uiText(TextId::kImageOfDisk))->append(", ");
  else if (image->sourceKind() == 2) title = title->append(uiText(TextId::kImageOfPartition))->append(", ");
  title = title->append(uiText(image->isComplete() ? TextId::kImageComplete : TextId::kImageIncomplete));
  if (image->isRawImage()) title = title->append(", ")->append(uiText(TextId::kImageRawShort));
  details_->setTitle(title->append(")"));
  details_->setValue(0, imageDate(image, true));
  // Shows the size of the source and then that of the image files. totalSize is divided by 512 to
  // give formatSizeUnit sectors: 1,048,576 bytes become 2048.
  details_->setValue(1, formatSizeUnit(image->diskSize(1))->append(" (")->append(uiText(TextId::kImageSizeSource))
                            ->append(") ")->append(formatSizeUnit(image->totalSize() / 512))->append(" (")
                            ->append(uiText(TextId::kImageSizeFiles))->append(")"));
}

void ImageScreen::clearImageDetails() {
  if (!details_) return;
  details_->setValue(0, S(""));
  details_->setValue(1, S(""));
  details_->setTitle(uiText(TextId::kImageDetailsTitle));
}

void ImageScreen::notifyListener() {
  if (Ref<SelectionListener> l = listener_.lock()) l->selectionChanged();
}

// A raw image takes the full estimate whatever the used-areas choice. With estimates of 1000 full
// and 400 used, ticking used areas gives 400, and raw gives 1000 again.
u64 ImageScreen::appliedEstimate() {
  return !isRawImage() && isUsedAreasChecked() ? estimateUsed_ : estimateFull_;
}

void ImageScreen::setEstimates(const Ref<BlockDev>& device) {
  estimatedDevice_ = device;
  // The worker's second estimate is the full size and its first the used areas. Both are copied
  // here, so newer values from the worker show up after another call.
  estimateFull_ = driveInfo_ ? driveInfo_->getEstimate2() : 0;
  estimateUsed_ = driveInfo_ ? driveInfo_->getEstimate1() : 0;
  showEstimate();
  if (target_) showFreeSpace();
}

void ImageScreen::showEstimate() {
  if (estimateLabel_) estimateLabel_->setText(uiText(TextId::kImageEstimate)->append(formatSizeUnit(appliedEstimate())));
}

Ref<Partition> ImageScreen::selectedPartition() {
  i32 d = getSelectedDevice(), p = getSelectedPartition();
  // A W32 volume row has partition -1 and so yields null here.
  if (d < 0 || p < 0) return nullptr;
  Ref<Disk> disk = DeviceManager::getDevice(static_cast<u32>(d));
  return disk ? disk->partition(static_cast<u32>(p)) : nullptr;
}

// Tells whether the location can take images and how much room it has. free is zeroed first, so it
// has a value when there is no device or the partition is not writable.
bool ImageScreen::canStore(const Ref<Disk>& device, i32 partition, u64* free) {
  *free = 0;
  if (!device) return false;
  if (isW32Host()) return ImagingCopyTask::canStoreImagesW32(device->driveNumber(), free);
  Ref<Partition> p = partition >= 0 ? device->partition(static_cast<u32>(partition)) : nullptr;
  if (!writable(p)) return false;
  *free = p->freeSpace();
  return true;
}

void ImageScreen::showFreeSpace() {
  if (!freeSpaceLabel_) return;
  i32 d = getSelectedDevice();
  Ref<Disk> device = d >= 0 ? DeviceManager::getDevice(static_cast<u32>(d)) : nullptr;
  if (!device) {
    freeSpaceLabel_->setText(S(""));
    return;
  }
  // The result of canStore is ignored on purpose: the label shows the free value it leaves behind,
  // which is 0 for an unwritable partition.
  u64 free = 0;
  (void)canStore(device, getSelectedPartition(), &free);
  freeSpaceLabel_->setText(uiText(TextId::kImageFreeSpace)->append(formatSizeUnit(free)));
  // The warning colour needs less room than the estimate; an exact fit stays black.
  freeSpaceLabel_->setTextColor(usedAreasToggle_ && free < appliedEstimate() ? kWarning : kBlack);
}

// Checks the selected locations in two passes, names first and room second, so a name clash at the
// last location is reported before a lack of space at the first. On failure code holds the reason.
// With nothing selected both loops are skipped, the result is true and code is not written.
bool ImageScreen::validateTarget(u32* code) {
  TArray<u32> devices = getSelectedDevices();
  TArray<u32> partitions = getSelectedPartitions();
  Ref<String> name = getImageName();
  for (u32 i = 0; i < devices.count(); ++i) {
    Ref<Disk> device = DeviceManager::getDevice(devices.at(i));
    if (!device) {
      *code = kDeviceGone;
      return false;
    }
    Ref<TList<Ref<ImageDescriptor>>> stored = imagesAt(device, static_cast<i32>(partitions.at(i)));
    for (u32 k = 0; stored && k < stored->count(); ++k) {
      Ref<ImageDescriptor> image = stored->get(k);
      // Names are compared without the extension and regardless of case, so a stored "Backup"
      // blocks a new "backup".
      if (image && stripImgExtension(image->name())->equalsIgnoreCase(name->chars())) {
        *code = kImageExists;
        return false;
      }
    }
  }
  for (u32 i = 0; i < devices.count(); ++i) {
    Ref<Disk> device = DeviceManager::getDevice(devices.at(i));
    if (!device) {
      *code = kDeviceGone;
      return false;
    }
    u64 free = 0;
    if (!canStore(device, static_cast<i32>(partitions.at(i)), &free)) {
      *code = kCannotStore;
      return false;
    }
    // The estimate is held against the room at each location separately, not divided among them.
    // An exact fit passes, and without a worker there is no estimate to compare.
    if (driveInfo_ && appliedEstimate() > free) {
      *code = kNoSpace;
      return false;
    }
  }
  return true;
}

void ImageScreen::reset() {
  if (!target_) return;
  multiCheck_->setChecked(false);
  rawCheck_->setChecked(false);
  usedAreasCheck_->setChecked(false);
  i32 r = locations_.pane.list->selectedRow();
  if (r > 0) locations_.pane.list->deselect(static_cast<u32>(r));
  // The labels are blanked after the check buttons are reset, because the handlers of those
  // buttons write to the same labels.
  freeSpaceLabel_->setText(S(""));
  estimateLabel_->setText(S(""));
  nameField_->setText(S(""));
}

// The order of the tests matters: the drive filter, buttons and focus events return early, while
// list events, mouse presses and the other check buttons run on to showLocation and the listener.
void ImageScreen::onEvent(const Ref<Event>& ev) {
  Ref<CheckButtonEv> check = CheckButtonEv::cast(ev);
  if (check && otherDrivesCheck_ && sameObject(check->button(), otherDrivesCheck_)) {
    // The filter changes which rows exist, so the list is rebuilt. fill clears the selection, and
    // the listener is not told from here.
    fill();
    updateRowStates();
    return;
  }
  if (check && target_) {
    Ref<CheckButtonInt> b = check->button();
    bool checked = check->state() == CheckButtonEv::kChecked;
    if (sameObject(b, usedAreasCheck_)) {
      // The labels are not refreshed in this branch; that happens in the branch for the toggle
      // itself.
      usedAreasToggle_->setChecked(checked);
    } else if (sameObject(b, rawCheck_)) {
      // Raw and used areas exclude each other. Ticking raw clears both used-areas widgets and
      // disables them; unticking enables them again but leaves them cleared.
      if (checked) {
        usedAreasToggle_->setChecked(false);
        usedAreasCheck_->setChecked(false);
      }
      usedAreasToggle_->component()->setEnabled(!checked);
      usedAreasCheck_->setEnabled(!checked);
      showEstimate();
      showFreeSpace();
    } else if (sameObject(b, usedAreasToggle_)) {
      showEstimate();
      showFreeSpace();
    }
  }
  if (ButtonEv::cast(ev)) {
    TArray<u32> devices = getSelectedDevices();
    if (formatButton_ && sameObject(ev->component(), formatButton_)) {
      TArray<u32> partitions = getSelectedPartitions();
      if (devices.count() > 0) {
        // The app is given the format targets before the question opens. Devices and partitions go
        // together as matching lists.
        if (Ref<TarvikApp> app = TarvikApp::getApp()) app->setFormatTargets(devices, partitions);
        openFormatQuestion(TarvikApp::getMainFrame(), devices, partitions);
      } else {
        openNoFormatSelectionDialog(TarvikApp::getMainFrame());
      }
      return;
    }
    bool several = target_ && multiCheck_ && multiCheck_->isChecked();
    openSpeedTestFor(devices, several, getSelectedDevice());
    return;
  }
  if (FocusEv::cast(ev)) {
    if (concerns(locations_.pane, ev)) followFocus(locations_.pane);
    else if (images_.list) followFocus(images_);
    return;
  }
  // There is no return after this, since a change between single and multiple choice can alter the
  // selection that is shown below.
  if (check && multiCheck_ && sameObject(check->button(), multiCheck_))
    applyMultiple(locations_.pane.list, check->state() == CheckButtonEv::kChecked);
  Ref<ListEv> selection = ListEv::cast(ev);
  if (!check && !selection && !isMousePress(ev)) return;
  if (selection && concerns(locations_.pane, ev) && !isW32Host()) {
    Ref<Partition> p = selectedPartition();
    if (p && p->isDirty()) {
      // A source has to be read and a target written, so the matching support value decides. Of
      // the two values that open the dialog, 1 still passes writable() on the target side and 2
      // does not, and the dialog is told which applies.
      u32 support = target_ ? p->writeSupport() : p->readSupport();
      if (support == 1 || support == 2) openDirtyVolumeDialog(TarvikApp::getMainFrame(), support == 2, target_);
    }
  }
  i32 d = getSelectedDevice();
  // With no row selected a null device is passed, which leaves the images and name as they are and
  // blanks the target's free space label.
  showLocation(d >= 0 ? DeviceManager::getDevice(static_cast<u32>(d)) : nullptr, getSelectedPartition());
  // Comes last so that the listener, when it asks for the name or image, sees the state after
  // showLocation.
  notifyListener();
}
