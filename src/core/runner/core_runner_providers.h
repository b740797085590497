#pragma once
// How the rest of the app reaches the core runner: the factory the connection controller makes
// a runner per session with, the runner of the running session, and the traffic readings that
// follow that runner.

#include <functional>
#include <memory>
#include <optional>

#include "connection/errors/connection_status.h"
#include "core/runner/core_runner.h"
#include "core/runner/traffic/traffic_samples.h"
#include "platform/state/state.h"

namespace qv {

using CoreRunnerFactory = std::function<std::shared_ptr<CoreRunner>(CoreKind kind)>;

// Every kind but `xray` gives a desktop child-process runner.
extern const state::Provider<CoreRunnerFactory> coreRunnerFactoryProvider;

// The runner of the running session, or none; the connection controller sets it.
extern const state::NotifierProvider<state::StateController<std::shared_ptr<CoreRunner>>> activeCoreRunnerProvider;

// The phase of the active runner's status, followed through its status stream; disconnected
// without a runner. The connection controller publishes every status its runner publishes, so
// this is the phase the controller shows while a session runs.
class ActiveRunnerPhaseNotifier : public state::Notifier<ConnectionStatus> {
 public:
  ConnectionStatus build() override;

 private:
  std::optional<async::Subscription> subscription_;
};
extern const state::NotifierProvider<ActiveRunnerPhaseNotifier> activeRunnerPhaseProvider;

// The active runner's readings while its session is connected, else one valid zero reading.
extern const state::StreamProvider<TrafficSample> trafficSamplesProvider;

}  // namespace qv
