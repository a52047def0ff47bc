// The shared machinery of the message, question and report dialogs: one slot per dialog kind
// that keeps the kind's newest dialog (and, for the kinds whose opener keeps it, the listener the
// opener was given), the one DialogListener every such dialog registers, and the lines of a
// dialog as values that the openers compose and the tests read.
//
// Threads: the event thread, or a thread that holds the application lock (every slot is touched
// only so).
#pragma once
#include <vector>

#include "app/core/listeners.h"
#include "lib/gui/forms/forms.h"
#include "ui/dialogs/dialogs.h"

enum class DialogKind : u32 {
  kCopyConfirm,
  kAbort,
  kLateAbort,
  kQuit,
  kBootRecord,
  kRemoveMedia,
  kStartupNotice,
  kSizeRange,
  kNoSourceDisk,
  kNoTargetDisk,
  kNoSource,
  kNoTarget,
  kSourceLockFailed,
  kTargetLockFailed,
  kSameDisk,
  kCopyErrorRecoverable,
  kCopyErrorFatal,
  kImageTargetError,
  kWipeTarget,
  kMbrHelperResult,
  kFormatQuestion,
  kNoFormatSelection,
  kOptionConflict,
  kWindowServer,
  kDiskTooLarge,
  kDirtyVolume,
  kStatusReport,
  kReportDetails,
  kCount
};

// One line of a dialog: a text in the normal font, the bold font, or the bold font in a colour.
struct DialogLine {
  enum Style : u32 { kNormal, kBold, kColoredBold };
  Ref<String> text;  // null or empty: an empty line
  Style style = kNormal;
  u32 color = 0;
};
using DialogLines = std::vector<DialogLine>;

// Line helpers: a language text by id, a composed text, an empty line.
DialogLine textLine(u32 id, DialogLine::Style style = DialogLine::kNormal);
DialogLine line(const Ref<String>& text, DialogLine::Style style = DialogLine::kNormal);
DialogLine emptyLine();

// The listener every dialog of the family registers (made on first use, kept for the run).
Ref<DialogListener> sharedDialogListener();

// Makes the kind's dialog (StdDialog::create with the frame, the language text title and the
// flags), keeps it in the kind's slot in place of the one before and keeps listener beside it
// (null keeps none). Null when the dialog could not be made.
Ref<StdDialog> makeKeptDialog(DialogKind kind, const Ref<Frame>& frame, u32 title, u32 flags,
                              const Ref<DialogResultListener>& listener = nullptr);
// Adds the lines (a bold line in the bold font, every other in the dialog's normal font).
void addLines(const Ref<StdDialog>& dialog, const DialogLines& lines);
// Adds the buttons (language texts), registers the shared listener and shows the dialog.
void addButtonsAndShow(const Ref<StdDialog>& dialog, std::initializer_list<u32> buttons);

// The dialog that the kind's slot holds now (null when none), and closing it.
Ref<StdDialog> keptDialog(DialogKind kind);
void closeKeptDialog(DialogKind kind);

// The lines the openers compose (in the order the dialogs show them).
DialogLines copyConfirmLines(const CopyConfirmValues& values);
DialogLines sourceLockFailedLines(const Ref<String>& letters, bool usedAreasOnly, u32 targetKind);
DialogLines targetLockFailedLines(const Ref<String>& letters);
DialogLines copyErrorLines(u32 code, u32 sourceKind, u32 targetKind);
DialogLines imageTargetErrorLines(u32 code);
DialogLines formatQuestionLines(const TArray<u32>& devices, const TArray<u32>& partitions);
DialogLines dirtyVolumeLines(bool ntfs, bool write);
// The four signature bytes (byte 440 in the low 8 bits) as "0A 1B 2C 3D ".
Ref<String> signatureText(u32 signature);

// A dialog with content of its own, made once and kept with its window: the first call makes it
// (parent, language text title, flags) and gives the window the mode; later calls empty the
// window. *made tells which it was. False when it could not be made.
bool keepDialogWindow(Ref<Dialog>& dialog, Ref<Frame>& window, const Ref<Frame>& parent, u32 title, u32 flags,
                      u32 mode, bool* made);

// Text composition.
Ref<String> cat(std::initializer_list<Ref<String>> parts);
// A language text followed by ": ".
Ref<String> labelled(u32 id);
