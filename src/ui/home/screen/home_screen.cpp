/*
 * Builds the home column and swaps its body as the subscription list changes. HomeScreen listens
 * to the list, follow() turns its state into one of four bodies, and setBody() puts that body in
 * place together with the header that three of them share. HomeContent stacks the sections for an
 * active subscription and passes status changes on to the connect card and the error line. Child
 * widgets are mostly managed, so taking one out of its container destroys it and the raw pointer
 * to it must be cleared or replaced. Work put off to an idle callback checks an alive token before
 * it touches its widget.
 */
#include "ui/home/screen/home_screen.h"

#include "features/support/survey/screens/nps_card.h"

#include <utility>

#include <glibmm/main.h>

#include "auth/notices/session_banners.h"
#include "connection/controller/connection_controller.h"
#include "connection/errors/refused_connect_notice.h"
#include "connection/errors/vpn_error_code.h"
#include "desktop/updater/home_update_banner.h"
#include "features/account/profile/avatar_circle.h"
#include "features/subscriptions/home/no_subscription_panel.h"
#include "features/subscriptions/home/subscription_home_views.h"
#include "features/subscriptions/refresh/subscriptions_auto_refresh.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "ui/home/banners/banner_rules.h"
#include "ui/home/banners/home_banners.h"
#include "ui/home/locations/home_locations.h"
#include "ui/home/quick/quick_settings.h"
#include "ui/home/screen/needs_subscription_choice.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/spinner.h"
#include "ui/kit/toast.h"

namespace qv {

namespace {

Gtk::Widget* gap(int height) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  box->set_size_request(-1, height);
  return box;
}

// An empty list gives false, so it leads to the same view as a list of inactive subscriptions.
bool hasActiveSubscription(const std::vector<Subscription>& list) {
  for (const auto& s : list)
    if (s.isActive) return true;
  return false;
}

}  // namespace

double tabScrollBottomPadding(const Gtk::Widget& widget) { return systemBottomInset(widget) + 110; }

// ---- HomeLoadingPlaceholder ----

HomeLoadingPlaceholder::HomeLoadingPlaceholder() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("HomeLoadingPlaceholder");
  set_size_request(-1, kHeight);
  auto* spinner = Gtk::manage(new Spinner(28, 2.5));
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

// ---- HomeLoadError ----

HomeLoadError::HomeLoadError(std::exception_ptr error, bool reloading, std::function<void()> retry)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), error_(std::move(error)), retry_(std::move(retry)), visible_(!reloading) {
  set_name("HomeLoadError");
  set_margin_top(24);
  set_margin_bottom(24);
  // Without a reload under way the error is shown at once and no timer starts. visible_ is already
  // true at this point, but errorView_ is still null, which is what lets showError() past its
  // early return.
  if (visible_) {
    showError();
    return;
  }
  placeholder_ = Gtk::manage(new HomeLoadingPlaceholder());
  pack_start(*placeholder_, Gtk::PACK_SHRINK);
  placeholder_->show();
  // The timer belongs to the view: it goes with it.
  holdBack_ = async::Timer::oneShot(kHoldBack, [this] { showError(); });
}

HomeLoadError::~HomeLoadError() { holdBack_.cancel(); }

// A null error keeps the one already held. While the view is holding back, only the end of the
// reload brings the error up from here; once the error is up, a new failure rebuilds it and a
// running reload leaves it standing.
void HomeLoadError::update(std::exception_ptr error, bool reloading) {
  if (error) error_ = std::move(error);
  if (!visible_) {
    if (!reloading) showError();
    return;
  }
  if (error_ && !reloading) {
    // A newer failure: its own text.
    if (errorView_) remove(*errorView_), errorView_ = nullptr;
    // showError() returns early while this flag is set and a view exists, so both are cleared to
    // have a new view built with the new error.
    visible_ = false;
    showError();
  }
}

// Runs from the constructor, the hold-back timer or update(). Cancelling the timer and dropping
// the placeholder here means that whichever comes first wins and the error is not built a second
// time.
void HomeLoadError::showError() {
  if (visible_ && errorView_) return;
  visible_ = true;
  holdBack_.cancel();
  if (placeholder_) {
    remove(*placeholder_);
    placeholder_ = nullptr;
  }
  errorView_ = Gtk::manage(new ErrorRetryView(error_, ErrorRetryView::Options{.retry = retry_}));
  pack_start(*errorView_, Gtk::PACK_SHRINK);
  errorView_->show_all();
}

// ---- HomeConnectSection ----

HomeConnectSection::HomeConnectSection(ConnectCard& card) {
  set_name("HomeConnectSection");
  set_halign(Gtk::ALIGN_CENTER);
  add(card);
}

// ---- HomeHeader ----

HomeHeader::HomeHeader(state::ProviderContainer& container, std::function<void(const std::string&)> push)
    : container_(container) {
  set_name("HomeHeader");
  set_column_spacing(8);
  set_row_spacing(8);
  auto* card = Gtk::manage(new ActiveSubscriptionCard(container));
  card->set_hexpand(true);
  attach(*card, 0, 0, 1, 1);
  // The account button's square, as tall as the card, at (1, 0); the network-plan line sits
  // under the card.
  account_ = Gtk::manage(new ProfileTopBarButton(container, std::move(push)));
  account_->set_valign(Gtk::ALIGN_CENTER);
  attach(*account_, 1, 0, 1, 1);
  // The card keeps its own height, so that the square it gives cannot grow the row it sets.
  card->set_valign(Gtk::ALIGN_START);
  cardSized_ = card->signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    // A card that was given 64 px of height makes the account slot 64 by 64.
    const int side = allocation.get_height();
    // Not inside the allocation itself: the new size asks for another layout pass.
    Glib::signal_idle().connect_once([this, side, alive = alive_.handle()] {
      // alive is tested before account_, because reading a member needs the header to still exist.
      if (alive && account_) account_->setFixedSlot(std::pair{side, side});
    });
  });
  const auto current = container.read(currentSubscriptionProvider);
  // The listener below is not asked to fire at once, so the first plan line comes from a direct
  // read.
  showPlanOf(current ? std::optional<std::int64_t>(current->id) : std::nullopt);
  watch_ = container.listen(currentSubscriptionProvider, [this](const std::optional<Subscription>& s) {
    showPlanOf(s ? std::optional<std::int64_t>(s->id) : std::nullopt);
  });
  show_all();
}

void HomeHeader::showPlanOf(std::optional<std::int64_t> subscriptionId) {
  // A change that keeps the subscription's id leaves the line alone. plan_ is tested as well
  // because planOf_ starts empty: with no subscription at the start the ids would already match,
  // and no line would ever be made.
  if (plan_ && planOf_ == subscriptionId) return;
  if (plan_) remove(*plan_);
  planOf_ = subscriptionId;
  plan_ = Gtk::manage(new NetworkPlanSubtitle(container_, subscriptionId));
  attach(*plan_, 0, 1, 1, 1);
  plan_->show();
}

// ---- HomeContent ----

HomeContent::HomeContent(state::ProviderContainer& container, std::function<void(const std::string&)> openRoute)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(container), openRoute_(std::move(openRoute)) {
  set_name("HomeContent");
  // openRoute may be left out, and calling an empty std::function throws. The sections get this
  // wrapper, which they can call without a check; it reads openRoute_ through this, so the content
  // must outlive them.
  const auto push = [this](const std::string& path) {
    if (openRoute_) openRoute_(path);
  };
  // 1. The subscription list's auto-refresh goes here.
  // 2. The banners of the machine's state; each takes no room while it shows nothing.
  pack_start(*Gtk::manage(new KillSwitchBanner(container)), Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new GroupAccessBanner()), Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new DnsLeakBanner(container)), Gtk::PACK_SHRINK);
  // 3. The keyring hint.
  pack_start(*Gtk::manage(new KeyringHintBanner(container)), Gtk::PACK_SHRINK);
  // 4.
  pack_start(*gap(18), Gtk::PACK_SHRINK);
  // 5. The connect card.
  card_ = Gtk::manage(new ConnectCard(container.read(connectionControllerProvider),
                                      container.read(currentSubscriptionProvider), appActionCardCalls(container)));
  section_ = Gtk::manage(new HomeConnectSection(*card_));
  pack_start(*section_, Gtk::PACK_SHRINK);
  // 6.
  pack_start(*Gtk::manage(new SelectedLocationBar(container)), Gtk::PACK_SHRINK);
  // 7.
  pack_start(*gap(18), Gtk::PACK_SHRINK);
  // 8. to 12. The health banner, the traffic card, the survey card, the quick settings and,
  // after an 18 px gap, the locations.
  pack_start(*Gtk::manage(new HealthBanner(container, HomeBannerActions{.chooseAnotherLocation = [] { scrollToLocations(); },
                                                                         .openRoute = push})),
             Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new TrafficCard(container)), Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new NpsCard(container)), Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new TransportModeSwitch(container)), Gtk::PACK_SHRINK);
  auto* routing = Gtk::manage(new RoutingModeSwitch(container));
  routing->set_margin_top(8);
  pack_start(*routing, Gtk::PACK_SHRINK);
  auto* rules = Gtk::manage(new RoutingRulesRow(container, push));
  rules->set_margin_top(8);
  pack_start(*rules, Gtk::PACK_SHRINK);
  pack_start(*gap(18), Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new LocationsSection(container)), Gtk::PACK_SHRINK);
  // 13. The error line, while the status carries an error.
  pack_start(errorSlot_, Gtk::PACK_SHRINK);
  show_all();

  watches_.push_back(container.listen(connectionControllerProvider, [this](const VpnStatus& s) { showStatus(s); }));
  // The card was built with the current status, so the error line alone still needs it before the
  // first change arrives.
  showError(container.read(connectionControllerProvider));
  watches_.push_back(container.listen(currentSubscriptionProvider, [this](const std::optional<Subscription>& s) {
    card_->setSubscription(s);
  }));
  // The transport mode and the choice rebuild the content in spirit: each is a new look at
  // whether the picker is due.
  watches_.push_back(container.listen(transportModeProvider, [this](const state::AsyncValue<VpnTransportMode>&) { built(); }));
  watches_.push_back(container.listen(needsSubscriptionChoiceProvider, [this](bool) { built(); }));
  // A choice that is already due when the content is made sends no change, hence the direct call.
  built();
}

// The subscriptions go first, so that no change reaches a half-destroyed content; the token then
// turns off a picker callback still waiting in the idle queue.
HomeContent::~HomeContent() {
  watches_.clear();
  alive_.invalidate();
}

void HomeContent::showStatus(const VpnStatus& status) {
  card_->setStatus(status);
  showError(status);
}

void HomeContent::showError(const VpnStatus& status) {
  // The line is made anew for each status, since the recovery attempts may be used up between two
  // statuses that carry the same error. get_children() returns its own list, so removing while
  // walking it is fine.
  for (auto* child : errorSlot_.get_children()) errorSlot_.remove(*child);
  if (!status.error) return;
  auto controller = container_.read(connectionControllerProvider.notifier());
  const bool usedUp = recoveryAttemptsUsedUp(status, controller->limiter());
  auto* line = Gtk::manage(new HomeErrorLine(status.error->code, usedUp));
  line->set_margin_top(16);
  errorSlot_.pack_start(*line, Gtk::PACK_SHRINK);
  // The constructor's show_all() ran before this line existed, so it has to be shown by itself.
  line->show();
}

void HomeContent::built() {
  // The flag is set when the sheet is scheduled, not when it opens, so several calls before the
  // idle runs still queue a single sheet. It is never cleared, and a new chance comes only with a
  // new HomeContent.
  if (pickerShown_ || !container_.read(needsSubscriptionChoiceProvider)) return;
  pickerShown_ = true;
  // The list is taken together with the answer that made the choice due; a change before the idle
  // runs does not alter what the sheet offers.
  auto list = container_.read(subscriptionsOrEmptyProvider);
  // After the current frame, and only if the content is still on screen.
  auto alive = alive_.handle();
  Glib::signal_idle().connect_once(
      [this, alive, list = std::move(list)]() mutable {
        if (!alive || !get_mapped()) return;
        openPicker(std::move(list));
      },
      Glib::PRIORITY_DEFAULT_IDLE);
}

void HomeContent::openPicker(std::vector<Subscription> list) {
  auto& container = container_;
  // The builder captures the container and the list instead of this, so it does not depend on the
  // content staying alive.
  auto shown = showAppSheet<bool>(*this, [&container, list = std::move(list)](ModalCloser<bool> close) -> Gtk::Widget* {
    return Gtk::manage(new SubscriptionPickerSheet(container, list, true, [close](bool chosen) { close(chosen); }));
  });
  shown.detach();
}

// ---- HomeScreen ----

HomeScreen::HomeScreen(state::ProviderContainer& container, std::function<void(const std::string&)> openRoute)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(container), openRoute_(std::move(openRoute)) {
  set_name("HomeScreen");
  get_style_context()->add_class("qv-background");
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_hexpand(true);
  scroller_.set_vexpand(true);
  column_.set_margin_start(16);
  column_.set_margin_end(16);
  column_.set_margin_top(8);
  // The slots are packed once in display order, so that filling or emptying one later cannot
  // change the order of the others.
  column_.pack_start(headerSlot_, Gtk::PACK_SHRINK);
  column_.pack_start(updateBannerSlot_, Gtk::PACK_SHRINK);
  updateBannerSlot_.pack_start(*Gtk::manage(new HomeUpdateBanner(container, openRoute_)), Gtk::PACK_SHRINK);
  column_.pack_start(bodySlot_, Gtk::PACK_SHRINK);
  scroller_.add(column_);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  show_all();

  // follow() runs inside this call, so a body is in place before the constructor ends. The slots
  // must therefore be packed by now.
  watches_.push_back(container.listen(
      subscriptionsProvider, [this](const state::AsyncValue<std::vector<Subscription>>& list) { follow(list); },
      {.fireImmediately = true}));
  // While the home is shown, an offline list is refreshed when the tunnel or the network comes up.
  watches_.push_back(container.listen(subscriptionsAutoRefreshProvider, [](const SubscriptionsAutoRefresh&) {}));
  notices_ = std::make_unique<HomeNoticeListeners>(*this, container, HomeNoticeActions{.openRoute = openRoute_});
}

HomeScreen::~HomeScreen() {
  watches_.clear();
  alive_.invalidate();
}

void HomeScreen::on_map() {
  Gtk::Box::on_map();
  // Worked out at each map, not in the constructor, where the screen has no parent or window yet.
  // An inset of 400 gives a margin of 510.
  column_.set_margin_bottom(static_cast<int>(tabScrollBottomPadding(*this)));
}

void HomeScreen::follow(const state::AsyncValue<std::vector<Subscription>>& list) {
  // lastError_ outlives the error state: a reload may report loading without an error, and this
  // pointer is what tells it from the very first load. Only a list with data clears it.
  if (list.hasData()) lastError_ = nullptr;
  if (list.hasError() && !list.hasValue()) lastError_ = list.error();
  // A value wins over an error or a reload: with an active subscription in it, the content stays
  // while the list loads again. Content already up is kept, and with it the card and the picker's
  // flag.
  if (list.hasValue() && hasActiveSubscription(list.value())) {
    if (body_ != Body::content || !bodyMade_) {
      content_ = Gtk::manage(new HomeContent(container_, openRoute_));
      setBody(Body::content, content_);
    }
  } else if (!list.hasValue() && (list.hasError() || (list.isLoading() && lastError_))) {
    // A failed first load, and a reload after it: one error view that holds back while it runs.
    const bool reloading = list.isLoading();
    // The view is kept and told of the change, since a new one would start its hold-back second
    // over again.
    if (body_ == Body::loadError && bodyMade_ && loadError_) {
      loadError_->update(list.hasError() ? list.error() : nullptr, reloading);
    } else {
      loadError_ = Gtk::manage(new HomeLoadError(lastError_, reloading, [this] { retry(); }));
      setBody(Body::loadError, loadError_);
    }
  } else if (!list.hasValue()) {
    // body_ starts as loading before a widget exists, so bodyMade_ is what lets the first
    // placeholder be built.
    if (body_ != Body::loading || !bodyMade_) setBody(Body::loading, Gtk::manage(new HomeLoadingPlaceholder()));
  } else if (body_ != Body::noSubscription || !bodyMade_) {
    // What is left is a list with a value but no active subscription, even while it is being
    // reloaded.
    setBody(Body::noSubscription, Gtk::manage(new NoSubscriptionPanel(container_, openRoute_)));
  }
}

// Callers set content_ or loadError_ to the new widget before the call, so each is cleared here
// only when the new body is of another kind. Otherwise it would point at the widget just removed.
void HomeScreen::setBody(Body body, Gtk::Widget* widget) {
  if (bodyWidget_) bodySlot_.remove(*bodyWidget_);
  if (body != Body::content) content_ = nullptr;
  if (body != Body::loadError) loadError_ = nullptr;
  body_ = body;
  bodyMade_ = true;
  bodyWidget_ = widget;
  bodySlot_.pack_start(*widget, Gtk::PACK_SHRINK);
  widget->show();
  // Every body but the no-subscription view sits under the header and an 8 px gap.
  const bool header = body != Body::noSubscription;
  // The header survives changes among the content, error and loading bodies; it is made or removed
  // only when the no-subscription view goes or comes.
  if (header && !header_) {
    header_ = Gtk::manage(new HomeHeader(container_, [this](const std::string& path) {
      if (openRoute_) openRoute_(path);
    }));
    header_->set_margin_bottom(8);
    headerSlot_.pack_start(*header_, Gtk::PACK_SHRINK);
    header_->show();
  } else if (!header && header_) {
    headerSlot_.remove(*header_);
    header_ = nullptr;
  }
}

void HomeScreen::retry() {
  // Out of the retry button's own click: the view that holds it is replaced here.
  auto alive = alive_.handle();
  Glib::signal_idle().connect_once([this, alive] {
    if (!alive) return;
    // A fresh error view that holds back while the reload runs.
    if (body_ == Body::loadError && loadError_) {
      // update() never goes back from the error to the placeholder, so a new view is made. With
      // reloading true it starts on the placeholder with a full second to wait.
      loadError_ = Gtk::manage(new HomeLoadError(lastError_, true, [this] { retry(); }));
      setBody(Body::loadError, loadError_);
    }
    // Started after the new view is in place, so that the loading state reaches that view's
    // update() instead of replacing it.
    container_.read(subscriptionsProvider.notifier())->reloadSubscriptions().detach();
  });
}

}  // namespace qv
