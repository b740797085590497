// The machine's own interfaces, read through getifaddrs inside a network namespace (root only).
// The links are veth pairs, which every kernel here offers (the dummy type needs a module that
// containers often lack); each peer's name starts with "veth" and holds no address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/netns.h"
#include "ui/settings/proxy/lan_addresses.h"

namespace qv {
namespace {

class LanAddressesNamespaceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = test::netnsPrerequisiteMissing()) {
      if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "needs " << *missing;
      GTEST_SKIP() << "needs " << *missing;
    }
  }
  void link(const test::NetNamespace& ns, const std::string& name, const std::string& cidr) {
    ns.ip({"link", "add", name, "type", "veth", "peer", "name", "veth" + std::to_string(peers_++)});
    ns.ip({"addr", "add", cidr, "dev", name});
    ns.ip({"link", "set", name, "up"});
  }
  int peers_ = 0;
};

TEST_F(LanAddressesNamespaceTest, OnlyTheLanAddressIsOffered) {
  test::NetNamespace ns;
  link(ns, "docker0", "172.17.0.1/16");
  link(ns, "vmnet8", "192.168.50.1/24");
  link(ns, "br-1a2b", "172.18.0.1/16");
  link(ns, "wwan0", "10.20.0.5/24");
  link(ns, "xray0", "10.30.0.1/24");
  link(ns, "eth1", "169.254.7.7/16");
  ns.ip({"addr", "add", "192.168.1.5/24", "dev", "eth1"});
  ns.ip({"addr", "add", "100.64.0.2/10", "dev", "eth1"});
  {
    test::EnterNamespace inside(ns);
    EXPECT_EQ(lanAddressesProviderBody(), std::vector<std::string>{"192.168.1.5"});
  }
  ns.ip({"addr", "del", "192.168.1.5/24", "dev", "eth1"});
  test::EnterNamespace inside(ns);
  EXPECT_EQ(lanAddressesProviderBody(), std::vector<std::string>{"100.64.0.2"}) << "alone without a private address";
}

}  // namespace
}  // namespace qv
