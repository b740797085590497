#pragma once
// The kill switch controller's access to the privileged helper: the query, the arm or lift, and
// whether the helper's service is stopped. The default forwards to the application-wide helper
// client, which on this platform never answers.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/kill_switch/kill_switch_state.h"
#include "core/runner/tunnel/helper_client.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

class KillSwitchHelperPort {
 public:
  virtual ~KillSwitchHelperPort() = default;
  virtual async::Future<std::optional<KillSwitchReply>> queryKillSwitch() = 0;
  // An arm (on, with the tunnel addresses) or a lift.
  virtual async::Future<std::optional<KillSwitchReply>> setKillSwitch(bool on, std::vector<std::string> tun) = 0;
  virtual async::Future<bool> isHelperServiceStopped() = 0;
};

// The application-wide helper client.
std::shared_ptr<HelperClient> applicationHelperClient();

class HelperClientKillSwitchPort final : public KillSwitchHelperPort {
 public:
  explicit HelperClientKillSwitchPort(std::shared_ptr<HelperClient> client) : client_(std::move(client)) {}
  async::Future<std::optional<KillSwitchReply>> queryKillSwitch() override;
  // Logs the helper's refusal under "helper", except an arm whose reply carries an error (the
  // controller logs that one itself).
  async::Future<std::optional<KillSwitchReply>> setKillSwitch(bool on, std::vector<std::string> tun) override;
  // The helper service's state is stopped or missing.
  async::Future<bool> isHelperServiceStopped() override;

 private:
  std::shared_ptr<HelperClient> client_;
};

extern const state::Provider<std::shared_ptr<KillSwitchHelperPort>> killSwitchHelperPortProvider;

}  // namespace qv
