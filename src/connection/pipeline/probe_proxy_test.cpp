/*
 * Checks, case by case, which address and account the probe gets from the inbound ports, the
 * listeners and the proxy mode.
 */
#include <gtest/gtest.h>

#include "connection/pipeline/session_health_hooks.h"

namespace qv {
namespace {

TEST(ProbeProxy, TheProbeEntersThroughTheMixedInboundWithItsAccount) {
  const ProxyListener open{"mixed-in", "127.0.0.1", 20001, std::nullopt, std::nullopt};
  const ProxyListener locked{"mixed-lan", "0.0.0.0", 20002, "quorvane_abcdef", "0123456789abcdef"};
  struct Case {
    const char* what;
    std::map<std::string, std::int64_t> ports;
    std::vector<ProxyListener> listeners;
    bool proxyMode;
    ProbeProxy expected;
  };
  // In the second case both listeners are present, and port 20001 selects the open one, so no
  // account is expected.
  const std::vector<Case> cases = {
      {"TUN mode has no proxy", {{"mixed", 20001}}, {open}, false, {}},
      {"an open loopback inbound", {{"mixed", 20001}}, {open, locked}, true, {"127.0.0.1:20001", std::nullopt}},
      {"an inbound that asks for its account", {{"mixed", 20002}, {"mixedLan", 20002}}, {locked}, true,
       {"127.0.0.1:20002", ProxyCredentials{"quorvane_abcdef", "0123456789abcdef"}}},
      {"no mixed port named", {}, {}, true, {"127.0.0.1:10808", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(probeProxyFor(c.ports, c.listeners, c.proxyMode), c.expected) << c.what;
}

}  // namespace
}  // namespace qv
