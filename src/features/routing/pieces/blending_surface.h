#pragma once
// A tinted card whose fill, border and border width blend into a new look over 180 ms (none
// under reduced motion), as the selectable tiles of the routing screens change selection.

#include <memory>

#include "platform/anim/animation_controller.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/notice_card.h"

namespace qv {

struct RuleActionStyle;

// The look of a selectable action tile: selected, the action's colour at `tint` over the
// surface with a 1.5-point border at 70 %; otherwise the surface with the ordinary border.
TintedSurface::Look actionTileLook(const RuleActionStyle& style, const AppPalette& palette, bool selected, double tint,
                                   double radius);

class BlendingSurface : public TintedSurface {
 public:
  BlendingSurface();
  // Settles on the look, blending from the one drawn now when `blend` is set and the card is
  // on screen.
  void moveTo(const Look& target, bool blend);
  const Look& targetLook() const { return target_; }
  bool blending() const { return fade_->isAnimating(); }

 private:
  void drawBlend();
  Look target_;
  Argb fromFill_{}, fromOutline_{};
  double fromWidth_ = 1;
  std::unique_ptr<anim::AnimationController> fade_;
};

}  // namespace qv
