/*
 * Connects the active runner to the state layer: a controller holds it, a notifier mirrors its
 * phase, and a stream provider derives traffic samples from both. Replacing the runner makes the
 * notifier build again and subscribe to the new one. The sample provider checks the phase first
 * and asks for the runner only when it is connected.
 */
#include "core/runner/core_runner_providers.h"

namespace qv {

ConnectionStatus ActiveRunnerPhaseNotifier::build() {
  // A rebuild can follow a change of runner, so the old subscription goes first; otherwise the
  // previous runner could still write its phase here.
  if (subscription_) subscription_->cancel();
  subscription_.reset();
  auto runner = ref().watch(activeCoreRunnerProvider);
  if (!runner) return ConnectionStatus::disconnected;
  std::weak_ptr<CoreRunner> weak = runner;
  subscription_ = runner->statusStream().listen([this, weak](const VpnStatus& status) {
    if (weak.expired() || !mounted()) return;
    setState(status.status);
  });
  ref().onDispose([this] {
    if (subscription_) subscription_->cancel();
    subscription_.reset();
  });
  return runner->status().status;
}

const state::Provider<CoreRunnerFactory> coreRunnerFactoryProvider =
    state::provider([](state::Ref&) -> CoreRunnerFactory {
  return [](CoreKind kind) {
    CoreRunnerDependencies deps;
    deps.kind = kind == CoreKind::xray ? CoreKind::xray : CoreKind::xrayTun;
    return CoreRunner::create(std::move(deps));
  };
});

const state::NotifierProvider<state::StateController<std::shared_ptr<CoreRunner>>> activeCoreRunnerProvider =
    state::stateProvider([](state::Ref&) { return std::shared_ptr<CoreRunner>(); });

const state::NotifierProvider<ActiveRunnerPhaseNotifier> activeRunnerPhaseProvider =
    state::notifierProvider<ActiveRunnerPhaseNotifier>();

const state::StreamProvider<TrafficSample> trafficSamplesProvider = state::streamProvider([](state::Ref& ref) {
  // Only the comparison is selected: it stays false from `preparing` to `starting`, so that step
  // gives no reason to build a new stream.
  const bool connected = ref.watch(activeRunnerPhaseProvider.select(
      [](const ConnectionStatus& phase) { return phase == ConnectionStatus::connected; }));
  if (!connected) return singleZeroReading();
  auto runner = ref.watch(activeCoreRunnerProvider);
  std::optional<async::Stream<TrafficSample>> samples;
  if (runner) samples = runner->sampleStream();
  return trafficSamplesFor(ConnectionStatus::connected, samples);
});

}  // namespace qv
