/*
 * Runs isOwnTunName and isVpnAdapterName over one table of names, each row holding the answers
 * expected from both.
 */
#include "features/diagnostics/adapters/vpn_adapters.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(VpnAdaptersTest, NamesAreJudgedByTheirPatterns) {
  struct Case {
    const char* name;
    bool ownTun;
    bool vpnAdapter;
  };
  // Near misses pin the patterns' edges: "xwg0" fails at the start anchor, "tun" lacks a digit and
  // "zt12" is too short after "zt".
  for (const auto& c : {Case{"quorvane-tun", true, false}, Case{" QuorVane-TUN ", true, false},
                        Case{"singbox-tun", true, false}, Case{"quorvane-tun0", false, false},
                        Case{"wg0", false, true}, Case{"wg", false, false}, Case{"xwg0", false, false},
                        Case{"tun3", false, true}, Case{"TAP12", false, true}, Case{"tun", false, false},
                        Case{"tailscale0", false, true}, Case{"NordLynx", false, true},
                        Case{"ztabc123", false, true}, Case{"zt12", false, false}, Case{"amn0", false, true},
                        Case{"eth0", false, false}, Case{"wlp2s0", false, false}, Case{"", false, false}}) {
    // Names the row in a failure message, since all rows share the same two expectations.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isOwnTunName(c.name), c.ownTun);
    EXPECT_EQ(isVpnAdapterName(c.name), c.vpnAdapter);
  }
}

}  // namespace
}  // namespace qv
