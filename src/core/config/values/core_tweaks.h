#pragma once
// The user's advanced settings of the proxy core and their JSON form, stored as compact text
// under settings::coreTweaks. Repair of stored values and the notifier live in
// core/config/core_tweaks_notifier.h.

#include "platform/json/data_class.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class DnsProvider { cloudflare, google, quad9, custom };
std::string_view toString(DnsProvider provider);
std::optional<DnsProvider> dnsProviderFromName(std::string_view name);

enum class NoiseType { rand, str, base64, hex };
std::string_view toString(NoiseType type);
std::optional<NoiseType> noiseTypeFromName(std::string_view name);

struct NoiseEntry {
  NoiseType type = NoiseType::rand;
  std::string packet;
  std::string delay;

  bool operator==(const NoiseEntry&) const = default;
  std::size_t hash() const;
  std::string toString() const;
  nlohmann::ordered_json toJson() const;
};

struct CoreTweaks {
  DnsProvider dnsProvider = DnsProvider::cloudflare;
  std::string customDns;
  bool fragmentEnabled = false;
  std::string fragmentPackets = "tlshello";
  std::string fragmentLength = "100-200";
  std::string fragmentInterval = "10-20";
  std::vector<NoiseEntry> noises;
  bool muxEnabled = false;
  std::int64_t muxConcurrency = 8;
  std::int64_t xudpConcurrency = 16;
  bool keepOriginalDestination = false;
  bool blockTunnelledQuic = false;
  bool memoryLimitEnabled = false;
  std::int64_t memoryLimitMb = 120;

  bool operator==(const CoreTweaks&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// Keys in the stored order (memory limit before the two routing flags).
nlohmann::ordered_json coreTweaksToJson(const CoreTweaks& tweaks);
// Throws qv::json::JsonReadError when a value has the wrong JSON type.
CoreTweaks coreTweaksFromJson(const nlohmann::ordered_json& object);

// The fields an edit replaces; every field left empty keeps the stored value.
struct CoreTweaksChanges {
  std::optional<DnsProvider> dnsProvider;
  std::optional<std::string> customDns;
  std::optional<bool> fragmentEnabled;
  std::optional<std::string> fragmentPackets;
  std::optional<std::string> fragmentLength;
  std::optional<std::string> fragmentInterval;
  std::optional<std::vector<NoiseEntry>> noises;
  std::optional<bool> muxEnabled;
  std::optional<std::int64_t> muxConcurrency;
  std::optional<std::int64_t> xudpConcurrency;
  std::optional<bool> keepOriginalDestination;
  std::optional<bool> blockTunnelledQuic;
  std::optional<bool> memoryLimitEnabled;
  std::optional<std::int64_t> memoryLimitMb;
};
CoreTweaks coreTweaksCopyWith(const CoreTweaks& tweaks, const CoreTweaksChanges& changes);

// The DNS addresses the build derives from the tweaks.
std::string dnsServerAddress(const CoreTweaks& tweaks);
std::string dnsServerIpv4(const CoreTweaks& tweaks);
std::optional<std::string> dnsServerIpv6(const CoreTweaks& tweaks);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::NoiseEntry);
QV_DATA_CLASS_HASH(qv::CoreTweaks);
