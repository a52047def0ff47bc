// The partition-handling chooser and the list-selection dialog (for the openers and the tests).
#pragma once
#include "app/core/listeners.h"
#include "disk/containers.h"
#include "engine/areas/AreaInfo.h"
#include "lib/gui/forms/forms.h"
#include "ui/base/layoutbar.h"
#include "ui/base/widgets.h"

// The sizes the chooser works with: per target the sectors left for partitions once the boot
// area and the tables are taken off, the smallest of them, and the bar's items (one per data
// partition in list order, then the free space of the smallest target when there is some).
struct PartitionSizing {
  TArray<u64> targetSectors;
  u64 smallestTarget = 0;
  Ref<TVector<Ref<LayoutItem>>> items;
};
PartitionSizing planPartitionSizing(const Ref<TList<AreaInfo>>& areas, const TArray<u64>& targetSectors);

// Writes one target size per target into every data partition's area (replacing what it held),
// from the bar's items: the sizes as set on the smallest target, and, with scale, shares of each
// larger target in proportion to the sizes, with what the shares leave over given to the
// partitions that can still grow. Every size stays between the area's current and its maximum
// size; what a partition cannot take goes on to the next.
void computeTargetSizes(const Ref<TVector<Ref<LayoutItem>>>& items, const Ref<TList<AreaInfo>>& areas,
                        const TArray<u64>& targetSectors, u64 smallestTarget, bool scale);

// The colour key of the bar.
class PartitionLegend : public Object, public virtual ComponentSource {
 public:
  static Ref<PartitionLegend> create();
  Ref<Comp> component() override { return root_; }

 private:
  PartitionLegend() = default;
  Ref<Container> root_;
};

// Rewrites the info panel with the block the bar has selected.
class LayoutInfoUpdater : public Object, public virtual LayoutBarListener {
 public:
  static Ref<LayoutInfoUpdater> create(const Ref<PartitionLayoutBar>& bar, const Ref<KeyValuePanel>& panel);
  void layoutChanged() override;

 private:
  LayoutInfoUpdater() = default;
  Ref<PartitionLayoutBar> bar_;
  Ref<KeyValuePanel> panel_;
};

class PartitionHandlingDialog : public Object, public virtual EventListener {
 public:
  static Ref<PartitionHandlingDialog> create(const Ref<Frame>& frame, const Ref<TList<AreaInfo>>& areas,
                                             const TArray<u64>& targetSectors, u32 targetCount);
  // The mode buttons and the dialog's answer.
  void onEvent(const Ref<Event>& ev) override;

  Ref<StdDialog> dialog() const { return dialog_; }
  Ref<PartitionLayoutBar> bar() const { return bar_; }
  Ref<TextRadioButton> modeButton(u32 i) const { return i == 0 ? keepButton_ : i == 1 ? fitButton_ : manualButton_; }
  Ref<Label> hint() const { return hintLabel_; }
  Ref<KeyValuePanel> info() const { return info_; }

 private:
  PartitionHandlingDialog() = default;
  void answer(u32 result);

  Ref<StdDialog> dialog_;
  Ref<PartitionLayoutBar> bar_;
  Ref<LayoutInfoUpdater> infoUpdater_;
  Ref<TList<AreaInfo>> areas_;
  Ref<TextRadioButton> keepButton_, fitButton_, manualButton_;
  Ref<RadioGroup> radioGroup_;
  Ref<Label> hintLabel_;
  u32 targetCount_ = 0;
  TArray<u64> targetSectors_;
  u64 smallestTarget_ = 0;
  Ref<KeyValuePanel> info_;
  Ref<PartitionLegend> legend_;
  bool answered_ = false;
};

class ElementChoiceDialog : public Object, public virtual EventListener {
 public:
  static Ref<ElementChoiceDialog> create(const Ref<Frame>& frame, const Ref<TList<AreaInfo>>& areas,
                                         const Ref<ElementChoiceListener>& listener);
  // The list, the two buttons, Escape and the window's close request.
  void onEvent(const Ref<Event>& ev) override;

  Ref<Dialog> dialog() const { return dialog_; }
  Ref<TextList> list() const { return list_; }
  Ref<TextButton> okButton() const { return ok_; }
  Ref<TextButton> cancelButton() const { return cancel_; }

 private:
  ElementChoiceDialog() = default;
  void choose(bool ok);

  Ref<Dialog> dialog_;
  Ref<Container> content_;
  Ref<TextList> list_;
  Ref<View> view_;
  Ref<ScrollView> scroll_;
  Ref<TextButton> ok_, cancel_;
  TArray<u32> rowArea_;
  Ref<TList<AreaInfo>> areas_;
  Ref<ElementChoiceListener> listener_;
  bool answered_ = false;
};

// The dialogs of the last openings.
Ref<PartitionHandlingDialog> partitionHandlingDialog();
Ref<ElementChoiceDialog> elementChoiceDialog();
