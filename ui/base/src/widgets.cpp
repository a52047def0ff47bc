/*
 * Small building blocks for windows: a titled two-column panel of labels and values, a timer that
 * passes its ticks to a client, and a strip of two pictures. The panel is assembled once in
 * create, and its setters then change the labels in place. PeriodicTimer listens to its own
 * WinTimer, which is started and stopped through it. The strip is a single shared component kept
 * in file globals, and it needs the resources loaded before it is first built.
 */
#include "ui/base/widgets.h"

#include "lib/gui/arrange/layouts.h"
#include "ui/base/resources.h"

// ---- KeyValuePanel ----

Ref<KeyValuePanel> KeyValuePanel::create(const Ref<String>& title, u32 rows, u32 minWidth, u32 border,
                                         u32 background, u32 labelColor, u32 valueColor, u32 insets,
                                         u32 spacing) {
  Ref<KeyValuePanel> p(new (std::nothrow) KeyValuePanel());
  if (!p) return nullptr;
  p->labels_ = TVector<Ref<Label>>::create();
  p->values_ = TVector<Ref<Label>>::create();
  p->root_ = Container::create(1, background, border, 15);
  Ref<Table> table = Table::create(2, rows + 1);
  if (!p->labels_ || !p->values_ || !p->root_ || !table) return nullptr;
  i32 in = static_cast<i32>(insets);
  p->root_->setLayout(VLayout::create());
  p->root_->setInsets(in, in, in, in);
  if (spacing > 0) table->setGaps(static_cast<i32>(spacing), static_cast<i32>(spacing));
  p->title_ = Label::create(title, fontBold(), labelColor);
  // Table row 0 stays empty, hence rows + 1 above. The vectors count from 0, so setValue(0, ...)
  // changes the value in table row 1.
  for (u32 r = 1; r <= rows; ++r) {
    Ref<Label> label = Label::create(S(""), fontNormal(), labelColor);
    Ref<Label> value = Label::create(S(""), fontNormal(), valueColor);
    value->setOption(Label::kOptionClip);
    value->setMargins(4, 0, 4, 0);
    table->add(0, r, label);
    table->add(1, r, value);
    p->labels_->append(label);
    p->values_->append(value);
  }
  p->root_->add(p->title_);
  p->root_->add(table);
  // Asks for minWidth by 1 pixels, which keeps the panel at least that wide while its texts are
  // short or empty.
  p->root_->add(Filler::create(0, Dim(static_cast<i32>(minWidth), 1)));
  return p;
}

KeyValuePanel::~KeyValuePanel() = default;

void KeyValuePanel::setLabelAttribute(u32 row, u32 value) {
  if (Ref<Label> l = labels_->get(row)) l->setOption(value);
}

void KeyValuePanel::setValueAttribute(u32 row, u32 value) {
  if (Ref<Label> l = values_->get(row)) l->setOption(value);
}

void KeyValuePanel::setTitleAttribute(u32 value) {
  if (title_) title_->setOption(value);
}

void KeyValuePanel::setTitle(const Ref<String>& text) {
  if (title_) title_->setText(text);
}

void KeyValuePanel::setLabel(u32 row, const Ref<String>& text) {
  if (Ref<Label> l = labels_->get(row)) l->setText(text);
}

void KeyValuePanel::setValue(u32 row, const Ref<String>& text) {
  if (Ref<Label> l = values_->get(row)) l->setText(text);
}

Ref<Comp> KeyValuePanel::component() { return root_; }

// ---- PeriodicTimer ----

Ref<PeriodicTimer> PeriodicTimer::create(u32 periodMs, const Ref<TimerClient>& client) {
  Ref<PeriodicTimer> t(new (std::nothrow) PeriodicTimer());
  if (!t) return nullptr;
  t->timer_ = WinTimer::create(periodMs);
  if (!t->timer_) return nullptr;
  t->client_ = client;
  t->timer_->addListener(t);
  return t;
}

PeriodicTimer::~PeriodicTimer() {
  // timer_ is null when create gives up after WinTimer::create fails, and the half-built object is
  // destroyed through here.
  if (timer_) timer_->stop();
}

void PeriodicTimer::start() { timer_->start(); }
void PeriodicTimer::stop() { timer_->stop(); }
bool PeriodicTimer::isRunning() const { return timer_->isRunning(); }

void PeriodicTimer::onEvent(const Ref<Event>& ev) {
  // Other events are ignored, and without a client the ticks go nowhere.
  if (WinTimerEv::cast(ev) && client_) client_->timerTick();
}

// ---- LogoStrip ----

namespace {
Ref<Comp> gStrip;
Ref<ImageField> gLogo;
Ref<ImageField> gSheep;
}  // namespace

Ref<Comp> buildLogoStrip(const Ref<Frame>& frame) {
  (void)frame;
  // Later calls return the first strip, so pictures loaded afterwards do not appear in it.
  if (gStrip) return gStrip;
  Ref<Comp> strip = Comp::create();
  if (!strip) return nullptr;
  strip->setLayout(HLayout::create());
  strip->setInsets(0, 0, 0, 0);
  strip->setGaps(0, 0);
  Ref<TVector<Ref<Image>>> sheep = resourceAnimation("tarvik.sheep.ani.gif");
  gLogo = ImageField::create(resourceImage(kLogoImage));
  gSheep = ImageField::create(sheep ? sheep->get(0) : nullptr);
  strip->add(gLogo);
  strip->add(gSheep);
  gStrip = strip;
  return gStrip;
}

Ref<LogoStrip> LogoStrip::create(const Ref<Frame>& frame) {
  Ref<LogoStrip> s(new (std::nothrow) LogoStrip());
  if (!s) return nullptr;
  s->strip_ = buildLogoStrip(frame);
  return s;
}

Ref<Comp> LogoStrip::component() { return strip_; }
