/*
 * Wraps a child widget and ties the session to realtime events, push registration and desktop
 * notifications. The first signed-in session starts everything once; signing out or becoming a
 * guest pauses the realtime client, and the next sign-in restarts it. Events are grouped by name
 * and lead either to refresh ports or to a desktop notification built from the newest item.
 * Start-up has a fixed order: local notifications are set up first, then the event listener is
 * attached, and the client starts last. Coroutines that use the host after a wait hold a handle
 * that tells whether it still exists.
 */
#include "desktop/notifications/notification_host.h"

#include "auth/session/session_controller.h"
#include "desktop/notifications/local_notifications.h"
#include "desktop/notifications/notification_state.h"
#include "desktop/push/push_registrar.h"
#include "platform/async/when_all.h"
#include "shell/l10n/app_l.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace {

// Event data may have any shape, so a non-object, a missing key and a value that is not a string
// all give nullopt instead of throwing.
std::optional<std::string> textAt(const nlohmann::json& data, const char* key) {
  if (!data.is_object()) return std::nullopt;
  const auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void call(const std::function<void()>& fn) {
  if (fn) fn();
}

}  // namespace

// Gives no label when no texts are found from the widget, so callers must cope with an absent one.
std::optional<std::string> openActionLabelFor(const Gtk::Widget& widget) {
  static constexpr Bilingual<std::string_view> kOpen{"Open", "Открыть"};
  if (const AppL* texts = findAppLOf(widget)) return std::string(kOpen.pick(*texts));
  return std::nullopt;
}

NotificationHost::NotificationHost(Gtk::Widget& child, state::ProviderContainer& container, NotificationHostPorts ports)
    : container_(container), ports_(std::move(ports)) {
  add(child);
  // Both refreshers below share this gate, so the application coming to the front and the window
  // becoming visible are judged against the same state.
  gate_ = std::make_shared<ResumeRefreshGuard>(false, clock());
  auto& foreground = ports_.foreground ? *ports_.foreground : appVisibility().isForeground;
  auto& visible = ports_.windowVisible ? *ports_.windowVisible : windowVisibleNotifier();
  // The application back in front: the channel and the push step first, then the refresh.
  resumeListener_ = foreground.listen([this](bool front) {
    if (front) onHostResume();
  });
  // The refreshers capture the flag and not the host. It reads false until the first sign-in has
  // started the host, which holds back refreshes before then.
  auto startedFlag = startedFlag_;
  resumeRefresh_ = refreshOnResume(foreground, gate_, ports_.resume, [startedFlag] { return *startedFlag; });
  windowRefresh_ = refreshOnResume(visible, gate_, ports_.resume, [startedFlag] { return *startedFlag; });
  // Firing immediately covers a session that is already signed in when the widget is built;
  // waiting for a change would leave such a host idle.
  session_ = container_.listen(
      sessionProvider,
      [this](const state::AsyncValue<AuthState>* previous, const state::AsyncValue<AuthState>& next) {
        onSessionChange(previous, next);
      },
      {.fireImmediately = true, .onError = [](std::exception_ptr) {}});
}

// The tap handler given to the notification service does not depend on this object, so mounted_ is
// cleared first to stop it from opening links. The subscriptions and the timer, whose callbacks
// use the host, are cancelled after that.
NotificationHost::~NotificationHost() {
  *mounted_ = false;
  windowRefresh_.cancel();
  resumeListener_.cancel();
  resumeRefresh_.cancel();
  session_.cancel();
  reRegister_.cancel();
  events_.cancel();
}

void NotificationHost::onSessionChange(const state::AsyncValue<AuthState>* previous,
                                       const state::AsyncValue<AuthState>& next) {
  // Loading and error states carry no session, so they neither pause nor restart anything.
  if (!next.hasValue()) return;
  const AuthKind kind = next.value().kind();
  if (kind == AuthKind::signedIn && !started_) {
    startNotificationHost().detach();
    return;
  }
  // A call without a previous state may start the host but is no transition, so it cannot count as
  // a sign-out. A change from signed in to signed in while not paused also falls through without
  // effect.
  if (!previous) return;
  if (kind == AuthKind::signedIn && paused_) {
    restartAfterSignIn().detach();
    return;
  }
  if (kind == AuthKind::signedOut || kind == AuthKind::guest) pauseForSignOut();
}

async::Future<void> NotificationHost::startNotificationHost() {
  // The host can be destroyed during any wait below, so the handle is checked after each one
  // before members are used again.
  auto alive = alive_.handle();
  // Set before the first wait, so that another session change during set-up does not start the
  // host a second time.
  started_ = true;
  *startedFlag_ = true;
  gate_->refreshed();

  auto service = container_.read(localNotificationServiceProvider);
  auto setUp = service->initLocalNotifications(openActionLabel());
  co_await setUp;
  if (!alive) co_return;
  // Captures copies of the port and the mounted flag instead of this, since the service may call
  // the handler after the widget is gone.
  service->setTapHandler([open = ports_.openUrl, mounted = mounted_](const std::string& url) {
    if (*mounted && open) open(url);
  });

  std::shared_ptr<RealtimeClient> client;
  // A client that cannot be built is logged and stays null. The push timer and the release read
  // below still go ahead; only the event listener and the final start are left out.
  try {
    auto building = container_.read(realtimeClientProvider.future());
    client = co_await building;
  } catch (...) {
    noteDropped(kNotificationsLogTag, "build the realtime client", std::current_exception());
  }
  if (!alive) co_return;
  if (client) {
    client_ = client;
    // Listening begins before start(), so events that arrive right after the connection are not
    // missed.
    events_ = client->events().listen([this, alive](const RealtimeEvent& event) {
      if (alive) handleRealtimeEvent(event).detach();
    });
  }

  // Made now, for the sign-out and the e-mail change that find it ready later.
  container_.read(pushRegistrarProvider.future()).catchError([](std::exception_ptr) {
    return std::shared_ptr<PushRegistrar>();
  }).detach();

  reRegister_.cancel();
  reRegister_ = async::Timer::periodic(kPushReRegisterEvery, [this, alive] {
    if (alive) pushReRegisterCycle().detach();
  }, clock());

  try {
    call(ports_.readLatestRelease);
  } catch (...) {
    noteDropped(kNotificationsLogTag, "read the latest release", std::current_exception());
  }

  // A sign-out during the waits above sets paused_, and the client must then not be started for a
  // session that has ended.
  if (paused_ || !client) co_return;
  try {
    auto starting = client->start();
    co_await starting;
  } catch (...) {
    noteDropped(kNotificationsLogTag, "start the realtime client", std::current_exception());
  }
}

void NotificationHost::pauseForSignOut() {
  // Runs ahead of the check, so the push registration is given up even if the host never started
  // or is already paused.
  forgetPushRegistration(container_).detach();
  if (!started_ || paused_) return;
  paused_ = true;
  if (client_) client_->stop();
}

async::Future<void> NotificationHost::restartAfterSignIn() {
  auto alive = alive_.handle();
  // Cleared before the wait and tested again after it: a new sign-out meanwhile sets it back, and
  // the coroutine then ends without connecting or renewing the push registration.
  paused_ = false;
  try {
    auto building = container_.read(realtimeClientProvider.future());
    auto client = co_await building;
    if (!alive || paused_) co_return;
    client_ = client;
    auto starting = client->start();
    co_await starting;
  } catch (...) {
    noteDropped(kNotificationsLogTag, "restart the realtime client after sign-in", std::current_exception());
  }
  if (!alive) co_return;
  auto cycle = pushReRegisterCycle();
  co_await cycle;
}

// Failures are logged here and do not reach the callers, so the timer and the resume path can
// detach the result. After the first wait it works only with its local registrar, so it needs no
// check that the host still exists.
async::Future<void> NotificationHost::pushReRegisterCycle() {
  try {
    auto building = container_.read(pushRegistrarProvider.future());
    auto registrar = co_await building;
    auto step = registrar->reRegister();
    co_await step;
  } catch (...) {
    noteDropped(kNotificationsLogTag, "renew the push registration", std::current_exception());
  }
}

void NotificationHost::onHostResume() {
  if (!started_) return;
  if (client_) client_->resume();
  pushReRegisterCycle().detach();
}

async::Future<void> NotificationHost::handleRealtimeEvent(RealtimeEvent event) {
  const std::string name = event.event;
  if (name == "new_notification") {
    // The owed run shows the newest item, with the newest event's texts where it has none.
    latestNotification_ = std::move(event.data);
    // Both providers are invalidated before the newest item is fetched, so the list and the count
    // do not wait for the notification to be shown.
    return coalesced(name, [this] {
      container_.invalidate(notificationListProvider);
      container_.invalidate(unreadNotificationCountProvider);
      return showNewNotification(latestNotification_);
    });
  }
  if (name == "subscription_update") {
    return coalesced(name, [this] { return refreshed({ports_.invalidateSubscriptions, ports_.refreshWalletAfterPayment}); });
  }
  if (name == "balance_update") return coalesced(name, [this] { return refreshed({ports_.refreshWalletAfterPayment}); });
  if (name == "new_message") {
    // Only a real boolean true marks a message as internal. {"sender": "support"} leads to a
    // refresh; adding "is_internal": true stops it, while the string "true" does not. A missing
    // sender is ignored too.
    const bool internal = event.data.is_object() && event.data.contains("is_internal") &&
                          event.data["is_internal"].is_boolean() && event.data["is_internal"].get<bool>();
    if (textAt(event.data, "sender") != "support" || internal) return async::makeReady();
    return coalesced(name, [this] { return refreshed({ports_.refreshSupportUnreadUnlessGuarded}); });
  }
  if (name == "gift_received") return coalesced(name, [this] { return refreshed({ports_.invalidateGifts}); });
  if (name == "referral_update") {
    return coalesced(name, [this] { return refreshed({ports_.invalidateReferrals, ports_.refreshWalletAfterPayment}); });
  }
  return async::makeReady();
}

async::Future<void> NotificationHost::coalesced(const std::string& event, async::CoalescedRun::Start run) {
  // Each event name gets its own entry on first use, so a burst of balance updates is not merged
  // with gift events.
  return eventRefreshes_[event].request(std::move(run));
}

async::Future<void> NotificationHost::refreshed(std::vector<RefreshPort> ports) {
  // Ports that are not set are skipped. The others are all started before their answers are
  // awaited together.
  std::vector<async::Future<void>> answers;
  for (const auto& port : ports) {
    if (port) answers.push_back(port());
  }
  // A refresh that failed shows so where its data is shown; the next event asks again.
  return bestEffort(kNotificationsLogTag, "refresh for a realtime event", async::whenAll(std::move(answers)));
}

// Takes the data by value, so a later event that replaces latestNotification_ cannot change the
// texts during the fetch.
async::Future<void> NotificationHost::showNewNotification(nlohmann::json data) {
  auto alive = alive_.handle();
  auto mounted = mounted_;
  std::optional<std::string> title, message, url;
  try {
    auto api = container_.read(notificationsApiProvider.future());
    auto client = co_await api;
    auto fetching = client->fetchNotificationPage(1, 0);
    auto page = co_await fetching;
    if (!page.items.empty()) {
      const auto& newest = page.items.front();
      title = newest.title;
      message = newest.message;
      // A survey item opens the survey page whatever link it carries.
      url = isNpsSurveyItem(newest) ? std::optional<std::string>("/survey/nps") : newest.actionUrl;
    }
  } catch (...) {
    noteDropped(kNotificationsLogTag, "fetch the newest notification", std::current_exception());
  }
  // What the newest item left unset comes from the event, texts only.
  if (!url) url = textAt(data, "action_url");
  if (!url) url = textAt(data, "url");
  if (!title) title = textAt(data, "title");
  if (!message) message = textAt(data, "message");
  if (!message) message = textAt(data, "type");
  if (!title) title = kDefaultNotificationTitle;
  if (!message) message = std::string();
  std::optional<std::string> label;
  // The label is looked up from this widget, so it stays unset once the host is gone.
  if (alive && *mounted) label = openActionLabel();
  auto service = container_.read(localNotificationServiceProvider);
  auto showing = service->showDesktopNotification(*message, label, url, *title);
  co_await showing;
}

std::optional<std::string> NotificationHost::openActionLabel() const { return openActionLabelFor(*this); }

}  // namespace qv
