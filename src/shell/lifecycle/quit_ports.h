#pragma once
// What the quit needs from the connection controller and the core runner, kept behind small
// interfaces so that the quit does not depend on how the session is run. The application binds
// the real session through quitSessionPortProvider; until then the port stands in with the
// least the quit needs: no controller and no running core.

#include <memory>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

class QuitSessionPort {
 public:
  virtual ~QuitSessionPort() = default;
  // Whether the connection controller has been created; only a created one is marked.
  virtual bool controllerExists() const = 0;
  // Marks the controller quitting (once per controller): it starts no new work, its
  // reconnect, reload and switch timers are cancelled and a start in progress is flagged.
  virtual void markControllerQuitting() = 0;
  // Whether a core runner is active for the running session.
  virtual bool coreActive() const = 0;
  virtual void abortStartIfStarting() = 0;
  virtual async::Future<void> stopCore() = 0;
  // The system proxy's revert step.
  virtual async::Future<void> revertSystemProxy() = 0;
};

// The port when no session runs in this process: nothing to mark, stop or revert.
class IdleQuitSessionPort final : public QuitSessionPort {
 public:
  bool controllerExists() const override { return false; }
  void markControllerQuitting() override {}
  bool coreActive() const override { return false; }
  void abortStartIfStarting() override {}
  async::Future<void> stopCore() override { return async::makeReady(); }
  async::Future<void> revertSystemProxy() override { return async::makeReady(); }
};

extern const state::Provider<std::shared_ptr<QuitSessionPort>> quitSessionPortProvider;

// An asynchronous step that completes at once with nothing.
inline async::Future<void> noOpAsync() { return async::makeReady(); }

}  // namespace qv
