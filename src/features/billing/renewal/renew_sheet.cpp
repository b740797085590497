/*
 * Draws the renewal sheet and takes a renewal from the choice of a plan to its payment. A choice
 * changes the sheet's state, starts a delayed price request and asks for a redraw; redraws are
 * gathered on the idle loop and rebuild the choices and the price card from the state, the wallet
 * and the loaded families. Paying copies the current choice, hands it to the shared purchase
 * routine and leaves its outcome to close the sheet or show an error. Requests and callbacks can
 * outlast the sheet, so they check a liveness handle before they touch it.
 */
#include "features/billing/renewal/renew_sheet.h"

#include <glibmm/main.h>

#include <chrono>
#include <exception>

#include "features/account/coupons/coupons_api.h"
#include "features/account/wallet/wallet_balances.h"
#include "features/account/wallet/wallet_refresh.h"
#include "features/billing/checkout/external_payment_hooks.h"
#include "features/billing/checkout/purchase_presenting.h"
#include "features/billing/plans/tariff_rules.h"
#include "features/billing/plans/tariffs_provider.h"
#include "features/billing/purchase/purchase_money.h"
#include "features/billing/renewal/renew_pricing.h"
#include "features/billing/renewal/renew_requests.h"
#include "features/subscriptions/api/subscriptions_api.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "shell/l10n/idempotency.h"
#include "shell/l10n/service_time.h"
#include "shell/log/app_log.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/wrap_box.h"

namespace qv {

namespace {

std::string rubles(double amount) { return formatMoneyShort(amount) + " ₽"; }

// The child list is a copy, so removing while looping does not disturb it. The delete ends the
// widget itself and not just its place in the box, so the caller must reset any member that still
// points to one.
void clearBox(Gtk::Box& box) {
  for (Gtk::Widget* child : box.get_children()) {
    box.remove(*child);
    delete child;
  }
}

// The renewal's wallet purchase, by value: the run may outlive the sheet.
async::Future<std::string> renewFromWallet(state::ProviderContainer* container, std::int64_t subscriptionId,
                                           std::int64_t planId, std::int64_t tariffId,
                                           std::optional<std::int64_t> devices, bool useBonus, std::string key,
                                           std::shared_ptr<const AppL> table, std::string renewed) {
  // Only the container is reached through a pointer and must outlive the run. The other arguments
  // live in the coroutine itself.
  auto waiting = container->read(subscriptionsApiProvider.future());
  std::shared_ptr<SubscriptionsApi> api = co_await waiting;
  auto renewing = renewRequest(*api, subscriptionId, planId, devices, tariffId, useBonus, std::move(key));
  const RenewSubscriptionResponse response = co_await renewing;
  // An answer can arrive without an exception and still be a refusal, so the success text is
  // returned only after this check.
  if (!response.success) throwRefusal(response.message, *table);
  co_return renewed;
}

}  // namespace

// ---- PriceBreakdownCard ----

PriceBreakdownCard::PriceBreakdownCard(const RenewTexts& t, Figures f) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("PriceBreakdownCard");
  // This list holds everything in display order, including the divider and the notice, while rows_
  // collects just the text rows.
  std::vector<Gtk::Widget*> lines;
  auto add = [&](SummaryRowContent content) {
    auto* row = Gtk::manage(new SummaryRow(std::move(content)));
    rows_.push_back(row);
    lines.push_back(row);
  };
  add({.label = std::string(t.basePrice), .value = rubles(f.quote ? f.quote->basePrice : f.plan.price)});
  // Without a quote the surcharge is what the devices added to the plan's price: 1030 − 1000 = 30.
  // Fewer devices than the base make it negative, and then both device rows are left out.
  const double surcharge = f.quote ? f.quote->deviceSurcharge : f.localPrice - f.plan.price;
  if (f.devicesCount && surcharge > 0) {
    add({.label = std::string(t.devicesOnPlan), .value = std::to_string(*f.devicesCount)});
    add({.label = std::string(t.deviceSurcharge), .value = "+" + rubles(surcharge)});
  }
  // The local discount is the gap between the price before and after it: 1030 − 927 = 103. The
  // percentage beside it comes from the quote if that names one, else from the last known
  // discount.
  const double discount = f.quote ? f.quote->discountAmount.value_or(0) : f.localPrice - f.price;
  const std::int64_t percent =
      f.quote && f.quote->discountPercent ? *f.quote->discountPercent : f.lastDiscountPercent.value_or(0);
  if (discount > 0) {
    add({.label = std::string(t.discount) + std::to_string(percent) + "%",
         .value = "-" + rubles(discount),
         .valueColour = &AppPalette::inverseFill});
  }
  lines.push_back(Gtk::manage(new SummaryDivider()));
  // The total stands out when the balance covers its part or when the wallet is empty. A wallet
  // that holds something but not enough leaves it plain.
  add({.label = std::string(t.total),
       .value = rubles(f.price),
       .emphasised = f.balance >= f.split.payFromBalance || f.balance <= 0});
  summary_ = Gtk::manage(new PaymentSummary(f.price, f.balance, f.split));
  lines.push_back(summary_);
  // The notice gives way to the progress bar while a quote is running, so the refresh button
  // cannot be pressed again in the meantime.
  if (f.onRefresh && !f.quoting) {
    auto* notice = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    notice->set_margin_top(8);
    auto* text = Gtk::manage(new PaletteLabel(std::string(t.fullPriceNotice), {.size = 12.5, .colour = &AppPalette::textMuted}));
    text->set_line_wrap(true);
    text->set_xalign(0);
    notice->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    refresh_ = Gtk::manage(new DialogActionButton(std::string(t.refresh), f.onRefresh));
    refresh_->set_valign(Gtk::ALIGN_CENTER);
    notice->pack_end(*refresh_, Gtk::PACK_SHRINK);
    lines.push_back(notice);
  }
  if (f.quoting) {
    progress_ = Gtk::manage(new QuoteProgressBar());
    progress_->set_margin_top(8);
    lines.push_back(progress_);
  }
  auto* panel = Gtk::manage(new InfoPanel(lines));
  pack_start(*panel, Gtk::PACK_SHRINK);
  show_all();
}

// ---- RenewSheet ----

RenewSheet::RenewSheet(state::ProviderContainer& container, Subscription subscription, ModalCloser<bool> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      subscription_(std::move(subscription)),
      close_(std::move(close)) {
  set_name("RenewSheet");
  // The listeners only ask for a redraw and leave the drawing to the idle loop, so several changes
  // in a row cost one rebuild.
  walletWatch_ = container_.listen(walletBalancesProvider, [this](const WalletBalances&) { scheduleRefresh(); });
  epochWatch_ = container_.listen(couponDiscountEpochProvider, [this](const int&) { onCouponApplied(); });
  // Only a trial chooses among the loaded families, so only a trial has to follow them. Any other
  // renewal stays in the subscription's own family and can select it at once.
  if (isTrialRenewal(subscription_)) {
    tariffsWatch_ = container_.listen(tariffsProvider, [this](const auto&) { scheduleRefresh(); });
  } else if (subscription_.tariffInfo) {
    selectRenewTariff(*subscription_.tariffInfo);
  }
  // This first request also builds the widgets, which do not exist until the redraw runs.
  scheduleRefresh();
}

RenewSheet::~RenewSheet() {
  // Handles given out earlier turn false here, which stops idle callbacks and resumed requests
  // from using the destroyed sheet.
  alive_.invalidate();
  state_.quoteTimer.cancel();
}

const RenewTexts& RenewSheet::texts() const { return renewTexts.pick(findAppLOf(*this)); }

std::vector<Tariff> RenewSheet::renewable() const {
  // Returning early here keeps an ordinary renewal from reading the family list at all.
  if (!isTrialRenewal(subscription_)) return renewableTariffs(subscription_, nullptr);
  const auto tariffs = container_.read(tariffsProvider);
  return renewableTariffs(subscription_, tariffs.hasValue() ? &tariffs.value() : nullptr);
}

double RenewSheet::selectedPrice() const {
  return state_.selectedPlan ? renewPlanPrice(state_, subscription_, *state_.selectedPlan) : 0;
}

void RenewSheet::selectRenewTariff(const Tariff& tariff) {
  state_.selectedTariff = tariff;
  if (tariff.pricingPlans.empty()) {
    state_.selectedPlan.reset();
    return;
  }
  // The first plan is only the fallback. With plans 41 and 42 and a subscription on 42, the loop
  // ends on 42.
  state_.selectedPlan = tariff.pricingPlans.front();
  for (const PricingPlan& p : tariff.pricingPlans) {
    if (subscription_.pricingPlanId && p.id == *subscription_.pricingPlanId) state_.selectedPlan = p;
  }
  scheduleRenewQuote();
  scheduleRefresh();
}

void RenewSheet::selectPlan(const PricingPlan& plan) {
  // Pressing the selected plan again must not restart the quote delay, which would hold the pay
  // button back for nothing.
  if (state_.selectedPlan && state_.selectedPlan->id == plan.id) return;
  state_.selectedPlan = plan;
  scheduleRenewQuote();
  scheduleRefresh();
}

void RenewSheet::scheduleRenewQuote() {
  // Each new choice drops the waiting timer, so clicking quickly through several plans sends a
  // request only for the one still selected 200 ms after the last click.
  state_.quoteTimer.cancel();
  auto alive = alive_.handle();
  state_.quoteTimer = async::Timer::oneShot(kRenewQuoteDelay, [this, alive] {
    if (!alive) return;
    quoteRenewPlan().detach();
    scheduleRefresh();
  });
}

async::Future<void> RenewSheet::quoteRenewPlan() {
  if (!state_.selectedPlan || !state_.selectedTariff) co_return;
  const std::int64_t planId = state_.selectedPlan->id;
  // A quote is kept per plan id until a coupon clears it, so going back to a plan sends no second
  // request. A failed plan is not stopped here and can be tried again.
  if (state_.quotes.contains(planId)) co_return;
  auto alive = alive_.handle();
  // The epoch and the ids are copied before the first wait, because the user may choose something
  // else or apply a coupon before the answer arrives.
  const int epoch = state_.quoteEpoch;
  const std::int64_t tariffId = state_.selectedTariff->id;
  const auto devices = renewDevicesCount(subscription_, state_.selectedTariff);
  const std::int64_t subscriptionId = subscription_.id;
  state_.quotingPlanId = planId;
  scheduleRefresh();
  state::ProviderContainer* container = &container_;
  // The result is only recorded inside the try block, so that success and both kinds of failure go
  // through the same clean-up below.
  std::optional<CalculatePriceResponse> reply;
  std::optional<std::string> apiFailure;
  std::exception_ptr otherFailure;
  try {
    auto waiting = container->read(subscriptionsApiProvider.future());
    std::shared_ptr<SubscriptionsApi> api = co_await waiting;
    auto quoting = api->calculatePrice(tariffId, planId, devices, subscriptionId);
    reply = co_await quoting;
  } catch (const ApiException& e) {
    apiFailure = e.message();
  } catch (...) {
    otherFailure = std::current_exception();
  }
  // The handle must be tested first, since reading the epoch already touches the sheet. An answer
  // from before a coupon has an old epoch and is dropped.
  if (alive && epoch == state_.quoteEpoch) {
    if (reply) {
      // The percentage must be read before the reply is moved from on the next line. It also
      // lowers the local estimates of plans without a quote: 10% learnt from one plan applies to
      // the others until their own quotes arrive. A reply without a percentage clears it.
      state_.lastDiscountPercent = reply->discountPercent;
      state_.quotes.insert_or_assign(planId, std::move(*reply));
      state_.failedQuotes.erase(planId);
    } else if (apiFailure) {
      state_.failedQuotes.insert(planId);
      appLogWrite("renew", "quote for plan " + std::to_string(planId) + " failed (" + *apiFailure +
                               ") — showing the local price", AppLogLevel::debug);
    }
    // By now another plan may be the one being quoted, and its mark must stay.
    if (state_.quotingPlanId == planId) state_.quotingPlanId.reset();
    scheduleRefresh();
  }
  // Rethrown last, so the progress mark is already cleared and the sheet does not keep waiting for
  // this quote.
  if (otherFailure) std::rethrow_exception(otherFailure);
}

void RenewSheet::onCouponApplied() {
  state_.quotes.clear();
  state_.failedQuotes.clear();
  // Replies still on their way carry the old epoch and will skip their clean-up, which is why the
  // progress mark is reset by hand below. The last known discount stays and serves the estimates
  // until a new quote replaces it.
  ++state_.quoteEpoch;
  state_.quotingPlanId.reset();
  scheduleRenewQuote();
  scheduleRefresh();
}

void RenewSheet::setBusy(bool busy) {
  state_.busy = busy;
  // The error goes away when a run starts but not when it ends, otherwise the end of a failed run
  // could wipe its own message.
  if (busy) state_.errorText.reset();
  // The guard widget is missing until the first redraw has built it.
  if (busyGuard_) busyGuard_->setBusy(busy);
  scheduleRefresh();
}

void RenewSheet::renewSubscription() {
  if (!state_.selectedPlan || !state_.selectedTariff) return;
  purchase_ = runRenewal();
  purchase_.detach();
}

async::Future<void> RenewSheet::runRenewal() {
  auto alive = alive_.handle();
  // Everything the purchase needs is read here, before the first wait, so later changes in the
  // sheet cannot mix two choices in one payment.
  const auto count = renewDevicesCount(subscription_, state_.selectedTariff);
  const double price = selectedPrice();
  const WalletBalances wallet = container_.read(walletBalancesProvider);
  const bool useBonus = state_.useBonus;
  const AppL& l10n = appLOf(*this);
  // The run gets its own shared table, because the one found through the widget is not held by it.
  std::shared_ptr<const AppL> table = loadAppL(l10n.localeName());
  const std::int64_t subscriptionId = subscription_.id, planId = state_.selectedPlan->id,
                     tariffId = state_.selectedTariff->id;
  const PurchaseTarget target{.purpose = PaymentPurpose::renewal,
                              .subscriptionId = subscriptionId,
                              .tariffId = tariffId,
                              .pricingPlanId = planId,
                              .devicesCount = count};
  state::ProviderContainer* container = &container_;
  const std::string renewed(renewTexts.pick(l10n).renewed);
  // The captures are copies and leave out the sheet itself, so the routine can call this after the
  // sheet has gone. Whether bonuses are used comes in as an argument and not from the captured
  // flag.
  DoPurchase doPurchase = [=](bool bonus, IdempotencyKeyHolder<WalletPurchasePayload>& holder) {
    // The key is requested for exactly these values, so a field that makes one purchase differ
    // from another belongs in here. A missing device count is written as null here, whereas the
    // request body leaves it out.
    const WalletPurchasePayload payload{{"pricing_plan_id", planId},
                                        {"tariff_id", tariffId},
                                        {"devices_count", count ? nlohmann::json(*count) : nlohmann::json(nullptr)},
                                        {"use_bonus", bonus}};
    return renewFromWallet(container, subscriptionId, planId, tariffId, count, bonus,
                           idempotencyKeyFor(holder, payload), table, renewed);
  };
  // The busy callback goes through the liveness guard because it changes the sheet. The reload
  // needs only the container, so the subscription list can be refreshed even when the sheet is
  // gone.
  auto running = runPurchase(
      state_.guard, target, l10n, alive.guard([this](bool busy) { setBusy(busy); }),
      [container] { container->read(subscriptionsProvider.notifier())->reloadSubscriptions().detach(); }, doPurchase,
      price, useBonus, wallet, externalPaymentHooksFor(*this, container_));
  const PurchaseOutcome outcome = co_await running;
  // The sheet may have been destroyed during the wait, and everything below uses it.
  if (!alive) co_return;
  presentPurchaseOutcome(
      *this, outcome,
      [this](std::string text) {
        state_.errorText = std::move(text);
        scheduleRefresh();
      },
      [this] { close_(true); });
}

void RenewSheet::scheduleRefresh() {
  // Further requests before the idle call are absorbed by the one already waiting.
  if (refreshPending_) return;
  refreshPending_ = true;
  auto alive = alive_.handle();
  // On the next idle: a change often comes from a press on a control that the rebuild replaces.
  Glib::signal_idle().connect_once([this, alive] {
    if (!alive) return;
    // Cleared before the redraw and not after it, so that a change made while redrawing can ask
    // for another one.
    refreshPending_ = false;
    refresh();
  });
}

void RenewSheet::ensureSelection() {
  const auto tariffs = renewable();
  // With nothing to choose from, for instance while a trial's families are loading, the selection
  // is left as it is.
  if (tariffs.empty()) return;
  bool known = false;
  // Families are compared by id, so a reloaded list keeps the user's choice as long as the family
  // is still in it.
  for (const Tariff& t : tariffs) known = known || (state_.selectedTariff && t.id == state_.selectedTariff->id);
  if (!known) {
    if (const auto preferred = preferredRenewTariff(tariffs)) {
      state_.selectedTariff = *preferred;
      state_.selectedPlan.reset();
      if (!preferred->pricingPlans.empty()) {
        state_.selectedPlan = preferred->pricingPlans.front();
        for (const PricingPlan& p : preferred->pricingPlans) {
          if (subscription_.pricingPlanId && p.id == *subscription_.pricingPlanId) state_.selectedPlan = p;
        }
        // No redraw is requested here, because this runs at the start of one and the body and
        // footer are drawn right after it.
        scheduleRenewQuote();
      }
    }
  }
}

void RenewSheet::refresh() {
  const RenewTexts& t = texts();
  if (header_ == nullptr) {
    // Built once under the sheet's language scope.
    header_ = Gtk::manage(new SheetHeader(std::string(t.title), [this] {
      // Closing by this button reports no result, while a finished purchase reports true. It does
      // nothing during a payment.
      if (!state_.busy) close_(std::nullopt);
    }));
    column_.pack_start(*header_, Gtk::PACK_SHRINK);
    auto* message = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    message->set_name("RenewMessage");
    message->set_margin_top(24);
    message->set_margin_bottom(24);
    // The spinner and the text share one place and are switched against each other. Leaving them
    // out of show_all keeps the call at the end of this block from revealing both.
    messageSpinner_ = Gtk::manage(new Spinner(20, 2));
    messageSpinner_->set_halign(Gtk::ALIGN_CENTER);
    messageSpinner_->set_no_show_all(true);
    messageText_ = Gtk::manage(new PaletteLabel("", {.size = 14, .colour = &AppPalette::textSecondary}));
    // The full width, centred within it: a wrapping label shrunk to its text clips the first glyph.
    messageText_->set_justify(Gtk::JUSTIFY_CENTER);
    messageText_->set_xalign(0.5);
    messageText_->set_line_wrap(true);
    messageText_->set_no_show_all(true);
    message->pack_start(*messageSpinner_, Gtk::PACK_SHRINK);
    message->pack_start(*messageText_, Gtk::PACK_SHRINK);
    message->set_no_show_all(true);
    message_ = message;
    column_.pack_start(*message_, Gtk::PACK_SHRINK);

    choice_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    priceHolder_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    priceHolder_->set_margin_top(8);
    // The bonus card and the promo part are made once and then updated, so what they hold survives
    // a redraw. The contents of choice_ and priceHolder_ are thrown away each time.
    bonuses_ = Gtk::manage(new ApplyBonusesCard(0, 0, 0, false, {}));
    bonuses_->set_margin_top(12);
    promo_ = Gtk::manage(new PromoCodeExpander(container_));
    promo_->set_margin_top(12);
    scroll_ = Gtk::manage(new SheetScrollBody({choice_, priceHolder_, bonuses_, promo_}));
    // The dialog's frame already holds the sheet's insets.
    scroll_->column().set_margin_start(0);
    scroll_->column().set_margin_end(0);
    scroll_->column().set_margin_bottom(0);
    scroll_->set_no_show_all(true);
    column_.pack_start(*scroll_, Gtk::PACK_EXPAND_WIDGET);

    error_ = Gtk::manage(new PaletteLabel("", {.size = 13, .colour = &AppPalette::danger}));
    error_->set_name("RenewError");
    error_->set_line_wrap(true);
    error_->set_xalign(0);
    error_->set_margin_top(12);
    error_->set_no_show_all(true);
    column_.pack_start(*error_, Gtk::PACK_SHRINK);
    // The label stays empty until the footer is updated, since it depends on the price and the
    // wallet.
    pay_ = Gtk::manage(new PrimaryButton("", [this] { renewSubscription(); }));
    pay_->set_name("RenewPay");
    pay_->set_margin_top(16);
    pay_->set_no_show_all(true);
    column_.pack_start(*pay_, Gtk::PACK_SHRINK);
    activeUntil_ = Gtk::manage(new PaletteLabel("", {.size = 12.5, .colour = &AppPalette::textMuted}));
    activeUntil_->set_name("RenewActiveUntil");
    activeUntil_->set_halign(Gtk::ALIGN_CENTER);
    activeUntil_->set_margin_top(10);
    activeUntil_->set_no_show_all(true);
    column_.pack_start(*activeUntil_, Gtk::PACK_SHRINK);

    auto* frame = Gtk::manage(new SheetFrame(column_));
    // The current busy flag is passed in because setBusy skips the guard as long as it does not
    // exist.
    busyGuard_ = Gtk::manage(new BusySheetGuard(*frame, state_.busy));
    pack_start(*busyGuard_, Gtk::PACK_EXPAND_WIDGET);
    show_all();
  }
  // Must come before the body and the footer, which both read the selection. A quote timer started
  // here also makes the pay button wait in this same redraw.
  ensureSelection();
  header_->closeButton().set_sensitive(!state_.busy);

  const auto tariffs = renewable();
  if (tariffs.empty()) {
    const bool trial = isTrialRenewal(subscription_);
    // Loading means that a trial's families have neither arrived nor failed. A failed request and
    // a list without a fitting family both end in the same message.
    const bool loading = trial && !container_.read(tariffsProvider).hasValue() && !container_.read(tariffsProvider).hasError();
    messageSpinner_->set_visible(loading);
    messageText_->set_visible(!loading);
    messageText_->setText(std::string(trial ? t.plansUnavailable : t.cannotRenew));
    message_->set_visible(true);
    message_->show_all();
    messageSpinner_->set_visible(loading);
    messageText_->set_visible(!loading);
    // Selection, error and payment are all hidden, so nothing can be bought while there is no
    // family to renew into.
    scroll_->set_visible(false);
    error_->set_visible(false);
    pay_->set_visible(false);
    activeUntil_->set_visible(false);
    return;
  }
  message_->set_visible(false);
  scroll_->set_visible(true);
  scroll_->show_all();
  rebuildBody();
  updateFooter();
}

void RenewSheet::rebuildBody() {
  const RenewTexts& t = texts();
  const AppL& l10n = appLOf(*this);
  // Read once for the whole rebuild, so all controls agree on whether they can be pressed.
  const bool locked = isRenewLocked(state_);
  const bool trial = isTrialRenewal(subscription_);
  const bool traffic = state_.selectedTariff && isTrafficBasedTariff(*state_.selectedTariff);
  // The clearing deletes the old widgets, so every member pointing into the box is reset before
  // the new ones are made.
  clearBox(*choice_);
  limitNote_ = nullptr;
  trialNote_ = nullptr;
  chips_.clear();
  planRows_.clear();

  const std::int64_t priced = renewPricedDevices(state_, subscription_);
  // The note appears only when a limit is scheduled and the priced count differs from the current
  // one, such as 3 against 4. An unknown current count is read as −1, so that a real count differs
  // from it.
  if (!trial && !traffic && subscription_.pendingDevicesCount && priced != subscription_.devicesCount.value_or(-1)) {
    limitNote_ = Gtk::manage(new NoteBox(std::string(t.lowersLimitPrefix) + devicesCountText(l10n, priced) +
                                         std::string(t.lowersLimitSuffix)));
    choice_->pack_start(*limitNote_, Gtk::PACK_SHRINK);
  }
  if (trial) {
    trialNote_ = Gtk::manage(new NoteBox(std::string(t.trialNote)));
    choice_->pack_start(*trialNote_, Gtk::PACK_SHRINK);
    const auto tariffs = renewable();
    // A single family needs no chips, because it is already selected.
    if (tariffs.size() >= 2) {
      auto* plansCaption = Gtk::manage(new MonoCaption(std::string(t.choosePlan), &AppPalette::textMuted, 11.5));
      plansCaption->set_xalign(0);
      plansCaption->set_margin_top(8);
      choice_->pack_start(*plansCaption, Gtk::PACK_SHRINK);
      auto* wrap = Gtk::manage(new WrapBox(8, 8));
      for (const Tariff& tariff : tariffs) {
        const bool selected = state_.selectedTariff && tariff.id == state_.selectedTariff->id;
        // A control without an action is the kit's disabled one.
        std::function<void()> tap;
        if (!locked) {
          // The lock is tested again at the press, since it can change between this rebuild and
          // the next. The family is captured by value because the list it comes from ends with
          // this method.
          tap = [this, tariff, selected] {
            if (!selected && !isRenewLocked(state_)) selectRenewTariff(tariff);
          };
        }
        auto* chip = Gtk::manage(new OptionChip(tariff.name, selected, std::move(tap)));
        chips_.push_back(chip);
        wrap->append(*chip);
      }
      choice_->pack_start(*wrap, Gtk::PACK_SHRINK);
    }
  }
  caption_ = Gtk::manage(
      new MonoCaption(std::string(traffic ? t.chooseTrafficPack : t.choosePeriod), &AppPalette::textMuted, 11.5));
  caption_->set_xalign(0);
  caption_->set_margin_top(8);
  choice_->pack_start(*caption_, Gtk::PACK_SHRINK);
  if (state_.selectedTariff) {
    for (const PricingPlan& plan : state_.selectedTariff->pricingPlans) {
      // Each row shows its own quote if there is one, else the estimate, so quoted and estimated
      // prices can stand side by side.
      const double price = renewPlanPrice(state_, subscription_, plan);
      const bool selected = state_.selectedPlan && plan.id == state_.selectedPlan->id;
      std::function<void()> tap;
      if (!locked) {
        // The plan is copied into the action because choosing it overwrites the state this loop
        // reads from.
        tap = [this, plan] {
          if (!isRenewLocked(state_)) selectPlan(plan);
        };
      }
      auto* row = Gtk::manage(new OptionRow({.title = renewPlanTitle(t, plan, traffic),
                                             .subtitle = renewPlanSubtitle(t, plan, price, traffic),
                                             .trailing = rubles(price),
                                             .selected = selected},
                                            std::move(tap)));
      planRows_.push_back(row);
      choice_->pack_start(*row, Gtk::PACK_SHRINK);
    }
  }
  choice_->show_all();

  clearBox(*priceHolder_);
  priceCard_ = nullptr;
  const WalletBalances wallet = container_.read(walletBalancesProvider);
  if (state_.selectedPlan) {
    const PricingPlan& plan = *state_.selectedPlan;
    const double price = selectedPrice();
    // Split from the same price the card and the button use, so their figures agree.
    const BonusSplit split = splitPriceWithBonuses(state_.useBonus, wallet.balance, wallet.bonus, price);
    const auto quote = state_.quotes.find(plan.id);
    // The card gets the local price before the discount as well as the final one, because without
    // a quote it works out the surcharge and the discount from the two.
    PriceBreakdownCard::Figures figures{
        .plan = plan,
        .quote = quote != state_.quotes.end() ? std::optional(quote->second) : std::nullopt,
        .devicesCount = renewDevicesCount(subscription_, state_.selectedTariff),
        .localPrice = planPriceForDevices(renewDevicesCount(subscription_, state_.selectedTariff), plan,
                                          state_.selectedTariff),
        .lastDiscountPercent = state_.lastDiscountPercent,
        .price = price,
        .balance = wallet.balance,
        .split = split,
        .quoting = state_.quotingPlanId == plan.id,
    };
    if (offersRenewRefresh(state_, plan)) {
      const std::int64_t planId = plan.id;
      figures.onRefresh = [this, planId] {
        // Without the failed mark the plan counts as waiting again, so the pay button is held back
        // until the new attempt ends.
        state_.failedQuotes.erase(planId);
        scheduleRenewQuote();
        scheduleRefresh();
      };
    }
    priceCard_ = Gtk::manage(new PriceBreakdownCard(t, std::move(figures)));
    priceHolder_->pack_start(*priceCard_, Gtk::PACK_SHRINK);
    bonuses_->update(price, wallet.balance, wallet.bonus, state_.useBonus);
    // This card outlives the rebuild, so its action has to be replaced each time; an empty one is
    // set while the choices are locked.
    bonuses_->setChangeAction(locked ? ApplyBonusesCard::ChangeAction{} : [this](bool on) {
      state_.useBonus = on;
      scheduleRefresh();
    });
  }
  priceHolder_->set_visible(state_.selectedPlan.has_value());
  // The card also has a say in whether it is shown, so a selected plan alone does not reveal it.
  bonuses_->set_visible(state_.selectedPlan.has_value() && bonuses_->shown());
  promo_->set_visible(state_.selectedPlan.has_value());
}

void RenewSheet::updateFooter() {
  const RenewTexts& t = texts();
  error_->setText(state_.errorText.value_or(""));
  error_->set_visible(state_.errorText.has_value());
  if (!state_.selectedPlan) {
    pay_->set_visible(false);
    activeUntil_->set_visible(false);
    return;
  }
  const WalletBalances wallet = container_.read(walletBalancesProvider);
  pay_->setLabel(payButtonLabel({t.renewWithBonuses, t.renewFor, t.topUp}, selectedPrice(), wallet, state_.useBonus));
  // The price of a plan whose quote is still to come is only an estimate: the button waits.
  const std::int64_t planId = state_.selectedPlan->id;
  // The timer counts as well as the request, because during the 200 ms delay no plan is marked as
  // being quoted yet. A failed quote ends the wait and lets the local price be paid.
  const bool quotePending = !state_.quotes.contains(planId) && !state_.failedQuotes.contains(planId) &&
                            (state_.quotingPlanId == planId || state_.quoteTimer.isActive());
  // One flag serves both waits, so a finished quote cannot release the button while a payment is
  // running.
  pay_->setBusy(state_.busy || quotePending);
  pay_->set_visible(true);
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         async::currentClock().now().time_since_epoch()).count();
  const auto until = renewActiveUntil(subscription_, state_.selectedTariff, *state_.selectedPlan, nowMs);
  // Without an end date the old text stays in the label, and the next line hides it.
  if (until) activeUntil_->setText(std::string(t.activeUntil) + serviceDateTimeText(*until, appLOf(*this).localeName()));
  activeUntil_->set_visible(until.has_value());
}

async::Future<std::optional<bool>> showRenewSheet(const Gtk::Widget& context, state::ProviderContainer& container,
                                                  Subscription subscription) {
  // The container is captured by reference and must outlive the dialog. The subscription is
  // copied, so reloading the list later does not change what an open sheet renews.
  return showAppDialog<bool>(context, [&container, subscription](ModalCloser<bool> close) -> Gtk::Widget* {
    return Gtk::manage(new RenewSheet(container, subscription, std::move(close)));
  });
}

}  // namespace qv
