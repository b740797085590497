#pragma once
// What the kernel's interface directory tells about one network interface, and the kinds of
// tunnel it reveals: a TUN or TAP device, a WireGuard link or a PPP link. Every reader answers
// none (or false) instead of failing, since interfaces come and go while they are read.
//
//   const auto facts = readInterfaceFacts("/sys/class/net", "tun3");
//   if (facts && tunnelAdapterKind("tun3", *facts) == TunnelAdapterKind::tun) ...

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/json/data_class.h"

namespace qv {

inline constexpr std::string_view kSysClassNet = "/sys/class/net";
inline constexpr std::string_view kProcNetRoute = "/proc/net/route";

struct InterfaceFacts {
  std::optional<std::string> devType;  // the "DEVTYPE=" line of "uevent"
  bool hasMaster = false;              // a member of a bridge or bond
  bool hasDevice = false;              // backed by hardware
  std::optional<std::int64_t> tunFlags;
  std::optional<std::int64_t> arpType;
  bool isUp = false;
  bool operator==(const InterfaceFacts&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

enum class TunnelAdapterKind { tun, tap, wireguard, ppp };
std::string_view toString(TunnelAdapterKind kind);

// None for a name that is empty, holds "/", is "." or "..", or has no directory under `root`.
std::optional<InterfaceFacts> readInterfaceFacts(const std::filesystem::path& root, std::string_view name);

// The trimmed file as a number ("0x" reads as hexadecimal); none when missing or not a number.
std::optional<std::int64_t> readSysfsNumber(const std::filesystem::path& file);

// "vnet" and a number: the tap of a virtual machine.
bool isVirtualMachineTap(std::string_view name);

// None for our own tunnels, hardware, bridge members and virtual machines' taps.
std::optional<TunnelAdapterKind> tunnelAdapterKind(std::string_view name, const InterfaceFacts& facts);

// The interfaces that hold an IPv4 default route in the route file; none when it is unreadable.
std::optional<std::set<std::string>> defaultRouteInterfaces(const std::filesystem::path& routeFile);

// Another default-route interface than `name` is backed by hardware: a PPP link beside it is a
// tunnel, not the machine's only uplink.
bool pppBesidePhysicalUplink(std::string_view name, const std::filesystem::path& sysfsRoot,
                             const std::filesystem::path& routeFile);

// The product a tunnel interface that is up stands for, when its kind names one.
std::optional<std::string> productOfTunnelAdapter(std::string_view name, const InterfaceFacts& facts,
                                                  const std::filesystem::path& sysfsRoot,
                                                  const std::filesystem::path& routeFile);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::InterfaceFacts);
