/*
 * Carries out guest mode's changes to the stored links and to the session. Adding and removing are
 * queued on one write chain, so a job sees the links its predecessor left. Both save to the
 * keyring before they change the session, which keeps the two equal when a save fails. Adding also
 * pulls the locations first, so a link that does not work is not stored. Restoring just reads and
 * stays outside the chain.
 */
#include "locations/guest/session/guest_session.h"

#include <chrono>
#include <exception>

#include "auth/guest/guest_session_load.h"
#include "core/config/core_config_errors.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/subscriptions/state/subscription_state.h"
#include "locations/feed/location_feed.h"
#include "locations/guest/guest_link_storage.h"
#include "shell/app/shell_inputs.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace {

// Sorts a failed pull by its exception type, which takes a rethrow to see. Failures of unknown
// type count as rejected. The pointer must hold an exception, as rethrowing a null one is
// undefined.
GuestEntryError entryErrorOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SubscriptionFetchError& e) {
    return e.unreachable() ? GuestEntryError::unreachable : GuestEntryError::rejected;
  } catch (const LocationPickError&) {
    return GuestEntryError::empty;
  } catch (...) {
    return GuestEntryError::rejected;
  }
}

AuthState guestState(GuestLinkStore store) { return GuestAuthState{std::move(store)}; }

// Runs as one job of the write chain. Returns none when the session now holds the link, else the
// reason; on a reason neither the store nor the session has been changed.
async::Future<std::optional<GuestEntryError>> addLink(state::ProviderContainer* c, std::string link) {
  auto controller = c->read(sessionProvider.notifier());
  const auto& auth = controller->state();
  // Mode and links are taken from the referenced state before the first co_await; during a
  // suspension the state may be replaced.
  const bool inGuestMode = isGuestSession(auth);
  auto storage = c->read(guestLinkStorageProvider);

  // Stays none when nothing is stored, which is different from a store that could not be read.
  std::optional<GuestLinkStore> store;
  bool unreadable = false;
  if (inGuestMode) {
    store = auth.value().as<GuestAuthState>()->links;
  } else {
    try {
      auto loading = loadGuestSession(storage);
      store = co_await loading;
    } catch (const GuestStorageUnavailable&) {
      unreadable = true;
    }
  }
  if (unreadable) {
    c->invalidate(dataRootFailedProvider);
    // The protected data folder is never what fails on this platform (nothing raises its
    // failure), so an unreadable store is the keyring's.
    co_return GuestEntryError::storageUnavailable;
  }

  if (store && hasGuestLink(*store, link)) {
    if (inGuestMode) co_return GuestEntryError::duplicate;
    // Signed out, but the link is among the stored ones: the session takes over that store with no
    // pull and no write.
    c->read(sessionProvider.notifier())->setAuthState(guestState(*store));
    co_return std::nullopt;
  }

  GuestLink added;
  // Ids run downwards and are not reused: with -2 as the lowest used id the new link is -3, even
  // if -2 has been removed. Without a store the first id is -1.
  added.id = store ? nextGuestSubscriptionId(*store) : -1;
  added.link = link;
  added.createdAtMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(async::currentClock().now().time_since_epoch()).count();

  std::optional<PulledLocations> pulled;
  std::exception_ptr failure;
  try {
    // The id has to be set by now, because the pull caches the locations under it.
    auto pulling = c->read(locationFeedProvider)->pullLocations(subscriptionFromGuestLink(added));
    pulled = co_await pulling;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return entryErrorOf(failure);
  // A pull can also succeed with no entries; that gets the same answer as a LocationPickError.
  if (pulled->entries.empty()) co_return GuestEntryError::empty;

  // Expiry and title are known only after the pull. What the server did not send stays unset.
  added = added.copyWith(pulled->userinfo ? pulled->userinfo->expiresAt : std::nullopt, pulled->title);
  GuestLinkStore next = addGuestSession(store.value_or(GuestLinkStore{}), std::move(added));
  try {
    auto saving = storage->saveGuestLinks(next);
    co_await saving;
  } catch (...) {
    // Shown as added, the link would be gone after a restart: the session stays as it was.
    co_return GuestEntryError::notSaved;
  }
  c->read(sessionProvider.notifier())->setAuthState(guestState(std::move(next)));
  co_return std::nullopt;
}

async::Future<GuestLinkRemoval> removeLink(state::ProviderContainer* c, std::int64_t id) {
  auto controller = c->read(sessionProvider.notifier());
  // Checked when the job's turn comes, not when it was queued: an earlier removal may have ended
  // guest mode in between.
  if (!isGuestSession(controller->state())) co_return GuestLinkRemoval::notInGuestMode;
  // The chain keeps the session's links equal to the stored ones.
  const GuestLinkStore remaining = withoutGuestLink(controller->state().value().as<GuestAuthState>()->links, id);
  // An empty list is not saved from here; leaveGuestMode takes over, and the steps below are
  // skipped.
  if (remaining.sessions.empty()) {
    auto leaving = controller->leaveGuestMode();
    co_await leaving;
    co_return GuestLinkRemoval::removed;
  }
  try {
    auto saving = c->read(guestLinkStorageProvider)->saveGuestLinks(remaining);
    co_await saving;
  } catch (...) {
    // Shown as gone, the link would be back at the next start: it stays, with all it keeps.
    noteDropped("session", "store the guest links without a removed one", std::current_exception());
    co_return GuestLinkRemoval::notSaved;
  }
  auto choice = c->read(activeSubscriptionChoiceProvider.notifier());
  // Compared as an optional, so an empty choice equals no id and is left alone.
  if (choice->state().subscriptionId == std::optional<std::int64_t>(id)) {
    auto clearing = choice->clearActiveSubscription();
    co_await clearing;
  }
  auto forgettingLocations = c->read(locationFeedProvider)->forgetSubscriptionLocations(id);
  co_await forgettingLocations;
  auto forgettingRoutes = c->read(routingProfileProvider.notifier())->forgetSubscription(id);
  co_await forgettingRoutes;
  // Comes last: whoever reacts to the shorter list finds the choice, caches and routing memory of
  // the id already cleared.
  c->read(sessionProvider.notifier())->setAuthState(guestState(remaining));
  co_return GuestLinkRemoval::removed;
}

}  // namespace

// A store that cannot be read gives none as well, so the session starts signed out instead of
// failing.
async::Future<std::optional<GuestLinkStore>> GuestSession::restoreGuestLinks() {
  return loadGuestLinksOrNull(container_.read(guestLinkStorageProvider));
}

async::Future<std::optional<GuestEntryError>> GuestSession::addGuestLink(SessionController&, std::string link) {
  // In its turn among the other writes of the stored links: the store it starts from is the one
  // the write before it left.
  auto* c = &container_;
  // The link moves into the closure and from there into addLink's by-value parameter, so the
  // coroutine owns it after the closure is gone. The container is held by pointer and must outlive
  // the queued job.
  return guestLinkWrites().enqueue([c, link = std::move(link)]() mutable { return addLink(c, std::move(link)); });
}

async::Future<GuestLinkRemoval> GuestSession::removeGuestLink(SessionController&, std::int64_t id) {
  auto* c = &container_;
  return guestLinkWrites().enqueue([c, id] { return removeLink(c, id); });
}

state::Override guestSessionPortOverride() {
  // The session object keeps a reference to the container that creates it, so it works on that
  // container's providers.
  return guestSessionPortProvider.overrideWith(
      [](state::Ref& ref) -> std::shared_ptr<GuestSessionPort> { return std::make_shared<GuestSession>(ref.container()); });
}

}  // namespace qv
