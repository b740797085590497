// Another local user on the loopback port: this test runs itself again under uid 65534 and
// sends 2 GiB at the server from there, as a body of stated length, as chunks, and as one
// endless header line. The server answers each early and closes, and its memory stays where
// it was.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/async/async.h"
#include "platform/http/http.h"
#include "platform/httpd/httpd.h"
#include "support/gtk_test.h"
#include "support/prerequisites.h"

namespace qv::httpd {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kFlood = 2ull << 30;  // 2 GiB
constexpr const char* kFloodVariable = "QV_HTTPD_FLOOD";

// The process's peak resident memory, in KiB.
long peakResidentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The child's side: sends the head of `kind` and then up to 2 GiB of its body as fast as the
// connection takes it, reading whatever comes back meanwhile; prints the answer's status line
// and how much went out.
int flood(std::uint16_t port, const std::string& kind) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
  std::string head;
  if (kind == "length") {
    head = "POST /oauth/callback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kFlood) + "\r\n\r\n";
  } else if (kind == "chunked") {
    head = "POST /oauth/callback HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  } else {
    head = "GET /oauth/callback HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Flood: ";
  }
  // One chunk of the chunked form is 1 MiB of data with its framing.
  const std::string piece = kind == "chunked" ? "100000\r\n" + std::string(1 << 20, 'z') + "\r\n" : std::string(1 << 20, 'z');
  std::string pending = head;
  std::uint64_t sent = 0;
  std::string answer;
  const auto until = std::chrono::steady_clock::now() + 120s;
  bool open = true;
  while (open && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < kFlood + head.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN)) open = false;
    }
    if (open && (p.revents & POLLOUT)) {
      if (pending.empty()) pending = piece;
      const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::uint64_t>(n);
        pending.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EAGAIN) {
        // Refused: what the server answered before it closed may still be waiting.
        char buffer[4096];
        for (ssize_t r; (r = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(r));
        open = false;
      }
    }
  }
  ::close(fd);
  std::printf("status=%s\nsent=%llu\nuid=%u\n", answer.substr(0, answer.find("\r\n")).c_str(),
              static_cast<unsigned long long>(sent), static_cast<unsigned>(::getuid()));
  return 0;
}

// Runs this test again as uid 65534 in its flooding role; what it printed.
class OtherUser {
 public:
  OtherUser(std::uint16_t port, const std::string& kind) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string role = std::to_string(port) + ":" + kind;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::setenv(kFloodVariable, role.c_str(), 1);
      const std::string filter = "--gtest_filter=" + std::string(testing::UnitTest::GetInstance()->current_test_suite()->name()) +
                                 "." + testing::UnitTest::GetInstance()->current_test_info()->name();
      ::execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self.c_str(), filter.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~OtherUser() {
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Pumps this thread's loop (the server runs on it) until the child is done.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    test::pumpUntil([&] {
      char buffer[512];
      for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) text_.append(buffer, static_cast<std::size_t>(n));
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_.has_value();
    }, limit);
    char buffer[512];
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) text_.append(buffer, static_cast<std::size_t>(n));
    return status_;
  }
  std::string value(const std::string& key) const {
    const auto at = text_.find(key + "=");
    if (at == std::string::npos) return "";
    const auto start = at + key.size() + 1;
    return text_.substr(start, text_.find('\n', start) - start);
  }
  const std::string& text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
  std::optional<int> status_;
};

TEST(LoopbackHttpServerFromAnotherUser, TwoGibibytesAreRefusedEarlyAndCostTheServerNothing) {
  if (const char* role = std::getenv(kFloodVariable)) {
    const std::string text(role);
    const auto colon = text.find(':');
    std::exit(flood(static_cast<std::uint16_t>(std::stoi(text.substr(0, colon))), text.substr(colon + 1)));
  }
  QV_REQUIRE_OR_SKIP(::geteuid() == 0, "root, to act as a second user");
  QV_REQUIRE_OR_SKIP(::access("/usr/bin/setpriv", X_OK) == 0, "setpriv (util-linux)");

  auto server = LoopbackHttpServer::bind(0);
  int handled = 0;
  server->setHandler([&](const Request&) {
    ++handled;
    return Reply{.status = 200, .body = "done"};
  });
  const long before = peakResidentKiB();
  const struct {
    const char* kind;
    const char* status;
  } cases[] = {
      {"length", "HTTP/1.1 413 Content Too Large"},
      {"chunked", "HTTP/1.1 413 Content Too Large"},
      {"header", "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    OtherUser other(server->port(), c.kind);
    ASSERT_EQ(other.wait(180s), std::optional<int>(0)) << other.text();
    EXPECT_EQ(other.value("uid"), "65534");
    EXPECT_EQ(other.value("status"), c.status) << other.text();
    // Refused long before the end: what went out is what the socket buffers took meanwhile.
    EXPECT_LT(std::stoull("0" + other.value("sent")), kFlood / 4) << other.text();
  }
  EXPECT_EQ(handled, 0);
  // A few buffers at most, nowhere near the 2 GiB each client offered.
  EXPECT_LT(peakResidentKiB() - before, 64 * 1024) << "peak before " << before << " KiB";

  // The callback a browser then sends is answered as ever.
  http::Client client({.validateStatus = [](int) { return true; }, .responseType = http::ResponseType::text});
  auto fetching = client.get(server->url("/oauth/callback?state=s"));
  EXPECT_EQ(async::runUntil(fetching, 20s).status, 200);
  EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace qv::httpd
