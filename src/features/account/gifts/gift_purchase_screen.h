#pragma once
// "Gift a subscription" at "/gifts/new": the buyer picks a plan, its period and, for a time
// plan, the devices, may add a recipient name and a message, sees the price the service quotes
// 300 ms after the last change, and pays from the balance (with bonuses where they complete
// it). The created gift turns the screen into the "Gift is ready" view with its card and link.
//
//   auto* screen = new GiftPurchaseScreen(container, {.close = [router] { router->pop(); },
//                                                     .push = [router](auto to) { router->push(to); }});
//
// A purchase that got no answer keeps its idempotency key and locks the form, so that the next
// press repeats the very same request; the reloaded gift list may show the gift bought meanwhile.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/stack.h>
#include <nlohmann/json.hpp>

#include "auth/controls/auth_text_field.h"
#include "features/account/gifts/gift_texts.h"
#include "features/account/gifts/gifts_api.h"
#include "features/billing/checkout/checkout_controls.h"
#include "features/billing/plans/plan_controls.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"
#include "service/models/subscriptions/subscription.h"
#include "service/models/subscriptions/subscription_answers.h"
#include "shell/l10n/idempotency.h"
#include "ui/kit/limited_text_field.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/titled_scroll_column.h"
#include "ui/kit/value_controls.h"

namespace qv {

class AppL;

inline constexpr std::chrono::milliseconds kGiftQuoteDelay{300};
inline constexpr std::size_t kGiftRecipientMaxLength = 32;
inline constexpr std::size_t kGiftMessageMaxLength = 128;

// The payload the purchase key is held for: the six values of the request.
using GiftPurchasePayload = nlohmann::json;

// The devices a family starts at: its default when above 0, else its minimum, kept within its
// bounds.
std::int64_t initialGiftDevices(const Tariff& tariff);

// After a purchase whose answer was lost: the first gift of the reloaded list that was not
// known before, is of the family and is not activated. Without known ids the list is only
// asked again.
async::Future<std::optional<GiftInfo>> findLateGift(state::ProviderContainer& container,
                                                    std::optional<std::vector<std::int64_t>> knownIds,
                                                    std::int64_t tariffId);

struct GiftPurchaseState {
  std::optional<Tariff> selectedTariff;
  std::optional<PricingPlan> selectedPlan;
  std::int64_t devicesCount = 1;
  bool busy = false;
  bool purchaseAmbiguous = false;
  // Shared with a purchase in flight, which may outlive the screen.
  std::shared_ptr<IdempotencyKeyHolder<GiftPurchasePayload>> keyHolder =
      std::make_shared<IdempotencyKeyHolder<GiftPurchasePayload>>();
  bool useBonus = false;
  std::optional<GiftInfo> result;
  std::optional<std::string> errorText;
  async::Timer quoteTimer;
  std::optional<CalculatePriceResponse> quote;
  bool quoteLoading = false;
  int quoteRequestCount = 0;
};

// The gift as the recipient will see it: the brand line with the code, the name, the title
// and the message signed by the sender.
class GiftCardPreview : public GradientCard {
 public:
  GiftCardPreview(const AppL& l10n, const GiftInfo& gift, const std::optional<std::string>& senderName);
  std::optional<std::string> recipient() const;
  const std::string& title() const { return title_->plainText(); }
  std::optional<std::string> message() const;
  std::optional<std::string> signature() const;

 private:
  GiftCardPreview(const AppL& l10n, const GiftInfo& gift, const std::optional<std::string>& senderName, Gtk::Box* column);
  PaletteLabel* recipient_ = nullptr;
  PaletteLabel* title_ = nullptr;
  PaletteLabel* message_ = nullptr;
  PaletteLabel* signature_ = nullptr;
};

class GiftReadyView : public Gtk::Box {
 public:
  GiftReadyView(const AppL& l10n, const GiftInfo& gift, const std::optional<std::string>& senderName,
                const std::string& link, std::function<void()> done);
  GiftCardPreview& preview() { return *preview_; }
  CopyableValueField& linkField() { return *link_; }
  SecondaryButton& doneButton() { return *done_; }
  PrimaryButton& shareButton() { return *share_; }

 private:
  GiftCardPreview* preview_ = nullptr;
  CopyableValueField* link_ = nullptr;
  SecondaryButton* done_ = nullptr;
  PrimaryButton* share_ = nullptr;
};

// The gift's message: its label over a field of one to three lines, the rest scrolling.
class GiftMessageField : public Gtk::Box {
 public:
  explicit GiftMessageField(const std::string& label);
  std::string text() const { return field_.text(); }
  void setText(const std::string& text) { field_.setText(text); }
  void setEnabled(bool enabled) { field_.setEnabled(enabled); }
  LimitedTextField& field() { return field_; }

 private:
  PaletteLabel label_;
  LimitedTextField field_;
};

// The form's scrolling part: plans, devices, period, the two fields and the error.
class GiftPurchaseForm : public Gtk::Box {
 public:
  enum class Plans { loading, failed, unavailable, choice };
  GiftPurchaseForm(const GiftTexts& texts, std::function<void()> edited);
  Plans plans() const { return plans_; }
  void showPlans(Plans plans, std::exception_ptr error, std::function<void()> retry);
  PlanPicker& picker() { return picker_; }
  DeviceCountStepper& stepper() { return stepper_; }
  TrafficPeriodPicker& periods() { return periods_; }
  AuthTextField& recipient() { return recipient_; }
  GiftMessageField& message() { return message_; }
  PaletteLabel& error() { return error_; }
  Gtk::Widget* status() const { return status_; }

 private:
  Plans plans_ = Plans::loading;
  bool shown_ = false;
  Gtk::Box planSection_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Widget* status_ = nullptr;
  PlanPicker picker_;
  DeviceCountStepper stepper_;
  TrafficPeriodPicker periods_;
  AuthTextField recipient_;
  GiftMessageField message_;
  PaletteLabel error_;
};

class GiftPurchaseScreen : public Gtk::Box {
 public:
  struct Navigation {
    std::function<void()> close;                     // back to where it was opened from
    std::function<void(const std::string&)> push;    // another page over this one
  };
  GiftPurchaseScreen(state::ProviderContainer& container, Navigation navigation);
  ~GiftPurchaseScreen() override;

  // The screen's operations.
  void autoSelectGiftTariff();
  void selectGiftTariff(const Tariff& tariff);
  void selectGiftPlan(const PricingPlan& plan);
  void setGiftDevices(std::int64_t count);
  void scheduleGiftQuote();
  async::Future<void> fetchGiftQuote();
  void submitGiftPurchase();

  const GiftPurchaseState& state() const { return state_; }
  std::optional<double> price() const;
  bool locked() const { return state_.busy || state_.purchaseAmbiguous; }
  bool isShort() const;
  bool canPay() const;

  PaletteLabel& titleLabel() { return page_.title(); }
  GiftPurchaseForm& form() { return *form_; }
  ApplyBonusesCard& bonuses() { return *bonuses_; }
  const std::string& totalText() const { return total_.plainText(); }
  const std::string& balanceText() const { return balance_.plainText(); }
  PaletteLabel& shortLine() { return short_; }
  PrimaryButton& payButton() { return pay_; }
  PrimaryButton& topUpButton() { return topUp_; }
  GiftReadyView* readyView() const { return ready_; }
  BusySheetGuard& guard() { return guard_; }
  async::Future<void> lastPurchase() const { return purchase_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  async::Future<void> purchase();
  void onTariffs();
  std::vector<Tariff> giftTariffs() const;
  void refresh();
  void showResult();
  bool mounted() const { return alive_.isAlive(); }

  state::ProviderContainer& container_;
  Navigation navigation_;
  GiftPurchaseState state_;
  const AppL* l10n_ = nullptr;
  bool autoSelectQueued_ = false;

  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 0};
  BusySheetGuard guard_{body_};
  TitledScrollColumn page_{12};
  GiftPurchaseForm* form_ = nullptr;
  Gtk::Box panel_{Gtk::ORIENTATION_VERTICAL, 8};
  ApplyBonusesCard* bonuses_ = nullptr;
  Gtk::Box totals_{Gtk::ORIENTATION_HORIZONTAL, 8};
  PaletteLabel total_;
  PaletteLabel balance_;
  PaletteLabel short_;
  PrimaryButton pay_;
  PrimaryButton topUp_;
  GiftReadyView* ready_ = nullptr;

  async::Subscription tariffsWatch_, walletWatch_;
  async::Future<void> purchase_ = async::makeReady();
  async::AliveToken alive_;
};

}  // namespace qv
