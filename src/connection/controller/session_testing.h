#pragma once
// Test-only: a controller brought to the session a test needs without a core and without the
// connect pipeline, through the same commands the pipeline's steps and a runner's statuses give
// it. A session can only show what its state is: one that shows connected holds a runner (one
// that never starts a core), and an idle one never shows connected.
//
//   test::SessionDriver::remember(controller, subscription, "Amsterdam");
//   test::SessionDriver::show(controller, ConnectionStatus::connected, "Oslo");
//   test::SessionDriver::show(controller, ConnectionStatus::error, std::nullopt, VpnErrorCode::connectFailed);

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "connection/controller/connection_controller.h"
#include "core/runner/core_runner.h"
#include "platform/async/clock.h"

namespace qv::test {

struct SessionDriver {
  // The session of `subscription` (none: a session with nothing to rebuild it from), asked
  // for at `requested`, as a connect leaves it.
  static void remember(ConnectionController& c, std::optional<Subscription> subscription,
                       std::optional<std::string> requested = std::nullopt) {
    c.memo_.subscription = std::move(subscription);
    c.memo_.requestedLocation = std::move(requested);
  }

  // Whether the user (or the quit) stopped the session.
  static void setStoppedByUser(ConnectionController& c, bool stopped) { c.userStopped_ = stopped; }

  // The controller shows `phase` at `location`; an error phase ends on `code`. From a running
  // session it goes the short way, as the session would: connected to reconnecting is a reload
  // of the same session, and back.
  static void show(ConnectionController& c, ConnectionStatus phase, std::optional<std::string> location = std::nullopt,
                   VpnErrorCode code = VpnErrorCode::connectFailed) {
    const auto& state = c.session_;
    switch (phase) {
      case ConnectionStatus::disconnected:
        c.step(command::TornDown{});
        break;
      case ConnectionStatus::error:
        c.step(command::ConnectFailed{c.newLaunch(), VpnError{code, "set by the test"}, true});
        break;
      case ConnectionStatus::preparing:
        c.step(command::BeginConnect{c.newLaunch()});
        break;
      case ConnectionStatus::starting:
        c.step(command::BeginConnect{c.newLaunch()});
        c.step(command::CoreSwapped{CoreRunner::create()});
        c.step(command::CoreStatus{kDisconnectedStatus.withPhase(ConnectionStatus::starting)});
        break;
      case ConnectionStatus::connected:
        if (std::holds_alternative<session::Connected>(state)) break;
        if (!std::holds_alternative<session::Reconnecting>(state)) {
          c.step(command::BeginConnect{c.newLaunch()});
          c.step(command::CoreSwapped{CoreRunner::create()});
        }
        c.step(command::CoreStatus{connectedAt(location)});
        break;
      case ConnectionStatus::reconnecting:
        if (std::holds_alternative<session::Reconnecting>(state)) break;
        show(c, ConnectionStatus::connected, location);
        c.step(command::Reload{});
        break;
      case ConnectionStatus::stopping:
        if (std::holds_alternative<session::Stopping>(state)) break;
        if (!runnerOf(state)) show(c, ConnectionStatus::connected, location);
        c.step(command::Stop{});
        break;
    }
    if (c.state().location != location) c.step(command::LocationSwitch{location});
  }

 private:
  static VpnStatus connectedAt(std::optional<std::string> location) {
    VpnStatus up;
    up.status = ConnectionStatus::connected;
    up.location = std::move(location);
    up.connectedSince = async::currentClock().now();
    return up;
  }
};

}  // namespace qv::test
