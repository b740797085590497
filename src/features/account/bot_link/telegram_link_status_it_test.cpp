// The link status and the link request of a signed-in user against the fake service on
// loopback HTTPS (the token pair in the real keyring), with the polling on a virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/bot_link/account_import_api.h"
#include "features/account/bot_link/telegram_link_status.h"
#include "features/account/bot_link/telegram_link_texts.h"
#include "platform/async/main_loop.h"
#include "service/api/signed_in_testing.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "support/fake_service/fake_account_import.h"
#include "support/side_clock.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeAccountImport;
using test::Reply;

// Builds a refusal as linkRequestFailure sees it: the detail becomes the error's message, and the
// optional header its code.
Reply refusal(int status, const std::string& detail, std::optional<std::string> code = std::nullopt) {
  Reply reply = Reply::json(status, nlohmann::json{{"detail", detail}}.dump());
  if (code) reply.headers.push_back({"x-auth-error-code", *code});
  return reply;
}

class TelegramLinkStatusTest : public ::testing::Test {
 protected:
  // Declared before fx, which is given this clock's address; members are destroyed in reverse
  // order, so the clock outlives the container that uses it. link in turn needs fx.service.
  test::SideClock side;
  test::SignedInService fx{true, {telegramLinkClockProvider.overrideWithValue(&side.clock())}, "qv-tg-link-"};
  FakeAccountImport link{fx.service};

  // Waits for the session first, because without a signed-in user the status load answers "not
  // linked" and sends no request.
  void SetUp() override { async::runUntil(fx.container->read(sessionProvider.future()), 30s); }

  TelegramLinkStatusNotifier& notifier() { return *fx.container->read(telegramLinkStatusProvider.notifier()); }
  state::AsyncValue<TelegramLinkStatus> current() { return fx.container->read(telegramLinkStatusProvider); }

  // Listens, and waits for the first status read.
  async::Subscription watch() {
    // The empty listener stands for a screen: while it is there, polling is allowed.
    auto subscription = fx.container->listen(telegramLinkStatusProvider, [](const auto&) {});
    async::runUntil(notifier().future(), 30s);
    return subscription;
  }
  // Moves virtual time on, then waits until the status reads reach `reads` and the last one
  // was taken in: a pending status has its next poll scheduled, any other ends polling.
  void advanceUntilReads(std::chrono::milliseconds by, std::size_t reads) {
    side.advance(by);
    SCOPED_TRACE(::testing::Message() << "waiting for read " << reads);
    // The read count alone is not enough, since the service can count a read before the notifier
    // has handled its answer. The fired timer is gone by then, so a pending timer shows that
    // scheduleLinkStatusPoll has run again, after a success or a failure.
    ASSERT_NO_THROW(async::waitFor(
        [&] {
          if (link.statusReads() < reads) return false;
          const auto value = current();
          const TelegramLinkStatus* status = value.valueOrNull();
          const bool pending = status && !status->isLinked && status->pendingRequest;
          return !pending || side.clock().pendingTimers() > 0;
        },
        30s))
        << "reads " << link.statusReads() << " of " << reads;
  }
  // Runs the main loop until the request is done; a TelegramLinkException comes out here, where
  // the tests catch it.
  std::optional<std::string> request(std::optional<std::string> password = std::nullopt) {
    return async::runUntil(notifier().requestTelegramLink(std::move(password)), 30s);
  }
};

// Follows one request across its expiry: just before it the held link is returned, just after it
// the service is asked for a new one.
TEST_F(TelegramLinkStatusTest, AValidPendingRequestIsOpenedAgainWithoutAskingTheService) {
  link.setRequestExpiry(std::nullopt);  // no "expires_at": ten minutes from the read
  auto subscription = watch();
  const auto first = request();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rfind(FakeAccountImport::kBotLinkBase, 0), 0u) << *first;
  const auto value = current();
  const TelegramLinkStatus* status = value.valueOrNull();
  ASSERT_TRUE(status && status->pendingRequest);
  EXPECT_EQ(status->pendingRequest->botLink, *first);

  // Still valid, and a password would change nothing: the same link, no second request.
  side.clock().setWallTime(side.clock().now() + 9min + 59s);
  // At 9 min 59 s of the ten minutes, pendingStillValid is still true, so the password given here
  // goes nowhere and the service has counted one request.
  EXPECT_EQ(request("any password"), first);
  EXPECT_EQ(link.passwordsReceived().size(), 1u);

  // Two more seconds make 10 min 1 s, which is past the expiry, so this request is posted.
  side.clock().setWallTime(side.clock().now() + 2s);
  const auto second = request();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  // Two requests, both without a password: "any password" did not reach the service.
  EXPECT_EQ(link.passwordsReceived(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

// Each refusal is checked twice: for the failure it maps to and for the English sentence the user
// reads. The two rows that map to `other` expect the service's own detail as the text.
TEST_F(TelegramLinkStatusTest, FailuresOfTheRequestMapToTheirTexts) {
  struct Case {
    const char* name;
    Reply reply;
    TelegramLinkFailure failure;
    std::string english;
  };
  const TelegramLinkTexts& en = telegramLinkTexts.en;
  const std::vector<Case> cases{
      {"429", refusal(429, "Slow down"), TelegramLinkFailure::rateLimited, std::string(en.rateLimited)},
      {"403 unverified", refusal(403, "Verify first", "email_not_verified"), TelegramLinkFailure::emailNotVerified,
       std::string(en.emailNotVerified)},
      {"403 other", refusal(403, "Linking is closed for this account"), TelegramLinkFailure::other,
       "Linking is closed for this account"},
      {"password required", refusal(403, "Password", "link_password_required"), TelegramLinkFailure::passwordRequired,
       std::string(en.passwordRequired)},
      {"no password to give", refusal(403, "No password", "link_password_setup_required"),
       TelegramLinkFailure::passwordSetupRequired, std::string(en.passwordSetupRequired)},
      {"wrong password", refusal(400, "password_invalid"), TelegramLinkFailure::passwordInvalid,
       "Current password is incorrect"},
      {"422", refusal(422, "Bad body"), TelegramLinkFailure::other, "Bad body"},
  };
  auto subscription = watch();
  const AppL& english = *appLEn();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A refusal stores no pending request, so the next case reaches the service too instead of
    // being answered with a held link.
    link.refuseNextRequests({k.reply});
    try {
      request();
      ADD_FAILURE() << "no failure";
    } catch (const TelegramLinkException& e) {
      EXPECT_EQ(e.failure(), k.failure);
      EXPECT_TRUE(e.cause());
      EXPECT_EQ(telegramLinkFailureText(english, e), k.english);
    }
  }
  // A server failure is "other" with the service's own words for it.
  link.refuseNextRequests({Reply::json(503, "")});
  // A 503 is not a client error, so linkRequestFailure returns `other` before it looks at the
  // message, code or status.
  EXPECT_THROW(request(), TelegramLinkException);
  // An exception that is not an ApiException lands in the catch-all.
  EXPECT_EQ(linkRequestFailure(std::make_exception_ptr(std::runtime_error("boom"))), TelegramLinkFailure::other);
  EXPECT_EQ(linkRequestFailure(std::make_exception_ptr(ApiUnauthorizedException("gone"))), TelegramLinkFailure::other);
  EXPECT_FALSE(current().valueOrNull()->pendingRequest.has_value()) << "a refused request leaves no link";
}

// Covers the refusals that throw nothing: linkRequestFailure gives no failure, and the answer
// comes from a fresh status read.
TEST_F(TelegramLinkStatusTest, A400Or409ReadsTheStatusAgainAndOpensWhatItHolds) {
  auto subscription = watch();
  // Made meanwhile elsewhere: the re-read finds it.
  link.setPending("https://t.me/QuorvaneBot?start=elsewhere", "2026-01-01T00:14:00Z");
  // The notifier read its status before setPending, so it knows of no request and does post; the
  // 409 then sends it to the status.
  link.refuseNextRequests({refusal(409, "A request exists")});
  const std::size_t before = link.statusReads();
  EXPECT_EQ(request(), "https://t.me/QuorvaneBot?start=elsewhere");
  EXPECT_EQ(link.statusReads(), before + 1);

  // Nothing pending after the re-read: nothing to open and nothing to say.
  link.decline();
  // The link found above is still held in the state. Unless it has expired, the next request would
  // return it without asking the service.
  side.clock().setWallTime(side.clock().now() + 15min);  // the known request has expired
  link.refuseNextRequests({refusal(400, "Already linked")});
  // The second re-read finds no pending request, so the result is empty rather than an exception.
  EXPECT_EQ(request(), std::nullopt);
  EXPECT_EQ(link.statusReads(), before + 2);
}

// Walks through the whole life of the polling with a running count of reads: idle, pending,
// unwatched, watched again, and linked.
TEST_F(TelegramLinkStatusTest, PollsEveryFiveSecondsWhilePendingAndWatchedOnly) {
  auto subscription = watch();
  EXPECT_EQ(link.statusReads(), 1u);
  side.advance(1min);
  async::runPending();
  EXPECT_EQ(link.statusReads(), 1u) << "nothing pending: no polling";

  // The granted request stores a pending status and starts the first timer without a read, so the
  // count is still 1 until five seconds have passed.
  ASSERT_TRUE(request());
  advanceUntilReads(5s, 2);
  advanceUntilReads(5s, 3);
  EXPECT_EQ(side.clock().pendingTimers(), 1u) << "one timer at a time";

  // No screen listens: no more reads, however long.
  subscription.cancel();
  // onCancel stops the timer as soon as the last listener leaves, not at its next tick.
  EXPECT_EQ(side.clock().pendingTimers(), 0u);
  side.advance(1min);
  async::runPending();
  EXPECT_EQ(link.statusReads(), 3u);

  // Listened to again while pending: read at once, and polling goes on.
  auto again = fx.container->listen(telegramLinkStatusProvider, [](const auto&) {});
  // No virtual time passes: the fourth read comes from onResume, and its answer starts the timer
  // that leads to the fifth.
  advanceUntilReads(0ms, 4);
  advanceUntilReads(5s, 5);

  // The bot saw the link, then the user confirmed: linked, the user is read again, no polling.
  link.botOpened(4242);
  advanceUntilReads(5s, 6);
  // The opened request carries the Telegram id but is not linked yet, so polling goes on.
  EXPECT_EQ(current().valueOrNull()->pendingRequest->tgId, 4242);
  const std::size_t meBefore = fx.service.countOf(test::FakeService::kMePath);
  link.confirm(4242, "ivan_tg");
  advanceUntilReads(5s, 7);
  EXPECT_TRUE(current().valueOrNull()->isLinked);
  // The change from not linked to linked makes the notifier refresh the current user, seen here as
  // one more call to the user's path. That refresh is detached, so the test has to wait for it.
  ASSERT_NO_THROW(async::waitFor([&] { return fx.service.countOf(test::FakeService::kMePath) > meBefore; }, 30s));
  side.advance(1min);
  async::runPending();
  EXPECT_EQ(link.statusReads(), 7u);
}

// Checks both sides of kFreshFor with nothing pending. The first return, at 29 s, makes no read
// and so leaves the time of the last read as it was.
TEST_F(TelegramLinkStatusTest, AScreenBackWithinThirtySecondsOfAReadReadsNothing) {
  auto subscription = watch();
  subscription.cancel();
  side.advance(29s);
  auto back = fx.container->listen(telegramLinkStatusProvider, [](const auto&) {});
  async::runPending();
  // Still the one read made by the build.
  EXPECT_EQ(link.statusReads(), 1u);
  back.cancel();
  side.advance(2s);  // 31 s after the read
  auto later = fx.container->listen(telegramLinkStatusProvider, [](const auto&) {});
  async::waitFor([&] { return link.statusReads() == 2u; }, 30s);
}

// A failure with no earlier status becomes the error and starts no timer; a failure after a good
// read keeps both the status and the polling.
TEST_F(TelegramLinkStatusTest, LaterReadFailuresKeepTheStatusAndThePollingAFirstOneIsTheError) {
  link.answerNextStatusReads({Reply::json(503, R"({"detail": "down"})")});
  auto subscription = fx.container->listen(telegramLinkStatusProvider, [](const auto&) {});
  EXPECT_THROW(async::runUntil(notifier().future(), 30s), ApiException);
  EXPECT_TRUE(current().hasError());
  EXPECT_EQ(side.clock().pendingTimers(), 0u);

  // The rebuild makes read 2, the failing poll below is read 3, and the poll after it is read 4.
  fx.container->invalidate(telegramLinkStatusProvider);  // the card's Retry
  async::runUntil(notifier().future(), 30s);
  ASSERT_TRUE(request());
  link.answerNextStatusReads({Reply::json(500, "")});
  advanceUntilReads(5s, 3);
  ASSERT_TRUE(current().valueOrNull());
  EXPECT_TRUE(current().valueOrNull()->pendingRequest) << "the last status stays";
  advanceUntilReads(5s, 4);  // and polling goes on
}

// Holds back a poll's answer that says "linked", rebuilds the provider meanwhile, and then lets
// the answer go; it must not replace the newer status.
TEST_F(TelegramLinkStatusTest, AnAnswerForAnOlderBuildIsDropped) {
  auto subscription = watch();
  ASSERT_TRUE(request());
  test::ReplyGate gate;
  link.answerNextStatusReads({Reply::gated(gate, Reply::json(200, R"({"is_linked": true, "tg_id": 1})"))});
  side.advance(5s);  // the poll's read is held
  // Makes sure the poll's read has reached the service before the rebuild raises the generation.
  async::waitFor([&] { return gate.reached() == 1u; }, 30s);
  fx.container->invalidate(telegramLinkStatusProvider);
  async::runUntil(notifier().future(), 30s);  // the rebuild's own read
  gate.open();
  async::waitFor([&] { return link.statusReads() == 3u; }, 30s);
  // Give the held answer every chance to arrive.
  auto api = async::runUntil(fx.container->read(accountImportApiProvider.future()), 30s);
  // One more full round trip after the gate has opened gives the held answer time to come in
  // before the check.
  async::runUntil(api->fetchTelegramLinkStatus(), 30s);
  EXPECT_FALSE(current().valueOrNull()->isLinked);
}

// Withdrawing twice is no error: the 404 for a request already gone is accepted, and the status is
// read again.
TEST_F(TelegramLinkStatusTest, CancelAcceptsA404AndReadsAgainOtherFailuresAreThrownWithoutARead) {
  auto subscription = watch();
  ASSERT_TRUE(request());
  async::runUntil(notifier().cancelTelegramLinkRequest(), 30s);
  EXPECT_FALSE(current().valueOrNull()->pendingRequest.has_value());
  const std::size_t reads = link.statusReads();
  async::runUntil(notifier().cancelTelegramLinkRequest(), 30s);  // nothing left: 404
  EXPECT_EQ(link.statusReads(), reads + 1);
  EXPECT_EQ(link.cancels(), 2u);

  fx.service.on("DELETE", std::string(FakeAccountImport::kRequestPath), Reply::json(500, R"({"detail": "down"})"));
  // The delete throws before refreshLinkStatus is reached, so the number of reads stays the same.
  EXPECT_THROW(async::runUntil(notifier().cancelTelegramLinkRequest(), 30s), ApiServerException);
  EXPECT_EQ(link.statusReads(), reads + 1);
}

// Follows the answer through four states: no status, password needed, valid request held, and
// request expired.
TEST_F(TelegramLinkStatusTest, APasswordIsAskedFirstOnlyWhenTheStatusSaysSoAndNoValidRequestExists) {
  EXPECT_FALSE(notifier().shouldAskPasswordFirst()) << "no status yet";
  link.requirePassword("secret", true);
  auto subscription = watch();
  EXPECT_TRUE(notifier().shouldAskPasswordFirst());
  EXPECT_EQ(request("secret")->rfind(FakeAccountImport::kBotLinkBase, 0), 0u);
  EXPECT_FALSE(notifier().shouldAskPasswordFirst()) << "a valid request is opened without it";
  // Eleven minutes on, the held request has expired; needsPassword is still set, so the password
  // is asked for again.
  side.clock().setWallTime(side.clock().now() + 11min);
  EXPECT_TRUE(notifier().shouldAskPasswordFirst());
}

}  // namespace
}  // namespace qv
