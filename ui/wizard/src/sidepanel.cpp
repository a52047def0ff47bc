/*
 * Shows the wizard's four choices (copy type, source, target, options) as rows of a table and
 * makes the caption of the current step pulse. The setters for source, target and options end in
 * setRow, which rebuilds the value cell from pairs of picture and text; the copy type row instead
 * keeps one label whose text is changed. A timer started in create() drives onEvent, which takes
 * the step from current_, set by setCurrentStep, and works out the next grey. The table has to be
 * built before the timer starts, since onEvent reaches into captions_.
 */
#include "ui/wizard/sidepanel.h"

#include <cstdlib>

#include "sizehints.h"
#include "lib/gui/arrange/layouts.h"
#include "svc/display/color.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

constexpr u32 kWhite = 0xFFFFFF;
constexpr u32 kStepLabelColor = 0x06274E;
// Rows of table_. Row 0 is the heading, so captions_ and stepLabels_ are indexed by the row minus
// 1.
constexpr u32 kTypeRow = 1, kSourceRow = 2, kTargetRow = 3, kOptionsRow = 4;

// Without a name the field gets no image but is still given the size 16 x 16.
Ref<ImageField> picture(const char* name) { return ImageField::create(name ? resourceImage(name) : nullptr, Dim(16, 16)); }

Ref<Label> valueText(const Ref<String>& text) { return Label::create(text ? text : S(""), fontNormal(), 0); }

}  // namespace

Ref<SidePanel> SidePanel::create() {
  // Allocation failure gives null instead of an exception, so the caller has to test the result.
  Ref<SidePanel> p(new (std::nothrow) SidePanel());
  if (!p) return nullptr;
  p->build();
  p->timer_ = WinTimer::create(100);
  p->timer_->addListener(Ref<EventListener>(p.get()));
  p->timer_->start();
  return p;
}

SidePanel::~SidePanel() {
  if (timer_) timer_->stop();
}

void SidePanel::build() {
  panel_ = Container::create(1, 0x306090, kWhite, 12);
  panel_->setLayout(HLayout::create());
  panel_->setInsets(10, 4, 10, 4);
  panel_->setAlign(Comp::kAlignLeft, Comp::kAlignMiddle);
  panel_->setSizeHint(fullWidthHint());
  table_ = Table::create(4, 5);
  table_->setGaps(0, 1);
  table_->add(0, 0, Label::create(uiText(TextId::kSideHeading), fontBold(), kWhite));
  const u32 captionTexts[4] = {TextId::kWizardCopyType, TextId::kCommonSource, TextId::kCommonTarget,
                               TextId::kWizardOptions};
  // Column 0 holds the captions, column 1 the pictures and texts, column 2 a gap 10 wide and
  // column 3 the step labels.
  for (u32 r = 1; r <= 4; ++r) {
    captions_[r - 1] = Label::create(uiText(captionTexts[r - 1]), fontBold(), 0);
    captions_[r - 1]->setMargins(0, 0, 10, 0);
    table_->add(0, r, captions_[r - 1]);
    table_->add(2, r, Filler::create(Dim(10, 1)));
    stepLabels_[r - 1] = Label::create(S(""), fontBold(), kStepLabelColor);
    table_->add(3, r, stepLabels_[r - 1]);
  }
  typePicture_ = picture(nullptr);
  typeText_ = valueText(uiText(TextId::kSideNotChosen));
  table_->add(1, kTypeRow, typePicture_);
  table_->add(1, kTypeRow, typeText_);
  clearSource();
  clearTarget();
  clearOptions();
  panel_->add(table_);
  // Comes after the loop because it colours the captions made there.
  setCurrentStep(0);
}

Ref<Comp> SidePanel::component() { return panel_; }

Ref<Container> SidePanel::cell(u32 row) const { return table_->cell(1, row); }

void SidePanel::setRow(u32 row, std::initializer_list<std::pair<const char*, Ref<String>>> items) {
  table_->clear(1, row);
  bool first = true;
  for (const auto& item : items) {
    Ref<ImageField> pic = picture(item.first);
    Ref<Label> text = valueText(item.second);
    table_->add(1, row, pic);
    table_->add(1, row, text);
    // The members keep the first pair only; further pairs live just in the table cell.
    if (!first) continue;
    first = false;
    if (row == kSourceRow) {
      sourcePicture_ = pic;
      sourceText_ = text;
    } else if (row == kTargetRow) {
      targetPicture_ = pic;
      targetText_ = text;
    } else if (row == kOptionsRow) {
      optionsPicture_ = pic;
      optionsText_ = text;
    }
  }
}

void SidePanel::clearRow(u32 row) { setRow(row, {{nullptr, uiText(TextId::kSideNotChosen)}}); }

// Kind 1 is a disk, 2 a partition and any other number an image: source 2 with target 1 gives s =
// 1, t = 0 and the partition-to-disk text. Image to image has no text, so the label keeps what it
// showed.
void SidePanel::setCopyType(u32 sourceKind, u32 targetKind) {
  static const u32 kTexts[3][3] = {
      {TextId::kSideDiskToDisk, TextId::kSideDiskToPartition, TextId::kSideDiskToImage},
      {TextId::kSidePartitionToDisk, TextId::kSidePartitionToPartition, TextId::kSidePartitionToImage},
      {TextId::kSideImageToDisk, TextId::kSideImageToPartition, 0}};
  u32 s = sourceKind == 1 ? 0 : sourceKind == 2 ? 1 : 2;
  u32 t = targetKind == 1 ? 0 : targetKind == 2 ? 1 : 2;
  if (s == 2 && t == 2) return;
  typeText_->setText(uiText(kTexts[s][t]));
}

void SidePanel::clearCopyType() { typeText_->setText(uiText(TextId::kSideNotChosen)); }

// The pairs appear in the order c, b, a. A null b becomes a single blank, a null c an empty text,
// and a null a drops the disk picture altogether.
void SidePanel::setSeveral(u32 row, const Ref<String>& a, const Ref<String>& b, const Ref<String>& c) {
  Ref<String> partition = (b ? b : S(""))->append(" ");
  if (a) setRow(row, {{"image16.gif", c}, {"partition16.gif", partition}, {"harddisk16.gif", a}});
  else setRow(row, {{"image16.gif", c}, {"partition16.gif", partition}});
}

void SidePanel::setPartitionRow(u32 row, const Ref<String>& a, const Ref<String>& b) {
  setRow(row, {{"partition16.gif", b}, {"harddisk16.gif", a}});
}

void SidePanel::setSourceSeveral(const Ref<String>& a, const Ref<String>& b, const Ref<String>& c) {
  setSeveral(kSourceRow, a, b, c);
}
void SidePanel::setSourcePartition(const Ref<String>& a, const Ref<String>& b) { setPartitionRow(kSourceRow, a, b); }
void SidePanel::setSourceDisk(const Ref<String>& text) { setRow(kSourceRow, {{"harddisk16.gif", text}}); }
void SidePanel::clearSource() { clearRow(kSourceRow); }
void SidePanel::setSourceImage(const Ref<String>& text) { setRow(kSourceRow, {{"image16.gif", text}}); }

void SidePanel::setTargetSeveral(const Ref<String>& a, const Ref<String>& b, const Ref<String>& c) {
  setSeveral(kTargetRow, a, b, c);
}
void SidePanel::setTargetPartition(const Ref<String>& a, const Ref<String>& b) { setPartitionRow(kTargetRow, a, b); }
void SidePanel::setTargetDisk(const Ref<String>& text) { setRow(kTargetRow, {{"harddisk16.gif", text}}); }
void SidePanel::clearTarget() { clearRow(kTargetRow); }
void SidePanel::setTargetImage(const Ref<String>& text) { setRow(kTargetRow, {{"image16.gif", text}}); }

void SidePanel::clearOptions() { clearRow(kOptionsRow); }

void SidePanel::setOptions(const Ref<String>& text) { setRow(kOptionsRow, {{"opticon.gif", text}}); }

void SidePanel::setCurrentStep(u32 step) {
  // Steps 0 to 3 index captions_; a larger number highlights nothing and makes onEvent return
  // early.
  current_ = step <= 3 ? static_cast<i32>(step) : -1;
  for (i32 r = 0; r < 4; ++r) captions_[r]->setTextColor(r == current_ ? kWhite : 0);
}

void SidePanel::setStepLabel(u32 index, const Ref<String>& text) {
  if (index < 4) stepLabels_[index]->setText(text ? text : S(""));
}

void SidePanel::onEvent(const Ref<Event>& ev) {
  if (!WinTimerEv::cast(ev) || current_ < 0) return;
  // While hold_ counts down, ticks pass without a colour change, so the pulse rests.
  if (hold_ > 0) {
    --hold_;
    return;
  }
  phase_ += 4;
  // b runs from -128 to 127 and its distance from 0 darkens the caption: a low byte of 128 gives b
  // = 0 and g = 255, 192 gives 64 and 191, and 0 gives -128 and 127. So g stays within 127 to 255
  // and fits the u8.
  i32 b = static_cast<i32>(phase_ & 0xFF) - 128;
  // Rests for five ticks at the dark end of the pulse.
  if (b == 127 || b == -128) hold_ = 5;
  u8 g = static_cast<u8>(255 - std::abs(b));
  captions_[current_]->setTextColor(Color::rgb(g, g, g));
}
