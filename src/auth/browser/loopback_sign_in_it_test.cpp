// The loopback callback on its real ports, each test inside a network namespace of its own so
// that parallel runs never meet on 53682 and 53683: the request filter, the time-out on
// virtual time, cancelling, the busy port, the forced close, and the browser opened through
// the desktop's https handler.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "auth/browser/loopback_sign_in.h"
#include "platform/async/async_test_support.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/http/http.h"
#include "support/netns.h"
#include "support/prerequisites.h"
#include "support/recording_url_handler.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Set up before main runs, for the whole test program. What it has received carries over from test
// to test, hence the clear() before it is used.
const test::RecordingUrlHandler& kLoopbackHandler = test::RecordingUrlHandler::installAtStart({"https"});

// The parts of a response that the tests compare. contentType is empty when the header is missing.
struct Answer {
  int status = 0;
  std::string body;
  std::string contentType;
};

// Gives each test a network namespace and an HTTP client inside it. The members depend on one
// another in the order of their setup, so TearDown releases them in reverse.
class LoopbackCallbackTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    // Checked before anything is created. TearDown also runs after a skip, where resetting the
    // empty optionals does nothing.
    QV_REQUIRE_OR_SKIP(!test::netnsPrerequisiteMissing(), *test::netnsPrerequisiteMissing());
    ns_.emplace();
    inside_.emplace(*ns_);
    http::ClientOptions options;
    // Accepts every status, so that a 404 comes back as an answer to compare and not as an
    // exception.
    options.validateStatus = [](int) { return true; };
    // The result page is HTML and is compared as raw text.
    options.responseType = http::ResponseType::text;
    client_.emplace(options);
  }
  void TearDown() override {
    client_.reset();
    inside_.reset();
    ns_.reset();
    AsyncTest::TearDown();
  }

  std::string url(std::uint16_t port, const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port) + pathAndQuery;
  }
  // Drives the main loop until the answer is there. Client and server run in this one process, so
  // a blocking call would keep the server from answering.
  Answer send(const std::string& method, const std::string& target) {
    http::Request request;
    request.method = method;
    request.path = target;
    auto fetching = client_->fetch(request);
    http::Response r = async::runUntil(fetching, 20s);
    return {r.status, r.body, r.headers.get("content-type").value_or("")};
  }
  // Whether a connection to the port is refused (nobody listens).
  bool refused(std::uint16_t port) {
    // Any answer, even a 404, proves that somebody listens.
    auto fetching = client_->get(url(port, "/"));
    try {
      (void)async::runUntil(fetching, 20s);
      return false;
    } catch (const http::HttpError& e) {
      // Other kinds of failure, such as a time-out, do not count as refused.
      return e.kind() == http::HttpErrorKind::connectionError;
    }
  }

  std::optional<test::NetNamespace> ns_;
  std::optional<test::EnterNamespace> inside_;
  std::optional<http::Client> client_;
};

TEST_F(LoopbackCallbackTest, OnlyTheFirstGetOnThePathWithTheStateIsAcceptedAndEverythingElseGets404) {
  auto server = bindLoopbackServer(kGoogleLoopbackPort);
  EXPECT_EQ(server->boundAddress(), "127.0.0.1");
  // Not awaited yet: the handler is already installed when the call returns, which the requests
  // below rely on.
  auto waiting = awaitLoopbackCallback(*server, {"st-1", "/oauth/google/callback", "Google", AppLanguage::en});
  const std::string path = "/oauth/google/callback";
  struct Case {
    const char* method;
    std::string target;
  };
  // Apart from the favicon, each row breaks a single condition of the filter: the method (its case
  // included), the state, or the path, which must match as a whole and not as a prefix.
  const Case refusedCases[] = {
      {"GET", "/favicon.ico"},
      {"POST", path + "?state=st-1&code=c"},
      {"HEAD", path + "?state=st-1&code=c"},
      {"get", path + "?state=st-1&code=c"},
      {"GET", path + "?state=st-2&code=c"},
      {"GET", path + "?code=c"},
      {"GET", path + "/more?state=st-1&code=c"},
      {"GET", "/oauth/telegram/callback?state=st-1&code=c"},
  };
  for (const auto& c : refusedCases) {
    const Answer a = send(c.method, url(kGoogleLoopbackPort, c.target));
    EXPECT_EQ(a.status, 404) << c.method << " " << c.target;
    EXPECT_TRUE(a.body.empty()) << c.method << " " << c.target;
    // A refused request must not use up the wait either.
    EXPECT_FALSE(waiting.isReady()) << c.method << " " << c.target;
  }
  // The code holds an encoded slash: "4%2F0Ab" has to arrive as "4/0Ab".
  const Answer accepted = send("GET", url(kGoogleLoopbackPort, path + "?state=st-1&code=4%2F0Ab&scope=email"));
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.contentType, "text/html; charset=utf-8");
  EXPECT_NE(accepted.body.find("Sign-in complete"), std::string::npos);
  const CallbackParameters got = async::runUntil(waiting, 20s);
  EXPECT_EQ(got, (CallbackParameters{{"state", "st-1"}, {"code", "4/0Ab"}, {"scope", "email"}}));
  // Listening has stopped; the server itself stays until the attempt closes it.
  EXPECT_EQ(send("GET", url(kGoogleLoopbackPort, path + "?state=st-1&code=again")).status, 404);
  server->close();
  // Shows the difference between the two stages: after the wait the server still answered 404,
  // after close() nobody listens.
  EXPECT_TRUE(refused(kGoogleLoopbackPort));
}

TEST_F(LoopbackCallbackTest, ASecondMatchingGetWhileTheWaitRunsGets404AndTheFirstWins) {
  auto server = bindLoopbackServer(kTelegramLoopbackPort);
  // Uses the wait directly. awaitLoopbackCallback would take its handler off after the first
  // request, and the second 404 would then prove nothing about handled_.
  LoopbackCallbackWait wait({"s", "/oauth/telegram/callback", "Telegram", AppLanguage::ru});
  server->setHandler([&](const httpd::Request& r) { return loopbackRequestFilter(wait, r); });
  const std::string target = url(kTelegramLoopbackPort, "/oauth/telegram/callback?state=s&code=");
  EXPECT_EQ(send("GET", target + "first").status, 200);
  const Answer second = send("GET", target + "second");
  EXPECT_EQ(second.status, 404);
  // The second request came with a correct state but another code, which must not replace the
  // first.
  EXPECT_EQ(async::runUntil(wait.result(), 20s).at("code"), "first");
}

TEST_F(LoopbackCallbackTest, AnErrorWithMarkupIsShownEscapedInTheLanguageOfTheInterface) {
  auto server = bindLoopbackServer(kTelegramLoopbackPort);
  auto waiting = awaitLoopbackCallback(*server, {"s", "/oauth/telegram/callback", "Telegram", AppLanguage::ru});
  // The error decodes to a text with all five characters that escapeHtml replaces.
  const Answer a = send("GET", url(kTelegramLoopbackPort,
                                   "/oauth/telegram/callback?state=s&error=%3Cb%3E%22x%22%20%26%20%27y%27%3C%2Fb%3E"));
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("<html lang=\"ru\">"), std::string::npos);
  EXPECT_NE(a.body.find("<h1>Авторизация прервана</h1>"), std::string::npos);
  EXPECT_NE(a.body.find("<code>&lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;&lt;/b&gt;</code>"), std::string::npos);
  // The caller receives the error unescaped; escaping belongs to the page alone.
  EXPECT_EQ(async::runUntil(waiting, 20s).at("error"), "<b>\"x\" & 'y'</b>");
}

TEST_F(LoopbackCallbackTest, FiveMinutesWithoutACallbackTimeOutAndThePortIsRefusedAfterwards) {
  // Has to exist before the attempt starts, so that the limit is measured on virtual time.
  async::TestClock clock;
  auto attempt = withLoopbackServer<CallbackParameters>(kGoogleLoopbackPort, [](httpd::LoopbackHttpServer& server) {
    return awaitLoopbackCallback(server, {"s", "/oauth/google/callback", "Google", AppLanguage::en});
  });
  // Shows that the server listens, and that a refused request leaves the wait running.
  EXPECT_EQ(send("GET", url(kGoogleLoopbackPort, "/favicon.ico")).status, 404);
  // One second short of the limit, at 4:59, the attempt must still be pending; the next second
  // ends it.
  clock.advance(kLoopbackCallbackLimit - 1s);
  EXPECT_FALSE(attempt.isReady());
  clock.advance(1s);
  try {
    (void)async::runUntil(attempt, 20s);
    ADD_FAILURE() << "the wait did not time out";
  } catch (const ApiClientException& e) {
    EXPECT_EQ(e.code(), std::string(kOAuthTimeoutCode));
    EXPECT_EQ(e.status(), 0);
    EXPECT_EQ(e.message(), "Sign-in timed out (5 minutes)");
  }
  // The exception reaches the test after the server has been closed, so the port is free without
  // further waiting.
  EXPECT_TRUE(refused(kGoogleLoopbackPort));
}

TEST_F(LoopbackCallbackTest, CancellingTheWaitEndsItAsCancelledAndFreesThePortAtOnce) {
  async::CancelToken cancel;
  auto attempt =
      withLoopbackServer<CallbackParameters>(kTelegramLoopbackPort, [cancel](httpd::LoopbackHttpServer& server) {
        return awaitLoopbackCallback(server, {"s", "/oauth/telegram/callback", "Telegram", AppLanguage::en}, cancel);
      });
  EXPECT_EQ(send("GET", url(kTelegramLoopbackPort, "/")).status, 404);
  // The lambda holds a copy of the token; cancelling this one has to reach the copy.
  cancel.cancel("user");
  try {
    (void)async::runUntil(attempt, 20s);
    ADD_FAILURE() << "the wait was not cancelled";
  } catch (const ApiClientException& e) {
    EXPECT_EQ(e.code(), std::string(kOAuthCancelledCode));
  }
  EXPECT_TRUE(refused(kTelegramLoopbackPort));
  // Binding again is a stronger check than a refused connection: the port can really be used by
  // the next attempt.
  EXPECT_NO_THROW(bindLoopbackServer(kTelegramLoopbackPort));
}

TEST_F(LoopbackCallbackTest, ATakenPortFailsAtOnceNamingItAndTheAttemptNeverRuns) {
  for (const std::uint16_t port : {kGoogleLoopbackPort, kTelegramLoopbackPort}) {
    // Lives for one round of the loop, so the port is released before the next one is tried.
    test::TcpListener other("127.0.0.1", port);
    bool ran = false;
    auto attempt = withLoopbackServer<int>(port, [&](httpd::LoopbackHttpServer&) {
      ran = true;
      return async::makeReady(1);
    });
    try {
      (void)async::runUntil(attempt, 20s);
      ADD_FAILURE() << "bound a taken port " << port;
    } catch (const OAuthPortBusyException& e) {
      EXPECT_EQ(e.port(), port);
      EXPECT_EQ(e.code(), std::string(OAuthPortBusyException::kCode));
      EXPECT_EQ(e.message(), "Could not bind loopback port " + std::to_string(port) + " for OAuth sign-in");
    }
    // The attempt would talk to the service, so it must not start when the browser could not come
    // back.
    EXPECT_FALSE(ran);
  }
}

TEST_F(LoopbackCallbackTest, AFailureInsideTheAttemptClosesTheServerBeforeItIsRaised) {
  // A failure of the attempt itself has to pass through with its own type, not as a busy port or a
  // local error.
  auto attempt = withLoopbackServer<int>(kGoogleLoopbackPort, [](httpd::LoopbackHttpServer&) -> async::Future<int> {
    return async::makeFailed<int>(ApiServerException("boom"));
  });
  EXPECT_THROW((void)async::runUntil(attempt, 20s), ApiServerException);
  EXPECT_TRUE(refused(kGoogleLoopbackPort));
}

TEST_F(LoopbackCallbackTest, TheSignInPageOpensOnlyAsHttpsThroughTheDesktopsHandler) {
  kLoopbackHandler.clear();
  EXPECT_NO_THROW(async::runUntil(openSignInPage("https://accounts.example/o/auth?state=s&x=1"), 20s));
  // The desktop's handler takes the URL on its own time, so the record may lag behind the finished
  // future.
  ASSERT_TRUE(kLoopbackHandler.waitForCount(1));
  EXPECT_EQ(kLoopbackHandler.received(), std::vector<std::string>{"https://accounts.example/o/auth?state=s&x=1"});
  // A wrong scheme, a scheme that runs script, a text without a scheme and an empty text all have
  // to give the same code.
  for (const char* refusedUrl : {"http://accounts.example/auth", "javascript:alert(1)", "not a link", ""}) {
    try {
      async::runUntil(openSignInPage(refusedUrl), 20s);
      ADD_FAILURE() << "opened " << refusedUrl;
    } catch (const ApiClientException& e) {
      EXPECT_EQ(e.code(), std::string(kOAuthBrowserFailedCode)) << refusedUrl;
      EXPECT_EQ(e.message(), "Could not open the browser for sign-in");
    }
  }
  // Still the one URL from the start: none of the refused ones got through to the handler.
  EXPECT_EQ(kLoopbackHandler.received().size(), 1u);
}

}  // namespace
}  // namespace qv
