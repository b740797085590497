#pragma once
// Debian's v2ray as a real gRPC peer: only its API inbound with the statistics service, on a
// free loopback port, its configuration handed over on standard input.

#include <gio/gio.h>

#include <cstdint>
#include <string>

namespace qv::test {

// A loopback port that was free a moment ago (bound, read back, released).
std::uint16_t freeLoopbackPort();

class V2rayStatsPeer {
 public:
  V2rayStatsPeer();
  ~V2rayStatsPeer();
  V2rayStatsPeer(const V2rayStatsPeer&) = delete;
  V2rayStatsPeer& operator=(const V2rayStatsPeer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::uint16_t port_;
  GSubprocess* process_ = nullptr;
};

}  // namespace qv::test
