// Against a real gRPC peer: Debian's v2ray serving its statistics service over h2c on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/async/async.h"
#include "platform/h2/h2.h"

#include "support/v2ray_stats_peer.h"

namespace qv::h2 {
namespace {

using namespace std::chrono_literals;

// The shared v2ray statistics peer, plus a connect that waits until its API listens.
class V2rayPeer : public test::V2rayStatsPeer {
 public:
  // Connects once the API listens; the process needs a moment to start.
  std::shared_ptr<Connection> connectWhenReady() {
    for (int attempt = 0; attempt < 200; ++attempt) {
      try {
        return async::runUntil(Connection::connect({.host = "127.0.0.1", .port = port()}));
      } catch (const SocketError& e) {
        if (e.code() != ECONNREFUSED) throw;
      }
      async::runUntil(async::delay(50ms));
    }
    throw std::runtime_error("v2ray never listened on " + authority());
  }
};

Request grpcCall(const std::string& authority, std::string path, std::string message) {
  std::string frame(5, '\0');
  const auto n = static_cast<std::uint32_t>(message.size());
  frame[1] = static_cast<char>(n >> 24);
  frame[2] = static_cast<char>(n >> 16);
  frame[3] = static_cast<char>(n >> 8);
  frame[4] = static_cast<char>(n);
  frame += message;
  Request r;
  r.authority = authority;
  r.path = std::move(path);
  r.headers = {{"content-type", "application/grpc"}, {"te", "trailers"}};
  r.body = std::move(frame);
  return r;
}

std::optional<std::string> lastField(const Response& r, const std::string& name) {
  std::optional<std::string> found;
  for (const auto* block : {&r.headers, &r.trailers}) {
    for (const auto& h : *block) {
      if (h.name == name) found = h.value;
    }
  }
  return found;
}

TEST(H2AgainstV2ray, UnaryQueryStatsCallsSucceedOnOneKeptConnection) {
  V2rayPeer peer;
  auto conn = peer.connectWhenReady();
  const std::string path = "/v2ray.core.app.stats.command.StatsService/QueryStats";

  for (int call = 0; call < 2; ++call) {
    const Response r = async::runUntil(conn->send(grpcCall(peer.authority(), path, "")));
    EXPECT_EQ(r.status, 200);
    ASSERT_FALSE(r.trailers.empty()) << "grpc-status travels in the trailers of a unary call";
    EXPECT_EQ(lastField(r, "grpc-status"), "0");
    // One uncompressed gRPC frame whose declared length is what follows its prefix; the
    // counters of the "direct" outbound are named in it.
    ASSERT_GE(r.body.size(), 5u);
    EXPECT_EQ(r.body[0], '\0');
    const std::uint32_t declared = (std::uint32_t(std::uint8_t(r.body[1])) << 24) |
                                   (std::uint32_t(std::uint8_t(r.body[2])) << 16) |
                                   (std::uint32_t(std::uint8_t(r.body[3])) << 8) | std::uint8_t(r.body[4]);
    EXPECT_EQ(declared, r.body.size() - 5);
    EXPECT_NE(r.body.find("outbound>>>direct>>>traffic>>>uplink"), std::string::npos);
    EXPECT_TRUE(conn->isOpen());
  }
  async::runUntil(conn->close());
}

TEST(H2AgainstV2ray, UnknownMethodAnswersWithAGrpcStatusNotATransportError) {
  V2rayPeer peer;
  auto conn = peer.connectWhenReady();
  const Response r =
      async::runUntil(conn->send(grpcCall(peer.authority(), "/v2ray.core.app.stats.command.StatsService/Nope", "")));
  EXPECT_EQ(lastField(r, "grpc-status"), "12");  // UNIMPLEMENTED
  EXPECT_TRUE(conn->isOpen());
}

}  // namespace
}  // namespace qv::h2
