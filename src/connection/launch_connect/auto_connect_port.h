#pragma once
// What the start-up asks of the connect at launch: a run each time an active subscription
// becomes current while signed in (or as a guest), until the connect at launch says it is done
// for this launch.

#include <memory>
#include <string_view>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

inline constexpr std::string_view kAutoConnectSkipPrefix = "auto-connect skipped: ";

class AutoConnectPort {
 public:
  virtual ~AutoConnectPort() = default;
  // One run of the connect at launch (single flight).
  virtual async::Future<void> runAutoConnect() = 0;
  // Nothing more is to be done in this launch: the start-up side stops listening.
  virtual bool autoConnectDone() const { return false; }
};

// The connect at launch of the application (launch_auto_connect.h).
std::shared_ptr<AutoConnectPort> makeLaunchAutoConnect(state::Ref& ref);
extern const state::Provider<std::shared_ptr<AutoConnectPort>> autoConnectPortProvider;

// The session is signed in or a guest one.
bool isSignedInOrGuest(state::ProviderContainer& container);

// "auto-connect skipped: <reason>" at info under "vpn".
void logAutoConnectSkipped(std::string_view reason);

}  // namespace qv
