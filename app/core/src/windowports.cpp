// The program's own user-interface ports: the windows of ui/ (wizard page, side panel, dialogs,
// final screen, timer), every operation forwarded as it stands.
#include "app/core/ports.h"
#include "app/core/tarvikapp.h"
#include "lib/gui/arrange/layouts.h"
#include "lib/gui/widgets/widgets.h"
#include "ui/base/finishpanel.h"
#include "ui/base/resources.h"
#include "ui/base/widgets.h"
#include "ui/dialogs/dialogs.h"
#include "ui/text_ids.h"
#include "ui/dialogs/formatprogress.h"
#include "ui/dialogs/mbroptions.h"
#include "ui/dialogs/partitionchoice.h"
#include "ui/dialogs/report.h"
#include "ui/wizard/copywizard.h"
#include "ui/wizard/sidepanel.h"

namespace {

// The main window's close box (the SDL window's): the quit path, as the wizard's close button;
// on the final screen, where nothing is left to do, it ends the program.
class MainFrameCloser : public Object, public virtual CloseHandler {
 public:
  // The flag is passed by address, not by value, because it changes after this object is made:
  // showFinishPanel() sets it, and every close request reads the value of that moment.
  explicit MainFrameCloser(const bool* finished) : finished_(finished) {}
  void closeRequested(const Ref<Object>& frame) override {
    (void)frame;
    // Tested before the quit path, so that on the final screen no quit question is opened.
    if (*finished_) Proc::exit(0);
    // getApp() hands out theApp, which is null until the application object has been assigned. A
    // close request that comes that early is dropped.
    if (Ref<TarvikApp> app = TarvikApp::getApp()) app->requestQuit();
  }

 private:
  // Borrowed from the WindowSystemPorts object that creates this handler. The flag has to outlive
  // the handler, since it is dereferenced on each request.
  const bool* finished_;
};

// One object stands behind all four ports, so that they share the same frame, side panel, wizard
// and timer. build() has to run first: it creates these widgets, and the forwarding methods use
// them without a null check. Operations of the wizard and side panel go to the held widget, while
// those of the dialogs go to free functions of ui/dialogs and keep nothing here. The exception is
// the lock-wait dialog, which is put together in this class.
class WindowSystemPorts : public Object,
                          public virtual WindowPort,
                          public virtual WizardPort,
                          public virtual SidePanelPort,
                          public virtual DialogPort {
 public:
  // ---- WindowPort ----
  void build(const Ref<TarvikApp>& app) override {
    // The interval is in milliseconds, so a running copy gets one tick a second. The application
    // is the timer's client; startTimer() and stopTimer() switch the ticks on and off around a
    // copy.
    timer_ = PeriodicTimer::create(1000, Ref<TimerClient>(app));
    frame_ = Frame::create(S("Tarvik"), Frame::kDecorated);
    frame_->setPosition(0, 0);
    frame_->setSize(640, 480);
    frame_->setIcon(resourceImage("tarvik.icon.16.aura.gif"));
    // The handler gets the address of finished_, so the later switch to the final screen changes
    // what the close box does without a new handler being installed.
    closer_ = makeRef<MainFrameCloser>(&finished_);
    frame_->setCloseHandler(Ref<CloseHandler>(closer_));
    content_ = Container::create(1, 0x06274E);
    // The container goes into the frame while it is still empty and is filled below.
    // showFinishPanel() later changes its children and leaves the frame alone.
    frame_->add(content_);
    content_->setLayout(VLayout::create());
    content_->setInsets(10, 10, 10, 10);
    content_->setAlign(1, 4);
    content_->setGaps(10, 10);
    logo_ = LogoStrip::create(frame_);
    side_ = SidePanel::create();
    // The wizard reports to the application directly, through WizardListener. Only the calls in
    // the other direction, from the application to the wizard, pass through this class.
    wizard_ = CopyWizard::create(Ref<WizardListener>(app));
    // Of the three children added here, the logo is the one that stays for good: showFinishPanel()
    // takes the side panel and the wizard out again.
    content_->add(logo_);
    content_->add(side_);
    content_->add(wizard_);
    // Shown last, so that the window does not appear before its content is in place.
    // TarvikApp::start() sets the step labels after this call, still under the same AppLock.
    frame_->setVisible(true);
  }
  // Null until build() has run. TarvikApp::getMainFrame() passes that null on, so its callers have
  // to expect it.
  Ref<Frame> mainFrame() override { return frame_; }
  // Unlike the forwarding methods, this one may be called before build() and then answers false.
  // PowerOffWatcher::poll() relies on the answer: false makes it leave the request for a later
  // round, 200 ms or more away.
  bool mainFrameActive() override { return frame_ && frame_->isActive(); }
  // timer_ exists only after build(), so this and the next two methods must not be called earlier.
  void startTimer() override { timer_->start(); }
  void stopTimer() override { timer_->stop(); }
  bool timerRunning() override { return timer_->isRunning(); }
  void showFinishPanel() override {
    // Only the children of content_ change here. wizard_ and side_ keep their references, so port
    // calls that arrive after the switch still reach live objects.
    content_->remove(wizard_->component());
    content_->remove(side_->component());
    // Made when the final screen is first needed, so a session that ends earlier never builds it.
    if (!finish_) finish_ = FinishPanel::create();
    content_->add(finish_);
    content_->add(Spacer::create(Dim(0, 40)));
    // From here on the close box ends the process instead of asking. Nothing in this class sets
    // the flag back, so the change holds for the rest of the session.
    finished_ = true;
  }

  // ---- WizardPort ----
  bool setStep(u32 step) override { return wizard_->setStep(step); }
  void setCopyKinds(u32 s, u32 t, bool several) override { wizard_->setCopyKinds(s, t, several); }
  // The caller's pointers are handed through unchecked; the results are written by the wizard, not
  // here.
  void getCopyKinds(u32* s, u32* t) override { wizard_->getCopyKinds(s, t); }
  i32 getSourceDevice() override { return wizard_->getSourceDevice(); }
  void setSourceDevice(i32 d) override { wizard_->setSourceDevice(d); }
  Ref<String> getSourceImageName() override { return wizard_->getSourceImageName(); }
  bool hasSourceImage() override { return wizard_->hasSourceImage(); }
  Ref<ImageDescriptor> getSourceImage() override { return wizard_->getSourceImage(); }
  void setTargetDevice(i32 d) override { wizard_->setTargetDevice(d); }
  TArray<u32> getTargetDevices() override { return wizard_->getTargetDevices(); }
  Ref<String> getTargetImageName() override { return wizard_->getTargetImageName(); }
  bool getTargetImageValue() override { return wizard_->getTargetImageValue(); }
  bool isTargetImageOptionChecked() override { return wizard_->isTargetImageOptionChecked(); }
  bool hasTargetImage() override { return wizard_->hasTargetImage(); }
  bool validateImageTarget(const Ref<BlockDev>& d, u32* code) override { return wizard_->validateImageTarget(d, code); }
  // The call does not deliver the estimates. They are worked out on the thread of a
  // DriveInfoWorker, which announces them through driveInfoReady() once they can be read.
  void startDriveInfo(const Ref<BlockDev>& d) override { wizard_->startDriveInfo(d); }
  i32 getSourcePartition() override { return wizard_->getSourcePartition(); }
  void setSourcePartition(i32 p) override { wizard_->setSourcePartition(p); }
  void setTargetPartition(i32 p) override { wizard_->setTargetPartition(p); }
  TArray<u32> getTargetPartitions() override { return wizard_->getTargetPartitions(); }
  u32 getOption(u32 id) override { return wizard_->getOption(id); }
  void setOption(u32 id, u32 v) override { wizard_->setOption(id, v); }
  void setOptionEnabled(u32 id, bool e) override { wizard_->setOptionEnabled(id, e); }
  void setSizeRange1(u64 f, u64 l) override { wizard_->setSizeRange1(f, l); }
  void getSizeRange1(u64* f, u64* l) override { wizard_->getSizeRange1(f, l); }
  void setSizeRange2(u64 f, u64 l) override { wizard_->setSizeRange2(f, l); }
  void getSizeRange2(u64* f, u64* l) override { wizard_->getSizeRange2(f, l); }
  void setProgressRowText(u32 r, const Ref<String>& t) override { wizard_->setProgressRowText(r, t); }
  void setProgressRowNumber(u32 r, u64 v) override { wizard_->setProgressRowNumber(r, v); }
  void clearProgressRow(u32 r) override { wizard_->clearProgressRow(r); }
  void setProgressPercent(u32 p) override { wizard_->setProgressPercent(p); }
  void clearProgressPercent() override { wizard_->clearProgressPercent(); }
  void showCopyRunning() override { wizard_->showCopyRunning(); }
  void stopProgressAnimation() override { wizard_->stopProgressAnimation(); }
  void startProgressAnimation() override { wizard_->startProgressAnimation(); }
  void showCopyPaused() override { wizard_->showCopyPaused(); }
  void setProgressStatus(const Ref<String>& t) override { wizard_->setProgressStatus(t); }
  void setProgressFlag(u8 f) override { wizard_->setProgressFlag(f); }
  void releaseScreens() override { wizard_->releaseScreens(); }
  bool isSourceShowVolumes() override { return wizard_->isSourceShowVolumes(); }
  void setSourceShowVolumes(bool s) override { wizard_->setSourceShowVolumes(s); }
  bool isTargetShowVolumes() override { return wizard_->isTargetShowVolumes(); }
  void setTargetShowVolumes(bool s) override { wizard_->setTargetShowVolumes(s); }
  bool isSourceShowPartitions() override { return wizard_->isSourceShowPartitions(); }
  void setSourceShowPartitions(bool s) override { wizard_->setSourceShowPartitions(s); }
  bool isTargetShowPartitions() override { return wizard_->isTargetShowPartitions(); }
  void setTargetShowPartitions(bool s) override { wizard_->setTargetShowPartitions(s); }

  // ---- SidePanelPort ----
  void setUnusedValue(u32 v) override { side_->setUnusedValue(v); }
  void setCopyType(u32 s, u32 t) override { side_->setCopyType(s, t); }
  void clearCopyType() override { side_->clearCopyType(); }
  void setSourceSeveral(const Ref<String>& a, const Ref<String>& b, const Ref<String>& c) override {
    side_->setSourceSeveral(a, b, c);
  }
  void setSourcePartition(const Ref<String>& a, const Ref<String>& b) override { side_->setSourcePartition(a, b); }
  void setSourceDisk(const Ref<String>& t) override { side_->setSourceDisk(t); }
  void clearSource() override { side_->clearSource(); }
  void setTargetSeveral(const Ref<String>& a, const Ref<String>& b, const Ref<String>& c) override {
    side_->setTargetSeveral(a, b, c);
  }
  void setTargetPartition(const Ref<String>& a, const Ref<String>& b) override { side_->setTargetPartition(a, b); }
  void setTargetDisk(const Ref<String>& t) override { side_->setTargetDisk(t); }
  void clearTarget() override { side_->clearTarget(); }
  void clearOptions() override { side_->clearOptions(); }
  void setOptions(const Ref<String>& t) override { side_->setOptions(t); }
  void setCurrentStep(u32 s) override { side_->setCurrentStep(s); }
  // The index counts from 0: start() passes 0 to 3, and index 0 receives the text kSideStep1.
  void setStepLabel(u32 i, const Ref<String>& t) override { side_->setStepLabel(i, t); }

  // ---- DialogPort ----
  void openCopyConfirmDialog(const Ref<Frame>& f, const Ref<DialogResultListener>& l,
                             const CopyConfirmValues& v) override {
    ::openCopyConfirmDialog(f, l, v);
  }
  // The leading :: is needed here and in the other forwarding dialog methods. Inside the class the
  // plain name finds the member first, and as its parameters match, the method would call itself
  // without end.
  void openAbortQuestion(const Ref<Frame>& f, const Ref<DialogResultListener>& l, bool several) override {
    ::openAbortQuestion(f, l, several);
  }
  void openLateAbortQuestion(const Ref<Frame>& f, const Ref<DialogResultListener>& l) override {
    ::openLateAbortQuestion(f, l);
  }
  // The call returns nothing; the user's answer goes to the listener l. The same holds for the
  // other questions that take a DialogResultListener.
  void openQuitQuestion(const Ref<Frame>& f, const Ref<DialogResultListener>& l) override { ::openQuitQuestion(f, l); }
  void openBootRecordQuestion(const Ref<Frame>& f, const Ref<DialogResultListener>& l) override {
    ::openBootRecordQuestion(f, l);
  }
  void openRemoveMediaQuestion(const Ref<Frame>& f, const Ref<DialogResultListener>& l) override {
    ::openRemoveMediaQuestion(f, l);
  }
  void openStartupNotice(const Ref<Frame>& f) override { ::openStartupNotice(f); }
  // Null means that the dialog could not be created and nothing is on the screen. Otherwise it is
  // returned already shown, and since nothing here closes it, that is left to the holder of the
  // reference.
  Ref<StdDialog> openLockWaitDialog(const Ref<Frame>& f) override {
    Ref<StdDialog> d = StdDialog::create(f, uiText(TextId::kLockwaitTitle), 1);
    if (!d) return nullptr;
    // Both lines are added before show(), so the dialog opens with its full text.
    d->addLine(uiText(TextId::kLockwaitLine1));
    d->addLine(uiText(TextId::kLockwaitLine2));
    d->show();
    return d;
  }
  void openSourceLockFailedDialog(const Ref<Frame>& f, const Ref<String>& letters, bool usedAreasOnly, u32 s,
                                  u32 t) override {
    ::openSourceLockFailedDialog(f, letters, usedAreasOnly, s, t);
  }
  void openTargetLockFailedDialog(const Ref<Frame>& f, const Ref<String>& letters) override {
    ::openTargetLockFailedDialog(f, letters);
  }
  void openWindowServerNotice(const Ref<Frame>& f) override { ::openWindowServerNotice(f); }
  void openSizeRangeDialog(const Ref<Frame>& f) override { ::openSizeRangeDialog(f); }
  void openNoSourceDiskDialog(const Ref<Frame>& f) override { ::openNoSourceDiskDialog(f); }
  void openNoTargetDiskDialog(const Ref<Frame>& f) override { ::openNoTargetDiskDialog(f); }
  void openNoSourceDialog(const Ref<Frame>& f) override { ::openNoSourceDialog(f); }
  void openNoTargetDialog(const Ref<Frame>& f) override { ::openNoTargetDialog(f); }
  void openSameDiskDialog(const Ref<Frame>& f) override { ::openSameDiskDialog(f); }
  void openDiskTooLargeDialog(const Ref<Frame>& f) override { ::openDiskTooLargeDialog(f); }
  // A backup under an image name that exists already, for example, arrives here with code
  // 0x80001002, s = 1 and t = 3.
  void openCopyErrorDialog(const Ref<Frame>& f, u32 code, u32 s, u32 t) override { ::openCopyErrorDialog(f, code, s, t); }
  void openImageTargetErrorDialog(const Ref<Frame>& f, u32 code) override { ::openImageTargetErrorDialog(f, code); }
  // Takes no listener, unlike the other questions of this port, so the opener gets no answer
  // through this call.
  void openWipeTargetQuestion(const Ref<Frame>& f) override { ::openWipeTargetQuestion(f); }
  void openMbrHelperResultDialog(const Ref<Frame>& f, u32 signature) override {
    ::openMbrHelperResultDialog(f, signature);
  }
  void openOptionConflictDialog(const Ref<Frame>& f, u32 t) override { ::openOptionConflictDialog(f, t); }
  void openScanWaitDialog(const Ref<Frame>& f, const Ref<ScanListener>& c) override { ::openScanWaitDialog(f, c); }
  void openCopyStatusReport(const Ref<Frame>& f, const Ref<DialogResultListener>& l,
                            const Ref<CopyReport>& r) override {
    ::openCopyStatusReport(f, l, r);
  }
  void openReportDetailsDialog(const Ref<Frame>& p, const Ref<CopyReport>& r) override {
    ::openReportDetailsDialog(p, r);
  }
  void openMbrOptionsDialog(const Ref<Frame>& f, const MbrHelperOptions& o, const MbrHelperOptions& offer,
                            const Ref<MbrOptionsListener>& l, const Ref<Disk>& target, i32 partition, u32 type,
                            u64 size) override {
    ::openMbrOptionsDialog(f, o, offer, l, target, partition, type, size);
  }
  // Besides openLockWaitDialog(), the only dialog method that returns its dialog; the others
  // return nothing to hold.
  Ref<MbrHelperWaitDialog> openMbrHelperWaitDialog(const Ref<Frame>& f) override { return ::openMbrHelperWaitDialog(f); }
  void openPartitionHandlingDialog(const Ref<Frame>& f, const Ref<TList<AreaInfo>>& a, const TArray<u64>& sizes,
                                   u32 count) override {
    ::openPartitionHandlingDialog(f, a, sizes, count);
  }
  void openElementChoiceDialog(const Ref<Frame>& f, const Ref<TList<AreaInfo>>& a,
                               const Ref<ElementChoiceListener>& l) override {
    ::openElementChoiceDialog(f, a, l);
  }
  // FormatWorker::create() has already started the thread, so the worker may be part-way through
  // its targets, or even done, when the dialog receives it.
  void openFormatProgressDialog(const Ref<FormatWorker>& w) override { ::openFormatProgressDialog(w); }

 private:
  // This and the references down to timer_ are null until build() sets them.
  Ref<Frame> frame_;
  Ref<Container> content_;
  Ref<LogoStrip> logo_;
  Ref<SidePanel> side_;
  Ref<CopyWizard> wizard_;
  Ref<PeriodicTimer> timer_;
  // Null until showFinishPanel() is called for the first time.
  Ref<FinishPanel> finish_;
  Ref<MainFrameCloser> closer_;
  // closer_ holds this member's address, so the object must stay where it was created.
  bool finished_ = false;
};

}  // namespace

// All four ports are references to one object, which lives until the last of them is dropped. No
// window exists yet: TarvikApp::start() calls build() through the window port, and that also makes
// the wizard and side-panel ports usable.
WindowPorts makeWindowPorts() {
  Ref<WindowSystemPorts> p = makeRef<WindowSystemPorts>();
  return WindowPorts{Ref<WindowPort>(p), Ref<WizardPort>(p), Ref<SidePanelPort>(p), Ref<DialogPort>(p)};
}
