/*
 * Plays the device-sharing endpoints of the service, for an owner who hands out seats on a
 * subscription and a participant who takes them. Registration calls put handlers on the
 * FakeService, and those handlers and the test-side accessors meet in one mutex-guarded State.
 * Most requests pass through route(), which checks the caller, then takes a queued failure, a
 * scripted reply or a computed answer, in that order. Computed answers change seats and invites,
 * and seat changes are passed on to the device and subscription fakes. An endpoint answers here
 * only after share(), addParticipant() or offerInvitation() has registered it.
 */
#include "support/fake_service/fake_sharing.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace qv::test {

// Handlers hold this through a shared_ptr, so it lives as long as any registered handler does. The
// raw pointers own nothing: the fakes behind them must still exist while requests arrive. The
// helper methods take no lock and expect the caller to hold the mutex.
struct FakeSharing::State {
  // Stored under the seat's id, which is also the id of the subscription the participant sees.
  // subscriptionId below is the owner's subscription that the devices come from.
  struct Seat {
    std::int64_t subscriptionId = 0;
    int deviceLimit = 0;
    std::optional<std::string> label;
    // Set when the seat is created. While it is "provisioning", the leave endpoint refuses.
    std::string status;
    // Counts each reminder request that found the seat, the refused repeats included.
    std::size_t reminders = 0;
  };
  struct Invite {
    std::int64_t id = 0;
    // The JSON that the invite list returns. reservedOf() reads its "device_limit", so that member
    // must stay an integer.
    nlohmann::json record;
    std::string idempotencyKey;
  };
  mutable std::mutex mutex;
  FakeService* service = nullptr;
  FakeEmailAccounts* accounts = nullptr;
  FakeSubscriptions* subscriptions = nullptr;
  FakeDevices* devices = nullptr;
  std::string owner;
  std::string participant;
  std::map<std::int64_t, Share> shares;
  std::map<std::int64_t, Seat> seats;
  std::map<std::int64_t, std::vector<Invite>> invites;
  // Edits and replies are keyed by path alone, so an entry for "/7/invites" affects both GET and
  // POST there. Paths are written without the kBase prefix.
  std::map<std::string, std::vector<std::function<void(nlohmann::json&)>>> edits;
  std::map<std::string, Reply> replies;
  // Holds the answers of the routes registered as gated: leaving a seat and reminding the owner.
  std::shared_ptr<ReplyGate::State> seatGate;
  // By "METHOD path".
  std::map<std::string, std::vector<Reply>> failures;
  std::map<std::string, std::shared_ptr<ReplyGate::State>> gates;
  struct Offer {
    FakeSharing::Invitation invitation;
    FakeSharing::ClaimOutcome outcome;
    std::optional<std::string> claimedWith;  // the key of the claim that took it
    // The key of every claim that named this offer, in order of arrival, including empty keys and
    // claims that were then refused.
    std::vector<std::string> claimKeys;
  };
  std::map<std::string, Offer> offers;
  // True once the preview and claim routes are registered. They look offers up by code, so one
  // registration serves all of them.
  bool invitationRoutes = false;
  // Incremented before use, so the first invite gets id 901 and the code "QV901XK".
  std::int64_t serial = 900;

  // Open invites reserve devices just as taken seats do. Seats of 2 and 1 plus an open invite for
  // 2 reserve 5.
  int reservedOf(std::int64_t subscriptionId) const {
    int reserved = 0;
    for (const auto& [id, seat] : seats) {
      if (seat.subscriptionId == subscriptionId) reserved += seat.deviceLimit;
    }
    if (const auto it = invites.find(subscriptionId); it != invites.end()) {
      for (const auto& invite : it->second) reserved += invite.record["device_limit"].get<int>();
    }
    return reserved;
  }
  int ownerInUse(std::int64_t subscriptionId) const {
    return static_cast<int>(subscriptions->devicesOf(subscriptionId).size());
  }
  // A missing record or a count that is not a number, such as null, gives 0, which leaves nothing
  // to share.
  int devicesCountOf(std::int64_t subscriptionId) const {
    const auto record = subscriptions->recordOf(subscriptionId);
    return record.is_object() && record["devices_count"].is_number() ? record["devices_count"].get<int>() : 0;
  }
  // The owner keeps a slot for the devices they use, at least one.
  int availableOf(std::int64_t subscriptionId) const {
    // With 10 devices, 4 reserved and none used by the owner, 10 - 4 - 1 = 5 are available. The
    // outer max keeps an oversubscribed subscription at 0 instead of a negative number.
    return std::max(0, devicesCountOf(subscriptionId) - reservedOf(subscriptionId) - std::max(1, ownerInUse(subscriptionId)));
  }
  // Recounts from the seats instead of adjusting a running total, so it has to follow every change
  // to a seat's existence or limit. Invites are left out, since nobody holds those devices yet.
  void syncDevices(std::int64_t subscriptionId) const {
    int shared = 0;
    int holders = 0;
    for (const auto& [id, seat] : seats) {
      if (seat.subscriptionId != subscriptionId) continue;
      shared += seat.deviceLimit;
      ++holders;
    }
    devices->setShared(subscriptionId, shared, holders);
  }
};

namespace {

using Answer = std::pair<int, nlohmann::json>;
// Selects which of the two accounts must be signed in for a route. The other one gets 403.
enum class Role { owner, participant };

Answer ok(nlohmann::json body) { return {200, std::move(body)}; }
// A refusal for a business reason is still HTTP 200. Only "success" tells it from an accepted
// action.
Answer action(bool success, std::string message) { return ok({{"success", success}, {"message", std::move(message)}}); }

// With exceptions turned off, a malformed body becomes a discarded value, for which is_object() is
// false, so handlers test that instead of catching.
nlohmann::json bodyOf(const CapturedRequest& request) { return nlohmann::json::parse(request.body, nullptr, false); }

// Accepts whole numbers from 1 up. A missing member, 0, -1, 2.0 and "2" all give nullopt, which
// callers turn into 422.
std::optional<int> limitIn(const nlohmann::json& body) {
  if (!body.is_object() || !body.contains("device_limit") || !body["device_limit"].is_number_integer()) return std::nullopt;
  const int limit = body["device_limit"].get<int>();
  return limit >= 1 ? std::optional<int>(limit) : std::nullopt;
}

// One endpoint: the caller's token and account first, then a scripted reply, else the answer
// with the path's edits, held by the gate where one is set.
void route(const std::shared_ptr<FakeSharing::State>& s, std::string method, std::string path, Role role, bool gated,
           std::function<Answer(FakeSharing::State&, const CapturedRequest&)> answer) {
  s->service->on(method, std::string(FakeSharing::kBase) + path, [s, method, path, role, gated, answer](const CapturedRequest& request) {
    if (!s->service->acceptsAccess(request)) return FakeService::notAuthenticated();
    const std::string caller = s->accounts->signedInEmail();
    // Held until the reply is built, so an answer sees and changes State in one step. The mutex is
    // not recursive: answers must use the State they are given and must not call FakeSharing's
    // public methods.
    std::lock_guard lock(s->mutex);
    // Checked before the failure queue, so a request from the wrong account does not use up a
    // failure meant for the right one.
    if (caller != (role == Role::owner ? s->owner : s->participant)) return Reply::json(403, R"({"detail":"Нет доступа"})");
    const std::string key = method + " " + path;
    // A queued failure returns at once: the answer does not run, State stays as it was, and
    // neither edits nor gates apply.
    if (auto failing = s->failures.find(key); failing != s->failures.end() && !failing->second.empty()) {
      Reply failure = failing->second.front();
      failing->second.erase(failing->second.begin());
      return failure;
    }
    Reply reply;
    // A scripted reply also skips the answer and its side effects, but the gates below still apply
    // to it.
    if (const auto scripted = s->replies.find(path); scripted != s->replies.end()) {
      reply = scripted->second;
    } else {
      auto [status, body] = answer(*s, request);
      // Edits run in the order they were added and also see the bodies of error answers. They can
      // change the body but not the status.
      for (const auto& edit : s->edits[path]) edit(body);
      reply = Reply::json(status, body.dump());
    }
    // By now the answer has already changed State, so a test can see the effect while the client
    // still waits. A gate set for this method and path replaces the seat gate.
    if (gated && s->seatGate) reply.gate = s->seatGate;
    if (const auto held = s->gates.find(key); held != s->gates.end()) reply.gate = held->second;
    return reply;
  });
}

// idPath("/", 7, "/invites") gives "/7/invites". This is the form that the path arguments of
// reshape(), answerWith(), failNext() and holdAnswers() have to match.
std::string idPath(std::string_view area, std::int64_t id, std::string_view tail = "") {
  return std::string(area) + std::to_string(id) + std::string(tail);
}

}  // namespace

FakeSharing::FakeSharing(FakeService& service, FakeEmailAccounts& accounts, FakeSubscriptions& subscriptions,
                         FakeDevices& devices, std::string ownerEmail, std::string participantEmail)
    : service_(service), state_(std::make_shared<State>()) {
  state_->service = &service;
  state_->accounts = &accounts;
  state_->subscriptions = &subscriptions;
  state_->devices = &devices;
  state_->owner = std::move(ownerEmail);
  state_->participant = std::move(participantEmail);
  accounts.addAccount(state_->owner, "owner-pass-1", true);
  accounts.addAccount(state_->participant, "seat-pass-1", true);
}

// Registers the owner's endpoints for one subscription. The handlers look the Share up on each
// request.
void FakeSharing::share(std::int64_t subscriptionId, Share share) {
  {
    std::lock_guard lock(state_->mutex);
    state_->shares[subscriptionId] = share;
  }
  auto s = state_;
  const std::int64_t sid = subscriptionId;
  // "reserved" includes open invites while "current_participants" counts seats only, so devices
  // can be reserved with no participant yet. An empty reason is sent as null.
  route(s, "GET", idPath("/", sid, "/share-info"), Role::owner, false, [sid](State& st, const CapturedRequest&) {
    const Share& sh = st.shares[sid];
    int holders = 0;
    for (const auto& [id, seat] : st.seats) holders += seat.subscriptionId == sid ? 1 : 0;
    return ok({{"shareable", sh.shareable},
               {"shareable_reason", sh.shareableReason.empty() ? nlohmann::json() : nlohmann::json(sh.shareableReason)},
               {"devices_count", st.devicesCountOf(sid)},
               {"owner_in_use", st.ownerInUse(sid)},
               {"reserved", st.reservedOf(sid)},
               {"available", st.availableOf(sid)},
               {"current_participants", holders},
               {"max_participants", sh.maxParticipants},
               {"owner_devices_unknown", false}});
  });
  route(s, "GET", idPath("/", sid, "/invites"), Role::owner, false, [sid](State& st, const CapturedRequest&) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& invite : st.invites[sid]) list.push_back(invite.record);
    return ok({{"invites", list}});
  });
  route(s, "POST", idPath("/", sid, "/invites"), Role::owner, false, [s, sid](State& st, const CapturedRequest& request) {
    const auto body = bodyOf(request);
    const std::string key = request.header("X-Idempotency-Key");
    if (key.empty()) return Answer{400, {{"detail", "Нужен ключ идемпотентности"}}};
    const auto limit = limitIn(body);
    if (!limit) return Answer{422, {{"detail", "device_limit должен быть положительным целым"}}};
    if (body.contains("label") && (!body["label"].is_string() || body["label"].get<std::string>().empty()))
      return Answer{422, {{"detail", "label должен быть непустой строкой"}}};
    // A repeated key returns the stored invite and ignores the new body. This has to come before
    // the availability check, because the invite has already taken its share: with 3 available, an
    // invite for 3 leaves 0, and its own retry would be refused. A cancelled invite is gone from
    // the list, so its key creates a new one.
    for (const auto& invite : st.invites[sid]) {
      if (invite.idempotencyKey == key) {
        nlohmann::json again = invite.record;
        return ok({{"success", true}, {"message", "Приглашение создано"}, {"invite_code", again["invite_code"]},
                   {"device_limit", again["device_limit"]}, {"label", again["label"]}, {"expires_at", again["expires_at"]}});
      }
    }
    if (*limit > st.availableOf(sid)) return action(false, "Недостаточно свободных устройств");
    const std::int64_t id = ++st.serial;
    const std::string code = "QV" + std::to_string(id) + "XK";
    nlohmann::json record{{"id", id},
                          {"invite_code", code},
                          {"device_limit", *limit},
                          {"label", body.contains("label") ? body["label"] : nlohmann::json()},
                          {"status", "active"},
                          {"expires_at", "2027-01-04T12:00:00Z"},
                          {"created_at", "2026-12-28T12:00:00Z"}};
    st.invites[sid].push_back({id, record, key});
    // The cancel route can only be registered now that the id is known. This runs inside an
    // answer, with the State mutex held, which works because route() does not lock it while
    // registering.
    route(s, "DELETE", idPath("/invites/", id), Role::owner, false, [sid, id](State& st2, const CapturedRequest&) {
      auto& open = st2.invites[sid];
      const auto before = open.size();
      open.erase(std::remove_if(open.begin(), open.end(), [&](const State::Invite& i) { return i.id == id; }), open.end());
      // An unchanged size means nothing matched, as on a second cancel. Removing the invite is
      // enough to free its devices, since reservedOf() adds up the list each time.
      if (open.size() == before) return Answer{404, {{"detail", "Приглашение не найдено"}}};
      return action(true, "Приглашение отменено");
    });
    return ok({{"success", true}, {"message", "Приглашение создано"}, {"invite_code", code}, {"device_limit", *limit},
               {"label", record["label"]}, {"expires_at", record["expires_at"]}});
  });
  route(s, "GET", idPath("/", sid, "/participants"), Role::owner, false, [sid](State& st, const CapturedRequest&) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, seat] : st.seats) {
      if (seat.subscriptionId != sid) continue;
      list.push_back({{"seat_id", id},
                      {"participant_web_user_id", 4242},
                      {"status", seat.status},
                      {"device_limit", seat.deviceLimit},
                      {"label", seat.label ? nlohmann::json(*seat.label) : nlohmann::json()},
                      {"last_seen_at", "2026-12-27T18:30:00Z"},
                      {"created_at", "2026-12-01T09:00:00Z"}});
    }
    return ok({{"participants", list}});
  });
}

// Seats a participant directly, without an invite or an availability check, and registers the
// seat's endpoints for both roles. The returned record is the subscription as the participant sees
// it; it is not added to the subscription list here.
nlohmann::json FakeSharing::addParticipant(std::int64_t subscriptionId, std::int64_t seatId, int deviceLimit,
                                           std::optional<std::string> label, std::string status) {
  {
    std::lock_guard lock(state_->mutex);
    // Replaces any seat with the same id and starts its reminder count at 0.
    state_->seats[seatId] = State::Seat{subscriptionId, deviceLimit, label, status, 0};
    state_->syncDevices(subscriptionId);
  }
  state_->devices->track(seatId);
  state_->subscriptions->serveLink(seatId, {.rows = FakeSubscriptions::rows({"Amsterdam"})});
  auto s = state_;
  const std::int64_t seat = seatId;
  route(s, "PATCH", idPath("/participants/", seat), Role::owner, false, [seat](State& st, const CapturedRequest& request) {
    const auto limit = limitIn(bodyOf(request));
    if (!limit) return Answer{422, {{"detail", "device_limit должен быть положительным целым"}}};
    auto it = st.seats.find(seat);
    if (it == st.seats.end()) return Answer{404, {{"detail", "Участник не найден"}}};
    // Only the increase has to fit, because the current limit is already part of the reserved sum.
    // With a limit of 2 and 1 available, 3 passes (1 <= 1) and 4 is refused (2 > 1). Lowering
    // gives a negative difference and always fits.
    if (*limit - it->second.deviceLimit > st.availableOf(it->second.subscriptionId)) {
      return action(false, "Недостаточно свободных устройств");
    }
    it->second.deviceLimit = *limit;
    st.syncDevices(it->second.subscriptionId);
    return ok({{"success", true}, {"message", "Лимит обновлён"}, {"seat_id", seat}, {"device_limit", *limit}, {"applied", true}});
  });
  route(s, "DELETE", idPath("/participants/", seat), Role::owner, false, [seat](State& st, const CapturedRequest&) {
    auto it = st.seats.find(seat);
    if (it == st.seats.end()) return Answer{404, {{"detail", "Участник не найден"}}};
    // Copied before the erase, which invalidates the iterator. The sync then has to run without
    // the seat to count correctly.
    const auto subscription = it->second.subscriptionId;
    st.seats.erase(it);
    st.syncDevices(subscription);
    return action(true, "Участник удалён");
  });
  // Leaving also takes the seat's entry out of the participant's subscriptions, unlike a removal
  // by the owner above.
  route(s, "POST", idPath("/participants/", seat, "/leave"), Role::participant, true, [seat](State& st, const CapturedRequest&) {
    auto it = st.seats.find(seat);
    if (it == st.seats.end()) return Answer{404, {{"detail", "Место не найдено"}}};
    if (it->second.status == "provisioning") return action(false, "Место ещё подготавливается, выйти пока нельзя");
    const auto subscription = it->second.subscriptionId;
    st.seats.erase(it);
    st.syncDevices(subscription);
    st.subscriptions->removeSubscription(seat);
    return action(true, "");
  });
  route(s, "POST", idPath("/participants/", seat, "/remind-owner"), Role::participant, true,
        [seat](State& st, const CapturedRequest&) {
          auto it = st.seats.find(seat);
          if (it == st.seats.end()) return Answer{404, {{"detail", "Место не найдено"}}};
          // The count rises before the test: the first request makes it 1 and succeeds, the second
          // makes it 2 and is refused.
          if (++it->second.reminders > 1) return action(false, "Напоминание уже отправлено сегодня");
          return action(true, "");
        });
  route(s, "GET", idPath("/participants/", seat, "/devices"), Role::participant, false, [seat](State& st, const CapturedRequest&) {
    return ok(st.devices->devicesAnswer(seat));
  });
  // Registered without route() because removeDevice() supplies a whole Reply. Queued failures,
  // scripted replies, edits and gates therefore do not reach this endpoint, and the token and
  // account checks are repeated here. The participant's address is read without the lock, as it is
  // not changed after construction.
  service_.on("POST", std::string(kBase) + idPath("/participants/", seat, "/devices/reset"), [s, seat](const CapturedRequest& request) {
    if (!s->service->acceptsAccess(request)) return FakeService::notAuthenticated();
    if (s->accounts->signedInEmail() != s->participant) return Reply::json(403, R"({"detail":"Нет доступа"})");
    return s->devices->removeDevice(seat, request);
  });

  nlohmann::json record = state_->subscriptions->subscription(seatId);
  record["is_owner"] = false;
  record["role"] = "participant";
  record["can_manage"] = false;
  // The participant's device count is the limit of the seat, not the owner's total.
  record["devices_count"] = deviceLimit;
  record["status"] = status;
  record["email"] = state_->owner;
  // A seat still being prepared has no link to show yet.
  if (status == "provisioning") record["key"] = nullptr;
  return record;
}

bool FakeSharing::hasSeat(std::int64_t seatId) const {
  std::lock_guard lock(state_->mutex);
  return state_->seats.count(seatId) > 0;
}

// Gives nullopt once the participant has left or been removed, as well as for an id that was never
// seated.
std::optional<int> FakeSharing::seatLimit(std::int64_t seatId) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->seats.find(seatId);
  return it == state_->seats.end() ? std::nullopt : std::optional<int>(it->second.deviceLimit);
}

// Edits for one path add up and stay in force. They apply to computed answers only, not to
// scripted replies or queued failures.
void FakeSharing::reshape(std::string path, std::function<void(nlohmann::json&)> edit) {
  std::lock_guard lock(state_->mutex);
  state_->edits[std::move(path)].push_back(std::move(edit));
}

// Replaces an earlier reply for the path and stays until answerNormally(). The token and account
// checks still come first.
void FakeSharing::answerWith(std::string path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->replies[std::move(path)] = std::move(reply);
}

// Drops the scripted reply only. Edits, queued failures and gates for the path remain.
void FakeSharing::answerNormally(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->replies.erase(path);
}

void FakeSharing::holdSeatAnswers(const ReplyGate& gate) {
  std::lock_guard lock(state_->mutex);
  state_->seatGate = gate.state();
}

// Appends to the queue, so several calls play out in the order they were made, one reply per
// request that passes the account check.
void FakeSharing::failNext(std::string method, std::string path, Reply reply, std::size_t count) {
  std::lock_guard lock(state_->mutex);
  auto& queue = state_->failures[method + " " + path];
  for (std::size_t i = 0; i < count; ++i) queue.push_back(reply);
}

// Affects answers built from now on. A second call for the same method and path replaces the gate.
void FakeSharing::holdAnswers(std::string method, std::string path, const ReplyGate& gate) {
  std::lock_guard lock(state_->mutex);
  state_->gates[method + " " + path] = gate.state();
}

void FakeSharing::offerInvitation(Invitation invitation, ClaimOutcome outcome) {
  bool routed = false;
  {
    std::lock_guard lock(state_->mutex);
    // Copied first, because the invitation is moved into the offer on the next line.
    const std::string code = invitation.code;
    // Offering a code again replaces the old entry, so its claim and recorded keys are forgotten
    // and it can be claimed anew.
    state_->offers[code] = State::Offer{std::move(invitation), outcome, std::nullopt, {}};
    routed = std::exchange(state_->invitationRoutes, true);
  }
  if (routed) return;
  auto s = state_;
  route(s, "POST", "/preview", Role::participant, false, [](State& st, const CapturedRequest& request) {
    const auto body = bodyOf(request);
    const std::string code = body.is_object() && body["code"].is_string() ? body["code"].get<std::string>() : "";
    const auto it = st.offers.find(code);
    if (it == st.offers.end()) return Answer{404, {{"detail", "Приглашение недействительно"}}};
    // A used code is still a known one: it gets 200 with "valid" false, while an unknown code gets
    // 404.
    if (it->second.claimedWith) return ok({{"valid", false}, {"message", "Приглашение уже использовано"}, {"invite", nullptr}});
    const auto& inv = it->second.invitation;
    return ok({{"valid", true},
               {"message", ""},
               {"invite",
                {{"device_limit", inv.deviceLimit},
                 {"label", inv.label ? nlohmann::json(*inv.label) : nlohmann::json()},
                 {"expires_at", inv.expiresAt},
                 {"tariff_name", inv.tariffName ? nlohmann::json(*inv.tariffName) : nlohmann::json()}}}});
  });
  route(s, "POST", "/claim", Role::participant, false, [](State& st, const CapturedRequest& request) {
    const auto body = bodyOf(request);
    const std::string code = body.is_object() && body["code"].is_string() ? body["code"].get<std::string>() : "";
    const std::string key = request.header("X-Idempotency-Key");
    const auto it = st.offers.find(code);
    if (it == st.offers.end()) return Answer{404, {{"detail", "Приглашение недействительно"}}};
    auto& offer = it->second;
    // Recorded before any check on the key, so claimKeysOf() also shows the attempts that are
    // turned down below.
    offer.claimKeys.push_back(key);
    if (key.empty()) return Answer{400, {{"detail", "Нужен ключ идемпотентности"}}};
    // The key that took the offer may come again and gets a success answer. Any other key gets
    // 409.
    if (offer.claimedWith && *offer.claimedWith != key) return Answer{409, {{"detail", "Приглашение уже использовано"}}};
    using Kind = ClaimOutcome::Kind;
    const auto& outcome = offer.outcome;
    // Returns before the offer is marked as claimed, so a refused claim leaves the code valid for
    // preview and for another key.
    if (outcome.kind == Kind::refused) return action(false, outcome.message);
    // Has to be read before the next line sets claimedWith, or no claim would count as the first.
    const bool first = !offer.claimedWith;
    offer.claimedWith = key;
    if (outcome.kind == Kind::noSeat) return ok({{"success", true}, {"message", "Приглашение принято"}, {"seat", nullptr}});
    const std::int64_t seatId = outcome.seatId;
    const bool provisioning = outcome.kind == Kind::provisioningSeat;
    nlohmann::json record = st.subscriptions->subscription(seatId);
    record["is_owner"] = false;
    record["role"] = "participant";
    record["can_manage"] = false;
    record["devices_count"] = offer.invitation.deviceLimit;
    record["email"] = st.owner;
    // Taken while the record still has its key. The provisioning case below nulls the key in a
    // copy only.
    const std::string link = record["key"].get<std::string>();
    // A retry with the same key skips this block, so it neither adds the subscription twice nor
    // resets the seat's limit and reminders.
    if (first) {
      st.seats[seatId] = State::Seat{offer.invitation.subscriptionId, offer.invitation.deviceLimit, std::nullopt,
                                     provisioning ? "provisioning" : "active", 0};
      st.syncDevices(offer.invitation.subscriptionId);
      st.subscriptions->serveLink(seatId, {.rows = FakeSubscriptions::rows({"Amsterdam"})});
      nlohmann::json shown = record;
      if (provisioning) {
        shown["status"] = "provisioning";
        shown["key"] = nullptr;
      }
      st.subscriptions->addSubscription(shown);
      // The list starts with the copy that has no key. The full record, link included, is handed
      // over here together with the number of list reads to wait for.
      if (provisioning) {
        st.subscriptions->afterListReads(outcome.listReadsUntilReady, record);
      }
    }
    const std::string status = provisioning ? "provisioning" : "active";
    nlohmann::json seatKey = outcome.answerEmptyKey ? nlohmann::json("") : nlohmann::json(link);
    // Provisioning wins over answerEmptyKey: the key is then null, not an empty text.
    if (provisioning) seatKey = nullptr;
    return ok({{"success", true},
               {"message", "Приглашение принято"},
               {"seat",
                {{"seat_id", seatId},
                 {"status", status},
                 {"key", seatKey},
                 {"device_limit", offer.invitation.deviceLimit},
                 {"label", nullptr},
                 {"expiry_time", 1790000000000}}}});
  });
}

// Returns a copy. A retry appears as the same key twice, and an unknown code gives an empty list.
std::vector<std::string> FakeSharing::claimKeysOf(const std::string& code) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->offers.find(code);
  return it == state_->offers.end() ? std::vector<std::string>{} : it->second.claimKeys;
}

// The count lives in the seat, so it reads 0 again once the seat is gone.
std::size_t FakeSharing::remindersOf(std::int64_t seatId) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->seats.find(seatId);
  return it == state_->seats.end() ? 0 : it->second.reminders;
}

// Lists the open invites in the order they were created. Cancelled ones no longer appear.
std::vector<nlohmann::json> FakeSharing::invites(std::int64_t subscriptionId) const {
  std::lock_guard lock(state_->mutex);
  std::vector<nlohmann::json> out;
  if (const auto it = state_->invites.find(subscriptionId); it != state_->invites.end()) {
    for (const auto& invite : it->second) out.push_back(invite.record);
  }
  return out;
}

}  // namespace qv::test
