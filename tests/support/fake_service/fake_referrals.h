#pragma once
// The referral endpoints on the fake service: the statistics the test sets and the invited
// users it lists, answered in slices by "limit" and "offset" with the list's length as
// "total" unless the test names another. Either endpoint can be given any answer instead.
//
//   test::FakeReferrals referrals(service);
//   referrals.setStats(test::FakeReferrals::stats("ABC123", 10));
//   referrals.addInvitees(21);
//   referrals.answerInvited(Reply::json(500, "{}"));   // the invitees fail from now on
//   referrals.scriptConvert({Reply::never()});           // the next transfer gets no answer
//
// A transfer to the balance is accepted by default: the amount leaves the statistics' bonus
// balance and comes back as "converted_amount".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeReferrals {
 public:
  static constexpr std::string_view kStatsPath = "/api/web-auth/referrals/stats";
  static constexpr std::string_view kInvitedPath = "/api/web-auth/referrals/invited";
  static constexpr std::string_view kConvertPath = "/api/web-auth/referrals/convert";

  explicit FakeReferrals(FakeService& service);

  // A full statistics answer.
  static nlohmann::json stats(std::string code, std::int64_t percentage, std::int64_t referrals = 0,
                              double balance = 0, double earned = 0);
  // A full invitee record.
  static nlohmann::json invitee(std::int64_t id, std::string username, std::string email, double payments,
                                std::string registeredAt = "2026-03-05T10:00:00Z");

  void setStats(nlohmann::json stats);
  void addInvitee(nlohmann::json user);
  // Users "user<n>" numbered on from the last one added, without payments.
  void addInvitees(int count);
  // No invitees, no offsets seen.
  void clearInvitees();
  void setTotal(std::optional<std::int64_t> total);
  // From now on the endpoint gives this answer; none goes back to the data.
  void answerStats(std::optional<Reply> reply);
  void answerInvited(std::optional<Reply> reply);
  // The "offset" of every invitee request, in order.
  std::vector<int> invitedOffsets() const;
  // The next transfers get these answers, one each, before the default comes back.
  void scriptConvert(std::vector<Reply> replies);
  // The "X-Idempotency-Key" of every transfer request, in order.
  std::vector<std::string> convertKeys() const;
  // The "amount" of every transfer request, in order.
  std::vector<double> convertAmounts() const;
  int statsRequests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
