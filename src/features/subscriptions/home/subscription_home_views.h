#pragma once
// What the home shows of the subscriptions area until that area brings its own screens: the
// card of the current subscription, the view of an account without an active subscription,
// and the first-choice picker.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "features/subscriptions/state/subscription_state.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "shell/l10n/bilingual.h"
#include "ui/kit/palette_text.h"

namespace qv {

// The note of the subscription when it has one, else "Subscription #<id>".
std::string homeSubscriptionName(const Subscription& subscription, AppLanguage language);

// The current subscription's name on a card, or that there is none.
class ActiveSubscriptionCard : public Gtk::Box {
 public:
  explicit ActiveSubscriptionCard(state::ProviderContainer& container);
  const std::string& title() const { return title_.plainText(); }

 private:
  void render();
  std::optional<Subscription> current_;
  PaletteLabel caption_;
  PaletteLabel title_;
  async::Subscription watch_;
};

// No active subscription.
class NoSubscriptionView : public Gtk::Box {
 public:
  NoSubscriptionView();
};

// The subscriptions of the list to choose from; a choice is made the active subscription and
// reported to `done` (false when closed without one).
class SubscriptionPickerSheet : public Gtk::Box {
 public:
  SubscriptionPickerSheet(state::ProviderContainer& container, std::vector<Subscription> list, bool firstChoice,
                          std::function<void(bool)> done);
  const std::string& title() const { return title_; }
  const std::vector<Gtk::Widget*>& rows() const { return rows_; }

 private:
  void build(state::ProviderContainer& container, const std::vector<Subscription>& list, bool firstChoice,
             const std::function<void(bool)>& done);
  std::string title_;
  std::vector<Gtk::Widget*> rows_;
};

}  // namespace qv
