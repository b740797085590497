#pragma once
// What the connect at launch needs of the connection controller: one pass of runAutoConnect.
// The connection controller binds autoConnectPortProvider when it lands; until then a pass
// logs that it was skipped, since there is nothing in this build that could connect.

#include <memory>
#include <string_view>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

inline constexpr std::string_view kAutoConnectSkipPrefix = "auto-connect skipped: ";

class AutoConnectPort {
 public:
  virtual ~AutoConnectPort() = default;
  // One connect-at-launch pass (single-flight in the controller).
  virtual async::Future<void> runAutoConnect() = 0;
};

class NoControllerAutoConnect final : public AutoConnectPort {
 public:
  async::Future<void> runAutoConnect() override;
};

inline const auto autoConnectPortProvider = state::provider(
    [](state::Ref&) -> std::shared_ptr<AutoConnectPort> { return std::make_shared<NoControllerAutoConnect>(); });

}  // namespace qv
