// Push registration against the fake service: on this desktop nothing is ever sent, and with a
// token put in by hand the register and unregister jobs behave as the service expects.
#include "desktop/push/push_registrar.h"

#include <gtest/gtest.h>

#include "desktop/notifications/notification_test_service.h"
#include "shell/settings/settings_list.h"
#include "support/fake_service/test_jwt.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Reply;

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Each test gets its own fake service, container and preferences through fx, which exists before
// SetUp runs. SetUp stores a token pair and gives both push paths a plain 200. A test that needs
// another answer sets it after that, and asks for the registrar when the stored state is as it
// wants it.
class PushRegistrarService : public testing::Test {
 protected:
  void SetUp() override {
    // The stored access token names user 42.
    TokenStore direct(std::make_shared<KeyringSecureStorage>(), nullptr);
    // The exp claim counts whole seconds, and an hour ahead keeps the token unexpired while a test
    // runs.
    async::runUntil(direct.saveTokens({test::makeTestJwt({{"user_id", 42}, {"exp", nowSeconds() + 3600}}), "refresh-42"}),
                    20s);
    fx.service.on("POST", std::string(kPushRegisterPath), Reply::json(200, "{}"));
    fx.service.on("DELETE", std::string(kPushUnregisterPath), Reply::json(200, "{}"));
  }
  std::shared_ptr<PushRegistrar> registrar() {
    return async::runUntil(fx.container->read(pushRegistrarProvider.future()), 30s);
  }
  std::optional<PushRegistrationRecord> record() { return readPushRegistrationRecord(*fx.container.prefs()); }
  void storeOldRecord() {
    // The old record differs from what a new registration would write in digest, account and time,
    // so a leftover cannot pass for a fresh one.
    async::runUntil(savePushRegistrationRecord(fx.container.prefs(), {pushTokenDigest("old"), "user:7", 1}), 10s);
    ASSERT_TRUE(record());
  }

  test::NotificationServiceFixture fx{false};
};

TEST_F(PushRegistrarService, WithoutATokenNothingIsSentAndAnOldRecordCanBeForgotten) {
  storeOldRecord();
  auto r = registrar();
  EXPECT_FALSE(r->token());
  EXPECT_EQ(readyPushRegistrar(*fx.container), r);
  // Both jobs are queued before either is awaited. Without a token each still has to complete, so
  // a caller waiting on one does not hang.
  auto registering = r->enqueuePushRegister();
  auto unregistering = r->enqueuePushUnregister();
  async::runUntil(registering, 5s);
  async::runUntil(unregistering, 5s);
  async::runUntil(r->reRegister(), 5s);
  EXPECT_EQ(fx.service.countOf(kPushRegisterPath), 0u);
  EXPECT_EQ(fx.service.countOf(kPushUnregisterPath), 0u);
  EXPECT_TRUE(record()) << "an unregister without a token leaves the record";
  // Forgetting takes the container and not the registrar, so it does not depend on a token and
  // removes the record that the unregister above left in place.
  async::runUntil(forgetPushRegistration(*fx.container), 10s);
  EXPECT_FALSE(record());
}

TEST_F(PushRegistrarService, ARegistrationIsRecordedOnlyForA2xxAnswer) {
  auto r = registrar();
  r->setToken("token-1");
  // The scripted answers are used up one per request, in this order. The count of three requests
  // further down shows that each job sends exactly one, so no retry eats the answer meant for the
  // next job.
  fx.service.script("POST", std::string(kPushRegisterPath),
                    {Reply::json(404, R"({"detail":"Not Found"})"), Reply::json(503, "{}"), Reply::json(201, "{}")});
  async::runUntil(r->enqueuePushRegister(), 30s);
  EXPECT_FALSE(record()) << "404";
  async::runUntil(r->enqueuePushRegister(), 30s);
  EXPECT_FALSE(record()) << "503 is swallowed as a transport failure";
  async::runUntil(r->enqueuePushRegister(), 30s);
  const auto saved = record();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->token, pushTokenDigest("token-1"));
  EXPECT_EQ(saved->account, "user:42");
  // The record keeps milliseconds while nowSeconds() gives seconds, hence the factor 1000. The
  // 60'000 allows a minute between the save and this check.
  EXPECT_LT(std::abs(saved->at - nowSeconds() * 1000), 60'000);
  const auto sent = fx.service.requestsTo(kPushRegisterPath);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), nlohmann::json({{"token", "token-1"}, {"platform", "linux"}}));
  EXPECT_FALSE(sent[0].header("authorization").empty());
  // The search runs over the raw stored text, so the token would be found in whatever field it was
  // written to.
  EXPECT_EQ(fx.container.prefs()->getString(settings::pushRegistration.key)->find("token-1"), std::string::npos) << "never the token itself";
}

TEST_F(PushRegistrarService, AnUnregisterWithoutAnswerIsCancelledAfterThreeSecondsAndTheRecordGoes) {
  storeOldRecord();
  auto r = registrar();
  r->setToken("token-2");
  // This reply replaces the 200 from SetUp, so the request stays open until the job itself gives
  // up.
  fx.service.on("DELETE", std::string(kPushUnregisterPath), Reply::never());
  const auto started = std::chrono::steady_clock::now();
  async::runUntil(r->enqueuePushUnregister(), 20s);
  const auto took = std::chrono::steady_clock::now() - started;
  // The bound sits 100 ms under three seconds to allow for timer slack. Upwards the job is limited
  // only by the 20 s of the wait above.
  EXPECT_GE(took, 2900ms);
  // The local record goes although the service never confirmed the unregister.
  EXPECT_FALSE(record());
  const auto sent = fx.service.requestsTo(kPushUnregisterPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), nlohmann::json({{"token", "token-2"}}));
}

TEST_F(PushRegistrarService, JobsRunInOrderAndAFailedOneDoesNotStopTheNext) {
  auto api = async::runUntil(fx.container->read(apiClientProvider.future()), 30s);
  int keys = 0;
  // The registrar is built by hand here, not read from the container, so that the source of the
  // account key can be made to fail.
  auto r = std::make_shared<PushRegistrar>(
      api,
      [&keys]() -> async::Future<std::optional<std::string>> {
        // The first key request fails and each later one names user 42, so the first register job
        // breaks and the last one succeeds.
        if (++keys == 1) return async::makeFailed<std::optional<std::string>>(std::runtime_error("keyring broke"));
        return async::makeReady(std::optional<std::string>("user:42"));
      },
      [prefs = fx.container.prefs()] { return async::makeReady(prefs); });
  r->setToken("token-3");
  auto failing = r->enqueuePushRegister();
  auto unregistering = r->enqueuePushUnregister();
  auto registering = r->enqueuePushRegister();
  // The error reaches only the future of the job that failed. All three jobs were queued before
  // this wait, so the other two were already behind it.
  EXPECT_THROW(async::runUntil(failing, 30s), std::runtime_error);
  async::runUntil(unregistering, 30s);
  async::runUntil(registering, 30s);
  const auto all = fx.service.requests();
  std::vector<std::string> order;
  for (const auto& q : all) {
    // Requests to other paths are left out, so the comparison covers the push jobs alone. The
    // failed job is absent from the expected list because it broke before it sent anything.
    if (q.path.starts_with("/api/web-fcm/")) order.push_back(q.method + " " + q.path);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"DELETE /api/web-fcm/unregister", "POST /api/web-fcm/register"}));
  EXPECT_EQ(record()->account, "user:42");
}

TEST_F(PushRegistrarService, NoStoredPairSkipsTheRegistration) {
  TokenStore direct(std::make_shared<KeyringSecureStorage>(), nullptr);
  // The pair stored by SetUp is cleared before the registrar is first read, so the registrar
  // starts without a session.
  async::runUntil(direct.clearTokens(), 20s);
  auto r = registrar();
  r->setToken("token-4");
  async::runUntil(r->enqueuePushRegister(), 30s);
  // A count of zero would also fit a missing token. The decision shows that the absent session was
  // the reason.
  EXPECT_EQ(r->lastDecision(), FcmRegisterDecision::skipNoSession);
  EXPECT_EQ(fx.service.countOf(kPushRegisterPath), 0u);
}

}  // namespace
}  // namespace qv
