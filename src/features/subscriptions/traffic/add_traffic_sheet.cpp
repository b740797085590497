/*
 * Lets the user pick a traffic pack for a subscription, see its price and pay for it. Taps,
 * quotes, wallet changes and the purchase write into one state object and ask for a refresh, which
 * on the next idle redraws the sheet from that state. Choosing a pack starts a short timer, then a
 * price request whose answer is kept by pack id. The purchase works on copies and the container,
 * since it may outlive the sheet; code resumed after a wait checks the alive token before it
 * touches the sheet.
 */
#include "features/subscriptions/traffic/add_traffic_sheet.h"

#include <glibmm/main.h>

#include "features/account/wallet/wallet_balances.h"
#include "features/billing/checkout/external_payment_hooks.h"
#include "features/billing/checkout/purchase_presenting.h"
#include "features/billing/purchase/purchase_money.h"
#include "features/billing/renewal/renew_requests.h"
#include "features/billing/renewal/renew_rules.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "shell/l10n/idempotency.h"
#include "ui/kit/mono_caption.h"

namespace qv {

namespace {

std::string rubles(double amount) { return formatMoneyShort(amount) + " ₽"; }

// Walks over a copy of the child list, so removing inside the loop is fine. A managed child has no
// owner once it is removed, hence the delete. Pointers kept to such children dangle afterwards:
// refresh() clears packRows_ and priceCard_ right after its calls.
void clearBox(Gtk::Box& box) {
  for (Gtk::Widget* child : box.get_children()) {
    box.remove(*child);
    delete child;
  }
}

// The pack's wallet purchase, by value: the run may outlive the sheet.
async::Future<std::string> addTrafficFromWallet(state::ProviderContainer* container, std::int64_t subscriptionId,
                                                std::int64_t packId, bool useBonus, std::string key,
                                                std::shared_ptr<const AppL> table) {
  auto waiting = container->read(subscriptionsApiProvider.future());
  std::shared_ptr<SubscriptionsApi> api = co_await waiting;
  auto adding = addTrafficRequest(*api, subscriptionId, packId, useBonus, std::move(key));
  const AddTrafficResponse response = co_await adding;
  // A refusal leaves as an exception, so the text below is made only for a pack that was really
  // added.
  if (!response.success) throwRefusal(response.message, *table);
  const TrafficTexts& t = trafficTexts.pick(*table);
  // The service may leave out the new limit; then the plain text is returned. With 150 the number
  // goes between the prefix and the suffix.
  if (!response.newTrafficLimitGb) co_return std::string(t.added);
  co_return std::string(t.addedPrefix) + std::to_string(*response.newTrafficLimitGb) + std::string(t.addedSuffix);
}

}  // namespace

TrafficPriceCard::TrafficPriceCard(const TrafficTexts& t, const PricingPlan& pack,
                                   const std::optional<CalculatePriceResponse>& quote,
                                   std::optional<std::int64_t> lastDiscountPercent, double price, double balance,
                                   BonusSplit split, bool quoting)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("TrafficPriceCard");
  std::vector<Gtk::Widget*> lines;
  auto add = [&](SummaryRowContent content) {
    auto* row = Gtk::manage(new SummaryRow(std::move(content)));
    rows_.push_back(row);
    lines.push_back(row);
  };
  add({.label = std::string(t.basePrice), .value = rubles(pack.price)});
  // With a quote the discount is the service's own figure, or 0 if it names none. Without one it
  // is worked out from the local price: a pack of 300 at 240 gives 60.
  const double discount = quote ? quote->discountAmount.value_or(0) : pack.price - price;
  // The percent falls back to that of the last quote received, then to 0.
  const std::int64_t percent = quote && quote->discountPercent ? *quote->discountPercent : lastDiscountPercent.value_or(0);
  // No row for a zero discount, nor for a negative one when the price lies above the base price.
  if (discount > 0) {
    add({.label = std::string(t.discount) + std::to_string(percent) + "%",
         .value = "-" + rubles(discount),
         .valueColour = &AppPalette::inverseFill});
  }
  lines.push_back(Gtk::manage(new SummaryDivider()));
  // The total loses its emphasis in one case, when the balance is above zero but short of its
  // share. With a share of 200, a balance of 50 gives a plain total, while 0 or 250 gives an
  // emphasised one.
  add({.label = std::string(t.total), .value = rubles(price), .emphasised = balance >= split.payFromBalance || balance <= 0});
  lines.push_back(Gtk::manage(new PaymentSummary(price, balance, split)));
  // Without a running quote progress_ stays null.
  if (quoting) {
    progress_ = Gtk::manage(new QuoteProgressBar());
    progress_->set_margin_top(8);
    lines.push_back(progress_);
  }
  pack_start(*Gtk::manage(new InfoPanel(lines)), Gtk::PACK_SHRINK);
  show_all();
}

AddTrafficSheet::AddTrafficSheet(state::ProviderContainer& container, Subscription subscription, ModalCloser<bool> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      subscription_(std::move(subscription)),
      close_(std::move(close)) {
  set_name("AddTrafficSheet");
  walletWatch_ = container_.listen(walletBalancesProvider, [this](const WalletBalances&) { scheduleRefresh(); });
  state_.selectedPack = preselectedPack(subscription_);
  if (state_.selectedPack) scheduleTrafficQuote();
  // No widgets exist yet: the first refresh builds them on idle, as the texts are looked up
  // through the sheet and it has no parent during construction.
  scheduleRefresh();
}

AddTrafficSheet::~AddTrafficSheet() {
  // Turns off the handles held by pending idles, the timer and running requests, whose callbacks
  // capture `this`.
  alive_.invalidate();
  state_.quoteTimer.cancel();
}

const TrafficTexts& AddTrafficSheet::texts() const { return trafficTexts.pick(findAppLOf(*this)); }

// Gives 0 when no pack is chosen.
double AddTrafficSheet::selectedPrice() const {
  return state_.selectedPack ? trafficPackPrice(state_, *state_.selectedPack) : 0;
}

void AddTrafficSheet::selectPack(const PricingPlan& pack) {
  // A tap on the chosen pack would otherwise cancel and restart its quote timer, and a locked
  // sheet must keep the pack that is being paid for.
  if (isPurchaseSheetLocked(state_) || (state_.selectedPack && state_.selectedPack->id == pack.id)) return;
  state_.selectedPack = pack;
  scheduleTrafficQuote();
  scheduleRefresh();
}

void AddTrafficSheet::scheduleTrafficQuote() {
  // Dropping the earlier timer means that quick taps on three packs within the delay lead to one
  // request, for the last of them.
  state_.quoteTimer.cancel();
  auto alive = alive_.handle();
  state_.quoteTimer = async::Timer::oneShot(kTrafficQuoteDelay, [this, alive] {
    if (!alive) return;
    quoteTrafficPack().detach();
    // quoteTrafficPack() may return early without a refresh, for instance when there is no tariff
    // id. This one then finds the timer spent and frees the pay button.
    scheduleRefresh();
  });
}

async::Future<void> AddTrafficSheet::quoteTrafficPack() {
  // The id inside the tariff details wins over the bare one; with neither there is nothing to ask,
  // and the local price stays.
  const std::optional<std::int64_t> tariffId =
      subscription_.tariffInfo ? std::optional(subscription_.tariffInfo->id) : subscription_.tariffId;
  if (!state_.selectedPack || !tariffId) co_return;
  const std::int64_t packId = state_.selectedPack->id;
  // An answer is kept for the life of the sheet, so going back to a pack does not ask again.
  if (state_.quotes.contains(packId)) co_return;
  auto alive = alive_.handle();
  // Marks the request as running, which shows the progress bar in the price card and holds the pay
  // button.
  state_.quotingPackId = packId;
  scheduleRefresh();
  state::ProviderContainer* container = &container_;
  const std::int64_t subscriptionId = subscription_.id;
  std::optional<CalculatePriceResponse> reply;
  std::exception_ptr otherFailure;
  try {
    auto waiting = container->read(subscriptionsApiProvider.future());
    std::shared_ptr<SubscriptionsApi> api = co_await waiting;
    auto quoting = api->calculatePrice(*tariffId, packId, std::nullopt, subscriptionId);
    reply = co_await quoting;
  } catch (const ApiException&) {
    // The pack keeps its local price; no retry is offered.
  } catch (...) {
    otherFailure = std::current_exception();
  }
  if (alive) {
    if (reply) {
      // Kept apart from the quotes because the card of a pack without its own quote shows this
      // percent.
      state_.lastDiscountPercent = reply->discountPercent;
      state_.quotes.insert_or_assign(packId, std::move(*reply));
    }
    // Another pack's request may have started meanwhile. If pack A's answer comes while B is being
    // asked, the mark belongs to B and must stay, or B's button would open too early.
    if (state_.quotingPackId == packId) state_.quotingPackId.reset();
    scheduleRefresh();
  }
  // Thrown again only after the mark is cleared, so an unexpected failure does not leave the
  // button waiting.
  if (otherFailure) std::rethrow_exception(otherFailure);
}

void AddTrafficSheet::setBusy(bool busy) {
  state_.busy = busy;
  // A new attempt removes the message of the last one; the end of an attempt leaves the text as it
  // is.
  if (busy) state_.errorText.reset();
  // The guard widget does not exist until the first refresh has built the sheet.
  if (busyGuard_) busyGuard_->setBusy(busy);
  scheduleRefresh();
}

void AddTrafficSheet::buyTrafficPack() {
  // runPurchaseOfPack() reads the chosen pack without a check of its own, so this one is its
  // precondition.
  if (!state_.selectedPack) return;
  purchase_ = runPurchaseOfPack();
  purchase_.detach();
}

async::Future<void> AddTrafficSheet::runPurchaseOfPack() {
  auto alive = alive_.handle();
  const AppL& l10n = appLOf(*this);
  // The table from appLOf() is reached through the widget; this shared copy keeps the texts alive
  // for a purchase that ends after the sheet.
  std::shared_ptr<const AppL> table = loadAppL(l10n.localeName());
  // Price and wallet are read once here, so a quote or a balance arriving during the purchase does
  // not change what this run works with.
  const double price = selectedPrice();
  const WalletBalances wallet = container_.read(walletBalancesProvider);
  const std::int64_t subscriptionId = subscription_.id, packId = state_.selectedPack->id;
  const PurchaseTarget target{.purpose = PaymentPurpose::addTraffic, .subscriptionId = subscriptionId, .pricingPlanId = packId};
  state::ProviderContainer* container = &container_;
  // Captures by copy and names no member, so the closure does not hold `this`. The bonus flag
  // comes in as an argument, and the key is asked for with a payload that contains it together
  // with the pack.
  DoPurchase doPurchase = [=](bool bonus, IdempotencyKeyHolder<WalletPurchasePayload>& holder) {
    const WalletPurchasePayload payload{{"pricing_plan_id", packId}, {"use_bonus", bonus}};
    return addTrafficFromWallet(container, subscriptionId, packId, bonus, idempotencyKeyFor(holder, payload), table);
  };
  // The busy callback touches the sheet and is wrapped in the alive guard. The reload callback
  // needs only the container, so the list can be refreshed even after the sheet has closed.
  auto running = runPurchase(
      state_.guard, target, l10n, alive.guard([this](bool busy) { setBusy(busy); }),
      [container] { container->read(subscriptionsProvider.notifier())->reloadSubscriptions().detach(); }, doPurchase,
      price, state_.useBonus, wallet, externalPaymentHooksFor(*this, container_));
  const PurchaseOutcome outcome = co_await running;
  if (!alive) co_return;
  // The outcome either puts its text into the sheet as an error, which keeps the sheet open, or
  // closes it with true.
  presentPurchaseOutcome(
      *this, outcome,
      [this](std::string text) {
        state_.errorText = std::move(text);
        scheduleRefresh();
      },
      [this] { close_(true); });
}

void AddTrafficSheet::scheduleRefresh() {
  // Several changes before the next idle share one rebuild.
  if (refreshPending_) return;
  refreshPending_ = true;
  auto alive = alive_.handle();
  // On the next idle: a change often comes from a press on a control that the rebuild replaces.
  Glib::signal_idle().connect_once([this, alive] {
    if (!alive) return;
    // Reset before refresh(), so a change made during the rebuild can ask for another one.
    refreshPending_ = false;
    refresh();
  });
}

// Runs once, from the first refresh(). It creates the lasting widgets, mostly empty; texts, prices
// and visibility are filled in by the refresh that follows.
void AddTrafficSheet::build() {
  const TrafficTexts& t = texts();
  // Closing by the header gives no value, which tells the caller that nothing was bought; while a
  // purchase runs it does nothing.
  header_ = Gtk::manage(new SheetHeader(std::string(t.title), [this] {
    if (!state_.busy) close_(std::nullopt);
  }));
  column_.pack_start(*header_, Gtk::PACK_SHRINK);
  noPacks_ = Gtk::manage(new PaletteLabel(std::string(t.noPacks), {.size = 14, .colour = &AppPalette::textSecondary}));
  noPacks_->set_margin_top(24);
  noPacks_->set_margin_bottom(24);
  noPacks_->set_line_wrap(true);
  // Keeps the show_all at the end of this method from revealing it, since refresh() decides
  // whether it is seen. The error, the pay button and the new limit are flagged for the same
  // reason.
  noPacks_->set_no_show_all(true);
  column_.pack_start(*noPacks_, Gtk::PACK_SHRINK);
  packs_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  priceHolder_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  priceHolder_->set_margin_top(8);
  // The zeros hold the place until refresh() passes the real price and balances to update().
  bonuses_ = Gtk::manage(new ApplyBonusesCard(0, 0, 0, false, {}));
  bonuses_->set_margin_top(12);
  scroll_ = Gtk::manage(new SheetScrollBody({packs_, priceHolder_, bonuses_}));
  // The dialog's frame already holds the sheet's insets.
  scroll_->column().set_margin_start(0);
  scroll_->column().set_margin_end(0);
  scroll_->column().set_margin_bottom(0);
  scroll_->set_no_show_all(true);
  column_.pack_start(*scroll_, Gtk::PACK_EXPAND_WIDGET);
  error_ = Gtk::manage(new PaletteLabel("", {.size = 13, .colour = &AppPalette::danger}));
  error_->set_name("TrafficError");
  error_->set_line_wrap(true);
  error_->set_xalign(0);
  error_->set_margin_top(12);
  error_->set_no_show_all(true);
  column_.pack_start(*error_, Gtk::PACK_SHRINK);
  pay_ = Gtk::manage(new PrimaryButton("", [this] { buyTrafficPack(); }));
  pay_->set_name("TrafficPay");
  pay_->set_margin_top(16);
  pay_->set_no_show_all(true);
  column_.pack_start(*pay_, Gtk::PACK_SHRINK);
  newLimit_ = Gtk::manage(new PaletteLabel("", {.size = 12.5, .colour = &AppPalette::textMuted}));
  newLimit_->set_name("TrafficNewLimit");
  newLimit_->set_halign(Gtk::ALIGN_CENTER);
  newLimit_->set_margin_top(10);
  newLimit_->set_no_show_all(true);
  column_.pack_start(*newLimit_, Gtk::PACK_SHRINK);
  auto* frame = Gtk::manage(new SheetFrame(column_));
  busyGuard_ = Gtk::manage(new BusySheetGuard(*frame, state_.busy));
  pack_start(*busyGuard_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

void AddTrafficSheet::refresh() {
  if (header_ == nullptr) build();
  const TrafficTexts& t = texts();
  header_->closeButton().set_sensitive(!state_.busy);
  const auto packs = trafficPacks(subscription_);
  // Without packs just the header and the notice remain. The early return also skips the pay
  // logic, which has nothing to price.
  if (packs.empty()) {
    noPacks_->set_visible(true);
    scroll_->set_visible(false);
    pay_->set_visible(false);
    newLimit_->set_visible(false);
    error_->set_visible(false);
    return;
  }
  scroll_->set_visible(true);
  scroll_->show_all();
  const bool locked = isPurchaseSheetLocked(state_);
  clearBox(*packs_);
  // The old rows have just been deleted, so their pointers must go as well.
  packRows_.clear();
  auto* caption = Gtk::manage(new MonoCaption(std::string(t.choosePlan), &AppPalette::textMuted, 11.5));
  caption->set_xalign(0);
  packs_->pack_start(*caption, Gtk::PACK_SHRINK);
  for (const PricingPlan& pack : packs) {
    const double price = trafficPackPrice(state_, pack);
    // The tap handler holds its own copy of the pack, because the list it comes from is local to
    // this method and the row outlives it.
    auto* row = Gtk::manage(new OptionRow(
        {.title = std::to_string(pack.trafficLimitGb.value_or(0)) + std::string(t.gigabytes),
         .subtitle = trafficPackSubtitle(t.perGigabyte, pack, price),
         .trailing = rubles(price),
         .selected = state_.selectedPack && pack.id == state_.selectedPack->id},
        // A row without an action is the kit's disabled one.
        locked ? std::function<void()>{} : std::function<void()>([this, pack] { selectPack(pack); })));
    packRows_.push_back(row);
    packs_->pack_start(*row, Gtk::PACK_SHRINK);
  }
  packs_->show_all();

  clearBox(*priceHolder_);
  priceCard_ = nullptr;
  const WalletBalances wallet = container_.read(walletBalancesProvider);
  const double price = selectedPrice();
  if (state_.selectedPack) {
    const PricingPlan& pack = *state_.selectedPack;
    const auto quote = state_.quotes.find(pack.id);
    priceCard_ = Gtk::manage(new TrafficPriceCard(
        t, pack, quote != state_.quotes.end() ? std::optional(quote->second) : std::nullopt, state_.lastDiscountPercent,
        price, wallet.balance, splitPriceWithBonuses(state_.useBonus, wallet.balance, wallet.bonus, price),
        state_.quotingPackId == pack.id));
    priceHolder_->pack_start(*priceCard_, Gtk::PACK_SHRINK);
    // Updated in place, unlike the rows and the price card, so the card survives the tap on its
    // own switch. Its action is set anew each time because locking takes it away.
    bonuses_->update(price, wallet.balance, wallet.bonus, state_.useBonus);
    bonuses_->setChangeAction(locked ? ApplyBonusesCard::ChangeAction{} : [this](bool on) {
      state_.useBonus = on;
      scheduleRefresh();
    });
  }
  bonuses_->set_visible(state_.selectedPack.has_value() && bonuses_->shown());

  error_->setText(state_.errorText.value_or(""));
  error_->set_visible(state_.errorText.has_value());
  // Packs may be on offer with none chosen; then there is nothing to pay for and no new limit to
  // announce.
  if (!state_.selectedPack) {
    pay_->set_visible(false);
    newLimit_->set_visible(false);
    return;
  }
  pay_->setLabel(payButtonLabel({t.buyWithBonuses, t.addFor, t.topUp}, price, wallet, state_.useBonus));
  // The price of a pack whose quote is still to come is only an estimate: the button waits.
  const std::int64_t packId = state_.selectedPack->id;
  // After a tap the timer is active, then the pack is marked as being quoted, then its quote is
  // stored: the button waits through the first two and opens at the third. If the service refuses
  // the quote, none of the three holds and the button opens with the local price.
  const bool quotePending =
      !state_.quotes.contains(packId) && (state_.quotingPackId == packId || state_.quoteTimer.isActive());
  pay_->setBusy(state_.busy || quotePending);
  pay_->set_visible(true);
  // May have no value, in which case the line is hidden instead of showing a made-up limit.
  const auto limit = trafficLimitAfterPack(subscription_, *state_.selectedPack);
  if (limit) newLimit_->setText(std::string(t.newLimitPrefix) + std::to_string(*limit) + std::string(t.newLimitSuffix));
  newLimit_->set_visible(limit.has_value());
}

// Completes with true after a purchase and with no value when the sheet is closed from its header.
// The container is captured by reference and must outlive the dialog; the subscription is copied.
async::Future<std::optional<bool>> showAddTrafficSheet(const Gtk::Widget& context, state::ProviderContainer& container,
                                                       Subscription subscription) {
  return showAppDialog<bool>(context, [&container, subscription](ModalCloser<bool> close) -> Gtk::Widget* {
    return Gtk::manage(new AddTrafficSheet(container, subscription, std::move(close)));
  });
}

}  // namespace qv
