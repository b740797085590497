/*
 * Reads one interface's directory into an InterfaceFacts value and decides from it which kind of
 * tunnel, and in the end which product label, the interface stands for. productOfTunnelAdapter
 * joins the steps: tunnelAdapterKind sorts by flags and types, and for a PPP link
 * pppBesidePhysicalUplink goes on to the route file and reads the facts of the other default-route
 * interfaces. The facts are not cached, so two calls may see different states of the same
 * interface. The directory and the route file are parameters, so the code also runs on a prepared
 * tree.
 */
#include "features/diagnostics/adapters/interface_facts.h"

#include <sys/stat.h>

#include <cstdlib>

#include "features/diagnostics/adapters/vpn_adapters.h"
#include "platform/files/files.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Entries are tested as they are: "master" and "device" are links, and where they point is
// of no interest.
bool sysfsEntryExists(const fs::path& path) {
  struct stat st {};
  // A link whose target is gone still counts as present; a failed lstat reads as absent.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool isVirtualMachineTap(std::string_view name) {
  static const regex::Regex pattern(R"(^vnet\d+$)");
  return pattern.contains(name);
}

// Takes the same fields that operator== compares, so equal facts hash alike; a new member belongs
// here too.
std::size_t InterfaceFacts::hash() const {
  return hashFields<InterfaceFacts>(devType, hasMaster, hasDevice, tunFlags, arpType, isUp);
}

std::string InterfaceFacts::toString() const {
  return DataString("InterfaceFacts")
      .field("devType", devType)
      .field("hasMaster", hasMaster)
      .field("hasDevice", hasDevice)
      .field("tunFlags", tunFlags)
      .field("arpType", arpType)
      .field("isUp", isUp)
      .str();
}

std::string_view toString(TunnelAdapterKind kind) {
  switch (kind) {
    case TunnelAdapterKind::tun: return "tun";
    case TunnelAdapterKind::tap: return "tap";
    case TunnelAdapterKind::wireguard: return "wireguard";
    case TunnelAdapterKind::ppp: return "ppp";
  }
  return "tun";
}

std::optional<std::int64_t> readSysfsNumber(const fs::path& file) {
  const auto content = files::tryReadFile(file, 4096);
  if (!content) return std::nullopt;
  const std::string text(text::trim(*content));
  if (text.empty()) return std::nullopt;
  // "0x1003" is read as hexadecimal and gives 4099. A bare "0x" has no digits and goes to the
  // decimal parser.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (!hex) return text::parseInt64(text);
  const std::string digits = text.substr(2);
  // Fifteen hexadecimal digits are 60 bits and fit a signed 64-bit value. The digits are checked
  // first because strtoll would take a sign, as in "0x-1", and stop quietly at a bad character.
  if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos || digits.size() > 15) return std::nullopt;
  return static_cast<std::int64_t>(std::strtoll(digits.c_str(), nullptr, 16));
}

std::optional<InterfaceFacts> readInterfaceFacts(const fs::path& root, std::string_view name) {
  // The name becomes one path component under the root; a slash or ".." would lead out of it.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  try {
    const fs::path dir = root / std::string(name);
    std::error_code ec;
    if (!fs::exists(dir, ec) || ec) return std::nullopt;
    InterfaceFacts facts;
    // An unreadable "uevent" leaves only devType unset; the other facts are still read.
    const std::string uevent = files::tryReadFile(dir / "uevent", 65536).value_or("");
    for (const auto line : text::split(uevent, '\n')) {
      if (line.starts_with("DEVTYPE=")) facts.devType = std::string(text::trim(line.substr(8)));
    }
    facts.arpType = readSysfsNumber(dir / "type");
    facts.tunFlags = readSysfsNumber(dir / "tun_flags");
    facts.hasMaster = sysfsEntryExists(dir / "master") || sysfsEntryExists(dir / "brport");
    facts.hasDevice = sysfsEntryExists(dir / "device");
    const auto flags = readSysfsNumber(dir / "flags");
    // The lowest bit means up: 0x1003 is up, 0x1002 is down. Unreadable flags count as down.
    facts.isUp = flags && (*flags & 1) != 0;
    return facts;
  } catch (const std::exception&) {
    // An interface that went away while it was read has no facts.
    return std::nullopt;
  }
}

std::optional<TunnelAdapterKind> tunnelAdapterKind(std::string_view name, const InterfaceFacts& facts) {
  // These exclusions come first because a virtual machine's tap has TUN flags as well and would be
  // taken for a tunnel below.
  if (isOwnTunName(name) || facts.hasDevice || facts.hasMaster || isVirtualMachineTap(name)) return std::nullopt;
  // Flags of 0x1002 have bit 2 set and give tap; 0x1001 gives tun.
  if (facts.tunFlags) return (*facts.tunFlags & 2) != 0 ? TunnelAdapterKind::tap : TunnelAdapterKind::tun;
  if (facts.arpType == 512) return TunnelAdapterKind::ppp;
  // The type number alone is not enough here: the device type must name the protocol too.
  if (facts.arpType == 65534 && (facts.devType == "wireguard" || facts.devType == "amneziawg")) {
    return TunnelAdapterKind::wireguard;
  }
  return std::nullopt;
}

std::optional<std::set<std::string>> defaultRouteInterfaces(const fs::path& routeFile) {
  const auto content = files::tryReadFile(routeFile);
  if (!content) return std::nullopt;
  std::set<std::string> out;
  bool header = true;
  for (const auto line : text::split(*content, '\n')) {
    if (header) {
      header = false;
      continue;
    }
    const auto fields = text::splitWhiteSpace(text::trim(line));
    if (fields.size() < 8) continue;
    if (fields[1] == "00000000" && fields[7] == "00000000") out.emplace(fields[0]);
  }
  return out;
}

bool pppBesidePhysicalUplink(std::string_view name, const fs::path& sysfsRoot, const fs::path& routeFile) {
  const auto uplinks = defaultRouteInterfaces(routeFile);
  if (!uplinks) return false;
  for (const auto& other : *uplinks) {
    // The link's own default route proves nothing. With ppp0 and eth0 both in the set, asking
    // about ppp0 tests eth0 alone.
    if (other == name) continue;
    const auto facts = readInterfaceFacts(sysfsRoot, other);
    if (facts && facts->hasDevice) return true;
  }
  return false;
}

std::optional<std::string> productOfTunnelAdapter(std::string_view name, const InterfaceFacts& facts,
                                                  const fs::path& sysfsRoot, const fs::path& routeFile) {
  if (!facts.isUp) return std::nullopt;
  const auto kind = tunnelAdapterKind(name, facts);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case TunnelAdapterKind::tun:
    case TunnelAdapterKind::tap: return "Another VPN (tun/tap)";
    case TunnelAdapterKind::wireguard: return "WireGuard";
    case TunnelAdapterKind::ppp:
      // A PPP link may be the machine's own dial-up connection, so it gets a label only beside a
      // hardware uplink.
      if (pppBesidePhysicalUplink(name, sysfsRoot, routeFile)) return "Another VPN (PPP)";
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace qv
