// The copy status report's content as values: its twelve table rows and its lines (the tests read
// them; openCopyStatusReport shows them).
#pragma once
#include <array>

#include "app/core/copyreport.h"
#include "dialogkinds.h"

// A row of the report's table; a row whose value is null is not shown.
struct ReportRow {
  Ref<String> label;
  Ref<String> value;
};
inline constexpr u32 kReportRows = 12;
using ReportRows = std::array<ReportRow, kReportRows>;

// The rows as the report fills them, before the labels and values are lined up.
ReportRows statusReportRows(const CopyReport& report);
// Every line of the report, in order.
DialogLines statusReportLines(const CopyReport& report);
// One line per step of the boot-record fix-up that was asked for: its caption and whether the
// engine reports it done (on every target; else the targets where it was not).
DialogLines fixupStepLines(const CopyReport& report);
