// The copy status report and its details table, built from the controller's CopyReport.
//
// Threads: the event thread, or the boot-record fix-up job's thread under the application lock.
#pragma once
#include "app/core/copyreport.h"
#include "app/core/listeners.h"
#include "lib/gui/core/frame.h"

// Buttons: 1 restart, 2 finish, 3 the details (TarvikApp::showReportDetails with the report
// dialog's own frame; the report stays open). Hosted it then calls TarvikApp::updateDrivesW32.
void openCopyStatusReport(const Ref<Frame>& frame, const Ref<DialogResultListener>& listener,
                          const Ref<CopyReport>& report);
// One row per target; its one button closes it.
void openReportDetailsDialog(const Ref<Frame>& parent, const Ref<CopyReport>& report);
