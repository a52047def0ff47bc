/*
 * Displays the progress of a copy: source and target pictures with an animation between them,
 * eight captioned values in two tables, a percentage, a status line and a bar. The setters write
 * straight into the widgets and keep no copy of the values. The animation depends on two separate
 * switches: startAnimation() runs the timer, and the flag from setFlag() decides whether a tick
 * draws anything. Both must be on for the picture to move.
 */
#include "ui/wizard/progresspanel.h"

#include "lib/gui/arrange/layouts.h"
#include "sizehints.h"
#include "lib/gui/core/timer.h"
#include "lib/gui/forms/forms.h"
#include "textio/strconv.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

// Bounds every access to cells_ by row number, so it has to equal the number of rows listed in the
// two arrays below.
constexpr u32 kRows = 8;
constexpr u32 kWhite = 0xFFFFFF;
constexpr u32 kCellText = 0x306090;
constexpr i32 kTableMargin = 4;
constexpr i32 kCellWidth = 60;
// The rows of the two tables, line by line.
constexpr u32 kLeftRows[4] = {0, 2, 3, 7};
// Together the two arrays name each row from 0 to 7 exactly once. A row left out would have no
// cell, and setRowText() would then dereference null.
constexpr u32 kRightRows[4] = {4, 5, 6, 1};

// Kind 1 is a disk and kind 2 a partition; any other value gets the image picture.
const char* sourcePicture(u32 kind) {
  if (kind == 1) return "harddisk64x51.gif";
  return kind == 2 ? "partition64x51.gif" : "image64x51.gif";
}

// The several flag matters for disks and partitions only, as an image has a single picture.
const char* targetPicture(u32 kind, bool several) {
  if (kind == 1) return several ? "harddisk.mult.64x51.gif" : "harddisk64x51.gif";
  if (kind == 2) return several ? "partition.mult.64x51.gif" : "partition64x51.gif";
  return "image64x51.gif";
}

}  // namespace


// The timer is created but not started, so no ticks arrive before startAnimation().
Ref<ProgressPanel> ProgressPanel::create() {
  Ref<ProgressPanel> p(new (std::nothrow) ProgressPanel());
  if (!p) return nullptr;
  p->build();
  p->timer_ = WinTimer::create(100);
  p->timer_->addListener(Ref<EventListener>(p.get()));
  return p;
}

ProgressPanel::~ProgressPanel() {
  // Tested for null because create() sets the timer only after build().
  if (timer_) timer_->stop();
}

void ProgressPanel::buildCaptions(const Ref<Table>& table, const u32* rows) {
  for (u32 line = 0; line < 4; ++line)
    table->add(0, line, Label::create(uiText(TextId::kProgressSectorsDone + rows[line])->append(":"), fontBold(), 0));
}

void ProgressPanel::buildCells(const Ref<Table>& table, const u32* rows) {
  for (u32 line = 0; line < 4; ++line) {
    Ref<TextCell> cell = TextCell::create(S(""), kCellText);
    cell->setFont(fontNormal());
    // Keeps an empty cell from shrinking below 60, so the tables have their width before any value
    // arrives.
    cell->setSizeHint(minimumWidthHint(kCellWidth));
    cells_[rows[line]] = cell;
    table->add(1, line, cell);
  }
}

Ref<Comp> ProgressPanel::buildUpper() {
  Ref<Container> upper = Container::create();
  upper->setLayout(HLayout::create());
  upper->setMargins(0, 10, 0, 0);
  upper->setAlign(Comp::kAlignFill, Comp::kAlignTop);

  // The captions run to 145 pixels in some languages: the tables keep 4 pixels off the pictures
  // (not more), so that the three pictures keep their size between them.
  Ref<Table> left = Table::create(2, 4);
  left->setGaps(3, 3);
  left->setMargins(0, 0, kTableMargin, 0);
  left->setSizeHint(rigidHint());
  buildCaptions(left, kLeftRows);
  buildCells(left, kLeftRows);

  Ref<Container> centre = Container::create();
  centre->setLayout(HLayout::create());
  centre->setMargins(0, 0, 0, 2);
  centre->setAlign(Comp::kAlignCenter, Comp::kAlignTop);
  // The centre takes the spare width, while the tables on both sides are given rigid size hints.
  centre->setStretch(1);
  Ref<Container> column = Container::create();
  column->setLayout(VLayout::create());
  column->setAlign(Comp::kAlignCenter, Comp::kAlignTop);
  Ref<Container> pictures = Container::create();
  pictures->setLayout(HLayout::create());
  pictures->setAlign(Comp::kAlignLeft, Comp::kAlignMiddle);
  sourcePicture_ = ImageField::create(resourceImage("harddisk64x51.gif"));
  Ref<TVector<Ref<Image>>> frames = resourceAnimation("run.gif");
  Ref<Image> first = frames ? frames->get(0) : nullptr;
  // The field starts without a picture but already has the size of the first frame, or 64 by 32 if
  // there is none. This reserves the room, so the neighbouring pictures need not move when the
  // animation begins.
  animation_ = ImageField::create(nullptr, first ? first->size() : Dim(64, 32));
  targetPicture_ = ImageField::create(resourceImage("harddisk64x51.gif"));
  for (const Ref<ImageField>& f : {sourcePicture_, animation_, targetPicture_}) {
    f->setMinimumSize(f->naturalSize());  // a picture is never cut
    pictures->add(f);
  }
  column->add(pictures);
  percent_ = Label::create(S(""), fontLarge(), kWhite);
  percent_->setAlign(Comp::kAlignCenter, Comp::kAlignMiddle);
  column->add(percent_);
  centre->add(column);

  Ref<Table> right = Table::create(2, 4);
  right->setGaps(3, 3);
  right->setMargins(kTableMargin, 0, 0, 0);
  right->setSizeHint(rigidHint());
  buildCaptions(right, kRightRows);
  buildCells(right, kRightRows);

  upper->add(left);
  upper->add(centre);
  upper->add(right);
  return upper;
}

Ref<Comp> ProgressPanel::buildLower() {
  Ref<Container> lower = Container::create();
  lower->setLayout(VLayout::create());
  lower->setGaps(0, 4);
  Ref<Container> statusRow = Container::create();
  statusRow->setLayout(HLayout::create());
  statusRow->setAlign(Comp::kAlignLeft, Comp::kAlignMiddle);
  status_ = Label::create(S(""), fontBold(), kWhite);
  statusRow->add(status_);
  lower->add(statusRow);
  bar_ = ProgressBar::create(20, Dim(3, 8), Dim(4, 4), 1, 0, 100);
  lower->add(bar_);
  return lower;
}

void ProgressPanel::build() {
  panel_ = Comp::create();
  panel_->setLayout(VLayout::create());
  panel_->add(Spacer::create(Dim(16, 16)));
  panel_->add(buildUpper());
  panel_->add(Filler::create(1, Dim(1, 1)));
  panel_->add(buildLower());
}

Ref<Comp> ProgressPanel::component() { return panel_; }

void ProgressPanel::setCopyKinds(u32 sourceKind, u32 targetKind, bool severalTargets) {
  sourcePicture_->setImage(resourceImage(sourcePicture(sourceKind)));
  targetPicture_->setImage(resourceImage(targetPicture(targetKind, severalTargets)));
}

// Row numbers of 8 and above are ignored, and null is shown as an empty text.
void ProgressPanel::setRowText(u32 row, const Ref<String>& text) {
  if (row < kRows) cells_[row]->setText(text ? text : S(""));
}

void ProgressPanel::setRowNumber(u32 row, u64 value) {
  if (row < kRows) cells_[row]->setText(formatGrouped(value));
}

void ProgressPanel::clearRow(u32 row) {
  if (row < kRows) cells_[row]->setText(S(""));
}

// Label and bar are set together so that they agree: 42 gives "42%" and a bar value of 42.
void ProgressPanel::setPercent(u32 percent) {
  percent_->setText(StrConv::str(percent)->append("%"));
  bar_->setValue(percent);
}

void ProgressPanel::clearPercent() {
  percent_->setText(S(""));
  bar_->setValue(0);
}

void ProgressPanel::setStatusText(const Ref<String>& text) { status_->setText(text ? text : S("")); }

void ProgressPanel::clearStatusText() { status_->setText(S("")); }

u8 ProgressPanel::getFlag() { return animate_; }

// Affects drawing only. With the flag at 0 a running timer goes on ticking, and the last frame
// stays visible.
void ProgressPanel::setFlag(u8 flag) { animate_ = flag; }

// Tells whether the timer was started, whatever the drawing flag says.
bool ProgressPanel::isAnimating() { return running_; }

void ProgressPanel::startAnimation() {
  running_ = true;
  timer_->start();
}

void ProgressPanel::stopAnimation() {
  running_ = false;
  timer_->stop();
}

// Empties the display but leaves the timer, the flag and the frame position alone. If the
// animation is still running, the next tick puts a picture back, so stop it first if the field is
// to stay empty.
void ProgressPanel::reset() {
  for (u32 r = 0; r < kRows; ++r) clearRow(r);
  clearPercent();
  clearStatusText();
  animation_->setImage(nullptr);
}

// This is the frame to be drawn next, not the visible one: once frame 0 of several has been drawn
// it returns 1. shownFrame() gives the visible picture.
u32 ProgressPanel::frameIndex() { return frame_; }

Ref<Image> ProgressPanel::shownFrame() { return animation_->image(); }

Ref<Label> ProgressPanel::percentLabel() { return percent_; }

Ref<ProgressBar> ProgressPanel::bar() { return bar_; }

Ref<Label> ProgressPanel::statusLine() { return status_; }

Ref<TextCell> ProgressPanel::cell(u32 row) { return row < kRows ? cells_[row] : nullptr; }

void ProgressPanel::onEvent(const Ref<Event>& ev) {
  if (!WinTimerEv::cast(ev) || !animate_) return;
  Ref<TVector<Ref<Image>>> frames = resourceAnimation("run.gif");
  if (!frames || frames->count() == 0) return;
  // The frames are fetched anew on each tick, so the stored position is checked against the
  // current count before it is used.
  if (frame_ >= frames->count()) frame_ = 0;
  animation_->setImage(frames->get(frame_));
  // Advances after drawing and wraps at the end: with four frames the order is 0, 1, 2, 3, 0.
  if (++frame_ >= frames->count()) frame_ = 0;
}
