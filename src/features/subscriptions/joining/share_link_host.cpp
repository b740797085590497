/*
 * Keeps at most one share code and pushes its route once the session is signed in. The launch link
 * and the later stream both go through applyShareLink, which stores the code, replacing a waiting
 * one, and tries to open it; the session listener tries again when the session changes. The stream
 * is subscribed after the launch link has been dealt with, so a later link replaces the launch one
 * and not the reverse.
 */
#include "features/subscriptions/joining/share_link_host.h"

#include <glibmm/main.h>

#include "auth/session/session_controller.h"
#include "features/subscriptions/joining/invite_input.h"
#include "features/subscriptions/joining/join_subscription_screen.h"
#include "platform/async/microtask.h"
#include "platform/router/router.h"
#include "service/links/incoming_links.h"
#include "shell/log/app_log.h"

namespace qv {

ShareLinkHost::ShareLinkHost(Gtk::Widget& child, state::ProviderContainer& container, router::Router& router)
    : container_(container), router_(router) {
  add(child);
  session_ = container_.listen(sessionProvider, [this](const state::AsyncValue<AuthState>&) { openPendingShareCode(); });
  auto alive = alive_.handle();
  async::scheduleMicrotask([this, alive] {
    if (!alive) return;
    listening_ = listenForShareLinks();
    listening_->detach();
  });
}

ShareLinkHost::~ShareLinkHost() {
  session_.cancel();
  links_.cancel();
}

async::Future<void> ShareLinkHost::listenForShareLinks() {
  auto alive = alive_.handle();
  auto links = container_.read(incomingLinksProvider);
  try {
    auto reading = links->initialIncomingLink();
    const std::optional<AppLink> first = co_await reading;
    if (alive && first) applyShareLink(*first);
  } catch (const std::exception& e) {
    // A launch link that cannot be read or handled leaves the later ones to come.
    appLogWrite("links", std::string("the launch link was not taken for an invitation: ") + e.what(), AppLogLevel::debug);
  }
  // The host may have been destroyed while the read was suspended; assigning links_ would then
  // write to a dead object.
  if (!alive) co_return;
  links_ = links->incomingLinkStream([this, alive](const AppLink& link) {
    if (alive) applyShareLink(link);
  });
}

void ShareLinkHost::applyShareLink(const AppLink& link) {
  auto code = shareCodeFromLink(link, container_.read(joinHostsProvider).siteHost());
  if (!code) return;
  pendingShareCode_ = std::move(*code);
  openPendingShareCode();
}

void ShareLinkHost::openPendingShareCode() {
  if (!pendingShareCode_) return;
  const auto& auth = container_.read(sessionProvider);
  if (!auth.hasValue() || !auth.value().is<SignedInAuthState>()) return;
  const std::string route = shareRouteOf(*pendingShareCode_);
  // Cleared before the push is queued: a session change that arrives before the idle callback
  // finds no code and cannot push the same route twice.
  pendingShareCode_.reset();
  // After the frame in which the sign-in's own screen change lands.
  auto alive = alive_.handle();
  Glib::signal_idle().connect_once([this, alive, route] {
    if (alive) router_.push(route);
  });
}

}  // namespace qv
