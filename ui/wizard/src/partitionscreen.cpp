/*
 * Shows disks with their partitions, or volumes, in a list beside a details column, and tells a
 * listener when the selection may have changed. The volume view exists only on a Windows host with
 * the partition box unchecked. fill() rebuilds the rows for the current view and updateRowStates()
 * then applies the excluded item; both ask volumeView(), so a change of view needs a new fill()
 * before the row states fit the rows. User events pass through onEvent(), which refreshes the
 * details before it notifies the listener.
 */
#include "ui/wizard/partitionscreen.h"

#include "app/devices/devicemanager.h"
#include "app/host.h"
#include "lib/gui/arrange/layouts.h"
#include "screenparts.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

using namespace screenparts;

// The order matters: build() creates the list that fill() needs, and the excluded pair must be set
// before fill(), because updateRowStates() reads it there.
Ref<PartitionScreen> PartitionScreen::create(const Ref<SelectionListener>& listener, bool target) {
  Ref<PartitionScreen> s(new (std::nothrow) PartitionScreen());
  if (!s) return nullptr;
  s->listener_ = listener;
  s->target_ = target;
  s->build(target);
  s->excludedDevice_ = -1;
  s->excludedPartition_ = -1;
  s->fill();
  return s;
}

PartitionScreen::~PartitionScreen() = default;

void PartitionScreen::build(bool target) {
  Ref<EventListener> self(this);
  root_ = Container::create();
  root_->setLayout(HLayout::create());
  root_->setGaps(10, 0);

  list_.pane = makeListPane(false, self);
  list_.pane.column->setStretch(1);
  // Other hosts get no partition box, so partitionCheck_ stays null there and each use of it has
  // to be guarded.
  if (isW32Host()) {
    partitionCheck_ = TextCheckButton::create(uiText(TextId::kScreensShowPartitions), false);
    partitionCheck_->setFont(fontNormal());
    partitionCheck_->addListener(self);
    Ref<Container> top = Container::create();
    top->setLayout(HLayout::create());
    top->setAlign(Comp::kAlignLeft, Comp::kAlignMiddle);
    top->add(partitionCheck_);
    top->add(Spacer::create(Dim(15, 5)));
    list_.pane.column->insert(0, top);
  }

  DetailsColumn details = makeDetailsColumn(target, self);
  details_ = details.details;
  multiCheck_ = details.multiCheck;
  speedButton_ = details.speedButton;

  root_->add(list_.pane.column);
  root_->add(details.column);
}

Ref<Comp> PartitionScreen::component() { return root_; }

// The host test comes first and shields the dereference, as partitionCheck_ is null on other
// hosts.
bool PartitionScreen::volumeView() { return isW32Host() && !partitionCheck_->isChecked(); }

void PartitionScreen::rowToItem(u32 row, i32* device, i32* partition) { list_.rowToItem(row, device, partition); }

i32 PartitionScreen::rowOf(i32 device, i32 partition) { return list_.rowOf(device, partition); }

void PartitionScreen::selectPartition(i32 device, i32 partition) { list_.select(device, partition); }

i32 PartitionScreen::getSelectedDevice() { return list_.selectedDevice(); }

i32 PartitionScreen::getSelectedPartition() { return list_.selectedPartition(); }

// A selected row stands for a device and a partition. This returns the device halves, and
// getSelectedPartitions() the partition halves.
TArray<u32> PartitionScreen::getSelectedDevices(bool sorted) { return list_.selectedHalves(true, sorted); }

TArray<u32> PartitionScreen::getSelectedPartitions(bool sorted) { return list_.selectedHalves(false, sorted); }

// An unchanged pair returns early and spares a pass over the rows.
void PartitionScreen::setExcluded(i32 device, i32 partition) {
  if (device == excludedDevice_ && partition == excludedPartition_) return;
  excludedDevice_ = device;
  excludedPartition_ = partition;
  updateRowStates();
}

void PartitionScreen::fill() {
  clearRows();
  bool hosted = isW32Host();
  // The row map is emptied together with the visible rows; stale entries would make rowToItem()
  // name the wrong item.
  list_.rows.clear();
  // Stays -1 in the volume view, so filling that view leaves the details column as it is.
  i32 first = -1;
  bool listed;
  if (!volumeView()) {
    u32 count = hosted ? DeviceManager::getPhysicalDriveCountW32() : DeviceManager::getDeviceCount();
    first = addPartitionRows(list_.pane.list, count, hosted ? &list_.rows : nullptr, nullptr);
    listed = count > 0;
  } else {
    addVolumeRows(list_, nullptr);
    listed = DeviceManager::getPhysicalDriveCountW32() > 0;
  }
  if (!listed) {
    addNoDiskRow(list_);
  } else if (first >= 0) {
    showDetails(DeviceManager::getDevice(static_cast<u32>(first)));
  }
  updateRowStates();
  // Nothing is selected after filling, even when the details already show the first device.
  list_.pane.list->clearSelection();
}

// A Windows host answers true without looking at the rows. Elsewhere one enabled row with a device
// number of 0 or more is enough; a negative number marks a row without a device.
bool PartitionScreen::hasSelectableRow() {
  if (isW32Host()) return true;
  for (u32 r = 0; r < list_.pane.list->rowCount(); ++r) {
    i32 d, p;
    rowToItem(r, &d, &p);
    if (d >= 0 && list_.pane.list->isRowEnabled(r)) return true;
  }
  return false;
}

void PartitionScreen::clearRows() {
  while (list_.pane.list->rowCount()) list_.pane.list->removeRow(0);
}

void PartitionScreen::showDetails(const Ref<Disk>& device) { showDeviceDetails(details_, device); }

// Takes the same branch and the same device count as fill(), since the helpers expect rows of the
// matching kind.
void PartitionScreen::updateRowStates() {
  if (volumeView()) {
    updateVolumeRowStates(list_.pane.list, list_.rows, excludedDevice_, excludedPartition_);
    return;
  }
  u32 count = isW32Host() ? DeviceManager::getPhysicalDriveCountW32() : DeviceManager::getDeviceCount();
  updatePartitionRowStates(list_.pane.list, count, excludedDevice_, excludedPartition_, false);
}

// Has no effect on hosts without the box. It sets the box only; the rows are rebuilt by fill().
void PartitionScreen::setShowPartitions(bool show) {
  if (partitionCheck_) partitionCheck_->setChecked(show);
}

bool PartitionScreen::isShowPartitions() { return partitionCheck_ && partitionCheck_->isChecked(); }

void PartitionScreen::onEvent(const Ref<Event>& ev) {
  Ref<CheckButtonEv> check = CheckButtonEv::cast(ev);
  // Tested before the other check box handling, because this box changes the rows themselves and
  // not the selection.
  if (check && partitionCheck_ && sameObject(check->button(), partitionCheck_)) {
    fill();
    updateRowStates();
    return;
  }
  if (ButtonEv::cast(ev)) {
    bool several = target_ && multiCheck_ && multiCheck_->isChecked();
    openSpeedTestFor(getSelectedDevices(true), several, getSelectedDevice());
    return;
  }
  if (FocusEv::cast(ev)) {
    // Focus changes end here and do not reach the listener.
    if (concerns(list_.pane, ev)) followFocus(list_.pane);
    return;
  }
  if (isMousePress(ev)) {
    // A mouse press only adds the focus request, then goes on to the selection report below like a
    // list event.
    list_.pane.list->requestFocus();
  } else if (check) {
    if (!sameObject(check->button(), multiCheck_)) return;
    applyMultiple(list_.pane.list, check->state() == CheckButtonEv::kChecked);
  } else if (!ListEv::cast(ev)) {
    return;
  }
  TArray<u32> devices = getSelectedDevices(false);
  if (devices.count()) {
    // With several devices selected, the last entry of the unsorted list decides whose details
    // appear: for 2, 0, 1 it is device 1.
    Ref<Disk> d = DeviceManager::getDevice(devices.at(devices.count() - 1));
    // On a Windows host the details describe the physical disk behind the device, where there is
    // one.
    if (d && isW32Host() && d->physicalDisk()) d = d->physicalDisk();
    if (d) showDetails(d);
  }
  // The listener is held weakly, so it may be gone by now; lock() then gives null and nobody is
  // told.
  if (Ref<SelectionListener> l = listener_.lock()) l->selectionChanged();
}
