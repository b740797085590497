/*
 * Turns each notification operation into one HTTP call and its JSON answer into a record or a
 * count. The methods share one path: they start the request, hand the pending response to a helper
 * together with a reader for the body, and await the result. Counts go through one lenient reader,
 * so a missing or odd count gives 0 and not an error. The notifier at the end builds the API
 * object once the service client is ready.
 */
#include "desktop/notifications/notifications_api.h"

#include "service/api/api_path.h"
#include "service/api/api_request.h"

namespace qv {

namespace {

// "key" when it is an integer, else 0.
int countIn(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return 0;
  const auto it = body.find(key);
  // A number in quotes or with a fraction, such as "3" or 3.5, counts as 0.
  if (it == body.end() || !it->is_number_integer()) return 0;
  const auto value = it->get<std::int64_t>();
  // Read as 64 bits and checked before the cast: 3000000000 does not fit an int and gives 0, not a
  // wrapped negative number.
  if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return 0;
  return static_cast<int>(value);
}

}  // namespace

std::optional<std::string> notificationItemPath(std::string_view id) { return apiItemPath(kNotificationsApiPath, id); }

async::Future<NotificationPage> NotificationsApi::fetchNotificationPage(int limit, int offset) {
  http::Request options;
  options.query = {{"limit", std::to_string(limit)}, {"offset", std::to_string(offset)}};
  auto fetching = client_->http().get(std::string(kNotificationsApiPath), std::move(options));
  // Taken once before the answer is awaited and captured by value, so the whole page is read
  // against the same moment.
  const auto now = clock_.now();
  auto reading = requestJsonObject(fetching, [now](const nlohmann::json& body) { return NotificationPage::fromJson(body, now); });
  co_return co_await reading;
}

async::Future<int> NotificationsApi::fetchUnreadNotificationCount() {
  auto fetching = client_->http().get(std::string(kNotificationsUnreadPath));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return countIn(body, "unread_count"); });
  co_return co_await reading;
}

async::Future<int> NotificationsApi::markNotificationsReadRequest(std::optional<std::vector<std::string>> ids) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // No list is sent as an explicit null, which stands for every notification. An empty vector goes
  // out as [] and is a different request, so the two must not be merged.
  body["notification_ids"] = ids ? nlohmann::ordered_json(*ids) : nlohmann::ordered_json(nullptr);
  auto posting = client_->http().post(std::string(kNotificationsReadPath), http::JsonBody{std::move(body)});
  auto reading = runApiRequest(posting, [](const nlohmann::json& answer) { return countIn(answer, "marked_count"); });
  co_return co_await reading;
}

async::Future<void> NotificationsApi::deleteNotificationRequest(std::string id) {
  const auto path = notificationItemPath(id);
  // Thrown inside the coroutine, so it reaches the caller through the future, and before any
  // request is made. An empty id would otherwise leave the path of the whole collection with a
  // slash after it, close to the one that deletes everything.
  if (!path) throw ApiException("Invalid notification id", std::nullopt, ApiErrorKind::client);
  auto deleting = client_->http().del(*path);
  auto reading = runApiRequest(deleting, [](const nlohmann::json&) {});
  co_await reading;
}

async::Future<int> NotificationsApi::deleteAllNotificationsRequest() {
  auto deleting = client_->http().del(std::string(kNotificationsApiPath));
  auto reading = runApiRequest(deleting, [](const nlohmann::json& answer) { return countIn(answer, "deleted_count"); });
  co_return co_await reading;
}

async::Future<NotificationPreferences> NotificationsApi::fetchNotificationPreferences() {
  auto fetching = client_->http().get(std::string(kNotificationsPreferencesPath));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return NotificationPreferences::fromJson(body); });
  co_return co_await reading;
}

async::Future<NotificationPreferences> NotificationsApi::saveNotificationPreferences(std::vector<std::string> muted) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // Sends the complete list of muted categories, not a change to it; the result is what the
  // service answers, not what was sent.
  body["muted_categories"] = muted;
  auto putting = client_->http().put(std::string(kNotificationsPreferencesPath), http::JsonBody{std::move(body)});
  auto reading = requestJsonObject(putting, [](const nlohmann::json& answer) { return NotificationPreferences::fromJson(answer); });
  co_return co_await reading;
}

async::Future<std::shared_ptr<NotificationsApi>> NotificationsApiNotifier::build() {
  auto waiting = ref().watch(apiClientProvider.future());
  auto client = co_await waiting;
  // Shared, because callers hold the object across their awaits while the provider may be built
  // anew.
  co_return std::make_shared<NotificationsApi>(client);
}

const state::AsyncNotifierProvider<NotificationsApiNotifier> notificationsApiProvider =
    state::asyncNotifierProvider<NotificationsApiNotifier>();

}  // namespace qv
