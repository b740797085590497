/*
 * Draws a rule action's icon and fades its colour when the action changes. The constructor only
 * builds the glyph and the animation; the first paint waits until the widget is in a window. From
 * then on setAction sets the start and end colours and runs the animation, whose value changes
 * call paint.
 */
#include "features/routing/pieces/rule_action_icon.h"

#include <chrono>

#include "features/routing/pieces/rule_action_style.h"
#include "platform/anim/animation_controller.h"
#include "ui/kit/motion.h"
#include "ui/kit/palette_text.h"

namespace qv {

namespace {
constexpr std::chrono::milliseconds kColourChange{200};
constexpr double kFillOpacity = 0.16;
}  // namespace

RuleActionIcon::RuleActionIcon(RuleAction action, double size) : action_(action), size_(size) {
  set_size_request(static_cast<int>(size), static_cast<int>(size));
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  // Glyph and corners scale with the size: 40 gives a glyph of 19.2 and a radius of 12.
  glyph_ = Gtk::manage(new IconGlyph(ruleActionIconName(action), size * 0.48));
  glyph_->set_halign(Gtk::ALIGN_CENTER);
  add(*glyph_);
  animation_ = std::make_unique<anim::AnimationController>(*this, anim::AnimationController::Options{.duration = kColourChange});
  animation_->signalValueChanged().connect([this] { paint(lerpArgb(from_, to_, animation_->value())); });
}

// Defined here because the header only declares AnimationController, and unique_ptr needs the full
// type to delete it.
RuleActionIcon::~RuleActionIcon() = default;

Argb RuleActionIcon::colourOf(RuleAction action) const {
  const auto& palette = paletteOf(*this);
  switch (action) {
    case RuleAction::vpn: return palette.success;
    case RuleAction::direct: return directActionColor(palette);
    case RuleAction::block: return palette.danger;
  }
  return palette.success;
}

void RuleActionIcon::paint(Argb colour) {
  current_ = colour;
  const auto& palette = paletteOf(*this);
  setLook({.fill = PaletteColour(lerpArgb(palette.surface, colour, kFillOpacity).withAlpha(0xFF)),
           .radius = size_ * 0.3});
  // The glyph's family is carried over, so that the new style does not drop its font.
  glyph_->setStyle({.size = size_ * 0.48, .colour = colour, .family = glyph_->textStyle().family});
}

void RuleActionIcon::setAction(RuleAction action) {
  // Compared before action_ is overwritten.
  const bool changed = action != action_;
  action_ = action;
  glyph_->setText(ruleActionIconName(action));
  if (!placed_ || !changed) return;
  // Starting from the colour drawn now keeps a change made mid-run smooth.
  from_ = current_;
  to_ = colourOf(action_);
  const auto duration = motionDuration(*this, kColourChange);
  if (duration.count() == 0) {
    animation_->setValue(1.0);
    paint(to_);
    return;
  }
  animation_->setDuration(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
  animation_->forward(0.0);
}

void RuleActionIcon::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  TintedSurface::on_hierarchy_changed(previousToplevel);
  // For a widget outside a window get_toplevel returns its topmost ancestor, hence the second
  // check.
  if (placed_ || !get_toplevel() || !get_toplevel()->get_is_toplevel()) return;
  placed_ = true;
  paint(colourOf(action_));
}

void RuleActionIcon::on_style_updated() {
  TintedSurface::on_style_updated();
  // Painting during a run would jump straight to the final colour.
  if (placed_ && !animation_->isAnimating()) paint(colourOf(action_));
}

}  // namespace qv
