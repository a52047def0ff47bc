// ProgressPanel: the screen of wizard step 4. It shows what is copied to what (the pictures of
// the two kinds with a running arrow between them), eight value rows in two tables (row i
// captioned by text 12 + i: 0 sectors done, 1 buffer size, 2 read errors, 3 write errors,
// 4 elapsed, 5 remaining, 6 speed, 7 verify errors), a percentage, a status line and a progress
// bar. It computes nothing: the controller's one-second tick writes every value through the
// wizard's forwarding operations (CopyWizard::setProgressRowText and the others). A row number
// above 7 changes nothing.
//
// Threads: every operation runs on the event thread or under the application lock.
#pragma once
#include "lib/gui/core/timer.h"
#include "lib/gui/forms/forms.h"

class ProgressPanel : public Object, public virtual ComponentSource, public virtual EventListener {
 public:
  static Ref<ProgressPanel> create();
  ~ProgressPanel() override;

  virtual void setCopyKinds(u32 sourceKind, u32 targetKind, bool severalTargets);
  virtual void setRowText(u32 row, const Ref<String>& text);
  // The value in decimal with digit groups.
  virtual void setRowNumber(u32 row, u64 value);
  virtual void clearRow(u32 row);
  // The percentage (n followed by "%") and the bar's value.
  virtual void setPercent(u32 percent);
  virtual void clearPercent();
  virtual void setStatusText(const Ref<String>& text);
  virtual void clearStatusText();
  // The animate flag: the arrow runs only while it is set.
  virtual u8 getFlag();
  virtual void setFlag(u8 flag);
  // Whether the 100 ms animation timer runs (a copy runs).
  virtual bool isAnimating();
  virtual void startAnimation();
  virtual void stopAnimation();
  // Every row, the percentage and the status line emptied (the frame index and the flag stay).
  virtual void reset();

  Ref<Comp> component() override;
  // The 100 ms timer: the next frame of the arrow while the animate flag is set.
  void onEvent(const Ref<Event>& ev) override;

  // For tests.
  u32 frameIndex();
  Ref<Image> shownFrame();
  Ref<Label> percentLabel();
  Ref<ProgressBar> bar();
  Ref<Label> statusLine();
  Ref<TextCell> cell(u32 row);

 private:
  ProgressPanel() = default;
  void build();
  Ref<Comp> buildUpper();
  Ref<Comp> buildLower();
  // The captions (column 0) and value cells (column 1) of a table's four lines of rows.
  void buildCaptions(const Ref<Table>& table, const u32* rows);
  void buildCells(const Ref<Table>& table, const u32* rows);

  Ref<Comp> panel_;
  Ref<TextCell> cells_[8];
  Ref<ImageField> sourcePicture_;
  Ref<ImageField> targetPicture_;
  Ref<ImageField> animation_;
  u32 frame_ = 0;  // the next frame of the arrow
  Ref<Label> status_;
  Ref<ProgressBar> bar_;
  Ref<Label> percent_;
  bool running_ = false;
  Ref<WinTimer> timer_;
  u8 animate_ = 0;
};
