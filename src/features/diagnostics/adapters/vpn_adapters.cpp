/*
 * Matches adapter names, and in one case addresses, against an ordered table of products.
 * signaturePatterns compiles the table's name patterns once and in row order, so the same index in
 * both lists means the same row; signatureProductFor relies on that to turn a match into a
 * product. physicalAdapterHasAddress uses the name tests the other way round, to pass over tunnels
 * and look for an address on what remains.
 */
#include "features/diagnostics/adapters/vpn_adapters.h"

#include <algorithm>
#include <cctype>

#include "platform/regex/regex.h"

namespace qv {

namespace {

std::string trimmedLower(std::string_view name) {
  const auto notSpace = [](unsigned char ch) { return !std::isspace(ch); };
  auto begin = std::find_if(name.begin(), name.end(), notSpace);
  // The backward search stops at the first non-space character, so a blank name gives an empty
  // string.
  auto end = std::find_if(name.rbegin(), std::string_view::reverse_iterator(begin), notSpace).base();
  std::string out(begin, end);
  // The character goes in as unsigned because tolower is undefined for negative values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return out;
}

const std::vector<regex::Regex>& signaturePatterns() {
  static const std::vector<regex::Regex> patterns = [] {
    std::vector<regex::Regex> out;
    for (const auto& row : vpnAdapterSignatures()) out.emplace_back(row.namePattern, regex::Options{.caseInsensitive = true});
    return out;
  }();
  return patterns;
}

}  // namespace

// Order decides when a name fits two rows: "proton-openvpn" gives ProtonVPN, whose row comes
// before the OpenVPN one.
const std::vector<VpnAdapterSignature>& vpnAdapterSignatures() {
  static const std::vector<VpnAdapterSignature> rows = {
      {"Radmin VPN", "radmin", "26."},
      {"Cloudflare WARP", "cloudflare|warp", std::nullopt},
      {"Outline", "outline", std::nullopt},
      {"WireGuard", "wireguard", std::nullopt},
      {"NordVPN", "nordlynx|nordvpn", std::nullopt},
      {"ProtonVPN", "proton", std::nullopt},
      {"Mullvad", "mullvad", std::nullopt},
      {"Tailscale", "tailscale", std::nullopt},
      {"ZeroTier", "zerotier", std::nullopt},
      {"Hamachi", "hamachi", std::nullopt},
      {"AmneziaVPN", R"(amnezia|^amn\d+$)", std::nullopt},
      {"OpenVPN / TAP", "tap-windows|openvpn|tap-win32", std::nullopt},
      {"WireGuard", R"(^wg\d+$)", std::nullopt},
      {"ZeroTier", "^zt[0-9a-z]{6,}$", std::nullopt},
      {"Another VPN (tun/tap)", R"(^(?:tun|tap)\d+$)", std::nullopt},
  };
  return rows;
}

bool isOwnTunName(std::string_view name) {
  const auto n = trimmedLower(name);
  return n == "quorvane-tun" || n == "singbox-tun";
}

bool isVpnAdapterName(std::string_view name) {
  const auto& patterns = signaturePatterns();
  return std::any_of(patterns.begin(), patterns.end(), [&](const regex::Regex& p) { return p.contains(name); });
}

std::optional<std::string> signatureProductFor(std::string_view name, const std::vector<std::string>& addresses) {
  const auto& rows = vpnAdapterSignatures();
  const auto& patterns = signaturePatterns();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (patterns[i].contains(name)) return rows[i].product;
    if (const auto& prefix = rows[i].addressPrefix) {
      for (const auto& a : addresses) {
        if (a.starts_with(*prefix)) return rows[i].product;
      }
    }
  }
  return std::nullopt;
}

bool physicalAdapterHasAddress(const std::vector<net::NetworkInterface>& interfaces) {
  const auto usable = [](const std::string& a) {
    return !a.empty() && !net::isLoopbackAddress(a) && !net::isLinkLocalAddress(a);
  };
  for (const auto& i : interfaces) {
    // Both tests are needed, since our own tunnel names match no row of the table.
    if (isOwnTunName(i.name) || isVpnAdapterName(i.name)) continue;
    if (std::any_of(i.addresses.begin(), i.addresses.end(), usable)) return true;
  }
  return false;
}

}  // namespace qv
