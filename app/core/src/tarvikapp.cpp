// The application object: construction, start-up, the power-off watcher.
#include "app/core/tarvikapp.h"

#include "app/core/startup.h"
#include "app/core/workers.h"
#include "app/devices/devicediskservices.h"
#include "app/fixup/bootrecordfixup.h"
#include "app/host.h"
#include "lib/gui/core/app.h"
#include "lib/gui/forms/forms.h"
#include "lib/hostwin/w32binary.h"
#include "svc/hid/keyboard.h"
#include "textio/stdio.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

Ref<TarvikApp> theApp;

namespace {

// The disk model's services with the language table's texts (drive types, bus labels).
class TextDiskServices : public DeviceDiskServices {
 public:
  Ref<String> text(u32 id) override { return uiText(id); }
};

// The captions of the side panel's four step labels.
constexpr u32 kStepLabelTexts[4] = {TextId::kSideStep1, TextId::kSideStep2,
                                    TextId::kSideStep3, TextId::kSideStep4};

}  // namespace

TarvikApp::TarvikApp() : TarvikApp(makeWindowPorts(), makeLumoraPort()) {}

TarvikApp::TarvikApp(const WindowPorts& ui, const Ref<EnginePort>& port)
    : windows(ui.windows), wizard(ui.wizard), sidePanel(ui.sidePanel), dialogs(ui.dialogs), engine(port) {}

TarvikApp::~TarvikApp() = default;

Ref<TarvikApp> TarvikApp::getApp() { return theApp; }

Ref<Frame> TarvikApp::getMainFrame() {
  Ref<TarvikApp> app = theApp;
  return app && app->windows ? app->windows->mainFrame() : nullptr;
}

void TarvikApp::start() {
  {
    AppLock lock;
    if (Ref<String> layout = keyboardLayoutFor(uiLanguage())) Keyboard::loadMap(layout);
    loadResources();
    DiskServices::install(makeRef<TextDiskServices>());
    DeviceManager::start();
    srcElement = -1;
    step = 0;
    srcKind = 1;
    dstKind = 1;
    srcDevice = 0;
    srcPartition = 0;
    report = CopyReport::create();
    windows->build(Ref<TarvikApp>(this));
    sidePanel->setUnusedValue(0);
    sidePanel->setCurrentStep(0);
    for (u32 i = 0; i < 4; ++i) sidePanel->setStepLabel(i, uiText(kStepLabelTexts[i]));
    Ref<Frame> frame = windows->mainFrame();
    if (isW32Host() && W32Binary::isWindowServer())
      dialogs->openWindowServerNotice(frame);
    else
      dialogs->openStartupNotice(frame);
    resetWizard();
  }
  if (isW32Host()) startPowerOffWatcher();
}

void TarvikApp::setFormatTargets(const TArray<u32>& targets, const TArray<u32>& partitions) {
  formatTargets = targets;
  formatPartitions = partitions;
}

void TarvikApp::startFormat() {
  formatWorker = FormatWorker::create(formatTargets, formatPartitions);
  if (!formatWorker) return;  // logged; the image screen stays as it was
  dialogs->openFormatProgressDialog(formatWorker);
}

void TarvikApp::startPowerOffWatcher() {
  Ref<Thd> t = Thd::create(makeRef<PowerOffWatcher>(), 8, 0x10000, "PowerOffThread");
  if (!t || !t->start()) StdIO::stdOutPrinter()->print("PowerOffThread could not be started")->newline();
}

// The host asks the program to end (Windows shuts down). The program answers as to its close
// button: the quit question, or the cancel of a running copy. The close button is not clicked
// on the screen: whatever stood at its place (a dialog, another screen's widget) would be
// pressed instead. While a window above the main frame takes the input (the quit or abort
// question is open), nothing more is asked.
bool PowerOffWatcher::poll() {
  if (Sys::command(Sys::kPowerOffRequested) == 0) return false;
  AppLock lock;
  Ref<TarvikApp> app = TarvikApp::getApp();
  if (!app || !app->windowPort() || !app->windowPort()->mainFrameActive()) return false;
  app->requestQuit();
  return true;
}

void PowerOffWatcher::run() {
  while (!Thd::cancelled()) {
    Thd::sleep(200);
    poll();
  }
}
