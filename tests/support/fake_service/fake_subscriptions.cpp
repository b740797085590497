/*
 * Answers the subscription list, note changes and link pulls from one mutex-guarded State, which
 * the route handlers share with the object a test holds. The test writes records, links and queued
 * replies; the handlers read them when a request comes, so a change shows at the next request
 * without new routes. Routes do not follow the list by themselves: setSubscriptions makes those
 * for notes and serveLink those for links. Replies queued for the list or for notes are used up
 * first, before the records are looked at.
 */
#include "support/fake_service/fake_subscriptions.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>

namespace qv::test {

// Handlers hold this through a shared_ptr, so it lives on while a route does, even after the
// FakeSubscriptions is gone. Whoever reads or changes a field holds the mutex; replace takes no
// lock and counts on its caller for that.
struct FakeSubscriptions::State {
  std::mutex mutex;
  nlohmann::json list = nlohmann::json::array();
  std::deque<Reply> failures;
  std::deque<Reply> noteAnswers;
  std::size_t listRequests = 0;
  std::map<std::int64_t, Link> links;
  // Kept apart from links, so serving a link anew changes its answer and keeps the pulls recorded
  // so far.
  std::map<std::int64_t, std::vector<DevicePull>> pulls;
  struct LaterRecord {
    std::size_t reads;
    nlohmann::json record;
  };
  std::vector<LaterRecord> later;

  // Needs an object for a record. When no listed id matches, the list stays as it is.
  void replace(const nlohmann::json& record) {
    for (auto& listed : list) {
      if (listed.is_object() && listed.value("id", std::int64_t{0}) == record.value("id", std::int64_t{0})) listed = record;
    }
  }
};

namespace {

Reply linkAnswer(const FakeSubscriptions::Link& link) {
  Reply reply = Reply::text(link.status, link.rows);
  reply.delay = link.delay;
  if (link.title) reply.headers.emplace_back("content-disposition", "attachment; filename=\"" + *link.title + "\"");
  if (link.intervalHours) reply.headers.emplace_back("profile-update-interval", *link.intervalHours);
  if (link.expireSeconds) {
    reply.headers.emplace_back("subscription-userinfo",
                               "upload=0; download=0; total=0; expire=" + std::to_string(*link.expireSeconds));
  }
  return reply;
}

std::string isoNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

// The handler keeps a plain pointer to the service, whose acceptsAccess it asks, so the service
// has to be there for as long as requests come in.
FakeSubscriptions::FakeSubscriptions(FakeService& service) : service_(service), state_(std::make_shared<State>()) {
  auto s = state_;
  auto* owner = &service;
  service.on("GET", std::string(kListPath), [s, owner](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    ++s->listRequests;
    // A queued reply goes out before the token check and the countdown below: the request counts
    // in listRequests, yet brings no later record closer.
    if (!s->failures.empty()) {
      Reply reply = s->failures.front();
      s->failures.pop_front();
      return reply;
    }
    if (!owner->acceptsAccess(request)) return FakeService::notAuthenticated();
    // Due records go in before the list is answered. With reads 2, the first answer leaves 1, the
    // second 0, and the third read swaps the record in and shows it; with 0 the next read does.
    for (auto it = s->later.begin(); it != s->later.end();) {
      if (it->reads == 0) {
        s->replace(it->record);
        it = s->later.erase(it);
      } else {
        --it->reads;
        ++it;
      }
    }
    const auto total = static_cast<std::int64_t>(s->list.size());
    return Reply::json(200, nlohmann::json{{"subscriptions", s->list}, {"total", total}}.dump());
  });
}

nlohmann::json FakeSubscriptions::subscription(std::int64_t id) const {
  return {{"id", id},
          {"client_id", "client-" + std::to_string(id)},
          {"email", "ivan@example.com"},
          {"created_at", 1760000000000},
          {"expiry_time", 1790000000000},
          {"key", linkOf(id)},
          {"server_id", "srv-1"},
          {"tariff_id", 2},
          {"tariff_name", "Standard"},
          {"tariff_type", "standard"},
          {"pricing_plan_id", 5},
          {"devices_count", 3},
          {"pending_devices_count", nullptr},
          {"note", nullptr},
          {"auto_renew", true},
          {"is_active", true},
          {"days_left", 30},
          {"traffic_used_gb", 1.5},
          {"traffic_limit_gb", nullptr},
          {"tariff_info", nullptr},
          {"status", "active"},
          {"role", "owner"},
          {"is_owner", true},
          {"can_manage", true}};
}

std::string FakeSubscriptions::linkOf(std::int64_t id) const { return service_.url("/sub/s" + std::to_string(id)); }

std::string FakeSubscriptions::rows(std::initializer_list<std::string_view> names) {
  // Ports start at 40001 in each call, so two names give 40001 and 40002. A name goes unescaped
  // into both the sni host and the fragment.
  std::string out;
  int port = 40001;
  for (const auto name : names) {
    out += "vless://11111111-1111-1111-1111-111111111111@127.0.0.1:" + std::to_string(port++) +
           "?security=tls&sni=" + std::string(name) + ".example.com#" + std::string(name) + "\n";
  }
  return out;
}

std::string FakeSubscriptions::noticeRow(std::string_view text) {
  return "vless://11111111-1111-1111-1111-111111111111@0.0.0.0:1#" + std::string(text) + "\n";
}

void FakeSubscriptions::setSubscriptions(nlohmann::json list) {
  std::vector<std::int64_t> ids;
  // The ids are gathered before the list is moved away. A record without an integer id is still
  // listed but gets no note route.
  for (const auto& record : list) {
    if (record.is_object() && record.contains("id") && record["id"].is_number_integer()) ids.push_back(record["id"]);
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->list = std::move(list);
  }
  auto s = state_;
  for (const auto id : ids) {
    service_.on("PATCH", notePath(id), [s, id](const CapturedRequest& request) {
      std::lock_guard lock(s->mutex);
      if (!s->noteAnswers.empty()) {
        Reply reply = s->noteAnswers.front();
        s->noteAnswers.pop_front();
        return reply;
      }
      // With exceptions off, a broken body parses to a discarded value, which is no object and so
      // gets the 422 too.
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("note")) return Reply::json(422, R"({"detail":"note is required"})");
      for (auto& record : s->list) {
        if (record.value("id", std::int64_t{0}) == id) record["note"] = body["note"];
      }
      return Reply::json(200, "{}");
    });
  }
}

void FakeSubscriptions::answerNoteWith(Reply reply, std::size_t count) {
  std::lock_guard lock(state_->mutex);
  for (std::size_t i = 0; i < count; ++i) state_->noteAnswers.push_back(reply);
}

std::string FakeSubscriptions::notePath(std::int64_t id) {
  return std::string(kListPath) + std::to_string(id) + "/note";
}

std::vector<nlohmann::json> FakeSubscriptions::noteRequestsOf(std::int64_t id) const {
  std::vector<nlohmann::json> bodies;
  for (const auto& request : service_.requestsTo(notePath(id))) {
    bodies.push_back(nlohmann::json::parse(request.body, nullptr, false));
  }
  return bodies;
}

void FakeSubscriptions::failNext(Reply reply, std::size_t count) {
  std::lock_guard lock(state_->mutex);
  for (std::size_t i = 0; i < count; ++i) state_->failures.push_back(reply);
}

Reply FakeSubscriptions::malformed() { return Reply::json(200, R"({"subscriptions":"none","total":"many"})"); }

void FakeSubscriptions::clearFailures() {
  std::lock_guard lock(state_->mutex);
  state_->failures.clear();
}

std::size_t FakeSubscriptions::listRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->listRequests;
}

// Adds no note route: a test that changes this record's note has to list it through
// setSubscriptions.
void FakeSubscriptions::addSubscription(nlohmann::json record) {
  std::lock_guard lock(state_->mutex);
  state_->list.push_back(std::move(record));
}

// The record's id has to be listed by the time it falls due; otherwise replace finds nothing and
// the entry is dropped.
void FakeSubscriptions::afterListReads(std::size_t reads, nlohmann::json record) {
  std::lock_guard lock(state_->mutex);
  state_->later.push_back({reads, std::move(record)});
}

// edit runs under the mutex, which is not recursive, so calling this object from inside it would
// deadlock.
void FakeSubscriptions::editSubscription(std::int64_t id, const std::function<void(nlohmann::json&)>& edit) {
  std::lock_guard lock(state_->mutex);
  for (auto& record : state_->list) {
    if (record.is_object() && record.value("id", std::int64_t{0}) == id) edit(record);
  }
}

void FakeSubscriptions::removeSubscription(std::int64_t id) {
  std::lock_guard lock(state_->mutex);
  auto& list = state_->list;
  for (auto it = list.begin(); it != list.end();) {
    // Erasing invalidates the iterator, so the walk goes on from the one erase returns; duplicates
    // of the id go too.
    it = it->is_object() && it->value("id", std::int64_t{0}) == id ? list.erase(it) : it + 1;
  }
}

void FakeSubscriptions::replaceRecord(nlohmann::json record) {
  std::lock_guard lock(state_->mutex);
  const auto id = record.value("id", std::int64_t{0});
  for (auto& listed : state_->list) {
    if (listed.is_object() && listed.value("id", std::int64_t{0}) == id) listed = record;
  }
}

nlohmann::json FakeSubscriptions::recordOf(std::int64_t id) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& record : state_->list) {
    if (record.is_object() && record.value("id", std::int64_t{0}) == id) return record;
  }
  return nullptr;
}

void FakeSubscriptions::serveLink(std::int64_t id, Link link) {
  {
    std::lock_guard lock(state_->mutex);
    state_->links[id] = std::move(link);
  }
  auto s = state_;
  const Handler answer = [s, id](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    // Recorded whatever the link's status is. Both paths share this handler, so a client that asks
    // "/json" and then the bare link leaves two pulls.
    s->pulls[id].push_back(DevicePull{request.header("x-hwid"), request.header("x-device-os"),
                                      request.header("x-ver-os"), request.header("x-device-model"),
                                      request.header("x-app-version"), request.header("user-agent"), isoNow()});
    return linkAnswer(s->links[id]);
  };
  // The feed asks the link's "/json" form first and the bare link when that gives nothing.
  const std::string path = "/sub/s" + std::to_string(id);
  service_.on("GET", path, answer);
  service_.on("GET", path + "/json", answer);
}

std::vector<FakeSubscriptions::DevicePull> FakeSubscriptions::pullsOf(std::int64_t id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->pulls.find(id);
  return it == state_->pulls.end() ? std::vector<DevicePull>() : it->second;
}

std::vector<FakeSubscriptions::DevicePull> FakeSubscriptions::devicesOf(std::int64_t id) const {
  std::vector<DevicePull> devices;
  // pullsOf locks and returns a copy, so no lock is taken here and entries can be moved out. Pulls
  // from A, B, A give A, B; pulls with an empty hardware id count as one device.
  for (auto& pull : pullsOf(id)) {
    const bool seen = std::any_of(devices.begin(), devices.end(), [&](const DevicePull& d) { return d.hwid == pull.hwid; });
    if (!seen) devices.push_back(std::move(pull));
  }
  return devices;
}

}  // namespace qv::test
