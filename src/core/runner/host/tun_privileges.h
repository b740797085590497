#pragma once
// What decides whether the core can create the TUN device on this machine, gathered before
// every TUN start, written to the log, and turned into a refusal with a precise code when one
// of them rules the start out. Also the package's core-group gate.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connection/errors/vpn_error_code.h"
#include "core/runner/host/process_runner.h"
#include "platform/async/future.h"
#include "platform/json/data_class.h"

namespace qv {

struct RpFilterFacts {
  std::optional<std::int64_t> all;
  std::optional<std::string> uplink;
  std::optional<std::int64_t> uplinkValue;
  bool operator==(const RpFilterFacts&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct TunPrivilegeFacts {
  std::optional<bool> noCapability;
  std::optional<bool> noNewPrivs;
  std::optional<bool> nosuidMount;
  std::optional<bool> polkitRule;
  std::optional<RpFilterFacts> rpFilter;
  bool runningAsRoot = false;
  bool operator==(const TunPrivilegeFacts&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// Where each fact comes from; every empty member falls back to this machine's own source.
struct TunPrivilegeReaders {
  // getxattr(path, "security.capability", nullptr, 0): the result and errno.
  std::function<std::pair<long, int>(const std::string& path)> capabilitySize;
  std::function<std::optional<std::string>()> mountInfo;   // /proc/self/mountinfo
  std::function<std::optional<std::string>()> selfStatus;  // /proc/self/status
  std::function<std::optional<std::string>(const std::string& name)> rpFilterValue;  // raw file text
  std::function<std::vector<std::string>()> confInterfaces;  // the folders of /proc/sys/net/ipv4/conf
  std::function<async::Future<std::optional<std::string>>()> uplink;
  std::function<bool()> runningAsRoot;
  std::vector<std::filesystem::path> polkitRules = {"/usr/share/polkit-1/rules.d/49-quorvane-resolved.rules",
                                                    "/etc/polkit-1/rules.d/49-quorvane-resolved.rules"};
};

// Never fails: a reader that fails leaves its fact unknown.
async::Future<TunPrivilegeFacts> collectTunPrivileges(std::filesystem::path corePath, TunPrivilegeReaders readers = {});

// The mount-point rule alone: true when the mount holding `path` has "nosuid", none when no
// line of the mountinfo text matches.
std::optional<bool> nosuidMountOf(const std::string& mountInfo, const std::string& path);

struct TunRefusal {
  VpnErrorCode code = VpnErrorCode::tunBringUp;
  std::string explanation;
  bool operator==(const TunRefusal&) const = default;
};
std::optional<TunRefusal> tunRefusal(const TunPrivilegeFacts& facts, const std::string& corePath);

// "pre-connect privilege check: ..." and whether it is logged as a warning.
std::string tunPrivilegesLine(const TunPrivilegeFacts& facts);
bool tunPrivilegesWarn(const TunPrivilegeFacts& facts);
void logTunPrivileges(const TunPrivilegeFacts& facts);

// Patterns (case-insensitive) of other VPN products' adapter names; the uplink search skips
// them.
using AdapterPatterns = std::vector<std::string>;
const AdapterPatterns& defaultAdapterPatterns();

// The interface of the lowest-metric IPv4 default route that is neither excluded nor another
// VPN's adapter. `runner` runs "ip -4 route show default".
async::Future<std::optional<std::string>> physicalDefaultInterface(std::set<std::string> excluded,
                                                                   HostRunner runner = defaultHostRunner(),
                                                                   AdapterPatterns patterns = defaultAdapterPatterns());
// The same rule over the command's output.
std::optional<std::string> pickDefaultInterface(const std::string& routes, const std::set<std::string>& excluded,
                                                const AdapterPatterns& patterns);

struct CoreGroupReaders {
  std::function<std::optional<std::string>(const std::string& path)> readText;  // "/etc/group", "/proc/self/status"
  std::function<async::Future<std::optional<std::int64_t>>(const std::string& corePath)> groupIdOf;  // stat -L -c %g
  std::function<std::optional<mode_t>(const std::string& corePath)> modeOf;
};
// True when the core program is the package's root:quorvane 0750 file and this process is not
// in that group; false on any error or missing datum.
async::Future<bool> isBlockedByCoreGroup(std::string corePath, CoreGroupReaders readers = {});

// App-wide answers computed at their first read and kept for the run (group membership only
// changes at the next login): whether this process runs as root, and whether the bundled core
// is closed to it by the core group (never for root).
bool runningAsRootProvider();
async::Future<bool> coreGroupBlockedProvider();

}  // namespace qv

QV_DATA_CLASS_HASH(qv::RpFilterFacts);
QV_DATA_CLASS_HASH(qv::TunPrivilegeFacts);
