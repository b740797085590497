#include "auth/controls/auth_notices.h"

#include "auth/controls/auth_texts.h"
#include "ui/kit/motion.h"

namespace qv {

AuthErrorBanner::AuthErrorBanner(std::string text)
    : TintedMessageBox(PaletteColour(&AppPalette::danger), std::move(text), "error_outline") {
  set_name("AuthErrorBanner");
}

SuccessNotice::SuccessNotice(std::string text)
    : TintedMessageBox(PaletteColour(&AppPalette::inverseFill), std::move(text), "check_circle",
                       PaletteColour(&AppPalette::textSecondary)) {
  set_name("SuccessNotice");
}

AuthEmailChip::AuthEmailChip(std::string address)
    : TintedSurface(Look{.fill = PaletteColour(&AppPalette::surface),
                         .outline = PaletteColour(&AppPalette::borderStrong),
                         .radius = 999}),
      icon_("mail", 16, &AppPalette::textMuted),
      address_(std::move(address), PaletteTextStyle{.size = 13.5, .weight = 500, .colour = &AppPalette::textPrimary}) {
  set_name("AuthEmailChip");
  set_halign(Gtk::ALIGN_CENTER);
  setInsets(14, 8);
  address_.set_ellipsize(Pango::ELLIPSIZE_END);
  address_.set_single_line_mode(true);
  address_.set_max_width_chars(36);
  row_.pack_start(icon_, Gtk::PACK_SHRINK);
  row_.pack_start(address_, Gtk::PACK_EXPAND_WIDGET);
  add(row_);
  row_.show_all();
}

NoCodeHint::NoCodeHint(bool expanded, std::function<void()> toggle)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      expanded_(expanded),
      button_(std::move(toggle)),
      label_(std::string(authTextsEn().noCode), PaletteTextStyle{.size = 13.5, .weight = 600,
                                                                  .colour = &AppPalette::textSecondary}),
      arrow_("expand_more", 18, &AppPalette::textSecondary),
      explanation_(std::string(authTextsEn().noCodeExplanation), true) {
  set_name("NoCodeHint");
  turn_ = std::make_unique<anim::AnimationController>(
      arrowBox_, anim::AnimationController::Options{.duration = kTurn, .value = expanded ? 0.5 : 0.0});
  arrowBox_.setAnimation(turn_.get());
  arrowBox_.add(arrow_);
  setLinkPadding(row_);
  row_.pack_start(label_, Gtk::PACK_SHRINK);
  row_.pack_start(arrowBox_, Gtk::PACK_SHRINK);
  button_.add(row_);
  button_.set_halign(Gtk::ALIGN_CENTER);
  button_.set_name("NoCodeHintButton");
  revealer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  explanation_.set_margin_top(6);
  revealer_.add(explanation_);
  revealer_.set_reveal_child(expanded);
  pack_start(button_, Gtk::PACK_SHRINK);
  pack_start(revealer_, Gtk::PACK_SHRINK);
  show_all_children();
}

void NoCodeHint::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  const auto turn = std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kTurn));
  turn_->animateTo(expanded ? 0.5 : 0.0, turn);
  revealer_.set_transition_duration(
      static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kReveal)).count()));
  revealer_.set_reveal_child(expanded);
}

void NoCodeHint::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  const AuthTexts& t = authTextsOf(*this);
  label_.setText(std::string(t.noCode));
  explanation_.setText(std::string(t.noCodeExplanation));
}

}  // namespace qv
