/*
 * Checks, on made-up interface lists, which addresses the local proxy offers to other devices.
 * Filtering by interface name, choice by address range and sorting as text all go through
 * lanAddressesForProxy, while the range test is also called by itself. The last test enters one
 * level higher, through the provider body, with a listing that throws. No real interface is read,
 * so the results don't depend on the machine.
 */
#include "ui/settings/proxy/lan_addresses.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv {
namespace {

using Addresses = std::vector<std::string>;

TEST(LanAddressesTest, TunnelsBridgesAndMobileLinksOfferNothing) {
  // The padded upper-case entry matches only if names are trimmed and lower-cased before the
  // comparison.
  for (const char* name : {"docker0", "vmnet8", "br-1a2b", "wwan0", "xray0", " XRAY0 ", "quorvane-tun", "singbox-tun",
                           "wg0", "tailscale0", "veth12ab", "virbr0", "rmnet_data0", "VMware Network Adapter", "ccmni1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lanAddressesForProxy({{name, {"192.168.7.7"}}}), Addresses{});
  }
  // Only the lower-cased start counts for bridges: a name with "br-" inside is a real link.
  EXPECT_EQ(lanAddressesForProxy({{"lanbr-1", {"192.168.7.7"}}}), Addresses{"192.168.7.7"});
}

TEST(LanAddressesTest, PrivateAddressesWinAndTheListIsSortedAsText) {
  struct Case {
    const char* what;
    std::vector<NetworkInterfaceAddresses> interfaces;
    Addresses offered;
  };
  const std::vector<Case> cases = {
      {"private over carrier-grade", {{"eth1", {"100.64.0.2"}}, {"wlan0", {"192.168.1.5"}}}, {"192.168.1.5"}},
      {"carrier-grade alone", {{"eth1", {"100.64.0.2", "169.254.3.4"}}}, {"100.64.0.2"}},
      {"link-local only", {{"eth0", {"169.254.10.20"}}}, {}},
      {"IPv6 is not offered", {{"eth0", {"fe80::1", "2001:db8::5"}}}, {}},
      {"text order, duplicates kept",
       {{"eth0", {"192.168.1.9", "10.1.2.3"}}, {"eth1", {"192.168.1.10", "10.1.2.3"}}},
       {"10.1.2.3", "10.1.2.3", "192.168.1.10", "192.168.1.9"}},
      {"all three private ranges, edges", {{"eth0", {"172.16.0.1", "172.31.255.255", "172.32.0.1", "11.0.0.1"}}},
       {"172.16.0.1", "172.31.255.255"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lanAddressesForProxy(c.interfaces), c.offered);
  }
}

TEST(LanAddressesTest, PrivateLanAddressNeedsAParsedAddressInsideThePrivateRanges) {
  EXPECT_TRUE(isPrivateLanAddress("10.0.0.1"));
  EXPECT_TRUE(isPrivateLanAddress("192.168.255.255"));
  EXPECT_FALSE(isPrivateLanAddress("192.169.0.1"));
  EXPECT_FALSE(isPrivateLanAddress("100.64.0.2"));
  EXPECT_FALSE(isPrivateLanAddress("192.168.1"));
  EXPECT_FALSE(isPrivateLanAddress("not an address"));
  EXPECT_FALSE(isPrivateLanAddress(""));
}

TEST(LanAddressesTest, AFailedListingOffersNothing) {
  // The exception has to end inside the provider body; the caller sees just an empty list.
  EXPECT_EQ(lanAddressesProviderBody([]() -> std::vector<NetworkInterfaceAddresses> {
              throw std::runtime_error("getifaddrs: no memory");
            }),
            Addresses{});
}

}  // namespace
}  // namespace qv
