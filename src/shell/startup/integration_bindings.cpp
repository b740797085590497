#include "shell/startup/integration_bindings.h"

#include <memory>

#include "auth/session/session_controller.h"
#include "shell/startup/session_hooks.h"

namespace qv {

namespace {

// The session hooks' view of the sign-in state, over the session controller of the container.
class SessionControllerHookPort final : public SessionHookPort {
 public:
  explicit SessionControllerHookPort(state::ProviderContainer& container) : container_(container) {}
  SessionKind kind() const override {
    const auto auth = container_.read(sessionProvider);
    if (!auth.hasValue()) return SessionKind::signedOut;
    switch (auth.value().kind) {
      case AuthKind::signedOut: return SessionKind::signedOut;
      case AuthKind::failed: return SessionKind::failed;
      case AuthKind::emailNotVerified: return SessionKind::emailNotVerified;
      case AuthKind::signedIn: return SessionKind::signedIn;
      case AuthKind::signingIn: return SessionKind::signingIn;
      case AuthKind::guest: return SessionKind::guest;
    }
    return SessionKind::signedOut;
  }
  void setSignedOut() override { container_.read(sessionProvider.notifier())->setAuthState(AuthState{}); }
  // The sign-in area's purge of the signed-in data lands with its controller; the state is
  // already signed out by then.
  void revokeSessionOnce(const std::string&) override {}

 private:
  state::ProviderContainer& container_;
};

}  // namespace

std::vector<state::Override> integrationBindings() {
  std::vector<state::Override> bindings;
  bindings.push_back(sessionHookPortProvider.overrideWith([](state::Ref& ref) -> std::shared_ptr<SessionHookPort> {
    return std::make_shared<SessionControllerHookPort>(ref.container());
  }));
  // quitSessionPortProvider (the connection controller's side of the quit), trayPortProvider,
  // autoConnectPortProvider and serverCacheKeyStoreProvider are bound here once their
  // subsystems land.
  return bindings;
}

GtkWidget* buildRootView(state::ProviderContainer&) {
  // The tab shell's root goes here; until it is wired the content area stays empty.
  auto* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(root, TRUE);
  gtk_widget_set_vexpand(root, TRUE);
  return root;
}

}  // namespace qv
