// The fixture of the dialogs' tests: the headless screen with a main frame, the resources, a
// recording controller in place of the application object, and a device list of the test's own.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/core/tarvikapp.h"
#include "disk/disk.h"
#include "guitest.h"
#include "lib/gui/forms/forms.h"

namespace dlgtest {

// The application object as the dialogs see it: every operation they can call is recorded as a
// text ("startCopy(1,0)", "finish"), nothing else happens.
class RecordingApp : public TarvikApp {
 public:
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    calls_.clear();
  }
  // The MBR options and the element choice of the last such call.
  MbrHelperOptions lastOptions;
  ElementChoice lastChoice;
  Ref<TList<AreaInfo>> lastAreas;
  Ref<Frame> lastDetailsParent;

  void startCopy(bool a, bool b) override { record("startCopy(" + flag(a) + "," + flag(b) + ")"); }
  void abortCopy() override { record("abortCopy"); }
  void resumeCopy() override { record("resumeCopy"); }
  void abortCopyLate() override { record("abortCopyLate"); }
  void resumeCopyLate() override { record("resumeCopyLate"); }
  void openStatusReport() override { record("openStatusReport"); }
  void restart() override { record("restart"); }
  void finish() override { record("finish"); }
  void finishCopy() override { record("finishCopy"); }
  void removeMedia() override { record("removeMedia"); }
  void applyMbrSettings(bool a, bool b) override { record("applyMbrSettings(" + flag(a) + "," + flag(b) + ")"); }
  void releaseVolumeLocks() override { record("releaseVolumeLocks"); }
  void endPause(bool resume) override { record("endPause(" + flag(resume) + ")"); }
  void finishCheck() override { record("finishCheck"); }
  void annihilateTargets(bool wipe) override { record("annihilateTargets(" + flag(wipe) + ")"); }
  void showStatusReport() override { record("showStatusReport"); }
  void setupCopy() override { record("setupCopy"); }
  void showReportDetails(const Ref<Frame>& parent) override {
    lastDetailsParent = parent;
    record("showReportDetails");
  }
  void setResizeChoice(bool resize, const Ref<TList<AreaInfo>>& areas, bool cancelled) override {
    lastAreas = areas;
    record("setResizeChoice(" + flag(resize) + "," + (areas ? "areas" : "null") + "," + flag(cancelled) + ")");
  }
  void dialogSkipMbrHelper() override { record("dialogSkipMbrHelper"); }
  void dialogExecuteMbrHelper(MbrHelperOptions options, bool winAlert) override {
    lastOptions = options;
    record("dialogExecuteMbrHelper(" + flag(winAlert) + ")");
  }
  void selectSrcImageElement(ElementChoice choice) override {
    lastChoice = choice;
    record("selectSrcImageElement(" + std::to_string(choice.index) + ")");
  }
  void mbrHelperFinished() override { record("mbrHelperFinished"); }

 private:
  static std::string flag(bool b) { return b ? "1" : "0"; }
  void record(const std::string& call) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(call);
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

class DialogsTest : public GuiTest {
 public:

  // The texts of the language table, in UTF-8 for the probe.
  static std::string t(u32 id);
  static std::string utf8(const Ref<String>& s);
  // The lines a StdDialog shows (its texts in order, the button captions last).
  static std::vector<std::string> texts(const Ref<Dialog>& d);
  // Whether the dialog shows a text.
  static bool shows(const Ref<Dialog>& d, const std::string& text);

 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds a disk to the device list: a sparse in-memory device of that many blocks, with the
  // partition table of the sfdisk script (none when empty) and a name; its index.
  u32 addDisk(u64 blocks, const std::string& sfdiskScript = "", const char* name = "Disk", u32 blockSize = 512);
  // An image file as a disk of the list (writable).
  u32 addImage(const std::string& path, u32 blockSize = 512);

  Ref<RecordingApp> app;
  Ref<Frame> frame;
};

}  // namespace dlgtest
