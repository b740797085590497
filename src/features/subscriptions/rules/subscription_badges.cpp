/*
 * Draws the avatar and builds the status pills from the rules in subscriptionStatusBadge. The
 * avatar needs no words, so it takes its colour and icon in the constructor and looks up the
 * palette when it draws. The pills need a language, which comes from the widget's surroundings, so
 * their child is built when the box is realized.
 */
#include "features/subscriptions/rules/subscription_badges.h"

#include "features/subscriptions/state/subscription_rules.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/cairo_extras.h"

namespace qv {

namespace {

const Bilingual<std::string_view> kSharedText{"Shared", "Общая"};

// Builds the child once the widget knows which language it is shown in.
template <class Build>
void buildWhenRealized(Gtk::Box& box, Build build) {
  box.signal_realize().connect([&box, build] {
    // A widget can be realized more than once; the child built the first time is kept, in the
    // language it was built in.
    if (!box.get_children().empty()) return;
    Gtk::Widget* child = build(appLanguageOf(appLOf(box)));
    box.pack_start(*child, Gtk::PACK_SHRINK);
    child->show_all();
  });
}

}  // namespace

// The language passed for the badge is arbitrary, since its text is dropped and the colour alone
// is kept.
SubscriptionAvatar::SubscriptionAvatar(const Subscription& subscription, SubscriptionAvatarOptions options)
    : options_(options),
      colour_(subscriptionStatusBadge(subscription, AppLanguage::en).colour),
      iconName_(isTrafficBasedSubscription(subscription) ? "cell_tower" : "shield") {
  set_name("SubscriptionAvatar");
  const int px = static_cast<int>(options_.size);
  set_size_request(px, px);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  // With size 40 the radius is 20 for a circle and 12.8 for the rounded square.
  setLook({.radius = options_.circular ? options_.size / 2 : 0.32 * options_.size});
  auto* icon = Gtk::manage(new IconGlyph(iconName_, 0.48 * options_.size, PaletteColour(colour_)));
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_valign(Gtk::ALIGN_CENTER);
  add(*icon);
  show_all_children();
}

Argb SubscriptionAvatar::fillColour() const {
  const AppPalette& p = paletteOf(*this);
  // The status colour is made opaque before mixing, so its own alpha cannot thin the tint.
  return lerpArgb(p.surface, (p.*colour_).withAlpha(255), 0.14);
}

bool SubscriptionAvatar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The fill goes down before the base class draws, so that the icon lands on top of it.
  drawGuarded(cr, [&] {
    roundedRectPath(cr, 0, 0, get_allocated_width(), get_allocated_height(), look().radius);
    setSourceArgb(cr, fillColour());
    cr->fill();
  });
  return TintedSurface::on_draw(cr);
}

SubscriptionStatusPill::SubscriptionStatusPill(Subscription subscription)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), subscription_(std::move(subscription)) {
  set_name("SubscriptionStatusPill");
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  buildWhenRealized(*this, [this](AppLanguage language) {
    auto badge = subscriptionStatusBadge(subscription_, language);
    pill_ = Gtk::manage(new StatusPill({.text = std::move(badge.text), .colour = PaletteColour(badge.colour), .dot = true}));
    return pill_;
  });
}

SharedPill::SharedPill() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  set_name("SharedPill");
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  buildWhenRealized(*this, [this](AppLanguage language) {
    pill_ = Gtk::manage(new StatusPill(
        {.text = std::string(kSharedText.pick(language)), .colour = &AppPalette::textSecondary, .icon = "group"}));
    return pill_;
  });
}

}  // namespace qv
