/*
 * Tests the loopback server at two levels: RequestReader alone, fed with bytes, and the whole
 * server over real sockets. Server and clients share one thread, so a client that waits for an
 * answer has to keep the main loop turning: call does it through async::runUntil, rawExchange
 * through test::pumpUntil. tcpConnect needs no loop, as it looks only at whether a connection is
 * accepted or refused. The server tests bind port 0 first and ask for the port they got, so they
 * don't depend on a fixed one being free.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/async/async.h"
#include "platform/http/http.h"
#include "platform/httpd/httpd.h"
#include "platform/httpd/request_reader.h"
#include "support/gtk_test.h"

namespace qv::httpd {
namespace {

using namespace std::chrono_literals;

// A plain TCP connect, to see where the server can be reached; 0 or the errno.
int tcpConnect(const char* address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  // A blocking connect is fine here: the kernel completes the handshake for a listening socket
  // without the server's loop having to run.
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Taken before the socket is closed, since close may overwrite errno.
  const int error = rc == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

http::Response call(const std::string& url, std::string method = "GET") {
  // Accepting every status makes a 404 or 500 come back as a response the tests can inspect,
  // instead of as an error.
  http::Client client({.validateStatus = [](int) { return true; }, .responseType = http::ResponseType::text});
  http::Request r;
  r.method = std::move(method);
  r.path = url;
  return async::runUntil(client.fetch(r));
}

// What a raw client got back for `bytes` sent at once: every byte until the server closed, or
// until the limit when it never did. The server runs on this thread's loop, so the client
// waits by pumping it.
struct RawAnswer {
  std::string text;
  // Stays false when the connection could not be made or the time limit ran out first, so a test
  // can tell a dropped connection from one left open.
  bool closed = false;
  std::string statusLine() const { return text.substr(0, text.find("\r\n")); }
};

RawAnswer rawExchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds limit = 20s) {
  RawAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return answer;
  }
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  std::size_t sent = 0;
  // Each turn sends what the socket takes, then reads what has arrived; returning false lets the
  // loop run the server before the next try. The socket is non-blocking because a blocking call
  // here would stop the server as well.
  test::pumpUntil([&] {
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      // Covers a full send buffer as well as a connection the server has already closed. Reading
      // goes on in both cases, because an early refusal may be waiting while part of the request
      // is still unsent.
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        answer.text.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // EAGAIN means nothing to read yet. Any other error, such as a reset, counts as closed just
      // like an orderly end, and the text received before it is kept.
      if (n == 0 || errno != EAGAIN) answer.closed = true;
      return answer.closed;
    }
  }, limit);
  ::close(fd);
  return answer;
}

RequestReader::Verdict feedAll(RequestReader& reader, std::string_view bytes, bool oneByOne) {
  if (!oneByOne) return reader.feed(bytes);
  for (char c : bytes) {
    // Stops at the first final verdict, so bytes after a refusal or a complete request are not fed
    // in this mode.
    if (reader.feed(std::string_view(&c, 1)) != RequestReader::Verdict::more) break;
  }
  return reader.verdict();
}

TEST(RequestReader, ReadsWhatACallbackSendsAndRefusesWhatIsOverTheLimitsOrAmbiguous) {
  using V = RequestReader::Verdict;
  const std::string big(70 * 1024, 'x');
  // The sizes are hexadecimal: 0x8000 + 0x8001 = 32768 + 32769 = 65537, one byte over the 64 KiB
  // limit. The second chunk's data is left out, so the refusal has to come from its size line
  // alone.
  const std::string chunkedOver = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n8000\r\n" +
                                  std::string(0x8000, 'a') + "\r\n8001\r\n";
  // A refusal of 0 stands for a request that was not refused; the body is compared only for
  // complete requests.
  struct Case {
    std::string name;
    std::string bytes;
    V verdict;
    int refusal = 0;
    std::string body = "";
  };
  // Several cases sit right at a rule. The 65536-byte body is exactly the limit and passes. In "a
  // whole head over 8 KiB" the two fields take 4005 and 4405 bytes, each below 8192, but with the
  // request line and the blank line the head comes to 8428. The oversized single lines have no
  // line end, so they must be refused while still incomplete, and the 2 GiB length is refused with
  // no body sent.
  const std::vector<Case> cases{
      {"a callback", "GET /cb?code=a%20b&state=s%2B1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", V::complete},
      {"bare line ends", "GET /cb HTTP/1.0\nHost: x\n\n", V::complete},
      {"a body by length", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", V::complete, 0, "hello"},
      {"a chunked body", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n1\r\n!\r\n0\r\nT: 1\r\n\r\n",
       V::complete, 0, "hello!"},
      {"a body of the whole limit", "POST /p HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'b'),
       V::complete, 0, std::string(65536, 'b')},
      {"a head cut short", "GET /cb HTTP/1.1\r\nHost: x\r\n", V::more},
      {"a header line over 8 KiB", "GET / HTTP/1.1\r\nX: " + big, V::refused, 431},
      {"a request line over 8 KiB", "GET /" + big, V::refused, 431},
      {"a whole head over 8 KiB", "GET / HTTP/1.1\r\n" + std::string(4000, 'a') + ": 1\r\n" + std::string(4400, 'b') +
                                      ": 2\r\n\r\n", V::refused, 431},
      {"a length over 64 KiB", "POST /p HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n", V::refused, 413},
      {"chunks over 64 KiB", chunkedOver, V::refused, 413},
      {"a length and chunks", "POST /p HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", V::refused, 400},
      {"two lengths", "POST /p HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", V::refused, 400},
      {"a signed length", "POST /p HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", V::refused, 400},
      {"another coding", "POST /p HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", V::refused, 501},
      {"a folded field", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", V::refused, 400},
      {"no version", "GET /\r\n\r\n", V::refused, 400},
      {"another protocol", "GET / SPDY/3\r\n\r\n", V::refused, 400},
      {"a target that is no path", "GET http://x/ HTTP/1.1\r\n\r\n", V::refused, 400},
      {"a NUL in the path", "GET /a%00b HTTP/1.1\r\n\r\n", V::refused, 400},
      {"a control byte in a field", std::string("GET / HTTP/1.1\r\nX: a\x01b\r\n\r\n"), V::refused, 400},
      {"a chunk size that is no number", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", V::refused, 400},
  };
  for (const auto& c : cases) {
    // Whole and byte by byte must give the same result, as TCP may split a request anywhere, even
    // between CR and LF.
    for (bool oneByOne : {false, true}) {
      SCOPED_TRACE(c.name + (oneByOne ? " (byte by byte)" : ""));
      RequestReader reader(Limits{});
      EXPECT_EQ(feedAll(reader, c.bytes, oneByOne), c.verdict);
      EXPECT_EQ(reader.refusal(), c.refusal);
      if (c.verdict == V::complete) {
        EXPECT_EQ(reader.request().body, c.body);
      }
    }
  }

  RequestReader reader(Limits{});
  // One request with many decoding rules: %2F becomes a slash in the path, the fragment is left
  // out of the raw query, and the blanks around the Host value are trimmed. A name without "="
  // gets an empty value, while the malformed %zz drops its parameter from the map but stays in
  // rawQuery.
  ASSERT_EQ(reader.feed("GET /o%2Fa/cb?code=a%20b&state=s%2B1&error=&flag&bad=%zz#frag HTTP/1.1\r\nHost:  127.0.0.1 \r\n\r\n"),
            V::complete);
  const Request& r = reader.request();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/o/a/cb");
  EXPECT_EQ(r.rawQuery, "code=a%20b&state=s%2B1&error=&flag&bad=%zz");
  EXPECT_EQ(r.query, (std::map<std::string, std::string>{{"code", "a b"}, {"state", "s+1"}, {"error", ""}, {"flag", ""}}));
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Host", "127.0.0.1"}}));
}

TEST(LoopbackHttpServer, HandsRequestsToTheHandlerAndAnswersWithIt) {
  auto server = LoopbackHttpServer::bind(0);
  ASSERT_GT(server->port(), 0);
  std::vector<Request> seen;
  int finished = 0;
  server->setHandler([&](const Request& r) {
    seen.push_back(r);
    if (r.path != "/oauth/callback") return Reply{.status = 404};
    return Reply{.status = 200, .body = "<p>done</p>", .onFinished = [&] { ++finished; }};
  });

  const auto ok = call(server->url("/oauth/callback?code=a%20b&state=s%2B1&error="));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.data, "<p>done</p>");
  EXPECT_EQ(ok.headers.get("content-type"), "text/html; charset=utf-8");
  // The client may have its answer before the server has noted the end of the exchange, so the
  // loop is pumped until the callback has run; the next check then expects a single call.
  ASSERT_TRUE(test::pumpUntil([&] { return finished > 0; }));
  EXPECT_EQ(finished, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/oauth/callback");
  EXPECT_EQ(seen[0].query.at("code"), "a b");
  EXPECT_EQ(seen[0].query.at("state"), "s+1");
  EXPECT_EQ(seen[0].query.count("error"), 1u);
  EXPECT_EQ(seen[0].query.at("error"), "");

  // This 404 is the handler's own, a reply without a body, and so must carry no content type. The
  // one after clearHandler below comes from the server itself.
  const auto icon = call(server->url("/favicon.ico"));
  EXPECT_EQ(icon.status, 404);
  EXPECT_TRUE(icon.body.empty());
  EXPECT_FALSE(icon.headers.contains("content-type"));
  EXPECT_EQ(call(server->url("/oauth/callback"), "POST").status, 200);
  EXPECT_EQ(seen.back().method, "POST");

  server->clearHandler();
  EXPECT_EQ(call(server->url("/oauth/callback")).status, 404);
}

TEST(LoopbackHttpServer, AHandlerMayCloseItsOwnServer) {
  auto server = LoopbackHttpServer::bind(0);
  server->setHandler([&](const Request&) {
    // Closes the server while it is still in the middle of this very request, so the code that
    // called the handler has to cope with its connection being dropped before the reply is
    // returned.
    server->close();
    return Reply{.status = 200, .body = "last"};
  });
  http::Client client;
  auto answer = client.get(server->url("/"));
  try {
    (void)async::runUntil(answer);
  } catch (const http::HttpError&) {
    // The close may cut the answer off; what matters is that nothing crashed.
  }
  EXPECT_TRUE(server->isClosed());
  // port() still gives the old number after the close, which is what lets this check that nobody
  // listens there any more.
  EXPECT_EQ(tcpConnect("127.0.0.1", server->port()), ECONNREFUSED);
}

TEST(LoopbackHttpServer, AHandlerThatThrowsGivesAServerErrorNotACrash) {
  auto server = LoopbackHttpServer::bind(0);
  server->setHandler([](const Request&) -> Reply { throw std::runtime_error("handler broke"); });
  std::vector<std::string> uncaught;
  // The exception must take both ways: a 500 to the client and one report to the process-wide
  // handler.
  auto previous = async::setUncaughtErrorHandler([&](std::exception_ptr) { uncaught.push_back("x"); });
  EXPECT_EQ(call(server->url("/")).status, 500);
  // Put back before the test ends, because the replacement refers to the local vector.
  async::setUncaughtErrorHandler(previous);
  EXPECT_EQ(uncaught.size(), 1u);
}

TEST(LoopbackHttpServer, ABusyPortIsRefusedNamingThePort) {
  auto first = LoopbackHttpServer::bind(0);
  const std::uint16_t port = first->port();
  try {
    // The first server is still alive here, which is what keeps the port taken.
    auto second = LoopbackHttpServer::bind(port);
    FAIL() << "a second server bound the same port";
  } catch (const PortBusyError& e) {
    EXPECT_EQ(e.port(), port);
    EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos);
  }

  // Another program's listener, bound without any reuse option, blocks it too.
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the kernel picks one, and getsockname then reads it back into addr.
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  ::getsockname(other, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t taken = ntohs(addr.sin_port);
  EXPECT_THROW(LoopbackHttpServer::bind(taken), PortBusyError);
  ::close(other);
}

TEST(LoopbackHttpServer, ListensOnTheIpv4LoopbackAddressOnly) {
  auto server = LoopbackHttpServer::bind(0);
  server->setHandler([](const Request&) { return Reply{.status = 204}; });
  EXPECT_EQ(server->boundAddress(), "127.0.0.1");
  EXPECT_EQ(tcpConnect("127.0.0.1", server->port()), 0);
  // Another address of this machine does not reach it.
  EXPECT_EQ(tcpConnect("127.0.0.2", server->port()), ECONNREFUSED);
}

TEST(LoopbackHttpServer, CloseDropsConnectionsAndFreesThePortForTheNextAttempt) {
  auto server = LoopbackHttpServer::bind(0);
  const std::uint16_t port = server->port();
  server->setHandler([](const Request&) { return Reply{.status = 200, .body = "ok"}; });
  // A served request leaves a used connection behind, so the second bind below is tried under the
  // conditions of a real restart.
  EXPECT_EQ(call(server->url("/")).status, 200);
  server->close();
  EXPECT_TRUE(server->isClosed());
  EXPECT_EQ(server->boundAddress(), "");
  EXPECT_EQ(tcpConnect("127.0.0.1", port), ECONNREFUSED);
  // The same port binds again at once, although the earlier connection may linger.
  auto next = LoopbackHttpServer::bind(port);
  next->setHandler([](const Request&) { return Reply{.status = 200, .body = "again"}; });
  // The different text proves that the new server answered, not the closed one.
  EXPECT_EQ(call(next->url("/")).data, "again");
}

TEST(LoopbackHttpServer, AnswersARequestOverItsLimitsAndClosesAndDropsASilentClient) {
  // Only the deadline is shortened, to keep the silent clients below quick; the size limits keep
  // their defaults of 8 KiB and 64 KiB, which 9000 and 70000 bytes exceed.
  auto server = LoopbackHttpServer::bind(0, Limits{.deadline = std::chrono::milliseconds(300)});
  int handled = 0;
  server->setHandler([&](const Request&) {
    ++handled;
    return Reply{.status = 200, .body = "ok"};
  });
  const struct {
    std::string name;
    std::string bytes;
    std::string status;
  } cases[] = {
      {"headers over 8 KiB", "GET / HTTP/1.1\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a body over 64 KiB", "POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'b'),
       "HTTP/1.1 413 Content Too Large"},
      {"a request line that is no HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"a request within them", "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = rawExchange(server->port(), c.bytes);
    EXPECT_EQ(answer.statusLine(), c.status);
    EXPECT_NE(answer.text.find("\r\nConnection: close\r\n"), std::string::npos) << answer.text;
    EXPECT_TRUE(answer.closed);
  }
  // Of the four requests only the last is within the limits, so the refused ones never got to the
  // handler.
  EXPECT_EQ(handled, 1);

  // One that sends half a request and then nothing, and one that sends nothing at all: both are
  // dropped at the deadline without an answer.
  for (const std::string partial : {"GET /x HTTP/1.1\r\nHost: 127", ""}) {
    // The client waits up to 20 s, far longer than the 300 ms deadline, so a closed connection
    // here is the server's doing. With the empty string nothing is sent at all, and the time has
    // to count from the accept.
    const auto answer = rawExchange(server->port(), partial);
    EXPECT_TRUE(answer.closed) << "still open: " << partial;
    EXPECT_EQ(answer.text, "");
  }
  // Still serving.
  EXPECT_EQ(call(server->url("/")).status, 200);
}

}  // namespace
}  // namespace qv::httpd
