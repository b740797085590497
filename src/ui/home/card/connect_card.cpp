/*
 * Draws and drives the round connect button. Status and subscription come in through setters,
 * which store them and call showPhase to bring texts, icon opacity, session time and focus in line
 * with the phase. ConnectCardState turns each pair of old and new status into driver values, and
 * signals connected in the constructor carry those values to repaints, scale, shift and colours. A
 * click goes the other way, through onPress to the state's press and the supplied calls. Texts
 * need a language scope above the card, so showPhase runs again when the hierarchy or style
 * changes.
 */
#include "ui/home/card/connect_card.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <functional>
#include <utility>

#include <atkmm/object.h>

#include "desktop/actions/app_actions.h"
#include "platform/anim/curve.h"
#include "platform/anim/widget_ticker.h"
#include "shell/l10n/app_l.h"
#include "ui/home/card/connect_card_texts.h"
#include "ui/home/card/connection_phase_label.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/motion.h"

namespace qv {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr anim::Cubic kEnter = anim::curves::emphasizedDecelerate;
constexpr anim::Cubic kLeave = anim::curves::emphasizedAccelerate;

Argb at(Argb c, double opacity) { return scaleAlpha(c, std::clamp(opacity, 0.0, 1.0)); }

void addStop(const Cairo::RefPtr<Cairo::RadialGradient>& g, double offset, Argb c) {
  g->add_color_stop_rgba(offset, c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0, c.alpha() / 255.0);
}

}  // namespace

// Both lambdas keep a reference to the container, which must outlive them, and look the actions up
// at each press rather than once here.
ConnectCardCalls appActionCardCalls(state::ProviderContainer& container) {
  return ConnectCardCalls{
      .connect =
          [&container] {
            const std::string user(toString(ConnectSource::user));
            return container.read(appActionsProvider)->run(kConnectAction, g_variant_new_string(user.c_str()));
          },
      .disconnect = [&container] { return container.read(appActionsProvider)->run(kDisconnectAction); },
  };
}

// ---- CrossFadeText ----

CrossFadeText::CrossFadeText(PaletteTextStyle style) {
  for (int i = 0; i < 2; ++i) {
    labels_[i].setStyle(style);
    fades_[i].add(labels_[i]);
    attach(fades_[i], 0, 0, 1, 1);  // one cell: the two texts lie over each other
  }
  // Label 0 is current at first; label 1 waits unseen in the same cell.
  fades_[1].setOpacity(0);
  set_halign(Gtk::ALIGN_CENTER);
  fade_ = std::make_unique<anim::AnimationController>(
      std::make_unique<anim::WidgetTicker>(*this),
      anim::AnimationController::Options{.duration = ConnectCard::kFade, .value = 1.0});
  fade_->signalValueChanged().connect([this] { apply(); });
}

CrossFadeText::~CrossFadeText() { fade_->stop(); }

void CrossFadeText::setStyle(const PaletteTextStyle& style) {
  for (auto& label : labels_) label.setStyle(style);
}

// The same text is ignored, so repeated updates start no fade. While the shown text is empty, the
// next one goes straight into the current label; otherwise the spare label takes the new text and
// the roles swap.
void CrossFadeText::setText(const std::string& text) {
  if (text == shown_) return;
  const bool first = shown_.empty();
  shown_ = text;
  if (first) {
    labels_[current_].setText(text);
    return;
  }
  current_ = 1 - current_;
  labels_[current_].setText(text);
  fade_->setDuration(std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, ConnectCard::kFade)));
  fade_->forward(0.0);
  apply();
}

// At t = 0 the current label is at 0 and the other at 1, at t = 1 the reverse. The two curves
// differ, so the opacities need not add up to 1 in between.
void CrossFadeText::apply() {
  const double t = fade_->value();
  fades_[current_].setOpacity(kEnter.transform(t));
  fades_[1 - current_].setOpacity(1 - kLeave.transform(t));
}

// ---- the painted layers ----

// A fixed-size area that paints without a window of its own.
class ConnectCard::Layer : public Gtk::Box {
 public:
  using Paint = std::function<void(const Cairo::RefPtr<Cairo::Context>&, double, double)>;
  explicit Layer(Paint paint) : paint_(std::move(paint)) { set_size_request(kArea, kArea); }
  int paints() const { return paints_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    ++paints_;
    drawGuarded(cr, [&] { paint_(cr, get_allocated_width(), get_allocated_height()); });
    return Gtk::Box::on_draw(cr);
  }

 private:
  Paint paint_;
  int paints_ = 0;
};

namespace {

// The live face's shadow: blur 40, spread −10, no offset. Blurred once per size and scale,
// it is painted in each frame's colour; the glow redraws the face on every frame while live.
std::unique_ptr<BlurredShape> faceShadow() {
  return std::make_unique<BlurredShape>(40, [](const Cairo::RefPtr<Cairo::Context>& c, const BlurBounds& b) {
    // The radius is 196 / 2 − 10 = 88: the negative spread pulls the shape in under the button
    // before it is blurred.
    c->arc(b.x + b.width / 2.0, b.y + b.height / 2.0, ConnectCard::kButton / 2.0 - 10, 0, 2 * kPi);
    c->fill();
  });
}

// The round button's face: the radial fill, the outline, and while live the shadow and sheen.
void paintFace(const Cairo::RefPtr<Cairo::Context>& cr, const AppPalette& p, double x, double width, double height,
               BlurredShape& shadow) {
  const double cx = width / 2.0;
  const double cy = height / 2.0;
  const double r = ConnectCard::kButton / 2.0;
  auto circle = [&](const Cairo::RefPtr<Cairo::Context>& c, double radius) {
    c->arc(cx, cy, radius, 0, 2 * kPi);
    c->fill();
  };
  // Painted first so that the face lies over it; at x = 0 the shadow is skipped altogether.
  if (x > 0) shadow.paint(cr, BlurBounds{0, 0, width, height}, at(p.success, 0.25 * x));
  auto fill = Cairo::RadialGradient::create(cx, cy, 0, cx, cy, r);
  // Each stop blends from an idle colour at x = 0 to a success tint at x = 1; the tint thins from
  // 0.65 at the centre to 0 at the rim.
  addStop(fill, 0, lerpArgb(p.surfaceRaised, at(p.success, 0.65), x));
  addStop(fill, 0.55, lerpArgb(lerpArgb(p.surfaceRaised, p.surface, 0.55), at(p.success, 0.18), x));
  addStop(fill, 1.0, lerpArgb(p.surface, at(p.success, 0.0), x));
  cr->set_source(fill);
  circle(cr, r);
  if (x > 0) {
    // The sheen over the upper half: white at the top edge, gone at the centre.
    auto sheen = Cairo::LinearGradient::create(0, cy - r, 0, cy);
    sheen->add_color_stop_rgba(0, 1, 1, 1, 0.14 * x);
    sheen->add_color_stop_rgba(1, 1, 1, 1, 0);
    // The rectangle covers the upper half of the square around the button, so the circle has to
    // clip it; restore drops the clip before the outline is stroked.
    cr->save();
    cr->arc(cx, cy, r, 0, 2 * kPi);
    cr->clip();
    cr->rectangle(cx - r, cy - r, 2 * r, r);
    cr->set_source(sheen);
    cr->fill();
    cr->restore();
  }
  setSourceArgb(cr, lerpArgb(p.borderStrong, at(p.success, 0.55), x));
  cr->set_line_width(1);
  // Half a pixel in: the stroke of width 1 on radius 97.5 covers 97 to 98 and stays within the
  // face.
  cr->arc(cx, cy, r - 0.5, 0, 2 * kPi);
  cr->stroke();
}

}  // namespace

// ---- ConnectCard ----

ConnectCard::ConnectCard(VpnStatus status, std::optional<Subscription> subscription, ConnectCardCalls calls)
    : status_(std::move(status)),
      subscription_(std::move(subscription)),
      calls_(std::move(calls)),
      icon_("power_settings_new", 38),
      label_(PaletteTextStyle{.size = 13.5, .weight = 600, .letterSpacing = -0.2}),
      sessionTime_(status_.connectedSince) {
  set_name("ConnectCard");
  set_halign(Gtk::ALIGN_CENTER);
  // Made before the painters and signal handlers below, which point at its drivers. Its
  // constructor calls newTicker and still right away, so both must work while this card is still
  // being built.
  state_ = std::make_unique<ConnectCardState>(
      status_, ConnectCardState::Options{
                   .newTicker = [this] { return std::make_unique<anim::WidgetTicker>(*this); },
                   .still = [this] { return animationsDisabled(*this); },
               });
  // Both opacities start at the value for the first phase, so a card created while busy or live
  // has nothing to fade.
  iconOpacity_ = std::make_unique<anim::AnimationController>(
      std::make_unique<anim::WidgetTicker>(*this),
      anim::AnimationController::Options{.duration = kFade, .value = isTransitional(status_.status) ? 0.45 : 1.0});
  sessionOpacity_ = std::make_unique<anim::AnimationController>(
      std::make_unique<anim::WidgetTicker>(*this),
      anim::AnimationController::Options{.duration = kFade, .value = isLivePhase(status_.status) ? 1.0 : 0.0});

  // Layers: the glow with the ripple over it, and the round button scaled by the pop.
  area_.set_size_request(kArea, kArea);
  // The lambda reads glow_ and ripple_ at draw time, so the painters can be replaced later without
  // touching the layer.
  glowLayer_ = std::make_unique<Layer>([this](const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
    glow_.paint(cr, w, h);
    ripple_.paint(cr, w, h);
  });
  area_.put(*glowLayer_, 0, 0);
  shadow_ = faceShadow();
  face_ = std::make_unique<Layer>([this](const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
    paintFace(cr, paletteOf(*this), std::clamp(state_->liveness().value(), 0.0, 1.0), w, h, *shadow_);
  });
  buttonLayer_.put(*face_, 0, 0);
  button_.set_size_request(kButton, kButton);
  // A button that draws nothing of its own: the face beneath it is the card's look.
  clearButtonChrome(button_);
  button_.set_focus_on_click(false);
  column_.set_halign(Gtk::ALIGN_CENTER);
  column_.set_valign(Gtk::ALIGN_CENTER);
  iconFade_.add(icon_);
  iconFade_.setOpacity(iconOpacity_->value());
  column_.pack_start(iconFade_, Gtk::PACK_SHRINK);
  label_.set_margin_top(6);
  column_.pack_start(label_, Gtk::PACK_SHRINK);
  sessionTime_.set_margin_top(4);
  sessionFade_.add(sessionTime_);
  sessionFade_.setOpacity(sessionOpacity_->value());
  sessionReveal_.add(sessionFade_);
  sessionReveal_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  sessionReveal_.set_reveal_child(isLivePhase(status_.status));
  column_.pack_start(sessionReveal_, Gtk::PACK_SHRINK);
  button_.add(column_);
  buttonLayer_.put(button_, (kArea - kButton) / 2, (kArea - kButton) / 2);
  popBin_.add(buttonLayer_);
  area_.put(popBin_, 0, 0);
  add(area_);

  // The colours stay empty here and are filled in by refreshColours below; the pointers already
  // lead to the state's drivers.
  glow_ = ConnectGlowPainter{&state_->glow().model(), &state_->liveness(), {}, {}, {}, &comet_, &innerArc_};
  ripple_ = ConnectRipplePainter{&state_->ripple(), {}};
  glowChanged_ = state_->glow().signalChanged().connect([this] { glowLayer_->queue_draw(); });
  state_->ripple().signalValueChanged().connect([this] { glowLayer_->queue_draw(); });
  // Liveness tints the glow, the face and the ink of icon and label, so each change of its value
  // refreshes them all.
  state_->liveness().signalValueChanged().connect([this] {
    glowLayer_->queue_draw();
    face_->queue_draw();
    refreshColours();
  });
  state_->pop().signalValueChanged().connect([this] { popBin_.setScale(state_->pop().value()); });
  state_->shake().signalValueChanged().connect(
      [this] { setTranslation(ConnectCardState::shakeOffset(state_->shake().value()), 0); });
  iconOpacity_->signalValueChanged().connect([this] { iconFade_.setOpacity(iconOpacity_->value()); });
  sessionOpacity_->signalValueChanged().connect([this] { sessionFade_.setOpacity(sessionOpacity_->value()); });
  button_.signal_clicked().connect([this] { onPress(); });
  showPhase();
  refreshColours();
  show_all();
}

// state_ is declared before the layers and would by default be destroyed after them. Stopping the
// drivers and resetting it here ends their callbacks while the widgets they touch still exist.
ConnectCard::~ConnectCard() {
  glowChanged_.disconnect();
  iconOpacity_->stop();
  sessionOpacity_->stop();
  state_.reset();
}

// The old phase is saved before it is overwritten, since the reaction depends on the pair: a pop
// needs a step from a phase that is not live to connected.
void ConnectCard::setStatus(VpnStatus status) {
  const auto old = status_.status;
  status_ = std::move(status);
  state_->onStatus(old, status_.status);
  showPhase();
}

void ConnectCard::setSubscription(std::optional<Subscription> subscription) {
  subscription_ = std::move(subscription);
  showPhase();
}

// The gate is needed here because press() itself lets a connected phase through without a
// subscription.
void ConnectCard::onPress() {
  if (!ConnectCardState::acceptsPress(status_.status, subscription_.has_value())) return;
  state_->press(status_.status, subscription_, calls_);
}

// Repeated calls for the same phase restart neither the text fade nor the reveal. Reconnecting
// shows how the flags combine, being both busy and live: the label names the phase, the accessible
// name is the disconnect action, the icon dims to 0.45 and the session time stays.
void ConnectCard::showPhase() {
  const auto phase = status_.status;
  // Texts come from the language scope above the card: none until it is placed under one.
  const AppL* language = findAppLOf(*this);
  if (!language) return;
  const auto& l = *language;
  const auto& t = connectCardTexts.pick(l);
  const auto phaseLabel = connectionPhaseLabel(phase, l, paletteOf(*this));
  const bool busy = isTransitional(phase);
  const bool live = isLivePhase(phase);
  const std::string action(live ? t.disconnect : t.connect);
  label_.setText(busy ? phaseLabel.label : action);
  // Announced as one button: the action, with the phase as its value.
  if (auto accessible = button_.get_accessible()) {
    accessible->set_name(action);
    accessible->set_description(phaseLabel.label);
  }
  const auto fade = std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kFade));
  const double iconTarget = busy ? 0.45 : 1.0;
  if (iconOpacity_->value() != iconTarget) iconOpacity_->animateTo(iconTarget, fade, kEnter);
  // The start is left in place once the phase is no longer live, so the row keeps it while it
  // fades out.
  if (live && status_.connectedSince) sessionTime_.setStart(status_.connectedSince);
  // The row is animated only when liveness flips, and the duration must be set before the reveal
  // that uses it.
  if (sessionReveal_.get_reveal_child() != live) {
    sessionReveal_.set_transition_duration(static_cast<guint>(fade.count()));
    sessionReveal_.set_reveal_child(live);
    if (live) {
      sessionOpacity_->animateTo(1.0, fade, kEnter);
    } else {
      sessionOpacity_->animateBack(0.0, fade, kLeave);
    }
  }
  button_.set_can_focus(ConnectCardState::acceptsPress(phase, subscription_.has_value()));
}

// Ink goes from textPrimary when idle to a colour readable on the success tint when live. x is
// clamped because a spring moves it and may pass its target.
void ConnectCard::refreshColours() {
  const auto& p = paletteOf(*this);
  const double x = std::clamp(state_->liveness().value(), 0.0, 1.0);
  const Argb ink = lerpArgb(p.textPrimary, readableOnSuccessTint(p), x);
  // A whole new style is passed, so the icon's font family has to be carried over from the current
  // one.
  icon_.setStyle(PaletteTextStyle{.size = 38, .colour = ink, .family = icon_.textStyle().family});
  label_.setStyle(PaletteTextStyle{.size = 13.5, .weight = 600, .letterSpacing = -0.2, .colour = ink});
  auto mono = monoTextStyle(*this, 11.5);
  sessionTime_.setStyle(PaletteTextStyle{.size = 11.5,
                                         .weight = mono.weight,
                                         .letterSpacing = 0.5,
                                         .colour = scaleAlpha(readableOnSuccessTint(p), 0.85),
                                         .family = mono.family,
                                         .tabularFigures = true});
  // The painters are rebuilt with the palette's colours, while the arc images they point at stay
  // in the card.
  glow_ = ConnectGlowPainter{&state_->glow().model(), &state_->liveness(), p.success, p.warning, p.borderStrong,
                             &comet_, &innerArc_};
  ripple_ = ConnectRipplePainter{&state_->ripple(), p.success};
  glowLayer_->queue_draw();
  face_->queue_draw();
}

bool ConnectCard::settled() const {
  // The revealer has no controller to ask: its slide is over when the revealed state equals the
  // requested one.
  return !label_.fading() && !iconOpacity_->isAnimating() && !sessionOpacity_->isAnimating() &&
         !state_->liveness().isAnimating() && !state_->pop().isAnimating() && !state_->ripple().isAnimating() &&
         !state_->shake().isAnimating() && sessionReveal_.get_child_revealed() == sessionReveal_.get_reveal_child();
}

int ConnectCard::glowPaints() const { return glowLayer_->paints(); }
int ConnectCard::facePaints() const { return face_->paints(); }
int ConnectCard::arcRenders() const { return comet_.renders() + innerArc_.renders(); }

void ConnectCard::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  TransformBin::on_hierarchy_changed(previousToplevel);
  // Covers calls that arrive while state_ is null, before the constructor has made it or after the
  // destructor has reset it.
  if (!state_) return;
  showPhase();
  refreshColours();
}

// The animation setting is read anew when the card is mapped, since it may have changed in the
// meantime.
void ConnectCard::on_map() {
  TransformBin::on_map();
  state_->onDependenciesChanged(status_.status);
}

void ConnectCard::on_style_updated() {
  TransformBin::on_style_updated();
  if (!state_) return;
  state_->onDependenciesChanged(status_.status);
  showPhase();
  refreshColours();
}

}  // namespace qv
