#pragma once
// What the e-mail road's screens share: where they navigate, the session state they follow,
// their texts, and the rebuild of their content when they land in a localization scope (or
// move to another language's).

#include <any>
#include <functional>
#include <memory>
#include <string>

#include <gtkmm/box.h>

#include "auth/email/email_texts.h"
#include "auth/session/auth_state.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"

namespace qv {

namespace router {
class Router;
}

class AppL;
class AuthScaffold;

// The router's operations a sign-in screen uses.
struct AuthNavigation {
  std::function<void(const std::string& location, std::any extra)> push;
  std::function<void(const std::string& location)> go;
  std::function<bool()> pop;
  std::function<bool()> canPop;

  // Over a router that may go first: then nothing happens and nothing can be popped.
  static AuthNavigation of(std::weak_ptr<router::Router> router);
  void pushTo(const std::string& location, std::any extra = {}) const {
    if (push) push(location, std::move(extra));
  }
  void goTo(const std::string& location) const {
    if (go) go(location);
  }
  bool popRoute() const { return pop && pop(); }
  bool routeCanPop() const { return canPop && canPop(); }
};

class EmailScreenBase : public Gtk::Box {
 public:
  EmailScreenBase(state::ProviderContainer& container, AuthNavigation nav, const char* name);
  ~EmailScreenBase() override;

  // The session's state; signed out while it is still loading.
  AuthState authState() const;
  bool sessionInProgress() const { return authState().is<InProgressAuthState>(); }
  state::ProviderContainer& container() const { return *container_; }
  const AuthNavigation& navigation() const { return nav_; }
  bool built() const { return texts_ != nullptr; }

 protected:
  // Builds the content into `page` from the screen's state with the scope's texts (again
  // every time the language changes; the previous content is gone by then).
  virtual void buildContent(Gtk::Box& page) = 0;
  // Every change of the session state, after the first build.
  virtual void onAuthChanged() {}
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  // Drops the content: every derived screen does so first in its destructor, while the state
  // the content's callbacks point at still lives.
  void dropContent();
  // The page's scaffold around `column`, with a back arrow in its top bar when there is a
  // route to go back to.
  AuthScaffold& scaffoldWithBack(Gtk::Box& page, Gtk::Box& column);
  // Keeps a piece of work of the screen until it ends (or the screen goes).
  void track(async::Future<void> work);

  const EmailTexts& t() const { return *texts_; }
  const AppL& appL() const { return *appL_; }
  async::AliveHandle alive() const { return alive_.handle(); }

 private:
  state::ProviderContainer* container_;
  AuthNavigation nav_;
  const EmailTexts* texts_ = nullptr;
  const AppL* appL_ = nullptr;
  std::unique_ptr<Gtk::Box> content_;
  async::Subscription session_;
  async::AliveToken alive_;
};

}  // namespace qv
