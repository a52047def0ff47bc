// CopyOptionsDialog: the advanced page of the copy options, a dialog window with one check button
// for each of the option ids 0, 1, 4 to 15 and 17 to 23 in three groups (general, the access
// flags of the source device, those of the target devices). The options screen creates it with
// itself, forwards every id it does not show to it and opens it from its advanced button. The
// values live in the check buttons from construction on, whether or not the dialog was ever
// shown; showing and closing change only its visibility. The check buttons of ids 7 and 8 exist
// on every host and are put into the window only when hosted on Windows.
//
// Threads: the event thread.
#pragma once
#include "lib/gui/forms/forms.h"

class CopyOptionsDialog : public Object,
                          public virtual ComponentSource,
                          public virtual EventListener,
                          public virtual CloseHandler {
 public:
  static Ref<CopyOptionsDialog> create();
  ~CopyOptionsDialog() override;

  // Shows the window; the first call makes it over parent (later parents are not taken).
  virtual void show(const Ref<Frame>& parent);
  virtual void hide();
  virtual void unusedSlot(u32 a, u32 b, u32 c) {
    (void)a;
    (void)b;
    (void)c;
  }
  // Ids without a check button (2, 3, 16 and above 23) change nothing and read as 0 and false.
  virtual void setOption(u32 id, u32 value);
  virtual u32 getOption(u32 id);
  virtual bool isOptionEnabled(u32 id);
  virtual void setOptionEnabled(u32 id, bool enabled);

  // The check button of an id, null for none.
  Ref<TextCheckButton> check(u32 id);
  // The dialog window (null before the first show).
  Ref<Dialog> dialog() const { return dialog_; }

  Ref<Comp> component() override;
  void onEvent(const Ref<Event>& ev) override;
  void closeRequested(const Ref<Object>& frame) override;

 private:
  CopyOptionsDialog() = default;
  void build();

  static constexpr u32 kChecks = 21;
  Ref<Dialog> dialog_;
  Ref<TextCheckButton> optionChecks_[kChecks];
  Ref<Container> body_;
  Ref<Container> columnsRow_;
  Ref<Container> targetGroup_;
  Ref<Container> sourceGroup_;
  Ref<Label> sourceHeading_;
  Ref<Label> targetHeading_;
  Ref<Container> generalGroup_;
  Ref<CloseHandler> closer_;
};
