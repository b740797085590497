#include "features/diagnostics/adapters/vpn_adapters.h"

#include <algorithm>
#include <cctype>

#include "platform/regex/regex.h"

namespace qv {

namespace {

std::string trimmedLower(std::string_view name) {
  const auto notSpace = [](unsigned char ch) { return !std::isspace(ch); };
  auto begin = std::find_if(name.begin(), name.end(), notSpace);
  auto end = std::find_if(name.rbegin(), std::string_view::reverse_iterator(begin), notSpace).base();
  std::string out(begin, end);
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

}  // namespace qv
