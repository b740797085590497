#pragma once
// What the core runner needs to start one session's core: the rendered configuration and
// every value of the build that the runner, the statistics reader and the output observer use.
#include "core/config/build_inputs.h"
#include "locations/model/location_entry.h"
#include "platform/json/data_class.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// `xrayTun` is the desktop child process; `xray` is the in-service core of the mobile platform.
enum class CoreKind { xray, xrayTun };
// "xray-tun" / "xray": the kind as config file names and log lines write it.
std::string_view coreKindText(CoreKind kind);

struct CoreApiTcpAddress {
  std::string host = "127.0.0.1";
  std::int64_t port = 0;
  // The host is always the loopback address: the port alone tells two addresses apart.
  bool operator==(const CoreApiTcpAddress& other) const { return port == other.port; }
  std::size_t hash() const { return hashValue(std::pair<std::string, std::int64_t>("127.0.0.1", port)); }
  std::string toString() const { return "tcp " + host + ":" + std::to_string(port); }
};

struct FailoverPlan {
  std::string backupName;
  std::string backupTag;
  std::string mainTag;
  bool operator==(const FailoverPlan&) const = default;
  std::size_t hash() const { return hashFields<FailoverPlan>(backupName, backupTag, mainTag); }
  std::string toString() const {
    return DataString("FailoverPlan").field("backupName", backupName).field("backupTag", backupTag).field("mainTag", mainTag).str();
  }
};

struct GeoDatabasesRef {
  std::string directory;
  std::string releaseTag;
  bool operator==(const GeoDatabasesRef&) const = default;
  std::size_t hash() const { return hashFields<GeoDatabasesRef>(directory, releaseTag); }
  std::string toString() const {
    return DataString("GeoDatabasesRef").field("directory", directory).field("releaseTag", releaseTag).str();
  }
};

struct CoreLaunchPlan {
  CoreKind coreKind = CoreKind::xrayTun;
  std::string configPath;
  std::string configJson;
  CoreApiTcpAddress apiAddress;
  std::optional<std::string> selectedLocation;
  std::vector<LocationEntry> locations;
  std::map<std::string, std::int64_t> inboundPorts;
  bool tun = false;
  bool bypassLocalNetwork = false;
  std::vector<ProxyListener> proxyListeners;
  std::optional<std::vector<std::string>> tunAddresses;
  std::optional<std::string> dnsServer;
  std::map<std::string, std::string> outboundLocations;
  std::optional<FailoverPlan> failover;
  bool highPriority = false;
  std::optional<GeoDatabasesRef> geoDatabases;
  std::int64_t subscriptionId = 0;

  bool operator==(const CoreLaunchPlan&) const = default;
  std::size_t hash() const;
  // The configuration text is summarised by its length: it holds the locations' credentials.
  std::string toString() const;
};

// The plan with the geo databases and the high-priority flag replaced, all else kept.
CoreLaunchPlan copyLaunchPlan(const CoreLaunchPlan& plan, std::optional<GeoDatabasesRef> geoDatabases, bool highPriority);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::CoreApiTcpAddress);
QV_DATA_CLASS_HASH(qv::FailoverPlan);
QV_DATA_CLASS_HASH(qv::GeoDatabasesRef);
QV_DATA_CLASS_HASH(qv::CoreLaunchPlan);
