/*
 * Exercises the HTTP client end to end against real loopback sockets, after a few checks of URLs
 * and headers that need no network. A typical test registers replies on a LoopbackServer, starts a
 * call, runs the main loop with async::runUntil or test::pumpUntil, and then checks both what the
 * caller got and what the server captured. Time-out tests create an async::TestClock before the
 * call, because a client without a clock of its own asks for async::currentClock() at each
 * request. They let the call reach the intended phase before they move that clock. Two small
 * interceptors show how hooks chain and how a hook can repeat a request.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/http/http.h"
#include "platform/soup/soup_library.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"
#include "support/socks_proxy.h"

namespace qv::http {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::Reply;

// Runs the loop for at most 20 s and hands back the HttpError the call ended with, so that a test
// can look at its kind, response and request. An exception of another type is not caught here and
// reaches the test as it is.
HttpError errorOf(const async::Future<Response>& future) {
  try {
    (void)async::runUntil(future, 20s);
  } catch (const HttpError& e) {
    return e;
  }
  // Reached when the call succeeded: without this throw an unexpected success would leave the
  // function with nothing to return.
  throw std::runtime_error("the call did not fail with an HttpError");
}

// Finds a port that refuses connections: the kernel picks a free one, getsockname reads it back,
// and the socket is closed without ever listening. It relies on nobody else binding that port
// before the test connects to it.
std::uint16_t closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port is 0, which asks bind for any free port.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port is stored in network byte order. Port 8080 is the bytes 1F 90, which a little-endian
  // machine would read as 36895 without ntohs.
  return ntohs(addr.sin_port);
}

// The rules in this table: one slash between base and path whichever side brings it, no slash
// added for an empty path, and an absolute path ignores the base.
TEST(HttpRequest, JoinsPathsAndEncodesQueries) {
  struct Case {
    const char* base;
    const char* path;
    // A list of pairs and not a map, since the expected URL fixes the order of the parameters.
    std::vector<std::pair<std::string, std::string>> query;
    const char* url;
  };
  // In the query rows a space becomes %20 and not a plus, and "é" becomes its two UTF-8 bytes,
  // %C3%A9. A path that already has a query is continued with "&", and new parameters go in front
  // of a fragment.
  const std::vector<Case> cases = {
      {"https://api.test", "/api/me", {}, "https://api.test/api/me"},
      {"https://api.test/", "/api/me", {}, "https://api.test/api/me"},
      {"https://api.test/v1", "me", {}, "https://api.test/v1/me"},
      {"https://api.test", "", {}, "https://api.test"},
      {"https://api.test", "http://other.test/x", {}, "http://other.test/x"},
      {"", "https://a.test/p?x=1", {{"y", "2"}}, "https://a.test/p?x=1&y=2"},
      {"https://a.test", "/s", {{"name", "a b&c=d/é"}, {"type", "A"}}, "https://a.test/s?name=a%20b%26c%3Dd%2F%C3%A9&type=A"},
      {"https://a.test", "/s#frag", {{"k", "v"}}, "https://a.test/s?k=v#frag"},
  };
  for (const auto& c : cases) {
    Request r;
    r.baseUrl = c.base;
    r.path = c.path;
    r.query = c.query;
    EXPECT_EQ(r.url(), c.url) << c.base << " + " << c.path;
  }
}

// Values of different types can sit in extra, and flag() accepts the boolean true alone. The
// string "true", the number 1 and a name that is not there read as false instead of throwing.
TEST(HttpRequest, FlagsCountOnlyWhenExactlyTrue) {
  Request r;
  r.extra = {{"yes", true}, {"no", false}, {"text", "true"}, {"one", 1}};
  EXPECT_TRUE(r.flag("yes"));
  EXPECT_FALSE(r.flag("no"));
  EXPECT_FALSE(r.flag("text"));
  EXPECT_FALSE(r.flag("one"));
  EXPECT_FALSE(r.flag("absent"));
}

TEST(HttpHeaders, NamesIgnoreCaseAndOverridesReplaceWholeNames) {
  Headers h{{"Accept", "a"}, {"X-Multi", "1"}, {"x-multi", "2"}};
  EXPECT_EQ(h.get("accept"), "a");
  EXPECT_EQ(h.getAll("X-MULTI"), (std::vector<std::string>{"1", "2"}));
  // Two values are stored under this name, so there is no single one to give, and the answer is
  // empty rather than the first.
  EXPECT_EQ(h.single("x-multi"), std::nullopt);
  EXPECT_EQ(h.single("accept"), "a");
  // All old values of a name go before the new ones are added: 1 and 2 become 3 and 4, not 1, 2,
  // 3, 4, and the second new entry does not push out the first. Names the override does not
  // mention, such as Accept, keep their values.
  h.overrideWith(Headers{{"x-multi", "3"}, {"X-Multi", "4"}, {"New", "n"}});
  EXPECT_EQ(h.getAll("x-multi"), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(h.get("new"), "n");
  EXPECT_EQ(h.get("accept"), "a");
}

TEST(HttpClient, SendsDefaultsQueryAndJsonAndDecodesTheAnswer) {
  LoopbackServer server;
  server.on("POST", "/api/things", Reply::json(201, R"({"id": 7, "tags": ["a"]})"));
  // The base ends in a slash and the path below starts with one. The server only knows
  // "/api/things", so a doubled slash would miss the route.
  Client client({.baseUrl = server.url("/"), .headers = {{"User-Agent", "qv-test"}, {"X-Client", "default"}}});
  Request options;
  // Written in another case than the client's default, so this also shows that the merge matches
  // names without regard to case. The header count below proves that one field is sent and not
  // two.
  options.headers.set("x-client", "override");
  options.query = {{"q", "a b"}};
  const Response r = async::runUntil(
      client.post("/api/things", JsonBody{{{"name", "n"}, {"count", 2}}}, options));
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.data["id"], 7);
  EXPECT_EQ(r.data["tags"][0], "a");
  // The response carries the request as it was after the merge with the client's defaults.
  EXPECT_EQ(r.request.headers.get("x-client"), "override");

  const auto seen = server.lastRequest();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.params.at("q"), "a b");
  EXPECT_EQ(seen.header("User-Agent"), "qv-test");
  EXPECT_EQ(seen.header("X-Client"), "override");
  EXPECT_EQ(seen.headerCount("X-Client"), 1u);
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  // Compared as text, so key order matters: "name" stays ahead of "count", where the default
  // nlohmann::json object would sort "count" first.
  EXPECT_EQ(seen.body, R"({"name":"n","count":2})");
}

// No TestClock here: the 50 ms delay passes in real time and stays far below the 30 s limit.
TEST(HttpClient, ASlowAnswerWithinTheLimitArrives) {
  LoopbackServer server;
  Reply slow = Reply::text(200, "eventually");
  slow.delay = 50ms;
  server.onAny("/slow", slow);
  Client client({.baseUrl = server.url(), .receiveTimeout = 30s, .responseType = ResponseType::text});
  EXPECT_EQ(async::runUntil(client.get("/slow")).data, "eventually");
}

TEST(HttpClient, BodyDecodingFollowsTheResponseType) {
  LoopbackServer server;
  server.onAny("/json", Reply::json(200, R"({"a":1})"));
  server.onAny("/broken-json", Reply::json(200, R"({"a":)"));
  // The length is given in bytes: "ok " and 0xFF, a byte that cannot occur in valid UTF-8.
  server.onAny("/text", Reply::text(200, std::string("ok \xff", 4)));
  Client client({.baseUrl = server.url()});
  EXPECT_EQ(async::runUntil(client.get("/json")).data, nlohmann::json({{"a", 1}}));
  // A JSON type with a body that does not parse hands the text over instead of failing.
  EXPECT_EQ(async::runUntil(client.get("/broken-json")).data, R"({"a":)");
  Request asText;
  asText.responseType = ResponseType::text;
  const Response text = async::runUntil(client.get("/text", asText));
  // Decoded text has the bad byte replaced by U+FFFD (EF BF BD), so four bytes become six, while
  // body still holds the four bytes as received.
  EXPECT_EQ(text.data, "ok \xEF\xBF\xBD");
  EXPECT_EQ(text.body, std::string("ok \xff", 4));
  Request asBytes;
  asBytes.responseType = ResponseType::bytes;
  // With the bytes type nothing is decoded, even though the answer calls itself JSON, so data
  // stays null.
  EXPECT_TRUE(async::runUntil(client.get("/json", asBytes)).data.is_null());
}

TEST(HttpClient, StatusValidatorDecidesWhatIsAFailure) {
  LoopbackServer server;
  server.onAny("/missing", Reply::json(404, R"({"detail":"gone"})"));
  server.onAny("/moved", Reply::redirect(302, "/landing"));
  server.onAny("/landing", Reply::text(200, "landed"));
  server.onAny("/broken", Reply::text(503, "down"));
  Client client({.baseUrl = server.url()});

  struct Case {
    const char* path;
    std::function<bool(int)> validator;
    // Empty means the client's own setting applies, which is to follow redirects by default. A
    // value overrides it for this one request.
    std::optional<bool> followRedirects;
    int status;
    bool fails;
  };
  const auto acceptRedirects = [](int s) { return (s >= 200 && s < 300) || s == 301 || s == 302; };
  const std::vector<Case> cases = {
      {"/missing", nullptr, std::nullopt, 404, true},
      {"/missing", [](int s) { return s < 500; }, std::nullopt, 404, false},
      {"/moved", nullptr, std::nullopt, 200, false},            // followed
      {"/moved", nullptr, false, 302, true},                    // not followed, not a success
      {"/moved", acceptRedirects, false, 302, false},           // not followed, judged by hand
      {"/broken", nullptr, std::nullopt, 503, true},
      {"/broken", [](int) { return true; }, std::nullopt, 503, false},
  };
  for (const auto& c : cases) {
    Request r;
    // A null validator leaves the std::function empty, which counts as unset. The client has none
    // either, so the 200 to 299 rule decides: 404 fails by default but passes the row that accepts
    // everything below 500.
    r.validateStatus = c.validator;
    r.followRedirects = c.followRedirects;
    auto call = client.get(c.path, r);
    if (c.fails) {
      const HttpError e = errorOf(call);
      EXPECT_EQ(e.kind(), HttpErrorKind::badResponse) << c.path;
      ASSERT_TRUE(e.hasResponse());
      EXPECT_EQ(e.status(), c.status);
    } else {
      EXPECT_EQ(async::runUntil(call).status, c.status) << c.path;
    }
  }
  // A bad response keeps the whole answer: status, headers and the decoded body.
  const HttpError e = errorOf(client.get("/missing"));
  EXPECT_EQ(e.response()->data["detail"], "gone");
  EXPECT_EQ(e.response()->headers.get("content-type"), "application/json");
  const HttpError noFollow = errorOf(client.get("/moved", Request{.followRedirects = false}));
  EXPECT_EQ(noFollow.response()->headers.get("location"), "/landing");
}

// Each failure kind, produced by a real peer. Time-outs run on virtual time: the server
// really stops answering, and the clock is moved past the limit.
TEST(HttpClient, EachFailureKindComesFromItsRealCause) {
  LoopbackServer server;
  server.onAny("/never", Reply::never());
  server.onAny("/drop", Reply::dropConnection());
  // Breaks off after 1000 of 4096 bytes. The client has the head by then, yet it must report a
  // failure and not hand over a short body.
  server.onAny("/cut", Reply::closeAfter(std::string(4096, 'x'), 1000));
  LoopbackServer tls({.https = true});
  tls.onAny("/secure", Reply::text(200, "secret"));

  test::UnansweredListener blackHole;

  // What the test does after starting the call: leave it to the peer, move the clock while it is
  // still connecting, or wait until the server has the request and then move the clock or cancel.
  enum class Then { wait, advanceAtOnce, advanceOnceSent, cancelOnceSent };
  struct Case {
    std::string name;
    std::string url;
    Then then;
    HttpErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"refused port", "http://127.0.0.1:" + std::to_string(closedPort()) + "/", Then::wait,
       HttpErrorKind::connectionError},
      {"connect never completes", "http://127.0.0.1:" + std::to_string(blackHole.port()) + "/", Then::advanceAtOnce,
       HttpErrorKind::connectionTimeout},
      {"never answers headers", server.url("/never"), Then::advanceOnceSent, HttpErrorKind::receiveTimeout},
      {"closed before answering", server.url("/drop"), Then::wait, HttpErrorKind::connectionError},
      {"closed mid-body", server.url("/cut"), Then::wait, HttpErrorKind::connectionError},
      {"untrusted certificate", tls.url("/secure"), Then::wait, HttpErrorKind::badCertificate},
      {"cancelled while waiting", server.url("/never"), Then::cancelOnceSent, HttpErrorKind::cancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Not passed to the client, which looks up the current clock when a request starts, so it has
    // to exist before get() is called. Each case gets a fresh one.
    async::TestClock clock;
    Client client({.connectTimeout = 10s, .receiveTimeout = 15s});
    // The server is shared by all cases and its count keeps growing, so a new request shows as an
    // increase and not as a fixed number.
    const std::size_t before = server.requestCount();
    // get() takes the request by value, yet cancelling the token of this copy below ends the call:
    // copies of a request share one cancellation state.
    Request r;
    auto call = client.get(c.url, r);
    if (c.then == Then::advanceAtOnce) {
      // Lets the call get as far as connecting, so that its timer is running before time moves. A
      // clock moved too early would not count against the limit.
      async::runPending();
      EXPECT_FALSE(call.isReady());
      // Exactly the connect limit: the timer fires on reaching it, not only beyond it.
      clock.advance(10s);
    }
    if (c.then == Then::advanceOnceSent || c.then == Then::cancelOnceSent) {
      ASSERT_TRUE(test::pumpUntil([&] { return server.requestCount() > before; }));
      // The server having the request does not mean the client has already turned to waiting for
      // the answer. Running what is pending lets it do so before the clock moves by the 15 s
      // receive limit.
      async::runPending();
      EXPECT_FALSE(call.isReady());
      if (c.then == Then::advanceOnceSent) clock.advance(15s);
      if (c.then == Then::cancelOnceSent) r.cancelToken.cancel("user left");
    }
    const HttpError e = errorOf(call);
    EXPECT_EQ(e.kind(), c.kind) << e.what();
    // Holds for "/cut" too, where the head had arrived: of the failures in this table none carries
    // a response.
    EXPECT_FALSE(e.hasResponse());
    EXPECT_EQ(e.request().url(), c.url);
  }
}

// With the stream type a refused status fails the call before its body is read, and the error
// hands the open stream to the caller, who can read a little and drop the rest.
TEST(HttpClient, TheBodyOfAStreamedBadResponseCanBePeekedThenCancelled) {
  LoopbackServer server;
  server.onAny("/quota", Reply::text(429, std::string(100000, 'q')));
  Client client({.baseUrl = server.url(), .responseType = ResponseType::stream});
  const HttpError e = errorOf(client.get("/quota"));
  ASSERT_EQ(e.kind(), HttpErrorKind::badResponse);
  ASSERT_TRUE(e.response() && e.response()->stream);
  std::string peek;
  // Chunk sizes are up to the transport, so this reads until it has at least 2048 bytes. An empty
  // chunk marks the end of the body and stops the loop, which would otherwise never finish on a
  // short one.
  while (peek.size() < 2048) {
    const std::string chunk = async::runUntil(e.response()->stream->next());
    if (chunk.empty()) break;
    peek += chunk;
  }
  EXPECT_GE(peek.size(), 2048u);
  EXPECT_EQ(peek.substr(0, 2048), std::string(2048, 'q'));
  // Reading after a cancel has to fail. An empty chunk would look just like a body that ended
  // normally.
  e.response()->stream->cancel("error body peeked");
  try {
    (void)async::runUntil(e.response()->stream->next());
    FAIL() << "a cancelled body still read";
  } catch (const HttpError& after) {
    EXPECT_EQ(after.kind(), HttpErrorKind::cancel);
  }
}

TEST(HttpClient, ARequestThePeerNeverReadsIsASendTimeout) {
  // The connection is accepted by the kernel but nobody ever reads it, so once the socket
  // buffers are full the body cannot be written.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The socket listens but accept() is never called. The kernel still completes the handshake, so
  // the call gets past connecting and into the send phase.
  ASSERT_EQ(::listen(listener, 8), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/upload";

  async::TestClock clock;
  Client client({.sendTimeout = 10s});
  // 16 MiB has to be more than the socket buffers at both ends take. A body that fits in them
  // would count as written, and the send phase would end without a time-out.
  auto call = client.post(url, BytesBody{std::string(16 * 1024 * 1024, 'u')});
  // Only the send phase has a limit here, so however often time moves on, the call can only
  // end once it is stuck writing.
  for (int i = 0; i < 400 && !call.isReady(); ++i) {
    // Each round moves virtual time by one whole send limit, then runs the loop for up to 25 ms so
    // the client can connect, write and see its timer expire. 400 rounds bound the wait to about
    // 10 s.
    clock.advance(10s);
    (void)test::pumpUntil([&] { return call.isReady(); }, 25ms);
  }
  const HttpError e = errorOf(call);
  EXPECT_EQ(e.kind(), HttpErrorKind::sendTimeout) << e.what();
  ::close(listener);
}

TEST(HttpClient, StallMidBodyIsAReceiveTimeoutOfThatChunk) {
  LoopbackServer server;
  // Announces 5000 bytes, sends 1200 and then goes silent with the connection open, so only a
  // timer can end the next read.
  server.onAny("/stall", Reply::stallAfter(std::string(5000, 's'), 1200));
  async::TestClock clock;
  Client client({.baseUrl = server.url(), .receiveTimeout = 30s, .responseType = ResponseType::stream});
  const Response r = async::runUntil(client.get("/stall"));
  EXPECT_EQ(r.contentLength(), 5000u);
  std::string got;
  while (got.size() < 1200) got += async::runUntil(r.stream->next());
  EXPECT_EQ(got, std::string(1200, 's'));
  // This read gets a 30 s limit of its own, whatever earlier chunks took. It is started before the
  // clock moves: at 29 s it is still waiting, and one second more ends it.
  auto next = r.stream->next();
  async::runPending();
  clock.advance(29s);
  async::runPending();
  EXPECT_FALSE(next.isReady());
  clock.advance(1s);
  try {
    (void)async::runUntil(next);
    FAIL() << "the stalled read did not fail";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::receiveTimeout);
    EXPECT_NE(e.message().find("stalled"), std::string::npos) << e.message();
  }
}

TEST(HttpClient, ConnectAndSendPhasesDoNotEatTheReceiveLimit) {
  // The receive limit starts once the request is out: a slow answer within it succeeds even
  // though the whole call took longer than the limit on the virtual clock.
  LoopbackServer server;
  server.onAny("/slow", Reply::never());
  async::TestClock clock;
  Client client({.baseUrl = server.url(), .connectTimeout = 10s, .receiveTimeout = 10s});
  auto call = client.get("/slow");
  ASSERT_TRUE(test::pumpUntil([&] { return server.requestCount() == 1; }));
  async::runPending();
  clock.advance(9s);
  async::runPending();
  EXPECT_FALSE(call.isReady()) << "the connect limit must be over once the request was sent";
  clock.advance(1s);
  // Both limits are 10 s, so the kind tells which timer ended the call. The request was out at
  // virtual time 0, and 9 s plus 1 s uses up the receive limit exactly.
  EXPECT_EQ(errorOf(call).kind(), HttpErrorKind::receiveTimeout);
}

TEST(HttpClient, TrustsAnExtraCaForIpAndNameHosts) {
  LoopbackServer tls({.https = true});
  tls.onAny("/secure", Reply::text(200, "secret"));
  Client client({.responseType = ResponseType::text, .extraTrustedCaFiles = {tls.caFile()}});
  EXPECT_EQ(async::runUntil(client.get(tls.url("/secure"))).data, "secret");
  // The same server reached by name: the certificate has to match "localhost" as well as the
  // address used above.
  const std::string byName = "https://localhost:" + std::to_string(tls.port()) + "/secure";
  EXPECT_EQ(async::runUntil(client.get(byName)).data, "secret");
  // Another client of the same process does not inherit that trust.
  Client plain;
  EXPECT_EQ(errorOf(plain.get(tls.url("/secure"))).kind(), HttpErrorKind::badCertificate);
}

TEST(HttpClient, WithoutItsLibraryARequestFailsWithAnHttpErrorNamingIt) {
  LoopbackServer server;
  server.onAny("/x", Reply::text(200, "fine"));
  struct Case {
    const char* soname;
    std::string message;  // the start of the error's message
  };
  // Two ways for the library to be missing: the first name cannot be opened at all, the second
  // opens but lacks the libsoup functions. What follows the first prefix is the reason for the
  // failed open, so only the start is compared.
  const std::vector<Case> cases = {
      {"libqv-no-such-soup.so.0", "cannot open libqv-no-such-soup.so.0: "},
      {"libc.so.6", "libc.so.6 has no soup_session_get_type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    soup::SoupLibrary missing(c.soname);
    // Ends with the loop body. Locals go in reverse order, so the client goes first, then the
    // override, and the library object it refers to last.
    soup::SoupLibraryOverride in(missing);
    Client client;  // made without the library: it is needed only by the first request
    // The second call shows that a failed load leaves the client in a state where it reports the
    // same error again.
    for (int call = 0; call < 2; ++call) {
      const HttpError e = errorOf(client.get(server.url("/x")));
      EXPECT_EQ(e.kind(), HttpErrorKind::unknown);
      // rfind with position 0 can only match at the very start, so this is a "starts with" check.
      EXPECT_EQ(e.message().rfind(c.message, 0), 0u) << e.message();
      EXPECT_EQ(e.request().url(), server.url("/x"));
    }
  }
  EXPECT_EQ(server.requestCount(), 0u);
  Client client;
  // With the overrides gone a new client works, so the failure was not remembered for the whole
  // process.
  EXPECT_EQ(async::runUntil(client.get(server.url("/x"))).status, 200);
}

// Both settings are checked while the client is being made, unlike a missing library, which shows
// only at the first request.
TEST(HttpClient, RejectsAnUnreadableCaFileAndAnUnknownProxyScheme) {
  EXPECT_THROW(Client({.extraTrustedCaFiles = {"/nonexistent/ca.pem"}}), std::invalid_argument);
  EXPECT_THROW(Client({.proxy = ProxySetting::via("ftp://127.0.0.1:1")}), std::invalid_argument);
}

TEST(HttpClient, RefusesHeaderFieldsThatWouldSplitTheRequest) {
  LoopbackServer server;
  server.onAny("/", Reply::text(200, "ok"));
  Client client({.baseUrl = server.url()});
  // CR LF would end the field and begin a second header of the caller's choosing. The NUL value
  // needs its explicit length 3, or the string would stop at "a". A name with a space and an empty
  // name are not valid header names.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"X-Evil", "a\r\nX-Injected: 1"}, {"X-Evil", std::string("a\0b", 3)}, {"Bad Name", "v"}, {"", "v"}}) {
    Request r;
    r.headers.add(name, value);
    EXPECT_EQ(errorOf(client.get("/", r)).kind(), HttpErrorKind::unknown);
  }
  // Each request was refused before any of it reached the server.
  EXPECT_EQ(server.requestCount(), 0u);
}

// Puts the current token on every request and, on a 401, takes a new token and sends the request
// once more. The repeat runs through the whole chain and so through this class again; the
// "authRetried" flag on the request is what stops a second repeat. It holds the client by
// reference while the client shares ownership of it, so it must not be used once the client is
// gone.
class RefreshingAuth : public Interceptor {
 public:
  explicit RefreshingAuth(Client& client) : client_(client) {}
  std::string token = "stale";
  int refreshes = 0;

  async::Future<Request> onRequest(Request request) override {
    request.headers.set("Authorization", "Bearer " + token);
    return async::makeReady(std::move(request));
  }

  async::Future<Response> onError(HttpError error) override {
    // A failure without a response has an empty status, which differs from 401, so time-outs and
    // connection errors are passed on unchanged.
    if (error.status() != 401 || error.request().flag("authRetried")) {
      return async::makeFailed<Response>(std::move(error));
    }
    ++refreshes;
    token = "fresh";
    // A copy, so the flag and the header change belong to the repeat and not to the error that
    // caused it.
    Request again = error.request();
    again.setFlag("authRetried");
    // Drops the stale value; onRequest sets the fresh one when the repeat passes through it.
    again.headers.remove("Authorization");
    // The original call ends with whatever this repeat ends with, be it a response or its error.
    return client_.fetch(std::move(again));
  }

 private:
  Client& client_;
};

// Notes each hook call in order and passes its argument on unchanged. onError has to return a
// failed future, since a ready one would turn the failure into a success for the caller. Failures
// without a status are noted as 0.
class Recorder : public Interceptor {
 public:
  std::vector<std::string> log;
  async::Future<Request> onRequest(Request r) override {
    log.push_back("request " + r.path);
    return async::makeReady(std::move(r));
  }
  async::Future<Response> onResponse(Response r) override {
    log.push_back("response " + std::to_string(r.status));
    return async::makeReady(std::move(r));
  }
  async::Future<Response> onError(HttpError e) override {
    log.push_back("error " + std::to_string(e.status().value_or(0)));
    return async::makeFailed<Response>(std::move(e));
  }
};

TEST(HttpClient, InterceptorRefreshesAHeaderAndRetriesOnceThroughTheWholeChain) {
  LoopbackServer server;
  server.on("", "/me", [](const test::CapturedRequest& r) {
    return r.header("Authorization") == "Bearer fresh" ? Reply::json(200, R"({"me":1})") : Reply::text(401, "no");
  });
  server.onAny("/always-401", Reply::text(401, "never"));
  Client client({.baseUrl = server.url()});
  auto auth = std::make_shared<RefreshingAuth>(client);
  auto recorder = std::make_shared<Recorder>();
  // Order matters: the first interceptor added sees an error first, so auth can cure the 401
  // before the recorder hears of it.
  client.addInterceptor(auth);
  client.addInterceptor(recorder);

  const Response r = async::runUntil(client.get("/me"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.request.flag("authRetried"));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer stale");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer fresh");
  EXPECT_EQ(auth->refreshes, 1);
  // The retry went through the whole chain; the error it cured never reached the later hook.
  EXPECT_EQ(recorder->log, (std::vector<std::string>{"request /me", "request /me", "response 200"}));

  // A repeat that fails again ends with the repeat's own error; no second refresh.
  server.clearRequests();
  auth->token = "stale";
  const HttpError e = errorOf(client.get("/always-401"));
  EXPECT_EQ(e.status(), 401);
  EXPECT_TRUE(e.request().flag("authRetried"));
  // The original and one repeat: the repeat's 401 carries the flag and is passed on. The refresh
  // count goes from 1 to 2, one for this call.
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(auth->refreshes, 2);
}

TEST(HttpClient, AFailureOtherThanHttpErrorFromAHookEndsTheCallUntouched) {
  // Overrides the request hook alone and returns a failed future, so the call ends before there is
  // anything to send. The std::logic_error must come out as itself and not wrapped in an
  // HttpError.
  struct Broken : Interceptor {
    async::Future<Request> onRequest(Request) override {
      return async::makeFailed<Request>(std::logic_error("hook broke"));
    }
  };
  LoopbackServer server;
  Client client({.baseUrl = server.url()});
  client.addInterceptor(std::make_shared<Broken>());
  EXPECT_THROW((void)async::runUntil(client.get("/")), std::logic_error);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpClient, MultipartUploadArrivesPartByPart) {
  LoopbackServer server;
  server.onAny("/upload", Reply::text(200, "stored"));
  Client client({.baseUrl = server.url()});
  // The length 16 is needed because the bytes include NULs, where a plain C string would end. They
  // also hold CR LF, so a part must be split off by the boundary and not by line ends.
  const std::string image("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  MultipartBody form{{FormPart::field("message", "привет"), FormPart::file("file", "shot.png", image, "image/png"),
                      FormPart::file("log", "app.log", "line 1\nline 2\n")}};
  EXPECT_EQ(async::runUntil(client.post("/upload", form)).status, 200);
  const auto seen = server.lastRequest();
  EXPECT_NE(seen.header("Content-Type").find("multipart/form-data; boundary="), std::string::npos);
  ASSERT_EQ(seen.parts.size(), 3u);
  EXPECT_EQ(seen.parts[0].name, "message");
  EXPECT_EQ(seen.parts[0].filename, "");
  EXPECT_EQ(seen.parts[0].body, "привет");
  EXPECT_EQ(seen.parts[1].name, "file");
  EXPECT_EQ(seen.parts[1].filename, "shot.png");
  EXPECT_EQ(seen.parts[1].contentType, "image/png");
  EXPECT_EQ(seen.parts[1].body, image);
  // The third part was given no type, so it gets the general binary one.
  EXPECT_EQ(seen.parts[2].contentType, "application/octet-stream");
  EXPECT_EQ(seen.parts[2].body, "line 1\nline 2\n");
}

TEST(HttpClient, AStreamedFilePartIsReadFromItsDescriptorWithProgressAndAgainOnARepeat) {
  LoopbackServer server;
  server.onAny("/upload", Reply::text(200, "stored"));
  Client client({.baseUrl = server.url()});
  files::TempDir dir("qv-http-upload-");
  std::string content;
  // Adds whole lines until there are at least 3,145,745 bytes. Numbered lines make a lost,
  // repeated or swapped piece show up, which a run of one character would hide.
  for (int i = 0; content.size() < 3 * 1024 * 1024 + 17; ++i) content += "line " + std::to_string(i) + "\n";
  files::writeFileAtomically(dir.path() / "big.log", content);
  // Opened once and used by both rounds, so the second upload must read from the start again
  // although the first one went to the end.
  const auto source = files::ReadOnlyFile::open(dir.path() / "big.log");

  Request request;
  request.method = "POST";
  request.path = "/upload";
  request.headers.set("Content-Type", "text/plain");  // the form's own type wins
  request.body = MultipartBody{{FormPart::field("kind", "log"),
                                FormPart::streamedFile("file", "big \"1\".log", source, "text/plain")}};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  request.onSendProgress = [&](std::uint64_t sent, std::uint64_t total) { progress.emplace_back(sent, total); };
  // The same request twice, as a repeat after a refreshed token sends it: each reads the file whole.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    progress.clear();
    EXPECT_EQ(async::runUntil(client.fetch(request), 20s).status, 200);
    const auto seen = server.lastRequest();
    EXPECT_EQ(seen.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u) << seen.header("Content-Type");
    ASSERT_EQ(seen.parts.size(), 2u);
    EXPECT_EQ(seen.parts[0].name, "kind");
    EXPECT_EQ(seen.parts[0].body, "log");
    EXPECT_EQ(seen.parts[1].name, "file");
    // A quote in the name is sent as %22, since a bare one would end the quoted filename in the
    // part's header.
    EXPECT_EQ(seen.parts[1].filename, "big %221%22.log");
    EXPECT_EQ(seen.parts[1].contentType, "text/plain");
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not megabytes of text.
    EXPECT_TRUE(seen.parts[1].body == content) << seen.parts[1].body.size() << " of " << content.size();
    ASSERT_GE(progress.size(), 2u) << "a 3 MB body reaches the connection in pieces";
    // The size of the whole form, boundaries and part headers included, and not of the file alone.
    // It is kept as text to compare with the Content-Length header; progress must end on exactly
    // this number for both sent and total.
    const auto total = std::to_string(seen.body.size());
    EXPECT_EQ(seen.header("Content-Length"), total);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);
    EXPECT_EQ(std::to_string(progress.back().first), total);
    EXPECT_EQ(std::to_string(progress.back().second), total);
  }
}

TEST(HttpClient, AStreamedFileThatShrinksWhileItIsSentFailsTheRequest) {
  LoopbackServer server;
  server.onAny("/upload", Reply::text(200, "stored"));
  Client client({.baseUrl = server.url()});
  files::TempDir dir("qv-http-upload-");
  files::writeFileAtomically(dir.path() / "video.webm", std::string(2 * 1024 * 1024, 'v'));
  const auto source = files::ReadOnlyFile::open(dir.path() / "video.webm");
  // Cut from 2,097,152 to 1024 bytes after it was opened and before it is sent, so the data runs
  // out long before the announced length. Opening it after the cut would give a small but complete
  // upload.
  ASSERT_EQ(::truncate((dir.path() / "video.webm").c_str(), 1024), 0);
  auto sending = client.post("/upload", MultipartBody{{FormPart::streamedFile("file", "video.webm", source)}});
  const HttpError e = errorOf(sending);
  // The exact kind is left open; what matters is that the failure is not an answer from the
  // server.
  EXPECT_NE(e.kind(), HttpErrorKind::badResponse) << e.what();
  EXPECT_EQ(server.requestCount(), 0u) << "no request with a body shorter than announced is taken";
}

TEST(HttpClient, DownloadsStreamIntoTheSinkWithinTheCap) {
  LoopbackServer server;
  const std::string payload(200000, 'p');
  server.onAny("/announced", Reply::text(200, payload));
  Reply chunked = Reply::text(200, payload);
  // Sent in pieces without an announced length, so the client can only enforce the cap by counting
  // what arrives.
  chunked.chunkSize = 8192;
  server.onAny("/chunked", chunked);
  Client client({.baseUrl = server.url()});

  struct Case {
    const char* path;
    std::uint64_t cap;
    bool refused;
    std::optional<std::uint64_t> announced;  // the refusal came from the announced length
  };
  const std::vector<Case> cases = {
      {"/announced", 200000, false, std::nullopt},  // exactly the cap is fine
      {"/announced", 199999, true, 200000u},        // refused before any byte is taken
      {"/chunked", 200000, false, std::nullopt},
      {"/chunked", 100000, true, std::nullopt},     // cut off once the running total passes the cap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " cap " + std::to_string(c.cap));
    std::string sunk;
    std::uint64_t lastProgress = 0;
    std::optional<std::uint64_t> total;
    auto call = client.download(
        Request{.path = c.path}, [&](std::string_view chunk) { sunk.append(chunk); },
        DownloadOptions{.maxBytes = c.cap, .onProgress = [&](std::uint64_t got, std::optional<std::uint64_t> t) {
                          lastProgress = got;
                          total = t;
                        }});
    if (!c.refused) {
      const Response r = async::runUntil(call);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(sunk, payload);
      EXPECT_EQ(lastProgress, payload.size());
      // Progress reports a total only when the length was announced; for the chunked reply it
      // stays empty to the end.
      EXPECT_EQ(total, std::string(c.path) == "/announced" ? std::optional<std::uint64_t>(200000) : std::nullopt);
      continue;
    }
    try {
      (void)async::runUntil(call);
      FAIL() << "the download was not refused";
    } catch (const DownloadTooLarge& e) {
      EXPECT_EQ(e.limit(), c.cap);
      // Tells the two refusals apart: 200000 when the announced length was already too much, empty
      // when the running count went over.
      EXPECT_EQ(e.announced(), c.announced);
      EXPECT_LE(sunk.size(), c.cap);
      if (c.announced) {
        EXPECT_TRUE(sunk.empty());
      } else {
        // If chunks arrive as they were sent, twelve of 8192 make 98,304 bytes and the thirteenth
        // makes 106,496. received() counts the piece that broke the cap of 100,000, while the sink
        // must never have been given more than the cap.
        EXPECT_GT(e.received(), c.cap);
      }
    }
  }
}

TEST(HttpClient, ASinkThatThrowsStopsTheDownloadWithItsFailure) {
  LoopbackServer server;
  server.onAny("/file", Reply::text(200, std::string(300000, 'f')));
  Client client({.baseUrl = server.url()});
  int calls = 0;
  auto call = client.download(Request{.path = "/file"}, [&](std::string_view) {
    // Throws on the second chunk, in the middle of the transfer. The count checked below stays at
    // 2, so the sink is not called again after it has thrown.
    if (++calls == 2) throw std::runtime_error("disk full");
  });
  EXPECT_THROW((void)async::runUntil(call), std::runtime_error);
  EXPECT_EQ(calls, 2);
}

TEST(HttpClient, GoesThroughItsSocksProxy) {
  LoopbackServer server;
  server.onAny("/via", Reply::text(200, "proxied"));
  LoopbackServer tls({.https = true});
  tls.onAny("/via", Reply::text(200, "tunnelled"));
  test::SocksProxy proxy;
  Client client({.responseType = ResponseType::text,
                 .proxy = ProxySetting::via(proxy.url()),
                 .extraTrustedCaFiles = {tls.caFile()}});
  EXPECT_EQ(async::runUntil(client.get(server.url("/via"))).data, "proxied");
  // The TLS server's certificate is still checked through the proxy, which is why the client needs
  // the extra CA file.
  EXPECT_EQ(async::runUntil(client.get(tls.url("/via"))).data, "tunnelled");
  // The two servers listen on different ports, so the calls cannot share a connection and the
  // proxy relays at least two.
  EXPECT_GE(proxy.relayedConnections(), 2u);
  const auto where = proxy.destinations();
  EXPECT_NE(std::find(where.begin(), where.end(), "127.0.0.1:" + std::to_string(server.port())), where.end());
  EXPECT_NE(std::find(where.begin(), where.end(), "127.0.0.1:" + std::to_string(tls.port())), where.end());

  // A client without the proxy does not touch it.
  const std::size_t relayed = proxy.relayedConnections();
  // The count was taken just before, so any connection this client made through the proxy would
  // show as a change.
  Client direct({.proxy = ProxySetting::direct()});
  EXPECT_EQ(async::runUntil(direct.get(server.url("/via"))).status, 200);
  EXPECT_EQ(proxy.relayedConnections(), relayed);
}

TEST(HttpClient, CancelAllAndDestructionCancelWhatIsInFlight) {
  LoopbackServer server;
  server.onAny("/never", Reply::never());
  // Held by pointer so that the test can destroy the client at a chosen moment, while a call is
  // still running.
  auto client = std::make_unique<Client>(ClientOptions{.baseUrl = server.url()});
  auto first = client->get("/never");
  // Waits until the server has the request, so the cancel hits a call that is really in flight and
  // not one that has yet to start.
  ASSERT_TRUE(test::pumpUntil([&] { return server.requestCount() == 1; }));
  client->cancelAll();
  EXPECT_EQ(errorOf(first).kind(), HttpErrorKind::cancel);
  // A new call on the same client gets through to the server, so cancelAll did not close it.
  auto second = client->get("/never");
  ASSERT_TRUE(test::pumpUntil([&] { return server.requestCount() == 2; }));
  // The test still holds the future: it outlives its client and ends with a cancel instead of
  // waiting for good.
  client.reset();
  EXPECT_EQ(errorOf(second).kind(), HttpErrorKind::cancel);
}

TEST(HttpClient, ADefaultHeaderChangedLaterReachesLaterRequests) {
  LoopbackServer server;
  server.onAny("/", Reply::text(200, "ok"));
  Client client({.baseUrl = server.url(), .headers = {{"X-Forwarded-User-Agent", "early"}}});
  (void)async::runUntil(client.get("/"));
  // Given in another case, it replaces the earlier default and is not added beside it, so the
  // second request carries the field once. The first request has already finished with the old
  // value.
  client.setDefaultHeader("x-forwarded-user-agent", "late");
  (void)async::runUntil(client.get("/"));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("X-Forwarded-User-Agent"), "early");
  EXPECT_EQ(seen[1].header("X-Forwarded-User-Agent"), "late");
  EXPECT_EQ(seen[1].headerCount("X-Forwarded-User-Agent"), 1u);
}

}  // namespace
}  // namespace qv::http
