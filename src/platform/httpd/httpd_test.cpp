#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/async/async.h"
#include "platform/http/http.h"
#include "platform/httpd/httpd.h"
#include "platform/soup/soup_library.h"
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
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int error = rc == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

http::Response call(const std::string& url, std::string method = "GET") {
  http::Client client({.validateStatus = [](int) { return true; }, .responseType = http::ResponseType::text});
  http::Request r;
  r.method = std::move(method);
  r.path = url;
  return async::runUntil(client.fetch(r));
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
  ASSERT_TRUE(test::pumpUntil([&] { return finished > 0; }));
  EXPECT_EQ(finished, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/oauth/callback");
  EXPECT_EQ(seen[0].query.at("code"), "a b");
  EXPECT_EQ(seen[0].query.at("state"), "s+1");
  EXPECT_EQ(seen[0].query.count("error"), 1u);
  EXPECT_EQ(seen[0].query.at("error"), "");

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
  EXPECT_EQ(tcpConnect("127.0.0.1", server->port()), ECONNREFUSED);
}

TEST(LoopbackHttpServer, AHandlerThatThrowsGivesAServerErrorNotACrash) {
  auto server = LoopbackHttpServer::bind(0);
  server->setHandler([](const Request&) -> Reply { throw std::runtime_error("handler broke"); });
  std::vector<std::string> uncaught;
  auto previous = async::setUncaughtErrorHandler([&](std::exception_ptr) { uncaught.push_back("x"); });
  EXPECT_EQ(call(server->url("/")).status, 500);
  async::setUncaughtErrorHandler(previous);
  EXPECT_EQ(uncaught.size(), 1u);
}

TEST(LoopbackHttpServer, WithoutItsLibraryBindIsABindErrorNamingItAndTakesNoPort) {
  auto probe = LoopbackHttpServer::bind(0);
  const std::uint16_t port = probe->port();
  probe->close();
  for (const char* soname : {"libqv-no-such-soup.so.0", "libc.so.6"}) {
    soup::SoupLibrary missing(soname);
    soup::SoupLibraryOverride in(missing);
    try {
      (void)LoopbackHttpServer::bind(port);
      FAIL() << "bound without " << soname;
    } catch (const BindError& e) {
      EXPECT_NE(std::string(e.what()).find(soname), std::string::npos) << e.what();
    }
    EXPECT_EQ(tcpConnect("127.0.0.1", port), ECONNREFUSED);
  }
  auto server = LoopbackHttpServer::bind(0);
  EXPECT_TRUE(server->url().rfind("http://127.0.0.1:", 0) == 0);
}

TEST(LoopbackHttpServer, ABusyPortIsRefusedNamingThePort) {
  auto first = LoopbackHttpServer::bind(0);
  const std::uint16_t port = first->port();
  try {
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
  EXPECT_EQ(call(server->url("/")).status, 200);
  server->close();
  EXPECT_TRUE(server->isClosed());
  EXPECT_EQ(server->boundAddress(), "");
  EXPECT_EQ(tcpConnect("127.0.0.1", port), ECONNREFUSED);
  // The same port binds again at once, although the earlier connection may linger.
  auto next = LoopbackHttpServer::bind(port);
  next->setHandler([](const Request&) { return Reply{.status = 200, .body = "again"}; });
  EXPECT_EQ(call(next->url("/")).data, "again");
}

}  // namespace
}  // namespace qv::httpd
