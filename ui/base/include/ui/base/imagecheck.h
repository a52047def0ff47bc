// ImageCheckButton: a check button of the program's own making, a picture beside a column of
// text lines, with a picture and lines of its own for each of its three states (checked,
// unchecked, disabled). A click or the choose key (Enter) toggles it while it is enabled; it
// reports through the window system's check-button interface, so a screen handles it like any
// other check button: setChecked posts a CheckButtonEv (0 checked, 1 unchecked) on events() only
// when the state really changes. The first line of a state is drawn in the bold font, the others
// in the normal font, white while it has the focus, 0x5080B0 while disabled, else black.
// Disabling its component disables it.
//
// Threads: the event thread.
#pragma once
#include "disk/containers.h"
#include "lib/gui/widgets/widgets.h"

class ImageCheckButton : public Object,
                         public virtual ComponentSource,
                         public virtual EventListener,
                         public virtual CheckButtonInt {
 public:
  // subscribe: the widget listens to its own container's events (every caller passes true;
  // without it the widget neither toggles nor follows focus and enabling).
  static Ref<ImageCheckButton> create(bool checked, const Ref<Image>& uncheckedImage,
                                      const Ref<TVector<Ref<String>>>& uncheckedTexts,
                                      const Ref<Image>& checkedImage,
                                      const Ref<TVector<Ref<String>>>& checkedTexts,
                                      const Ref<Image>& disabledImage,
                                      const Ref<TVector<Ref<String>>>& disabledTexts,
                                      bool subscribe = true);
  ~ImageCheckButton() override;

  // CheckButtonInt
  Ref<EventNode> events() override { return events_; }
  void setChecked(bool checked) override;
  bool isChecked() override { return checked_; }
  // ComponentSource: the outer container.
  Ref<Comp> component() override;
  // EventListener: the container's own events.
  void onEvent(const Ref<Event>& ev) override;

 protected:
  virtual void onMouseMove() {}
  virtual void onKey(const Ref<Event>& ev);
  virtual void onMousePress();
  virtual void onMouseRelease() {}
  virtual void onMouseOther() {}
  virtual void onMouseEnter();
  virtual void onMouseLeave();
  // Shows the picture and lines of the current state.
  virtual void refresh();
  virtual void setLines(bool enabled, bool checked, bool focused);

 private:
  ImageCheckButton() = default;
  struct State {
    bool focused = false;
    bool enabled = true;
    bool checked = false;
  };
  bool checked_ = false;
  Ref<Container> outer_;
  State state_;
  Ref<EventNode> events_;
  Ref<Image> checkedImage_, uncheckedImage_, disabledImage_;
  Ref<TVector<Ref<String>>> checkedTexts_, uncheckedTexts_, disabledTexts_;
  Ref<ImageField> imageField_;
  Ref<Container> lines_;
};
