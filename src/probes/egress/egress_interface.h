#pragma once
// Where probes leave the machine when they must bypass the tunnel: the physical egress
// interface, found from the IPv4 default routes and remembered for a minute, and the one
// question the session health probe asks of it: does the physical network still reach the
// internet?
//
//   auto memo = container.read(egressInterfaceMemoProvider);
//   auto picking = memo->egressPin();
//   if (const std::optional<EgressPin> pin = co_await picking) bindTo(pin->name);
//   auto probing = probePhysicalLink([memo] { return memo->egressPin(); });
//   const std::optional<bool> up = co_await probing;   // none: not measured

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "probes/pinned_dial/pinned_dial_client.h"

namespace qv {

struct EgressPin {
  int index = 0;     // the operating system's interface index
  std::string name;  // the interface the dials bind to
  bool operator==(const EgressPin&) const = default;
};

// An interface that carries an IPv4 address.
struct Ipv4Interface {
  std::string name;
  int index = 0;
  bool operator==(const Ipv4Interface&) const = default;
};

// The machine's interfaces with an IPv4 address, with their indexes; throws when the list
// cannot be read.
std::vector<Ipv4Interface> listIpv4Interfaces();

// What the pick reads of the machine.
struct EgressSources {
  // The device of the lowest-metric IPv4 default route outside the excluded names.
  std::function<async::Future<std::optional<std::string>>(std::set<std::string> excluded)> defaultRouteDevice;
  std::function<std::vector<Ipv4Interface>()> interfaces;
};
// `ip -4 route show default` and the interface list of this machine.
EgressSources systemEgressSources();

// Never picked: this application's own TUN device and the other known one.
const std::set<std::string>& excludedEgressInterfaces();

class EgressInterfaceMemo {
 public:
  // How long a pick is reused.
  static constexpr std::chrono::seconds kReuse{60};

  explicit EgressInterfaceMemo(EgressSources sources = systemEgressSources());

  // The remembered pick while it is younger than 60 s (monotonic time, `now` by default the
  // current clock's), else a fresh one, which is remembered. None when no default route
  // leaves outside the excluded names or its device has no IPv4 address; a failed pick keeps
  // what was remembered. Never fails: an error is counted as "egress pin" and gives none.
  async::Future<std::optional<EgressPin>> egressPin(std::optional<async::MonoTime> now = std::nullopt);
  // Forgets the pick (the network changed).
  void resetMemo();

  const std::optional<EgressPin>& picked() const { return picked_; }
  const std::optional<async::MonoTime>& takenAt() const { return takenAt_; }

 private:
  EgressSources sources_;
  std::optional<EgressPin> picked_;
  std::optional<async::MonoTime> takenAt_;
};

// The application's one memo, empty until its first pick.
extern const state::Provider<std::shared_ptr<EgressInterfaceMemo>> egressInterfaceMemoProvider;

// The public resolvers' addresses, port 443, plain TCP connects with nothing sent.
struct PhysicalLinkTarget {
  std::string host;
  int port = 443;
};
const std::vector<PhysicalLinkTarget>& physicalLinkTargets();

using EgressPinOperation = std::function<async::Future<std::optional<EgressPin>>()>;

// Both targets dialled at once through the pin, 3 s each: true when one connected; false when
// none did and at least one met a definite answer of the network (blocked, address not
// available, unreachable, timed out, refused); none when nothing could be pinned, every dial
// ended failed or unsupported, or anything went wrong. Never fails.
async::Future<std::optional<bool>> probePhysicalLink(EgressPinOperation pin,
                                                     std::vector<PhysicalLinkTarget> targets = physicalLinkTargets(),
                                                     PinnedDialOperation dial = pinnedDial);

}  // namespace qv
