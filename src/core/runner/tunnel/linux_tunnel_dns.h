#pragma once
// The tunnel's resolver handed to systemd-resolved for the TUN link, and taken back.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runner/tunnel/tunnel_host.h"
#include "platform/async/future.h"
#include "platform/process/process.h"

namespace qv {

inline constexpr const char* kTunnelLinkName = "quorvane-tun";

// resolvectl was killed at its limit.
class ResolvectlTimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One per core runner. Never throws to its callers except runResolvectl's time-out; every
// failure is logged under "linux-dns" and recorded in the run's state.
class LinuxTunnelDns : public std::enable_shared_from_this<LinuxTunnelDns> {
 public:
  static std::shared_ptr<LinuxTunnelDns> create(TunnelHost host = {});

  // "--no-ask-password" goes first unless this run learnt the installed resolvectl lacks it.
  // None when resolvectl cannot be started; ResolvectlTimeoutError when killed at its limit.
  async::Future<std::optional<process::RunOutcome>> runResolvectl(std::vector<std::string> args);
  async::Future<bool> publishResolver(std::string server);
  async::Future<bool> publishWithOutcome(std::string server, bool revertOnFailure = true);
  // Whether the link's DNS lists `server`; none when the query failed.
  async::Future<std::optional<bool>> linkDnsHas(std::string server);
  // Without a link: the published one, and nothing when none was published.
  async::Future<void> revertTunnelDns(std::optional<std::string> link = std::nullopt);

  const std::optional<std::string>& publishedLink() const { return publishedLink_; }
  bool revertOnFailure() const { return revertOnFailure_; }
  const TunnelHost& host() const { return host_; }

 private:
  explicit LinuxTunnelDns(TunnelHost host) : host_(std::move(host)) {}
  async::Future<void> rollBack(int applied);

  TunnelHost host_;
  std::optional<std::string> publishedLink_;
  bool revertOnFailure_ = true;
};

// Logs the refusal of polkit once per run.
void warnPolkitRefusalOnce();

}  // namespace qv
