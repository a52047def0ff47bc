// SidePanel: the summary panel of the main frame, above the wizard page. A table of what the
// user has chosen so far (copy type, source, target, options), each row with a small picture and
// a text, the caption of the current step's row pulsing between grey and white, and a column of
// four step labels. The controller creates it at start-up and fills its rows as the wizard goes
// on; the panel decides only how each row is drawn.
//
// Threads: every operation runs on the event thread or under the application lock.
#pragma once
#include <initializer_list>
#include <utility>

#include "lib/gui/core/timer.h"
#include "lib/gui/widgets/widgets.h"

class SidePanel : public Object, public virtual ComponentSource, public virtual EventListener {
 public:
  // The panel at step 0, its 100 ms pulse timer running for the life of the panel.
  static Ref<SidePanel> create();
  ~SidePanel() override;

  // A value the panel keeps and does not use (the controller sets it to 0).
  virtual u32 unusedValue() { return 0; }
  virtual void setUnusedValue(u32 value) { (void)value; }
  // The copy type row by the two kinds (1 disk, 2 partition, 3 image); image to image leaves it.
  virtual void setCopyType(u32 sourceKind, u32 targetKind);
  virtual void clearCopyType();
  // The source row: an image c on partition b of disk a (a may be null); partition b of disk a;
  // a disk; an image.
  virtual void setSourceSeveral(const Ref<String>& a, const Ref<String>& b, const Ref<String>& c);
  virtual void setSourcePartition(const Ref<String>& a, const Ref<String>& b);
  virtual void setSourceDisk(const Ref<String>& text);
  virtual void clearSource();
  virtual void setSourceImage(const Ref<String>& text);
  // The same for the target row.
  virtual void setTargetSeveral(const Ref<String>& a, const Ref<String>& b, const Ref<String>& c);
  virtual void setTargetPartition(const Ref<String>& a, const Ref<String>& b);
  virtual void setTargetDisk(const Ref<String>& text);
  virtual void clearTarget();
  virtual void setTargetImage(const Ref<String>& text);
  // The options row: the options picture and the summary text, or nothing chosen.
  virtual void clearOptions();
  virtual void setOptions(const Ref<String>& text);
  // Marks the row of step 0-3; any other value marks none (and stops the pulse).
  virtual void setCurrentStep(u32 step);
  // The text of step label 0-3 (null counts as empty); another index does nothing.
  virtual void setStepLabel(u32 index, const Ref<String>& text);

  // ComponentSource: the panel container. EventListener: the pulse timer.
  Ref<Comp> component() override;
  void onEvent(const Ref<Event>& ev) override;

  // For tests: the caption of row 1-4, the step label 0-3, the current step (-1 none) and the
  // cell of column 1 of row 1-4 (its pictures and texts).
  Ref<Label> caption(u32 row) const { return row >= 1 && row <= 4 ? captions_[row - 1] : nullptr; }
  Ref<Label> stepLabel(u32 i) const { return i < 4 ? stepLabels_[i] : nullptr; }
  i32 currentStep() const { return current_; }
  Ref<Container> cell(u32 row) const;
  Ref<WinTimer> timer() const { return timer_; }

 private:
  SidePanel() = default;
  void build();
  // Puts pictures and texts, left to right, into the cell of column 1 of a row.
  void setRow(u32 row, std::initializer_list<std::pair<const char*, Ref<String>>> items);
  void clearRow(u32 row);
  // The several and partition forms of the source and target rows.
  void setSeveral(u32 row, const Ref<String>& a, const Ref<String>& b, const Ref<String>& c);
  void setPartitionRow(u32 row, const Ref<String>& a, const Ref<String>& b);

  Ref<Container> panel_;
  Ref<Table> table_;
  Ref<ImageField> typePicture_, sourcePicture_, targetPicture_, optionsPicture_;
  Ref<Label> typeText_, sourceText_, targetText_, optionsText_;
  Ref<Label> captions_[4];
  Ref<Label> stepLabels_[4];
  Ref<WinTimer> timer_;
  u32 phase_ = 0;
  u32 hold_ = 0;
  i32 current_ = 0;
};
