/*
 * Finds other VPN and DPI tools by their network interfaces and by their running processes. Each
 * search gives its own list, and scanCompetingSoftware merges them so that a product appears once,
 * under the source that comes first. A source that failed is recorded as unreadable instead of
 * passing for an empty one, which keeps "nothing found" apart from "could not look". The result is
 * either written to the log or returned as bare conflicts. The interfaces are read directly in the
 * scan, while the process table is handed to a worker and awaited.
 */
#include "features/diagnostics/adapters/competing_software.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "features/diagnostics/adapters/vpn_adapters.h"
#include "platform/async/single_flight.h"
#include "platform/async/worker.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "netdiag";

using ProductTable = std::map<std::string, std::string, std::less<>>;

// Keys must be in lower case, because the process name is lowered before the lookup. Several keys
// may share a product: "hiddify.exe" and "hiddifycli.exe" then make one finding.
const ProductTable& vpnClientProcesses() {
  static const ProductTable table = {
      {"happ.exe", "Happ"},
      {"hiddify.exe", "Hiddify"},
      {"hiddifycli.exe", "Hiddify"},
      {"karing.exe", "Karing"},
      {"v2raytun.exe", "v2RayTun"},
      {"v2rayn.exe", "v2rayN"},
      {"nekoray.exe", "NekoRay"},
      {"nekobox.exe", "NekoBox"},
      {"flclash.exe", "FlClash"},
      {"clash-verge.exe", "Clash Verge"},
      {"clash verge.exe", "Clash Verge"},
      {"verge-mihomo.exe", "Clash Verge"},
      {"clash for windows.exe", "Clash for Windows"},
      {"cfw.exe", "Clash for Windows"},
      {"clash-nyanpasu.exe", "Clash Nyanpasu"},
      {"clash nyanpasu.exe", "Clash Nyanpasu"},
      {"mihomo-party.exe", "Mihomo Party"},
      {"qv2ray.exe", "Qv2ray"},
      {"furious.exe", "Furious"},
      {"throne.exe", "Throne"},
      {"mihomo.exe", "Mihomo"},
      {"mihomo-alpha.exe", "Mihomo"},
      {"clash.exe", "Clash"},
      {"v2raya", "v2rayA"},
  };
  return table;
}

const ProductTable& dpiToolProcesses() {
  static const ProductTable table = {
      {"winws.exe", "Zapret"},
      {"goodbyedpi.exe", "GoodbyeDPI"},
      {"ciadpi.exe", "ByeDPI"},
      {"byedpi.exe", "ByeDPI"},
      {"byedpimanager.exe", "ByeDPI"},
      {"spoofdpi.exe", "SpoofDPI"},
      {"green tunnel.exe", "GreenTunnel"},
      {"dpitunnel.exe", "DPITunnel"},
      {"dpitunnel-cli.exe", "DPITunnel"},
      {"nfqws", "Zapret"},
      {"tpws", "Zapret"},
  };
  return table;
}

// Tries the name as it is, then with ".exe" added, so "mihomo" is found through the key
// "mihomo.exe". It does not work the other way: the key "nfqws" matches only the bare name. The
// whole name has to match, not a part of it.
std::optional<std::string> productOfProcess(const std::string& lowerName) {
  for (const std::string& key : {lowerName, lowerName + ".exe"}) {
    for (const ProductTable* table : {&vpnClientProcesses(), &dpiToolProcesses()}) {
      if (const auto it = table->find(key); it != table->end()) return it->second;
    }
  }
  return std::nullopt;
}

// 169.254.x.x and fe80: are link-local addresses, which an interface can hold without being set up
// for any network, so they do not show that a tunnel is in use. IPv6 may be written in either
// case, hence the lowering.
bool isUsableAdapterAddress(const std::string& address) {
  return !address.empty() && !address.starts_with("169.254.") && !text::toLowerAscii(address).starts_with("fe80:");
}

// Appends the conflict unless one of its product is in the list already.
void addOncePerProduct(std::vector<SoftwareConflict>& list, SoftwareConflict conflict) {
  const bool known = std::any_of(list.begin(), list.end(),
                                 [&](const SoftwareConflict& c) { return c.product == conflict.product; });
  if (!known) list.push_back(std::move(conflict));
}

// The root is taken by value so that the coroutine owns it across the wait. The result is null in
// two cases: the process table could not be listed, or the worker threw; only the second is noted
// here.
async::Future<std::optional<std::vector<std::string>>> readProcessNamesOffLoop(fs::path procRoot) {
  try {
    auto listing = async::runInWorker([root = std::move(procRoot)] { return listProcessNames(ProcFs(root)); });
    auto names = co_await listing;
    co_return names;
  } catch (...) {
    noteDropped(kTag, "list the running processes", std::current_exception());
    co_return std::nullopt;
  }
}

}  // namespace

std::string_view toString(ConflictSource source) {
  switch (source) {
    case ConflictSource::adapter: return "adapter";
    case ConflictSource::process: return "process";
    case ConflictSource::systemProxy: return "systemProxy";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new source is not handled.
  return "adapter";
}

// The wording for the list of unreadable sources; toString gives the form put beside a single
// finding.
std::string_view conflictSourceLabel(ConflictSource source) {
  switch (source) {
    case ConflictSource::adapter: return "adapters";
    case ConflictSource::process: return "processes";
    case ConflictSource::systemProxy: return "system proxy";
  }
  return "adapters";
}

std::size_t SoftwareConflict::hash() const {
  return hashFields<SoftwareConflict>(detail, endpointLive, product, source);
}

std::string SoftwareConflict::toString() const {
  return DataString("SoftwareConflict")
      .field("detail", detail)
      .field("endpointLive", endpointLive)
      .field("product", product)
      .field("source", source)
      .str();
}

std::size_t CompetingSoftwareScan::hash() const { return hashFields<CompetingSoftwareScan>(conflicts, unreadable); }

std::string CompetingSoftwareScan::toString() const {
  return DataString("CompetingSoftwareScan").field("conflicts", conflicts).field("unreadable", unreadable).str();
}

std::vector<SoftwareConflict> findVpnAdapters(const std::vector<net::NetworkInterface>& interfaces,
                                              const fs::path& sysfsRoot, const fs::path& routeFile) {
  std::vector<SoftwareConflict> found;
  for (const auto& i : interfaces) {
    if (isOwnTunName(i.name)) continue;
    std::vector<std::string> usable;
    std::copy_if(i.addresses.begin(), i.addresses.end(), std::back_inserter(usable), isUsableAdapterAddress);
    // An interface without a usable address is dropped before anything is read from sysfs for it.
    if (usable.empty()) continue;
    const auto facts = readInterfaceFacts(sysfsRoot, i.name);
    // An interface with a master, or the tap of a virtual machine, is passed over even if its name
    // or addresses would fit a product. If its facts cannot be read this test is skipped, and only
    // the signature below can name a product.
    if (facts && (facts->hasMaster || isVirtualMachineTap(i.name))) continue;
    auto product = signatureProductFor(i.name, usable);
    // The facts are consulted only when the signature gave nothing, so a signature match takes
    // precedence.
    if (!product && facts) product = productOfTunnelAdapter(i.name, *facts, sysfsRoot, routeFile);
    if (product) addOncePerProduct(found, {i.name, std::nullopt, *product, ConflictSource::adapter});
  }
  return found;
}

// Linux keeps at most 15 characters of a program's name in comm and ends the file with a newline,
// which trim removes. An unreadable or blank file gives null.
std::optional<std::string> readProcessComm(const ProcFs& proc, std::int64_t pid) {
  const auto content = files::tryReadFile(proc.root() / std::to_string(pid) / "comm", 4096);
  if (!content) return std::nullopt;
  std::string comm(text::trim(*content));
  if (comm.empty()) return std::nullopt;
  return comm;
}

std::optional<std::vector<std::string>> listProcessNames(const ProcFs& proc) {
  auto pids = proc.listProcessIds();
  if (!pids) return std::nullopt;
  // In the order of the process table, whatever order the directory is listed in.
  std::sort(pids->begin(), pids->end());
  const auto ownUid = proc.ownUid();
  std::vector<std::string> names;
  std::set<std::string> seen;
  const auto add = [&](std::string name) {
    // The set only tells whether a name is new; the vector keeps the order of first appearance.
    // insert takes a copy, so the name can still be moved afterwards.
    if (seen.insert(name).second) names.push_back(std::move(name));
  };
  for (const auto pid : *pids) {
    // A process whose program path is known is settled here: its comm is not consulted, even if
    // the path yields no file name.
    if (const auto exe = proc.processExePath(pid)) {
      const std::string program = fs::path(*exe).filename().string();
      if (!program.empty()) add(program);
      continue;
    }
    // Without the program, only the processes of root and of this user are named: another
    // user's process could call itself anything.
    const auto uid = proc.processUid(pid);
    // With an own uid of 1000, processes of uid 0 and 1000 pass and one of 1001 does not. A
    // process whose owner cannot be read is left out too.
    if (!uid || (*uid != 0 && uid != ownUid)) continue;
    if (auto comm = readProcessComm(proc, pid)) add(std::move(*comm));
  }
  return names;
}

// Lower case serves the lookup only; the finding keeps the name as the process has it. When
// several names belong to one product the first is kept, which for a list from listProcessNames is
// the one met at the lowest pid.
std::vector<SoftwareConflict> matchProcessProducts(const std::vector<std::string>& names) {
  std::vector<SoftwareConflict> found;
  for (const auto& name : names) {
    const std::string trimmed(text::trim(name));
    if (auto product = productOfProcess(text::toLowerAscii(trimmed))) {
      addOncePerProduct(found, {trimmed, std::nullopt, *product, ConflictSource::process});
    }
  }
  return found;
}

SystemProxyFinding systemProxyConflict() { return {}; }

// The scanner is taken by value, so its paths stay valid while the scan waits for the process
// list.
async::Future<CompetingSoftwareScan> scanCompetingSoftware(CompetingSoftwareScanner scanner) {
  CompetingSoftwareScan scan;
  std::vector<SoftwareConflict> adapters;
  try {
    adapters = findVpnAdapters(scanner.listInterfaces(), scanner.sysfsRoot, scanner.routeFile);
  } catch (...) {
    noteDropped(kTag, "list the interfaces for the competing software scan", std::current_exception());
    // A failure here costs only the adapters: the list stays empty and the scan goes on to the
    // processes.
    scan.unreadable.push_back(ConflictSource::adapter);
  }

  auto listing = readProcessNamesOffLoop(scanner.procRoot);
  const std::optional<std::vector<std::string>> names = co_await listing;
  std::vector<SoftwareConflict> processes;
  if (names) {
    processes = matchProcessProducts(*names);
  } else {
    scan.unreadable.push_back(ConflictSource::process);
  }

  const SystemProxyFinding proxy = systemProxyConflict();
  if (!proxy.readable) scan.unreadable.push_back(ConflictSource::systemProxy);

  // The order decides which finding of a product stays. If Happ is seen both as an adapter and as
  // "happ.exe", the adapter is kept and the process dropped.
  for (auto& c : adapters) addOncePerProduct(scan.conflicts, std::move(c));
  for (auto& c : processes) addOncePerProduct(scan.conflicts, std::move(c));
  if (proxy.conflict) addOncePerProduct(scan.conflicts, *proxy.conflict);
  co_return scan;
}

// Gives the log lines with their levels. One finding with an unreadable process table starts with
// "competing VPN/proxy software (1) — processes: not readable:", followed by a line such as "
// Happ  [adapter: tun0]".
std::vector<std::pair<AppLogLevel, std::string>> formatCompetingSoftware(const CompetingSoftwareScan& scan) {
  std::string unreadable;
  if (!scan.unreadable.empty()) {
    std::vector<std::string_view> labels;
    for (const auto source : scan.unreadable) labels.push_back(conflictSourceLabel(source));
    unreadable = fmt::format(" — {}: not readable", fmt::join(labels, ", "));
  }
  if (scan.conflicts.empty()) {
    // The info level is used only when nothing was found and no source was unreadable. With a
    // source missing, "none detected" is a weaker statement and goes out as a warning.
    if (unreadable.empty()) return {{AppLogLevel::info, "competing VPN/proxy software: none detected"}};
    return {{AppLogLevel::warning, "competing VPN/proxy software: none detected in what could be read" + unreadable}};
  }
  std::vector<std::pair<AppLogLevel, std::string>> lines;
  lines.emplace_back(AppLogLevel::warning,
                     fmt::format("competing VPN/proxy software ({}){}:", scan.conflicts.size(), unreadable));
  for (const auto& c : scan.conflicts) {
    lines.emplace_back(AppLogLevel::warning, fmt::format("  {}  [{}: {}]", c.product, toString(c.source), c.detail));
  }
  return lines;
}

// An exception from the scan or the formatting ends in a note, so whoever awaits this does not
// have to handle it.
async::Future<void> logCompetingSoftware(CompetingSoftwareScanner scanner) {
  try {
    auto scanning = scanCompetingSoftware(std::move(scanner));
    const CompetingSoftwareScan scan = co_await scanning;
    for (const auto& [level, line] : formatCompetingSoftware(scan)) appLogWrite(kTag, line, level);
  } catch (...) {
    noteDropped(kTag, "log the competing software scan", std::current_exception());
  }
}

// Unlike the logging above, exceptions pass on to the caller. The unreadable sources are dropped,
// so an empty list can also mean that nothing could be read.
async::Future<std::vector<SoftwareConflict>> conflictFindings(CompetingSoftwareScanner scanner) {
  auto scanning = scanCompetingSoftware(std::move(scanner));
  const CompetingSoftwareScan scan = co_await scanning;
  co_return scan.conflicts;
}

async::Future<std::vector<SoftwareConflict>> sharedConflictScan(
    const std::function<async::Future<std::vector<SoftwareConflict>>()>& start) {
  // Lives as long as the process; a scan is forgotten as soon as it has ended.
  static async::SingleFlight<std::vector<SoftwareConflict>> flight;
  // One flight serves all callers, whatever start they pass: a call made during a running scan
  // joins it, and its own start goes unused.
  return flight.run([&start] { return start(); });
}

// The scanner is shared as const; the scan functions take theirs by value, so each scan works on
// its own copy.
const state::Provider<std::shared_ptr<const CompetingSoftwareScanner>> conflictScannerProvider =
    state::provider([](state::Ref&) { return std::make_shared<const CompetingSoftwareScanner>(); });

}  // namespace qv
