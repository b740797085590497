// The fake core as a real probe core: its mixed inbounds speak SOCKS5, HTTP CONNECT and
// absolute-URL HTTP with accounts, route by inbound tag, and relay only to this machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "support/loopback_server.h"

using namespace std::chrono_literals;

namespace qv {
namespace {

// Binding with port 0 makes the kernel choose an unused port, and getsockname reads the choice
// back. The socket is closed before returning because the core has to bind that number itself.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Runs the fake core as a child process for as long as the object lives. The configuration goes in
// through the child's standard input, so nothing is written to disk.
class FakeCore {
 public:
  explicit FakeCore(const nlohmann::json& config) {
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    pid_ = ::fork();
    // The child closes its copy of the write end, since the pipe reports end of input only once
    // every write end is closed. If exec fails, _exit leaves without running the exit handlers or
    // flushing the buffers inherited from the test process.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      ::execl(QV_FAKE_CORE, QV_FAKE_CORE, "run", "-c", "stdin:", nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    const std::string text = config.dump();
    EXPECT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(in[1]);
  }
  // SIGKILL needs no cooperation from the core, and waitpid then reaps it so that no zombie is
  // left behind.
  ~FakeCore() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Tries up to 1000 times with 10 ms between tries, so it gives up after about 10 seconds. FAIL
  // returns from this function only; the calling test carries on with the failure recorded.
  static void awaitListening(int port) {
    for (int i = 0; i < 1000; ++i) {
      const int fd = test::connectLoopback(port);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "the fake core never listened on " << port;
  }

 private:
  pid_t pid_ = -1;
};

// The innermost extra braces make accounts an array holding one object. The account u with
// password p has to match the Basic value and the SOCKS5 login used in the test below.
nlohmann::json inbound(int i, int port) {
  return {{"tag", "in-" + std::to_string(i)},
          {"listen", "127.0.0.1"},
          {"port", port},
          {"protocol", "mixed"},
          {"settings", {{"auth", "password"}, {"accounts", {{{"user", "u"}, {"pass", "p"}}}}}}};
}

TEST(FakeCoreTraffic, MixedInboundsRelayRouteAndRefuseAsScripted) {
  test::LoopbackServer target;
  target.on("GET", "/generate_204", test::Reply::text(204, ""));
  const int relayPort = freePort();
  const int refusePort = freePort();
  const int blockPort = freePort();
  nlohmann::json config = {
      {"inbounds", {inbound(1, relayPort), inbound(2, refusePort), inbound(3, blockPort)}},
      {"outbounds",
       {{{"tag", "out-1"}, {"protocol", "vless"}, {"streamSettings", {{"sockopt", {{"interface", "lo"}}}}}},
        {{"tag", "out-2"}, {"protocol", "vless"}},
        {{"tag", "block"}, {"protocol", "blackhole"}}}},
      {"routing",
       {{"rules",
         {{{"type", "field"}, {"inboundTag", {"in-1"}}, {"outboundTag", "out-1"}},
          {{"type", "field"}, {"inboundTag", {"in-2"}}, {"outboundTag", "out-2"}},
          {{"type", "field"}, {"network", "tcp,udp"}, {"outboundTag", "block"}}}}}},
      {"fake", {{"traffic", {{"outbounds", {{"out-2", "refuse"}}}}}}}};
  // The constructor returns once the configuration is written, which says nothing about the ports
  // being open, hence the waits that follow.
  FakeCore core(config);
  FakeCore::awaitListening(relayPort);
  FakeCore::awaitListening(blockPort);

  const std::string auth = "Proxy-Authorization: Basic dTpw\r\n";  // u:p
  // Ends after the Host line without the closing blank line, so each request below can add its own
  // headers before finishing.
  const std::string absolute = "GET " + target.url("/generate_204") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // Twelve characters cover "HTTP/1.1 " and the three status digits.
  EXPECT_EQ(test::talkOverLoopback(relayPort, absolute + auth + "Connection: close\r\n\r\n").substr(0, 12), "HTTP/1.1 204");
  // The proxy credentials are meant for the inbound alone and must not be passed on to the target.
  EXPECT_EQ(target.lastRequest().header("Proxy-Authorization"), "");
  EXPECT_EQ(test::talkOverLoopback(relayPort, absolute + "Connection: close\r\n\r\n").substr(0, 12), "HTTP/1.1 407");
  // The account is valid here, so the 502 comes from out-2 being scripted as "refuse" and not from
  // the login.
  EXPECT_EQ(test::talkOverLoopback(refusePort, absolute + auth + "\r\n").substr(0, 12), "HTTP/1.1 502");
  // Nothing the rules name for in-3: the catch-all sends it to the blackhole.
  EXPECT_EQ(test::talkOverLoopback(blockPort, absolute + auth + "\r\n").substr(0, 12), "HTTP/1.1 502");
  // A destination beyond this machine is never dialled.
  EXPECT_EQ(test::talkOverLoopback(relayPort, "CONNECT 192.0.2.1:443 HTTP/1.1\r\n" + auth + "\r\n").substr(0, 12), "HTTP/1.1 502");

  // CONNECT, then the request inside the tunnel.
  const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(target.port()) + " HTTP/1.1\r\n" + auth + "\r\n" +
                             "GET /generate_204 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // The CONNECT and the inner request are sent together, so the answer holds two responses: the
  // proxy's 200 first, then the target's 204 from inside the tunnel.
  const std::string answer = test::talkOverLoopback(relayPort, tunnel);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
  EXPECT_NE(answer.find("HTTP/1.1 204"), std::string::npos) << answer;

  // SOCKS5 with the account.
  std::string socks("\x05\x01\x02", 3);
  // Login message: version 1, then user and password, each preceded by its length. The explicit
  // sizes on these strings keep zero bytes, which would otherwise end the literal early.
  socks += std::string("\x01\x01u\x01p", 5);
  socks += std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
  // The port follows high byte first; 41001, which is 0xA029, would go out as A0 and then 29.
  socks += static_cast<char>(target.port() >> 8);
  socks += static_cast<char>(target.port() & 0xff);
  socks += "GET /generate_204 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string viaSocks = test::talkOverLoopback(relayPort, socks);
  // The reply to the greeting must choose method 2, username and password, the only one offered.
  EXPECT_EQ(viaSocks.substr(0, 2), std::string("\x05\x02", 2));
  EXPECT_NE(viaSocks.find("HTTP/1.1 204"), std::string::npos);
}

// The counterpart to out-1 above, which is bound to lo and does relay. This inbound has no
// accounts, so the request needs no credentials and a 502 cannot stem from a login.
TEST(FakeCoreTraffic, AnOutboundBoundToAMissingInterfaceCannotDial) {
  test::LoopbackServer target;
  target.on("GET", "/generate_204", test::Reply::text(204, ""));
  const int port = freePort();
  nlohmann::json config = {
      {"inbounds", {{{"tag", "in"}, {"listen", "127.0.0.1"}, {"port", port}, {"protocol", "mixed"}}}},
      {"outbounds", {{{"tag", "out"}, {"protocol", "vless"}, {"streamSettings", {{"sockopt", {{"interface", "qv-none0"}}}}}}}},
      {"fake", {{"traffic", nlohmann::json::object()}}}};
  FakeCore core(config);
  FakeCore::awaitListening(port);
  const std::string request = "GET " + target.url("/generate_204") + " HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(test::talkOverLoopback(port, request).substr(0, 12), "HTTP/1.1 502");
  // The status alone would not show that nothing was dialled; a count of zero rules out a fallback
  // to an unbound connection.
  EXPECT_EQ(target.requestCount(), 0u);
}

}  // namespace
}  // namespace qv
