// OptionsScreen: the page of the options step and the one place where the copy options live
// (ids 0 to 29, app/core/options.h). It shows the common options itself (verify, the sectors
// between partitions, clearing sector 3, the used-areas mode, the source and target sector
// ranges, the write-error limit) and owns the advanced copy-options dialog, which holds the other
// ids and opens from a button here; ids this screen has no control for go to the dialog
// unchanged, so a caller never needs to know where an option is shown. Ids without any control
// (25, 30 and above) take everything and read as 0 and false.
//
// Threads: the event thread.
#pragma once
#include "lib/gui/forms/forms.h"
#include "ui/base/imagecheck.h"
#include "ui/wizard/copyoptionsdialog.h"

class OptionsScreen : public Object, public virtual ComponentSource, public virtual EventListener {
 public:
  static Ref<OptionsScreen> create();
  ~OptionsScreen() override;

  // Kinds 1 disk, 2 partition, 3 image file: an image on either side turns the used-areas mode
  // off (disabled), an image source the source range, an image target the target range; nothing
  // is enabled here but the used-areas mode. rawImage is not used.
  virtual void adaptToKinds(u32 sourceKind, u32 targetKind, bool rawImage);
  virtual void setOption(u32 id, u32 value);
  virtual u32 getOption(u32 id);
  virtual bool isOptionEnabled(u32 id);
  virtual void setOptionEnabled(u32 id, bool enabled);
  // The sector ranges of the source (1) and of the targets (2), as decimal texts in the fields.
  virtual void setSizeRange1(u64 first, u64 last);
  virtual void getSizeRange1(u64* first, u64* last);
  virtual void setSizeRange2(u64 first, u64 last);
  virtual void getSizeRange2(u64* first, u64* last);

  Ref<Comp> component() override;
  void onEvent(const Ref<Event>& ev) override;

  // For tests.
  Ref<CopyOptionsDialog> advancedDialog() const { return advancedDialog_; }
  Ref<TextButton> advancedButton() const { return advancedButton_; }
  Ref<TextCheckButton> check(u32 id);
  Ref<InputFld> errorLimitField() const { return errorLimitField_; }
  Ref<InputFld> rangeField(bool target, bool last) const;
  Ref<ImageCheckButton> usedAreasToggle() const { return usedAreasToggle_; }
  Ref<CheckButton> usedAreasCheck() const { return usedAreasCheck_; }

 private:
  OptionsScreen() = default;
  void build();
  // Brings the number fields in line with their check buttons.
  void followChecks();

  Ref<TextCheckButton> verifyCheck_;
  Ref<TextCheckButton> gapsCheck_;
  Ref<TextCheckButton> clearSector3Check_;
  Ref<ImageCheckButton> usedAreasToggle_;
  Ref<CheckButton> usedAreasCheck_;
  Ref<TextCheckButton> srcRangeCheck_;
  Ref<InputFld> srcFirstField_;
  Ref<InputFld> srcLastField_;
  Ref<TextCheckButton> dstRangeCheck_;
  Ref<InputFld> dstFirstField_;
  Ref<InputFld> dstLastField_;
  Ref<TextCheckButton> errorLimitCheck_;
  Ref<Label> errorLimitLabel_;
  Ref<InputFld> errorLimitField_;
  Ref<Container> body_;
  Ref<Container> columnsRow_;
  Ref<Container> targetColumn_;
  Ref<Container> sourceColumn_;
  Ref<Label> sourceHeading_;
  Ref<Label> targetHeading_;
  Ref<Container> srcFirstRow_, srcLastRow_, dstFirstRow_, dstLastRow_;
  Ref<Container> generalColumn_;
  Ref<ActionEv> advancedAction_;
  Ref<CopyOptionsDialog> advancedDialog_;
  Ref<TextButton> advancedButton_;
};
