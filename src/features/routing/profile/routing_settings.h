#pragma once
// The settings store the routing profile and its per-subscription memory keep their keys in.
// The start-up overrides this provider with the application's settings store; until it does,
// reading it fails, which the store reports as an unavailable settings store. A start that went
// on without the store fails it with prefs::PrefsStillLoading until the store has been read.

#include "platform/prefs/prefs.h"
#include "platform/state/state.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

extern const state::Provider<std::shared_ptr<prefs::PrefsStore>> routingSettingsStoreProvider;

// The settings store did not take a write (the file could not be replaced).
class RoutingSettingsWriteError : public std::runtime_error {
 public:
  explicit RoutingSettingsWriteError(std::string_view key)
      : std::runtime_error("RoutingSettingsWriteError: the settings store did not take " + std::string(key)) {}
};

}  // namespace qv
