/*
 * Exercises the prefix operations from parsing up to the choice of a custom DNS address. Most
 * cases are tables of text, with results turned back into text for comparison, so a failure shows
 * readable prefixes. Subtraction is checked twice: once by exact pieces, once by counting where
 * each address lands.
 */
#include "core/config/values/cidr_prefix.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Keeps the order of the pieces, which the subtraction tests depend on.
std::vector<std::string> texts(const std::vector<CidrPrefix>& prefixes) {
  std::vector<std::string> out;
  for (const auto& p : prefixes) out.push_back(cidrPrefixText(p));
  return out;
}

// A null expected text marks input that must be refused. The accepted rows also show that host
// bits survive parsing and that IPv6 text comes back in lower case.
TEST(Cidr, ParsesOnlyWellFormedPrefixes) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.0/8", "10.0.0.0/8"}, {"192.0.2.1/30", "192.0.2.1/30"}, {"::/0", "::/0"},
      {"2001:DB8::1/128", "2001:db8::1/128"}, {"0.0.0.0/0", "0.0.0.0/0"},
      {"10.0.0.0/33", nullptr}, {"::/129", nullptr}, {"10.0.0.0", nullptr}, {"10.0.0/8", nullptr},
      {"10.0.0.0/-1", nullptr}, {"10.0.0.0/8x", nullptr}, {"host/8", nullptr}, {"10.0.0.0/", nullptr},
  };
  for (auto [text, expected] : cases) {
    auto p = parseCidr(text);
    if (expected == nullptr) {
      EXPECT_FALSE(p) << text;
    } else {
      // ASSERT, not EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(p) << text;
      EXPECT_EQ(cidrPrefixText(*p), expected);
    }
  }
  // Host bits stay until normalised.
  EXPECT_EQ(cidrPrefixText(cidrNormalize(*parseCidr("192.0.2.1/30"))), "192.0.2.0/30");
}

TEST(Cidr, ContainsAndCovers) {
  auto net = *parseCidr("172.16.0.0/12");
  // The /12 fixes the top four bits of the second byte: 31 is 0001 1111 and shares 0001 with 16,
  // while 32 is 0010 0000 and does not.
  EXPECT_TRUE(cidrContains(net, *parseIpAddress("172.31.255.255")));
  EXPECT_FALSE(cidrContains(net, *parseIpAddress("172.32.0.0")));
  EXPECT_FALSE(cidrContains(net, *parseIpAddress("::ffff:172.16.0.1")));  // other family
  EXPECT_TRUE(cidrCovers(net, *parseCidr("172.20.0.0/16")));
  EXPECT_FALSE(cidrCovers(*parseCidr("172.20.0.0/16"), net));
  // Covers outer spaces and a zone in one input.
  EXPECT_TRUE(hostAddressInPrefix(" fe80::1%eth0 ", "fe80::/10"));
  EXPECT_FALSE(hostAddressInPrefix("not-an-address", "0.0.0.0/0"));
  EXPECT_FALSE(hostAddressInPrefix("10.0.0.1", "garbage"));
}

TEST(CidrSubtract, CutsAHoleIntoPieces) {
  auto pieces = texts(cidrSubtract(*parseCidr("0.0.0.0/1"), *parseCidr("8.8.8.8/32")));
  // One piece for each bit between the lengths: 32 - 1 = 31.
  ASSERT_EQ(pieces.size(), 31u);
  EXPECT_EQ(pieces.front(), "64.0.0.0/2");
  EXPECT_EQ(pieces[1], "32.0.0.0/3");
  EXPECT_EQ(pieces[2], "16.0.0.0/4");
  EXPECT_EQ(pieces[3], "0.0.0.0/5");
  // The last piece is the hole's neighbour, with only the final bit flipped.
  EXPECT_EQ(pieces.back(), "8.8.8.9/32");

  // A hole equal to the prefix, or larger than it, leaves nothing.
  EXPECT_EQ(texts(cidrSubtract(*parseCidr("10.0.0.0/8"), *parseCidr("10.0.0.0/8"))), std::vector<std::string>{});
  EXPECT_EQ(texts(cidrSubtract(*parseCidr("10.1.0.0/16"), *parseCidr("10.0.0.0/8"))), std::vector<std::string>{});
  EXPECT_EQ(texts(cidrSubtract(*parseCidr("10.0.0.0/8"), *parseCidr("11.0.0.0/8"))),
            std::vector<std::string>{"10.0.0.0/8"});
  EXPECT_EQ(texts(cidrSubtract(*parseCidr("::/1"), *parseCidr("2001:db8::/32"))).size(), 31u);
  // Even ::/0 removes nothing from an IPv4 prefix, because the families differ.
  EXPECT_EQ(texts(cidrSubtract(*parseCidr("10.0.0.0/8"), *parseCidr("::/0"))), std::vector<std::string>{"10.0.0.0/8"});
}

TEST(CidrSubtract, PiecesAndHoleTileThePrefix) {
  // Every address of the prefix lands in exactly one piece or in the hole.
  auto prefix = *parseCidr("192.168.0.0/24");
  auto hole = *parseCidr("192.168.0.77/32");
  auto pieces = cidrSubtract(prefix, hole);
  for (int last = 0; last < 256; ++last) {
    AddressBytes a{192, 168, 0, static_cast<std::uint8_t>(last)};
    int hits = cidrContains(hole, a) ? 1 : 0;
    // The eight pieces hold 128 + 64 + ... + 1 = 255 addresses and the hole one, so a count of 0
    // would show a gap and 2 an overlap.
    for (const auto& p : pieces) hits += cidrContains(p, a) ? 1 : 0;
    EXPECT_EQ(hits, 1) << last;
  }
}

TEST(SpecialUse, TableAndLocalOnlyAddresses) {
  const auto& table = specialUseRanges();
  // Size and positions are pinned because the table's order is part of its contract.
  ASSERT_EQ(table.size(), 12u);
  EXPECT_EQ(cidrPrefixText(table[4].prefix), "100.64.0.0/10");
  EXPECT_EQ(table[4].kind, ReservedRangeKind::sharedCgnat);
  EXPECT_EQ(table[10].kind, ReservedRangeKind::linkLocal);

  const std::pair<const char*, bool> cases[] = {
      {"0.1.2.3", true}, {"127.0.0.1", true}, {"::", true}, {"::1", true}, {"10.9.9.9", true},
      {"100.100.0.1", true}, {"198.19.0.1", true}, {"239.1.1.1", true}, {"250.0.0.1", true},
      {"fd12::1", true}, {"fe80::2", true}, {"ff02::1", true}, {"::ffff:10.0.0.1", true},
      {"1.1.1.1", false}, {"100.128.0.1", false}, {"2606:4700:4700::1111", false}, {"::ffff:8.8.8.8", false},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(isLocalOnlyAddress(*parseIpAddress(text)), expected) << text;
}

TEST(CustomDns, KeepsOnlyReachableAddresses) {
  // Accepted text is trimmed and shortened; local addresses, host names, empty text and incomplete
  // addresses all give nothing.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {" 9.9.9.9 ", "9.9.9.9"}, {"2001:4860:4860:0:0:0:0:8888", "2001:4860:4860::8888"},
      {"192.168.1.1", std::nullopt}, {"127.0.0.1", std::nullopt}, {"::", std::nullopt},
      {"100.64.1.1", std::nullopt}, {"dns.google", std::nullopt}, {"", std::nullopt}, {"1.1.1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(customDnsAddress(text), expected) << text;
  EXPECT_EQ(withoutIpv6({"192.0.2.1/30", "fdc9:5e7a:1::1/64"}), std::vector<std::string>{"192.0.2.1/30"});
}

}  // namespace
}  // namespace qv
