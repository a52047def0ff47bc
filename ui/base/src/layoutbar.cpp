/*
 * A bar that shows a disk layout as blocks side by side and lets the user resize them by mouse or
 * keyboard. setItems copies the given items, and layoutPixels turns their sizes in MB into block
 * widths. A drag or a plus or minus key goes the other way: resize changes widths, and
 * sizesFromWidths derives the sizes from them. items_ and blocks_ run in parallel, so an index
 * names the same entry in both. Resizing, reset, fitProportionally and a selection made by the
 * user are reported through changed, whereas setItems and select alone stay silent.
 */
#include "ui/base/layoutbar.h"

#include <algorithm>
#include <vector>

#include "svc/hid/keys.h"
#include "ui/base/format.h"
#include "ui/base/resources.h"
#include "ui/text_ids.h"

namespace {

constexpr u32 kBlack = 0x000000, kWhite = 0xFFFFFF, kGrey = 0xC0C0C0;
constexpr u32 kSourceGreen = 0x008000, kAddedGreen = 0x00FF00;
constexpr i32 kMaxDrag = 1024;

bool isData(const Ref<LayoutItem>& item) { return item->type == LayoutItem::kDataPartition; }
bool isFree(const Ref<LayoutBlock>& block) { return block->type == LayoutItem::kFreeSpace; }
u64 sub0(u64 a, u64 b) { return a > b ? a - b : 0; }

// The component holds its painter and size hint; this one passes them on to the bar without
// keeping it alive (the bar holds the component).
class BarForwarder : public Object, public virtual Painter, public virtual SizeHint {
 public:
  explicit BarForwarder(const Ref<PartitionLayoutBar>& bar) : bar_(bar) {}
  void paint(Comp& c, Graphics& g) override {
    if (Ref<PartitionLayoutBar> b = bar_.lock()) b->paint(c, g);
  }
  Dim preferredSize(Comp& c) override {
    Ref<PartitionLayoutBar> b = bar_.lock();
    return b ? b->preferredSize(c) : Dim();
  }
  Dim minimumSize(Comp& c) override {
    Ref<PartitionLayoutBar> b = bar_.lock();
    return b ? b->minimumSize(c) : Dim();
  }
  Dim maximumSize(Comp& c) override {
    Ref<PartitionLayoutBar> b = bar_.lock();
    return b ? b->maximumSize(c) : Dim();
  }

 private:
  WeakRef<PartitionLayoutBar> bar_;
};

}  // namespace

Ref<LayoutItem> LayoutItem::copy() const {
  Ref<LayoutItem> c = create();
  if (!c) return nullptr;
  c->sourceMB = sourceMB;
  c->sizeMB = sizeMB;
  c->maximumMB = maximumMB;
  c->referenceMB = referenceMB;
  c->fileSystemName = fileSystemName;
  c->type = type;
  c->areaIndex = areaIndex;
  c->label = label;
  return c;
}

Ref<String> indexLabel(u32 i) {
  // The first nine positions become the digits 1 to 9, the following ones capital letters: i = 8
  // gives '9', i = 9 gives 9 + 56 = 65, which is 'A'. The letters end at i = 34, 'Z'.
  char c[2] = {static_cast<char>(i < 9 ? '1' + i : i + 56), 0};
  return S(c);
}

Ref<PartitionLayoutBar> PartitionLayoutBar::create(u32 width, u32 height) {
  Ref<PartitionLayoutBar> b(new (std::nothrow) PartitionLayoutBar());
  if (!b) return nullptr;
  b->width_ = width;
  b->height_ = height;
  b->comp_ = Comp::create();
  b->blocks_ = TVector<Ref<LayoutBlock>>::create();
  b->items_ = TVector<Ref<LayoutItem>>::create();
  if (!b->comp_ || !b->blocks_ || !b->items_) return nullptr;
  b->comp_->setFocusable(true);
  Ref<BarForwarder> forwarder = makeRef<BarForwarder>(b);
  if (!forwarder) return nullptr;
  b->comp_->setPainter(forwarder);
  b->comp_->setSizeHint(forwarder);
  b->comp_->addListener(b);
  b->comp_->addMouseListener(b);
  return b;
}

PartitionLayoutBar::~PartitionLayoutBar() = default;

void PartitionLayoutBar::setItems(const Ref<TVector<Ref<LayoutItem>>>& items) {
  givenItems_ = items;
  items_ = TVector<Ref<LayoutItem>>::create();
  blocks_ = TVector<Ref<LayoutBlock>>::create();
  totalMB_ = 0;
  u32 n = items ? items->count() : 0;
  for (u32 i = 0; i < n; ++i) {
    Ref<LayoutItem> given = items->get(i);
    // The bar edits its own copies, so dragging leaves the caller's items as they were. A null
    // entry becomes a fresh item, which keeps the indexes equal to the caller's.
    Ref<LayoutItem> mine = given ? given->copy() : LayoutItem::create();
    // The size at this moment becomes the reference that reset returns to, whatever reference the
    // caller's item carried.
    mine->referenceMB = mine->sizeMB;
    totalMB_ += mine->sizeMB;
    items_->append(mine);
    blocks_->append(LayoutBlock::create());
  }
  tooManyItems_ = n > kMaxItems;
  layoutPixels();
  comp_->repaint();
}

Ref<TVector<Ref<LayoutItem>>> PartitionLayoutBar::items() { return items_; }
Ref<TVector<Ref<LayoutBlock>>> PartitionLayoutBar::blocks() { return blocks_; }
bool PartitionLayoutBar::hasTooManyItems() { return tooManyItems_; }
void PartitionLayoutBar::setLocked(bool locked) { locked_ = locked; }
void PartitionLayoutBar::setListener(const Ref<LayoutBarListener>& listener) { listener_ = listener; }
i32 PartitionLayoutBar::selectedIndex() { return selected_; }

void PartitionLayoutBar::select(i32 index) {
  selected_ = index;
  comp_->repaint();
}

void PartitionLayoutBar::changed() {
  if (Ref<LayoutBarListener> l = listener_.lock()) l->layoutChanged();
}

// Block widths from the sizes: every block its share of the bar; a data partition gets at least
// the smallest width, and such blocks are taken out before the others share the rest.
void PartitionLayoutBar::layoutPixels() {
  layoutHook();
  u32 n = items_->count();
  if (n == 0) return;
  // One pixel at either end and one between neighbours are not available to blocks: a width of 200
  // with 3 items leaves 200 - (2 + 2) = 196.
  u64 avail = sub0(width_, 2 + (n - 1));
  u64 remainingPixels = avail, remainingMB = totalMB_;
  std::vector<bool> fixed(n, false);
  auto compute = [&](u32 i, u64 pixels, u64 mb) {
    Ref<LayoutItem> it = items_->get(i);
    Ref<LayoutBlock> b = blocks_->get(i);
    b->type = it->type;
    b->fileSystemName = it->fileSystemName;
    b->label = it->label;
    b->width = mulDiv64(it->sizeMB, pixels, mb);
    b->minWidth = it->sizeMB > 0 ? mulDiv64(it->sourceMB, pixels, mb) : 0;
    b->maxWidth = it->sizeMB > 0 ? mulDiv64(it->maximumMB, pixels, mb) : 0;
    b->referenceWidth = mulDiv64(it->referenceMB, pixels, mb);
    b->minWidth = std::max(b->minWidth, kMinBlockWidth);
    b->maxWidth = std::max(b->maxWidth, kMinBlockWidth);
    bool small = isData(it) && b->width < kMinBlockWidth;
    if (small) {
      b->width = kMinBlockWidth;
      b->minWidth = std::max(b->minWidth, b->width);
      b->maxWidth = std::max(b->maxWidth, b->minWidth);
      b->referenceWidth = std::max(b->referenceWidth, b->minWidth);
    }
    if (isData(it)) b->referenceWidth = std::max(b->referenceWidth, b->minWidth);
    return small || (isData(it) && b->width == kMinBlockWidth);
  };
  for (u32 i = 0; i < n; ++i) {
    // The first pass measures against the whole bar. Blocks at the smallest width keep this
    // result, and their pixels and MB leave the pool that the second pass shares out among the
    // rest.
    if (!compute(i, avail, totalMB_)) continue;
    fixed[i] = true;
    remainingPixels = sub0(remainingPixels, kMinBlockWidth);
    remainingMB = sub0(remainingMB, items_->get(i)->sizeMB);
  }
  for (u32 i = 0; i < n; ++i)
    if (!fixed[i]) compute(i, remainingPixels, remainingMB);
}

// Sizes from the block widths after a resize: a block at its reference width keeps its
// reference size, a partition at the smallest width returns to its source size, and the others
// share the rest of the sizes by their widths, within their limits.
void PartitionLayoutBar::sizesFromWidths() {
  u32 n = items_->count();
  std::vector<bool> fixed(n, false);
  u64 remainingMB = totalMB_, changedWidths = 0;
  for (u32 i = 0; i < n; ++i) {
    Ref<LayoutItem> it = items_->get(i);
    Ref<LayoutBlock> b = blocks_->get(i);
    // Checked first because the way back through pixels loses precision: 333 MB of 1000 on 196
    // pixels is 65 pixels wide, and 65 * 1000 / 196 would return 331. A block at its reference
    // width keeps its exact size this way.
    if (b->width == b->referenceWidth) {
      it->sizeMB = it->referenceMB;
      fixed[i] = true;
    } else if (isData(it) && b->width == kMinBlockWidth) {
      it->sizeMB = it->sourceMB;
      fixed[i] = true;
    }
    if (fixed[i]) remainingMB = sub0(remainingMB, it->sizeMB);
    else changedWidths += b->width;
  }
  for (u32 i = 0; i < n; ++i) {
    if (fixed[i]) continue;
    Ref<LayoutItem> it = items_->get(i);
    // With 600 MB left and changed widths of 50 and 100, the blocks get 200 and 400 MB.
    u64 size = mulDiv64(blocks_->get(i)->width, remainingMB, changedWidths);
    it->sizeMB = std::max(std::min(size, it->maximumMB), it->sourceMB);
  }
}

void PartitionLayoutBar::reset() {
  for (u32 i = 0; i < items_->count(); ++i) items_->get(i)->sizeMB = items_->get(i)->referenceMB;
  layoutPixels();
  comp_->repaint();
  changed();
}

// Spreads the non-data space over the data partitions in three steps: growable partitions get a
// share by their reference size, what is left goes to partitions with room in order, and a
// remainder goes to the last free item. Example: references 100 (maximum 1000) and 300 (maximum
// 350) with 400 free. The shares of 800 are 200 and 600, the latter capped at 350; the remaining
// 250 go to the first, giving 450 and 350 with no free space.
void PartitionLayoutBar::fitProportionally() {
  u32 n = items_->count();
  u64 fixedMB = 0, growableMB = 0;
  bool anyData = false;
  for (u32 i = 0; i < n; ++i) {
    Ref<LayoutItem> it = items_->get(i);
    if (!isData(it)) fixedMB += it->referenceMB;
    else if (it->maximumMB > it->referenceMB) growableMB += it->referenceMB;
    if (isData(it) && it->referenceMB) anyData = true;
  }
  // With no data partition of a non-zero reference size there is nothing to scale, and the sizes
  // stay as they are; the bar is still laid out and the listener told.
  if (anyData) {
    u64 assigned = 0;
    for (u32 i = 0; i < n; ++i) {
      Ref<LayoutItem> it = items_->get(i);
      if (!isData(it)) {
        it->sizeMB = 0;
      } else if (it->maximumMB > it->referenceMB) {
        u64 share = mulDiv64(it->referenceMB, 1000, growableMB);
        u64 size = std::max(mulDiv64(share, growableMB + fixedMB, 1000), it->referenceMB);
        // Never beyond what the partition can take: the surplus goes to the others below.
        it->sizeMB = std::min(size, it->maximumMB);
      } else {
        it->sizeMB = it->referenceMB;
      }
      assigned += it->sizeMB;
    }
    u64 rest = sub0(totalMB_, assigned);
    for (u32 i = 0; i < n && rest; ++i) {
      Ref<LayoutItem> it = items_->get(i);
      if (!isData(it) || it->sizeMB >= it->maximumMB) continue;
      u64 more = std::min(it->maximumMB - it->sizeMB, rest);
      it->sizeMB += more;
      rest -= more;
    }
    // Walks backwards so that the last free item gets the remainder; testing before the decrement
    // lets the unsigned index stop at 0.
    for (u32 i = n; i-- > 0 && rest;) {
      if (items_->get(i)->type != LayoutItem::kFreeSpace) continue;
      items_->get(i)->sizeMB += rest;
      rest = 0;
    }
  }
  layoutPixels();
  comp_->repaint();
  changed();
}

// Moves the right edge of one block by dx pixels. Growth is paid for by free blocks, and shrinking
// gives the pixels to a free one, so other partitions keep their width. The last block is refused,
// as are a negative index and a zero dx.
void PartitionLayoutBar::resize(i32 index, i64 dx) {
  u32 n = blocks_->count();
  if (tooManyItems_ || index < 0 || static_cast<u32>(index) + 1 >= n || dx == 0) return;
  u32 at = static_cast<u32>(index);
  Ref<LayoutBlock> b = blocks_->get(at);
  if (dx > 0) {
    u64 freePixels = 0;
    for (u32 j = 0; j < n; ++j)
      if (j != at && isFree(blocks_->get(j))) freePixels += blocks_->get(j)->width;
    // For dx = 30 with 50 pixels up to maxWidth and 20 free pixels, the block grows by 20.
    u64 grow = std::min({static_cast<u64>(dx), sub0(b->maxWidth, b->width), freePixels});
    if (grow == 0) return;
    b->width += grow;
    u64 take = grow;
    auto takeFrom = [&](u32 j) {
      Ref<LayoutBlock> f = blocks_->get(j);
      if (j == at || !isFree(f) || take == 0) return;
      u64 t = std::min(take, f->width);
      f->width -= t;
      take -= t;
    };
    for (u32 j = at + 1; j < n; ++j) takeFrom(j);
    for (u32 j = 0; j < at; ++j) takeFrom(j);
  } else {
    u64 shrink = std::min(static_cast<u64>(-dx), sub0(b->width, b->minWidth));
    if (shrink == 0) return;
    b->width -= shrink;
    // The last free block takes the pixels, even one whose width has dropped to 0.
    for (u32 j = n; j-- > 0;) {
      if (!isFree(blocks_->get(j))) continue;
      blocks_->get(j)->width += shrink;
      break;
    }
  }
  // layoutPixels is not run here: it would recompute the widths from rounded sizes and could shift
  // the edge under the pointer. Hence the separate layoutHook call.
  sizesFromWidths();
  layoutHook();
  comp_->repaint();
  changed();
}

i32 PartitionLayoutBar::hitTest(i32 x, i32 y) {
  (void)y;
  // Follows paint: blocks start at 1 and a zero-width one takes no gap. Widths 50, 0 and 30 cover
  // 1 to 50 and 52 to 81; x = 51 lies in the gap and gives -1.
  i64 x0 = 1;
  for (u32 i = 0; i < blocks_->count(); ++i) {
    i64 w = static_cast<i64>(blocks_->get(i)->width);
    if (x0 <= x && x < x0 + w) return static_cast<i32>(i);
    if (w > 0) x0 += w + 1;
  }
  return -1;
}

Ref<Comp> PartitionLayoutBar::component() { return comp_; }

Dim PartitionLayoutBar::preferredSize(Comp&) { return Dim(static_cast<i32>(width_), static_cast<i32>(height_)); }
Dim PartitionLayoutBar::minimumSize(Comp&) { return Dim(); }
Dim PartitionLayoutBar::maximumSize(Comp&) { return Dim(); }

void PartitionLayoutBar::paint(Comp&, Graphics& g) {
  Ref<Font> font = fontNormal();
  i32 fh = font ? static_cast<i32>(font->height()) : 0;
  i32 w = static_cast<i32>(width_), h = static_cast<i32>(height_);
  if (tooManyItems_) {
    g.outline(Rect(0, 0, w, h), kBlack);
    Ref<String> lines[2] = {uiText(TextId::kSizesTooMany1), uiText(TextId::kSizesTooMany2)};
    i32 y = (h - 2 * fh) / 2;
    for (const Ref<String>& t : lines) {
      i32 tw = font ? static_cast<i32>(font->width(t)) : 0;
      g.text(font, t, (w - tw) / 2, y, kBlack);
      y += fh;
    }
    return;
  }
  i32 x = 1;
  u32 n = blocks_->count();
  for (u32 i = 0; i < n; ++i) {
    Ref<LayoutBlock> b = blocks_->get(i);
    Ref<LayoutItem> it = items_->get(i);
    i32 bw = static_cast<i32>(std::min<u64>(b->width, 0x7FFFFFFF));
    if (bw == 0) continue;
    i32 rw = static_cast<i32>(std::min<u64>(b->referenceWidth, 0x7FFFFFFF));
    u32 dark, light;
    if (isFree(b)) {
      dark = light = kWhite;
    } else if (it->sizeMB == it->maximumMB) {
      dark = light = kBlack;
    } else {
      dark = kSourceGreen;
      light = kAddedGreen;
    }
    bool selected = static_cast<i32>(i) == selected_;
    if (bw > 4) {
      g.outline(Rect(x, 1, bw, h - 2), kBlack);
      Rect inside(x + 1, 2, bw - 2, h - 4);
      // The whole inside is filled light and the reference part drawn over it: with bw = 100 and
      // rw = 60, 58 of 98 pixels are dark and the 40 added ones light. A block narrower than its
      // reference is filled dark throughout.
      if (bw >= rw && bw > 10) {
        g.fill(inside, light);
        if (rw > 3) g.fill(Rect(x + 1, 2, rw - 2, h - 4), dark);  // the source's part
      } else {
        g.fill(inside, dark);
      }
      if (selected) g.outline(inside, kBlack);
    } else {
      g.fill(Rect(x, 1, bw, h - 2), selected ? kBlack : kGrey);
    }
    if (!isFree(b)) g.text(font, indexLabel(i), x + 3, (h - fh) / 2, dark == kWhite ? kBlack : kWhite);
    x += bw + 1;
    if (i + 1 < n) g.vline(x - 1, 1, h - 2, kWhite);
  }
}

void PartitionLayoutBar::onEvent(const Ref<Event>& ev) {
  if (tooManyItems_) return;
  if (Ref<MouseEv> m = MouseEv::cast(ev)) {
    if (m->button() != 0) return;
    if (m->id() == MouseEv::kPressed) {
      i32 hit = hitTest(m->position().x, m->position().y);
      // A press outside the blocks gives -1: it clears the selection, and resize refuses that
      // index in the drag that follows.
      select(hit);
      dragIndex_ = hit;
      lastX_ = m->position().x;
      changed();
      comp_->requestFocus();
    } else if (m->id() == MouseEv::kDragged) {
      i32 dx = std::clamp(m->position().x - lastX_, -kMaxDrag, kMaxDrag);
      // Updated while locked too, so unlocking does not make up for earlier movement in one jump.
      lastX_ = m->position().x;
      if (!locked_) resize(dragIndex_, dx);
    }
    return;
  }
  Ref<KeyEv> k = KeyEv::cast(ev);
  if (!k || k->id() != KeyEv::kPressed) return;
  i32 last = static_cast<i32>(blocks_->count()) - 1;
  u32 code = k->code();
  if (code == Key::kLeft || code == Key::kRight) {
    // The keys move dragIndex_ and the selection together, stopping at either end; from -1 the
    // right key goes to the first block.
    if (code == Key::kLeft && dragIndex_ > 0) --dragIndex_;
    if (code == Key::kRight && dragIndex_ < last) ++dragIndex_;
    select(dragIndex_);
    changed();
  } else if (code == Key::kPadPlus || k->character() == '+') {
    resize(selected_, 1);
  } else if (code == Key::kPadMinus || k->character() == '-') {
    resize(selected_, -1);
  } else {
    return;
  }
  k->consume();
}
