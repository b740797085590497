/*
 * Drives TV sign-in by device code as a small state machine that render() draws.
 * startDeviceCodeSignIn() clears the state, then runStart() requests a code and arms one timer for
 * polling and one for expiry. A poll re-arms its timer, ends in an error code, completes a sign-in
 * or hands a link to acceptGuestGrant(). The coroutines share the page's fields, so after a wait
 * they check `alive` before touching the page again. TvBackKeyWatch brings the remote's Back to
 * this page and to the splash page.
 */
#include "auth/tv/sign_in/device_code_sign_in_screen.h"

#include <gtkmm/eventbox.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "auth/controls/auth_layout.h"
#include "auth/guest/screen/guest_link_screen.h"
#include "auth/session/session_controller.h"
#include "auth/tv/pairing/tv_pairing_rules.h"
#include "features/subscriptions/state/subscription_state.h"
#include "locations/guest/guest_link_check.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/log/app_log.h"
#include "ui/kit/fonts.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/spinner.h"
#include "ui/kit/tv/tv_controls.h"
#include "ui/kit/value_controls.h"

namespace qv {

using namespace std::chrono_literals;

namespace {

// Makes a wrapping, left-aligned label. Gtk::manage leaves its deletion to the container it is
// packed into, so the caller has to pack it.
PaletteLabel* line(const std::string& value, PaletteTextStyle style, const char* name = nullptr) {
  auto* label = Gtk::manage(new PaletteLabel(value, style));
  label->set_line_wrap(true);
  label->set_xalign(0);
  label->set_halign(Gtk::ALIGN_START);
  if (name) label->set_name(name);
  return label;
}

}  // namespace

bool isTvBackKey(guint keyval) { return keyval == GDK_KEY_Escape || keyval == GDK_KEY_BackSpace || keyval == GDK_KEY_Back; }

// ---- TvBackKeyWatch ----

TvBackKeyWatch::TvBackKeyWatch(Gtk::Widget& page, std::function<void()> onBack)
    : page_(&page), onBack_(std::move(onBack)) {
  page.add_events(Gdk::KEY_PRESS_MASK);
  // Keys the focused widget and its parents pass on: first through the page itself.
  keys_ = page.signal_key_press_event().connect([this](GdkEventKey* event) {
    if (!isTvBackKey(event->keyval)) return false;
    if (onBack_) onBack_();
    // Returning true ends the key's propagation, so the handler that attach() puts on the window
    // does not run for the same press and `onBack` fires once.
    return true;
  });
  // The page may be built before it is put in a window, or moved to another one; each change of
  // hierarchy looks the window up again.
  hierarchy_ = page.signal_hierarchy_changed().connect([this](Gtk::Widget*) { attach(); });
  attach();
}

// All three handlers capture `this`, so they are disconnected before the object goes.
TvBackKeyWatch::~TvBackKeyWatch() {
  hierarchy_.disconnect();
  keys_.disconnect();
  windowKeys_.disconnect();
}

void TvBackKeyWatch::attach() {
  // Drops the handler on the previous window first; otherwise a moved page would keep answering
  // there, and a repeated call would answer twice.
  windowKeys_.disconnect();
  // get_toplevel() returns the topmost ancestor even when that is not a window, for example the
  // page itself while it has no parent. The cast turns that case into null.
  auto* window = dynamic_cast<Gtk::Window*>(page_->get_toplevel());
  if (!window) return;
  // After the window's own handling: it reaches here only when no focused widget took the
  // key, which on a page without focusable content is every key.
  windowKeys_ = window->signal_key_press_event().connect(
      [this, window](GdkEventKey* event) {
        // The window's signal reaches the watchers of all its pages, so a page that is not on
        // screen has to ignore the key.
        if (!isTvBackKey(event->keyval) || !page_->get_mapped()) return false;
        Gtk::Widget* focus = window->get_focus();
        // Focus on another part of the window means the key is not for this page. No focus at all,
        // the page itself or a widget inside it all count as this page.
        if (focus && focus != page_ && !focus->is_ancestor(*page_)) return false;
        if (onBack_) onBack_();
        return true;
      },
      true);
}

// ---- DeviceCodeSignInScreen ----

DeviceCodeSignInScreen::DeviceCodeSignInScreen(state::ProviderContainer& container, AuthNavigation nav,
                                               std::function<void()> closeApp)
    : EmailScreenBase(container, std::move(nav), "DeviceCodeSignInScreen"), closeApp_(std::move(closeApp)) {
  lifecycle_ = appVisibility().isForeground.listen([this](bool foreground) { onForeground(foreground); });
  backKeys_.emplace(*this, [this] { back(); });
  // No widgets exist yet, so the render() calls made before buildContent() return at once and just
  // the state changes.
  startDeviceCodeSignIn();
}

DeviceCodeSignInScreen::~DeviceCodeSignInScreen() {
  backKeys_.reset();
  lifecycle_ = {};
  // The poll timer's callback holds a bare `this` with no `alive` check, so it must not outlive
  // the page.
  pollTimer_.cancel();
  expiryTimer_.cancel();
  dropContent();
}

// Before the page is built this gives English without asking for appL(), so statusText() can be
// called at that stage too.
const TvPairingTexts& DeviceCodeSignInScreen::tv() const {
  return built() ? tvPairingTexts.pick(appL()) : tvPairingTexts.en;
}

std::string DeviceCodeSignInScreen::statusText() const {
  // Failures 0 to 2 keep the ordinary waiting text; the third in a row switches to the offline
  // one.
  return std::string(pollFailures_ < kOfflineAfterFailures ? tv().waiting : tv().waitingOffline);
}

// Both timers are stopped before the state is cleared, so the previous code can neither poll nor
// expire during the new request. The interval is left alone because runStart() sets it from the
// answer.
void DeviceCodeSignInScreen::startDeviceCodeSignIn() {
  pollTimer_.cancel();
  expiryTimer_.cancel();
  loading_ = true;
  errorCode_.reset();
  errorMessage_.reset();
  response_.reset();
  pollFailures_ = 0;
  render();
  work_ = runStart();
  track(*work_);
}

async::Future<void> DeviceCodeSignInScreen::runStart() {
  auto alive = this->alive();
  // Marks this request. If another start follows while the first waits, `starts_` is 2 and the
  // first, holding 1, drops its result below, whether answer or failure.
  const int serial = ++starts_;
  std::exception_ptr failure;
  std::optional<DeviceCodeResponse> answer;
  try {
    auto api = container().read(authApiProvider.future());
    std::shared_ptr<AuthApi> authApi = co_await api;
    auto requesting = DevicePairingApi(authApi).requestDeviceCode();
    answer = co_await requesting;
  } catch (...) {
    failure = std::current_exception();
  }
  // `alive` comes first: once the page is gone, reading `starts_` would touch freed memory.
  if (!alive || serial != starts_) co_return;
  if (failure) {
    appLogWrite("auth", "device code request failed", AppLogLevel::warning);
    loading_ = false;
    errorCode_ = "start_failed";
    render();
    co_return;
  }
  response_ = std::move(answer);
  loading_ = false;
  // Clamped as a 64-bit value before narrowing to int. An interval of 0 or 1 becomes 5, and 7200
  // becomes 3600.
  intervalSeconds_ = static_cast<int>(std::clamp<std::int64_t>(response_->interval, kMinIntervalSeconds, 3600));
  // A negative lifetime is treated as zero. On expiry `response_` stays set, but render() tests
  // the error first, so the old code leaves the screen.
  expiryTimer_ = async::Timer::oneShot(std::chrono::seconds(std::max<std::int64_t>(response_->expiresIn, 0)), [this, alive] {
    if (!alive) return;
    pollTimer_.cancel();
    errorCode_ = "expired_token";
    render();
  });
  schedulePoll();
  render();
}

// One-shot, not repeating: the next poll is armed after the last one has been answered, so a slow
// answer does not make polls pile up and a changed interval applies from the next wait.
void DeviceCodeSignInScreen::schedulePoll() {
  pollTimer_.cancel();
  pollTimer_ = async::Timer::oneShot(std::chrono::seconds(intervalSeconds_), [this] { pollDeviceCodeOnce(); });
}

void DeviceCodeSignInScreen::pollDeviceCodeOnce() {
  // A poll already under way at expiry still re-arms the timer when it is answered; the
  // `errorCode_` test makes that last tick do nothing.
  if (!response_ || pollInFlight_ || errorCode_) return;
  work_ = runPoll();
  track(*work_);
}

async::Future<void> DeviceCodeSignInScreen::runPoll() {
  auto alive = this->alive();
  pollInFlight_ = true;
  // Copied into the coroutine, because startDeviceCodeSignIn() resets `response_` and may run
  // while this request waits.
  const std::string deviceCode = response_->deviceCode;
  std::optional<DeviceTokenPoll> outcome;
  std::optional<std::string> pairingError;
  bool failed = false;
  try {
    auto api = container().read(authApiProvider.future());
    std::shared_ptr<AuthApi> authApi = co_await api;
    auto polling = DevicePairingApi(authApi).pollDeviceToken(deviceCode);
    outcome = co_await polling;
  } catch (const DevicePairingException& e) {
    pairingError = e.code();
  } catch (...) {
    failed = true;
  }
  if (!alive) co_return;
  // Cleared before the branches, so each way out leaves the flag down and the next tick is not
  // refused.
  pollInFlight_ = false;
  // An error reported by the pairing service is final for this code: polling stops and its code
  // goes to the screen. Other exceptions are retried below.
  if (pairingError) {
    pollTimer_.cancel();
    errorCode_ = *pairingError;
    render();
    co_return;
  }
  if (failed) {
    // Unreadable answers count toward the offline line like outages do (the poll itself
    // reads those as pending, which is counted just below).
    ++pollFailures_;
    schedulePoll();
    render();
    co_return;
  }
  const DeviceTokenPoll poll = std::move(*outcome);
  // Both timers stop before the sign-in is awaited, so neither another poll nor an expiry error
  // can cut in.
  if (poll.loginResponse) {
    pollTimer_.cancel();
    expiryTimer_.cancel();
    // Taken before the waits, along with a copy of the response: the sign-in may remove this page,
    // and the code after it uses these locals instead of `this`.
    auto* c = &container();
    const LoginResponse response = *poll.loginResponse;
    auto completing = c->read(sessionProvider.notifier())->completeSignInFromResponse(response);
    co_await completing;
    // After the sign-in: its guest clean-up would clear a choice made before it.
    if (response.subscriptionId) {
      auto choosing = c->read(activeSubscriptionChoiceProvider.notifier())->selectActiveSubscription(*response.subscriptionId);
      co_await choosing;
    }
    co_return;
  }
  if (poll.guestSubscriptionUrl) {
    auto accepting = acceptGuestGrant(*poll.guestSubscriptionUrl);
    co_await accepting;
    co_return;
  }
  const int before = pollFailures_;
  if (poll.slowDown) {
    // A request to slow down is still an answer from the server, so it ends a run of failures.
    pollFailures_ = 0;
    intervalSeconds_ = std::clamp(intervalSeconds_ + 5, kMinIntervalSeconds, kMaxIntervalSeconds);
  } else if (poll.outage) {
    ++pollFailures_;
  } else {
    pollFailures_ = 0;
  }
  schedulePoll();
  // Redraws only when the offline limit is crossed: 2 to 3 or 3 to 0 does, 3 to 4 does not.
  // render() replaces the widgets, so a redraw on each poll would take the focus from the email
  // button.
  if ((before >= kOfflineAfterFailures) != (pollFailures_ >= kOfflineAfterFailures)) render();
}

// The link is taken by value because the coroutine keeps using it across its waits. It is checked
// against the allowed hosts first, and a refused link ends in an error without reaching the
// session.
async::Future<void> DeviceCodeSignInScreen::acceptGuestGrant(std::string link) {
  auto alive = this->alive();
  pollTimer_.cancel();
  expiryTimer_.cancel();
  auto* c = &container();
  const AppL* texts = &appL();
  const auto checked = checkGuestLink(link, c->read(guestLinkAllowedHostsProvider));
  if (const auto* rejection = std::get_if<GuestLinkRejection>(&checked)) {
    loading_ = false;
    errorCode_ = "guest_refused";
    errorMessage_ = std::string(guestLinkRejectionText(*texts, *rejection));
    render();
    co_return;
  }
  const std::string normalised = std::get<std::string>(checked);
  loading_ = true;
  render();
  auto adding = c->read(sessionProvider.notifier())->addGuestLink(normalised);
  const std::optional<GuestEntryError> failure = co_await adding;
  if (!alive) co_return;
  // A duplicate counts as success: the link is already stored, so that entry is selected instead
  // of showing an error.
  if (!failure || *failure == GuestEntryError::duplicate) {
    // The id is found by comparing stored links with the normalised form, which is also the form
    // that was added. With no match the choice is skipped and the page still moves on.
    std::optional<std::int64_t> id;
    if (const auto links = c->read(guestLinksProvider))
      for (const auto& entry : links->sessions)
        if (entry.link == normalised) id = entry.id;
    if (id) {
      auto choosing = c->read(activeSubscriptionChoiceProvider.notifier())->selectActiveSubscription(*id, false);
      co_await choosing;
    }
    if (!alive) co_return;
    navigation().goTo("/");
    co_return;
  }
  loading_ = false;
  errorCode_ = "guest_refused";
  errorMessage_ = std::string(guestEntryErrorText(*texts, *failure));
  render();
}

// Leaving the foreground stops the poll timer but not the expiry timer, so a code can run out
// meanwhile; the `errorCode_` test then prevents re-arming. On return the next poll comes after a
// full interval, and a poll still in flight arms its own successor.
void DeviceCodeSignInScreen::onForeground(bool foreground) {
  if (!foreground) {
    pollTimer_.cancel();
    return;
  }
  if (response_ && !errorCode_ && !pollInFlight_) schedulePoll();
}

void DeviceCodeSignInScreen::back() {
  // A second press while guest mode is being resumed would pop the page below as well.
  if (goingBack_) return;
  if (!navigation().routeCanPop()) {
    if (closeApp_) closeApp_();
    return;
  }
  goingBack_ = true;
  work_ = runBack();
  track(*work_);
}

async::Future<void> DeviceCodeSignInScreen::runBack() {
  auto alive = this->alive();
  // Copied before the wait, then asked again afterwards whether it can pop, because the routes may
  // have changed while guest mode was resuming.
  const AuthNavigation nav = navigation();
  try {
    auto resuming = container().read(sessionProvider.notifier())->resumeGuestMode();
    co_await resuming;
  } catch (...) {
    // Guest mode stays off; going back still works.
  }
  if (!alive) co_return;
  goingBack_ = false;
  if (nav.routeCanPop()) nav.popRoute();
}

void DeviceCodeSignInScreen::buildContent(Gtk::Box& page) {
  page_ = &page;
  body_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  body_->set_halign(Gtk::ALIGN_CENTER);
  body_->set_valign(Gtk::ALIGN_CENTER);
  body_->set_hexpand(true);
  body_->set_vexpand(true);
  auto* scaffold = Gtk::manage(new TvScaffold(*body_));
  page.pack_start(*scaffold, Gtk::PACK_EXPAND_WIDGET);
  // The constructor's render() had no `body_` to fill; this is the first call that has one.
  render();
  page.show_all();
}

// Rebuilds the whole body from the state, testing loading, then error, then response. The order
// matters because `response_` can still be set while a guest link is being added or after an
// error.
void DeviceCodeSignInScreen::render() {
  if (!body_ || !built()) return;
  // get_children() returns a list of its own, so removing children while walking it is fine. The
  // widgets are managed and go away once removed.
  for (auto* child : body_->get_children()) body_->remove(*child);
  const TvPairingTexts& t = tv();
  const auto emailButton = [this, &t] {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    row->pack_start(*Gtk::manage(new IconGlyph("alternate_email", 22)), Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::manage(new PaletteLabel(std::string(t.signInWithEmail), {.size = 18, .weight = 600})), Gtk::PACK_SHRINK);
    auto* button = Gtk::manage(new TvFocusButton(*row, {.onPress = [this] { navigation().pushTo("/login"); },
                                                        .cornerRadius = 999, .insetX = 24, .insetY = 12, .fillOnFocus = true}));
    button->set_name("TvSignInWithEmail");
    button->set_halign(Gtk::ALIGN_START);
    return button;
  };

  if (loading_) {
    auto* spinner = Gtk::manage(new Spinner(44, 3));
    spinner->set_name("TvSignInLoading");
    body_->pack_start(*spinner, Gtk::PACK_SHRINK);
  } else if (errorCode_) {
    auto* icon = Gtk::manage(new IconGlyph("error_outline", 64, &AppPalette::danger));
    body_->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* text = Gtk::manage(new PaletteLabel(std::string(deviceCodeErrorText(appL(), errorCode_, errorMessage_)),
                                              {.size = 22, .weight = 500}));
    text->set_name("TvSignInError");
    text->set_line_wrap(true);
    text->set_justify(Gtk::JUSTIFY_CENTER);
    text->set_max_width_chars(50);
    text->set_margin_top(16);
    body_->pack_start(*text, Gtk::PACK_SHRINK);
    auto* label = Gtk::manage(new PaletteLabel(std::string(t.refreshCode), {.size = 18, .weight = 600, .colour = &AppPalette::onInverse}));
    auto* fill = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::inverseFill), .radius = 999}));
    fill->setInsets(28, 12);
    fill->add(*label);
    auto* refresh = Gtk::manage(new TvFocusButton(*fill, {.onPress = [this] { startDeviceCodeSignIn(); }, .autofocus = true,
                                                          .cornerRadius = 999}));
    refresh->set_name("TvRefreshCode");
    refresh->set_halign(Gtk::ALIGN_CENTER);
    refresh->set_margin_top(24);
    body_->pack_start(*refresh, Gtk::PACK_SHRINK);
    auto* email = emailButton();
    email->set_halign(Gtk::ALIGN_CENTER);
    email->set_margin_top(12);
    body_->pack_start(*email, Gtk::PACK_SHRINK);
  } else if (response_) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
    row->set_size_request(-1, -1);
    // If the link fails this test the QR code is left out, and the typed code beside it remains as
    // the way in.
    if (isSafeHttpsUrl(response_->verificationUriComplete)) {
      auto* qr = Gtk::manage(new QrCodeImage(response_->verificationUriComplete, 280));
      qr->set_name("TvSignInQr");
      // Fixed white rather than a palette colour: with the insets it gives the QR code the light
      // margin that scanners need in a dark theme too.
      auto* box = Gtk::manage(new TintedSurface({.fill = PaletteColour(Argb{0xFFFFFFFFu}), .radius = 20}));
      box->setInsets(30, 30);
      box->add(*qr);
      box->set_valign(Gtk::ALIGN_CENTER);
      box->set_margin_end(48);
      row->pack_start(*box, Gtk::PACK_SHRINK);
    }
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    column->set_valign(Gtk::ALIGN_CENTER);
    column->set_size_request(440, -1);
    column->pack_start(*line(std::string(t.qrTitle), {.size = 30, .weight = 600}), Gtk::PACK_SHRINK);
    auto* how = line(std::string(t.qrInstruction), {.size = 17, .lineHeight = 1.35, .colour = &AppPalette::textSecondary});
    how->set_max_width_chars(40);
    column->pack_start(*how, Gtk::PACK_SHRINK);
    column->pack_start(*line(std::string(t.orEnterCode), {.size = 16, .colour = &AppPalette::textMuted}), Gtk::PACK_SHRINK);
    auto* userCode = line(response_->userCode, {.size = 44, .weight = 700, .letterSpacing = 4, .lineHeight = 1.0,
                                                .family = std::string(kMonoFontFamily)},
                          "TvUserCode");
    // line() turns wrapping on; the code has to stay on one line to be read off the screen.
    userCode->set_line_wrap(false);
    column->pack_start(*userCode, Gtk::PACK_SHRINK);
    auto* status = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    status->pack_start(*Gtk::manage(new Spinner(18, 2)), Gtk::PACK_SHRINK);
    status->pack_start(*line(statusText(), {.size = 16, .colour = &AppPalette::textSecondary}, "TvSignInStatus"), Gtk::PACK_SHRINK);
    column->pack_start(*status, Gtk::PACK_SHRINK);
    auto* email = emailButton();
    email->set_margin_top(8);
    column->pack_start(*email, Gtk::PACK_SHRINK);
    row->pack_start(*column, Gtk::PACK_SHRINK);
    body_->pack_start(*row, Gtk::PACK_SHRINK);
  }
  // GTK 3 widgets start hidden, so the new children have to be shown after each rebuild.
  body_->show_all();
}

// ---- TvSplashScreen ----

TvSplashScreen::TvSplashScreen(std::function<void()> closeApp) : closeApp_(std::move(closeApp)) {
  set_name("TvSplashScreen");
  // This page has nothing to focus, so Back arrives through the watcher's window handler.
  backKeys_.emplace(*this, [this] {
    if (closeApp_) closeApp_();
  });
  get_style_context()->add_class("qv-background");
  auto* overlay = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  overlay->set_halign(Gtk::ALIGN_CENTER);
  overlay->set_valign(Gtk::ALIGN_CENTER);
  auto* mark = Gtk::manage(new BrandMarkTile());
  mark->set_halign(Gtk::ALIGN_CENTER);
  overlay->pack_start(*mark, Gtk::PACK_SHRINK);
  // Read straight from the English table because there is no AppL here; the name is spelt the same
  // in both.
  auto* name = Gtk::manage(new PaletteLabel(std::string(tvPairingTexts.en.productName), {.size = 28, .weight = 600}));
  name->set_margin_top(56);
  overlay->pack_start(*name, Gtk::PACK_SHRINK);
  auto* spinner = Gtk::manage(new Spinner(44, 3, PaletteColour(&AppPalette::textMuted)));
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_margin_top(36);
  overlay->pack_start(*spinner, Gtk::PACK_SHRINK);
  add(*overlay);
  show_all();
}

}  // namespace qv
