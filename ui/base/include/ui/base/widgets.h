// Small building blocks of the interactive program: the titled key/value table of the device,
// image and partition details, the timer that drives the copy's progress, and the header strip
// of the main frame.
//
// Threads: the event thread, or under the application lock.
#pragma once
#include "app/core/listeners.h"
#include "disk/containers.h"
#include "lib/gui/core/frame.h"
#include "lib/gui/core/timer.h"
#include "lib/gui/widgets/widgets.h"

// A title above a two-column table of labels and values. Row indexes count the rows below the
// title from 0; a row past the end is ignored.
class KeyValuePanel : public Object, public virtual ComponentSource {
 public:
  // rows rows; at least minWidth pixels wide; the panel's container is Container::create(1,
  // background, border, 15) (a one-pixel border all round in border) with the insets on every
  // side and, when spacing is above 0, that spacing between the table's columns and rows. The
  // title is in the label colour and the bold font, labels in the label colour and values in the
  // value colour, both in the normal font; values cut a longer text at their right edge.
  static Ref<KeyValuePanel> create(const Ref<String>& title, u32 rows, u32 minWidth, u32 border,
                                   u32 background, u32 labelColor, u32 valueColor, u32 insets,
                                   u32 spacing);
  ~KeyValuePanel() override;

  // The label option (Label::setOption) of a row's label or value, or of the title.
  virtual void setLabelAttribute(u32 row, u32 value);
  virtual void setValueAttribute(u32 row, u32 value);
  virtual void setTitleAttribute(u32 value);
  virtual void setTitle(const Ref<String>& text);
  virtual void setLabel(u32 row, const Ref<String>& text);
  virtual void setValue(u32 row, const Ref<String>& text);
  u32 rowCount() const { return labels_ ? labels_->count() : 0; }

  Ref<Comp> component() override;

 private:
  KeyValuePanel() = default;
  Ref<Label> title_;
  Ref<TVector<Ref<Label>>> labels_;
  Ref<TVector<Ref<Label>>> values_;
  Ref<Container> root_;
};

// A window-system timer that calls its client once every period (platform milliseconds). It is
// made stopped.
class PeriodicTimer : public Object, public virtual EventListener {
 public:
  static Ref<PeriodicTimer> create(u32 periodMs, const Ref<TimerClient>& client);
  ~PeriodicTimer() override;

  virtual void start();
  virtual void stop();
  bool isRunning() const;

  void onEvent(const Ref<Event>& ev) override;

 private:
  PeriodicTimer() = default;
  Ref<WinTimer> timer_;
  Ref<TimerClient> client_;
};

// The header strip of the main frame: the logo beside the first frame of the animation
// "tarvik.sheep.ani.gif". It is built once; later calls answer the same strip. Mouse input on
// it does nothing.
Ref<Comp> buildLogoStrip(const Ref<Frame>& frame);

class LogoStrip : public Object, public virtual ComponentSource {
 public:
  // The strip of buildLogoStrip.
  static Ref<LogoStrip> create(const Ref<Frame>& frame);
  Ref<Comp> component() override;

 private:
  LogoStrip() = default;
  Ref<Comp> strip_;
};
