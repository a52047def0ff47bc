/*
 * Builds the lists, panels and buttons that the selection screens share, and translates between
 * list rows and (device, partition) pairs. Under a W32 host the translation reads a RowMap filled
 * while rows are added; natively it is computed from the partition counts in DeviceManager, so the
 * row order of addPartitionRows and the arithmetic of nativeRowToItem and nativeRowOf must agree.
 * Rows have to be added and their states set before a selection is made, because selectRow refuses
 * a disabled row. The value -1 stands for no device, no partition or no row.
 */
#include "screenparts.h"

#include <algorithm>

#include "app/devices/devicemanager.h"
#include "app/host.h"
#include "lib/gui/arrange/layouts.h"
#include "sizehints.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/dialogs/speedtest.h"
#include "ui/text_ids.h"

// The map has to be emptied whenever the list is, since item() and rowOf() rely on entry r
// describing list row r.
void RowMap::clear() {
  devices_ = TArray<u32>();
  partitions_ = TArray<u32>();
}

// A -1 is stored as 0xFFFFFFFF and turns back into -1 when item() casts it, so header rows fit in
// the unsigned arrays. Both arrays grow together, which lets one bounds check in item() cover the
// two.
void RowMap::add(i32 device, i32 partition) {
  devices_.append(static_cast<u32>(device));
  partitions_.append(static_cast<u32>(partition));
}

void RowMap::item(u32 row, i32* device, i32* partition) const {
  bool in = row < devices_.count();
  *device = in ? static_cast<i32>(devices_.at(row)) : -1;
  *partition = in ? static_cast<i32>(partitions_.at(row)) : -1;
}

i32 RowMap::rowOf(i32 device, i32 partition) const {
  // Header rows are stored as (-1, -1), so without this test a search for no device would find the
  // first header.
  if (device == -1) return -1;
  for (u32 r = 0; r < devices_.count(); ++r)
    if (devices_.at(r) == static_cast<u32>(device) && partitions_.at(r) == static_cast<u32>(partition))
      return static_cast<i32>(r);
  return -1;
}

void LocationList::rowToItem(u32 row, i32* device, i32* partition) const {
  if (isW32Host()) rows.item(row, device, partition);
  else screenparts::nativeRowToItem(row, device, partition);
}

i32 LocationList::rowOf(i32 device, i32 partition) const {
  if (device == -1) return -1;
  return isW32Host() ? rows.rowOf(device, partition) : screenparts::nativeRowOf(device, partition);
}

void LocationList::select(i32 device, i32 partition) { screenparts::selectRow(pane.list, rowOf(device, partition)); }

void LocationList::selected(i32* device, i32* partition) const {
  *device = *partition = -1;
  i32 r = pane.list->selectedRow();
  // With no devices the list may still hold the row of addNoDiskRow; the count test keeps it from
  // being looked up and the pair stays (-1, -1).
  if (r >= 0 && DeviceManager::getDeviceCount()) rowToItem(static_cast<u32>(r), device, partition);
}

i32 LocationList::selectedDevice() const {
  i32 d, p;
  selected(&d, &p);
  return d;
}

i32 LocationList::selectedPartition() const {
  i32 d, p;
  selected(&d, &p);
  return p;
}

// Answers one half of each selected row's pair by overwriting the row numbers in place. Sorting
// works on the rows, before the translation, so two calls for the two halves with the same sorted
// flag give arrays that match index by index. A device with two selected partitions appears twice.
TArray<u32> LocationList::selectedHalves(bool devices, bool sorted) const {
  TArray<u32> rows = screenparts::selectedRows(pane.list);
  if (sorted) rows = sortAscending(rows);
  for (u32 i = 0; i < rows.count(); ++i) {
    i32 d, p;
    rowToItem(rows.at(i), &d, &p);
    rows.at(i) = static_cast<u32>(devices ? d : p);
  }
  return rows;
}

namespace screenparts {

namespace {

constexpr const char* kEightBlanks = "        ";

// Replaces a null text only; an empty one passes through. isNa() dereferences its argument, so a
// text goes through here first.
Ref<String> orNa(const Ref<String>& text) { return text ? text : S("N/A"); }

bool isNa(const Ref<String>& text) { return text->equals("N/A"); }

}  // namespace

ListPane makeListPane(bool multiple, const Ref<EventListener>& listener) {
  ListPane p;
  p.list = TextList::create(multiple);
  // The Comp:: qualifier is needed: the list has a setFont of its own, called next, that would
  // otherwise be taken.
  p.list->Comp::setFont(fontNormal());
  p.list->setFont(fontBold());
  p.view = View::create(p.list);
  // Rows of sizes, labels and free space run wider than the column in a 640-pixel window:
  // the list scrolls sideways too, so that every row can be read whole.
  p.scroll = ScrollView::create(p.view, true, true);
  p.scroll->setFrameColor(p.list->style(0).frame);
  p.scroll->setStretch(1);
  // However many rows the list holds, it asks for a few rows' height only and takes what the page
  // leaves: a long list scrolls, and the page never grows past the window.
  p.scroll->setPreferredSize(Dim(0, 96));
  p.column = Container::create();
  p.column->setLayout(VLayout::create());
  p.column->add(p.scroll);
  p.list->addListener(listener);
  p.list->addMouseListener(listener);
  p.column->addMouseListener(listener);
  return p;
}

void selectRow(const Ref<TextList>& list, i32 row) {
  // The range is tested before isRowEnabled, which is thus asked only about rows that exist; -1
  // fails the first test before the cast could turn it into a huge number.
  bool selectable = row >= 0 && static_cast<u32>(row) < list->rowCount() && list->isRowEnabled(static_cast<u32>(row));
  if (selectable) list->select(static_cast<u32>(row));
  else if (!list->isMultiple()) list->clearSelection();
}

void followFocus(const ListPane& pane) {
  pane.scroll->setFrameColor(pane.list->style(pane.list->hasFocus() ? TextList::kFocused : 0).frame);
}

// A pane without a list concerns no event, so this may be asked before the pane is built.
bool concerns(const ListPane& pane, const Ref<Event>& ev) {
  return pane.list && sameObject(ev->component(), pane.list);
}

void applyMultiple(const Ref<TextList>& list, bool multiple) {
  list->setMultiple(multiple);
  if (!multiple) list->clearSelection();
}

bool isMousePress(const Ref<Event>& ev) {
  Ref<MouseEv> m = MouseEv::cast(ev);
  return m && m->id() == MouseEv::kPressed;
}

Ref<KeyValuePanel> makeDeviceDetails() {
  Ref<KeyValuePanel> panel =
      KeyValuePanel::create(uiText(TextId::kDetailsTitle), 7, 200, 0, 0x306090, 0, 0xCEE7FF, 8, 0);
  // The order of these labels fixes the row numbers that showDeviceDetails writes to; a label
  // moved here needs its setValue index changed there.
  const u32 labels[] = {TextId::kDetailsController, TextId::kDetailsChannel, TextId::kDetailsLun,
                        TextId::kDetailsName,       TextId::kDetailsSerial,  TextId::kDetailsVendor,
                        TextId::kDetailsFirmware};
  for (u32 r = 0; r < 7; ++r) {
    Ref<String> text = uiText(labels[r]);
    if (r == 1) text = text->append("/")->append(uiText(TextId::kDetailsDevice));
    panel->setLabel(r, text->append(":"));
  }
  return panel;
}

void showDeviceDetails(const Ref<KeyValuePanel>& panel, const Ref<Disk>& device) {
  if (!panel) return;
  if (!device) {
    for (u32 r = 0; r < 7; ++r) panel->setValue(r, S(""));
    return;
  }
  Ref<String> channel = orNa(device->channel());
  Ref<String> unit = orNa(device->device());
  // Joins what is known of the two: "0" and "1" give "0 1", a missing unit leaves "0", and when
  // both are missing a single "N/A" is shown.
  Ref<String> place = isNa(channel) ? unit : isNa(unit) ? channel : channel->append(" ")->append(unit);
  panel->setValue(0, orNa(device->controller()));
  panel->setValue(1, place);
  panel->setValue(2, orNa(device->lun()));
  panel->setValue(3, orNa(device->name()));
  panel->setValue(4, orNa(device->serial()));
  panel->setValue(5, orNa(device->vendor()));
  panel->setValue(6, orNa(device->firmware()));
}

bool isMissing(const Ref<String>& text, bool host) {
  return !text || text->length() == 0 || (host && text->equalsIgnoreCase("n/a"));
}

Ref<String> labelPart(const Ref<String>& label, bool host) {
  if (isMissing(label, host)) return S("[")->append(uiText(TextId::kScreensNoLabel))->append("]");
  return S("'")->append(label)->append("'");
}

LabelColumn::LabelColumn() { add(labelPart(nullptr, false)); }

void LabelColumn::add(const Ref<String>& part) {
  Ref<Font> f = fontBold();
  // Without a font nothing can be measured, and width_ keeps its value.
  if (f && part) width_ = std::max(width_, f->width(part));
}

// Pads to the width reached so far, so every part has to be added before the first row is padded.
Ref<String> LabelColumn::padded(const Ref<String>& part) const { return padText(part, fontBold(), width_, false); }

Ref<String> partitionPrefix(const Ref<Partition>& partition) {
  Ref<String> prefix = S(kEightBlanks)->append(uiText(TextId::kCommonPartition))->append(" ");
  // A null partition is treated as type 0.
  u8 type = partition ? partition->entry().type : 0;
  if (type != mbr::kTypeFree && type != mbr::kTypeWholeDisk && type != mbr::kTypeSuperfloppy) return prefix;
  Ref<Font> f = fontBold();
  if (!f) return prefix;
  u32 width = f->width(prefix);
  // Keeps the division below from dividing by a blank of width 0.
  u32 blank = std::max(1u, f->charWidth(' '));
  // The division rounds down: a prefix 100 wide with blanks 6 wide gives 16 blanks, 96 wide, and
  // the remaining 4 are left to padText.
  std::string blanks(width / blank, ' ');
  return padText(S(blanks.c_str()), f, width, false);
}

// The partition must not be null, as its label is read at once; addPartitionRows tests this before
// it calls.
Ref<String> partitionRow(const Ref<Partition>& partition, u32 j, u32 count, const LabelColumn& labels) {
  Ref<String> label = labels.padded(labelPart(partition->volumeLabel(), false));
  return partitionPrefix(partition)->append(formatPartitionRow(partition, j, count, DeviceManager::getMinPartitionSizeMB(),
                                                               DeviceManager::getMaxPartitionSizeMB(), label));
}

Ref<String> volumeRow(const Ref<Disk>& volume, const Ref<String>& label, bool dynamic) {
  // Drive number 2 gives the letter C; the 0 ends the string.
  char letter[2] = {static_cast<char>('A' + volume->driveNumber()), 0};
  Ref<String> row = S(kEightBlanks)->append(letter)->append(":  ")->append(label)->append(" - ");
  Ref<String> fs = volume->fileSystemName();
  // Passing true for host also leaves out a name given as "n/a", together with its separator.
  if (!isMissing(fs, true)) row = row->append(fs)->append(" - ");
  row = row->append(formatSizeMB(volume->blockCount(), 512));
  if (dynamic) {
    Ref<Disk> disk = volume->physicalDisk();
    // A volume on several disks is marked without looking at the disk; otherwise a null disk
    // counts as not dynamic.
    if (volume->physicalDiskCount() > 1 || (disk && disk->isDynamic())) row = row->append(" - DYN");
  }
  return row;
}

void nativeRowToItem(u32 row, i32* device, i32* partition) {
  *device = -1;
  *partition = -1;
  u32 n = DeviceManager::getDeviceCount();
  // s is the list row of device d's header. With 2 partitions on device 0 and 1 on device 1 the
  // headers are rows 0 and 3: row 4 passes the test at s = 3 and gives device 1, partition 4 - 3 -
  // 1 = 0, while row 3 matches nothing and stays (-1, -1).
  u64 s = 0;
  for (u32 d = 0; d < n; ++d) {
    Ref<Disk> disk = DeviceManager::getDevice(d);
    u32 count = disk ? disk->partitionCount() : 0;
    if (row > s && row <= s + count) {
      *device = static_cast<i32>(d);
      *partition = static_cast<i32>(row - s - 1);
      return;
    }
    // A null device still takes one row, as addPartitionRows adds a header for it too.
    s += count + 1;
  }
}

// The reverse of nativeRowToItem: with 2 partitions on device 0, the pair (1, 0) gives s = 3 and
// row 3 + 0 + 1 = 4. Partition -1 gives the header row 3, which selectRow refuses while it is
// disabled. The partition has to be one the device has, since only the device number is checked.
i32 nativeRowOf(i32 device, i32 partition) {
  if (device < 0) return -1;
  u32 n = DeviceManager::getDeviceCount();
  if (static_cast<u32>(device) >= n) return -1;
  i64 s = 0;
  for (i32 d = 0; d < device; ++d) {
    Ref<Disk> disk = DeviceManager::getDevice(static_cast<u32>(d));
    s += (disk ? disk->partitionCount() : 0) + 1;
  }
  return static_cast<i32>(s + partition + 1);
}

// The native translation counts from row 0, so it fits these rows only if the list was empty
// before the call; a map likewise has to start out as long as the list.
i32 addPartitionRows(const Ref<TextList>& list, u32 count, RowMap* map, const RowSuffix& suffix) {
  LabelColumn column;
  // A first pass measures every label, since the padding of the very first row already depends on
  // the widest label of the last device.
  for (u32 d = 0; d < count; ++d) {
    Ref<Disk> disk = DeviceManager::getDevice(d);
    for (u32 j = 0; disk && j < disk->partitionCount(); ++j)
      if (Ref<Partition> p = disk->partition(j)) column.add(labelPart(p->volumeLabel(), false));
  }
  u32 n = DeviceManager::getDeviceCount();
  u64 smallest = DeviceManager::getMinDiskSizeMB();
  u64 largest = DeviceManager::getMaxDiskSizeMB();
  i32 first = -1;
  for (u32 d = 0; d < count; ++d) {
    Ref<Disk> disk = DeviceManager::getDevice(d);
    u32 row = list->addRow(uiText(TextId::kCommonDisk)->append(" ")->append(formatDiskRow(disk, d, n, smallest, largest)));
    list->setRowEnabled(row, false);
    if (map) map->add(-1, -1);
    u32 parts = disk ? disk->partitionCount() : 0;
    for (u32 j = 0; j < parts; ++j) {
      Ref<Partition> p = disk->partition(j);
      // A null entry still gets a row, though an empty one, so that row numbers keep matching the
      // partition counts.
      Ref<String> text = p ? partitionRow(p, j, parts, column) : S("");
      if (p && suffix) text = text->append(suffix(p));
      list->addRow(text);
      if (map) map->add(static_cast<i32>(d), static_cast<i32>(j));
      if (first < 0) first = static_cast<i32>(d);
    }
  }
  return first;
}

void updatePartitionRowStates(const Ref<TextList>& list, u32 count, i32 excludedDevice, i32 excludedPartition,
                              bool disableFreeAreas) {
  // Stays null when nothing or a whole device is excluded, and the overlap test below is then
  // skipped.
  Ref<Partition> excluded;
  if (excludedDevice != -1 && excludedPartition != -1)
    if (Ref<Disk> d = DeviceManager::getDevice(static_cast<u32>(excludedDevice)))
      excluded = d->partition(static_cast<u32>(excludedPartition));
  u32 row = 0;
  // Walks the rows in the order addPartitionRows made them. The rowCount tests end the walk if the
  // devices now report more partitions than the list has rows.
  for (u32 i = 0; i < count && row < list->rowCount(); ++i) {
    list->setRowEnabled(row++, false);
    Ref<Disk> disk = DeviceManager::getDevice(i);
    u32 parts = disk ? disk->partitionCount() : 0;
    for (u32 j = 0; j < parts && row < list->rowCount(); ++j, ++row) {
      Ref<Partition> p = disk->partition(j);
      bool self = static_cast<i32>(i) == excludedDevice;
      // With (1, -1) excluded every row of device 1 is off; with (1, 2) it is that device's third
      // entry and whatever overlaps it. (-1, -1) excludes nothing, as i never equals -1.
      bool off = (excludedPartition == -1 && self) || (self && static_cast<i32>(j) == excludedPartition) ||
                 (excluded && p && excluded->overlaps(p)) ||
                 (disableFreeAreas && p && p->entry().type == mbr::kTypeFree);
      list->setRowEnabled(row, !off);
    }
  }
}

void updateVolumeRowStates(const Ref<TextList>& list, const RowMap& map, i32 excludedDevice, i32 excludedPartition) {
  Ref<Disk> drive;
  if (excludedPartition == -1 && excludedDevice != -1) {
    drive = DeviceManager::getDevice(static_cast<u32>(excludedDevice));
    // Only a whole physical drive rules out the volumes on it. An excluded volume is dropped here
    // because the pair test in the loop already finds its row.
    if (drive && drive->isLogical()) drive = nullptr;
  }
  for (u32 r = 0; r < list->rowCount(); ++r) {
    i32 d, p;
    map.item(r, &d, &p);
    bool off = d == -1 || (d == excludedDevice && p == excludedPartition);
    if (!off && drive) {
      Ref<Disk> volume = DeviceManager::getDevice(static_cast<u32>(d));
      off = volume && volume->isLogical() && volume->sameDisk(drive);
    }
    list->setRowEnabled(r, !off);
  }
}

void addVolumeRows(LocationList& list, const VolumeSuffix& suffix) {
  u32 n = DeviceManager::getDeviceCount();
  u64 smallest = DeviceManager::getMinDiskSizeMB();
  u64 largest = DeviceManager::getMaxDiskSizeMB();
  // Measured over the host's volumes before the first row is made, so that labels line up across
  // drives.
  LabelColumn labels = hostVolumeLabels();
  Ref<TextList> rows = list.pane.list;
  for (u32 p = 0; p < DeviceManager::getPhysicalDriveCountW32(); ++p) {
    Ref<Disk> drive = DeviceManager::getPhysicalDriveW32(p);
    rows->setRowEnabled(rows->addRow(formatDiskRow(drive, p, n, smallest, largest)), false);
    list.rows.add(-1, -1);
    TArray<u32> volumes = volumesOn(drive);
    for (u32 i = 0; i < volumes.count(); ++i) {
      Ref<Disk> volume = DeviceManager::getDevice(volumes.at(i));
      Ref<String> row = volumeRow(volume, labels.padded(labelPart(volume->volumeLabel(), true)), true);
      if (suffix) row = row->append(suffix(volume));
      rows->addRow(row);
      // The pair holds the volume's index in the device list, not its place on the drive. A volume
      // that matches two drives gets a row under each, and rowOf finds the first.
      list.rows.add(static_cast<i32>(volumes.at(i)), -1);
    }
  }
}

void addNoDiskRow(LocationList& list) {
  list.pane.list->addRow(uiText(TextId::kListNoDisk));
  // Natively no entry is needed, since nativeRowToItem finds no item for row 0.
  if (isW32Host()) list.rows.add(-1, -1);
}

// The numbers answered are positions in the device list, as getDevice takes them, and not the
// host's volume numbers v. A null drive gives an empty array.
TArray<u32> volumesOn(const Ref<Disk>& drive) {
  TArray<u32> out;
  for (u32 v = 0; drive && v < DeviceManager::getVolumeCountW32(); ++v) {
    Ref<Disk> volume = DeviceManager::getVolumeW32(v);
    if (volume && volume->sameDisk(drive)) out.append(static_cast<u32>(DeviceManager::indexOf(volume)));
  }
  return out;
}

// Labels are measured with host set, so that "n/a" counts as the no-label part, just as
// addVolumeRows prints it.
LabelColumn hostVolumeLabels() {
  LabelColumn column;
  for (u32 v = 0; v < DeviceManager::getVolumeCountW32(); ++v)
    if (Ref<Disk> volume = DeviceManager::getVolumeW32(v)) column.add(labelPart(volume->volumeLabel(), true));
  return column;
}

TArray<u32> selectedRows(const Ref<TextList>& list) {
  TArray<u32> rows;
  for (u32 r : list->selectedRows()) rows.append(r);
  return rows;
}

DetailsColumn makeDetailsColumn(bool target, const Ref<EventListener>& listener) {
  DetailsColumn d;
  d.column = Container::create();
  d.column->setLayout(VLayout::create());
  d.column->setGaps(0, 4);
  // The rigid hint makes the preferred size the minimum as well, so the details are not to be
  // squeezed below it.
  d.column->setSizeHint(rigidHint());
  d.details = makeDeviceDetails();
  d.column->add(d.details);
  // Without target multiCheck stays null, so it has to be tested before use.
  if (target) {
    d.multiCheck = TextCheckButton::create(uiText(TextId::kScreensSeveralTargets), false);
    d.multiCheck->setFont(fontNormal());
    d.multiCheck->addListener(listener);
    d.column->add(d.multiCheck);
  }
  d.speedButton = makeSpeedRow(d.column, listener);
  return d;
}

Ref<ImageButton> makeSpeedRow(const Ref<Container>& column, const Ref<EventListener>& listener) {
  Ref<Container> row = Container::create();
  row->setLayout(HLayout::create());
  row->setGaps(4, 0);
  row->setAlign(Comp::kAlignLeft, Comp::kAlignMiddle);
  row->add(Label::create(uiText(TextId::kSpeedButtonLabel), fontNormal(), 0));
  Ref<TVector<Ref<Image>>> images = TVector<Ref<Image>>::create();
  images->append(resourceImage("btspeedtest.gif"));
  Ref<ImageButton> button = ImageButton::create(images);
  button->addListener(listener);
  row->add(button);
  column->add(row);
  return button;
}

// Both references are overwritten. The new columns container is already a child of body, so a
// caller places body and fills columns.
void makeColumnsBody(Ref<Container>* body, Ref<Container>* columns) {
  *body = Container::create();
  (*body)->setLayout(VLayout::create());
  (*body)->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
  (*body)->add(Filler::create(Dim(1, 1)));
  *columns = Container::create();
  (*columns)->setLayout(HLayout::create());
  (*columns)->setGaps(20, 0);
  (*columns)->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
  (*body)->add(*columns);
}

void openSpeedTestFor(const TArray<u32>& devices, bool several, i32 single) {
  if (devices.count() == 0) return;
  if (several) {
    TArray<Ref<Disk>> disks;
    for (u32 i = 0; i < devices.count(); ++i) {
      Ref<Disk> d = DeviceManager::getDevice(devices.at(i));
      // One missing device cancels the whole test, so the disks measured and the names from
      // formatDiskList stay the same set.
      if (!d) return;
      disks.append(d);
    }
    openMultiSpeedTest(disks, formatDiskList(devices));
    return;
  }
  // From here on single alone picks the device; the devices array served only for the emptiness
  // test above.
  if (single < 0) return;
  Ref<Disk> d = DeviceManager::getDevice(static_cast<u32>(single));
  if (!d) return;
  openSpeedTest(d, uiText(TextId::kSpeedTitlePrefix)->append(" ")->append(formatDiskEntry(d, static_cast<u32>(single))));
}

}  // namespace screenparts
