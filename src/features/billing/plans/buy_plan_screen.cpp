/*
 * Runs the purchase screen from one state record: user choices and provider changes alter state_,
 * and refresh() pushes the whole of it into the widgets. Choices also go through scheduleQuote(),
 * whose timer starts recalcPrice(); the answer is stored with the number of the choice it was
 * asked for, and paying needs that number to be the latest. purchase() copies the choices, hands
 * them to the purchase routine and shows the outcome. Timers and coroutines can finish after the
 * widget is destroyed, so they hold a handle of alive_ and test it before touching members.
 */
#include "features/billing/plans/buy_plan_screen.h"

#include <gdkmm/cursor.h>
#include <glibmm/main.h>

#include <algorithm>

#include "features/account/coupons/coupons_api.h"
#include "features/account/wallet/wallet_balances.h"
#include "features/billing/checkout/external_payment_hooks.h"
#include "features/billing/checkout/purchase_presenting.h"
#include "features/billing/plans/tariff_rules.h"
#include "features/billing/plans/tariffs_provider.h"
#include "features/subscriptions/api/subscriptions_api.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "shell/log/record_log.h"
#include "ui/kit/fonts.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/status_views.h"

namespace qv {

namespace {

// Shows a part that hides itself from the window's show_all, with everything in it.
void showWhole(Gtk::Widget& widget) {
  // show_all() skips a widget whose no_show_all flag is set, even when called on that widget
  // itself, so the flag is lifted for the call. Setting it again keeps a parent's later show_all()
  // from revealing the part after it has been hidden.
  widget.set_no_show_all(false);
  widget.show_all();
  widget.set_no_show_all(true);
}

void clearBox(Gtk::Box& box) {
  // get_children() returns a separate vector, so removing children does not disturb the loop. The
  // widgets are destroyed here, so a caller must drop each pointer it holds to them.
  for (Gtk::Widget* child : box.get_children()) {
    box.remove(*child);
    delete child;
  }
}

// The wallet purchase: the service's refusal ("success": false) is a failure with its own text,
// never a subscription bought.
async::Future<std::string> createFromWallet(state::ProviderContainer* container, std::int64_t tariffId,
                                            std::int64_t planId, std::int64_t devices, bool useBonus, std::string key,
                                            std::string created) {
  // The arguments are taken by value because the coroutine outlives the call that started it. The
  // container is a bare pointer and has to outlive the request; the shared pointer below keeps the
  // API object alive while the answer is awaited.
  auto waiting = container->read(subscriptionsApiProvider.future());
  std::shared_ptr<SubscriptionsApi> api = co_await waiting;
  auto creating = api->createSubscription(tariffId, planId, devices, useBonus, std::move(key));
  const CreateSubscriptionResponse response = co_await creating;
  if (!response.success) throw ApiClientException(response.message, 200);
  co_return created;
}

}  // namespace

// ---- QuotePriceCard ----

QuotePriceCard::QuotePriceCard() : QuotePriceCard(Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0))) {}

// The public constructor creates the column and delegates here, because the base class needs the
// box before column_ can be initialised.
QuotePriceCard::QuotePriceCard(Gtk::Box* column) : SurfaceCard(*column), column_(column) { set_name("QuotePriceCard"); }

void QuotePriceCard::update(const std::optional<CalculatePriceResponse>& quote, double balance, const BonusSplit& split,
                            bool quoting) {
  clearBox(*column_);
  // clearBox() has just deleted the ring, and showsRing() reads this pointer. While a quote is
  // awaited, lines() is empty as well.
  ring_ = nullptr;
  lines_.clear();
  if (quoting || !quote) {
    // The old figures go while a new quote is on its way.
    ring_ = Gtk::manage(new Spinner(24, 2.5));
    ring_->set_halign(Gtk::ALIGN_CENTER);
    ring_->set_margin_top(18);
    ring_->set_margin_bottom(18);
    column_->pack_start(*ring_, Gtk::PACK_SHRINK);
    column_->show_all();
    return;
  }
  lines_ = quotePriceLines(plansTextsOf(*this), *quote, balance, split);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const QuoteLine& line = lines_[i];
    // The total is the last row, so the divider goes in just before it: with four rows, ahead of
    // index 3.
    if (i + 1 == lines_.size()) column_->pack_start(*Gtk::manage(new SummaryDivider()), Gtk::PACK_SHRINK);
    auto* row = Gtk::manage(new SummaryRow({.label = line.label,
                                            .value = line.value,
                                            .valueColour = line.discount ? std::optional<PaletteColour>(&AppPalette::inverseFill)
                                                                         : std::nullopt,
                                            .emphasised = line.emphasised}));
    column_->pack_start(*row, Gtk::PACK_SHRINK);
  }
  column_->pack_start(*Gtk::manage(new PaymentSummary(quotedTotal(*quote), balance, split)), Gtk::PACK_SHRINK);
  column_->show_all();
}

// ---- CheckoutBar ----

class CheckoutBar::Line : public Gtk::DrawingArea {
 public:
  Line() { set_size_request(-1, 1); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    setSourceArgb(cr, paletteOf(*this).border);
    cr->rectangle(0, 0, get_allocated_width(), 1);
    cr->fill();
    return true;
  }
};

CheckoutBar::CheckoutBar(std::function<void()> onPay)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      onPay_(std::move(onPay)),
      caption_("", {.size = kMonoCaptionSize, .weight = 500, .letterSpacing = 0.6, .colour = &AppPalette::textMuted,
                    .family = std::string(kMonoFontFamily)}),
      amountLabel_("", {.size = 26, .weight = 500, .letterSpacing = -0.52, .lineHeight = 1.0,
                        .family = std::string(kMonoFontFamily), .tabularFigures = true}),
      pay_("", [this] {
        // enabled_ is false until the first update(), so a press before then does nothing.
        if (enabled_ && onPay_) onPay_();
      }) {
  set_name("CheckoutBar");
  get_style_context()->add_class("qv-background");
  pack_start(*Gtk::manage(new Line()), Gtk::PACK_SHRINK);
  row_.set_margin_start(16);
  row_.set_margin_end(16);
  row_.set_margin_top(12);
  row_.set_margin_bottom(14);
  caption_.set_xalign(0);
  amountLabel_.set_xalign(0);
  amountBlock_.pack_start(caption_, Gtk::PACK_SHRINK);
  amountBlock_.pack_start(amountLabel_, Gtk::PACK_SHRINK);
  amountBlock_.set_valign(Gtk::ALIGN_CENTER);
  // Keeps the screen's show_all() from revealing an empty amount block; update() shows it once
  // there is an amount.
  amountBlock_.set_no_show_all(true);
  row_.pack_start(amountBlock_, Gtk::PACK_EXPAND_WIDGET);
  pay_.set_hexpand(false);
  pay_.set_size_request(160, -1);
  pay_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_end(pay_, Gtk::PACK_SHRINK);
  pack_start(row_, Gtk::PACK_SHRINK);
}

// Takes the complete state of the bar on each call, so a caller cannot change just one part.
// amount_ keeps the caption as given, which is why captionText() differs from the upper-cased text
// on display.
void CheckoutBar::update(const std::optional<CheckoutAmount>& amount, bool busy, bool enabled) {
  amount_ = amount;
  enabled_ = enabled;
  if (amount) {
    caption_.setText(upperCased(amount->label));
    amountLabel_.setText(formatMoneyShort(amount->amount) + "₽");
    showWhole(amountBlock_);
  } else {
    amountBlock_.hide();
  }
  pay_.setBusy(busy);
  // The action is removed while paying is not allowed, and it tests enabled_ again when pressed,
  // so the latest update() decides.
  pay_.setAction(enabled ? std::function<void()>([this] {
    if (enabled_ && onPay_) onPay_();
  })
                         : nullptr);
}

std::string CheckoutBar::captionText() const { return amount_ ? amount_->label : std::string(); }

void CheckoutBar::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  // The button starts with an empty label, and its text is looked up through the widget, so it is
  // set whenever the widget lands under another toplevel.
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  pay_.setLabel(std::string(plansTextsOf(*this).pay));
}

// ---- BuyPlanScreen ----

BuyPlanScreen::BuyPlanScreen(state::ProviderContainer& container, Navigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(container), navigation_(std::move(navigation)) {
  set_name("BuyPlanScreen");
  pack_start(page_, Gtk::PACK_EXPAND_WIDGET);
  bar_ = Gtk::manage(new CheckoutBar([this] { buyPlan(); }));
  pack_start(*bar_, Gtk::PACK_SHRINK);
  // The bar stays out of show_all() because rebuildBody() decides when it is visible.
  bar_->set_no_show_all(true);
  walletWatch_ = container_.listen(walletBalancesProvider, [this](const WalletBalances&) { refresh(); });
  subscriptionsWatch_ = container_.listen(subscriptionsProvider, [this](const auto&) {
    // Subscriptions affect which families are offered, so only the two bodies that depend on the
    // offer are worked out again. Loading and error follow from the tariffs alone.
    if (body_ == Body::choice || body_ == Body::unavailable) onTariffs();
  });
  epochWatch_ = container_.listen(couponDiscountEpochProvider, [this](const int&) { scheduleQuote(); });
  // This watch comes last because it fires at once: onTariffs() runs inside the constructor and
  // can reach rebuildBody(), which needs bar_ to exist.
  tariffsWatch_ = container_.listen(tariffsProvider, [this](const auto&) { onTariffs(); }, {.fireImmediately = true});
}

BuyPlanScreen::~BuyPlanScreen() {
  // Handles given to the timer, the idle callback and the coroutines turn false here, so whatever
  // is still pending leaves the members alone.
  alive_.invalidate();
  state_.quoteTimer.cancel();
}

std::vector<Tariff> BuyPlanScreen::offeredTariffs() const {
  const auto tariffs = const_cast<state::ProviderContainer&>(container_).read(tariffsProvider);
  // Without tariffs the offer is empty. Subscriptions that have not loaded count as no active
  // traffic subscription, so the offer can change once they arrive.
  if (!tariffs.hasValue()) return {};
  const auto subscriptions = const_cast<state::ProviderContainer&>(container_).read(subscriptionsProvider);
  const bool traffic = subscriptions.hasValue() && hasActiveTrafficSubscription(subscriptions.value());
  return qv::offeredTariffs(tariffs.value(), traffic);
}

bool BuyPlanScreen::purchaseLocked() const {
  return state_.guard->locksChoices(state_.busy);
}

bool BuyPlanScreen::payEnabled() const {
  // The last comparison also covers the delay before a request starts. After a change the counter
  // may stand at 5 while the quote belongs to 4: quoting is still false, yet paying must wait for
  // the new price.
  return !state_.busy && !state_.quoting && state_.selectedTariff && state_.selectedPlan && state_.quote &&
         state_.quotedFor == state_.quoteRequestCounter;
}

void BuyPlanScreen::onTariffs() {
  const auto tariffs = container_.read(tariffsProvider);
  Body body = Body::loading;
  // An error is tested first, so it wins over a value the provider may still hold.
  if (tariffs.hasError()) {
    body = Body::error;
  } else if (tariffs.hasValue()) {
    body = offeredTariffs().empty() ? Body::unavailable : Body::choice;
  }
  // The choice widgets are kept when the tariffs reload and the body stays the same, so refresh()
  // only updates them. An error is rebuilt each time, because its view is made from the current
  // error.
  if (body != body_ || body == Body::error || (body == Body::choice && !choice_)) {
    body_ = body;
    rebuildBody();
  }
  if (tariffs.hasData() && !state_.selectedTariff) autoSelectTariff();
  refresh();
}

void BuyPlanScreen::autoSelectTariff() {
  if (state_.selectedTariff) return;
  const auto first = autoSelectedTariff(offeredTariffs());
  // Goes through selectTariff(), so the automatic choice gets its defaults and its quote exactly
  // as a tapped one does.
  if (first) selectTariff(*first);
}

void BuyPlanScreen::rebuildBody() {
  Gtk::Box& content = page_.content();
  clearBox(content);
  // The widgets behind these pointers were destroyed by clearBox(). refresh() and the accessors
  // read the pointers, so each one is cleared before the new body is built.
  choice_ = nullptr;
  status_ = nullptr;
  picker_ = nullptr;
  stepper_ = nullptr;
  periods_ = nullptr;
  priceCard_ = nullptr;
  bonuses_ = nullptr;
  promo_ = nullptr;
  errorTap_ = nullptr;
  errorLabel_ = nullptr;
  switch (body_) {
    case Body::loading: {
      auto* ring = Gtk::manage(new Spinner(28, 3));
      ring->set_halign(Gtk::ALIGN_CENTER);
      ring->set_margin_top(120);
      status_ = ring;
      break;
    }
    case Body::error: {
      const auto tariffs = container_.read(tariffsProvider);
      // Retrying only invalidates the provider; the new body arrives through the tariffs watch.
      status_ = Gtk::manage(new ErrorRetryView(tariffs.error(), {.retry = [this] { container_.invalidate(tariffsProvider); }}));
      status_->set_margin_top(80);
      break;
    }
    case Body::unavailable: {
      auto* text = Gtk::manage(new PaletteLabel(std::string(plansTextsOf(*this).unavailable), {.size = 14, .colour = &AppPalette::textMuted}));
      text->set_halign(Gtk::ALIGN_CENTER);
      text->set_justify(Gtk::JUSTIFY_CENTER);
      text->set_line_wrap(true);
      text->set_margin_top(140);
      status_ = text;
      break;
    }
    case Body::choice: buildChoice(); break;
  }
  if (status_) content.pack_start(*status_, Gtk::PACK_SHRINK);
  content.show_all();
  if (body_ == Body::choice) {
    showWhole(*bar_);
  } else {
    bar_->hide();
  }
}

// Creates the widgets with placeholder values and no choice actions. refresh() has to follow,
// since it supplies their data, their callbacks and their visibility.
void BuyPlanScreen::buildChoice() {
  Gtk::Box& content = page_.content();
  choice_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  picker_ = Gtk::manage(new PlanPicker());
  stepper_ = Gtk::manage(new DeviceCountStepper());
  periods_ = Gtk::manage(new TrafficPeriodPicker());
  priceCard_ = Gtk::manage(new QuotePriceCard());
  bonuses_ = Gtk::manage(new ApplyBonusesCard(0, 0, 0, false, nullptr));
  promo_ = Gtk::manage(new PromoCodeExpander(container_));
  errorLabel_ = Gtk::manage(new PaletteLabel("", {.size = 13, .colour = &AppPalette::danger}));
  errorLabel_->set_line_wrap(true);
  errorLabel_->set_xalign(0);
  errorTap_ = Gtk::manage(new Gtk::EventBox());
  errorTap_->set_visible_window(false);
  errorTap_->add(*errorLabel_);
  errorTap_->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  errorTap_->signal_button_release_event().connect([this](GdkEventButton* event) {
    // quoteFailed separates a failed quote, which a click can repeat, from a purchase error shown
    // in the same label. Returning false lets the event travel on.
    if (event->button != 1 || !state_.quoteFailed || state_.busy) return false;
    retryQuote();
    return true;
  });
  // The pointer cursor can be set only once the box has a window, so a refresh is needed when it
  // is realized.
  errorTap_->signal_realize().connect([this] { refresh(); });
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{picker_, stepper_, periods_, priceCard_, bonuses_, promo_, errorTap_}) {
    // Every part but the picker is kept out of show_all(), so rebuildBody() leaves them hidden
    // until refresh() finds something for them to show.
    w->set_no_show_all(w != picker_);
    choice_->pack_start(*w, Gtk::PACK_SHRINK);
  }
  bonuses_->set_margin_top(0);
  content.pack_start(*choice_, Gtk::PACK_SHRINK);
}

// Draws state_ without asking for a price, which lets the watches, the setters and the coroutines
// call it freely. scheduleQuote() calls it in turn, so requesting a quote from here would recurse.
void BuyPlanScreen::refresh() {
  if (!mounted()) return;
  const PlansTexts& t = plansTextsOf(*this);
  page_.setTitle(std::string(t.title));
  if (body_ == Body::unavailable && status_) {
    if (auto* text = dynamic_cast<PaletteLabel*>(status_)) text->setText(std::string(t.unavailable));
  }
  if (body_ != Body::choice || !choice_) return;
  const std::vector<Tariff> offered = offeredTariffs();
  // The offer may have emptied since the body was chosen. rebuildBody() clears the widget pointers
  // used below, so nothing may run after it.
  if (offered.empty()) {
    body_ = Body::unavailable;
    rebuildBody();
    return;
  }
  const bool locked = purchaseLocked();
  const WalletBalances wallet = container_.read(walletBalancesProvider);
  const double price = state_.quote ? quotedTotal(*state_.quote) : 0;
  // The split is worked out anew on each refresh, so switching bonuses or a changed wallet needs
  // no new quote. Without a quote the price is 0.
  const BonusSplit split = splitPriceWithBonuses(state_.useBonus, wallet.balance, wallet.bonus, price);

  // While a purchase locks the choices, the pickers receive an empty callback instead of being
  // hidden.
  picker_->update(offered, state_.selectedTariff, locked ? PlanPicker::Select() : [this](const Tariff& t) { selectTariff(t); });
  const auto& tariff = state_.selectedTariff;
  // A family limited to one device leaves nothing to step through, and a traffic family is not
  // chosen by device count.
  const bool stepperShown = tariff && !isTrafficBasedTariff(*tariff) && tariff->maxDevices > 1;
  if (stepperShown) {
    stepper_->update(*tariff, state_.devices, locked ? DeviceCountStepper::Change() : [this](std::int64_t n) { changeDevices(n); });
    showWhole(*stepper_);
  } else {
    stepper_->hide();
  }
  if (tariff) {
    periods_->update(*tariff, state_.selectedPlan,
                     locked ? TrafficPeriodPicker::Select() : [this](const PricingPlan& p) { changePlan(p); });
  } else {
    periods_->hide();
  }
  const bool priced = state_.quote || state_.quoting;
  if (priced) {
    priceCard_->update(state_.quote, wallet.balance, split, state_.quoting);
    showWhole(*priceCard_);
    // An expander already on display is left alone, so repeated refreshes do not run show_all()
    // over its contents.
    if (!promo_->get_visible()) showWhole(*promo_);
  } else {
    priceCard_->hide();
    promo_->hide();
  }
  // Hidden while a quote is under way, because the price the bonuses would be applied to is about
  // to change.
  if (state_.quote && !state_.quoting) {
    bonuses_->update(price, wallet.balance, wallet.bonus, state_.useBonus);
    bonuses_->setChangeAction(locked ? ApplyBonusesCard::ChangeAction() : [this](bool on) {
      state_.useBonus = on;
      refresh();
    });
  } else {
    bonuses_->hide();
  }
  if (state_.errorText) {
    errorLabel_->setText(*state_.errorText);
    showWhole(*errorTap_);
    const bool retry = state_.quoteFailed && !state_.busy;
    if (auto window = errorTap_->get_window(); window && errorTap_->get_realized()) {
      window->set_cursor(retry ? Gdk::Cursor::create(get_display(), "pointer") : Glib::RefPtr<Gdk::Cursor>());
    }
  } else {
    errorTap_->hide();
  }
  std::optional<CheckoutAmount> amount;
  // A requote keeps the old quote, so the bar goes on showing the previous amount while the card
  // shows its ring; payEnabled() blocks paying until the new answer is in.
  if (state_.quote) amount = checkoutBarAmount(t, price, split.bonusPart, wallet.balance);
  bar_->update(amount, state_.busy, payEnabled());
  // A frame built with families on offer and none chosen chooses one after it.
  if (!state_.selectedTariff && !autoSelectQueued_) {
    autoSelectQueued_ = true;
    auto alive = alive_.handle();
    Glib::signal_idle().connect_once([this, alive] {
      if (!alive) return;
      autoSelectQueued_ = false;
      autoSelectTariff();
    });
  }
}

void BuyPlanScreen::selectTariff(const Tariff& tariff) {
  state_.selectedTariff = tariff;
  state_.devices = tariff.defaultDevices;
  state_.selectedPlan = defaultPricingPlan(tariff);
  // The old quote belongs to another family, so it is dropped before the first refresh and its
  // price is not shown under the new choice.
  state_.quote.reset();
  state_.errorText.reset();
  refresh();
  scheduleQuote();
}

void BuyPlanScreen::changeDevices(std::int64_t devices) {
  // A repeated count would only cost a request and block paying until the answer came.
  if (devices == state_.devices) return;
  state_.devices = devices;
  scheduleQuote();
}

void BuyPlanScreen::changePlan(const PricingPlan& plan) {
  state_.selectedPlan = plan;
  scheduleQuote();
}

void BuyPlanScreen::scheduleQuote() {
  if (!mounted()) return;
  // Raised before the refresh so that "Pay" is disabled at once, not only when the request starts.
  // Restarting the timer below joins quick changes: at 0, 100 and 200 ms they lead to one request
  // at 500 ms.
  ++state_.quoteRequestCounter;
  refresh();
  state_.quoteTimer.cancel();
  auto alive = alive_.handle();
  state_.quoteTimer = async::Timer::oneShot(kQuoteDelay, [this, alive] {
    if (!alive) return;
    recalcPrice().detach();
  });
}

async::Future<void> BuyPlanScreen::recalcPrice() {
  if (!state_.selectedTariff || !state_.selectedPlan) co_return;
  auto alive = alive_.handle();
  // The two numbers answer different questions: sequence tells whether a later request has
  // started, counter which choice this one prices. If the choice moves from 3 to 4 while request 3
  // runs, its answer is still shown, but quotedFor is 3 and paying stays blocked.
  const int sequence = ++state_.quoteSequence;
  const int counter = state_.quoteRequestCounter;
  state_.quoting = true;
  refresh();
  // Copied before the first suspension, since the selection may change, or the screen go away,
  // while the answer is awaited.
  const std::int64_t tariffId = state_.selectedTariff->id, planId = state_.selectedPlan->id, devices = state_.devices;
  state::ProviderContainer* container = &container_;
  std::optional<CalculatePriceResponse> reply;
  // Failures are kept until after the try block, so that the test for the newest request and the
  // end of quoting apply to each outcome.
  std::exception_ptr apiFailure, otherFailure;
  try {
    auto waiting = container->read(subscriptionsApiProvider.future());
    std::shared_ptr<SubscriptionsApi> api = co_await waiting;
    auto quoting = api->calculatePrice(tariffId, planId, devices);
    reply = co_await quoting;
  } catch (const ApiException&) {
    apiFailure = std::current_exception();
  } catch (...) {
    otherFailure = std::current_exception();
  }
  // A newer request has started: this one changes nothing at all.
  const bool newest = alive && sequence == state_.quoteSequence;
  if (newest && reply) {
    state_.quote = std::move(reply);
    state_.quotedFor = counter;
    // Only the text of a failed quote is cleared here; an error left by a purchase stays on
    // display.
    if (state_.quoteFailed) {
      state_.quoteFailed = false;
      state_.errorText.reset();
    }
  } else if (newest && apiFailure) {
    recordLog().log(AppLogLevel::warning, "Tariffs: price recalc failed: " + apiErrorMessage(appLOf(*this), apiFailure));
    state_.quote.reset();
    state_.quotedFor.reset();
    state_.quoteFailed = true;
    state_.errorText = std::string(plansTextsOf(*this).quoteFailed);
  }
  if (newest) {
    // Runs for an unexpected exception too, so the ring does not stay up once that exception is
    // rethrown below.
    state_.quoting = false;
    refresh();
  }
  if (otherFailure) std::rethrow_exception(otherFailure);
}

void BuyPlanScreen::retryQuote() {
  state_.quoteFailed = false;
  state_.errorText.reset();
  // Asks again without the delay. The choice has not changed, so the request counter is not raised
  // and the answer will match it.
  recalcPrice().detach();
}

void BuyPlanScreen::setBusy(bool busy) {
  state_.busy = busy;
  if (busy) state_.errorText.reset();
  refresh();
}

void BuyPlanScreen::buyPlan() {
  // purchase() dereferences these values, so they are tested here as well as in payEnabled(),
  // because buyPlan() can be called without the button.
  if (!state_.selectedTariff || !state_.selectedPlan || !state_.quote || state_.quotedFor != state_.quoteRequestCounter) return;
  purchase_ = purchase();
}

async::Future<bool> lateSubscriptionCheck(state::ProviderContainer& owner, std::vector<std::int64_t> knownIds,
                                          std::int64_t tariffId) {
  state::ProviderContainer* container = &owner;
  // The engine has asked the list to reload; a list that never comes back must not hold the
  // screen.
  std::vector<Subscription> list;
  try {
    // Only a timeout becomes false; a list that fails to load throws on to the caller.
    auto next = async::timeout(container->read(subscriptionsProvider.future()), kLateCheckLimit);
    list = co_await next;
  } catch (const async::TimeoutError&) {
    co_return false;
  }
  // Both conditions are needed: with known ids 1 and 2, a new id 3 counts only if it is of the
  // bought family, and a renewed id 2 does not count.
  co_return std::any_of(list.begin(), list.end(), [&](const Subscription& s) {
    return std::find(knownIds.begin(), knownIds.end(), s.id) == knownIds.end() && s.tariffId == tariffId;
  });
}

async::Future<void> BuyPlanScreen::purchase() {
  auto alive = alive_.handle();
  // The choices are copied before anything is awaited, so later changes to state_ cannot alter
  // what is being bought.
  const Tariff tariff = *state_.selectedTariff;
  const PricingPlan plan = *state_.selectedPlan;
  const std::int64_t devices = state_.devices;
  std::optional<std::vector<std::int64_t>> knownIds;
  // read() gives the state by value: the list is read while that copy still stands.
  const auto listed = container_.read(subscriptionsProvider);
  // An empty list and an unknown one differ: an empty list gives a set with no ids, while an
  // unloaded one leaves knownIds unset.
  if (const auto* list = listed.valueOrNull()) {
    knownIds.emplace();
    for (const auto& s : *list) knownIds->push_back(s.id);
  }
  const PurchaseTarget target{.purpose = PaymentPurpose::subscription,
                              .tariffId = tariff.id,
                              .pricingPlanId = plan.id,
                              .devicesCount = devices};
  state::ProviderContainer* container = &container_;
  const std::string created(plansTextsOf(*this).created);
  DoPurchase doPurchase = [container, tariff, plan, devices, created](bool useBonus,
                                                                      IdempotencyKeyHolder<WalletPurchasePayload>& holder) {
    // Holds the same four values the request sends, so the key is asked for with exactly what is
    // being bought.
    const WalletPurchasePayload payload{
        {"tariff_id", tariff.id}, {"pricing_plan_id", plan.id}, {"devices_count", devices}, {"use_bonus", useBonus}};
    return createFromWallet(container, tariff.id, plan.id, devices, useBonus, idempotencyKeyFor(holder, payload), created);
  };
  std::function<async::Future<bool>()> late;
  // Without the earlier ids a new subscription cannot be told from an old one, so in that case no
  // late check is passed on. The lambda captures copies and the container, not the screen.
  if (knownIds) late = [container, ids = *knownIds, id = tariff.id] { return lateSubscriptionCheck(*container, ids, id); };
  auto running = runPurchase(
      state_.guard, target, appLOf(*this),
      [this, alive](bool busy) {
        if (alive) setBusy(busy);
      },
      [container] { container->invalidate(subscriptionsProvider); }, doPurchase, quotedTotal(*state_.quote), state_.useBonus,
      container_.read(walletBalancesProvider), externalPaymentHooksFor(*this, container_), late);
  const PurchaseOutcome outcome = co_await running;
  // The purchase may end after the user has left; there is then no widget to present the outcome
  // on.
  if (!alive) co_return;
  presentPurchaseOutcome(
      *this, outcome,
      [this](std::string text) {
        state_.errorText = std::move(text);
        refresh();
      },
      [close = navigation_.close] {
        // Leaving may end this screen: the call runs on a copy.
        if (close) close();
      });
  // Presenting the outcome can close and destroy the screen, so the handle is tested a second
  // time.
  if (alive) refresh();
}

void BuyPlanScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // Texts are looked up through the widget, so they are drawn again when it moves under another
  // toplevel.
  refresh();
}

}  // namespace qv
