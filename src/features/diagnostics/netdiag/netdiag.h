#pragma once
// A text picture of the host's network at the moments a user's problem is most likely to show:
// the interfaces and their addresses, the IPv4 and IPv6 routes, the policy rules, the per-link
// DNS and competing VPN or proxy software, written line by line to the log under "netdiag".
// It only reads: "ip" and "resolvectl" run with fixed read-only arguments. Nothing here fails
// to its caller; a command that fails is one warning line and the next one runs.
//
//   auto dumping = runNetdiagDump();                   // the connect snapshot
//   co_await dumping;
//   auto routes = logNetdiagRoutes("post-probe");      // ip route, ip -6 route, resolvectl status
//
// The output filter (similar lines collapsed, IPv6 addresses masked, the resolver report
// reordered) is shared with the diagnostics report's machine snapshot.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runner/host/process_runner.h"
#include "features/diagnostics/adapters/competing_software.h"
#include "platform/async/future.h"
#include "platform/net/net.h"

namespace qv {

enum class NetdiagOutputKind {
  hostAddresses,     // output of "ip": IPv6 addresses are masked
  resolvectlStatus,  // "resolvectl status": our tunnel's section follows Global
  plain,
};

// What the snapshot runs and reads; tests hand in their own.
struct NetdiagHost {
  using Runner = std::function<async::Future<RawProcessResult>(std::string program, std::vector<std::string> args,
                                                               async::Duration limit)>;
  Runner run = runProcess;
  std::function<std::vector<net::NetworkInterface>()> listInterfaces = [] { return net::listInterfaces(); };
  CompetingSoftwareScanner scanner;
};

inline constexpr std::size_t kNetdiagMaxLines = 80;

// The connect snapshot: interfaces, ip route, ip -6 route, ip rule, ip -brief addr, resolvectl
// status and the competing software scan, one after the other.
async::Future<void> runNetdiagDump(NetdiagHost host = {});
// "routes (<label>):", then ip route, ip -6 route and resolvectl status.
async::Future<void> logNetdiagRoutes(std::string label, NetdiagHost host = {});
// "$ <program> <args>" and its filtered output, or one warning line.
async::Future<void> runNetdiagCommand(NetdiagHost host, std::string program, std::vector<std::string> args);
void logInterfaceList(const NetdiagHost& host);

NetdiagOutputKind netdiagOutputKind(std::string_view program, const std::vector<std::string>& args);
// The output's non-blank lines, filtered, at most 80 and a line that counts the rest.
std::vector<std::string> prepareNetdiagLines(std::string_view text, NetdiagOutputKind kind);
std::vector<std::string> filterNetdiagOutput(std::vector<std::string> lines, NetdiagOutputKind kind);

// Digits as "#", white space as one blank, trimmed: lines alike but for their numbers match.
std::string lineSignature(std::string_view line);
// A run of four or more similar lines (or blocks of up to six lines) keeps its first two, a
// line that counts the rest, and its last.
std::vector<std::string> collapseSimilarLines(const std::vector<std::string>& lines);
// With a section of our own tunnel link: the preamble, Global, our tunnel, the other links.
std::vector<std::string> reorderResolvectlStatus(const std::vector<std::string>& lines);
// Global, unique-local and link-local addresses keep their first 64 bits; documentation
// addresses, our tunnel's range and network prefixes stay whole.
std::string maskIpv6Addresses(std::string_view line);

}  // namespace qv
