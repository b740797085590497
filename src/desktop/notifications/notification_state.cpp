/*
 * Keeps the notification list, the unread count and the preferences as async state. A list action
 * publishes a changed copy, calls the service and, on failure, undoes only its own change on the
 * list that is current by then. A listener on the list's own provider sets the count from the
 * items once no pages remain; for a partial list a successful action invalidates the count
 * instead. The actions check an alive handle after their awaits, before they touch the state
 * again.
 */
#include "desktop/notifications/notification_state.h"

#include <algorithm>

namespace qv {

namespace {

bool holds(const std::vector<NotificationItem>& items, const std::string& id) {
  return std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.id == id; });
}

}  // namespace

async::Future<NotificationListState> NotificationListNotifier::build() {
  ++builds_;
  // Listening to its own provider catches the result of this build as well as each publish, so no
  // action has to set the count itself.
  ref().listen(notificationListProvider, [this](const state::AsyncValue<NotificationListState>&) { syncUnreadFromList(); });
  auto api = ref().watch(notificationsApiProvider.future());
  auto alive = aliveHandle();
  auto client = co_await api;
  auto fetching = client->fetchNotificationPage(kNotificationPageSize, 0);
  auto page = co_await fetching;
  co_return NotificationListState{std::move(page.items), page.hasMore, false};
}

void NotificationListNotifier::publish(NotificationListState next) {
  setState(state::AsyncValue<NotificationListState>::data(std::move(next)));
}

// Counts only a complete list, since the unread items of a page not yet loaded would be missed. An
// equal count is left alone if its state is plain data; in another state it is set even when
// equal, which replaces that state.
void NotificationListNotifier::syncUnreadFromList() {
  const auto* list = current();
  if (!list || list->hasMore || !mounted()) return;
  const int unread = unreadCountOf(list->items);
  auto count = ref().container().read(unreadNotificationCountProvider.notifier());
  if (const int* shown = count->state().valueOrNull(); shown && *shown == unread && count->state().hasData()) return;
  count->setCount(unread);
}

// With a complete list the listener has already set the count when the change was published, so
// only a partial or absent list needs the service's number.
void NotificationListNotifier::refreshUnreadIfPartial() {
  if (!mounted()) return;
  const auto* list = current();
  if (!list || list->hasMore) ref().container().invalidate(unreadNotificationCountProvider);
}

async::Future<void> NotificationListNotifier::refreshNotifications() {
  auto& container = ref().container();
  container.invalidate(unreadNotificationCountProvider);
  // Invalidated before the read below, so that the future awaited belongs to the new build and not
  // to the finished one.
  ref().invalidateSelf();
  auto reloading = container.read(notificationListProvider.future());
  co_await reloading;
}

async::Future<void> NotificationListNotifier::loadNextNotificationPage() {
  const auto* list = current();
  if (!list || !list->hasMore || list->loadingMore) co_return;
  auto alive = aliveHandle();
  // The number of items held is where the next page starts: with 40 shown, the request asks from
  // offset 40.
  const int offset = static_cast<int>(list->items.size());
  NotificationListState loading = *list;
  loading.loadingMore = true;
  // Published before the first await. A second call then finds loadingMore set and returns, which
  // keeps two fetches from asking for the same offset.
  publish(loading);
  std::exception_ptr failure;
  NotificationPage page;
  try {
    auto api = ref().container().read(notificationsApiProvider.future());
    auto client = co_await api;
    auto fetching = client->fetchNotificationPage(kNotificationPageSize, offset);
    page = co_await fetching;
  } catch (...) {
    // Kept and not thrown on at once, because loadingMore has to be cleared first; left set, it
    // would block every later page.
    failure = std::current_exception();
  }
  if (!alive) co_return;
  // The list may have changed during the fetch, by a deletion for example, so the page is merged
  // into the present list. The copy made before the fetch serves only when there is no present
  // value.
  const auto* now = current();
  NotificationListState next = now ? *now : loading;
  next.loadingMore = false;
  if (failure) {
    publish(std::move(next));
    std::rethrow_exception(failure);
  }
  for (auto& item : page.items) {
    // Offsets count in the service's list, so a notification added there since can shift the page
    // and repeat an id already shown.
    if (!holds(next.items, item.id)) next.items.push_back(std::move(item));
  }
  next.hasMore = page.hasMore;
  publish(std::move(next));
}

namespace {

// The read and delete-all calls answer a count the list does not use.
async::Future<void> ignoringCount(async::Future<int> call) { co_await call; }

}  // namespace

// The list, the call and the restore are taken by value: they live in the coroutine's frame, where
// the lambdas' captures last across the awaits. The client is held by a local for the same time.
async::Future<void> NotificationListNotifier::runOptimistic(NotificationListState changed, ServiceCall call,
                                                            Restore restore) {
  auto alive = aliveHandle();
  publish(std::move(changed));
  std::exception_ptr failure;
  try {
    auto api = ref().container().read(notificationsApiProvider.future());
    auto client = co_await api;
    auto calling = call(*client);
    co_await calling;
  } catch (...) {
    failure = std::current_exception();
  }
  // With the notifier gone there is no list to restore, but the caller still learns of the
  // failure.
  if (!alive) {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  if (failure) {
    // What arrived meanwhile stays: the restore works on the list as it is now.
    if (const auto* now = current()) {
      NotificationListState restored = *now;
      restore(restored);
      // The restore may find nothing to do, as when a refresh has already brought the item back;
      // then listeners are not told of a change.
      if (restored != *now) publish(std::move(restored));
    }
    std::rethrow_exception(failure);
  }
  refreshUnreadIfPartial();
}

// The new list is built before any await, so the pointer to the present state is not kept across
// one. An id that is not in the list still goes to the service.
async::Future<void> NotificationListNotifier::markNotificationRead(std::string id) {
  const auto* list = current();
  if (!list) return async::makeReady();
  bool wasUnread = false;
  NotificationListState next = *list;
  for (auto& item : next.items) {
    if (item.id == id) {
      // Remembered for the undo: if the call fails for an item that was read before, it must stay
      // read.
      wasUnread = !item.isRead;
      item.isRead = true;
    }
  }
  return runOptimistic(
      std::move(next),
      [id](NotificationsApi& api) { return ignoringCount(api.markNotificationsReadRequest(std::vector<std::string>{id})); },
      [id, wasUnread](NotificationListState& now) {
        if (wasUnread) now.items = markNotificationsUnread(std::move(now.items), {id});
      });
}

async::Future<void> NotificationListNotifier::markAllNotificationsRead() {
  const auto* list = current();
  if (!list) return async::makeReady();
  // Only these ids go back to unread on failure; items already read keep their state. The request
  // itself carries no ids and so covers notifications on pages not loaded too.
  std::vector<std::string> unread;
  NotificationListState next = *list;
  for (auto& item : next.items) {
    if (!item.isRead) unread.push_back(item.id);
    item.isRead = true;
  }
  return runOptimistic(
      std::move(next), [](NotificationsApi& api) { return ignoringCount(api.markNotificationsReadRequest(std::nullopt)); },
      [unread](NotificationListState& now) { now.items = markNotificationsUnread(std::move(now.items), unread); });
}

// The restore keeps the whole former list, since the deleted item's place is its index there. That
// copy is made while the arguments are evaluated, before publishing replaces the state `list`
// points into.
async::Future<void> NotificationListNotifier::deleteNotification(std::string id) {
  const auto* list = current();
  if (!list) return async::makeReady();
  NotificationListState next = *list;
  std::erase_if(next.items, [&](const auto& i) { return i.id == id; });
  return runOptimistic(
      std::move(next), [id](NotificationsApi& api) { return api.deleteNotificationRequest(id); },
      [id, former = list->items](NotificationListState& now) {
        now.items = restoreNotifications(std::move(now.items), former, {id});
      });
}

async::Future<void> NotificationListNotifier::deleteAllNotifications() {
  const auto* list = current();
  if (!list) return async::makeReady();
  std::vector<std::string> ids;
  for (const auto& item : list->items) ids.push_back(item.id);
  return runOptimistic(
      NotificationListState{}, [](NotificationsApi& api) { return ignoringCount(api.deleteAllNotificationsRequest()); },
      [former = *list, ids](NotificationListState& now) {
        now.items = restoreNotifications(std::move(now.items), former.items, ids);
        // Either list may know of further pages. Taking only the present flag could end the paging
        // at the items just restored.
        now.hasMore = former.hasMore || now.hasMore;
      });
}

async::Future<int> UnreadNotificationCount::build() {
  ++builds_;
  auto api = ref().watch(notificationsApiProvider.future());
  auto client = co_await api;
  auto fetching = client->fetchUnreadNotificationCount();
  co_return co_await fetching;
}

void UnreadNotificationCount::setCount(int count) { setState(state::AsyncValue<int>::data(count)); }

async::Future<NotificationPreferences> NotificationPreferencesNotifier::build() {
  auto api = ref().watch(notificationsApiProvider.future());
  auto client = co_await api;
  auto fetching = client->fetchNotificationPreferences();
  co_return co_await fetching;
}

const state::AsyncNotifierProvider<NotificationListNotifier> notificationListProvider =
    state::asyncNotifierProvider<NotificationListNotifier>();

const state::AsyncNotifierProvider<UnreadNotificationCount> unreadNotificationCountProvider =
    state::asyncNotifierProvider<UnreadNotificationCount>();

const state::AsyncNotifierProvider<NotificationPreferencesNotifier> notificationPreferencesProvider =
    state::asyncNotifierProvider<NotificationPreferencesNotifier>();

}  // namespace qv
