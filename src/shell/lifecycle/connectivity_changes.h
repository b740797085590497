#pragma once
// The kinds of network connection the machine has, as NetworkManager's active connections show
// them on the system bus: read at start and again whenever NetworkManager announces a change,
// delivered only when the list differs from the last one.
//
//   auto sub = watchConnectivityChanges().listen([](const ConnectionKinds& kinds) { ... });
//
// Only signals sent by the current owner of NetworkManager's bus name cause a read, and the
// list is always read back from that owner, so another client of the bus cannot fake a change.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/stream.h"
#include "platform/state/state.h"

namespace qv {

// In declaration order; a list holds each kind once, in this order.
enum class ConnectionKind { none, bluetooth, wifi, ethernet, mobile, vpn, other };
using ConnectionKinds = std::vector<ConnectionKind>;

std::string_view toString(ConnectionKind kind);
// "[wifi, ethernet]".
std::string connectionKindsText(const ConnectionKinds& kinds);
// Some kind in the list is neither none nor Bluetooth.
bool isUsableNetwork(const ConnectionKinds& kinds);

// The kind of one NetworkManager connection type ("802-11-wireless", "gsm", …); none for the
// loopback connection, which is no network.
std::optional<ConnectionKind> connectionKindOfType(std::string_view nmType);
// The sorted list of the activated connections' kinds ({type, state} pairs as NetworkManager
// reports them); no activated connection gives {none}.
ConnectionKinds connectionKindsOf(const std::vector<std::pair<std::string, std::int64_t>>& activeConnections);

struct ConnectivityWatchOptions {
  // A private connection to this bus address; none: the system bus.
  std::optional<std::string> busAddress;
  // Each signal of NetworkManager's owner that leads to a read, with its sender (for tests).
  std::function<void(const std::string& sender)> onAcceptedSignal;
};

// The current list first (once NetworkManager answers), then each change. Without a bus or
// without NetworkManager nothing is delivered.
async::Stream<ConnectionKinds> watchConnectivityChanges(ConnectivityWatchOptions options = {});

// Makes a fresh stream of the system's connectivity changes for each subscriber.
using ConnectivitySource = std::function<async::Stream<ConnectionKinds>()>;
extern const state::Provider<ConnectivitySource> connectivityChangesProvider;

}  // namespace qv
