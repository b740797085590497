#pragma once
// What the home shows of the subscriptions area until that area brings its own screens: the
// card of the current subscription and the first-choice picker.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "features/subscriptions/state/subscription_state.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "shell/l10n/bilingual.h"
#include "ui/kit/palette_text.h"

namespace qv {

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

// The subscriptions of the list to choose from; a tap switches to it (switchToSubscription) and
// reports to `done` (false when closed without one); a guest link's row can remove the link.
class SubscriptionPickerSheet : public Gtk::Box {
 public:
  SubscriptionPickerSheet(state::ProviderContainer& container, std::vector<Subscription> list, bool firstChoice,
                          std::function<void(bool)> done);
  ~SubscriptionPickerSheet() override;
  const std::string& title() const { return title_; }
  const std::vector<Gtk::Widget*>& rows() const { return rows_; }
  // The remove buttons of the guest links' rows, in row order.
  const std::vector<Gtk::Widget*>& removeButtons() const { return removeButtons_; }
  // The last switch or removal a row started (it outlives the sheet).
  static std::optional<async::Future<void>>& lastWork();

 private:
  void build(state::ProviderContainer& container, const std::vector<Subscription>& list, bool firstChoice,
             const std::function<void(bool)>& done);
  std::string title_;
  std::vector<Gtk::Widget*> rows_;
  std::vector<Gtk::Widget*> removeButtons_;
  async::AliveToken alive_;
};

}  // namespace qv
