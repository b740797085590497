/*
 * Drives one GTK box from two watched providers, the withdrawal summary and the withdrawal
 * history. The free functions turn a summary or a request into texts, colours and yes/no
 * decisions, and the screen calls them while it builds widgets. The listeners start only once the
 * widget sits in a window that supplies a language; from then on a new state makes its own half,
 * upper_ or history_, again from nothing. A tap on an enabled action card starts a coroutine that
 * waits for a sheet and, on success, invalidates both providers, which brings fresh figures back
 * through the same listeners.
 */
#include "features/account/bonuses/bonuses_screen.h"

#include <chrono>
#include <utility>

#include "features/account/bonuses/bonus_amount.h"
#include "features/account/bonuses/bonus_transfer_sheet.h"
#include "features/account/bonuses/bonuses_texts.h"
#include "features/account/gifts/gift_dates.h"
#include "features/account/wallet/wallet_refresh.h"
#include "features/account/withdrawals/withdrawal_request_sheet.h"
#include "platform/async/launch.h"
#include "platform/state/refresh_and_wait.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/badges.h"
#include "ui/kit/toast.h"

namespace qv {

// Pending and processing share an icon and a colour, as do rejected and cancelled, so within each
// pair the label alone tells them apart.
WithdrawalStatusLook withdrawalStatusLook(const std::string& status, AppLanguage language) {
  const BonusesTexts& t = bonusesTexts.pick(language);
  switch (parseWithdrawalStatus(status)) {
    case WithdrawalStatus::pending: return {std::string(t.pending), "hourglass_empty", &AppPalette::warning};
    case WithdrawalStatus::processing: return {std::string(t.processing), "hourglass_empty", &AppPalette::warning};
    case WithdrawalStatus::completed: return {std::string(t.completed), "check", &AppPalette::success};
    case WithdrawalStatus::rejected: return {std::string(t.rejected), "close", &AppPalette::danger};
    case WithdrawalStatus::cancelled: return {std::string(t.cancelled), "close", &AppPalette::danger};
    // Leaves the switch for the return below, which still has the raw text to show. There is no
    // default, so a value added to the enum and not handled here ends there too.
    case WithdrawalStatus::unknown: break;
  }
  return {status, "help_outline", &AppPalette::textMuted};
}

// Compares whole kopecks, so 1 gives 100 and passes while 0.99 gives 99 and does not. Only the
// balance counts: a move stays possible while withdrawals are switched off or a request is open.
bool canMoveToBalance(const WithdrawalSummary& summary) { return kopecksOf(summary.bonusBalance) >= 100; }

namespace {
// Converts each amount to kopecks before subtracting, so the comparison is between integers.
// Positive means money is missing; zero or less means the minimum is reached. A minimum of 500 and
// a balance of 120.50 give 50000 - 12050 = 37950.
std::int64_t shortfallKopecks(const WithdrawalSummary& summary) {
  return kopecksOf(summary.minBonusBalance) - kopecksOf(summary.bonusBalance);
}
}  // namespace

// The minimum itself is enough: 500 against 500 leaves 0. These are the same three conditions
// withdrawSubtitle goes through, so change both together or the card's text will contradict its
// state.
bool canWithdraw(const WithdrawalSummary& summary) {
  return summary.withdrawalEnabled && !summary.hasActiveRequest && shortfallKopecks(summary) <= 0;
}

// The first reason that applies wins: switched off, then an open request, then too small a
// balance. A summary that is both switched off and has an open request reads as switched off. The
// last line is reached only when canWithdraw is true.
std::string withdrawSubtitle(const WithdrawalSummary& summary, AppLanguage language) {
  const BonusesTexts& t = bonusesTexts.pick(language);
  if (!summary.withdrawalEnabled) return std::string(t.withdrawDisabled);
  if (summary.hasActiveRequest) return std::string(t.withdrawWait);
  if (const std::int64_t shortfall = shortfallKopecks(summary); shortfall > 0) {
    return std::string(t.shortfallBefore) + formatMoneyShort(static_cast<double>(shortfall) / 100) +
           std::string(t.shortfallAfter);
  }
  return std::string(t.withdrawFromBefore) + formatMoneyShort(summary.minBonusBalance) + std::string(t.rouble);
}

std::string withdrawalRowDetails(const WithdrawalRequest& request, const std::string& locale) {
  std::string details =
      formatGiftDate(std::chrono::time_point_cast<std::chrono::system_clock::duration>(request.createdAt), locale) + " · " +
      request.walletAddress;
  // A bank name that is present but empty counts as no name, so the row never ends in a bare "()".
  if (request.bankName && !request.bankName->empty()) details += " (" + *request.bankName + ")";
  return details;
}

// Whether tap holds a function decides everything: enabled_, the badge colour, the arrow or
// padlock and the title colour. The caller disables a card by passing an empty function, with no
// separate flag to keep in step.
BonusActionCard::BonusActionCard(std::string icon, PaletteColour colour, std::string title, std::string subtitle,
                                 std::function<void()> tap)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), enabled_(static_cast<bool>(tap)), subtitle_(std::move(subtitle)) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  IconBadgeOptions badge{.size = 36};
  if (enabled_) badge.colour = colour;
  top->pack_start(*Gtk::manage(new IconBadge(std::move(icon), badge)), Gtk::PACK_SHRINK);
  auto* mark = Gtk::manage(new IconGlyph(enabled_ ? "arrow_forward" : "lock", 18,
                                         enabled_ ? &AppPalette::textMuted : &AppPalette::textFaint));
  mark->set_valign(Gtk::ALIGN_START);
  top->pack_end(*mark, Gtk::PACK_SHRINK);
  column->pack_start(*top, Gtk::PACK_SHRINK);
  auto* titleLabel = Gtk::manage(new PaletteLabel(
      std::move(title), {.size = 15, .weight = 700, .colour = enabled_ ? &AppPalette::textPrimary : &AppPalette::textMuted}));
  titleLabel->set_xalign(0);
  titleLabel->set_margin_top(10);
  column->pack_start(*titleLabel, Gtk::PACK_SHRINK);
  // Reads the member, because the subtitle parameter was moved into it in the initialiser list.
  auto* sub = Gtk::manage(new PaletteLabel(subtitle_, {.size = 12.5, .colour = &AppPalette::textMuted}));
  sub->set_xalign(0);
  sub->set_line_wrap(true);
  column->pack_start(*sub, Gtk::PACK_SHRINK);
  // An empty tap is passed on as it is. The surface then has no button, so button() returns null
  // for a disabled card and callers have to check it.
  card_ = Gtk::manage(new SurfaceCard(*column, {.insetH = 14, .insetV = 14, .tap = std::move(tap), .radius = 20}));
  pack_start(*card_, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
}

// Lays out the empty frame only. The title and both halves stay blank because the language is not
// known until the screen is placed in a window. The container is kept by reference and must
// outlive the screen.
BonusesScreen::BonusesScreen(state::ProviderContainer& container, std::function<void(const std::string&)> go)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(container), go_(std::move(go)), title_("", {.size = 18, .weight = 700}) {
  set_name("BonusesScreen");
  get_style_context()->add_class("qv-background");
  content_.pack_start(upper_, Gtk::PACK_SHRINK);
  history_.set_margin_top(26);
  content_.pack_start(history_, Gtk::PACK_SHRINK);
  refresh_ = packTitledRefreshColumn(*this, appBar_, title_, scroller_, content_, 0, 40, [this] { return refresh(); });
  show_all();
}

// Lets go of both subscriptions while the widgets still exist, since their callbacks capture this
// and write into upper_ and history_.
BonusesScreen::~BonusesScreen() {
  alive_.invalidate();
  summary_ = {};
  historyWatch_ = {};
}

// GTK calls this whenever the toplevel above the widget changes, so it can run several times, also
// when the screen is taken out of a window.
void BonusesScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  const AppL* l10n = findAppLOf(*this);
  // Without a localisation above it the screen waits for a later call. Once filled_ is set the
  // language and the listeners stay as they are for the life of the screen; a second pass would
  // subscribe again.
  if (filled_ || l10n == nullptr) return;
  filled_ = true;
  language_ = appLanguageOf(*l10n);
  locale_ = l10n->localeName();
  title_.setText(std::string(bonusesTexts.pick(language_).title));
  // fireImmediately asks for the current state at once, so language_ and locale_ have to be set
  // before this: showSummary and showHistory read them.
  summary_ = container_.listen(
      withdrawalSummaryProvider, [this](const state::AsyncValue<WithdrawalSummary>& next) { showSummary(next); },
      {.fireImmediately = true});
  historyWatch_ = container_.listen(
      withdrawalHistoryProvider,
      [this](const state::AsyncValue<std::vector<WithdrawalRequest>>& next) { showHistory(next); }, {.fireImmediately = true});
}

// Chooses between three looks. The value is asked for first, so a state that carries both a value
// and an error still shows the value; the error view needs an error and no value, and the
// placeholders stand for neither.
void BonusesScreen::showSummary(const state::AsyncValue<WithdrawalSummary>& state) {
  const BonusesTexts& t = bonusesTexts.pick(language_);
  for (Gtk::Widget* child : upper_.get_children()) gtk_widget_destroy(child->gobj());
  // These pointers do not own their widgets, which were just destroyed. Clearing them makes the
  // accessors return null until the loaded branch sets them again, so a non-null card also means
  // that figures are on screen.
  toBalance_ = withdraw_ = nullptr;
  invite_ = nullptr;
  summaryError_ = nullptr;
  const WithdrawalSummary* summary = state.valueOrNull();
  if (!summary && state.hasError()) {
    // Retrying here reads the history again as well, while the retry in the history half touches
    // only its own provider.
    summaryError_ = Gtk::manage(new ErrorRetryView(state.error(), {.retry = [this] {
                                                     container_.invalidate(withdrawalSummaryProvider);
                                                     container_.invalidate(withdrawalHistoryProvider);
                                                   }}));
    upper_.pack_start(*summaryError_, Gtk::PACK_SHRINK);
  } else if (!summary) {
    upper_.pack_start(*Gtk::manage(new SkeletonBox(-1, 150, 24)), Gtk::PACK_SHRINK);
    upper_.pack_start(*Gtk::manage(new SkeletonBox(-1, 118, 20)), Gtk::PACK_SHRINK);
  } else {
    // The summary card.
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
    auto* caption = Gtk::manage(new PaletteLabel(std::string(t.available), {.size = 13, .weight = 600, .colour = &AppPalette::textSecondary}));
    caption->set_xalign(0);
    top->pack_start(*caption, Gtk::PACK_EXPAND_WIDGET);
    top->pack_end(*Gtk::manage(new IconBadge("toll", {.colour = PaletteColour(&AppPalette::warning), .size = 30})), Gtk::PACK_SHRINK);
    column->pack_start(*top, Gtk::PACK_SHRINK);
    auto* figure = Gtk::manage(new MonoFigure(formatRubles(summary->bonusBalance), {.size = 38, .weight = 600}));
    figure->set_halign(Gtk::ALIGN_START);
    column->pack_start(*figure, Gtk::PACK_SHRINK);
    auto* total = Gtk::manage(new PaletteLabel(std::string(t.totalWithdrawnBefore) + formatMoney(summary->totalWithdrawn) +
                                                   std::string(t.rouble),
                                               {.size = 13, .colour = &AppPalette::textSecondary}));
    total->set_xalign(0);
    column->pack_start(*total, Gtk::PACK_SHRINK);
    if (summary->hasActiveRequest) {
      auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
      row->pack_start(*Gtk::manage(new IconGlyph("hourglass_empty", 18, &AppPalette::warning)), Gtk::PACK_SHRINK);
      auto* text = Gtk::manage(new PaletteLabel(std::string(t.requestInProgress), {.size = 13, .weight = 600}));
      text->set_xalign(0);
      row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
      // The status is optional even when a request is open; without it the row keeps its text and
      // has no pill.
      if (summary->activeRequestStatus) {
        const WithdrawalStatusLook look = withdrawalStatusLook(*summary->activeRequestStatus, language_);
        row->pack_end(*Gtk::manage(new StatusPill({.text = look.label, .colour = look.colour})), Gtk::PACK_SHRINK);
      }
      auto* box = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::warning).withOpacity(0.10), .radius = 14}));
      box->setInsets(12, 10);
      box->add(*row);
      box->set_margin_top(8);
      column->pack_start(*box, Gtk::PACK_SHRINK);
    }
    upper_.pack_start(*Gtk::manage(new GradientCard(&AppPalette::warning, *column)), Gtk::PACK_SHRINK);

    // The two actions.
    auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    // Gives both cards the same width, however long their subtitles are.
    actions->set_homogeneous(true);
    // The pointer leads into the state passed to this call, while a tap comes later. The callbacks
    // below therefore capture values from this copy.
    const WithdrawalSummary shown = *summary;
    toBalance_ = Gtk::manage(new BonusActionCard(
        "swap_vert", &AppPalette::success, std::string(t.toBalance), std::string(t.toBalanceSubtitle),
        canMoveToBalance(shown) ? std::function<void()>([this, balance = shown.bonusBalance] {
          // work_ keeps the running coroutine's future. The card that holds this lambda is
          // destroyed on the next summary, so the coroutine takes what it needs as parameters,
          // which it stores itself, and captures nothing.
          work_ = moveToBalance(&container_, this, balance);
        })
                                : std::function<void()>()));
    withdraw_ = Gtk::manage(new BonusActionCard("north_east", &AppPalette::textPrimary, std::string(t.withdraw),
                                                withdrawSubtitle(shown, language_),
                                                canWithdraw(shown) ? std::function<void()>([this, shown] {
                                                  work_ = requestWithdrawal(&container_, this, shown);
                                                })
                                                                   : std::function<void()>()));
    actions->pack_start(*toBalance_, Gtk::PACK_EXPAND_WIDGET);
    actions->pack_start(*withdraw_, Gtk::PACK_EXPAND_WIDGET);
    upper_.pack_start(*actions, Gtk::PACK_SHRINK);

    // The way to the referral programme.
    auto* inviteRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    inviteRow->pack_start(*Gtk::manage(new IconBadge("group_add", {.size = 34})), Gtk::PACK_SHRINK);
    auto* inviteText = Gtk::manage(new PaletteLabel(std::string(t.inviteText), {.size = 13}));
    inviteText->set_xalign(0);
    inviteText->set_line_wrap(true);
    inviteRow->pack_start(*inviteText, Gtk::PACK_EXPAND_WIDGET);
    inviteRow->pack_start(*Gtk::manage(new PaletteLabel(std::string(t.invite), {.size = 13, .weight = 600})), Gtk::PACK_SHRINK);
    inviteRow->pack_start(*Gtk::manage(new IconGlyph("chevron_right", 20, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
    auto* invite = Gtk::manage(new SurfaceCard(*inviteRow, {.insetH = 14, .insetV = 12, .tap = [this] {
                                                              // An empty navigation callback is allowed; the tap
                                                              // then does nothing.
                                                              if (go_) go_("/referrals");
                                                            },
                                                            .radius = 20}));
    invite_ = invite->button();
    upper_.pack_start(*invite, Gtk::PACK_SHRINK);
  }
  // Widgets in GTK 3 start hidden, so what was just packed has to be shown after each rebuild.
  upper_.show_all();
}

// Works like showSummary but from its own provider, so one half can show an error or placeholders
// while the other shows data. The section header is packed before the branches and appears in each
// of them.
void BonusesScreen::showHistory(const state::AsyncValue<std::vector<WithdrawalRequest>>& state) {
  const BonusesTexts& t = bonusesTexts.pick(language_);
  for (Gtk::Widget* child : history_.get_children()) gtk_widget_destroy(child->gobj());
  historyError_ = nullptr;
  // Cleared together with the widgets, so rows() describes what is on screen. historyEmpty_ turns
  // true only for a loaded list with no entries, which tells it apart from loading or failing,
  // where rows_ is empty too.
  rows_.clear();
  historyEmpty_ = false;
  history_.pack_start(*Gtk::manage(new SectionHeader(std::string(t.history))), Gtk::PACK_SHRINK);
  const std::vector<WithdrawalRequest>* list = state.valueOrNull();
  if (!list && state.hasError()) {
    historyError_ = Gtk::manage(new ErrorRetryView(state.error(), {.retry = [this] {
                                                     container_.invalidate(withdrawalHistoryProvider);
                                                   }}));
    history_.pack_start(*historyError_, Gtk::PACK_SHRINK);
  } else if (!list) {
    for (int i = 0; i < 2; ++i) {
      auto* row = Gtk::manage(new SkeletonBox(-1, 64, 20));
      row->set_margin_bottom(8);
      history_.pack_start(*row, Gtk::PACK_SHRINK);
    }
  } else if (list->empty()) {
    historyEmpty_ = true;
    auto* empty = Gtk::manage(new EmptyStateView("receipt_long", std::string(t.noRequests), {.compact = true}));
    history_.pack_start(*Gtk::manage(new SurfaceCard(*empty, {.radius = 20})), Gtk::PACK_SHRINK);
  } else {
    std::vector<Gtk::Widget*> widgets;
    for (const WithdrawalRequest& request : *list) {
      const WithdrawalStatusLook look = withdrawalStatusLook(request.status, language_);
      const WithdrawalStatus status = parseWithdrawalStatus(request.status);
      // Greys the amount of a request that ended without a payout. An unknown status is not
      // counted here: its pill is grey but its amount keeps the normal colour.
      const bool muted = status == WithdrawalStatus::rejected || status == WithdrawalStatus::cancelled;
      // Filled in the order the fields are declared. The labels below take their texts from this
      // record, so rows() and the screen cannot differ.
      Row shown{"#" + request.requestCode, look.label, withdrawalRowDetails(request, locale_), formatRubles(request.finalAmount),
                muted, look.icon};
      auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
      row->set_margin_start(14);
      row->set_margin_end(14);
      row->set_margin_top(12);
      row->set_margin_bottom(12);
      auto* badge = Gtk::manage(new IconBadge(look.icon, {.colour = look.colour, .size = 36}));
      badge->set_valign(Gtk::ALIGN_CENTER);
      row->pack_start(*badge, Gtk::PACK_SHRINK);
      auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
      auto* first = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
      first->pack_start(*Gtk::manage(new MonoFigure(shown.code, {.size = 12.5, .weight = 600})), Gtk::PACK_SHRINK);
      first->pack_start(*Gtk::manage(new StatusPill({.text = look.label, .colour = look.colour})), Gtk::PACK_SHRINK);
      column->pack_start(*first, Gtk::PACK_SHRINK);
      auto* details = Gtk::manage(new PaletteLabel(shown.details, {.size = 11.5, .colour = &AppPalette::textMuted}));
      details->set_xalign(0);
      details->set_ellipsize(Pango::ELLIPSIZE_END);
      // Together with the ellipsis this keeps the label's natural width tiny. A long wallet
      // address is then cut to the space the column has instead of widening the whole screen.
      details->set_max_width_chars(1);
      column->pack_start(*details, Gtk::PACK_SHRINK);
      column->set_valign(Gtk::ALIGN_CENTER);
      row->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
      auto* amount = Gtk::manage(new MonoFigure(
          shown.amount, {.colour = muted ? PaletteColour(&AppPalette::textMuted) : PaletteColour(&AppPalette::textPrimary),
                         .size = 13.5,
                         .weight = 600}));
      amount->set_valign(Gtk::ALIGN_CENTER);
      row->pack_start(*amount, Gtk::PACK_SHRINK);
      widgets.push_back(row);
      // Moved last, because the labels above still read its strings.
      rows_.push_back(std::move(shown));
    }
    // 62 is the row's 14 margin plus the 36 badge plus the 12 spacing, the point where the text
    // column starts. Change it along with any of those three.
    auto* card = Gtk::manage(new DividedCard(widgets, 62));
    // The rows bring their own margins, so insets on the surface would be added on top of them.
    card->surface().setInsets(0, 0);
    history_.pack_start(*card, Gtk::PACK_SHRINK);
  }
  history_.show_all();
}

// Asks for both reads before waiting for either, so the history need not wait for the summary. The
// future completes after both.
async::Future<void> BonusesScreen::refresh() {
  auto summary = state::refreshAndWait(container_, withdrawalSummaryProvider);
  auto history = state::refreshAndWait(container_, withdrawalHistoryProvider);
  co_await summary;
  co_await history;
}

// The screen may go away while the sheet is open, so toasts and language are taken from it before
// the first wait, and afterwards only the container and local values are used. The container has
// to live until the coroutine ends.
async::Future<void> BonusesScreen::moveToBalance(state::ProviderContainer* container, BonusesScreen* screen,
                                                 double bonusBalance) {
  std::optional<ToastService> toasts = maybeToastsOf(*screen);
  const AppLanguage language = screen->language_;
  auto showing = showBonusTransferSheet(*screen, *container, bonusBalance);
  const std::optional<double> moved = co_await showing;
  // No amount means nothing was moved, so nothing is read again and no toast appears.
  if (!moved) co_return;
  // The listeners set up in on_hierarchy_changed receive the new states and rebuild both halves;
  // no widget is touched from here.
  container->invalidate(withdrawalSummaryProvider);
  container->invalidate(withdrawalHistoryProvider);
  refreshWalletAfterPayment(*container);
  if (toasts) showToast(*toasts, formatMoneyShort(*moved) + std::string(bonusesTexts.pick(language).movedAfter));
}

// Follows the same rule as moveToBalance: toasts, language and the navigation callback are copied
// before the wait. The summary arrives by value, so it can be moved on into the sheet.
async::Future<void> BonusesScreen::requestWithdrawal(state::ProviderContainer* container, BonusesScreen* screen,
                                                     WithdrawalSummary summary) {
  std::optional<ToastService> toasts = maybeToastsOf(*screen);
  const AppLanguage language = screen->language_;
  auto go = screen->go_;
  auto showing = showWithdrawalRequestSheet(*screen, *container, std::move(summary), go);
  const std::optional<bool> created = co_await showing;
  // Both a missing answer and an explicit false mean that no request was created.
  if (!created || !*created) co_return;
  container->invalidate(withdrawalSummaryProvider);
  container->invalidate(withdrawalHistoryProvider);
  refreshWalletAfterPayment(*container);
  if (toasts) showToast(*toasts, std::string(bonusesTexts.pick(language).requestCreated));
}

}  // namespace qv
