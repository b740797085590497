/*
 * Pins the log text and the equality of the two-flag forwarding value, and ties its hash to
 * hashOfFields.
 */
#include <gtest/gtest.h>

#include "core/config/values/adapter_forwarding.h"

namespace qv {
namespace {

TEST(AdapterForwardingTest, TextFormNamesTheFamiliesThatForward) {
  struct Case {
    AdapterForwarding value;
    const char* text;
  };
  const Case cases[] = {
      {{false, false}, "AdapterForwarding(off)"},
      {{true, false}, "AdapterForwarding(IPv4)"},
      {{false, true}, "AdapterForwarding(IPv6)"},
      {{true, true}, "AdapterForwarding(IPv4+IPv6)"},
  };
  // The table holds all four flag combinations, so both the "off" text and the "+" joiner are
  // covered.
  for (const auto& c : cases) EXPECT_EQ(c.value.toString(), c.text);
}

// Swapped flags must differ, which a comparison by number of enabled families would miss.
TEST(AdapterForwardingTest, BothFlagsDefineIt) {
  EXPECT_EQ((AdapterForwarding{true, false}), (AdapterForwarding{true, false}));
  EXPECT_EQ((AdapterForwarding{true, false}).hash(), (AdapterForwarding{true, false}).hash());
  EXPECT_EQ((AdapterForwarding{true, false}).hash(), hashOfFields(true, false));
  EXPECT_NE((AdapterForwarding{true, false}), (AdapterForwarding{false, true}));
  EXPECT_NE((AdapterForwarding{true, false}), (AdapterForwarding{true, true}));
}

}  // namespace
}  // namespace qv
