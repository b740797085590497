/*
 * Asks the kernel with "ip route get" which link would carry traffic to one IPv4 and one IPv6
 * documentation address, and turns the answers into verdicts about the tunnel.
 * checkDefaultRouteCapture queries IPv4 first and IPv6 second through routeOwnerFor, which runs
 * the command and hands its output to parseRouteOwner. The verdicts go into the shared
 * linuxNetworkState(), while the returned bool rests on IPv4 alone. A query without a usable
 * answer counts as unknown, not as a bypass.
 */
#include "core/runner/tunnel/route_verdicts.h"

#include <fmt/format.h>

#include <chrono>

#include "core/runner/tunnel/linux_tunnel_dns.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

namespace qv {

using namespace std::chrono_literals;

namespace {
constexpr const char* kRoutesLogTag = "linux-routes";

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
}  // namespace

RouteOwner parseRouteOwner(std::string_view output) {
  static const regex::Regex lineBreak(R"(\r?\n)");
  static const regex::Regex dev(R"(\bdev\s+(\S+))");
  const std::string trimmed(text::trim(output));
  for (auto line : lineBreak.split(trimmed)) {
    // These route types refuse or drop the packet, so no link owns the route. They are tested
    // before the device because such a line can name one as well.
    if (startsWith(line, "unreachable") || startsWith(line, "prohibit") || startsWith(line, "blackhole") ||
        startsWith(line, "throw"))
      return {};
    if (auto m = dev.search(line)) {
      std::string device((*m)[1]);
      // A route over loopback stays on this host, so it is neither the tunnel nor a way past it.
      if (device == "lo") return {};
      const auto owner = device == kTunnelLinkName ? DefaultRouteOwner::tunnel : DefaultRouteOwner::elsewhere;
      return {std::move(device), owner};
    }
  }
  return {};
}

async::Future<RouteOwner> routeOwnerFor(TunnelHost host, std::string address) {
  process::RunOutcome outcome;
  try {
    auto run = host.run(host.ip, {"route", "get", address}, 3s);
    outcome = co_await run;
  } catch (...) {
    co_return RouteOwner{};
  }
  // The exit code is optional, so its presence is tested before it is read. Output of a command
  // that ran out of its 3 seconds or failed is not parsed.
  if (outcome.timedOut || !outcome.exitCode || *outcome.exitCode != 0) co_return RouteOwner{};
  co_return parseRouteOwner(outcome.stdoutText);
}

async::Future<bool> checkDefaultRouteCapture(TunnelHost host, bool tunnelHasIpv6) {
  auto& state = linuxNetworkState();
  auto v4query = routeOwnerFor(host, "203.0.113.1");
  const RouteOwner v4 = co_await v4query;
  // The device is kept only for a bypass; otherwise nullopt clears the name an earlier check
  // stored. The error message below dereferences this field, which is sound because its case is
  // the same one that fills it.
  state.ipv4BypassDevice = v4.owner == DefaultRouteOwner::elsewhere ? std::optional<std::string>(v4.device.value_or("?"))
                                                                    : std::nullopt;
  state.ipv4VerdictKnown = v4.owner != DefaultRouteOwner::unknown;
  switch (v4.owner) {
    case DefaultRouteOwner::tunnel:
      appLogWrite(kRoutesLogTag, "default route captured: traffic to the internet leaves via \"quorvane-tun\"",
                  AppLogLevel::info);
      break;
    case DefaultRouteOwner::elsewhere:
      appLogWrite(
          kRoutesLogTag,
          fmt::format(
              "TUNNEL IS NOT CARRYING TRAFFIC — the kernel routes internet traffic via \"{}\", not \"quorvane-tun\". "
              "The tunnel claims the whole address space in the main routing table, so something outranks that "
              "table: policy routing (`ip rule`) set up by another VPN — a Tailscale exit node, wg-quick, a "
              "NetworkManager VPN — or more specific routes of its own. `ip rule` and `ip route get 203.0.113.1` name "
              "it. The session will look connected and carry nothing: every packet is leaving past this tunnel. Turn "
              "the other VPN off, or use Proxy mode, which does not depend on the routing table",
              *state.ipv4BypassDevice),
          AppLogLevel::error);
      break;
    case DefaultRouteOwner::unknown:
      appLogWrite(kRoutesLogTag,
                  "could not read which interface owns the default route — no verdict either way (this is a "
                  "diagnostic, not a failure)",
                  AppLogLevel::info);
      break;
  }

  auto v6query = routeOwnerFor(host, "2001:db8::1");
  const RouteOwner v6 = co_await v6query;
  // Stored whoever owns the route, so it also names the tunnel link when IPv6 is captured, and it
  // is empty when the owner is unknown.
  state.ipv6Device = v6.device;
  if (v6.owner == DefaultRouteOwner::elsewhere) {
    const std::string device = v6.device.value_or("?");
    if (tunnelHasIpv6) {
      state.ipv6Capture = LinuxIpv6Capture::bypassed;
      appLogWrite(kRoutesLogTag,
                  fmt::format("IPv6 is NOT captured — v6 traffic leaves via \"{}\" while v4 goes through the tunnel. "
                              "Every AAAA-reachable site is being reached with the real address",
                              device),
                  AppLogLevel::error);
    } else {
      state.ipv6Capture = LinuxIpv6Capture::notInTunnel;
      appLogWrite(
          kRoutesLogTag,
          fmt::format("IPv6 goes AROUND the tunnel — the tunnel was built without an IPv6 half because this host "
                      "refuses IPv6 on new interfaces (net.ipv6.conf.default.disable_ipv6=1), but \"{0}\" still has "
                      "an IPv6 default route, so connections to sites with an IPv6 address leave outside the tunnel "
                      "with the real address. Disable IPv6 on \"{0}\" (or enable it for new interfaces) while using "
                      "the VPN, or use Proxy mode",
                      device),
          AppLogLevel::warning);
    }
  } else {
    // Only the owners tunnel and unknown get here. An unknown owner gives noRoute whether or not
    // the tunnel has IPv6.
    state.ipv6Capture = tunnelHasIpv6 && v6.owner == DefaultRouteOwner::tunnel ? LinuxIpv6Capture::captured
                                                                               : LinuxIpv6Capture::noRoute;
  }
  // An unknown owner returns true as well: only a route seen to leave by another link counts
  // against the tunnel.
  co_return v4.owner != DefaultRouteOwner::elsewhere;
}

}  // namespace qv
