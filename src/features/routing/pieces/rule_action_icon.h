#pragma once
// A rule action's icon on a rounded square tinted with its colour; a change of action moves
// both colours over 200 ms (at once when motion is reduced).

#include <memory>

#include "features/routing/profile/rule_action.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/notice_card.h"

namespace qv {

namespace anim {
class AnimationController;
}
class IconGlyph;

class RuleActionIcon : public TintedSurface {
 public:
  RuleActionIcon(RuleAction action, double size);
  ~RuleActionIcon() override;
  void setAction(RuleAction action);
  RuleAction action() const { return action_; }
  // The colour the icon is drawn in now.
  Argb iconColour() const { return current_; }
  anim::AnimationController* colourAnimation() { return animation_.get(); }

 protected:
  void on_style_updated() override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  Argb colourOf(RuleAction action) const;
  void paint(Argb colour);

  RuleAction action_;
  double size_;
  IconGlyph* glyph_ = nullptr;
  Argb from_{}, to_{}, current_{};
  bool placed_ = false;
  std::unique_ptr<anim::AnimationController> animation_;
};

}  // namespace qv
