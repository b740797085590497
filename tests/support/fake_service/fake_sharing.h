#pragma once
// The sharing area of the fake service, over two of its e-mail accounts: the owner of a
// subscription and a participant holding a seat in it. The owner's endpoints (share
// information, invites, participants, a participant's limit and removal) answer the owner only,
// the seat's (leave, the reminder, the seat's devices and their removal) the participant only;
// the other account gets 403. Answers carry the service's Russian sentences.
//
//   test::FakeSharing sharing(service, accounts, subscriptions, devices, "olga@example.com", "pavel@example.com");
//   sharing.share(11, {.maxParticipants = 3});                  // the owner's subscription 11
//   const auto seat = sharing.addParticipant(11, 501, 2, "Pavel");
//   subscriptions.setSubscriptions(nlohmann::json::array({seat}));  // the participant's own list
//   ... signed in as the participant, the client leaves seat 501 ...
//   EXPECT_FALSE(sharing.hasSeat(501));

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/email_accounts.h"
#include "support/fake_service/fake_devices.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_subscriptions.h"

namespace qv::test {

// What the service allows on one shared subscription.
struct ShareTerms {
  int maxParticipants = 3;
  bool shareable = true;
  std::string shareableReason;
};

class FakeSharing {
 public:
  static constexpr std::string_view kBase = "/api/web-subscription-shares";

  using Share = ShareTerms;

  FakeSharing(FakeService& service, FakeEmailAccounts& accounts, FakeSubscriptions& subscriptions, FakeDevices& devices,
              std::string ownerEmail, std::string participantEmail);

  // Opens the owner's endpoints of a listed subscription.
  void share(std::int64_t subscriptionId, Share share = {});
  // A seat of the participant in that subscription, its link served with one location; answers
  // the seat's record as the participant's list shows it.
  nlohmann::json addParticipant(std::int64_t subscriptionId, std::int64_t seatId, int deviceLimit,
                                std::optional<std::string> label = std::nullopt, std::string status = "active");
  bool hasSeat(std::int64_t seatId) const;
  std::optional<int> seatLimit(std::int64_t seatId) const;

  // Every later answer of that path ("/11/share-info", "/participants/501/leave", …, under
  // kBase) is edited by `edit` (the shapes a test needs), or replaced by `reply`.
  void reshape(std::string path, std::function<void(nlohmann::json&)> edit);
  void answerWith(std::string path, Reply reply);
  // The path answers as the area does again.
  void answerNormally(const std::string& path);
  // The leave and remind answers wait for the gate (one request at a time may be held).
  void holdSeatAnswers(const ReplyGate& gate);
  // The next `count` requests of that method and path get `reply` instead, and the service
  // does nothing for them (a refusal, a dropped connection, silence).
  void failNext(std::string method, std::string path, Reply reply, std::size_t count = 1);
  // Later answers of that method and path are given only once the gate opens; the service has
  // acted already.
  void holdAnswers(std::string method, std::string path, const ReplyGate& gate);

  // An open invitation of the owner's subscription `subscriptionId` that the participant may
  // preview (POST "/preview") and claim (POST "/claim"). An unknown code is refused with 404
  // "Приглашение недействительно"; a claimed code with 409 "Приглашение уже использовано".
  struct Invitation {
    std::string code;
    std::int64_t subscriptionId = 0;
    int deviceLimit = 1;
    std::optional<std::string> tariffName = "Standard";
    std::string expiresAt = "2027-01-04T12:00:00Z";
    std::optional<std::string> label;
  };
  // What a claim gives: a seat ready at once, one that the participant's list shows as
  // provisioning for its next `listReadsUntilReady` reads (then ready; a very large number for
  // never), no seat at all, or a refusal ("success": false with `message`). A ready seat may be
  // answered with an empty key, as the service does while the key is written.
  struct ClaimOutcome {
    enum class Kind { readySeat, provisioningSeat, noSeat, refused } kind = Kind::readySeat;
    std::int64_t seatId = 0;
    std::size_t listReadsUntilReady = 0;
    bool answerEmptyKey = false;
    std::string message;
  };
  void offerInvitation(Invitation invitation, ClaimOutcome outcome);
  // The "X-Idempotency-Key" of every claim request of that code, in order.
  std::vector<std::string> claimKeysOf(const std::string& code) const;

  std::size_t remindersOf(std::int64_t seatId) const;
  std::vector<nlohmann::json> invites(std::int64_t subscriptionId) const;

  struct State;

 private:
  FakeService& service_;
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
