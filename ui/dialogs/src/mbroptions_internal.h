// The MBR options dialog's content and its listener (for the dialog and its tests).
#pragma once
#include "app/core/listeners.h"
#include "disk/disk.h"
#include "engine/fixup/MbrHelperOptions.h"
#include "lib/gui/forms/forms.h"

// The dialog's content: a check button per step, the CHS layout choice and the three "User"
// fields. It follows the layout choice; the answer is the dialog listener's.
class MbrOptionsPanel : public Object, public virtual ComponentSource, public virtual EventListener {
 public:
  static Ref<MbrOptionsPanel> create(const MbrHelperOptions& options, const MbrHelperOptions& offer,
                                     const Ref<Disk>& target, i32 partition, u32 recommendedType,
                                     u64 recommendedSize);
  Ref<Comp> component() override;
  // The radio buttons' events: the fields follow the chosen layout.
  void onEvent(const Ref<Event>& ev) override;

  // The options as set: the step flags of the check buttons, the type and size of the options
  // given, the chosen layout and the "User" layout from its fields. False (and the offending
  // field marked and focused) when a field holds more than its CHS field takes (cylinders
  // 65535, heads 255, sectors 63).
  bool result(MbrHelperOptions* out);

  Ref<TextButton> executeButton() const { return execute_; }
  Ref<TextButton> skipButton() const { return skip_; }
  Ref<InputFld> field(u32 i) const { return i < 3 ? fields_[i] : nullptr; }
  Ref<CheckButtonInt> stepButton(u32 i) const;
  i32 selectedLayout() const;
  // Set once the dialog listener has answered for this panel: later events do nothing.
  bool answered = false;

 private:
  MbrOptionsPanel() = default;
  void build(const Ref<Disk>& target, i32 partition, u32 recommendedType, u64 recommendedSize);
  Ref<TextCheckButton> stepCheck(u32 caption, bool checked, bool offered);
  void showLayout(u32 index);
  void setFieldsEnabled(bool enabled);

  Ref<Container> root_;
  Ref<TextButton> execute_;
  Ref<TextButton> skip_;
  // 250 type, 251 resize, 252, 253, 254, 255, 256, 257.
  Ref<TextCheckButton> checks_[8];
  Ref<Label> typeInfo_;
  Ref<Label> sizeInfo_;
  Ref<RadioGroup> group_;
  Ref<Container> radioRow_;
  Ref<TextRadioButton> radios_[4];
  Ref<InputFld> fields_[3];
  bool constructed_ = false;
  MbrHelperOptions options_;
  MbrHelperOptions offer_;
  Ref<Disk> target_;
  i32 partition_ = -1;
};

// Hears the two buttons, Escape and the window's close request, and answers the application
// exactly once per panel: execute with the panel's options, or skip.
class MbrOptionsDialogListener : public Object, public virtual EventListener {
 public:
  void onEvent(const Ref<Event>& ev) override;

  Ref<MbrOptionsPanel> panel;
  Ref<MbrOptionsListener> listener;

 private:
  void finish(bool execute);
};

// The dialog and the content of the last opening.
Ref<Dialog> mbrOptionsDialog();
Ref<MbrOptionsPanel> mbrOptionsPanel();
