// The refusals of the guarded account endpoints read from their answers, and what the
// screens say about them in both languages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/account/security/account_security_api.h"
#include "features/account/security/account_security_error.h"
#include "features/account/security/account_security_texts.h"
#include "platform/http/http_error.h"
#include "shell/l10n/app_l.h"

namespace qv {
namespace {

// Builds the error as if the service had answered. An empty body leaves data as a JSON null,
// because parsing an empty string would throw; a test that passes malformed JSON fails here,
// before the reader is reached.
http::HttpError refusalOf(int status, const std::string& body, http::Headers headers = {}) {
  http::Response response;
  response.status = status;
  response.headers = std::move(headers);
  response.body = body;
  response.data = body.empty() ? nlohmann::json() : nlohmann::json::parse(body);
  return http::HttpError(http::HttpErrorKind::badResponse, "bad response", http::Request{}, response);
}

// The refusal is tried first and the general mapping second, so a text test sees the exception
// type that belongs to the answer: a 400 with a code gives an AccountSecurityError, a 400 with a
// sentence gives whatever toApiException makes of it.
std::exception_ptr asFailure(const http::HttpError& error) {
  if (auto refusal = readAccountSecurityError(error)) return std::make_exception_ptr(*refusal);
  return toApiException(error)->asExceptionPtr();
}

// Both helpers go through accountErrorText, so the text tests cover its choice of catch branch as
// well as the wording.
std::string english(const std::exception_ptr& e) { return accountErrorText(*appLEn(), e); }
std::string russian(const std::exception_ptr& e) { return accountErrorText(*appLRu(), e); }

// Covers the path from answer to refusal: first one answer checked field by field, then a table of
// codes and waits, then an error that has no response at all.
TEST(AccountSecurityErrors, CodesInDetailBecomeRefusalsWithTheirCounts) {
  // The fraction in attempts_left is cut, not rounded: 2.9 must read as 2.
  const auto wrong = readAccountSecurityError(refusalOf(400, R"({"detail":"code_invalid","attempts_left":2.9})"));
  // ASSERT rather than EXPECT, since the lines below dereference the optional.
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->code(), "code_invalid");
  EXPECT_EQ(wrong->attemptsLeft(), 2);
  EXPECT_EQ(wrong->status(), 400);
  EXPECT_EQ(wrong->kind(), ApiErrorKind::client);
  EXPECT_EQ(wrong->toString(), "AccountSecurityError(400, code_invalid)");
  EXPECT_TRUE(isWrongCodeError(std::make_exception_ptr(*wrong)));
  EXPECT_FALSE(isFlowRestartError(std::make_exception_ptr(*wrong)));

  struct Case {
    const char* name;
    int status;
    std::string body;
    http::Headers headers;
    std::optional<std::string> code;  // none: no refusal of these endpoints
    std::optional<std::int64_t> retryAfter;
  };
  // Each row fixes one rule of the reader. The first five give no refusal, either because detail
  // fails the code pattern or because the status is excluded. The rest settle the code and the
  // wait: " 120 " is trimmed to 120, "soon" gives no wait, 7200.5 is cut to 7200, and "-3" counts
  // as no header, so the body's 5 is used.
  const Case cases[] = {
      {"a sentence stays a client error", 400, R"({"detail":"Code is wrong"})", {}, std::nullopt, std::nullopt},
      {"a blank in it too", 400, R"({"detail":"code invalid"})", {}, std::nullopt, std::nullopt},
      {"one letter is no code", 400, R"({"detail":"x"})", {}, std::nullopt, std::nullopt},
      {"401 never", 401, R"({"detail":"password_invalid"})", {}, std::nullopt, std::nullopt},
      {"500 never", 500, R"({"detail":"flow_invalid"})", {}, std::nullopt, std::nullopt},
      {"429 without a body", 429, "", {{"Retry-After", " 120 "}}, "rate_limited", 120},
      {"429 with a bad header", 429, "", {{"Retry-After", "soon"}}, "rate_limited", std::nullopt},
      {"429 ignores the body's seconds", 429, R"({"retry_after":30})", {}, "rate_limited", std::nullopt},
      {"413", 413, R"({"message":"big"})", {}, "file_too_large", std::nullopt},
      {"the header wins over the body", 400, R"({"detail":"resend_cooldown","resend_available_in":40})",
       {{"retry-after", "15"}}, "resend_cooldown", 15},
      {"resend_available_in before retry_after", 400,
       R"({"detail":"resend_cooldown","resend_available_in":40,"retry_after":9})", {}, "resend_cooldown", 40},
      {"retry_after alone", 400, R"({"detail":"email_change_cooldown","retry_after":7200.5})", {},
       "email_change_cooldown", 7200},
      {"a negative header falls to the body", 400, R"({"detail":"resend_cooldown","retry_after":5})",
       {{"retry-after", "-3"}}, "resend_cooldown", 5},
  };
  for (const auto& c : cases) {
    const auto read = readAccountSecurityError(refusalOf(c.status, c.body, c.headers));
    // Stops the test at a mismatch; past this point a present refusal means that c.code is present
    // too and may be dereferenced.
    ASSERT_EQ(read.has_value(), c.code.has_value()) << c.name;
    if (read) {
      EXPECT_EQ(read->code(), *c.code) << c.name;
      EXPECT_EQ(read->retryAfterSeconds(), c.retryAfter) << c.name;
    }
  }
  // A refused connection brings no response, so there is no status or body to judge and the reader
  // returns none at its first check.
  EXPECT_FALSE(readAccountSecurityError(http::HttpError(http::HttpErrorKind::connectionError, "refused", {})));
}

// The second list matters as much as the first: a wrong or expired code and a resend cooldown must
// not throw the user out of the flow.
TEST(AccountSecurityErrors, RestartCodesAreTheThreeThatKillTheFlow) {
  for (const char* code : {"flow_invalid", "flow_expired", "code_attempts_exceeded"}) {
    EXPECT_TRUE(isFlowRestartError(std::make_exception_ptr(AccountSecurityError("", 400, code)))) << code;
  }
  for (const char* code : {"code_invalid", "code_expired", "resend_cooldown"}) {
    EXPECT_FALSE(isFlowRestartError(std::make_exception_ptr(AccountSecurityError("", 400, code)))) << code;
  }
  // The type decides, not the text: a plain client exception whose message happens to be
  // "flow_invalid" is no restart.
  EXPECT_FALSE(isFlowRestartError(std::make_exception_ptr(ApiClientException("flow_invalid", 400))));
  // A null pointer is answered with false instead of being rethrown.
  EXPECT_FALSE(isWrongCodeError(nullptr));
}

// An unknown count and a count of zero both show the plain text, though they take different
// branches. The value 21 separates the languages: Russian uses its singular form for it, English
// its plural.
TEST(AccountSecurityTexts, WrongCodeCountsTheAttemptsInBothLanguages) {
  struct Case {
    std::optional<std::int64_t> attempts;
    const char* en;
    const char* ru;
  };
  const Case cases[] = {
      {std::nullopt, "Wrong code", "Неверный код"},
      {2, "Wrong code. 2 attempts left", "Неверный код. Осталось 2 попытки"},
      {1, "Wrong code. 1 attempt left", "Неверный код. Осталась 1 попытка"},
      {0, "Wrong code", "Неверный код"},
      {5, "Wrong code. 5 attempts left", "Неверный код. Осталось 5 попыток"},
      {21, "Wrong code. 21 attempts left", "Неверный код. Осталась 21 попытка"},
  };
  for (const auto& c : cases) {
    const auto e = std::make_exception_ptr(AccountSecurityError("", 400, "code_invalid", c.attempts));
    EXPECT_EQ(english(e), c.en);
    EXPECT_EQ(russian(e), c.ru);
  }
}

TEST(AccountSecurityTexts, WaitsAreSecondsMinutesOrHoursRoundedUp) {
  struct Case {
    std::int64_t seconds;
    const char* en;
    const char* ru;
  };
  // The values sit on both sides of each switch of unit. 89 stays in seconds and 90 becomes (90 +
  // 59) / 60 = 2 minutes; 5399 gives 90 minutes and 5400 gives (5400 + 3599) / 3600 = 2 hours.
  // Zero is lifted to one second.
  const Case cases[] = {{0, "1 s", "1 с"},        {89, "89 s", "89 с"},       {90, "2 min", "2 мин"},
                        {5399, "90 min", "90 мин"}, {5400, "2 h", "2 ч"},     {86400, "24 h", "24 ч"}};
  for (const auto& c : cases) {
    EXPECT_EQ(formatWaitDuration(*appLEn(), c.seconds), c.en) << c.seconds;
    EXPECT_EQ(formatWaitDuration(*appLRu(), c.seconds), c.ru) << c.seconds;
  }
}

TEST(AccountSecurityTexts, TheWaitingCodesNameTheirWaitOrTheirDefault) {
  struct Case {
    const char* name;
    http::HttpError error;
    const char* en;
  };
  // Without seconds from the service the cooldowns fall back to 60 and 86400 seconds, shown as 60
  // s and 24 h, while the 429 switches to a text that names no number from the answer. The last
  // row has no code, so it leaves the refusal path and shows its own sentence.
  const Case cases[] = {
      {"429 with Retry-After", refusalOf(429, "", {{"Retry-After", "120"}}), "Too many attempts. Try again in 2 min."},
      {"429 without", refusalOf(429, ""), "Too many attempts in a row. Wait a minute and try again."},
      {"cooldown default", refusalOf(400, R"({"detail":"resend_cooldown"})"), "You can request a new code in 60 s."},
      {"change cooldown default", refusalOf(400, R"({"detail":"email_change_cooldown"})"),
       "You can change your email once a day. Try again in 24 h."},
      {"a sentence is the client's message", refusalOf(400, R"({"detail":"Bad input here"})"), "Bad input here"},
  };
  for (const auto& c : cases) EXPECT_EQ(english(asFailure(c.error)), c.en) << c.name;
  EXPECT_EQ(russian(asFailure(refusalOf(429, "", {{"Retry-After", "120"}}))), "Слишком много попыток. Повторите через 2 мин.");
}

// Uses a code missing from the table in accountSecurityCodeText, so each text here comes from the
// fallback.
TEST(AccountSecurityTexts, AnUntabledCodeShowsTheServicesMessageOnlyInRussianAndNeverTheCode) {
  const auto withMessage =
      std::make_exception_ptr(AccountSecurityError("Аккаунт заблокирован", 400, "account_locked"));
  EXPECT_EQ(russian(withMessage), "Аккаунт заблокирован");
  EXPECT_EQ(english(withMessage), "Something went wrong. Please try again.");
  // With no "message" in the body the reader copies the detail into the message, so message and
  // code are equal and the generic line must win even in Russian.
  const auto onlyTheCode = asFailure(refusalOf(400, R"({"detail":"account_locked"})"));
  EXPECT_EQ(russian(onlyTheCode), "Что-то пошло не так. Попробуйте ещё раз.");
  const auto empty = std::make_exception_ptr(AccountSecurityError("", 400, "account_locked"));
  EXPECT_EQ(russian(empty), "Что-то пошло не так. Попробуйте ещё раз.");
}

TEST(AccountSecurityTexts, OtherFailuresHaveTheirOwnLines) {
  EXPECT_EQ(english(std::make_exception_ptr(AvatarImageException(AvatarImageProblem::tooLarge))),
            "The file is too large — pick a photo under 40 MB.");
  EXPECT_EQ(russian(std::make_exception_ptr(AvatarImageException(AvatarImageProblem::tooSmall))),
            "Фото слишком маленькое — нужно хотя бы 64×64 точки.");
  // Wrapping the expected side in std::string makes the comparison look at the characters and not
  // at two pointers.
  EXPECT_EQ(AvatarImageException(AvatarImageProblem::unreadable).what(), std::string("AvatarImageException(unreadable)"));
  // Two 503 answers differ just in their message: "panel_unavailable" has its own line, other
  // messages share the general one.
  EXPECT_EQ(english(std::make_exception_ptr(ApiServerException("panel_unavailable", 503))),
            "Couldn't remove the subscriptions — your account is intact. Try again in a couple of minutes.");
  EXPECT_EQ(english(std::make_exception_ptr(ApiServerException("down", 503))),
            "The service is temporarily unavailable. Try again in a couple of minutes.");
  // A server exception with a status other than 503 is handed on, so the expected text is taken
  // from apiErrorMessage itself.
  EXPECT_EQ(english(std::make_exception_ptr(ApiServerException("neither", 200))),
            apiErrorMessage(*appLEn(), ApiServerException("neither", 200)));
  EXPECT_EQ(english(std::make_exception_ptr(std::runtime_error("x"))), "Something went wrong. Please try again.");
}

// The strings and numbers posing as flags must read as false: staff is "true" in quotes and
// password_required is 1, and neither counts.
TEST(AccountSecurityReaders, ThePreviewReadsOnlyTrueFlagsAndLenientMembers) {
  const auto p = readDeletionPreview(nlohmann::json::parse(R"({
    "status": "scheduled", "scheduled": {"not_before": "2027-02-20T00:00:00Z"}, "mode": "deferred",
    "blockers": {"staff": "true", "withdrawal_pending": true, "password_required": 1},
    "blocking_subscriptions": [{"kind": "seat", "title": "Family", "expires_at": "2027-02-20T00:00:00Z"},
                               {"title": "Traffic"}, 5, {"expires_at": "soon"}],
    "balance": {"balance": 120.5, "bonus_balance": "7", "forfeited": true}, "linked_telegram": true})"));
  EXPECT_TRUE(p.isScheduled);
  EXPECT_TRUE(p.scheduledNotBefore);
  EXPECT_EQ(p.mode, DeletionMode::deferred);
  EXPECT_FALSE(p.staff);
  EXPECT_TRUE(p.withdrawalPending);
  EXPECT_FALSE(p.passwordRequired);
  // Four entries go in and three come out, as the bare 5 is dropped. The size is asserted before
  // the elements are indexed.
  ASSERT_EQ(p.blockingSubscriptions.size(), 3u);
  EXPECT_EQ(p.blockingSubscriptions[0].kind, "seat");
  // A missing kind reads as "key", and a missing or unreadable expiry date leaves expiresAt empty
  // without losing the entry.
  EXPECT_EQ(p.blockingSubscriptions[1].kind, "key");
  EXPECT_FALSE(p.blockingSubscriptions[1].expiresAt);
  EXPECT_FALSE(p.blockingSubscriptions[2].expiresAt);
  EXPECT_EQ(p.balance, 120.5);
  EXPECT_EQ(p.bonusBalance, 0);
  EXPECT_TRUE(p.balanceForfeited);
  EXPECT_TRUE(p.linkedTelegram);

  // An unknown mode reads as blocked, the choice that deletes nothing, and members of the wrong
  // JSON type count as absent instead of throwing.
  const auto bare = readDeletionPreview(nlohmann::json::parse(R"({"mode":"later","blockers":[],"balance":3})"));
  EXPECT_EQ(bare.mode, DeletionMode::blocked);
  EXPECT_FALSE(bare.isScheduled);
  EXPECT_EQ(bare.balance, 0);
}

TEST(AccountSecurityReaders, StepsNeedTheirTokenAndConfirmsAFlag) {
  const auto step = readSecurityFlowStep(nlohmann::json::parse(R"({"flow_token":"t","step":"code","resend_available_in":59.7})"));
  EXPECT_EQ(step, (SecurityFlowStep{"t", "code", std::nullopt, 59}));
  EXPECT_EQ(readSecurityFlowStep(nlohmann::json::parse(R"({"flow_token":"t","step":"s"})")).resendAvailableIn, 0);
  // A try block instead of EXPECT_THROW, because the message is checked too; ADD_FAILURE catches
  // the case where nothing is thrown.
  try {
    readSecurityFlowStep(nlohmann::json::parse(R"({"flow_token":"","step":"code"})"));
    ADD_FAILURE() << "an empty token was taken";
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.message(), "field \"flow_token\" missing");
  }
  // A missing wait means 60 seconds after a resend, but 0 in a flow step, as checked above.
  EXPECT_EQ(readResendSeconds(nlohmann::json::object()), 60);
  // With both flags true the finished deletion wins over the scheduled one.
  EXPECT_EQ(readDeletionOutcome(nlohmann::json::parse(R"({"deleted":true,"scheduled":true})")), DeletionOutcome::deletedNow);
  // The unreadable date does not spoil the outcome; the flag alone decides.
  EXPECT_EQ(readDeletionOutcome(nlohmann::json::parse(R"({"scheduled":true,"not_before":"x"})")),
            DeletionOutcome::scheduledDeletion);
  // "yes" is no true flag and nothing is scheduled, so the answer confirms nothing and must throw.
  EXPECT_THROW(readDeletionOutcome(nlohmann::json::parse(R"({"deleted":"yes"})")), ApiServerException);
  EXPECT_THROW(readChangedEmail(nlohmann::json::parse(R"({"email":""})")), ApiServerException);
}

}  // namespace
}  // namespace qv
