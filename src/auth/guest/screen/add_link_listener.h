#pragma once
// The application-wide listener of incoming add links around the router's content: the
// launch's link and every later one become the pending link, handled as the session allows:
// the guest-link screen (which asks with its sheet) when nobody is signed in, a prompt to sign
// out first when somebody is, and a wait while a sign-in is under way. One screen, sheet or
// prompt at a time: a link that comes meanwhile waits (the newest replacing an older one), and
// the same link again is dropped, so a flood of links costs constant work each.

#include <functional>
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

class AddLinkListener : public Gtk::Bin {
 public:
  AddLinkListener(Gtk::Widget& child, state::ProviderContainer& container, router::Router& router);
  ~AddLinkListener() override;

  // A link of any form; only an add link's subscription link is taken (replacing an older).
  void acceptAddLink(const AppLink& link);
  const std::optional<std::string>& pendingLink() const { return pending_; }
  bool promptOpen() const { return busy_; }
  // The signed-in prompt's last run, for tests.
  const std::optional<async::Future<void>>& lastPrompt() const { return prompt_; }

 private:
  // The guest-link page this listener pushed, while it is on the router's stack.
  struct Opened {
    std::string pageKey;
    std::string link;
  };

  void process();
  void afterFrame(std::function<void()> action);
  // After the next frame, hands the newest pending link (if one is still pending) to `step`.
  void takeNewestAfterFrame(std::function<void(const std::string& link)> step);
  async::Future<void> listenForAddLinks();
  async::Future<void> signedInPrompt(std::string link);
  void openScreen(const std::string& link);
  bool screenShown();

  state::ProviderContainer& container_;
  router::Router& router_;
  std::optional<std::string> pending_;
  std::optional<Opened> opened_;
  bool stepScheduled_ = false;
  bool busy_ = false;
  async::Subscription session_;
  async::Subscription links_;
  async::Subscription routerChanges_;
  std::optional<async::Future<void>> listening_;
  std::optional<async::Future<void>> prompt_;
  async::AliveToken alive_;
};

}  // namespace qv
