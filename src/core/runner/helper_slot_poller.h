#pragma once
// Asks the helper service, about once a second while the core's API is awaited, whether the
// core it runs has already exited. No helper answers on this platform, so it stays idle.

#include <memory>
#include <optional>

#include "core/runner/tunnel/helper_client.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace qv {

class HelperSlotPoller {
 public:
  explicit HelperSlotPoller(std::shared_ptr<HelperClient> client, async::Clock& clock = async::currentClock());

  // Asks at most once a second and stops after three failures in a row; `force` ignores those
  // limits (the start's last question before admitting a core without statistics) but never
  // asks again once an exit report is held.
  async::Future<void> poll(bool force = false);

  const std::optional<HelperSlotStatus>& exitReport() const { return exitReport_; }
  int failures() const { return failures_; }
  bool polling() const { return polling_; }

 private:
  std::shared_ptr<HelperClient> client_;
  async::Clock* clock_;
  async::MonoTime watch_;
  bool polling_ = false;
  int failures_ = 0;
  std::optional<HelperSlotStatus> exitReport_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
