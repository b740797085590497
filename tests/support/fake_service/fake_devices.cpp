/*
 * Answers device lists, device removals and the batch lookup for a test, building each answer on
 * demand from what the subscriptions fake recorded plus a small entry kept per id. The request
 * handlers and the test's own calls work on one shared State and lock its mutex first. An id needs
 * an entry before the batch includes it: serve() makes one and adds the id's own paths, while
 * track(), setShared() and reshape() make the entry alone. A removal shows in later answers
 * through the removed list and the used count.
 */
#include "support/fake_service/fake_devices.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace qv::test {

struct FakeDevices::State {
  // Entries are created on first mention and not erased, so an id once known stays answerable.
  struct Entry {
    Quota quota;
    int resetsUsed = 0;
    std::vector<std::string> removed;
    int shared = 0;
    int participants = 0;
    std::vector<std::function<void(nlohmann::json&)>> edits;
  };
  // Not recursive: answerOf() and removal() rely on the caller holding it and must not lock it
  // again.
  mutable std::mutex mutex;
  FakeSubscriptions* subscriptions = nullptr;
  std::map<std::int64_t, Entry> entries;
  std::chrono::milliseconds batchDelay{0};
  std::deque<Reply> batchFailures;
  std::vector<std::vector<std::int64_t>> batches;
  // When each batch answer goes (arrival plus the delay).
  std::vector<std::chrono::steady_clock::time_point> answeredAt;
  bool overlapped = false;

  // Gives JSON null for an id without an entry, which the batch handler takes as a sign to leave
  // the id out.
  nlohmann::json answerOf(std::int64_t id) const {
    const auto it = entries.find(id);
    if (it == entries.end()) return nullptr;
    const Entry& entry = it->second;
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& pull : subscriptions->devicesOf(id)) {
      // Removed devices are filtered by hwid and stay in the subscriptions fake, so a later pull
      // with the same hwid does not bring one back here.
      if (std::find(entry.removed.begin(), entry.removed.end(), pull.hwid) != entry.removed.end()) continue;
      devices.push_back({{"hwid", pull.hwid},
                         {"platform", pull.os},
                         {"os_version", pull.osVersion},
                         {"device_model", pull.model},
                         {"user_agent", pull.userAgent},
                         {"updated_at", pull.at}});
    }
    const nlohmann::json record = subscriptions->recordOf(id);
    // A record that is no object, or lacks the member, gives a null limit, and the owner's limit
    // below is then null too. With a limit of 5 and 2 shared slots the owner's limit is 3.
    const nlohmann::json limit = record.is_object() ? record.value("devices_count", nlohmann::json()) : nlohmann::json();
    // track() can set a total below what is already used: a total of 1 after 3 removals gives -2,
    // reported as 0.
    const int remaining = std::max(0, entry.quota.resetsTotal - entry.resetsUsed);
    nlohmann::json answer{{"success", true},
                          {"devices", devices},
                          {"online_count", devices.size()},
                          {"devices_limit", limit},
                          {"shared_devices", entry.shared},
                          {"share_participants", entry.participants},
                          {"owner_devices_limit", limit.is_number() ? nlohmann::json(limit.get<int>() - entry.shared) : limit},
                          {"resets_remaining", remaining},
                          {"resets_total", entry.quota.resetsTotal},
                          {"next_reset_available_at", remaining > 0 ? nlohmann::json() : nlohmann::json("2026-12-31T10:00:00Z")},
                          {"cooldown_hours_remaining", remaining > 0 ? nlohmann::json() : nlohmann::json(1.5)}};
    // Edits run last and in the order they were added, so a later one sees and can override the
    // earlier ones. They run under the mutex, so an edit must not call back into this FakeDevices.
    for (const auto& edit : entry.edits) edit(answer);
    return answer;
  }

  // The quota is checked before the device, so once it is used up even an unknown hwid gets 429. A
  // 404 spends nothing.
  Reply removal(std::int64_t id, const CapturedRequest& request) {
    // With exceptions off, a malformed body parses to a discarded value, which is no object, and
    // so ends as an empty hwid.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    const std::string hwid = body.is_object() && body.contains("hwid") && body["hwid"].is_string() ? body["hwid"].get<std::string>() : "";
    auto& entry = entries[id];
    if (entry.resetsUsed >= entry.quota.resetsTotal) {
      Reply refusal = Reply::json(429, R"({"detail":"Лимит сбросов устройств исчерпан"})");
      refusal.headers.emplace_back("x-error-code", "quota_exhausted");
      if (entry.quota.retryAfter) refusal.headers.emplace_back("retry-after", *entry.quota.retryAfter);
      return refusal;
    }
    const auto devices = subscriptions->devicesOf(id);
    const bool known = std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.hwid == hwid; });
    // The subscriptions fake still lists a removed device, so without this check a second removal
    // would succeed and spend quota again.
    const bool gone = std::find(entry.removed.begin(), entry.removed.end(), hwid) != entry.removed.end();
    if (hwid.empty() || !known || gone) return Reply::json(404, R"({"detail":"Устройство не найдено"})");
    ++entry.resetsUsed;
    entry.removed.push_back(hwid);
    // Cannot go negative, as used was below total before the increment: the first removal of 3
    // leaves 2.
    const int remaining = entry.quota.resetsTotal - entry.resetsUsed;
    return Reply::json(200, nlohmann::json{{"success", true},
                                           {"message", "Устройство отключено"},
                                           {"resets_remaining", remaining},
                                           {"resets_used", entry.resetsUsed},
                                           {"resets_total", entry.quota.resetsTotal}}
                                .dump());
  }
};

FakeDevices::FakeDevices(FakeService& service, FakeSubscriptions& subscriptions)
    : service_(service), state_(std::make_shared<State>()) {
  state_->subscriptions = &subscriptions;
  // The handlers share ownership of the state, so it lives as long as they do. The service and the
  // subscriptions are held by plain pointer and must outlive the requests.
  auto s = state_;
  auto* owner = &service;
  service.on("POST", std::string(kBatchPath), [s, owner](const CapturedRequest& request) {
    if (!owner->acceptsAccess(request)) return FakeService::notAuthenticated();
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    std::lock_guard lock(s->mutex);
    const auto now = std::chrono::steady_clock::now();
    // An earlier answer still due means two batches were in flight. With a delay of 200 ms,
    // arrivals at 0 and 150 overlap, while arrivals at 0 and 250 do not. The flag is never reset.
    for (const auto& due : s->answeredAt) {
      if (due > now) s->overlapped = true;
    }
    s->answeredAt.push_back(now + s->batchDelay);
    std::vector<std::int64_t> ids;
    if (body.is_object() && body.contains("subscription_ids") && body["subscription_ids"].is_array()) {
      for (const auto& id : body["subscription_ids"]) {
        // Integers alone are kept: 7 passes, while 7.0 and "7" are dropped without an error.
        if (id.is_number_integer()) ids.push_back(id.get<std::int64_t>());
      }
    }
    s->batches.push_back(ids);
    // Taken after the request is logged, so a failed batch still counts in batchRequests() and in
    // the overlap check. The batch delay replaces the reply's own.
    if (!s->batchFailures.empty()) {
      Reply reply = s->batchFailures.front();
      s->batchFailures.pop_front();
      reply.delay = s->batchDelay;
      return reply;
    }
    nlohmann::json devices = nlohmann::json::object();
    for (const auto id : ids) {
      nlohmann::json entry = s->answerOf(id);
      if (entry.is_null()) continue;
      entry.erase("success");  // the batch's entries leave it out
      devices[std::to_string(id)] = std::move(entry);
    }
    devices["summary"] = {{"online_count", 0}, {"resets_remaining", 0}, {"resets_total", 0}, {"devices", nlohmann::json::array()}};
    // For ids starting with 7 this adds "100007" with a string value. It is written after the real
    // entries and would replace one under the same key.
    if (!ids.empty()) devices[std::to_string(ids.front() + 100000)] = "unavailable";
    Reply reply = Reply::json(200, nlohmann::json{{"devices", devices}}.dump());
    reply.delay = s->batchDelay;
    return reply;
  });
}

// Replaces the quota alone; removals already used, removed devices, shares and edits stay.
void FakeDevices::track(std::int64_t id, Quota quota) {
  std::lock_guard lock(state_->mutex);
  state_->entries[id].quota = std::move(quota);
}

void FakeDevices::serve(std::int64_t id, Quota quota) {
  // Makes the entry before the paths exist, so the GET handler does not meet an id without one.
  track(id, std::move(quota));
  auto s = state_;
  auto* owner = &service_;
  const std::string base = std::string(FakeSubscriptions::kListPath) + std::to_string(id) + "/devices";
  service_.on("GET", base, [s, owner, id](const CapturedRequest& request) {
    if (!owner->acceptsAccess(request)) return FakeService::notAuthenticated();
    std::lock_guard lock(s->mutex);
    return Reply::json(200, s->answerOf(id).dump());
  });
  service_.on("POST", base + "/reset", [s, owner, id](const CapturedRequest& request) {
    if (!owner->acceptsAccess(request)) return FakeService::notAuthenticated();
    std::lock_guard lock(s->mutex);
    return s->removal(id, request);
  });
}

nlohmann::json FakeDevices::devicesAnswer(std::int64_t id) const {
  std::lock_guard lock(state_->mutex);
  return state_->answerOf(id);
}

Reply FakeDevices::removeDevice(std::int64_t id, const CapturedRequest& request) {
  std::lock_guard lock(state_->mutex);
  return state_->removal(id, request);
}

// Creates the entry if needed, with the default quota, so the id also starts to appear in batch
// answers.
void FakeDevices::setShared(std::int64_t id, int sharedDevices, int participants) {
  std::lock_guard lock(state_->mutex);
  state_->entries[id].shared = sharedDevices;
  state_->entries[id].participants = participants;
}

void FakeDevices::reshape(std::int64_t id, std::function<void(nlohmann::json&)> edit) {
  std::lock_guard lock(state_->mutex);
  state_->entries[id].edits.push_back(std::move(edit));
}

void FakeDevices::setBatchDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->batchDelay = delay;
}

void FakeDevices::failNextBatch(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->batchFailures.push_back(std::move(reply));
}

std::vector<std::vector<std::int64_t>> FakeDevices::batchRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->batches;
}

bool FakeDevices::batchOverlapped() const {
  std::lock_guard lock(state_->mutex);
  return state_->overlapped;
}

// Looks up with find() because operator[] would create an entry and so change what the batch
// answers.
std::vector<std::string> FakeDevices::removedOf(std::int64_t id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->entries.find(id);
  return it == state_->entries.end() ? std::vector<std::string>() : it->second.removed;
}

}  // namespace qv::test
