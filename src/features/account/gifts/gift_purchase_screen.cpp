/*
 * Runs the purchase of a gift subscription from the choice of a plan to the finished card. Tariffs
 * arriving from their provider fill the form and queue an automatic choice; a choice drops the old
 * quote and schedules a new one, and refresh() redraws the widgets from state_. Paying sends a
 * request under a held idempotency key, and the outcome either releases that key or keeps it and
 * locks the choices. The coroutines can outlive the screen, so after a wait they test the alive
 * handle before touching members.
 */
#include "features/account/gifts/gift_purchase_screen.h"

#include <glibmm/main.h>

#include <algorithm>

#include "auth/session/session_controller.h"
#include "features/account/wallet/wallet_balances.h"
#include "features/account/wallet/wallet_refresh.h"
#include "features/billing/plans/tariff_rules.h"
#include "features/billing/plans/tariffs_provider.h"
#include "features/billing/purchase/purchase_engine.h"
#include "features/billing/purchase/purchase_money.h"
#include "features/subscriptions/api/subscriptions_api.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "features/subscriptions/state/surface_async_error.h"
#include "platform/async/launch.h"
#include "platform/state/refresh_and_wait.h"
#include "platform/text/text.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/badges.h"
#include "ui/kit/fonts.h"
#include "ui/kit/links.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/spinner.h"
#include "ui/kit/status_views.h"

namespace qv {

namespace {

// Shows a part that hides itself from the window's show_all, with everything in it.
void reveal(Gtk::Widget& widget) {
  // show_all() skips a widget whose no_show_all flag is set, so the flag is lifted for the call
  // and put back. A later show_all() from above then leaves the part as refresh() last set it.
  widget.set_no_show_all(false);
  widget.show_all();
  widget.set_no_show_all(true);
}

PaletteLabel* centred(std::string text, PaletteTextStyle style) {
  auto* label = Gtk::manage(new PaletteLabel(std::move(text), std::move(style)));
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_line_wrap(true);
  // Breaks inside a word only where the word alone is wider than the line.
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  return label;
}

// Blank counts as absent: "  " gives nullopt and " Ann " gives "Ann". The card and the purchase
// both go through this, so a name of spaces is neither drawn nor sent.
std::optional<std::string> trimmedOrNone(const std::string& text) {
  const std::string_view t = text::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
  return text ? trimmedOrNone(*text) : std::nullopt;
}

}  // namespace

std::int64_t initialGiftDevices(const Tariff& tariff) {
  // With bounds 2 to 5, a default of 3 stays 3, a default of 9 becomes 5 and a default of 0 starts
  // from 2. With crossed bounds 4 to 2 the inner min gives at most 2 and the outer max lifts it to
  // 4; std::clamp would be undefined for such bounds.
  const std::int64_t wanted = tariff.defaultDevices > 0 ? tariff.defaultDevices : tariff.minDevices;
  // A family whose bounds are crossed keeps its minimum.
  return std::max(tariff.minDevices, std::min(wanted, tariff.maxDevices));
}

// The ids are taken by value because they are read after the wait, when a caller's temporary could
// be gone. The container is only referred to, so it has to outlive the search.
async::Future<std::optional<GiftInfo>> findLateGift(state::ProviderContainer& owner,
                                                    std::optional<std::vector<std::int64_t>> knownIds,
                                                    std::int64_t tariffId) {
  state::ProviderContainer* container = &owner;
  // Without the ids from before the purchase a new gift cannot be told from an old one, so no gift
  // is claimed.
  if (!knownIds) {
    container->invalidate(giftHistoryProvider);
    co_return std::nullopt;
  }
  auto reloading = state::refreshAndWait(*container, giftHistoryProvider);
  co_await reloading;
  const auto listed = container->read(giftHistoryProvider);
  // A failed reload ends the search before any list is looked at, as a list from before the
  // purchase could not show the gift.
  if (listed.hasError() && !listed.isLoading()) co_return std::nullopt;
  // Points into listed, which therefore has to stay in scope through the loop; the match is copied
  // out on return.
  const GiftHistory* history = listed.valueOrNull();
  if (!history) co_return std::nullopt;
  for (const GiftInfo& gift : history->gifts) {
    const bool known = std::find(knownIds->begin(), knownIds->end(), gift.id) != knownIds->end();
    // The first match in list order wins. With known ids 4 and 7 and a list of 9, 7, 4, gift 9 is
    // returned if it is of this tariff and not activated; otherwise the result is nullopt.
    if (!known && gift.tariffId == tariffId && !gift.activated) co_return gift;
  }
  co_return std::nullopt;
}

// ---- GiftCardPreview ----

GiftCardPreview::GiftCardPreview(const AppL& l10n, const GiftInfo& gift, const std::optional<std::string>& senderName)
    : GiftCardPreview(l10n, gift, senderName, Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0))) {}

// The public constructor makes the column and hands it on here, because the base class needs the
// box before this body runs and the body still has to fill it.
GiftCardPreview::GiftCardPreview(const AppL& l10n, const GiftInfo& gift, const std::optional<std::string>& senderName,
                                 Gtk::Box* column)
    : GradientCard(PaletteColour(&AppPalette::inverseFill), *column) {
  set_name("GiftCardPreview");
  setInsets(20, 20);
  const GiftTexts& t = giftTexts.pick(l10n);
  auto* caption = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  caption->pack_start(*Gtk::manage(new IconGlyph("card_giftcard", 18, &AppPalette::textSecondary)), Gtk::PACK_SHRINK);
  caption->pack_start(*Gtk::manage(new MonoCaption("Quorvane · " + std::string(t.brandGift))), Gtk::PACK_SHRINK);
  auto* code = Gtk::manage(new PaletteLabel(gift.giftCode, {.size = 12.5, .weight = 500, .colour = &AppPalette::textMuted,
                                                            .family = std::string(kMonoFontFamily)}));
  // The code gets the width the brand leaves and loses its middle when that is too little, so its
  // start and end stay readable.
  code->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  code->set_halign(Gtk::ALIGN_END);
  caption->pack_end(*code, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*caption, Gtk::PACK_SHRINK);
  // What the buyer typed is shown as text, never read as markup.
  if (const auto name = trimmedOrNone(gift.recipientName)) {
    auto* forCaption = Gtk::manage(new PaletteLabel(std::string(t.forCaption), {.size = 12.5, .colour = &AppPalette::textMuted}));
    forCaption->set_xalign(0);
    forCaption->set_margin_top(18);
    column->pack_start(*forCaption, Gtk::PACK_SHRINK);
    recipient_ = Gtk::manage(new PaletteLabel(*name, {.size = 24, .weight = 700}));
    recipient_->set_xalign(0);
    recipient_->set_ellipsize(Pango::ELLIPSIZE_END);
    recipient_->set_single_line_mode(true);
    column->pack_start(*recipient_, Gtk::PACK_SHRINK);
  }
  title_ = Gtk::manage(new PaletteLabel(giftTitle(gift, l10n), {.size = 14.5, .weight = 600, .colour = &AppPalette::textSecondary}));
  title_->set_xalign(0);
  title_->set_line_wrap(true);
  // Without a recipient the title comes straight after the brand line and takes the wider gap that
  // the "for" caption would have had.
  title_->set_margin_top(recipient_ ? 6 : 18);
  column->pack_start(*title_, Gtk::PACK_SHRINK);
  if (const auto message = trimmedOrNone(gift.message)) {
    message_ = Gtk::manage(new PaletteLabel("«" + *message + "»", {.size = 14, .lineHeight = 1.35}));
    Pango::AttrList italics;
    auto slant = Pango::Attribute::create_attr_style(Pango::STYLE_ITALIC);
    italics.insert(slant);
    message_->set_attributes(italics);
    message_->set_xalign(0);
    message_->set_line_wrap(true);
    message_->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    message_->set_margin_top(14);
    column->pack_start(*message_, Gtk::PACK_SHRINK);
    // The signature belongs to the message: on a card without one the sender is left out even when
    // the name is known.
    if (const auto sender = trimmedOrNone(senderName)) {
      signature_ = Gtk::manage(new PaletteLabel("— " + *sender, {.size = 13, .colour = &AppPalette::textMuted}));
      signature_->set_xalign(0);
      signature_->set_margin_top(6);
      column->pack_start(*signature_, Gtk::PACK_SHRINK);
    }
  }
  show_all();
}

// A null label means the name was missing or blank, so nullopt here stands for a line that is not
// drawn.
std::optional<std::string> GiftCardPreview::recipient() const {
  return recipient_ ? std::optional<std::string>(recipient_->plainText()) : std::nullopt;
}
// The quotation marks are part of the label's text, as the dash is in signature(), so a caller
// comparing with the typed message has to allow for them.
std::optional<std::string> GiftCardPreview::message() const {
  return message_ ? std::optional<std::string>(message_->plainText()) : std::nullopt;
}
std::optional<std::string> GiftCardPreview::signature() const {
  return signature_ ? std::optional<std::string>(signature_->plainText()) : std::nullopt;
}

// ---- GiftReadyView ----

GiftReadyView::GiftReadyView(const AppL& l10n, const GiftInfo& gift, const std::optional<std::string>& senderName,
                             const std::string& link, std::function<void()> done)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("GiftReadyView");
  const GiftTexts& t = giftTexts.pick(l10n);
  pack_start(*centred(std::string(t.readyTitle), {.size = 22, .weight = 700}), Gtk::PACK_SHRINK);
  auto* line = centred(std::string(t.readyText), {.size = 14, .colour = &AppPalette::textSecondary});
  line->set_margin_top(6);
  pack_start(*line, Gtk::PACK_SHRINK);
  preview_ = Gtk::manage(new GiftCardPreview(l10n, gift, senderName));
  preview_->set_margin_top(20);
  pack_start(*preview_, Gtk::PACK_SHRINK);
  // The field shows the short code while its value is the whole link.
  link_ = Gtk::manage(new CopyableValueField({.value = link,
                                              .display = gift.giftCode,
                                              .copiedToast = std::string(t.linkCopied),
                                              .monospace = true,
                                              .copyLabel = std::string(t.copy)}));
  link_->set_margin_top(16);
  pack_start(*link_, Gtk::PACK_SHRINK);
  auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  buttons->set_homogeneous(true);
  done_ = Gtk::manage(new SecondaryButton(std::string(t.done), std::move(done)));
  done_->set_name("GiftDone");
  done_->setIcon("check");
  // No share sheet on this desktop: the link goes to the clipboard, as "Copy" puts it there.
  share_ = Gtk::manage(new PrimaryButton(std::string(t.share), [this, link, toast = std::string(t.linkCopied)] {
    async::spawn(copyWithToast(*this, link, toast));
  }));
  share_->set_name("GiftShare");
  share_->setIcon("share");
  buttons->pack_start(*done_, Gtk::PACK_EXPAND_WIDGET);
  buttons->pack_start(*share_, Gtk::PACK_EXPAND_WIDGET);
  buttons->set_margin_top(16);
  pack_start(*buttons, Gtk::PACK_SHRINK);
  show_all();
}

// ---- GiftMessageField ----

GiftMessageField::GiftMessageField(const std::string& label)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6),
      // The label as the form's one-line fields draw theirs.
      label_(label, PaletteTextStyle{.size = 12.5, .weight = 600, .letterSpacing = 0.2,
                                     .colour = &AppPalette::textSecondary}),
      field_(kGiftMessageMaxLength, 1, 3, "", true) {
  label_.set_xalign(0);
  pack_start(label_, Gtk::PACK_SHRINK);
  pack_start(field_, Gtk::PACK_SHRINK);
  show_all_children();
}

// ---- GiftPurchaseForm ----

GiftPurchaseForm::GiftPurchaseForm(const GiftTexts& texts, std::function<void()> edited)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      recipient_(AuthTextFieldOptions{.label = std::string(texts.recipientLabel),
                                      .formatters = {lengthLimit(kGiftRecipientMaxLength)},
                                      .onChanged = [edited](const std::string&) {
                                        if (edited) edited();
                                      }}),
      message_(std::string(texts.messageLabel)),
      error_("", {.size = 13, .colour = &AppPalette::danger}) {
  set_name("GiftPurchaseForm");
  recipient_.set_name("GiftRecipient");
  message_.set_name("GiftMessage");
  message_.field().onChanged([edited] {
    if (edited) edited();
  });
  error_.set_name("GiftError");
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  error_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  pack_start(planSection_, Gtk::PACK_SHRINK);
  planSection_.pack_start(picker_, Gtk::PACK_SHRINK);
  // These parts start hidden and opt out of show_all(), so that placing the screen does not show
  // them empty. refresh() reveals each one when the state calls for it.
  for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{&stepper_, &periods_, &recipient_, &message_, &error_}) {
    part->set_no_show_all(true);
    pack_start(*part, Gtk::PACK_SHRINK);
  }
}

void GiftPurchaseForm::showPlans(Plans plans, std::exception_ptr error, std::function<void()> retry) {
  // A repeated state changes nothing, so a reload does not restart the spinner. A failure is
  // rebuilt each time because its error may differ. shown_ is needed because plans_ already starts
  // as loading: without it the first call would pass for a repeat and no spinner would appear.
  if (shown_ && plans == plans_ && plans != Plans::failed) return;
  shown_ = true;
  plans_ = plans;
  if (status_) {
    planSection_.remove(*status_);
    // Status widgets are made with plain new and not managed, so taking one out of the box does
    // not free it. The pointer is cleared because the choice state sets no new one.
    delete status_;
    status_ = nullptr;
  }
  switch (plans) {
    case Plans::loading: {
      auto* area = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0);
      area->set_size_request(-1, 60);
      auto* ring = Gtk::manage(new Spinner(24, 2.5));
      ring->set_halign(Gtk::ALIGN_CENTER);
      ring->set_valign(Gtk::ALIGN_CENTER);
      area->pack_start(*ring, Gtk::PACK_EXPAND_WIDGET);
      status_ = area;
      break;
    }
    case Plans::failed: status_ = new ErrorRetryView(error, {.retry = std::move(retry)}); break;
    case Plans::unavailable: {
      auto* text = new PaletteLabel(std::string(giftTexts.pick(findAppLOf(*this)).unavailable),
                                    {.size = 14, .colour = &AppPalette::textMuted});
      text->set_line_wrap(true);
      text->set_justify(Gtk::JUSTIFY_CENTER);
      text->set_margin_top(40);
      text->set_margin_bottom(40);
      status_ = text;
      break;
    }
    case Plans::choice: break;
  }
  if (status_) {
    planSection_.pack_start(*status_, Gtk::PACK_SHRINK);
    status_->show_all();
    // The picker is only hidden and stays in its box, so the same widget comes back when the plans
    // are there.
    picker_.hide();
  } else {
    picker_.show_all();
  }
}

// ---- GiftPurchaseScreen ----

GiftPurchaseScreen::GiftPurchaseScreen(state::ProviderContainer& container, Navigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      navigation_(std::move(navigation)),
      total_("", {.size = 15, .weight = 600, .tabularFigures = true}),
      balance_("", {.size = 13.5, .colour = &AppPalette::textSecondary, .tabularFigures = true}),
      short_("", {.size = 13, .colour = &AppPalette::danger}),
      pay_("", [this] { submitGiftPurchase(); }),
      topUp_("", [this] {
        if (navigation_.push) navigation_.push("/balance");
      }) {
  set_name("GiftPurchaseScreen");
  get_style_context()->add_class("qv-background");
  pack_start(guard_, Gtk::PACK_EXPAND_WIDGET);
  body_.pack_start(page_, Gtk::PACK_EXPAND_WIDGET);
  panel_.get_style_context()->add_class("qv-background");
  panel_.set_margin_start(16);
  panel_.set_margin_end(16);
  panel_.set_margin_top(10);
  panel_.set_margin_bottom(14);
  // The zeros are placeholders: refresh() puts in the real amounts once there is a price and hides
  // the card until then.
  bonuses_ = Gtk::manage(new ApplyBonusesCard(0, 0, 0, false, nullptr));
  panel_.pack_start(*bonuses_, Gtk::PACK_SHRINK);
  total_.set_xalign(0);
  balance_.set_xalign(1);
  totals_.pack_start(total_, Gtk::PACK_EXPAND_WIDGET);
  totals_.pack_end(balance_, Gtk::PACK_SHRINK);
  // As with the short line and both buttons below, refresh() alone decides whether this row is
  // seen, so the show_all() after placement must pass it by.
  totals_.set_no_show_all(true);
  panel_.pack_start(totals_, Gtk::PACK_SHRINK);
  short_.set_xalign(0);
  short_.set_no_show_all(true);
  panel_.pack_start(short_, Gtk::PACK_SHRINK);
  pay_.set_name("GiftPay");
  topUp_.set_name("GiftTopUp");
  topUp_.setIcon("add");
  topUp_.set_no_show_all(true);
  pay_.set_no_show_all(true);
  panel_.pack_start(pay_, Gtk::PACK_SHRINK);
  panel_.pack_start(topUp_, Gtk::PACK_SHRINK);
  body_.pack_start(panel_, Gtk::PACK_SHRINK);
}

GiftPurchaseScreen::~GiftPurchaseScreen() {
  // From here on the handles held by coroutines, timers and idle calls read as dead, so whatever
  // resumes later leaves this object alone.
  alive_.invalidate();
  state_.quoteTimer.cancel();
}

void GiftPurchaseScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  const AppL* l10n = findAppLOf(*this);
  // The hook also runs when the widget is taken out or moved to another window. l10n_ being set
  // marks the screen as built, so a second form and second watches are never made; a place without
  // texts leaves it waiting for the next call.
  if (l10n_ != nullptr || l10n == nullptr) return;
  // The texts come from the scope above: the screen builds itself once placed.
  l10n_ = l10n;
  const GiftTexts& t = giftTexts.pick(*l10n);
  form_ = Gtk::manage(new GiftPurchaseForm(t, [this] { refresh(); }));
  page_.content().pack_start(*form_, Gtk::PACK_SHRINK);
  pay_.setLabel(std::string(t.payFromBalance));
  topUp_.setLabel(std::string(t.topUp));
  show_all();
  // Money arriving or leaving can turn a payable price into a short one and back without a new
  // quote, so a redraw is enough.
  walletWatch_ = container_.listen(walletBalancesProvider, [this](const WalletBalances&) { refresh(); });
  // Comes last because it fires at once: onTariffs() needs form_, and does nothing without it.
  tariffsWatch_ = container_.listen(tariffsProvider, [this](const auto&) { onTariffs(); }, {.fireImmediately = true});
}

// Empty both when no list has been loaded and when the list holds nothing but trials. onTariffs()
// tells the two apart by testing hasValue() first.
std::vector<Tariff> GiftPurchaseScreen::giftTariffs() const {
  const auto tariffs = container_.read(tariffsProvider);
  std::vector<Tariff> offered;
  if (const auto* list = tariffs.valueOrNull()) {
    std::copy_if(list->begin(), list->end(), std::back_inserter(offered), [](const Tariff& t) { return !t.isTrial; });
  }
  return offered;
}

void GiftPurchaseScreen::onTariffs() {
  if (!form_) return;
  const auto tariffs = surfaceAsyncError(container_.read(tariffsProvider));
  // The order counts: an error first, then a list still on its way, and only then a loaded list
  // with nothing to give, so that "unavailable" is not shown during loading.
  if (tariffs.hasError()) {
    form_->showPlans(GiftPurchaseForm::Plans::failed, tariffs.error(), [this] { container_.invalidate(tariffsProvider); });
  } else if (!tariffs.hasValue()) {
    form_->showPlans(GiftPurchaseForm::Plans::loading, nullptr, nullptr);
  } else if (giftTariffs().empty()) {
    form_->showPlans(GiftPurchaseForm::Plans::unavailable, nullptr, nullptr);
  } else {
    form_->showPlans(GiftPurchaseForm::Plans::choice, nullptr, nullptr);
  }
  // The flag keeps one choice queued however many updates come before the loop is idle. It is
  // cleared before the choice is made, so a later list can queue another; that one changes nothing
  // if a tariff is already selected.
  if (tariffs.hasValue() && !autoSelectQueued_) {
    // Right after the current task, as the list's listeners all see it first.
    autoSelectQueued_ = true;
    auto alive = alive_.handle();
    Glib::signal_idle().connect_once([this, alive] {
      if (!alive) return;
      autoSelectQueued_ = false;
      autoSelectGiftTariff();
    });
  }
  refresh();
}

void GiftPurchaseScreen::autoSelectGiftTariff() {
  // An existing selection is kept, so a reloaded list does not override the buyer's choice.
  if (!mounted() || state_.selectedTariff) return;
  const std::vector<Tariff> offered = giftTariffs();
  if (offered.empty()) return;
  // Prefers the first tariff that is not traffic based, and falls back to the first on offer when
  // there is none.
  const auto time = std::find_if(offered.begin(), offered.end(), [](const Tariff& t) { return !isTrafficBasedTariff(t); });
  selectGiftTariff(time != offered.end() ? *time : offered.front());
}

// A new tariff starts the choice over: the plan and the devices return to its defaults, as the old
// ones may not exist in it. The old quote priced other values, so it goes too, and price() is
// empty until a quote arrives.
void GiftPurchaseScreen::selectGiftTariff(const Tariff& tariff) {
  state_.selectedTariff = tariff;
  state_.selectedPlan = defaultPricingPlan(tariff);
  state_.devicesCount = initialGiftDevices(tariff);
  state_.quote.reset();
  state_.errorText.reset();
  scheduleGiftQuote();
  refresh();
}

// Unlike a change of tariff this leaves the error text standing; the next quote clears it or puts
// its own in place.
void GiftPurchaseScreen::selectGiftPlan(const PricingPlan& plan) {
  state_.selectedPlan = plan;
  state_.quote.reset();
  scheduleGiftQuote();
  refresh();
}

void GiftPurchaseScreen::setGiftDevices(std::int64_t count) {
  // An unchanged count keeps the quote it already has and saves a request.
  if (count == state_.devicesCount) return;
  state_.devicesCount = count;
  state_.quote.reset();
  scheduleGiftQuote();
  refresh();
}

void GiftPurchaseScreen::scheduleGiftQuote() {
  // Each change restarts the delay. Changes at 0, 100 and 200 ms lead to one request at about 500
  // ms, made with the values selected by then.
  state_.quoteTimer.cancel();
  auto alive = alive_.handle();
  state_.quoteTimer = async::Timer::oneShot(kGiftQuoteDelay, [this, alive] {
    if (alive) async::spawn(fetchGiftQuote());
  });
}

async::Future<void> GiftPurchaseScreen::fetchGiftQuote() {
  // The values are read when the timer fires and not when it was set, so they are tested here and
  // not by the scheduler.
  if (!state_.selectedTariff || !state_.selectedPlan) co_return;
  auto alive = alive_.handle();
  // With requests 1 and 2 under way the counter is 2, so answer 1 is dropped whenever it comes,
  // and it is request 2 that turns quoteLoading off.
  const int count = ++state_.quoteRequestCount;
  state_.quoteLoading = true;
  refresh();
  state::ProviderContainer* container = &container_;
  // Copied before the first wait, since the selection can change or the screen can go while the
  // service is being reached.
  const std::int64_t tariffId = state_.selectedTariff->id, planId = state_.selectedPlan->id;
  const std::int64_t devices = state_.devicesCount;
  std::optional<CalculatePriceResponse> answer;
  std::exception_ptr failure;
  try {
    auto waiting = container->read(subscriptionsApiProvider.future());
    std::shared_ptr<SubscriptionsApi> api = co_await waiting;
    // The device count goes with traffic plans too.
    auto quoting = api->calculatePrice(tariffId, planId, devices);
    answer = co_await quoting;
  } catch (const ApiException&) {
    failure = std::current_exception();
  }
  // Only the newest request's answer counts.
  if (!alive || count != state_.quoteRequestCount) co_return;
  if (answer) {
    state_.quote = std::move(answer);
    state_.errorText.reset();
  } else {
    // Without a quote there is no price, so canPay() stays false while the error is shown.
    state_.quote.reset();
    state_.errorText = apiErrorMessage(appLOf(*this), failure);
  }
  state_.quoteLoading = false;
  refresh();
}

std::optional<double> GiftPurchaseScreen::price() const {
  if (!state_.quote) return std::nullopt;
  return quotedTotal(*state_.quote);
}

// If the split leaves 300 to the balance, 250 is short and exactly 300 is enough. Without a quote
// nothing is short, so the top-up button does not appear before a price is known.
bool GiftPurchaseScreen::isShort() const {
  const auto amount = price();
  if (!amount) return false;
  const WalletBalances wallet = container_.read(walletBalancesProvider);
  const BonusSplit split = splitPriceWithBonuses(state_.useBonus, wallet.balance, wallet.bonus, *amount);
  return wallet.balance < split.payFromBalance;
}

// purchaseAmbiguous is left out on purpose of the lock: after a lost answer the choices are
// frozen, yet the button must still work so the same request can be repeated. price() is tested
// separately because isShort() is false without one.
bool GiftPurchaseScreen::canPay() const {
  return !state_.busy && !state_.quoteLoading && state_.selectedTariff && state_.selectedPlan && price() && !isShort();
}

void GiftPurchaseScreen::refresh() {
  if (!mounted() || !form_ || !l10n_) return;
  const GiftTexts& t = giftTexts.pick(*l10n_);
  page_.setTitle(std::string(state_.result ? t.readyTitle : t.purchaseTitle));
  guard_.setBusy(state_.busy);
  // With a gift in hand showResult() has replaced the form and the panel, so only the title and
  // the busy guard still follow the state.
  if (state_.result) return;
  const bool lockedNow = locked();
  const std::vector<Tariff> offered = giftTariffs();
  if (form_->plans() == GiftPurchaseForm::Plans::choice && !offered.empty()) {
    // An empty callback is passed while locked, here and for the parts below. After a lost answer
    // the held key stands for one exact payload, and another plan or device count would make it a
    // different request.
    form_->picker().update(offered, state_.selectedTariff,
                           lockedNow ? PlanPicker::Select() : [this](const Tariff& tariff) { selectGiftTariff(tariff); });
  }
  const auto& tariff = state_.selectedTariff;
  // Traffic tariffs have no device choice here, and equal bounds such as 1 to 1 leave nothing to
  // step through.
  if (tariff && !isTrafficBasedTariff(*tariff) && tariff->minDevices < tariff->maxDevices) {
    form_->stepper().update(*tariff, state_.devicesCount,
                            lockedNow ? DeviceCountStepper::Change() : [this](std::int64_t n) { setGiftDevices(n); });
    reveal(form_->stepper());
  } else {
    form_->stepper().hide();
  }
  if (tariff) {
    form_->periods().update(*tariff, state_.selectedPlan,
                            lockedNow ? TrafficPeriodPicker::Select() : [this](const PricingPlan& p) { selectGiftPlan(p); });
    reveal(form_->periods());
    reveal(form_->recipient());
    reveal(form_->message());
    form_->recipient().setEnabled(!lockedNow);
    form_->message().setEnabled(!lockedNow);
  } else {
    form_->periods().hide();
    form_->recipient().hide();
    form_->message().hide();
  }
  if (state_.errorText) {
    form_->error().setText(*state_.errorText);
    reveal(form_->error());
  } else {
    form_->error().hide();
  }

  const WalletBalances wallet = container_.read(walletBalancesProvider);
  const auto amount = price();
  if (amount) {
    bonuses_->update(*amount, wallet.balance, wallet.bonus, state_.useBonus);
    // The switch only changes how the same price is split between balance and bonuses, so it
    // redraws without asking for a new quote.
    bonuses_->setChangeAction(lockedNow ? ApplyBonusesCard::ChangeAction() : [this](bool on) {
      state_.useBonus = on;
      refresh();
    });
  } else {
    bonuses_->hide();
  }
  if (state_.selectedPlan) {
    // Between a choice and its quote the total reads "…" while the balance is already shown.
    total_.setText(std::string(t.total) + ": " + (amount ? formatMoneyShort(*amount) + " ₽" : std::string("…")));
    const bool shortNow = isShort();
    balance_.setText(std::string(t.balance) + ": " + formatRubles(wallet.balance));
    PaletteTextStyle style = balance_.textStyle();
    style.colour = shortNow ? PaletteColour(&AppPalette::danger) : PaletteColour(&AppPalette::textSecondary);
    style.weight = shortNow ? 700 : 400;
    balance_.setStyle(style);
    reveal(totals_);
  } else {
    totals_.hide();
  }
  // isShort() is true only when there is a price, which is what makes *amount valid below. With
  // 300 due from a balance of 250 the line names 50.
  if (isShort()) {
    const BonusSplit split = splitPriceWithBonuses(state_.useBonus, wallet.balance, wallet.bonus, *amount);
    short_.setText(std::string(t.needBefore) + formatMoneyShort(split.payFromBalance - wallet.balance) +
                   std::string(t.needAfter));
    reveal(short_);
    pay_.hide();
    // Topping up is held back only while a request runs, not by the lock after a lost answer, so
    // the buyer can still go and add money.
    topUp_.setAction(state_.busy ? std::function<void()>() : [this] {
      if (navigation_.push) navigation_.push("/balance");
    });
    reveal(topUp_);
  } else {
    short_.hide();
    topUp_.hide();
    pay_.setBusy(state_.busy);
    pay_.setAction(canPay() ? std::function<void()>([this] { submitGiftPurchase(); }) : nullptr);
    reveal(pay_);
  }
}

void GiftPurchaseScreen::submitGiftPurchase() {
  // purchase() dereferences the tariff, the plan and the price without testing them, so they are
  // tested here; busy turns away a second press while a request runs.
  if (!state_.selectedTariff || !state_.selectedPlan || state_.busy || !price()) return;
  purchase_ = purchase();
}

async::Future<void> GiftPurchaseScreen::purchase() {
  auto alive = alive_.handle();
  // After a wait the container is reached through this local pointer, because container_ is a
  // member and the screen may be gone.
  state::ProviderContainer* container = &container_;
  const WalletBalances wallet = container_.read(walletBalancesProvider);
  const BonusSplit split = splitPriceWithBonuses(state_.useBonus, wallet.balance, wallet.bonus, *price());
  // Set before the first wait, so that the redraw below freezes the choices the payload is about
  // to be built from.
  state_.busy = true;
  state_.errorText.reset();
  refresh();
  // nullopt means the earlier gifts are unknown, while an empty vector means there were none and
  // any gift of this tariff counts as new. exists() keeps this from starting a load of a list that
  // nothing has asked for.
  std::optional<std::vector<std::int64_t>> knownIds;
  if (container_.exists(giftHistoryProvider)) {
    // read() gives the state by value: the list is read while that copy still stands.
    const auto listed = container_.read(giftHistoryProvider);
    if (const GiftHistory* history = listed.valueOrNull()) {
      knownIds.emplace();
      for (const GiftInfo& gift : history->gifts) knownIds->push_back(gift.id);
    }
  }
  const Tariff tariff = *state_.selectedTariff;
  const std::int64_t planId = state_.selectedPlan->id;
  // A traffic tariff is bought without a device count, although its quote is asked for with one.
  const std::optional<std::int64_t> devices =
      isTrafficBasedTariff(tariff) ? std::nullopt : std::optional<std::int64_t>(state_.devicesCount);
  const auto recipient = trimmedOrNone(form_->recipient().text());
  const auto message = trimmedOrNone(form_->message().text());
  // Taken from the split and not from the switch, so a switch that is on but makes no difference
  // to the payment is sent as false.
  const bool useBonus = split.bonusUsed;
  // Absent values are written as null and not left out, so a repeat with the same choices and
  // texts builds an equal payload.
  const GiftPurchasePayload payload{{"tariff_id", tariff.id},
                                    {"pricing_plan_id", planId},
                                    {"devices_count", devices ? nlohmann::json(*devices) : nlohmann::json()},
                                    {"recipient_name", recipient ? nlohmann::json(*recipient) : nlohmann::json()},
                                    {"message", message ? nlohmann::json(*message) : nlohmann::json()},
                                    {"use_bonus", useBonus}};
  const auto holder = state_.keyHolder;
  std::exception_ptr passOn;
  try {
    auto waiting = container->read(giftsApiProvider.future());
    std::shared_ptr<GiftsApi> api = co_await waiting;
    // The key comes from the holder for this payload, which is how a press after a lost answer
    // goes out under the same key. Emptying the holder, after a success or a definite refusal,
    // makes the next press a new purchase.
    auto creating = api->createGift(tariff.id, planId, devices, recipient, message, useBonus,
                                    idempotencyKeyFor(*holder, payload));
    GiftInfo gift = co_await creating;
    *holder = {};
    // Money moved whether or not the screen is still shown.
    container->invalidate(giftHistoryProvider);
    refreshWalletAfterPayment(*container);
    if (alive) state_.result = std::move(gift);
  } catch (const ApiException& e) {
    // A definite refusal ends the attempt: the key goes, the lock is lifted and the reason is
    // shown. An ambiguous error is only stored, because the search for the gift has to wait and
    // co_await is not allowed inside a catch handler.
    if (!isAmbiguousPurchaseError(e)) {
      *holder = {};
      if (alive) {
        state_.purchaseAmbiguous = false;
        state_.errorText = apiErrorMessage(appLOf(*this), e);
      }
    } else {
      passOn = std::current_exception();
    }
  } catch (...) {
    // Other exceptions travel on through the future, but busy has to be cleared first or the form
    // would stay frozen. The key is kept, as the request may have gone out.
    if (alive) {
      state_.busy = false;
      refresh();
    }
    throw;
  }
  if (passOn) {
    // The gift may have been bought: the wallet, the subscriptions (which the text says were
    // refreshed) and the gifts are read again, and the list may show the gift.
    refreshWalletAfterPayment(*container);
    container->invalidate(subscriptionsProvider);
    // With the screen gone nobody is left to show a found gift to, so the list is only marked
    // stale.
    if (!alive) {
      container->invalidate(giftHistoryProvider);
    } else {
      auto looking = findLateGift(*container, knownIds, tariff.id);
      const std::optional<GiftInfo> late = co_await looking;
      // Tested again because the screen may have closed while the list was reloading.
      if (alive) {
        if (late) {
          *holder = {};
          state_.purchaseAmbiguous = false;
          state_.result = *late;
        } else {
          // Not finding the gift does not prove it was not bought, so the key stays and the
          // choices lock. A definite refusal or a gift found on a later press clears the flag.
          state_.purchaseAmbiguous = true;
          try {
            // Rethrown only to get the ApiException back out of the stored pointer, as the failure
            // text is made from it.
            std::rethrow_exception(passOn);
          } catch (const ApiException& e) {
            state_.errorText = purchaseFailureText(appLOf(*this), e);
          }
        }
      }
    }
  }
  if (!alive) co_return;
  state_.busy = false;
  // Does nothing without a result, so success and failure share this ending. busy is already
  // false, and the refresh() after it releases the guard and sets the title.
  showResult();
  refresh();
}

void GiftPurchaseScreen::showResult() {
  // ready_ doubles as the mark that the view exists, so it is built once.
  if (!state_.result || ready_ || !l10n_) return;
  std::optional<std::string> sender;
  const auto session = container_.read(sessionProvider);
  if (const AuthState* auth = session.valueOrNull()) {
    // Without a signed-in user the sender stays empty and the card leaves out its signature.
    if (const auto* signedIn = auth->as<SignedInAuthState>()) sender = signedIn->user.username;
  }
  // The form is hidden and not destroyed, so form_ stays valid for refresh() and form().
  form_->hide();
  panel_.hide();
  ready_ = Gtk::manage(new GiftReadyView(*l10n_, *state_.result, sender, giftLinkFor(container_, state_.result->giftCode),
                                         [close = navigation_.close] {
                                           // Leaving may end this screen: the call runs on a copy.
                                           if (close) close();
                                         }));
  ready_->set_margin_top(8);
  page_.content().pack_start(*ready_, Gtk::PACK_SHRINK);
  ready_->show_all();
}

}  // namespace qv
