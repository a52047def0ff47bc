// The MBR options dialog (the boot-record fix-up steps to run, the CHS layout) and the wait
// dialog shown while the fix-up runs.
//
// Threads: the event thread; MbrHelperWaitDialog::close also on the fix-up job's thread under
// the application lock.
#pragma once
#include "app/core/listeners.h"
#include "disk/disk.h"
#include "engine/fixup/MbrHelperOptions.h"
#include "lib/gui/forms/forms.h"

// Fills the layouts 1 (Large), 2 (LBA) and 3 (User) of the record from layout 0 (the drive's own
// geometry).
void calcChsTranslations(MbrHelperOptions* options);

// Shows the steps of options as the initial choice; offer says which steps the user may change.
// The answer goes to listener: dialogExecuteMbrHelper(the options as set, false) or
// dialogSkipMbrHelper. target and partition (-1 the whole disk) are the first target; the
// recommended type and size (512-byte sectors) stand beside the first two steps.
void openMbrOptionsDialog(const Ref<Frame>& frame, const MbrHelperOptions& options,
                          const MbrHelperOptions& offer, const Ref<MbrOptionsListener>& listener,
                          const Ref<Disk>& target, i32 partition, u32 recommendedType,
                          u64 recommendedSize);

class MbrHelperWaitDialog : public Object {
 public:
  void close();

 private:
  friend Ref<MbrHelperWaitDialog> openMbrHelperWaitDialog(const Ref<Frame>& frame);
  MbrHelperWaitDialog() = default;
  Ref<StdDialog> dialog_;
};

// Shows the wait dialog at once; it has no button and stays until closed.
Ref<MbrHelperWaitDialog> openMbrHelperWaitDialog(const Ref<Frame>& frame);
