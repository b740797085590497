// The account security calls through the real service client against the fake service: the
// flows with their tokens and codes, the refusals read from the answers (Retry-After, 413, 429,
// 401 that is never one of them), and the answers that are not read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/account/security/account_security_api.h"
#include "features/account/security/account_security_texts.h"
#include "platform/async/main_loop.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/app_l.h"
#include "support/fake_service/fake_account_security.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeAccountSecurity;
using test::Reply;

// Gives each test a fresh signed-in service and helpers that run a call to its end, either for its
// result or for its failure.
class AccountSecurityApiTest : public ::testing::Test {
 protected:
  std::shared_ptr<AccountSecurityApi> api() {
    return async::runUntil(fx.container->read(accountSecurityApiProvider.future()), 30s);
  }
  // Returns the exception for later inspection, or null if the call succeeded, so a test can
  // assert that a failure happened at all.
  template <class T>
  std::exception_ptr failureOf(async::Future<T> call) {
    try {
      async::runUntil(std::move(call), 30s);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  // Reads the newest request to the path, and gives JSON null when there was none, so a comparison
  // fails without a crash.
  nlohmann::json lastBody(std::string_view path) {
    auto list = fx.service.requestsTo(path);
    return list.empty() ? nlohmann::json() : nlohmann::json::parse(list.back().body);
  }

  // Must stay declared before the security fake, which is constructed from its service member.
  test::SignedInService fx{true, {}, "qv-account-security-"};
  FakeAccountSecurity security{fx.service};
};

// Walks the whole deferred deletion: preview, a refused password, start, a refused confirmation,
// the accepted one, and cancelling.
TEST_F(AccountSecurityApiTest, ADeferredDeletionIsScheduledWithTheMailedCodeAndCancelledBy204) {
  auto preview = FakeAccountSecurity::preview("deferred");
  preview["balance"] = {{"balance", 150.5}, {"bonus_balance", 20}, {"forfeited", true}};
  security.setPreview(preview);
  const DeletionPreview read = async::runUntil(api()->fetchDeletionPreview(), 30s);
  EXPECT_EQ(read.mode, DeletionMode::deferred);
  EXPECT_TRUE(read.balanceForfeited);

  // The added leading space makes the password wrong. If the client trimmed it, the call would
  // succeed and no refusal code would be found.
  const auto wrongPassword = failureOf(api()->startAccountDeletion(" " + security.password()));
  EXPECT_EQ(accountSecurityCodeOf(wrongPassword), "password_invalid");
  EXPECT_EQ(lastBody(FakeAccountSecurity::kDeletionStartPath), (nlohmann::json{{"password", " secret-pass1"}}))
      << "sent as typed, never trimmed";

  const SecurityFlowStep step = async::runUntil(api()->startAccountDeletion(security.password()), 30s);
  EXPECT_FALSE(step.flowToken.empty());
  EXPECT_EQ(step.codeSentTo, "i***@example.com");
  EXPECT_EQ(step.resendAvailableIn, 60);

  // The preview says the balance is forfeited, so confirming without the acknowledgement is
  // refused. The same token and code are accepted further down, which shows that this refusal does
  // not use them up.
  const auto unacknowledged = failureOf(api()->confirmAccountDeletion(false, security.lastCode(), step.flowToken));
  EXPECT_EQ(accountSecurityCodeOf(unacknowledged), "balance_ack_required");
  // The order is checked on the raw text, because parsing into nlohmann::json would sort the keys.
  // Position 1 is right after the opening brace.
  const auto body = fx.service.requestsTo(FakeAccountSecurity::kDeletionConfirmPath).back().body;
  EXPECT_EQ(body.find("\"flow_token\""), 1u) << "the keys in the order the service documents: " << body;
  EXPECT_LT(body.find("\"code\""), body.find("\"acknowledge_balance_forfeit\"")) << body;

  EXPECT_EQ(async::runUntil(api()->confirmAccountDeletion(true, security.lastCode(), step.flowToken), 30s),
            DeletionOutcome::scheduledDeletion);
  EXPECT_TRUE(security.deletionScheduled());
  EXPECT_TRUE(async::runUntil(api()->fetchDeletionPreview(), 30s).isScheduled);

  async::runUntil(api()->cancelAccountDeletion(), 30s);  // 204 without a body is done
  EXPECT_FALSE(security.deletionScheduled());
  // With nothing scheduled any more, a second cancellation is a refusal and not a silent success.
  EXPECT_EQ(accountSecurityCodeOf(failureOf(api()->cancelAccountDeletion())), "nothing_to_cancel");
}

TEST_F(AccountSecurityApiTest, WrongCodesCountDownAndTheLastEndsTheFlow) {
  // With two attempts, the first wrong code leaves one, as the text says, and the second ends the
  // flow.
  security.setAttempts(2);
  const SecurityFlowStep step = async::runUntil(api()->startAccountDeletion(security.password()), 30s);
  // Picks a code that is sure to differ from the mailed one, even if that happens to be "000000".
  const std::string wrong = security.lastCode() == "000000" ? "111111" : "000000";
  const auto first = failureOf(api()->confirmAccountDeletion(false, wrong, step.flowToken));
  ASSERT_TRUE(isWrongCodeError(first));
  EXPECT_EQ(accountErrorText(*appLEn(), first), "Wrong code. 1 attempt left");
  const auto last = failureOf(api()->confirmAccountDeletion(false, wrong, step.flowToken));
  EXPECT_TRUE(isFlowRestartError(last));
  // The token of an ended flow is of no use for resending either, so that call also asks for a
  // restart.
  EXPECT_TRUE(isFlowRestartError(failureOf(api()->resendDeletionCode(step.flowToken))));
}

// Feeds prepared answers through the real client and checks both the English text and the refusal
// code. An empty code means the failure is not reported as an account refusal, even where it has a
// text of its own.
TEST_F(AccountSecurityApiTest, RefusalsAndUnreadableAnswersFromTheWire) {
  struct Case {
    const char* name;
    std::string_view path;
    Reply reply;
    std::string en;  // the screen's text
    std::optional<std::string> code;
  };
  // Takes the reply by value and replaces all its headers, so each case gets its own copy.
  auto withRetryAfter = [](Reply r, std::string seconds) {
    r.headers = {{"Retry-After", std::move(seconds)}};
    return r;
  };
  // The waiting times are in seconds: 120 reads as 2 min, and 5400, an hour and a half, reads as 2
  // h. In the second case the body's 40 would give a far shorter wait, so the text shows which
  // source was used.
  const std::vector<Case> cases{
      {"429 with Retry-After", FakeAccountSecurity::kDeletionResendPath,
       withRetryAfter(Reply::json(429, ""), "120"), "Too many attempts. Try again in 2 min.", "rate_limited"},
      {"the header wins over the body", FakeAccountSecurity::kDeletionResendPath,
       withRetryAfter(Reply::json(400, R"({"detail":"resend_cooldown","resend_available_in":40})"), "5400"),
       "You can request a new code in 2 h.", "resend_cooldown"},
      {"413", FakeAccountSecurity::kDeletionResendPath, Reply::json(413, "{}"), "The file is too large.",
       "file_too_large"},
      {"503 panel", FakeAccountSecurity::kDeletionResendPath, Reply::json(503, R"({"detail":"panel_unavailable"})"),
       "Couldn't remove the subscriptions — your account is intact. Try again in a couple of minutes.", std::nullopt},
      {"no flow_token", FakeAccountSecurity::kDeletionStartPath, Reply::json(200, R"({"step":"code"})"),
       "Something went wrong on our side. We're on it — please try again later.", std::nullopt},
      {"an empty 200", FakeAccountSecurity::kDeletionStartPath, Reply::text(200, ""),
       "Something went wrong on our side. We're on it — please try again later.", std::nullopt},
  };
  for (const auto& c : cases) {
    security.failNext(c.path, c.reply);
    // The call is chosen by the path under test. The token "del-x" belongs to no started flow,
    // which does not matter because the prepared reply is given in its place.
    const auto failure = c.path == FakeAccountSecurity::kDeletionStartPath
                             ? failureOf(api()->startAccountDeletion(security.password()))
                             : failureOf(api()->resendDeletionCode("del-x"));
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(accountErrorText(*appLEn(), failure), c.en) << c.name;
    EXPECT_EQ(accountSecurityCodeOf(failure), c.code) << c.name;
  }
  // Repeats the missing token case to look at the exception itself and not only at its text.
  security.failNext(FakeAccountSecurity::kDeletionStartPath, Reply::json(200, R"({"step":"code"})"));
  try {
    async::runUntil(api()->startAccountDeletion(security.password()), 30s);
    ADD_FAILURE() << "a step without its token was taken";
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.message(), "field \"flow_token\" missing");
    // The reader throws with a message alone, so the status must have been added by the request
    // layer around it.
    EXPECT_EQ(e.status(), 200);
  }
}

// The body carries a code that counts as a refusal elsewhere, yet with status 401 it must surface
// as an unauthorized ApiException with no account code.
TEST_F(AccountSecurityApiTest, A401IsNeverAnAccountRefusal) {
  fx.service.setRefreshMode(test::FakeService::RefreshMode::refuseWithCode);
  // The reply is set up for two requests, so a repeat of the call would meet the same 401.
  security.failNext(FakeAccountSecurity::kDeletionPath, Reply::json(401, R"({"detail":"password_invalid"})"), 2);
  const auto failure = failureOf(api()->fetchDeletionPreview());
  ASSERT_TRUE(failure);
  EXPECT_FALSE(accountSecurityCodeOf(failure));
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    EXPECT_EQ(e.kind(), ApiErrorKind::unauthorized);
  }
}

// Follows the tokens from step to step: the start token verifies the old address, the next one
// submits the new address, and the last one resends and verifies.
TEST_F(AccountSecurityApiTest, TheEmailChangeWalksFourStepsWithTheirTokens) {
  const auto started = async::runUntil(api()->startEmailChange(security.password()), 30s);
  EXPECT_EQ(security.lastMailedTo(), "ivan@example.com");
  const auto current = async::runUntil(api()->verifyCurrentEmailCode(security.lastCode(), started.flowToken), 30s);
  // Verifying the old address mails nothing, so there is no recipient and the waiting time is the
  // reader's default of 0.
  EXPECT_FALSE(current.codeSentTo);
  EXPECT_EQ(current.resendAvailableIn, 0);
  EXPECT_TRUE(isFlowRestartError(failureOf(api()->verifyCurrentEmailCode(security.lastCode(), started.flowToken))))
      << "a token is good for one step";
  // Submitting the current address is refused without spending the token, which the next call uses
  // successfully.
  EXPECT_EQ(accountSecurityCodeOf(failureOf(api()->submitNewEmail(current.flowToken, "ivan@example.com"))),
            "email_same_as_current");
  const auto mailed = async::runUntil(api()->submitNewEmail(current.flowToken, "new@example.com"), 30s);
  EXPECT_EQ(lastBody(FakeAccountSecurity::kEmailNewPath),
            (nlohmann::json{{"flow_token", current.flowToken}, {"new_email", "new@example.com"}}));
  EXPECT_EQ(mailed.codeSentTo, "new@example.com");
  EXPECT_EQ(security.lastMailedTo(), "new@example.com");
  // A value other than 60 is needed here, since 60 is also what the reader returns when the field
  // is absent.
  security.setResendSeconds(45);
  EXPECT_EQ(async::runUntil(api()->resendEmailChangeCode(mailed.flowToken), 30s), 45);
  EXPECT_EQ(async::runUntil(api()->verifyNewEmailCode(security.lastCode(), mailed.flowToken), 30s), "new@example.com");
  EXPECT_EQ(security.email(), "new@example.com");
}

TEST_F(AccountSecurityApiTest, ThePhotoGoesAsOnePngPartAndItsRemovalTakesAnEmptyAnswer) {
  fx.service.on("PUT", std::string(FakeAccountSecurity::kAvatarPath),
                Reply::json(200, R"({"avatar_url":"/uploads/avatars/7.webp"})"));
  // The explicit length of 10 counts the first byte and the nine characters after it, leaving out
  // the literal's terminator.
  EXPECT_EQ(async::runUntil(api()->uploadAvatar(std::string("\x89PNG-bytes", 10)), 30s), "/uploads/avatars/7.webp");
  const auto sent = fx.service.requestsTo(FakeAccountSecurity::kAvatarPath).back();
  ASSERT_EQ(sent.parts.size(), 1u);
  EXPECT_EQ(sent.parts[0].name, "file");
  EXPECT_EQ(sent.parts[0].filename, "avatar.png");
  EXPECT_EQ(sent.parts[0].contentType, "image/png");
  // There is no expectation on this line: a removal that failed would throw out of runUntil and
  // fail the test.
  async::runUntil(api()->removeAvatar(), 30s);
  // Replaces the earlier successful PUT reply. The 413 has an empty body, so the refusal code can
  // come only from the status.
  fx.service.on("PUT", std::string(FakeAccountSecurity::kAvatarPath), Reply::json(413, ""));
  EXPECT_EQ(accountSecurityCodeOf(failureOf(api()->uploadAvatar("x"))), "file_too_large");
}

}  // namespace
}  // namespace qv
