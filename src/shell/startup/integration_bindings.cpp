#include "shell/startup/integration_bindings.h"

namespace qv {

std::vector<state::Override> integrationBindings() {
  // quitSessionPortProvider (the connection controller's side of the quit), trayPortProvider,
  // autoConnectPortProvider and serverCacheKeyStoreProvider are bound here once their
  // subsystems land.
  return {};
}

GtkWidget* buildRootView(state::ProviderContainer&) {
  // The tab shell's root goes here; until it is wired the content area stays empty.
  auto* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(root, TRUE);
  gtk_widget_set_vexpand(root, TRUE);
  return root;
}

}  // namespace qv
