#pragma once
// The small pieces that show a subscription's status: its avatar (a shield, or a cell tower for
// a traffic plan, tinted by the status), its status pill and the pill of a shared subscription.
// Each takes its words from the localization scope it is shown in.
//
//   row.pack_start(*Gtk::manage(new SubscriptionAvatar(s, {.size = 40})), Gtk::PACK_SHRINK);
//   row.pack_start(*Gtk::manage(new SubscriptionStatusPill(s)), Gtk::PACK_SHRINK);

#include <gtkmm/box.h>

#include "features/subscriptions/rules/subscription_status.h"
#include "ui/kit/badges.h"

namespace qv {

struct SubscriptionAvatarOptions {
  double size = 40;
  bool circular = false;
};

// A square (corner radius 0.32 × size, or a circle) filled with the status colour at 14 % over
// the surface, its icon at 0.48 × size in the status colour.
class SubscriptionAvatar : public TintedSurface {
 public:
  SubscriptionAvatar(const Subscription& subscription, SubscriptionAvatarOptions options = {});
  const std::string& iconName() const { return iconName_; }
  PaletteRole colour() const { return colour_; }
  Argb fillColour() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  SubscriptionAvatarOptions options_;
  PaletteRole colour_;
  std::string iconName_;
};

// The status pill with a dot: subscriptionStatusBadge's colour and text.
class SubscriptionStatusPill : public Gtk::Box {
 public:
  explicit SubscriptionStatusPill(Subscription subscription);
  // Built once it knows its language (when realized); null before.
  StatusPill* pill() const { return pill_; }

 private:
  Subscription subscription_;
  StatusPill* pill_ = nullptr;
};

// "Shared" with the group icon, in textSecondary.
class SharedPill : public Gtk::Box {
 public:
  SharedPill();
  StatusPill* pill() const { return pill_; }

 private:
  StatusPill* pill_ = nullptr;
};

}  // namespace qv
