// The partition-handling chooser (how the data partitions are sized on the targets) and the
// list-selection dialog (one data partition of an image).
#include "ui/dialogs/partitionchoice.h"

#include "app/core/tarvikapp.h"
#include "dialogkinds.h"
#include "lib/gui/arrange/layouts.h"
#include "partitionchoice_internal.h"
#include "svc/hid/keys.h"
#include "textio/strconv.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

// Sizes the data partitions on the targets and lets one data partition of an image be picked. In
// the chooser, planPartitionSizing turns areas and target sizes into bar items, the mode buttons
// work on the bar, and on Apply computeTargetSizes writes the bar's sizes back into the areas,
// which go to the app through setResizeChoice. In the list dialog, the chosen row is traced back
// to its area and handed to the listener. Both dialogs take one answer: answered_ is set before
// the window closes, and later events are dropped. Areas count in sectors, bar items in MB.
constexpr u32 kDialogColor = 0xFFFFE1;
constexpr u32 kGrey = 0xC0C0C0;
constexpr u64 kTableOverhead = 63;  // sectors a partition's table takes before it
constexpr u64 kMiB = 2048;          // sectors

// Holds the dialog of the last opening. A new opening replaces it, and a failed create leaves it
// null.
Ref<PartitionHandlingDialog> gChooser;
Ref<ElementChoiceDialog> gElementChoice;

Ref<String> text(u32 id) { return uiText(id); }
// Rounds down: 206847 sectors give 100, one sector more gives 101.
u64 mib(u64 sectors) { return sectors >> 11; }

Ref<Container> row(i32 gap) {
  Ref<Container> r = Container::create(0);
  if (!r) return nullptr;
  r->setLayout(HLayout::create());
  r->setGaps(gap, 0);
  r->setAlign(Comp::kAlignLeft, Comp::kAlignMiddle);
  return r;
}

// A data partition's share of a larger target: its part of what the growing partitions take,
// in per mille, of what the target leaves beside the partitions that cannot grow.
u64 share(u64 sizeMB, u64 growMB, u64 targetMB, u64 fixedMB) {
  // A target that the fixed partitions already fill leaves no room, and the test keeps the
  // unsigned subtraction from wrapping.
  const u64 room = targetMB > fixedMB ? targetMB - fixedMB : 0;
  // growMB must not be zero. Both divisions round down: 300 of 900 growing MB is 333 per mille,
  // and with 2000 MB on the target and 200 MB fixed, 333 * 1800 / 1000 gives 599 MB, or 1226752
  // sectors.
  return (sizeMB * 1000 / growMB) * room / 1000 * kMiB;
}

// Expects low <= high; were they crossed, a value under low would still come back as low.
u64 clampTo(u64 v, u64 low, u64 high) { return v < low ? low : v > high ? high : v; }

}  // namespace

// ---- sizes ----

PartitionSizing planPartitionSizing(const Ref<TList<AreaInfo>>& areas, const TArray<u64>& targetSectors) {
  PartitionSizing s;
  s.items = TVector<Ref<LayoutItem>>::create();
  // Starts with one table's worth of sectors and gains another for each data partition item, plus
  // the boot area's size. A boot area of 2048 sectors and two data partitions make 63 + 2048 + 2 *
  // 63 = 2237 sectors.
  u64 overhead = kTableOverhead, dataSectors = 0;
  const u32 n = areas ? areas->count() : 0;
  for (u32 k = 0; k < n; ++k) {
    const AreaInfo a = areas->get(k);
    if (a.type == kAreaDataPartition) {
      Ref<LayoutItem> item = LayoutItem::create();
      if (!item) continue;
      // All three start equal. computeTargetSizes later compares sizeMB with referenceMB to tell
      // whether the partition still has its starting size.
      item->sourceMB = item->sizeMB = item->referenceMB = mib(a.currentSize);
      item->maximumMB = mib(a.maximumSize);
      item->type = LayoutItem::kDataPartition;
      item->fileSystemName = a.fileSystemName && a.fileSystemName->length() ? a.fileSystemName : S("RAW");
      item->label = a.name;
      // Position in the full area list, not among the data partitions, so that computeTargetSizes
      // can write the result back to the right area.
      item->areaIndex = static_cast<i32>(k);
      if (s.items) s.items->append(item);
      dataSectors += a.currentSize;
      overhead += kTableOverhead;
    } else if (a.type == kAreaBootArea) {
      overhead += a.currentSize;
    }
  }
  s.targetSectors = targetSectors;
  for (u32 t = 0; t < s.targetSectors.count(); ++t) {
    u64& v = s.targetSectors.at(t);
    // From here on the target sizes mean room for partitions, not whole disks. A target smaller
    // than the overhead ends at 0 instead of wrapping.
    v = v > overhead ? v - overhead : 0;
    // The first target seeds the minimum, because smallestTarget starts at 0 and no size could
    // fall below that.
    if (t == 0 || v < s.smallestTarget) s.smallestTarget = v;
  }
  // The bar depicts the smallest target, so its leftover becomes the last item. When the
  // partitions fill or exceed that target, there is no such item.
  if (dataSectors < s.smallestTarget) {
    Ref<LayoutItem> free = LayoutItem::create();
    if (free && s.items) {
      free->type = LayoutItem::kFreeSpace;
      // Marks the item as belonging to no area, which makes computeTargetSizes pass over it when
      // it writes sizes.
      free->areaIndex = -1;
      free->sourceMB = 0;
      free->sizeMB = free->maximumMB = free->referenceMB = mib(s.smallestTarget - dataSectors);
      free->fileSystemName = S("RAW");
      s.items->append(free);
    }
  }
  return s;
}

// Works in three passes: sum up what can grow and what cannot, write a clamped size per target for
// each partition, then, when scaling, hand the unused sectors of each target to partitions below
// their maximum. targetSectors and smallestTarget must be the reduced values from
// planPartitionSizing, since they are compared with each other and with partition sizes.
void computeTargetSizes(const Ref<TVector<Ref<LayoutItem>>>& items, const Ref<TList<AreaInfo>>& areas,
                        const TArray<u64>& targetSectors, u64 smallestTarget, bool scale) {
  if (!items || !areas) return;
  const u32 targets = targetSectors.count();
  u64 growMB = 0, fixedMB = 0;
  for (u32 i = 0; i < items->count(); ++i) {
    Ref<LayoutItem> it = items->get(i);
    if (!it) continue;
    (it->sizeMB < it->maximumMB ? growMB : fixedMB) += it->sizeMB;
  }
  // With nothing left to grow, shares would divide by zero, so the sizes are taken as they stand
  // in the bar.
  if (!growMB) scale = false;
  // Sectors handed out per target. The last pass depends on it to find the remainder, so without
  // one entry per target nothing is written.
  TArray<u64> used(targets);
  if (used.count() != targets) return;
  for (u32 i = 0; i < items->count(); ++i) {
    Ref<LayoutItem> it = items->get(i);
    if (!it || it->areaIndex < 0 || static_cast<u32>(it->areaIndex) >= areas->count()) continue;
    const u32 k = static_cast<u32>(it->areaIndex);
    AreaInfo a = areas->get(k);
    // Dropping the old sizes first keeps entry t matched to target t when the same areas are
    // computed a second time.
    a.targetSizes = TArray<u64>();
    // A maximum below the current size is lifted to it, so the clamp below has a valid range and
    // the partition keeps its size.
    const u64 high = a.maximumSize > a.currentSize ? a.maximumSize : a.currentSize;
    for (u32 t = 0; t < targets; ++t) {
      u64 size;
      // The bar was laid out for the smallest target, so its sizes apply there directly, also to
      // further targets of that same size. An item still at its reference size uses the exact
      // sector count rather than the rounded MB value.
      if (!scale || targetSectors.at(t) == smallestTarget)
        size = it->sizeMB != it->referenceMB ? it->sizeMB * kMiB : a.currentSize;
      else if (it->sizeMB < it->maximumMB)
        size = share(it->sizeMB, growMB, mib(targetSectors.at(t)), fixedMB);
      else
        size = it->sizeMB * kMiB;
      // Never smaller than the file system it holds, never larger than it can grow: what it
      // cannot take stays in the target's remainder for the others.
      size = clampTo(size, a.currentSize, high);
      a.targetSizes.append(size);
      // Adds the clamped size, not the share, so sectors a partition could not take show up as
      // remainder.
      used.at(t) += size;
    }
    // The sizes were added to the local a, so they reach the list through this call.
    areas->set(k, a);
  }
  // Free space counts as used, which keeps the last pass from giving it to the partitions.
  for (u32 i = 0; i < items->count(); ++i) {
    Ref<LayoutItem> it = items->get(i);
    if (!it || it->type != LayoutItem::kFreeSpace) continue;
    for (u32 t = 0; t < targets; ++t)
      used.at(t) += scale ? share(it->sizeMB, growMB, mib(targetSectors.at(t)), fixedMB) : it->sizeMB * kMiB;
  }
  if (!scale) return;
  for (u32 t = 0; t < targets; ++t) {
    if (used.at(t) >= targetSectors.at(t)) continue;
    u64 rest = targetSectors.at(t) - used.at(t);
    // Goes through the partitions in list order and fills each up to its maximum before the next
    // gets anything. With 5000 sectors left and 3000 of growth in the first partition, the second
    // is offered 2000. Sectors lost to rounding in share are given out here as well.
    for (u32 k = 0; k < areas->count() && rest; ++k) {
      AreaInfo a = areas->get(k);
      // Areas without an entry for this target, such as one for which no bar item was made, are
      // passed over.
      if (a.type != kAreaDataPartition || t >= a.targetSizes.count()) continue;
      u64& size = a.targetSizes.at(t);
      if (size >= a.maximumSize) continue;
      const u64 more = a.maximumSize - size < rest ? a.maximumSize - size : rest;
      size += more;
      rest -= more;
      areas->set(k, a);
    }
  }
}

// ---- legend and info ----

Ref<PartitionLegend> PartitionLegend::create() {
  Ref<PartitionLegend> l(new (std::nothrow) PartitionLegend());
  if (!l) return nullptr;
  l->root_ = Container::create(1, 0xFFFFFF);
  if (!l->root_) return nullptr;
  l->root_->setLayout(VLayout::create());
  l->root_->setInsets(4, 4, 4, 4);
  l->root_->setGaps(0, 2);
  l->root_->add(Label::create(text(TextId::kSizesLegend), fontBold(), 0));
  const u32 colors[4] = {0x008000, 0x00FF00, 0x000000, 0xFFFFFF};
  // Runs parallel to colors: entry i names the swatch drawn in colour i.
  const u32 texts[4] = {TextId::kSizesLegendSource, TextId::kSizesLegendAdded, TextId::kSizesLegendFull,
                        TextId::kSizesLegendFree};
  for (u32 i = 0; i < 4; ++i) {
    Ref<Container> r = row(4);
    Ref<Container> swatch = Container::create(1, colors[i], 0x808080, 15);
    if (!r || !swatch) continue;
    swatch->add(Spacer::create(Dim(8, 8)));
    r->add(swatch);
    r->add(Label::create(text(texts[i]), fontNormal(), 0));
    l->root_->add(r);
  }
  return l;
}

Ref<LayoutInfoUpdater> LayoutInfoUpdater::create(const Ref<PartitionLayoutBar>& bar, const Ref<KeyValuePanel>& panel) {
  Ref<LayoutInfoUpdater> u(new (std::nothrow) LayoutInfoUpdater());
  if (!u) return nullptr;
  u->bar_ = bar;
  u->panel_ = panel;
  return u;
}

// Called by the bar as its listener. The value rows 0 to 3 follow the order of the labels set in
// PartitionHandlingDialog::create: kind, size, file system, label. With no valid selection the
// panel keeps its previous content.
void LayoutInfoUpdater::layoutChanged() {
  if (!bar_ || !panel_ || bar_->hasTooManyItems()) return;
  const i32 selected = bar_->selectedIndex();
  Ref<TVector<Ref<LayoutItem>>> items = bar_->items();
  if (selected < 0 || !items || static_cast<u32>(selected) >= items->count()) return;
  Ref<LayoutItem> it = items->get(static_cast<u32>(selected));
  if (!it) return;
  const bool free = it->type == LayoutItem::kFreeSpace;
  panel_->setTitle(free ? text(TextId::kSizesTitleFree)
                        : cat({text(TextId::kSizesTitlePartition), S(" "), indexLabel(static_cast<u32>(selected))}));
  panel_->setValue(0, text(free ? TextId::kSizesKindFree : TextId::kSizesKindPartition));
  // Sizes are whole MB rounded down, so a block under 1 MB would read 0; it is shown as 1.
  panel_->setValue(1, cat({StrConv::str(it->sizeMB ? it->sizeMB : u64{1}), S(" MB")}));
  panel_->setValue(2, it->fileSystemName);
  panel_->setValue(3, free ? nullptr : it->label);
}

// ---- the chooser ----

Ref<PartitionHandlingDialog> PartitionHandlingDialog::create(const Ref<Frame>& frame, const Ref<TList<AreaInfo>>& areas,
                                                             const TArray<u64>& targetSectors, u32 targetCount) {
  Ref<PartitionHandlingDialog> d(new (std::nothrow) PartitionHandlingDialog());
  if (!d) return nullptr;
  d->dialog_ = StdDialog::create(frame, text(TextId::kSizesTitle), 5);
  d->bar_ = PartitionLayoutBar::create(400, 32);
  if (!d->dialog_ || !d->bar_) return nullptr;
  d->areas_ = areas;
  d->targetCount_ = targetCount;
  // Only as many targets as there are sizes for.
  const TArray<u64> sizes = targetSectors.slice(0, targetCount);
  PartitionSizing s = planPartitionSizing(areas, sizes);
  // The sizes kept for answer are the ones reduced by the overhead, on the same basis as
  // smallestTarget_.
  d->targetSectors_ = s.targetSectors;
  d->smallestTarget_ = s.smallestTarget;

  d->info_ = KeyValuePanel::create(S(""), 4, 170, 0x7A8CA0, 0xFFFFFF, 0, 0, 4, 2);
  if (d->info_) {
    const u32 labels[4] = {TextId::kSizesInfoKind, TextId::kSizesInfoSize, TextId::kSizesInfoFs, TextId::kSizesInfoLabel};
    for (u32 i = 0; i < 4; ++i) d->info_->setLabel(i, cat({text(labels[i]), S(":")}));
  }
  d->infoUpdater_ = LayoutInfoUpdater::create(d->bar_, d->info_);
  // The listener is attached before the items are set, so a change the bar reports while taking
  // them already reaches the panel.
  d->bar_->setListener(d->infoUpdater_);
  d->bar_->setItems(s.items);

  Ref<StdDialog> dlg = d->dialog_;
  dlg->addLine(text(TextId::kSizesHeading), fontBold());
  dlg->addLine(text(TextId::kSizesLine1));
  dlg->addLine(text(TextId::kSizesLine2));
  dlg->addLine(S(""));
  d->radioGroup_ = RadioGroup::create();
  d->keepButton_ = TextRadioButton::create(text(TextId::kSizesKeep), d->radioGroup_);
  d->fitButton_ = TextRadioButton::create(text(TextId::kSizesFit), d->radioGroup_);
  d->manualButton_ = TextRadioButton::create(text(TextId::kSizesManual), d->radioGroup_);
  Ref<Container> modes = row(10);
  for (const Ref<TextRadioButton>& b : {d->keepButton_, d->fitButton_, d->manualButton_}) {
    if (!b) continue;
    b->setFont(fontNormal());
    b->addListener(d);
    if (modes) modes->add(b);
  }
  dlg->add(modes);
  dlg->addLine(S(""));
  d->hintLabel_ = Label::create(S(""), fontNormal(), 0);
  dlg->add(d->hintLabel_);
  dlg->add(d->bar_->component());
  dlg->addLine(S(""));
  Ref<Container> bottom = row(10);
  d->legend_ = PartitionLegend::create();
  if (bottom) {
    if (d->info_) bottom->add(d->info_->component());
    bottom->add(Filler::create(0, Dim(10, 1)));
    if (d->legend_) bottom->add(d->legend_->component());
    dlg->add(bottom);
  }
  // With more items than the bar can handle, the manual mode is greyed out; the other two stay
  // available.
  if (d->bar_->hasTooManyItems() && d->manualButton_) {
    d->manualButton_->setEnabled(false);
    d->manualButton_->setTextColor(kGrey);
  }
  dlg->addButton(text(TextId::kSizesApply));
  dlg->addButton(text(TextId::kSizesNoResize));
  dlg->addButton(text(TextId::kSizesCancel));
  dlg->addListener(d);
  // The chooser opens in the fit mode.
  d->bar_->fitProportionally();
  if (d->fitButton_) d->fitButton_->setChecked(true);
  return d;
}

void PartitionHandlingDialog::onEvent(const Ref<Event>& ev) {
  if (answered_) return;
  if (Ref<DialogEv> answer = DialogEv::cast(ev)) {
    this->answer(answer->result());
    return;
  }
  Ref<CheckButtonEv> c = CheckButtonEv::cast(ev);
  // Acts on the button that became checked and ignores other state changes in the group.
  if (!c || c->state() != CheckButtonEv::kChecked) return;
  Ref<CheckButtonInt> b = c->button();
  bar_->setLocked(true);
  if (b && sameObject(b, Ref<CheckButtonInt>(keepButton_))) {
    bar_->reset();
    hintLabel_->setText(S(""));
  } else if (b && sameObject(b, Ref<CheckButtonInt>(fitButton_))) {
    bar_->fitProportionally();
    hintLabel_->setText(S(""));
  } else if (b && sameObject(b, Ref<CheckButtonInt>(manualButton_))) {
    hintLabel_->setText(text(TextId::kSizesManualHint));
  }
}

void PartitionHandlingDialog::answer(u32 result) {
  // Set before close, so an event raised by closing cannot answer a second time.
  answered_ = true;
  dialog_->close();
  Ref<TarvikApp> app = TarvikApp::getApp();
  if (!app) return;
  if (result == 1) {
    // Writes into the list that was passed to create, and the same list goes to the app. The keep
    // mode turns scaling off, so larger targets get the bar's sizes too.
    computeTargetSizes(bar_->items(), areas_, targetSectors_, smallestTarget_,
                       !(keepButton_ && keepButton_->isChecked()));
    app->setResizeChoice(true, areas_, false);
  } else if (result == 2) {
    app->setResizeChoice(false, nullptr, false);
  } else {
    // Cancel, and Escape or the close box: back to the options.
    app->setResizeChoice(false, nullptr, true);
  }
}

void openPartitionHandlingDialog(const Ref<Frame>& frame, const Ref<TList<AreaInfo>>& areas,
                                 const TArray<u64>& targetSectors, u32 targetCount) {
  gChooser = PartitionHandlingDialog::create(frame, areas, targetSectors, targetCount);
  if (gChooser) gChooser->dialog()->show();
}

Ref<PartitionHandlingDialog> partitionHandlingDialog() { return gChooser; }

// ---- the list-selection dialog ----

Ref<ElementChoiceDialog> ElementChoiceDialog::create(const Ref<Frame>& frame, const Ref<TList<AreaInfo>>& areas,
                                                     const Ref<ElementChoiceListener>& listener) {
  Ref<ElementChoiceDialog> d(new (std::nothrow) ElementChoiceDialog());
  if (!d) return nullptr;
  d->dialog_ = Dialog::create(frame, text(TextId::kElementTitle), 7);
  d->content_ = Container::create(1, kDialogColor);
  d->list_ = TextList::create(false);
  d->ok_ = StdDialog::create(text(TextId::kElementOk));
  d->cancel_ = StdDialog::create(text(TextId::kElementCancel));
  if (!d->dialog_ || !d->content_ || !d->list_ || !d->ok_ || !d->cancel_) return nullptr;
  d->areas_ = areas;
  d->listener_ = listener;

  d->list_->setFont(fontBold());
  const u32 n = areas ? areas->count() : 0;
  u32 ordinal = 0;
  for (u32 k = 0; k < n; ++k) {
    const AreaInfo a = areas->get(k);
    if (a.type != kAreaDataPartition) continue;
    ++ordinal;
    Ref<String> r = cat({S("#"), StrConv::str(ordinal), S(" "), text(TextId::kCommonPartition), S(" ")});
    if (a.fileSystemName) r = cat({r, S("("), a.fileSystemName, S(")")});
    r = cat({r, S(" "), formatSectorsMB(a.currentSize), S(" MB")});
    d->list_->addRow(r);
    // Appended together with addRow so that row numbers and entries stay in step. The value counts
    // data partitions from 0: for a boot area followed by two data partitions, the rows hold 0 and
    // 1 while the list indexes are 1 and 2.
    d->rowArea_.append(ordinal - 1);
  }
  if (d->list_->rowCount()) d->list_->select(0);
  // OK needs a chosen row: without one there is nothing to hand on.
  d->ok_->setEnabled(d->list_->selectedRow() >= 0);

  d->view_ = View::create(d->list_);
  d->scroll_ = ScrollView::create(d->view_, true, false);
  Ref<Container> c = d->content_;
  c->setLayout(VLayout::create());
  c->setInsets(10, 10, 10, 10);
  c->setGaps(0, 6);
  c->add(Label::create(text(TextId::kElementLine1), fontNormal(), 0));
  c->add(Label::create(text(TextId::kElementLine2), fontNormal(), 0));
  if (d->scroll_) {
    d->scroll_->setFrameColor(d->list_->style(0).frame);
    d->scroll_->setStretch(1);
    c->add(d->scroll_);
  }
  Ref<Container> buttons = row(10);
  if (buttons) {
    buttons->add(d->ok_);
    buttons->add(d->cancel_);
    c->add(buttons);
  }
  Ref<Frame> window = d->dialog_->frame();
  window->add(c);
  window->setPosition(150, 50);
  window->setSize(320, 240);
  // Listeners are attached after the first row is selected, which is why the OK state was set by
  // hand above.
  d->list_->addListener(d);
  d->ok_->addListener(d);
  d->cancel_->addListener(d);
  c->addListener(d);       // Escape
  window->addListener(d);  // the close box
  return d;
}

void ElementChoiceDialog::onEvent(const Ref<Event>& ev) {
  if (answered_) return;
  if (ListEv::cast(ev)) {
    ok_->setEnabled(list_->selectedRow() >= 0);
    return;
  }
  if (Ref<KeyEv> key = KeyEv::cast(ev)) {
    if (key->id() == KeyEv::kPressed && key->code() == Key::kEscape) {
      key->consume();
      choose(false);
    }
    return;
  }
  if (Ref<ActiveEv> a = ActiveEv::cast(ev)) {
    if (a->id() == ActiveEv::kCloseRequested) choose(false);
    return;
  }
  if (!ButtonEv::cast(ev)) return;
  Ref<Comp> from = ev->component();
  if (from && sameObject(from, ok_)) choose(true);
  else if (from && sameObject(from, cancel_)) choose(false);
}

// On cancel the listener still gets a call, with a default ElementChoice. On OK the row becomes an
// ordinal, and the ordinal is looked up again in the area list.
void ElementChoiceDialog::choose(bool ok) {
  ElementChoice choice;
  if (ok) {
    const i32 row = list_->selectedRow();
    // Returns before answered_ is set, so the dialog stays open and can still be answered.
    if (row < 0 || static_cast<u32>(row) >= rowArea_.count()) return;  // nothing chosen yet
    choice.index = static_cast<i32>(rowArea_.at(static_cast<u32>(row)));
    u32 seen = 0;
    for (u32 k = 0; areas_ && k < areas_->count(); ++k) {
      const AreaInfo a = areas_->get(k);
      if (a.type != kAreaDataPartition) continue;
      // seen counts data partitions passed so far. For index 1 the first one compares 0 and moves
      // on, the second compares 1 and is taken.
      if (seen++ == static_cast<u32>(choice.index)) {
        choice.area = a;
        break;
      }
    }
  }
  answered_ = true;
  dialog_->close();
  if (listener_) listener_->selectSrcImageElement(choice);
}

void openElementChoiceDialog(const Ref<Frame>& frame, const Ref<TList<AreaInfo>>& areas,
                             const Ref<ElementChoiceListener>& listener) {
  gElementChoice = ElementChoiceDialog::create(frame, areas, listener);
  if (gElementChoice) gElementChoice->dialog()->show();
}

Ref<ElementChoiceDialog> elementChoiceDialog() { return gElementChoice; }
