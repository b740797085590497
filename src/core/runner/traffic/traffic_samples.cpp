/*
 * Chooses between the runner's live stream and a one-item substitute, so that a caller gets a
 * usable stream in every phase.
 */
#include "core/runner/traffic/traffic_samples.h"

namespace qv {

async::Stream<TrafficSample> singleZeroReading() {
  async::StreamController<TrafficSample> controller;
  // Added before anyone can listen; the controller holds it for the later listener.
  controller.add(zeroTrafficSample(true));
  controller.close();
  return controller.stream();
}

async::Stream<TrafficSample> trafficSamplesFor(ConnectionStatus phase,
                                              const std::optional<async::Stream<TrafficSample>>& runnerSamples) {
  if (phase != ConnectionStatus::connected) return singleZeroReading();
  if (runnerSamples && runnerSamples->valid()) return *runnerSamples;
  return singleZeroReading();
}

}  // namespace qv
