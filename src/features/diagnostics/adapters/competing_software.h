#pragma once
// Software on this machine that may fight the VPN for the traffic: other VPN products' adapters
// (by name, by address prefix, or by the kernel's description of a tunnel), known VPN clients
// and DPI-circumvention tools among the running processes, and the system proxy (nothing to
// find on this platform). The scan only reads; it never fails, and names the sources it could
// not read.
//
//   auto scanning = scanCompetingSoftware(*container.read(conflictScannerProvider));
//   const CompetingSoftwareScan scan = co_await scanning;
//   for (const auto& [level, line] : formatCompetingSoftware(scan)) appLogWrite("netdiag", line, level);
//
//   // One scan at a time for the self-test and the report:
//   auto findings = sharedConflictScan([scanner] { return conflictFindings(*scanner); });

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runner/host/proc_fs.h"
#include "features/diagnostics/adapters/interface_facts.h"
#include "platform/async/future.h"
#include "platform/json/data_class.h"
#include "platform/net/net.h"
#include "platform/state/state.h"
#include "shell/log/app_log.h"

namespace qv {

enum class ConflictSource { adapter, process, systemProxy };
// The member name ("adapter", "process", "systemProxy").
std::string_view toString(ConflictSource source);
// "adapters", "processes", "system proxy": as the list of unreadable sources names them.
std::string_view conflictSourceLabel(ConflictSource source);

struct SoftwareConflict {
  std::string detail;                // the interface or process name as found
  std::optional<bool> endpointLive;  // a system proxy's endpoint answers; never set here
  std::string product;
  ConflictSource source = ConflictSource::adapter;
  bool operator==(const SoftwareConflict&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct CompetingSoftwareScan {
  std::vector<SoftwareConflict> conflicts;  // at most one per product, in the order found
  std::vector<ConflictSource> unreadable;   // in the order added
  bool operator==(const CompetingSoftwareScan&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// Where the scan reads: the kernel's interface directory, the IPv4 route table, the proc file
// system, and the platform's interface listing. Tests hand it trees of their own.
struct CompetingSoftwareScanner {
  std::filesystem::path sysfsRoot{kSysClassNet};
  std::filesystem::path routeFile{kProcNetRoute};
  std::filesystem::path procRoot{"/proc"};
  // Every address family, loopback and link-local addresses left out (so an interface with
  // only those is not listed); throws when the list cannot be read.
  std::function<std::vector<net::NetworkInterface>()> listInterfaces = [] { return net::listInterfaces(); };
};

// The scanner over this machine's own paths.
extern const state::Provider<std::shared_ptr<const CompetingSoftwareScanner>> conflictScannerProvider;

// The adapters of other products among the listed interfaces.
std::vector<SoftwareConflict> findVpnAdapters(const std::vector<net::NetworkInterface>& interfaces,
                                              const std::filesystem::path& sysfsRoot,
                                              const std::filesystem::path& routeFile);

// The distinct program names of the running processes in the order first seen: the program of
// every process whose "exe" can be read, else the "comm" of root's and this user's processes.
// None when the process list cannot be read.
std::optional<std::vector<std::string>> listProcessNames(const ProcFs& proc);
// The process's "comm", trimmed; none when empty or unreadable.
std::optional<std::string> readProcessComm(const ProcFs& proc, std::int64_t pid);
// The known clients and tools among the names, one conflict per product.
std::vector<SoftwareConflict> matchProcessProducts(const std::vector<std::string>& names);

struct SystemProxyFinding {
  std::optional<SoftwareConflict> conflict;
  bool readable = true;
};
// This platform's client never sets the system proxy, so there is nothing to find.
SystemProxyFinding systemProxyConflict();

// Never fails; the process list is read on a short worker of its own.
async::Future<CompetingSoftwareScan> scanCompetingSoftware(CompetingSoftwareScanner scanner);

// The lines to log, each with its level.
std::vector<std::pair<AppLogLevel, std::string>> formatCompetingSoftware(const CompetingSoftwareScan& scan);
// Scans and logs the lines under "netdiag"; nothing is logged when anything fails.
async::Future<void> logCompetingSoftware(CompetingSoftwareScanner scanner = {});

// The scan's conflicts alone.
async::Future<std::vector<SoftwareConflict>> conflictFindings(CompetingSoftwareScanner scanner);
// While a scan started here runs, every caller gets that same scan; once it has ended, with a
// result or an error, the next call starts a fresh one.
async::Future<std::vector<SoftwareConflict>> sharedConflictScan(
    const std::function<async::Future<std::vector<SoftwareConflict>>()>& start);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::SoftwareConflict);
QV_DATA_CLASS_HASH(qv::CompetingSoftwareScan);
