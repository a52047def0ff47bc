// DriveScreen: the wizard page on which the user picks whole disks: the source disk (target flag
// 0) or the target disk or disks (target flag 1). A list with one row per disk of the device
// list beside the details of the disk selected last; on the target screen a check button lets
// several rows be chosen (the multi-target copy). Hosted on Windows a further check button adds,
// under each physical drive, one disabled row per lettered volume on it, and the rows map to
// device-list indexes through a row table. A speed-test button measures the selected disk or
// disks. The screen only shows and collects: the wizard reads the choice through the queries.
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

class DriveScreen : public Object, public virtual ComponentSource, public virtual EventListener {
 public:
  // listener hears every change of the choice (held weakly); target: the target screen.
  static Ref<DriveScreen> create(const Ref<SelectionListener>& listener, bool target);
  ~DriveScreen() override;

  // The device-list index of the selected row; -1 when none is or the list is empty.
  virtual i32 getSelectedDevice();
  virtual void selectDevice(u32 device);
  // The device-list indexes of every selected row, in selection order or sorted.
  virtual TArray<u32> getSelectedDevices(bool sorted);
  // The device that may not be chosen here (-1 none); rows follow at once.
  virtual void setExcludedDevice(i32 device);
  // Rebuilds the rows from the device list (no row selected afterwards).
  virtual void fill();
  // Whether one of the rows of the listed devices is enabled.
  virtual bool hasSelectableRow();
  virtual void clearRows();
  virtual void addRow(const Ref<String>& text);
  virtual void showDetails(const Ref<Disk>& device);
  virtual void updateRowStates();

  // The hosted check button of the volume rows.
  void setShowVolumes(bool show);
  bool isShowVolumes();

  Ref<Comp> component() override;
  void onEvent(const Ref<Event>& ev) override;

  // For tests.
  Ref<TextList> list() const { return pane_.list; }
  Ref<TextCheckButton> multiCheck() const { return multiCheck_; }
  Ref<TextCheckButton> volumeCheck() const { return volumeCheck_; }
  Ref<ImageButton> speedButton() const { return speedButton_; }
  Ref<KeyValuePanel> details() const { return details_; }
  i32 excludedDevice() const { return excluded_; }

 private:
  DriveScreen() = default;
  void build(bool target);
  // Shows the device of the row selected last.
  void showSelected();

  ListPane pane_;
  Ref<Container> root_;
  Ref<Container> row_;
  Ref<KeyValuePanel> details_;
  bool target_ = false;
  Ref<TextCheckButton> multiCheck_;
  Ref<TextCheckButton> volumeCheck_;
  TArray<u32> rowDevice_;  // hosted: the device-list index of each row (-1 for the no-disk row)
  WeakRef<SelectionListener> listener_;
  Ref<ImageButton> speedButton_;
  i32 excluded_ = -1;
};
