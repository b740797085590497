#pragma once
// What the home shows when no subscription of the list is active: a headline with the profile
// button, the offer that fits (renewing an own ended plan, an account for a guest, the free
// trial or the plans), what a subscription gives, and the ways to one without buying.
//
//   auto* panel = Gtk::manage(new NoSubscriptionPanel(container, [this](const std::string& p) { open(p); }));

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "features/account/bot_link/telegram_link_flow.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "service/models/subscriptions/subscription.h"
#include "ui/kit/buttons.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AppL;
class PillButton;
class ProfileTopBarButton;
class Spinner;
class StatusPill;

using PushRoute = std::function<void(const std::string&)>;

// The own ended plan to renew: among the subscriptions that are not active, not guest links,
// owned and manageable and not trials, the one that expired last (the earlier on a tie).
std::optional<Subscription> renewableEndedSubscription(const std::optional<std::vector<Subscription>>& subscriptions);

// A tappable row: the leading control, the title over the subtitle, and the trailing control or
// a chevron. Without onTap it takes no taps.
class LinkRow : public KitButton {
 public:
  struct Content {
    Gtk::Widget* leading = nullptr;
    std::string title, subtitle;
    std::function<void()> onTap;
    Gtk::Widget* trailing = nullptr;
  };
  explicit LinkRow(Content content);
  const std::string& title() const { return title_.plainText(); }
  const std::string& subtitle() const { return subtitle_.plainText(); }
  void setSubtitle(const std::string& text) { subtitle_.setText(text); }
  // Puts the control (none: the chevron) at the row's end.
  void setTrailing(Gtk::Widget* trailing);

 protected:
  void refreshLook() override;

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
  PaletteLabel title_, subtitle_;
  Gtk::Box trailingSlot_{Gtk::ORIENTATION_HORIZONTAL, 0};
};

class NoSubscriptionHeader : public Gtk::Box {
 public:
  NoSubscriptionHeader(state::ProviderContainer& container, const AppL* texts, PushRoute push, bool ended);
  const std::string& headline() const { return headline_.plainText(); }
  const std::string& subline() const { return subline_.plainText(); }
  ProfileTopBarButton* profileButton() const { return profile_; }

 private:
  PaletteLabel headline_, subline_;
  ProfileTopBarButton* profile_ = nullptr;
};

class EndedSubscriptionCard : public Gtk::Box {
 public:
  // The button opens the renew sheet for a time plan, the add-traffic sheet for a traffic plan.
  EndedSubscriptionCard(state::ProviderContainer& container, const AppL* texts, Subscription subscription);
  const std::string& endedLine() const { return endedLine_; }
  PillButton* actionButton() const { return action_; }

 private:
  Subscription subscription_;
  std::string endedLine_;
  PillButton* action_ = nullptr;
};

class GuestAccountCard : public Gtk::Box {
 public:
  GuestAccountCard(const AppL* texts, PushRoute push);
};

// The card that brings the bot's subscriptions in by linking Telegram; busy while a link runs.
class TelegramBotSubscriptionsCard : public LinkRow, public TelegramLinkHost {
 public:
  TelegramBotSubscriptionsCard(state::ProviderContainer& container, const AppL* texts, bool pending);
  ~TelegramBotSubscriptionsCard() override;
  void setPending(bool pending);
  bool pending() const { return pending_; }
  bool busy() const { return busy_; }
  StatusPill* openBotPill() const { return openBot_; }
  // The last link a tap started (it outlives the card).
  static std::optional<async::Future<void>>& lastLink();

  Gtk::Widget& linkContext() override { return *this; }
  bool linkBusy() const override { return busy_; }
  void setLinkBusy(bool busy) override;
  async::AliveHandle linkAlive() const override { return alive_.handle(); }

 private:
  void refreshTrailing();
  state::ProviderContainer* container_;
  const AppL* texts_;
  bool pending_;
  bool busy_ = false;
  StatusPill* openBot_ = nullptr;
  async::AliveToken alive_;
};

class SubscriptionEntryOptions : public Gtk::Box {
 public:
  SubscriptionEntryOptions(state::ProviderContainer& container, const AppL* texts, PushRoute push, bool guest);
  // The rows in order, and the bot card when shown.
  const std::vector<LinkRow*>& rows() const { return rows_; }
  TelegramBotSubscriptionsCard* botCard() const { return bot_; }

 private:
  void onStatus(bool hadLinked, const std::optional<bool>& linked, bool pending);
  void rebuild();

  state::ProviderContainer* container_;
  const AppL* texts_;
  PushRoute push_;
  bool guest_;
  bool notLinked_ = false;
  bool pending_ = false;
  std::vector<LinkRow*> rows_;
  TelegramBotSubscriptionsCard* bot_ = nullptr;
  Gtk::Widget* card_ = nullptr;
  async::Subscription statusWatch_;
};

class NoSubscriptionPanel : public Gtk::Box {
 public:
  NoSubscriptionPanel(state::ProviderContainer& container, PushRoute push);

  enum class Offer { guestAccount, ended, trialLoading, trial, getSubscription };
  Offer offer() const { return offer_; }
  NoSubscriptionHeader* header() const { return header_; }
  Gtk::Widget* offerWidget() const { return offerWidget_; }
  // "See all plans", while shown.
  Gtk::Button* seeAllPlans() const { return seeAll_; }
  SubscriptionEntryOptions* options() const { return options_; }

 private:
  void follow();
  void rebuildOffer(bool guest, const std::optional<Subscription>& ended, Offer offer);

  state::ProviderContainer* container_;
  PushRoute push_;
  Gtk::Box offerSection_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box optionsSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  std::optional<bool> guest_;
  std::optional<std::string> shapeKey_;
  Offer offer_ = Offer::getSubscription;
  NoSubscriptionHeader* header_ = nullptr;
  Gtk::Widget* offerWidget_ = nullptr;
  Gtk::Button* seeAll_ = nullptr;
  SubscriptionEntryOptions* options_ = nullptr;
  async::Subscription guestWatch_, listWatch_, trialWatch_;
};

}  // namespace qv
