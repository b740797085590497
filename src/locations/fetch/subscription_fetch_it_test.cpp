// Fetches against a loopback HTTPS server whose CA only the fetcher's client trusts: answers
// with their hints, redirects by hand, refusals, error statuses with their peek, the body cap,
// stalls and the deadline.
#include "locations/fetch/subscription_fetch.h"

#include <gtest/gtest.h>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "service/errors/api_error.h"
#include "shell/log/app_log.h"
#include "support/loopback_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// Initialised by position, so the order matters: the id goes out as x-hwid, then the system, its
// version, the model and the app version, as the header checks of the first test show.
const DeviceDetails kDevice{"HWID0123456789AB", "Linux", "12", "Debian GNU/Linux", "1.4.2"};

// Folds success and each expected failure into one value, so a test compares plain fields instead
// of catching exceptions itself. `result` is set only when `type` is "ok"; `message` stays empty
// then.
struct Outcome {
  std::string type;  // "ok", or the failure's class
  std::string message;
  bool unreachable = false;
  std::optional<SubscriptionFetchResult> result;
};

// Each test gets its own server and registers its routes on it, builds a client with fetcher(),
// drives one fetch to its end with run(), then checks the Outcome against what the server
// recorded. GoogleTest builds a new fixture per test, so routes and recorded requests don't carry
// over.
class SubscriptionFetchTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    // Tests read the first and the last log line, so lines left by an earlier test would be taken
    // for their own.
    resetAppLogForTests();
  }

  // HTTPS is required here: the fetcher refuses any other scheme before it sends a request.
  test::LoopbackServer server{test::LoopbackServer::Options{.https = true}};

  // The defaults allow the host that server.url() uses, so guest links to this server pass. Tests
  // of refusals or timeouts override just the value they are about; the connect timeout keeps its
  // default.
  SubscriptionFetcher fetcher(std::vector<std::string> allowed = {"127.0.0.1"}, async::Duration deadline = 60s,
                              async::Duration receive = 30s) {
    http::ClientOptions o;
    // Without the server's CA the TLS handshake would fail, and each fetch would end as a
    // connection error.
    o.extraTrustedCaFiles = {server.caFile()};
    // A proxy set on the machine must not get between the client and the loopback server.
    o.proxy = http::ProxySetting::direct();
    SubscriptionFetcherOptions options;
    options.client = std::make_shared<http::Client>(o);
    options.allowedHosts = std::move(allowed);
    options.deadline = deadline;
    options.receiveTimeout = receive;
    return SubscriptionFetcher(options);
  }

  // Waits for the fetch and turns its exception into an Outcome. The 30 s limit is shorter than
  // the fetcher's default deadline of 60 s, so a test of the deadline has to pass a shorter one.
  // An exception of another type is not caught and fails the test.
  static Outcome run(SubscriptionFetcher& f, const std::string& url, bool guest = false, DeviceDetails device = kDevice) {
    auto fetching = f.fetchSubscription(url, device, guest);
    Outcome out;
    try {
      out.result = async::runUntil(fetching, 30s);
      out.type = "ok";
    } catch (const SubscriptionRefused& e) {
      // Must be caught before SubscriptionFetchError, its base class; the other way round,
      // refusals would be reported under the base's name.
      out = {"SubscriptionRefused", e.message(), e.unreachable(), std::nullopt};
    } catch (const SubscriptionFetchError& e) {
      out = {"SubscriptionFetchError", e.message(), e.unreachable(), std::nullopt};
    } catch (const ApiServerException& e) {
      out = {"ApiServerException", e.message(), false, std::nullopt};
    }
    return out;
  }

  // Gives "<level> <message>" of the newest line, or an empty string when nothing was logged.
  static std::string lastLog() {
    const auto lines = appLogLinesSnapshot();
    return lines.empty() ? "" : lines.back().level + " " + lines.back().message;
  }
};

TEST_F(SubscriptionFetchTest, AnAnswerWithItsHintsAndTheIdentityHeaders) {
  Reply ok = Reply::text(200, "vless://a@h:1#x");
  ok.headers = {{"subscription-userinfo", "upload=0; download=0; total=0; expire=1767225600"},
                {"content-disposition", "attachment; filename*=UTF-8''%D0%94%D0%BE%D0%BC"},
                {"x-hwid-not-supported", "true"},
                {"profile-update-interval", "12"}};
  server.on("GET", "/sub/abc", ok);
  auto f = fetcher();
  const auto out = run(f, server.url("/sub/abc"));
  ASSERT_EQ(out.type, "ok") << out.message;
  EXPECT_EQ(out.result->body, "vless://a@h:1#x");
  // The header counts in seconds and the parsed value in milliseconds: 1767225600 becomes
  // 1767225600000.
  EXPECT_EQ(out.result->userinfo, SubscriptionUserInfo{1767225600000});
  EXPECT_EQ(out.result->title, "Дом");
  EXPECT_TRUE(out.result->hwidNotSupported);
  EXPECT_EQ(out.result->updateInterval, 12h);

  const auto req = server.lastRequest();
  EXPECT_EQ(req.header("user-agent"), "Quorv/1.4.2 (Linux 12; Debian GNU/Linux)");
  EXPECT_EQ(req.header("x-hwid"), "HWID0123456789AB");
  EXPECT_EQ(req.header("x-device-os"), "Linux");
  EXPECT_EQ(req.header("x-ver-os"), "12");
  EXPECT_EQ(req.header("x-device-model"), "Debian GNU/Linux");
  EXPECT_EQ(req.header("x-app-version"), "1.4.2");
}

// Details that aren't known are left out as headers, not sent empty, and a missing id is logged as
// an error without stopping the fetch.
TEST_F(SubscriptionFetchTest, WithoutAHardwareIdTheFetchStillGoesOut) {
  server.on("GET", "/s", Reply::text(200, "body"));
  auto f = fetcher();
  const auto out = run(f, server.url("/s"), false, DeviceDetails{std::nullopt, "Linux", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_EQ(out.type, "ok");
  EXPECT_FALSE(server.lastRequest().hasHeader("x-hwid"));
  EXPECT_FALSE(server.lastRequest().hasHeader("x-ver-os"));
  EXPECT_EQ(server.lastRequest().header("x-device-os"), "Linux");
  EXPECT_EQ(appLogLinesSnapshot().front().level + " " + appLogLinesSnapshot().front().message,
            "error [hwid] HWID is null/empty — this subscription fetch goes out without x-hwid; a device-limited "
            "subscription will answer with its \"not supported\" notice");
}

// Counts redirects, not requests. From /r2 the path is /r3, /r4, /final: three redirects and four
// requests, which is allowed. From /r1 the 308 of /r4 is the fourth redirect and is refused.
TEST_F(SubscriptionFetchTest, RedirectsAreFollowedByHandUpToThree) {
  server.on("GET", "/r1", Reply::redirect(301, "/r2"));
  // Has no leading slash, so it covers resolving against the directory of /r2; the result is
  // /r3?x=1.
  server.on("GET", "/r2", Reply::redirect(302, "r3?x=1"));
  server.on("GET", "/r3", Reply::redirect(307, server.url("/r4")));
  server.on("GET", "/r4", Reply::redirect(308, "/final"));
  server.on("GET", "/final", Reply::text(200, "done"));
  auto f = fetcher();
  auto out = run(f, server.url("/r2"));
  ASSERT_EQ(out.type, "ok") << out.message;
  EXPECT_EQ(out.result->body, "done");
  EXPECT_EQ(server.requestCount(), 4u);
  EXPECT_EQ(server.requests()[1].query, "x=1") << "a relative Location resolves against the current URL";

  // Drops the recorded requests so the next count starts at zero; the routes stay in place.
  server.clearRequests();
  out = run(f, server.url("/r1"));
  EXPECT_EQ(out.type, "SubscriptionRefused");
  EXPECT_EQ(out.message, "Subscription redirect (308) refused: more than 3 redirects");
  EXPECT_FALSE(out.unreachable);
  EXPECT_EQ(lastLog(), "warning [vpn] subscription redirect (308) not followed: more than 3 redirects");
  EXPECT_EQ(server.requestCount(), 4u) << "the fourth target is never asked";
}

TEST_F(SubscriptionFetchTest, RedirectTargetsAreCheckedLikeTheLink) {
  // The same server and port under another name: the checks compare host names, so this counts as
  // a different host.
  const std::string elsewhere = "https://localhost:" + std::to_string(server.port()) + "/other";
  // Nothing has to listen there, as the scheme is refused before a connection is tried.
  server.on("GET", "/to-http", Reply::redirect(302, "http://127.0.0.1:1/plain"));
  server.on("GET", "/to-elsewhere", Reply::redirect(303, elsewhere));
  server.on("GET", "/no-location", Reply::text(302, ""));
  server.on("GET", "/other", Reply::text(200, "other body"));
  auto f = fetcher();
  const struct {
    const char* path;
    bool guest;
    std::string message;
  } cases[] = {
      {"/to-http", false, "Subscription redirect (302) refused: not https"},
      {"/to-elsewhere", true, "Subscription redirect (303) refused: host outside the guest link allowlist"},
      {"/no-location", false, "Subscription redirect (302) refused: no Location"},
  };
  for (const auto& c : cases) {
    const auto out = run(f, server.url(c.path), c.guest);
    EXPECT_EQ(out.type, "SubscriptionRefused") << c.path;
    EXPECT_EQ(out.message, c.message) << c.path;
  }

  // An account's link may redirect to any https host, but this device's id stays with the
  // link's own host and the service's hosts.
  server.clearRequests();
  const auto out = run(f, server.url("/to-elsewhere"), false);
  ASSERT_EQ(out.type, "ok") << out.message;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("x-hwid"), kDevice.hwid);
  // Only the user agent may follow the redirect to a foreign host; the five identity headers must
  // all be gone.
  for (const char* h : {"x-hwid", "x-device-os", "x-ver-os", "x-device-model", "x-app-version"}) {
    EXPECT_FALSE(requests[1].hasHeader(h)) << h << " went to another host";
  }
  EXPECT_EQ(requests[1].header("user-agent"), "Quorv/1.4.2 (Linux 12; Debian GNU/Linux)");

  // The service's own hosts get the identity after a redirect too.
  auto withLocalhost = fetcher({"127.0.0.1", "localhost"});
  server.clearRequests();
  ASSERT_EQ(run(withLocalhost, server.url("/to-elsewhere"), true).type, "ok");
  EXPECT_EQ(server.requests()[1].header("x-hwid"), kDevice.hwid);
}

// The scheme rule holds for accounts and guests alike, the host list for guests only. The scheme
// is shown in lower case, and as "?" when the text has none.
TEST_F(SubscriptionFetchTest, LinksRefusedBeforeAnyRequest) {
  auto f = fetcher({"service.test"});
  const struct {
    std::string url;
    bool guest;
    std::string message;
  } cases[] = {
      {"http://127.0.0.1/s", false, "Subscription URL must use https:// (got scheme \"http\")"},
      {"FTP://127.0.0.1/s", false, "Subscription URL must use https:// (got scheme \"ftp\")"},
      {"no link at all", false, "Subscription URL must use https:// (got scheme \"?\")"},
      {server.url("/s"), true, "Subscription URL refused: host outside the guest link allowlist"},
  };
  for (const auto& c : cases) {
    const auto out = run(f, c.url, c.guest);
    EXPECT_EQ(out.type, "SubscriptionRefused") << c.url;
    EXPECT_EQ(out.message, c.message) << c.url;
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SubscriptionFetchTest, NoAnswerIsUnreachableAnErrorStatusIsNot) {
  auto f = fetcher();
  // A port nobody listens on.
  int closedPort = 0;
  {
    // Started only to obtain a port number; it is destroyed at the end of this block, which leaves
    // the port closed.
    test::LoopbackServer gone;
    closedPort = gone.port();
  }
  auto out = run(f, "https://127.0.0.1:" + std::to_string(closedPort) + "/s");
  EXPECT_EQ(out.type, "SubscriptionFetchError");
  EXPECT_EQ(out.message, "Subscription fetch failed: type=connectionError status=\u2014");
  EXPECT_TRUE(out.unreachable);

  const std::string link = server.url("/sub/Tok3nSecret?key=Qq9");
  // The body carries a UUID, the link's path, line breaks and far more text than the message may
  // quote, so one answer exercises all the clean-up steps.
  server.on("GET", "/sub/Tok3nSecret",
            Reply::text(404, "no subscription 123e4567-e89b-12d3-a456-426614174000 at /sub/Tok3nSecret\n\n" +
                                 std::string(5000, 'p')));
  out = run(f, link);
  EXPECT_EQ(out.type, "SubscriptionFetchError");
  EXPECT_FALSE(out.unreachable);
  // A prefix check: the UUID became "<uuid>", the link's path "…", and the two line breaks one
  // blank.
  EXPECT_EQ(out.message.rfind("Subscription fetch failed: type=badResponse status=404 body=\"no subscription <uuid> at … ppp", 0), 0u)
      << out.message;
  EXPECT_EQ(out.message.find("Tok3nSecret"), std::string::npos);
  // The quoted body is cut at 160 characters, so "…" stands before the closing quote.
  EXPECT_TRUE(out.message.ends_with("…\"")) << out.message;

  // With nothing to quote, the body part of the message is left out.
  server.on("GET", "/bare404", Reply::text(500, ""));
  out = run(f, server.url("/bare404"));
  EXPECT_EQ(out.message, "Subscription fetch failed: type=badResponse status=500");
}

TEST_F(SubscriptionFetchTest, TheBodyCap) {
  const std::string cap(kSubscriptionBodyCap, 'a');
  server.on("GET", "/exact", Reply::text(200, cap));
  // One byte over the cap and sent in chunks, so no length is announced and the excess shows only
  // while reading. That is why the message says "more than" instead of giving a size.
  Reply chunked = Reply::text(200, cap + "b");
  chunked.chunkSize = 65536;
  server.on("GET", "/over", chunked);
  // Announces 5000000 bytes and sends none: refused on the length alone.
  server.on("GET", "/announced", Reply::stallAfter(std::string(5000000, 'c'), 0));
  auto f = fetcher();

  auto out = run(f, server.url("/exact"));
  ASSERT_EQ(out.type, "ok") << out.message;
  EXPECT_EQ(out.result->body.size(), kSubscriptionBodyCap);

  out = run(f, server.url("/over"));
  EXPECT_EQ(out.message, "Subscription body is more than 4194304 bytes — over the 4 MiB cap");
  EXPECT_FALSE(out.unreachable);

  out = run(f, server.url("/announced"));
  EXPECT_EQ(out.message, "Subscription body is 5000000 bytes — over the 4 MiB cap");
  EXPECT_FALSE(out.unreachable);
}

TEST_F(SubscriptionFetchTest, EmptyBodiesRepeatedHintsAndUndecodableBytes) {
  server.on("GET", "/empty", Reply::text(200, ""));
  Reply twice = Reply::text(200, "x");
  twice.headers = {{"profile-update-interval", "1"}, {"profile-update-interval", "2"}};
  server.on("GET", "/twice", twice);
  // The byte 0xff is never valid in UTF-8. The literal is split because "b" is a hex digit and
  // would otherwise become part of the escape.
  server.on("GET", "/bytes", Reply::text(200, "a\xff" "b"));
  auto f = fetcher();

  auto out = run(f, server.url("/empty"));
  EXPECT_EQ(out.type, "ApiServerException");
  EXPECT_EQ(out.message, "Subscription endpoint returned empty body");

  out = run(f, server.url("/twice"));
  EXPECT_EQ(out.type, "SubscriptionFetchError");
  EXPECT_EQ(out.message, "Subscription answer repeats the header \"profile-update-interval\"");

  out = run(f, server.url("/bytes"));
  ASSERT_EQ(out.type, "ok");
  // The three bytes are U+FFFD, the replacement character, in UTF-8; the text around it is kept.
  EXPECT_EQ(out.result->body, "a\xef\xbf\xbd" "b");
}

TEST_F(SubscriptionFetchTest, TheDeadlineAndAStalledBody) {
  server.on("GET", "/never", Reply::never());
  server.on("GET", "/stall", Reply::stallAfter(std::string(1000, 'd'), 10));
  // The receive timeout stays at 30 s, so the 300 ms deadline is what ends this fetch.
  auto quick = fetcher({"127.0.0.1"}, 300ms);
  auto out = run(quick, server.url("/never"));
  EXPECT_EQ(out.type, "SubscriptionFetchError");
  EXPECT_EQ(out.message, "Subscription fetch failed: type=deadline(300ms) status=\u2014");
  EXPECT_TRUE(out.unreachable);

  // The reverse case: the deadline is far off and the pause after the first 10 bytes exceeds the
  // receive timeout. The status line had arrived, so the message names 200.
  auto slowBody = fetcher({"127.0.0.1"}, 60s, 300ms);
  out = run(slowBody, server.url("/stall"));
  EXPECT_EQ(out.message, "Subscription fetch failed: type=receiveTimeout status=200");
  EXPECT_FALSE(out.unreachable) << "the answer had come";
}

}  // namespace
}  // namespace qv
