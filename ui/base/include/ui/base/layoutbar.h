// PartitionLayoutBar: a bar that draws the data partitions of a copy source and the free space of
// the target side by side, each block as wide as its share of the target, and lets the user
// change the size of a partition: by the keys (left and right select a block, the keypad's plus
// and minus grow and shrink it by a pixel) or, while unlocked, by dragging with the mouse. Its
// owner (the partition-handling chooser) hands it LayoutItem records with sizes in MiB and reads
// the new sizes back from items().
//
// Threads: the event thread.
#pragma once
#include "disk/containers.h"
#include "disk/weakref.h"
#include "lib/gui/core/comp.h"

// One block of the bar.
class LayoutItem : public Object {
 public:
  static constexpr u32 kDataPartition = 1;
  static constexpr u32 kFreeSpace = 3;

  static Ref<LayoutItem> create() { return makeRef<LayoutItem>(); }
  Ref<LayoutItem> copy() const;

  u64 sourceMB = 0;     // the partition's size on the source: the smallest size it may take
  u64 sizeMB = 0;       // the current (new) size
  u64 maximumMB = 0;    // the largest size it may take
  u64 referenceMB = 0;  // the size when the items were handed to the bar
  Ref<String> fileSystemName;  // "RAW" when none was recognised
  u32 type = kDataPartition;
  i32 areaIndex = -1;  // the partition's index in the owner's area list; -1 for free space
  Ref<String> label;   // the volume label
};

// The pixels of one block.
class LayoutBlock : public Object {
 public:
  static Ref<LayoutBlock> create() { return makeRef<LayoutBlock>(); }

  u64 width = 0;
  u64 minWidth = 0;        // the pixels of sourceMB, at least 10
  u64 maxWidth = 0;        // the pixels of maximumMB, at least 10
  u64 referenceWidth = 0;  // the pixels of referenceMB
  u32 type = LayoutItem::kDataPartition;
  Ref<String> fileSystemName;
  Ref<String> label;
};

class LayoutBarListener : public virtual RefCount {
 public:
  // After reset, fitProportionally, a resize that changed something, a click on a block and a
  // key that moved the selection.
  virtual void layoutChanged() = 0;

 protected:
  ~LayoutBarListener() override = default;
};

// The one-character name of block i: "1" to "9", then "A", "B", ...
Ref<String> indexLabel(u32 i);

class PartitionLayoutBar : public Object,
                           public virtual ComponentSource,
                           public virtual Painter,
                           public virtual SizeHint,
                           public virtual EventListener {
 public:
  static constexpr u32 kMaxItems = 32;
  static constexpr u64 kMinBlockWidth = 10;

  // A locked bar of that size in pixels (the chooser's is 400 x 32), without items.
  static Ref<PartitionLayoutBar> create(u32 width, u32 height);
  ~PartitionLayoutBar() override;

  // Takes a new item list: the bar works on copies whose referenceMB is the given sizeMB; more
  // than kMaxItems items only show a message and take no input.
  virtual void setItems(const Ref<TVector<Ref<LayoutItem>>>& items);
  // The bar's copies with their current sizeMB.
  virtual Ref<TVector<Ref<LayoutItem>>> items();
  // The block at x (y is not used), -1 for none.
  virtual i32 hitTest(i32 x, i32 y);
  virtual void select(i32 index);
  virtual i32 selectedIndex();
  // Held weakly: whoever made the listener keeps it alive.
  virtual void setListener(const Ref<LayoutBarListener>& listener);
  // Every size back to its reference size.
  virtual void reset();
  // Spreads the free space over the partitions that can grow, in proportion to their sizes.
  virtual void fitProportionally();
  // Changes block index by dx pixels (grows from the free space, shrinks into the last free
  // space block), then the sizes follow the widths.
  virtual void resize(i32 index, i64 dx);
  // Called before every layout and after every resize; does nothing.
  virtual void layoutHook() {}
  virtual bool hasTooManyItems();
  // While locked, mouse drags only select.
  void setLocked(bool locked);
  bool isLocked() const { return locked_; }
  // The blocks' pixels (for the owner's tests and the painter).
  Ref<TVector<Ref<LayoutBlock>>> blocks();

  Ref<Comp> component() override;
  void paint(Comp& comp, Graphics& g) override;
  Dim preferredSize(Comp& comp) override;
  Dim minimumSize(Comp& comp) override;
  Dim maximumSize(Comp& comp) override;
  void onEvent(const Ref<Event>& ev) override;

 private:
  PartitionLayoutBar() = default;
  void layoutPixels();
  void sizesFromWidths();
  void changed();

  Ref<Comp> comp_;
  u32 width_ = 0;
  u32 height_ = 0;
  bool locked_ = true;
  bool tooManyItems_ = false;
  WeakRef<LayoutBarListener> listener_;
  i32 dragIndex_ = 0;
  i32 lastX_ = 0;
  Ref<TVector<Ref<LayoutItem>>> givenItems_;
  u64 totalMB_ = 0;
  Ref<TVector<Ref<LayoutBlock>>> blocks_;
  Ref<TVector<Ref<LayoutItem>>> items_;
  i32 selected_ = 0;
};
