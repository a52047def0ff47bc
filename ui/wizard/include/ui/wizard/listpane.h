// The lists of the selection screens: ListPane, a text list inside a view inside a scroll view
// (both bars) inside a column container (built by the screens' shared parts); RowMap, the
// (device, partition) pair of every row of a location list on a Windows host; LocationList, the
// list of the partition and image screens whose rows stand for such pairs.
#pragma once
#include "disk/containers.h"
#include "lib/gui/forms/forms.h"

struct ListPane {
  Ref<TextList> list;
  Ref<View> view;
  Ref<ScrollView> scroll;
  Ref<Container> column;
};

class RowMap {
 public:
  void clear();
  void add(i32 device, i32 partition);
  u32 count() const { return devices_.count(); }
  // The pair of a row; (-1, -1) past the end.
  void item(u32 row, i32* device, i32* partition) const;
  // The first row of the pair, -1 for none (always for device -1).
  i32 rowOf(i32 device, i32 partition) const;

 private:
  TArray<u32> devices_;
  TArray<u32> partitions_;
};

// Natively the rows are laid out device by device (a header row, then one row per entry of the
// device's partition list); hosted they follow the row table. Header rows and rows past the end
// stand for (-1, -1).
class LocationList {
 public:
  ListPane pane;
  RowMap rows;  // hosted only

  void rowToItem(u32 row, i32* device, i32* partition) const;
  // The row of a pair; -1 for none (always for device -1).
  i32 rowOf(i32 device, i32 partition) const;
  // Selects the pair's row; none when it has no row.
  void select(i32 device, i32 partition);
  // The pair of the row selected last; (-1, -1) when none is or the device list is empty.
  void selected(i32* device, i32* partition) const;
  i32 selectedDevice() const;
  i32 selectedPartition() const;
  // The device (or partition) halves of the selected rows' pairs, in selection order or sorted
  // by row.
  TArray<u32> selectedHalves(bool devices, bool sorted) const;
};
