// Pieces that the selection screens (drive, partition and image screens) share: the list in its
// scroll view, the device details panel, the texts of partition and host-volume rows, the row
// layout of a location list and the speed-test button.
//
// Threads: the event thread, or under the application lock.
#pragma once
#include <functional>

#include "disk/containers.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "lib/gui/forms/forms.h"
#include "ui/base/widgets.h"
#include "ui/wizard/listpane.h"

namespace screenparts {

// The list in the normal font with every row style in the bold font, framed as the list's style
// says; listener hears the list's own events (selection, focus) and the mouse on list and column.
// The column lays its children out top to bottom, the scroll view taking the spare height, so
// that a screen may put a row above the list.
ListPane makeListPane(bool multiple, const Ref<EventListener>& listener);
// Selects a row (adds it in multiple mode). A row that cannot be chosen (-1, past the end,
// disabled) empties a single selection and leaves a multiple one as it is.
void selectRow(const Ref<TextList>& list, i32 row);
// The scroll view's frame follows the list's focus.
void followFocus(const ListPane& pane);
// Whether a focus event concerns this pane's list.
bool concerns(const ListPane& pane, const Ref<Event>& ev);
// The multi-selection check button: checked gives several rows, unchecked one row and none
// selected.
void applyMultiple(const Ref<TextList>& list, bool multiple);
// Whether the event is a press of a mouse button.
bool isMousePress(const Ref<Event>& ev);

// The details panel of the drive and partition screens: title and seven labelled rows.
Ref<KeyValuePanel> makeDeviceDetails();
// The device's texts in the panel ("N/A" for a text it lacks); a null device empties every value.
void showDeviceDetails(const Ref<KeyValuePanel>& panel, const Ref<Disk>& device);

// Whether a label or file-system name stands for none: null or empty, and for a host volume
// also the host's marker "n/a" (in any case: the host writes it both ways).
bool isMissing(const Ref<String>& text, bool host);
// "[" no-label text "]" for a missing label, else the label in single quotes.
Ref<String> labelPart(const Ref<String>& label, bool host);
// The column of label parts: the widest of those added and of the no-label part, in the row
// font; padded() fills a part behind to that width.
class LabelColumn {
 public:
  LabelColumn();
  void add(const Ref<String>& part);
  Ref<String> padded(const Ref<String>& part) const;

 private:
  u32 width_ = 0;
};
// The front of a partition row: eight blanks, the word for a partition and a blank; for the
// areas that are no partitions (free area, whole disk, no table) blanks of the same width.
Ref<String> partitionPrefix(const Ref<Partition>& partition);
// The row of entry j of a device's partition list as the partition and image screens list it
// natively.
Ref<String> partitionRow(const Ref<Partition>& partition, u32 j, u32 count, const LabelColumn& labels);
// A host volume's row: eight blanks, its letter, ":  ", the label part (as given), " - ", its
// file-system name and " - " when it has one, its size, and " - DYN" when dynamic says so and
// the volume spans several disks or lies on a dynamic one.
Ref<String> volumeRow(const Ref<Disk>& volume, const Ref<String>& label, bool dynamic);

// The rows of a location list natively: one header row per device followed by one row per entry
// of its partition list. Header rows and rows past the end stand for (-1, -1).
void nativeRowToItem(u32 row, i32* device, i32* partition);
i32 nativeRowOf(i32 device, i32 partition);

// Text appended to the row of a partition (the image target screen's free space); may be empty.
using RowSuffix = std::function<Ref<String>(const Ref<Partition>&)>;
// Appends, for the devices 0 to count-1 of the device list, a disabled header row (the word for a
// disk and the device's row) and one row per entry of its partition list, the labels in one
// column; map (may be null) gets the pair of every row. Answers the first device that has a
// partition row, -1 for none.
i32 addPartitionRows(const Ref<TextList>& list, u32 count, RowMap* map, const RowSuffix& suffix);
// Enables the partition rows of those devices (header rows stay disabled): a row is disabled
// when its device is excluded whole (partition -1), when it is the excluded pair, when it
// overlaps the excluded partition, and (freeAreas) when it is a free area. Rows after the
// devices' rows are left as they are.
void updatePartitionRowStates(const Ref<TextList>& list, u32 count, i32 excludedDevice, i32 excludedPartition,
                              bool disableFreeAreas);
// The rows of a hosted volume view: disabled when the row stands for nothing or for the excluded
// pair, and a volume row when the excluded item is a whole physical drive it lies on.
void updateVolumeRowStates(const Ref<TextList>& list, const RowMap& map, i32 excludedDevice, i32 excludedPartition);
// Hosted: for each physical drive a disabled header row (-1, -1), then one row per host volume on
// it (the volume's index, -1), the labels in one column, suffix (may be empty) appended.
using VolumeSuffix = std::function<Ref<String>(const Ref<Disk>&)>;
void addVolumeRows(LocationList& list, const VolumeSuffix& suffix);
// The one row of a list that found no disk (hosted standing for (-1, -1)).
void addNoDiskRow(LocationList& list);
// The rows of the hosted volumes that lie on a drive, in the device list's order.
TArray<u32> volumesOn(const Ref<Disk>& drive);
// A label column over every host volume.
LabelColumn hostVolumeLabels();

// The list rows in the order they were selected.
TArray<u32> selectedRows(const Ref<TextList>& list);

// The details column of the drive and partition screens: the device details, on the target
// screen the multi-selection check button, and the speed test; listener hears the buttons.
struct DetailsColumn {
  Ref<Container> column;
  Ref<KeyValuePanel> details;
  Ref<TextCheckButton> multiCheck;  // target screen only
  Ref<ImageButton> speedButton;
};
DetailsColumn makeDetailsColumn(bool target, const Ref<EventListener>& listener);
// The label and button of the speed test in a row at the end of column; answers the button,
// whose events go to listener.
Ref<ImageButton> makeSpeedRow(const Ref<Container>& column, const Ref<EventListener>& listener);
// The body of the options screen and of the advanced options: a column that starts with a 1 x 1
// filler and holds a row of columns 20 apart.
void makeColumnsBody(Ref<Container>* body, Ref<Container>* columns);
// The speed-test button: several (the multi-selection is on) measures every device of the
// sorted list together, else the device single alone; nothing when devices is empty or a
// device is gone.
void openSpeedTestFor(const TArray<u32>& devices, bool several, i32 single);

}  // namespace screenparts
