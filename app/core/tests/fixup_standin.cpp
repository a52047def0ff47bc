// Stand-ins of the boot-record fix-up's operations of the controller (built with the fix-up flow
// elsewhere): each records that it was called, so that the controller's tests see where the end
// of a copy led.
#include "fakes.h"

std::vector<std::string>& fixupCalls() {
  static std::vector<std::string> calls;
  return calls;
}

void TarvikApp::applyMbrSettings(bool showDialog, bool signatureOnly) {
  fixupCalls().push_back(std::string("applyMbrSettings(") + (showDialog ? "1" : "0") + "," + (signatureOnly ? "1" : "0") + ")");
}
void TarvikApp::dialogSkipMbrHelper() { fixupCalls().push_back("dialogSkipMbrHelper"); }
void TarvikApp::dialogExecuteMbrHelper(MbrHelperOptions, bool) { fixupCalls().push_back("dialogExecuteMbrHelper"); }
void TarvikApp::mbrHelperFinished() { fixupCalls().push_back("mbrHelperFinished"); }
void TarvikApp::removeMedia() { fixupCalls().push_back("removeMedia"); }
void TarvikApp::annihilateTargets(bool wipe) {
  fixupCalls().push_back(std::string("annihilateTargets(") + (wipe ? "1" : "0") + ")");
}
