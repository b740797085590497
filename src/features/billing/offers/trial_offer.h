#pragma once
// The account's one free trial: whether it may still take it (trialStatusProvider), the card
// that offers it, and the activation behind the card's button.
//
//   auto trial = container.read(trialStatusProvider);            // AsyncValue<TrialStatus>
//   auto* card = Gtk::manage(new TrialOfferCard(container, trial.value()));
//   auto activating = runTrialActivation(*card, container);      // one request however often tapped

#include <optional>
#include <string>

#include <gtkmm/box.h>

#include "features/billing/offers/offer_controls.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/models/subscriptions/subscription_answers.h"
#include "shell/l10n/app_l.h"

namespace qv {

class TrialStatusNotifier : public state::AsyncNotifier<TrialStatus> {
 public:
  async::Future<TrialStatus> build() override;
};
// Fetched when first watched and again after each invalidation; an error is an ApiException.
extern const state::AsyncNotifierProvider<TrialStatusNotifier> trialStatusProvider;

// "24 hours free" for a day or less (or no length), else "N days free" by the language's plurals.
std::string trialLengthText(const AppL& texts, std::optional<std::int64_t> days);
// "1 device", "Up to 3 devices" without a positive count, else "Up to N devices".
std::string trialDevicesText(const AppL& texts, std::optional<std::int64_t> devices);

struct TrialOfferCardState {
  bool busy = false;  // an activation is running
};

class TrialOfferCard : public Gtk::Box {
 public:
  TrialOfferCard(state::ProviderContainer& container, std::optional<TrialStatus> status);
  ~TrialOfferCard() override;

  TrialOfferCardState& cardState() { return state_; }
  void setBusy(bool busy);
  async::AliveHandle alive() const { return alive_.handle(); }
  PillButton* activateButton() const { return activate_; }
  const std::string& lengthText() const { return length_; }
  const std::vector<std::string>& checkLines() const { return lines_; }
  // The last activation a tap started (it outlives the card).
  static std::optional<async::Future<void>>& lastActivation();

 private:
  void build();

  state::ProviderContainer* container_;
  std::optional<TrialStatus> status_;
  TrialOfferCardState state_;
  PillButton* activate_ = nullptr;
  std::string length_;
  std::vector<std::string> lines_;
  async::AliveToken alive_;
};

// Nothing while busy; the activation, its toast, and the list and status read again after one.
async::Future<void> runTrialActivation(TrialOfferCard& card, state::ProviderContainer& container);

}  // namespace qv
