/*
 * Builds the balance page in two stages: the constructor lays out the card slot and shortcuts, and
 * the texts, payment history and session listener follow once the page sits under a widget that
 * supplies the language. From then on session changes run through showUser, which swaps the
 * balance card and its placeholder in the slot. Pulling to refresh reloads the user and the
 * payment history together. When the route asks for the promo code, the page is wrapped in a
 * launcher that opens that sheet once, a frame after the page first appears.
 */
#include "features/billing/balance/balance_screen.h"

#include <optional>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/coupons/promo_code_sheet.h"
#include "features/billing/balance/balance_texts.h"
#include "features/billing/payments/payment_history.h"
#include "platform/async/when_all.h"
#include "platform/state/refresh_and_wait.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/badges.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace {

// Gives a copy of the user, or nothing while the session has no value or is not a signed-in one;
// showUser treats both cases alike.
std::optional<UserInfo> signedInUser(state::ProviderContainer& container) {
  const auto session = container.read(sessionProvider);
  if (!session.hasValue()) return std::nullopt;
  const auto* signedIn = session.value().as<SignedInAuthState>();
  if (!signedIn) return std::nullopt;
  return signedIn->user;
}

}  // namespace

BalanceScreen::BalanceScreen(state::ProviderContainer& container, bool openPromo, PushRoute push)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      openPromo_(openPromo),
      push_(std::move(push)),
      title_("", {.size = 18, .weight = 700}) {
  set_name("BalanceScreen");
  get_style_context()->add_class("qv-background");
  // The slot is packed empty and first, so whatever showUser puts in it later stays above the
  // shortcuts.
  content_.pack_start(cardSlot_, Gtk::PACK_SHRINK);
  shortcuts_ = Gtk::manage(new AccountShortcutsRow(container_, push_));
  shortcuts_->set_margin_top(12);
  content_.pack_start(*shortcuts_, Gtk::PACK_SHRINK);
  refresh_ = packTitledRefreshColumn(*this, appBar_, title_, scroller_, content_, 4, 140, [this] { return refresh(); });
  show_all();
}

// Drops the session listener before any member goes, since its callback captures this and would
// reach widgets already being destroyed.
BalanceScreen::~BalanceScreen() { session_ = {}; }

void BalanceScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The texts come from the scope above: the screen fills itself once placed.
  if (filled_ || !findAppLOf(*this)) return;
  filled_ = true;
  const BalanceTexts& t = balanceTexts.pick(appLOf(*this));
  title_.setText(std::string(t.title));
  auto* header = Gtk::manage(new SectionHeader(std::string(t.recentActivity)));
  header->set_margin_top(24);
  content_.pack_start(*header, Gtk::PACK_SHRINK);
  recent_ = &header->caption();
  history_ = Gtk::manage(new PaymentHistoryList(container_));
  content_.pack_start(*history_, Gtk::PACK_SHRINK);
  content_.show_all();
  session_ = container_.listen(sessionProvider, [this](const auto&) { showUser(); });
  // Shows the present user at once, without waiting for the session to change.
  showUser();
}

// Leaves exactly one of card_ and placeholder_ set, the other null, and may be called any number
// of times. An existing card is updated in place and not rebuilt.
void BalanceScreen::showUser() {
  const std::optional<UserInfo> user = signedInUser(container_);
  if (user) {
    if (placeholder_) {
      // Destroying the widget also takes it out of the slot. The pointer must be cleared right
      // after, as the checks here rely on null meaning absent.
      gtk_widget_destroy(GTK_WIDGET(placeholder_->gobj()));
      placeholder_ = nullptr;
    }
    if (card_) {
      card_->setUser(*user);
    } else {
      card_ = Gtk::manage(new BalanceCard(container_, *user, push_));
      cardSlot_.pack_start(*card_, Gtk::PACK_SHRINK);
      card_->show_all();
    }
    return;
  }
  if (card_) {
    gtk_widget_destroy(GTK_WIDGET(card_->gobj()));
    card_ = nullptr;
  }
  if (!placeholder_) {
    placeholder_ = Gtk::manage(new SkeletonBox(-1, 236, 24));
    placeholder_->set_name("BalanceCardPlaceholder");
    cardSlot_.pack_start(*placeholder_, Gtk::PACK_SHRINK);
    placeholder_->show();
  }
}

async::Future<void> BalanceScreen::refresh() {
  // Both reloads are started before either is awaited, so they run side by side, and the returned
  // future completes when both have.
  auto user = container_.read(sessionProvider.notifier())->refreshCurrentUser();
  auto history = state::refreshAndWait(container_, paymentHistoryProvider);
  return async::whenAll(std::vector<async::Future<void>>{user, history});
}

// ---- PromoSheetLauncher ----

PromoSheetLauncher::PromoSheetLauncher(state::ProviderContainer& container, Gtk::Widget& child)
    : container_(container) {
  set_name("PromoSheetLauncher");
  add(child);
  child.show();
}

PromoSheetLauncher::~PromoSheetLauncher() {
  // The tick callback captures this, so one still pending must not outlive the widget.
  if (tick_ != 0) remove_tick_callback(tick_);
}

void PromoSheetLauncher::on_map() {
  Gtk::Bin::on_map();
  // A widget is mapped again each time it is shown after being hidden; only the first time may ask
  // for the sheet.
  if (asked_) return;
  asked_ = true;
  // The callback of the next frame: by then the screen has been drawn once.
  tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    // Returning false removes the callback, so the id is cleared first to keep the destructor from
    // removing it a second time.
    tick_ = 0;
    // If the page is no longer shown by this frame, the sheet is skipped for good, because asked_
    // stays set.
    if (launched_ || !WidgetRef(*this).shown()) return false;
    launched_ = true;
    showPromoCodeSheet(*this, container_).detach();
    return false;
  });
}

Gtk::Widget* balanceRoutePage(state::ProviderContainer& container, bool openPromo, PushRoute push) {
  auto* screen = new BalanceScreen(container, openPromo, std::move(push));
  if (!openPromo) return screen;
  // The launcher manages the screen it wraps, while the outer widget is returned unmanaged, in
  // either case, for the caller to take over.
  return new PromoSheetLauncher(container, *Gtk::manage(screen));
}

}  // namespace qv
