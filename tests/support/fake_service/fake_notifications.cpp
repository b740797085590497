/*
 * Plays a notification centre over one JSON list and one preferences object, both kept in a shared
 * state that the route handlers and the test's own calls lock in turn. The constructor registers
 * the fixed routes; setItems adds the delete routes, because those depend on the ids in the list.
 * Each handler first asks takeFailure for a queued reply and touches the data only if there is
 * none. A replaced request therefore changes nothing in the list or the preferences.
 */
#include "support/fake_service/fake_notifications.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "support/fake_service/query_params.h"

namespace qv::test {

struct FakeNotifications::State {
  std::mutex mutex;
  nlohmann::json items = nlohmann::json::array();
  nlohmann::json preferences = {{"muted_categories", nlohmann::json::array()},
                                {"available_categories", {"subscriptions", "referral", "promo"}}};
  std::map<std::string, std::deque<Reply>> failures;

  // Takes the oldest queued reply for this method and path, such as the key "DELETE
  // /api/notifications", or nothing if none is left. It does not lock: the caller must already
  // hold the mutex, which is not recursive.
  std::optional<Reply> takeFailure(const CapturedRequest& request) {
    auto it = failures.find(request.method + " " + request.path);
    if (it == failures.end() || it->second.empty()) return std::nullopt;
    Reply reply = it->second.front();
    it->second.pop_front();
    return reply;
  }
};

namespace {

Reply json(int status, const nlohmann::json& body) { return Reply::json(status, body.dump()); }

}  // namespace

FakeNotifications::FakeNotifications(FakeService& service) : service_(service), state_(std::make_shared<State>()) {
  auto s = state_;
  service_.on("GET", "/api/notifications", [s](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    if (auto failure = s->takeFailure(request)) return *failure;
    const int total = static_cast<int>(s->items.size());
    const int limit = std::max(0, intParam(request, "limit", 20));
    // The offset is held within the list, so the loop below cannot index past its end. With 5
    // items and limit 2, offset 4 sends one item and 6 < 5 makes "has_more" false; offset 9
    // becomes 5, is reported as 5 and sends an empty page.
    const int offset = std::clamp(intParam(request, "offset", 0), 0, total);
    nlohmann::json data = nlohmann::json::array();
    for (int i = offset; i < std::min(total, offset + limit); ++i) data.push_back(s->items[static_cast<std::size_t>(i)]);
    return json(200, {{"data", data},
                      {"pagination", {{"total", total}, {"limit", limit}, {"offset", offset}, {"has_more", offset + limit < total}}}});
  });
  service_.on("GET", "/api/notifications/unread-count", [s](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    if (auto failure = s->takeFailure(request)) return *failure;
    // An item without "is_read" counts as unread, the same reading that the mark-read route uses.
    const auto unread = std::count_if(s->items.begin(), s->items.end(), [](const auto& i) { return !i.value("is_read", false); });
    return json(200, {{"unread_count", unread}});
  });
  service_.on("POST", "/api/notifications/read", [s](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    if (auto failure = s->takeFailure(request)) return *failure;
    // With exceptions turned off, a body that cannot be parsed becomes a discarded value, which is
    // not an object and so ends in the 422 below.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("notification_ids")) return json(422, {{"detail", "notification_ids"}});
    const auto& ids = body["notification_ids"];
    int marked = 0;
    for (auto& item : s->items) {
      // A null "notification_ids" selects the whole list and an array selects the ids in it.
      // Another type selects nothing and gives a count of 0.
      const bool wanted = ids.is_null() || (ids.is_array() && std::find(ids.begin(), ids.end(), item["id"]) != ids.end());
      // Only items that change from unread to read are counted, so repeating the same request
      // answers 0.
      if (wanted && !item.value("is_read", false)) {
        item["is_read"] = true;
        ++marked;
      }
    }
    return json(200, {{"marked_count", marked}});
  });
  service_.on("DELETE", "/api/notifications", [s](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    if (auto failure = s->takeFailure(request)) return *failure;
    const auto count = s->items.size();
    s->items = nlohmann::json::array();
    return json(200, {{"deleted_count", count}});
  });
  service_.on("GET", "/api/notifications/preferences", [s](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    if (auto failure = s->takeFailure(request)) return *failure;
    return json(200, s->preferences);
  });
  service_.on("PUT", "/api/notifications/preferences", [s](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    if (auto failure = s->takeFailure(request)) return *failure;
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("muted_categories") || !body["muted_categories"].is_array()) {
      return json(422, {{"detail", "muted_categories"}});
    }
    // Just the muted list is replaced; the available categories stay as the test set them, and the
    // answer carries both.
    s->preferences["muted_categories"] = body["muted_categories"];
    return json(200, s->preferences);
  });
}

nlohmann::json FakeNotifications::item(const std::string& id, const std::string& title, bool read,
                                       const std::string& timestamp, const std::string& type,
                                       const std::string& priority) {
  return {{"id", id},           {"type", type},           {"priority", priority}, {"title", title},
          {"message", title + " — details"}, {"timestamp", timestamp}, {"is_read", read}};
}

void FakeNotifications::setItems(nlohmann::json items) {
  std::vector<std::string> ids;
  {
    // The ids are gathered under the lock and the routes registered after it is released. An item
    // whose id is missing or not a string is listed but gets no delete route.
    std::lock_guard lock(state_->mutex);
    state_->items = std::move(items);
    for (const auto& item : state_->items) {
      if (item.contains("id") && item["id"].is_string()) ids.push_back(item["id"].get<std::string>());
    }
  }
  // One route per item, under the path the server reads back for it.
  for (const auto& id : ids) {
    // Letters, digits, "-._~" and the characters listed here stay as they are; the rest, including
    // "/" and non-ASCII bytes, is percent-encoded, so "a/b" becomes "a%2Fb". GLib allocates the
    // result, hence the copy into a std::string before g_free.
    gchar* escaped = g_uri_escape_string(id.c_str(), "!$&'()*+,;=:@", FALSE);
    const std::string encoded = escaped;
    g_free(escaped);
    // Registers the raw and the encoded spelling, so a delete is found whichever one the request
    // is matched by. For a plain id such as "n1" the two are equal.
    for (const auto& path : {"/api/notifications/" + id, "/api/notifications/" + encoded}) {
      auto s = state_;
      service_.on("DELETE", path, [s, id](const CapturedRequest& request) {
        std::lock_guard lock(s->mutex);
        if (auto failure = s->takeFailure(request)) return *failure;
        auto& items = s->items;
        const auto before = items.size();
        items.erase(std::remove_if(items.begin(), items.end(), [&](const auto& i) { return i.value("id", "") == id; }),
                    items.end());
        // An unchanged size means nothing had this id, as on a second delete or after setItems
        // installed a list without it. Routes from earlier lists remain and answer 404 in this
        // way.
        return before == items.size() ? json(404, {{"detail", "Notification not found"}}) : Reply::text(204, "");
      });
    }
  }
}

nlohmann::json FakeNotifications::items() const {
  std::lock_guard lock(state_->mutex);
  return state_->items;
}

void FakeNotifications::setPreferences(std::vector<std::string> muted, std::vector<std::string> available) {
  std::lock_guard lock(state_->mutex);
  state_->preferences = {{"muted_categories", muted}, {"available_categories", available}};
}

nlohmann::json FakeNotifications::preferences() const {
  std::lock_guard lock(state_->mutex);
  return state_->preferences;
}

void FakeNotifications::failNext(const std::string& method, const std::string& path, Reply reply, std::size_t count) {
  std::lock_guard lock(state_->mutex);
  // Operator[] creates the queue on first use. Copies go behind replies still waiting for the same
  // key, so successive calls play out in order.
  auto& queue = state_->failures[method + " " + path];
  for (std::size_t i = 0; i < count; ++i) queue.push_back(reply);
}

}  // namespace qv::test
