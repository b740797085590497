#pragma once
// The TV's own sign-in: it asks the service for a device code, shows the code and a QR code
// of the link that approves it, and polls until a signed-in installation approves the request,
// which signs this one in or hands it a guest subscription link. No poll runs while the
// application is in the background.

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>

#include "auth/email/email_screen_base.h"
#include "auth/tv/pairing/device_pairing_api.h"
#include "auth/tv/pairing/tv_pairing_texts.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"

namespace qv {

// The remote's Back as the TV screens read it: Escape, BackSpace or the Back key itself.
bool isTvBackKey(guint keyval);

// Back for a TV page that may have nothing focusable: keys that the focused widget leaves
// (or that arrive while nothing has the focus) reach `onBack` while `page` is shown. A page
// with focusable content also gets Back through its own key handler first.
class TvBackKeyWatch {
 public:
  TvBackKeyWatch(Gtk::Widget& page, std::function<void()> onBack);
  ~TvBackKeyWatch();
  TvBackKeyWatch(const TvBackKeyWatch&) = delete;
  TvBackKeyWatch& operator=(const TvBackKeyWatch&) = delete;

 private:
  void attach();
  Gtk::Widget* page_;
  std::function<void()> onBack_;
  sigc::connection hierarchy_;
  sigc::connection keys_;
  sigc::connection windowKeys_;
};

class DeviceCodeSignInScreen : public EmailScreenBase {
 public:
  static constexpr int kMinIntervalSeconds = 5;
  static constexpr int kMaxIntervalSeconds = 60;
  static constexpr int kOfflineAfterFailures = 3;

  // `closeApp`: Back with nothing below this page asks the platform to close the client.
  DeviceCodeSignInScreen(state::ProviderContainer& container, AuthNavigation nav, std::function<void()> closeApp = {});
  ~DeviceCodeSignInScreen() override;

  const std::optional<DeviceCodeResponse>& response() const { return response_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& errorCode() const { return errorCode_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  int intervalSeconds() const { return intervalSeconds_; }
  int pollFailures() const { return pollFailures_; }
  bool pollArmed() const { return pollTimer_.isActive(); }
  bool pollInFlight() const { return pollInFlight_; }
  // The text under the spinner while waiting.
  std::string statusText() const;
  const std::optional<async::Future<void>>& lastWork() const { return work_; }

  // Opening and "Refresh code".
  void startDeviceCodeSignIn();
  // A back request: guest mode comes back first when it can and the router pops when it can;
  // with nothing below, the client is asked to close.
  void back();

 protected:
  void buildContent(Gtk::Box& page) override;

 private:
  const TvPairingTexts& tv() const;
  async::Future<void> runStart();
  void schedulePoll();
  void pollDeviceCodeOnce();
  async::Future<void> runPoll();
  async::Future<void> acceptGuestGrant(std::string link);
  async::Future<void> runBack();
  void onForeground(bool foreground);
  void render();

  std::optional<DeviceCodeResponse> response_;
  bool loading_ = true;
  std::optional<std::string> errorCode_;
  std::optional<std::string> errorMessage_;
  bool pollInFlight_ = false;
  async::Timer pollTimer_;
  async::Timer expiryTimer_;
  int intervalSeconds_ = kMinIntervalSeconds;
  int pollFailures_ = 0;
  int starts_ = 0;
  bool goingBack_ = false;
  std::function<void()> closeApp_;
  std::optional<async::Future<void>> work_;
  Gtk::Box* page_ = nullptr;
  Gtk::Box* body_ = nullptr;
  async::Subscription lifecycle_;
  std::optional<TvBackKeyWatch> backKeys_;
};

// The TV's first page: the brand mark, the product name and a spinner, until the session is
// known. Nothing lies below it: Back asks the platform to close the client.
class TvSplashScreen : public Gtk::EventBox {
 public:
  explicit TvSplashScreen(std::function<void()> closeApp = {});

 private:
  std::function<void()> closeApp_;
  std::optional<TvBackKeyWatch> backKeys_;
};

}  // namespace qv
