/*
 * Runs a v2ray child process for the life of the object: a port is picked first, written into a
 * JSON configuration, and piped to the child. The constructor does not wait for the child to
 * listen, so a client has to allow for a refused connection at first.
 */
#include "support/v2ray_stats_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qv::test {

std::uint16_t freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("no socket for a free port");
  // Zeroing leaves sin_port at 0, which makes bind pick a free port; getsockname then writes the
  // chosen number back into the same struct, in network byte order.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Both results go into one flag so that the socket is closed before a failure throws.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("no free loopback port");
  return ntohs(addr.sin_port);
}

V2rayStatsPeer::V2rayStatsPeer() : port_(freeLoopbackPort()) {
  // The routing rule sends what arrives on the "api" inbound to the API service; without it the
  // traffic would go to "direct", the default outbound.
  const std::string config = R"({"log":{"loglevel":"none"},"stats":{},
      "api":{"tag":"api","services":["StatsService"]},
      "policy":{"system":{"statsOutboundUplink":true,"statsOutboundDownlink":true}},
      "inbounds":[{"tag":"api","listen":"127.0.0.1","port":)" +
                             std::to_string(port_) + R"(,"protocol":"dokodemo-door",
        "settings":{"address":"127.0.0.1"}}],
      "outbounds":[{"tag":"direct","protocol":"freedom"}],
      "routing":{"rules":[{"type":"field","inboundTag":["api"],"outboundTag":"api"}]}})";
  GError* error = nullptr;
  process_ = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                            G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                            G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                              &error, "/usr/bin/v2ray", "-config", "stdin:", nullptr);
  if (!process_) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot start v2ray: " + text);
  }
  // It reads its configuration until end of input, so the pipe is closed right away.
  GOutputStream* in = g_subprocess_get_stdin_pipe(process_);
  g_output_stream_write_all(in, config.data(), config.size(), nullptr, nullptr, nullptr);
  g_output_stream_close(in, nullptr, nullptr);
}

V2rayStatsPeer::~V2rayStatsPeer() {
  // The wait after the kill reaps the child, so its port is no longer held by it when the
  // destructor returns.
  g_subprocess_force_exit(process_);
  g_subprocess_wait(process_, nullptr, nullptr);
  g_object_unref(process_);
}

}  // namespace qv::test
