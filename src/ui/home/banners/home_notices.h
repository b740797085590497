#pragma once
// The home's notice listeners: one-shot notices of the connection and of other areas turned
// into toasts of the nearest overlay (none: the notice is dropped).
//
//   // in the home screen, a member that lives as long as the screen:
//   HomeNoticeListeners notices_{*this, container, {.openRoute = [&](const std::string& p) { push(p); }}};
//   // the TV home needs only the failover toasts:
//   failoverNotices_ = registerFailoverNotices(*this, container);

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/widget.h>

#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/toast.h"

namespace qv {

struct HomeBannerTexts;

// A failover notice as the home shows it. The connection's failover publishes its own notices;
// the application binds them to homeFailoverNoticeProvider (integration bindings).
struct HomeFailoverNotice {
  enum class Kind { switched, twoDead, onBackup, mainBack, bothDown };
  Kind kind = Kind::switched;
  // switched: from, to; onBackup and bothDown: main, backup; mainBack: the location.
  std::string first;
  std::string second;
  // Tells equal notices posted one after the other apart.
  std::uint64_t serial = 0;
  bool operator==(const HomeFailoverNotice&) const = default;
};
extern const state::NotifierProvider<state::StateController<std::optional<HomeFailoverNotice>>>
    homeFailoverNoticeProvider;

// What "Switch back" does with the location the failover left: picks it again with the source
// failoverRevert. Bound by the application to the connection's location switch.
using FailoverSwitchBack = std::function<void(const std::string& location)>;
extern const state::Provider<std::function<void(const std::string&)>> failoverSwitchBackProvider;

// The subscription the per-network plan switched to. Nothing publishes one yet.
struct NetworkChangeNotice {
  std::int64_t subscriptionId = 0;
};
extern const state::NotifierProvider<state::StateController<std::shared_ptr<const NetworkChangeNotice>>>
    networkChangeNoticeProvider;

// Non-empty while packet forwarding is on for this computer. Nothing publishes one yet.
extern const state::NotifierProvider<state::StateController<std::optional<std::string>>> forwardingWarningProvider;

// The toast a failover notice becomes.
struct FailoverToastSpec {
  std::string message;
  std::chrono::milliseconds duration{4000};
  QuToastTone tone = QuToastTone::neutral;
  std::optional<std::string> switchBackTo;  // "Switch back" picks this location
};
FailoverToastSpec failoverToastOf(const HomeBannerTexts& texts, const HomeFailoverNotice& notice);

// Shows each new failover notice as a toast over the context's overlay while the returned
// subscription lives. Shared by the desktop home and the TV home.
async::Subscription registerFailoverNotices(Gtk::Widget& context, state::ProviderContainer& container);

struct HomeNoticeActions {
  std::function<void(const std::string& path)> openRoute;  // "Connection check" opens "/support/self-test"
};

// The four listeners of the home, registered at construction and dropped with the object.
class HomeNoticeListeners {
 public:
  HomeNoticeListeners(Gtk::Widget& context, state::ProviderContainer& container, HomeNoticeActions actions);
  HomeNoticeListeners(const HomeNoticeListeners&) = delete;
  HomeNoticeListeners& operator=(const HomeNoticeListeners&) = delete;

 private:
  void showForwardingWarning();
  Gtk::Widget& context_;
  state::ProviderContainer& container_;
  HomeNoticeActions actions_;
  std::vector<async::Subscription> watches_;
  async::AliveToken alive_;
};

}  // namespace qv
