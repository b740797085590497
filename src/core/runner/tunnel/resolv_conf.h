#pragma once
// Whether programs on this host ask systemd-resolved (where the tunnel's resolver is
// published) or the servers listed in /etc/resolv.conf directly.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/runner/tunnel/linux_network_state.h"

namespace qv {

struct ResolvConfRead {
  std::optional<std::string> text;          // none when the file cannot be read
  std::optional<std::string> resolvedPath;  // the path with symbolic links resolved, or none
  bool operator==(const ResolvConfRead&) const = default;
};

struct ResolvConfVerdict {
  ResolvConfMode mode = ResolvConfMode::unknown;
  // For a foreign file: whether every server it lists is public; none otherwise.
  std::optional<bool> allPublic;
  bool operator==(const ResolvConfVerdict&) const = default;
};

ResolvConfRead readResolvConf(const std::filesystem::path& path = "/etc/resolv.conf");
ResolvConfVerdict classifyResolvConf(const ResolvConfRead& read);
// A nameserver that is reached through the tunnel: no zone, an IP address, not loopback,
// link-local, multicast, private, shared or reserved.
bool isPublicNameserver(std::string_view server);

struct ResolvConfCheck {
  ResolvConfMode mode = ResolvConfMode::unknown;
  ResolvConfRead read;
};
// Reads and classifies the file and stores the verdict in the run's state.
ResolvConfCheck checkResolvConf(const std::filesystem::path& path = "/etc/resolv.conf");

}  // namespace qv
