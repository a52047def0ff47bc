// PartitionScreen: the wizard page on which the user picks partitions: the source partition
// (target flag 0) or the target partition or partitions (target flag 1). The twin of the drive
// screen (details panel, multi-selection on the target screen, speed test), with one disabled
// header row per disk followed by one row per entry of its partition list (partitions, free
// areas, the whole-disk area). Each row stands for a pair (device-list index, partition index);
// a header row for (-1, -1). Hosted on Windows a check button switches between that partition
// view of the physical drives and a view of the host volumes under each drive.
//
// Threads: the event thread, or under the application lock.
#pragma once
#include "disk/containers.h"
#include "disk/disk.h"
#include "disk/weakref.h"
#include "lib/gui/forms/forms.h"
#include "ui/base/widgets.h"
#include "ui/wizard/listeners.h"
#include "ui/wizard/listpane.h"

class PartitionScreen : public Object, public virtual ComponentSource, public virtual EventListener {
 public:
  static Ref<PartitionScreen> create(const Ref<SelectionListener>& listener, bool target);
  ~PartitionScreen() override;

  // Selects the row of the pair; no row when there is none.
  virtual void selectPartition(i32 device, i32 partition);
  // The halves of the selected row's pair; -1 when none is selected or the list is empty.
  virtual i32 getSelectedPartition();
  virtual TArray<u32> getSelectedPartitions(bool sorted);
  virtual i32 getSelectedDevice();
  virtual TArray<u32> getSelectedDevices(bool sorted);
  // The pair that may not be chosen (and what overlaps it); rows follow when it changed.
  virtual void setExcluded(i32 device, i32 partition);
  virtual void fill();
  virtual bool hasSelectableRow();
  virtual void clearRows();
  virtual void showDetails(const Ref<Disk>& device);
  virtual void updateRowStates();

  void rowToItem(u32 row, i32* device, i32* partition);
  i32 rowOf(i32 device, i32 partition);
  // The hosted view check (natively ignored and false).
  void setShowPartitions(bool show);
  bool isShowPartitions();

  Ref<Comp> component() override;
  void onEvent(const Ref<Event>& ev) override;

  // For tests.
  Ref<TextList> list() const { return list_.pane.list; }
  Ref<TextCheckButton> multiCheck() const { return multiCheck_; }
  Ref<TextCheckButton> partitionCheck() const { return partitionCheck_; }
  Ref<KeyValuePanel> details() const { return details_; }
  i32 excludedDevice() const { return excludedDevice_; }
  i32 excludedPartition() const { return excludedPartition_; }

 private:
  PartitionScreen() = default;
  void build(bool target);
  bool volumeView();

  i32 excludedDevice_ = -1;
  i32 excludedPartition_ = -1;
  LocationList list_;
  Ref<Container> root_;
  Ref<KeyValuePanel> details_;
  bool target_ = false;
  Ref<TextCheckButton> multiCheck_;
  Ref<TextCheckButton> partitionCheck_;  // hosted only
  WeakRef<SelectionListener> listener_;
  Ref<ImageButton> speedButton_;
};
