#pragma once
// The transport half of a latency sweep: how long each location's entry takes to answer
// without the proxy core. TCP protocols get a connect (bound to the physical interface through
// the pinned-dial worker while the tunnel is up), "hysteria2" a QUIC version-negotiation
// exchange over UDP. Every reading carries the entry's host and port and the level transport.
//
//   auto pass = std::make_shared<TransportPass>();
//   pass->locations = entries; pass->entryAddresses = resolved; pass->publish = publishRule;
//   auto running = runTransportPass(pass);
//   co_await running;          // TcpProbeFailure when the machine refused a pinned dial

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "locations/model/location_entry.h"
#include "platform/async/future.h"
#include "probes/egress/egress_interface.h"
#include "probes/pinned_dial/pinned_dial_client.h"
#include "probes/readings/location_reading.h"

namespace qv {

// How long a single probe waits for its dial or its answer.
inline constexpr std::chrono::milliseconds kTransportProbeLimit{3000};
// The most locations a pass measures at once.
inline constexpr std::size_t kTransportPassWorkers = 6;

// A config pass riding along with the transport pass: started first, its hand-off closed once
// the transport workers have ended, awaited before the pass completes.
struct AttachedConfigPass {
  std::function<async::Future<void>()> start;
  std::function<void()> closeHandoff;
};

struct TransportPass {
  // Inputs, prepared by the sweep.
  PinnedDialOperation pinnedDial = qv::pinnedDial;
  std::vector<LocationEntry> locations;
  // Host text to the addresses it resolved to; an absent host is dialled as written.
  std::map<std::string, std::vector<std::string>> entryAddresses;
  std::optional<EgressPin> pinnedAdapter;
  bool tunnelUp = false;
  std::function<bool()> cancelCheck;
  std::optional<AttachedConfigPass> configPass;
  // The sweep's publication rule for one finished location.
  std::function<void(const LocationEntry&, LocationReadingPtr)> publish;

  // State of the running pass.
  std::deque<LocationEntry> queue;
  std::optional<TcpProbeFailure> abortSlot;
  int skippedHysteria2 = 0;
};

// Runs the pass to its end; fails with the TcpProbeFailure that aborted it, else with a worker's
// error, else with the config pass's error.
async::Future<void> runTransportPass(std::shared_ptr<TransportPass> pass);

// True when the sweep's cancel check answers true, is missing or throws.
bool isPassCancelled(const TransportPass& pass);

// One location over all of its addresses at once; the best success, else the telling failure.
async::Future<LocationReadingPtr> probeLocationTransport(LocationEntry entry, std::vector<std::string> addresses,
                                                         std::optional<EgressPin> adapter,
                                                         PinnedDialOperation dial = qv::pinnedDial);

using SingleProbe = std::function<async::Future<LocationReadingPtr>()>;
// Up to three probes of one address: the lowest time of those that answered, or the failure
// once more than `forgiven` failures came before any success.
async::Future<LocationReadingPtr> probeAddressWithRetries(SingleProbe probe, int forgiven);

async::Future<LocationReadingPtr> tcpProbe(LocationEntry entry, std::string address);
// May fail with TcpProbeFailure: the machine itself refused to dial out through the adapter.
async::Future<LocationReadingPtr> pinnedTcpProbe(LocationEntry entry, std::string address, EgressPin adapter,
                                                 PinnedDialOperation dial = qv::pinnedDial);
async::Future<LocationReadingPtr> quicProbe(LocationEntry entry, std::string address);

// The 1200-byte version-negotiation probe with these connection ids.
std::string quicProbeDatagram(const std::array<std::uint8_t, 8>& destinationId,
                              const std::array<std::uint8_t, 8>& sourceId);
// Two lowercase hexadecimal digits per byte.
std::string connectionIdKey(std::string_view bytes);

}  // namespace qv
