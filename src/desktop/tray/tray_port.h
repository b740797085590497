#pragma once
// What the start-up needs of the tray controller: whether its icon came up. The tray
// controller binds trayPortProvider when it lands; until then the port reports the icon ready
// at once, so whether a hidden start hides the window rests on the desktop's tray host alone.

#include <memory>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

class TrayPort {
 public:
  virtual ~TrayPort() = default;
  // Completes with true once the icon is registered with the desktop (the icon readiness).
  virtual async::Future<bool> iconReady() = 0;
};

class NoTrayControllerPort final : public TrayPort {
 public:
  async::Future<bool> iconReady() override { return async::makeReady(true); }
};

inline const auto trayPortProvider =
    state::provider([](state::Ref&) -> std::shared_ptr<TrayPort> { return std::make_shared<NoTrayControllerPort>(); });

}  // namespace qv
