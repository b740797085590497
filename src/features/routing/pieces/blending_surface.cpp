/*
 * Blends a card from the look it is drawn in to a new one, driven by a 0 to 1 fade. moveTo stores
 * the target, records the drawn fill, outline and width as the start, then runs the fade; each
 * value change calls drawBlend, which mixes start and target. Without a blend the target is set at
 * once.
 */
#include "features/routing/pieces/blending_surface.h"

#include <algorithm>
#include <chrono>

#include "features/routing/pieces/rule_action_style.h"
#include "ui/kit/motion.h"

namespace qv {

TintedSurface::Look actionTileLook(const RuleActionStyle& style, const AppPalette& palette, bool selected, double tint,
                                   double radius) {
  if (selected) {
    // The selected fill and outline are colours already worked out from this palette and style,
    // while the unselected look below names palette members that are resolved later.
    return {.fill = actionTint(style, palette, tint), .outline = scaleAlpha(style.colour, 0.7), .outlineWidth = 1.5,
            .radius = radius};
  }
  return {.fill = &AppPalette::surface, .outline = &AppPalette::border, .outlineWidth = 1, .radius = radius};
}

BlendingSurface::BlendingSurface() {
  fade_ = std::make_unique<anim::AnimationController>(
      *this, anim::AnimationController::Options{.duration = std::chrono::milliseconds(180), .value = 1.0});
  fade_->signalValueChanged().connect([this] { drawBlend(); });
}

void BlendingSurface::moveTo(const Look& target, bool blend) {
  target_ = target;
  if (!blend || !get_mapped() || animationsDisabled(*this)) {
    fade_->setValue(1.0);
    setLook(target_);
    return;
  }
  const AppPalette& palette = paletteOf(*this);
  const Look& drawn = look();
  // Starting from the drawn look lets a move made mid-blend continue without a jump; a missing
  // colour counts as Argb{}.
  fromFill_ = drawn.fill ? drawn.fill->resolve(palette) : Argb{};
  fromOutline_ = drawn.outline ? drawn.outline->resolve(palette) : Argb{};
  fromWidth_ = drawn.outlineWidth;
  fade_->setValue(0.0);
  fade_->animateTo(1.0);
}

void BlendingSurface::drawBlend() {
  const double t = std::clamp(fade_->value(), 0.0, 1.0);
  if (t >= 1.0) {
    // Ending on target_ itself restores its palette references in place of mixed, fixed colours.
    setLook(target_);
    return;
  }
  const AppPalette& palette = paletteOf(*this);
  const Argb fill = target_.fill ? target_.fill->resolve(palette) : Argb{};
  const Argb outline = target_.outline ? target_.outline->resolve(palette) : Argb{};
  // Width runs linearly, so 1 to 1.5 at t = 0.5 gives 1.25; the radius takes its final value from
  // the first step.
  setLook({.fill = lerpArgb(fromFill_, fill, t),
           .outline = lerpArgb(fromOutline_, outline, t),
           .outlineWidth = fromWidth_ + (target_.outlineWidth - fromWidth_) * t,
           .radius = target_.radius});
}

}  // namespace qv
