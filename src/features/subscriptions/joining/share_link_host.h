#pragma once
// The invisible host around the application's content that turns incoming share links (an
// application link "quorvane://share/CODE" or a share link of the account site opened with
// the application) into the accept screen, once somebody is signed in: a code that arrives
// signed out, loading or in guest mode waits, and only the newest waiting code opens.
//
//   hosts.shareLinkHost = [&](Gtk::Widget& child, router::Router& router) {
//     return Gtk::manage(new ShareLinkHost(child, container, router));
//   };

#include <optional>
#include <string>

#include <gtkmm/bin.h>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "service/links/app_link.h"

namespace qv {

namespace router {
class Router;
}

class ShareLinkHost : public Gtk::Bin {
 public:
  ShareLinkHost(Gtk::Widget& child, state::ProviderContainer& container, router::Router& router);
  ~ShareLinkHost() override;

  void applyShareLink(const AppLink& link);
  void openPendingShareCode();
  const std::optional<std::string>& pendingShareCode() const { return pendingShareCode_; }
  // The listener's start: done once the launch's link was handed over and later ones are heard.
  const std::optional<async::Future<void>>& listening() const { return listening_; }

 private:
  async::Future<void> listenForShareLinks();

  state::ProviderContainer& container_;
  router::Router& router_;
  std::optional<std::string> pendingShareCode_;
  async::Subscription links_;
  async::Subscription session_;
  std::optional<async::Future<void>> listening_;
  async::AliveToken alive_;
};

}  // namespace qv
