// The controller's part of the boot-record fix-up: the fix-up flow itself is BootRecordFixup
// (app/fixup); the controller's operations of it forward there, and the fix-up reaches the
// controller through a host that forwards back.
#include <mutex>

#include "app/core/options.h"
#include "app/core/tarvikapp.h"
#include "app/fixup/bootrecordfixup.h"
#include "disk/weakref.h"

namespace {

// The fix-up's host: every call goes to the controller while it lives. It holds the controller
// weakly (the controller holds the fix-up, which holds its host).
class ControllerFixupHost : public Object, public virtual FixupHost {
 public:
  explicit ControllerFixupHost(const Ref<TarvikApp>& app) : app_(app) {}

  FixupCopy fixupCopy() override {
    // The strong reference held here keeps the controller alive until the call returns. Once the
    // controller is gone, the fix-up gets an empty FixupCopy, and a null source or report from the
    // next two.
    Ref<TarvikApp> a = app();
    return a ? a->fixupCopy() : FixupCopy();
  }
  Ref<CopySource> createCopySource() override {
    Ref<TarvikApp> a = app();
    return a ? a->createCopySource() : nullptr;
  }
  Ref<CopyReport> copyReport() override {
    Ref<TarvikApp> a = app();
    return a ? a->copyReport() : nullptr;
  }
  void mbrHelperFinished() override { call(&TarvikApp::mbrHelperFinished); }
  void startCopy(bool s, bool t) override {
    if (Ref<TarvikApp> a = app()) a->startCopy(s, t);
  }
  void abortCopy() override { call(&TarvikApp::abortCopy); }
  void resumeCopy() override { call(&TarvikApp::resumeCopy); }
  void abortCopyLate() override {
    if (Ref<TarvikApp> a = app()) a->abortCopyLate();
  }
  void resumeCopyLate() override {
    if (Ref<TarvikApp> a = app()) a->resumeCopyLate();
  }
  void openStatusReport() override { call(&TarvikApp::openStatusReport); }
  void restart() override { call(&TarvikApp::restart); }
  void finish() override { call(&TarvikApp::finish); }
  void finishCopy() override { call(&TarvikApp::finishCopy); }
  void removeMedia() override { call(&TarvikApp::removeMedia); }
  void applyMbrSettings(bool showDialog, bool signatureOnly) override {
    if (Ref<TarvikApp> a = app()) a->applyMbrSettings(showDialog, signatureOnly);
  }
  void releaseVolumeLocks() override {
    if (Ref<TarvikApp> a = app()) a->releaseVolumeLocks();
  }
  void dialogSkipMbrHelper() override { call(&TarvikApp::dialogSkipMbrHelper); }
  void dialogExecuteMbrHelper(MbrHelperOptions options, bool winAlert) override {
    if (Ref<TarvikApp> a = app()) a->dialogExecuteMbrHelper(options, winAlert);
  }

 private:
  // The fix-up job's thread and the event thread may both ask.
  Ref<TarvikApp> app() {
    // The lock covers only the step from the weak to a strong reference. It is released before the
    // controller is called, so a call that leads back into this host does not wait on itself.
    std::lock_guard<std::mutex> g(lock_);
    return app_.lock();
  }
  // Serves the operations that take no arguments and return nothing; after the controller's end
  // they do nothing.
  void call(void (TarvikApp::*op)()) {
    if (Ref<TarvikApp> a = app()) ((*a).*op)();
  }
  std::mutex lock_;
  WeakRef<TarvikApp> app_;
};

}  // namespace

// Makes the fix-up on first use and keeps it, so every forward below reaches the same object and
// its state. The forwards test the result for null.
Ref<BootRecordFixup> TarvikApp::bootRecordFixup() {
  if (!fixup) fixup = BootRecordFixup::create(Ref<FixupHost>(makeRef<ControllerFixupHost>(Ref<TarvikApp>(this))));
  return fixup;
}

// Reads the controller's fields at the moment of the call: after checkVolumes() the devices and
// partitions are the resolved ones, and after the locking srcDisk is the one the lock job left.
// Without windows the frame is null, without a wizard clearSector3 is false.
FixupCopy TarvikApp::fixupCopy() {
  FixupCopy c;
  c.frame = windows ? windows->mainFrame() : nullptr;
  c.srcKind = srcKind;
  c.dstKind = dstKind;
  c.srcDisk = srcDisk;
  c.dstDevices = dstDevices;
  c.dstPartitions = dstPartitions;
  c.dstStarts = dstStarts;
  c.clearSector3 = wizard && wizard->getOption(CopyOption::kClearSector3) != 0;
  return c;
}

// A call from the fix-up's host makes a round trip: host, controller, and back into the fix-up
// that bootRecordFixup() holds.
void TarvikApp::applyMbrSettings(bool showDialog, bool signatureOnly) {
  if (Ref<BootRecordFixup> f = bootRecordFixup()) f->applyMbrSettings(showDialog, signatureOnly);
}

void TarvikApp::dialogSkipMbrHelper() {
  if (Ref<BootRecordFixup> f = bootRecordFixup()) f->dialogSkipMbrHelper();
}

void TarvikApp::dialogExecuteMbrHelper(MbrHelperOptions options, bool winAlert) {
  if (Ref<BootRecordFixup> f = bootRecordFixup()) f->dialogExecuteMbrHelper(options, winAlert);
}

void TarvikApp::mbrHelperFinished() {
  if (Ref<BootRecordFixup> f = bootRecordFixup()) f->mbrHelperFinished();
}

void TarvikApp::removeMedia() {
  if (Ref<BootRecordFixup> f = bootRecordFixup()) f->removeMedia();
}

// Unlike the forwards above, this one has no counterpart in ControllerFixupHost: the call goes one
// way, from the controller into the fix-up.
void TarvikApp::annihilateTargets(bool wipe) {
  if (Ref<BootRecordFixup> f = bootRecordFixup()) f->annihilateTargets(wipe);
}
