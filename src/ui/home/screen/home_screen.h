#pragma once
// The desktop home at "/": one scrolling column that follows the account's subscription list
// (a placeholder while it first loads, an error with a retry when that failed, the
// no-subscription view, or the home content with the connect card), and the listeners that
// turn one-shot notices of the connection into toasts.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/grid.h>
#include <gtkmm/scrolledwindow.h>

#include "connection/errors/vpn_status.h"
#include "features/subscriptions/state/subscription_state.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"
#include "ui/home/banners/home_notices.h"
#include "ui/home/card/connect_card.h"
#include "ui/kit/frames.h"
#include "ui/kit/status_views.h"

namespace qv {

// The window's bottom inset plus 110: the last section stays clear of the floating tab bar.
double tabScrollBottomPadding(const Gtk::Widget& widget);

// An area 360 px tall with a centred progress indicator.
class HomeLoadingPlaceholder : public Gtk::Box {
 public:
  static constexpr int kHeight = 360;
  HomeLoadingPlaceholder();
};

// The failed first load with its retry, 24 px above and below. Made while the list is being
// reloaded, it holds the placeholder until the reload ends or 1 s has passed.
class HomeLoadError : public Gtk::Box {
 public:
  static constexpr std::chrono::seconds kHoldBack{1};
  HomeLoadError(std::exception_ptr error, bool reloading, std::function<void()> retry);
  ~HomeLoadError() override;
  // The list moved on: a new error, or the reload still running.
  void update(std::exception_ptr error, bool reloading);
  bool showsError() const { return visible_; }
  ErrorRetryView* errorView() const { return errorView_; }

 private:
  void showError();
  std::exception_ptr error_;
  std::function<void()> retry_;
  bool visible_;
  ErrorRetryView* errorView_ = nullptr;
  Gtk::Widget* placeholder_ = nullptr;
  async::Timer holdBack_;
};

// The connect card's place: it lets the card's tickers run only while some part of it is
// inside the home's scroll view.
class HomeConnectSection : public ViewportTickerGate {
 public:
  explicit HomeConnectSection(ConnectCard& card);
  bool inViewport() const { return visibleInViewport(); }
};

// The header above the body: the active subscription card with the account button in a
// square to its right and the network-plan line under the card.
class ProfileTopBarButton;

class HomeHeader : public Gtk::Grid {
 public:
  HomeHeader(state::ProviderContainer& container, std::function<void(const std::string&)> push);
  ProfileTopBarButton* accountButton() const { return account_; }

 private:
  void showPlanOf(std::optional<std::int64_t> subscriptionId);
  ProfileTopBarButton* account_ = nullptr;
  sigc::connection cardSized_;
  async::AliveToken alive_;

  state::ProviderContainer& container_;
  Gtk::Widget* plan_ = nullptr;
  std::optional<std::int64_t> planOf_;
  async::Subscription watch_;
};

class HomeContent : public Gtk::Box {
 public:
  // `openRoute` pushes a route over the shell (the banners' and the rules row's ways on).
  explicit HomeContent(state::ProviderContainer& container, std::function<void(const std::string&)> openRoute = {});
  ~HomeContent() override;
  ConnectCard& card() { return *card_; }
  HomeConnectSection& connectSection() { return *section_; }
  bool pickerShown() const { return pickerShown_; }

 private:
  void built();
  void showStatus(const VpnStatus& status);
  void showError(const VpnStatus& status);
  void openPicker(std::vector<Subscription> list);

  state::ProviderContainer& container_;
  std::function<void(const std::string&)> openRoute_;
  ConnectCard* card_ = nullptr;
  HomeConnectSection* section_ = nullptr;
  Gtk::Box errorSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  bool pickerShown_ = false;
  std::vector<async::Subscription> watches_;
  async::AliveToken alive_;
};

class HomeScreen : public Gtk::Box {
 public:
  enum class Body { content, loadError, loading, noSubscription };

  explicit HomeScreen(state::ProviderContainer& container, std::function<void(const std::string&)> openRoute = {});
  ~HomeScreen() override;

  Body body() const { return body_; }
  // The widget of the body shown now.
  Gtk::Widget* bodyWidget() const { return bodyWidget_; }
  HomeContent* content() const { return content_; }
  HomeLoadError* loadError() const { return loadError_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }
  Gtk::Box& column() { return column_; }
  bool showsHeader() const { return header_ != nullptr; }

 protected:
  void on_map() override;

 private:
  void follow(const state::AsyncValue<std::vector<Subscription>>& list);
  void setBody(Body body, Gtk::Widget* widget);
  void retry();

  state::ProviderContainer& container_;
  std::function<void(const std::string&)> openRoute_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box headerSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  // The updater's home banner goes here.
  Gtk::Box updateBannerSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box bodySlot_{Gtk::ORIENTATION_VERTICAL, 0};
  HomeHeader* header_ = nullptr;
  Gtk::Widget* bodyWidget_ = nullptr;
  HomeContent* content_ = nullptr;
  HomeLoadError* loadError_ = nullptr;
  Body body_ = Body::loading;
  bool bodyMade_ = false;
  // The failure of the last load, kept while a reload after it runs.
  std::exception_ptr lastError_;
  std::unique_ptr<HomeNoticeListeners> notices_;
  std::vector<async::Subscription> watches_;
  async::AliveToken alive_;
};

}  // namespace qv
