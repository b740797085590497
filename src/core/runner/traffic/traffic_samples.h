#pragma once
// The stream of traffic readings that the home screen's card and the failover watcher follow.

#include <optional>

#include "connection/errors/connection_status.h"
#include "core/runner/traffic/traffic_sample.h"
#include "platform/async/stream.h"

namespace qv {

// What the samples provider hands out for the controller's phase and the active runner's
// sample stream: the runner's broadcast stream while connected with a runner (a late listener
// sees the next reading, not earlier ones), otherwise a stream of exactly one valid zero
// reading. `reconnecting` counts as not connected.
async::Stream<TrafficSample> trafficSamplesFor(ConnectionStatus phase,
                                              const std::optional<async::Stream<TrafficSample>>& runnerSamples);

// A stream holding one valid zero reading, then done.
async::Stream<TrafficSample> singleZeroReading();

}  // namespace qv
