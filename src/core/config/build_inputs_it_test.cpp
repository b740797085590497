// The local proxy port across a reconnect, with the fake core as the real core stand-in: a
// session carries a request through the core's mixed inbound and ends, which leaves that
// connection in TIME-WAIT on the port; the next session's port check keeps the port, and the
// next core serves on it. A port that another program listens on still moves.
#include "core/config/build_inputs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/log/app_log.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Connections of 127.0.0.1:<port> in TIME-WAIT, as the kernel lists them.
int timeWaitsOn(std::int64_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int count = 0;
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04llX", static_cast<unsigned long long>(port));
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "06") ++count;
  }
  return count;
}

// One session's core: the fake core with one mixed inbound on the port, relaying to this machine.
class CoreSession {
 public:
  explicit CoreSession(std::int64_t port) {
    const nlohmann::json config = {
        {"inbounds", {{{"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"port", port}, {"protocol", "mixed"}}}},
        {"outbounds", {{{"tag", "proxy"}, {"protocol", "vless"}}}},
        {"routing", {{"rules", {{{"type", "field"}, {"inboundTag", {"mixed-in"}}, {"outboundTag", "proxy"}}}}}},
        {"fake", {{"traffic", nlohmann::json::object()}}}};
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      ::execl(QV_FAKE_CORE, QV_FAKE_CORE, "run", "-c", "stdin:", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    const std::string text = config.dump();
    EXPECT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(in[1]);
    listening_ = test::waitUntil([port] {
      const int fd = test::connectLoopback(static_cast<int>(port));
      if (fd >= 0) ::close(fd);
      return fd >= 0;
    }, 20s);
  }
  ~CoreSession() { stop(); }
  bool listening() const { return listening_; }
  // Disconnect: the core is told to end, as the runner does, and reaped.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

TEST(ProxyPortAcrossAReconnect, ConnectionsInTimeWaitDoNotMoveThePortAListenerDoes) {
  resetAppLogForTests();
  test::LoopbackServer target;
  target.on("GET", "/generate_204", test::Reply::text(204, ""));
  const std::string request =
      "GET " + target.url("/generate_204") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::int64_t port = freeLoopbackPort();

  {
    CoreSession first(port);
    ASSERT_TRUE(first.listening());
    EXPECT_EQ(test::talkOverLoopback(static_cast<int>(port), request).substr(0, 12), "HTTP/1.1 204");
  }
  // Within the minute after the disconnect: the core's side of that request lingers.
  ASSERT_GT(timeWaitsOn(port), 0) << "no connection in TIME-WAIT on " << port;

  EXPECT_EQ(checkProxyPort(port, false), port);
  for (const auto& line : appLogLinesSnapshot()) EXPECT_EQ(line.message.find("is taken"), std::string::npos) << line.message;
  CoreSession second(port);
  ASSERT_TRUE(second.listening()) << "the next core could not bind the port the check kept";
  EXPECT_EQ(test::talkOverLoopback(static_cast<int>(port), request).substr(0, 12), "HTTP/1.1 204");

  // While a core listens there (another client, bound as cores bind), the port moves.
  const auto moved = checkProxyPort(port, false);
  EXPECT_NE(moved, port);
  const auto lines = appLogLinesSnapshot();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().message.find(fmt::format("proxy port {} is taken (another client?)", port)), std::string::npos)
      << lines.back().message;
}

}  // namespace
}  // namespace qv
