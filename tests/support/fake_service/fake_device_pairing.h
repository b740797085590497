#pragma once
// TV pairing on the fake service: the pending requests a signed-in user looks up and approves
// by their user code, and the TV's side (its code, then the polls for the grant).
//
//   test::FakeDevicePairing pairing(service);
//   pairing.addRequest("ABCD-EFGH", "Living room TV", "2026-12-19T10:00:00Z");
//   pairing.scriptApprovals({test::FakeDevicePairing::refusal(409, "contended")});
//   pairing.scriptPolls({FakeDevicePairing::pollError("authorization_pending"), FakeDevicePairing::guestGrant(link)});
//
// The approve endpoints need the session's bearer token (401 without one). GET answers 404 for
// a code it does not know; POST approves a known pending request (then it reads "approved")
// unless a scripted answer comes first, and 404 for an unknown one.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeDevicePairing {
 public:
  static constexpr std::string_view kApprovePath = "/api/web-auth/device/approve";
  static constexpr std::string_view kCodePath = "/api/web-auth/device/code";
  static constexpr std::string_view kTokenPath = "/api/web-auth/device/token";

  explicit FakeDevicePairing(FakeService& service);

  // A request the TV made; `name` and `requestedAt` null when none.
  void addRequest(const std::string& userCode, std::optional<std::string> name, std::optional<std::string> requestedAt,
                  std::string status = "pending");
  // The next lookups (GET) get these answers first, one per request.
  void scriptLookups(std::vector<Reply> replies);
  // The next approvals (POST) get these answers first, one per request.
  void scriptApprovals(std::vector<Reply> replies);
  // The bodies of the approvals that arrived, in order.
  std::vector<nlohmann::json> approvals() const;

  // The code endpoint's answer (the last one repeats).
  void scriptCodes(std::vector<Reply> replies);
  // The token endpoint's answers (the last one repeats); pending until scripted.
  void scriptPolls(std::vector<Reply> replies);

  // Answers as the service writes them.
  static Reply refusal(int status, std::optional<std::string> deviceError = std::nullopt);
  static Reply deviceCode(const std::string& deviceCode, const std::string& userCode, const std::string& complete,
                          int expiresIn, int interval);
  static Reply pollError(const std::string& error, int status = 400);
  static Reply guestGrant(const std::string& link);
  // A sign-in for `pair`, with "subscription_id" when given.
  static Reply signIn(const FakeService::Pair& pair, std::optional<std::int64_t> subscriptionId = std::nullopt);

  struct State;

 private:
  FakeService& service_;
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
