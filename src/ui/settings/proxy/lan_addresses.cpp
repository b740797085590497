/*
 * Picks the addresses under which other devices on the local network can reach the proxy on this
 * machine. Interfaces are filtered by name first, then their addresses by family and range, and
 * the result is sorted. Private addresses push out the others when at least one exists. The
 * provider's body turns a failed listing into an empty list.
 */
#include "ui/settings/proxy/lan_addresses.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/config/values/cidr_prefix.h"
#include "features/diagnostics/adapters/vpn_adapters.h"

namespace qv {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return out;
}

// Text of spaces only gives an empty string: the forward search stops at the end, and the backward
// one then has nothing to scan.
std::string trimmedLower(std::string_view text) {
  const auto notSpace = [](unsigned char ch) { return !std::isspace(ch); };
  auto begin = std::find_if(text.begin(), text.end(), notSpace);
  auto end = std::find_if(text.rbegin(), std::string_view::reverse_iterator(begin), notSpace).base();
  return lower(std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Links that other devices on the network cannot reach this machine through.
bool isOfferedInterface(std::string_view name) {
  if (isOwnTunName(name) || trimmedLower(name) == "xray0" || isVpnAdapterName(name)) return false;
  // The lists below are in lower case, so the name has to be too.
  const auto n = lower(name);
  static constexpr std::array<std::string_view, 6> mobileData = {"rmnet", "rev_rmnet", "ccmni", "pdp", "wwan", "seth"};
  static constexpr std::array<std::string_view, 10> virtualLinks = {"vethernet", "hyper-v", "default switch", "virtualbox",
                                                                    "vmware",    "vmnet",   "npcap",          "bluetooth",
                                                                    "docker",    "virbr"};
  static constexpr std::array<std::string_view, 2> bridges = {"br-", "veth"};
  // Mobile and bridge names count only at the start, so "br-1a2b" is dropped while "br0" stays.
  // The virtual link names count anywhere, as in "VMware Network Adapter VMnet8".
  const auto startsWithAny = [&](const auto& list) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view p) { return startsWith(n, p); });
  };
  if (startsWithAny(mobileData) || startsWithAny(bridges)) return false;
  return std::none_of(virtualLinks.begin(), virtualLinks.end(),
                      [&](std::string_view p) { return n.find(p) != std::string::npos; });
}

}  // namespace

// The /12 covers 172.16 to 172.31, so 172.20 matches and 172.32 does not. A colon means IPv6 and
// is refused before the prefixes are tried.
bool isPrivateLanAddress(std::string_view address) {
  static constexpr std::array<std::string_view, 3> privateUse = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"};
  if (address.find(':') != std::string_view::npos) return false;
  return std::any_of(privateUse.begin(), privateUse.end(),
                     [&](std::string_view prefix) { return hostAddressInPrefix(address, prefix); });
}

std::vector<std::string> lanAddressesForProxy(const std::vector<NetworkInterfaceAddresses>& interfaces) {
  std::vector<std::string> kept;
  for (const auto& i : interfaces) {
    if (!isOfferedInterface(i.name)) continue;
    for (const auto& a : i.addresses) {
      // IPv4 only: the listing carries both families.
      if (a.find(':') != std::string::npos || startsWith(a, "169.254.")) continue;
      kept.push_back(a);
    }
  }
  // With a 192.168 address and a public one, only the first is kept; with public ones alone, all
  // stay, so the list does not become empty here.
  if (std::any_of(kept.begin(), kept.end(), [](const std::string& a) { return isPrivateLanAddress(a); })) {
    std::erase_if(kept, [](const std::string& a) { return !isPrivateLanAddress(a); });
  }
  // Sorted as text, not by number: an address ending in .10 comes before the same one ending in
  // .9. The order does not depend on how the system lists its interfaces.
  std::sort(kept.begin(), kept.end());
  return kept;
}

// The listing is called inside the try, so its exceptions are caught too. A reader cannot tell a
// failure from a machine with no usable address.
std::vector<std::string> lanAddressesProviderBody(const std::function<std::vector<NetworkInterfaceAddresses>()>& interfaces) {
  try {
    return lanAddressesForProxy(interfaces());
  } catch (...) {
    return {};
  }
}

const state::Provider<std::vector<std::string>> lanAddressesProvider =
    state::provider([](state::Ref&) { return lanAddressesProviderBody(); }).autoDispose();

}  // namespace qv
