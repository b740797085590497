#pragma once
// The subscription to use by itself on Wi-Fi and on mobile data (the list's networkPlan entries).
// Nothing in this client writes these keys; the home header reads them, and signing out removes
// them.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/json/data_class.h"
#include "platform/json/field_hash.h"
#include "platform/state/state.h"

namespace qv {

struct NetworkPlanSettings {
  bool enabled = false;
  std::optional<std::int64_t> wifi;      // a subscription id
  std::optional<std::int64_t> cellular;  // a subscription id
  bool operator==(const NetworkPlanSettings&) const = default;
  std::size_t hash() const { return hashOfFields(enabled, wifi, cellular); }
  // "NetworkPlanSettings(enabled: true, wifi: 3, cellular: null)"
  std::string toString() const {
    return DataString("NetworkPlanSettings").field("enabled", enabled).field("wifi", wifi).field("cellular", cellular).str();
  }
};

class NetworkPlanSettingsNotifier final : public state::AsyncNotifier<NetworkPlanSettings> {
 public:
  // Absent keys read as off and none; a value of another type fails the load.
  async::Future<NetworkPlanSettings> build() override;
};

extern const state::AsyncNotifierProvider<NetworkPlanSettingsNotifier> networkPlanSettingsProvider;

}  // namespace qv
