// CopyTypeChooser: the screen of the copy-type step. Six picture choices in two columns, the kind
// of the source (disk, partition, image) on the left and of the target on the right, with an
// arrow between them that shows the chosen pair. It works with the mouse (hovering highlights,
// a click chooses) and with the keys (left and right change the column, up and down move the
// highlight, the choose key chooses). A pair of two images cannot be chosen. It reports nothing:
// the wizard reads and sets the two kinds (1 disk, 2 partition, 3 image).
//
// Threads: the event thread.
#pragma once
#include "lib/gui/widgets/widgets.h"

// One picture choice: a picture and a caption, facing the arrow.
class CopyTypeChoice : public Object, public virtual ComponentSource {
 public:
  // kind 1 disk, 2 partition, any other an image; sourceSide: the caption stands left.
  static Ref<CopyTypeChoice> create(u32 kind, bool sourceSide);
  ~CopyTypeChoice() override;

  virtual bool isHighlighted() { return highlighted_; }
  // The caption turns white while highlighted.
  virtual void setHighlighted(bool highlighted);
  virtual bool isSelected() { return selected_; }
  virtual void setSelected(bool selected);
  // The picture of the state: normal when selected, else the mouse picture when highlighted,
  // else the grey one.
  virtual void updatePicture();
  virtual void showDiskPicture();
  virtual void showPartitionPicture();
  virtual void showImagePicture();

  u32 kind() const { return kind_; }
  Ref<ImageField> picture() const { return picture_; }
  Ref<Label> caption() const { return caption_; }
  Ref<Comp> component() override { return item_; }

 private:
  CopyTypeChoice() = default;
  void showPicture(const char* selected, const char* highlighted, const char* grey);

  Ref<Comp> item_;
  Ref<ImageField> picture_;
  Ref<Label> caption_;
  u32 kind_ = 1;
  bool selected_ = false;
  bool highlighted_ = false;
};

class CopyTypeChooser : public Object, public virtual ComponentSource, public virtual EventListener {
 public:
  // Source disk and target disk chosen.
  static Ref<CopyTypeChooser> create();
  ~CopyTypeChooser() override;

  virtual u32 getSourceKind() { return sourceKind_; }
  // Chooses the source choice of the kind (any kind but 1 and 2 is the image).
  virtual void setSourceKind(u32 kind);
  virtual u32 getTargetKind() { return targetKind_; }
  virtual void setTargetKind(u32 kind);
  // Shows the arrow of the pair; image to image has none and leaves it.
  virtual void updateArrow();
  virtual void onMouseMove(const Ref<MouseEv>& ev);
  virtual void onMousePress(const Ref<MouseEv>& ev);
  virtual void onFocusGained(const Ref<FocusEv>& ev);
  virtual void onFocusLost(const Ref<FocusEv>& ev);
  virtual void onKey(const Ref<KeyEv>& ev);
  // The choice (0-2 source disk, partition, image, 3-5 the same for the target) at a point of
  // the row; -1 for none.
  virtual i32 hitTest(Point p);

  Ref<Comp> component() override { return outer_; }
  void onEvent(const Ref<Event>& ev) override;

  // For tests: the choices in the order source disk, partition, image, target disk, partition,
  // image; the arrow's picture name; the row that takes the input.
  Ref<CopyTypeChoice> choice(u32 i) const { return i < 6 ? choices_[i] : nullptr; }
  const char* arrowName() const { return arrowName_; }
  Ref<Container> row() const { return row_; }

 private:
  CopyTypeChooser() = default;
  void build();
  // The first highlighted choice, -1 for none.
  i32 highlighted();
  // Highlights choice i alone (-1: none).
  void highlightOnly(i32 i);
  // Chooses choice i: selected, its column's kind set, the others of the column deselected;
  // false when it is refused (an image against an image).
  bool choose(i32 i);
  // After choosing i by the mouse or the key: the highlight moves on in the column.
  void moveHighlightAfterChoice(i32 i);
  void setKind(bool target, u32 kind);

  u32 sourceKind_ = 1;
  u32 targetKind_ = 1;
  Ref<Container> outer_;
  Ref<Container> row_;
  Ref<Container> sourceColumn_;
  Ref<Container> arrowColumn_;
  Ref<Container> targetColumn_;
  Ref<CopyTypeChoice> choices_[6];
  Ref<ImageField> arrow_;
  const char* arrowName_ = "";
};
