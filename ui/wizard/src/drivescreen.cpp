/*
 * Shows the machine's drives as a list with a details column beside it, and turns list rows into
 * device indices for callers. On a W32 host rows and device indices differ, so rowDevice_ holds
 * the device index of each row, with 0xFFFFFFFF for a row that has none; on other hosts the row
 * number is the index. A fill rebuilds the rows and that map together and then works out which
 * rows are enabled from the excluded device. User events arrive in onEvent, which refreshes the
 * details before it tells the listener.
 */
#include "ui/wizard/drivescreen.h"

#include "app/devices/devicemanager.h"
#include "app/host.h"
#include "lib/gui/arrange/layouts.h"
#include "screenparts.h"
#include "textio/stdio.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

using namespace screenparts;

namespace {

void logPair(const char* a, u32 x, const char* b, u32 y) {
  Ref<CharPrinter> out = StdIO::stdOutPrinter();
  out->dec()->print(a)->print(x)->print(b)->print(y)->newline();
}

}  // namespace

Ref<DriveScreen> DriveScreen::create(const Ref<SelectionListener>& listener, bool target) {
  // The nothrow form yields null when memory runs out, which is passed on to the caller. excluded_
  // must be -1 before fill, because fill ends in updateRowStates, which reads it.
  Ref<DriveScreen> s(new (std::nothrow) DriveScreen());
  if (!s) return nullptr;
  s->listener_ = listener;
  s->target_ = target;
  s->excluded_ = -1;
  s->build(target);
  s->fill();
  s->updateRowStates();
  return s;
}

DriveScreen::~DriveScreen() = default;

void DriveScreen::build(bool target) {
  Ref<EventListener> self(this);
  volumeCheck_ = TextCheckButton::create(uiText(TextId::kScreensShowVolumes), false);
  volumeCheck_->setFont(fontNormal());
  volumeCheck_->addListener(self);

  root_ = Container::create();
  root_->setLayout(VLayout::create());
  root_->setGaps(0, 4);
  row_ = Container::create();
  row_->setLayout(HLayout::create());
  row_->setGaps(10, 0);
  row_->setStretch(1);

  pane_ = makeListPane(false, self);
  pane_.column->setStretch(1);

  // The check button exists on every host, since setShowVolumes and isShowVolumes use it without a
  // test, but it is placed in the layout on a W32 host alone.
  if (isW32Host()) {
    Ref<Container> top = Container::create();
    top->setLayout(HLayout::create());
    top->setAlign(Comp::kAlignLeft, Comp::kAlignMiddle);
    top->add(Spacer::create(Dim(2, 2)));
    top->add(volumeCheck_);
    root_->add(top);
  }

  DetailsColumn details = makeDetailsColumn(target, self);
  details_ = details.details;
  multiCheck_ = details.multiCheck;
  speedButton_ = details.speedButton;

  row_->add(pane_.column);
  row_->add(details.column);
  root_->add(row_);
}

Ref<Comp> DriveScreen::component() { return root_; }

// Returns -1 for no selection. The device count is tested first because an empty system still has
// one row, the "no disk" text, whose number 0 would pass for a device. On a W32 host an unmapped
// row gives 0xFFFFFFFF, which the cast turns into -1 as well.
i32 DriveScreen::getSelectedDevice() {
  if (DeviceManager::getDeviceCount() == 0) return -1;
  i32 r = pane_.list->selectedRow();
  if (!isW32Host() || r < 0) return r;
  u32 device = static_cast<u32>(r) < rowDevice_.count() ? rowDevice_.at(static_cast<u32>(r)) : 0xFFFFFFFFu;
  logPair("listIndex = ", static_cast<u32>(r), ", drive = ", device);
  return static_cast<i32>(device);
}

void DriveScreen::selectDevice(u32 device) {
  i32 row = isW32Host() ? -1 : static_cast<i32>(device);
  // Searches the map backwards, from device to row; the first match ends the loop because row is
  // then no longer negative. Without a match row stays -1.
  for (u32 r = 0; isW32Host() && r < rowDevice_.count() && row < 0; ++r)
    if (rowDevice_.at(r) == device) row = static_cast<i32>(r);
  selectRow(pane_.list, row);
}

TArray<u32> DriveScreen::getSelectedDevices(bool sorted) {
  TArray<u32> rows = selectedRows(pane_.list);
  // Sorting happens on row numbers, before they are mapped, so the result follows the order on
  // screen and not the device indices. With rowDevice_ {2, 0} and rows 1 and 0 selected, the
  // result is 2, 0.
  if (sorted) rows = sortAscending(rows);
  if (isW32Host())
    for (u32 i = 0; i < rows.count(); ++i)
      rows.at(i) = rows.at(i) < rowDevice_.count() ? rowDevice_.at(rows.at(i)) : 0xFFFFFFFFu;
  return rows;
}

void DriveScreen::setExcludedDevice(i32 device) {
  excluded_ = device;
  updateRowStates();
}

void DriveScreen::fill() {
  clearRows();
  u32 n = DeviceManager::getDeviceCount();
  u64 smallest = DeviceManager::getMinDiskSizeMB();
  u64 largest = DeviceManager::getMaxDiskSizeMB();
  bool hosted = isW32Host();
  // The map starts empty along with the list. From here on a W32 host must append one entry for
  // every row it adds, or later rows would point at the wrong device.
  rowDevice_ = TArray<u32>();
  bool listed = false;
  if (!hosted) {
    for (u32 i = 0; i < n; ++i) addRow(formatDiskRow(DeviceManager::getDevice(i), i, n, smallest, largest));
    listed = n > 0;
  } else {
    u32 drives = DeviceManager::getPhysicalDriveCountW32();
    for (u32 p = 0; p < drives; ++p) {
      Ref<Disk> drive = DeviceManager::getPhysicalDriveW32(p);
      addRow(formatDiskRow(drive, p, n, smallest, largest));
      rowDevice_.append(static_cast<u32>(DeviceManager::indexOf(drive)));
      if (!volumeCheck_->isChecked()) continue;
      TArray<u32> volumes = volumesOn(drive);
      for (u32 i = 0; i < volumes.count(); ++i) {
        Ref<Disk> volume = DeviceManager::getDevice(volumes.at(i));
        addRow(volumeRow(volume, labelPart(volume->volumeLabel(), true), true));
        // The volume just added is the last row, hence rowCount() - 1. Volumes are listed under
        // their drive for information and cannot be picked; updateRowStates keeps them disabled
        // because they are logical.
        pane_.list->setRowEnabled(pane_.list->rowCount() - 1, false);
        rowDevice_.append(volumes.at(i));
      }
    }
    listed = drives > 0;
  }
  if (!listed) {
    addRow(uiText(TextId::kListNoDisk));
    // The placeholder row needs its entry too; 0xFFFFFFFF makes updateRowStates disable it.
    if (hosted) rowDevice_.append(0xFFFFFFFFu);
  } else {
    showDetails(DeviceManager::getDevice(0));
  }
  pane_.list->clearSelection();
  updateRowStates();
}

bool DriveScreen::hasSelectableRow() {
  u32 n = DeviceManager::getDeviceCount();
  // Bounding the rows by the device count keeps the "no disk" row from counting: with no devices n
  // is 0 and the answer is false, even if that row is enabled.
  for (u32 r = 0; r < n && r < pane_.list->rowCount(); ++r)
    if (pane_.list->isRowEnabled(r)) return true;
  return false;
}

void DriveScreen::clearRows() {
  while (pane_.list->rowCount()) pane_.list->removeRow(0);
}

void DriveScreen::addRow(const Ref<String>& text) { pane_.list->addRow(text); }

void DriveScreen::showDetails(const Ref<Disk>& device) { showDeviceDetails(details_, device); }

void DriveScreen::updateRowStates() {
  Ref<TextList> list = pane_.list;
  if (!isW32Host()) {
    // An excluded_ of -1 equals no row number, so it leaves all rows enabled.
    for (u32 r = 0; r < list->rowCount(); ++r) list->setRowEnabled(r, static_cast<i32>(r) != excluded_);
    return;
  }
  Ref<Disk> excluded = excluded_ >= 0 ? DeviceManager::getDevice(static_cast<u32>(excluded_)) : nullptr;
  for (u32 r = 0; r < list->rowCount(); ++r) {
    u32 index = r < rowDevice_.count() ? rowDevice_.at(r) : 0xFFFFFFFFu;
    Ref<Disk> drive = index != 0xFFFFFFFFu ? DeviceManager::getDevice(index) : nullptr;
    bool enabled = drive && !drive->isLogical();
    if (enabled && static_cast<i32>(index) == excluded_) enabled = false;
    // Comparing indices is not enough here: a row with another index is disabled too when sameDisk
    // reports that it is the excluded disk.
    if (enabled && excluded && excluded->sameDisk(drive)) enabled = false;
    list->setRowEnabled(r, enabled);
  }
}

void DriveScreen::setShowVolumes(bool show) { volumeCheck_->setChecked(show); }

bool DriveScreen::isShowVolumes() { return volumeCheck_->isChecked(); }

void DriveScreen::showSelected() {
  TArray<u32> devices = getSelectedDevices(false);
  if (devices.count() == 0) return;
  // With several rows selected, the details show the last one in the order the list reports them.
  // An unmapped row passes 0xFFFFFFFF, and a null device leaves the details as they are.
  if (Ref<Disk> d = DeviceManager::getDevice(devices.at(devices.count() - 1))) showDetails(d);
}

void DriveScreen::onEvent(const Ref<Event>& ev) {
  Ref<CheckButtonEv> check = CheckButtonEv::cast(ev);
  if (check && isW32Host() && sameObject(check->button(), volumeCheck_)) {
    // Showing or hiding volumes moves the rows, so the selection is remembered as a device index
    // and looked up again after fill. With two volumes under the first drive, the second drive
    // moves from row 1 to row 3. This path returns without telling the listener.
    i32 d = getSelectedDevice();
    logPair("_drive = ", static_cast<u32>(d), "_forbidden = ", static_cast<u32>(excluded_));
    fill();
    updateRowStates();
    selectDevice(static_cast<u32>(d));
    setExcludedDevice(excluded_);
    logPair("drive = ", static_cast<u32>(getSelectedDevice()), "forbidden = ", static_cast<u32>(excluded_));
    return;
  }
  if (ButtonEv::cast(ev)) {
    TArray<u32> devices = getSelectedDevices(true);
    bool several = target_ && multiCheck_ && multiCheck_->isChecked();
    openSpeedTestFor(devices, several, isW32Host() ? getSelectedDevice() : pane_.list->selectedRow());
    return;
  }
  if (FocusEv::cast(ev)) {
    if (concerns(pane_, ev)) followFocus(pane_);
    return;
  }
  if (isMousePress(ev)) {
    pane_.list->requestFocus();
  } else if (check) {
    // Other check buttons stop here; the multiple choice button goes on, because changing the
    // list's mode can change what is selected.
    if (!sameObject(check->button(), multiCheck_)) return;
    applyMultiple(pane_.list, check->state() == CheckButtonEv::kChecked);
  } else if (!ListEv::cast(ev)) {
    return;
  }
  showSelected();
  // The listener is held by a reference that must be locked, so nothing is called once it is gone.
  // It runs after showSelected, when the details already match the selection.
  if (Ref<SelectionListener> l = listener_.lock()) l->selectionChanged();
}
