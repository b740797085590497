/*
 * Pins the JSON form of CoreTweaks and the DNS addresses derived from it. The JSON tests write a
 * value, read it back and feed in damaged input, which separates two outcomes: an unknown name
 * falls back to a default, while a wrong type in several other fields throws. The DNS test runs a
 * table of providers and custom texts through the three address functions.
 */
#include "core/config/values/core_tweaks.h"

#include "platform/json/json.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using OJson = nlohmann::ordered_json;

// Comparing the dumped text rather than parsed objects makes key order part of the check, since
// ordered_json keeps insertion order. Apart from the one noise entry, the expected text also fixes
// the default of each field written.
TEST(CoreTweaksJson, WritesEveryKeyInStoredOrder) {
  CoreTweaks t;
  t.noises = {NoiseEntry{NoiseType::hex, "abcd", "10-16"}};
  EXPECT_EQ(coreTweaksToJson(t).dump(),
            R"({"dnsProvider":"cloudflare","customDns":"","fragmentEnabled":false,"fragmentPackets":"tlshello",)"
            R"("fragmentLength":"100-200","fragmentInterval":"10-20","noises":[{"type":"hex","packet":"abcd","delay":"10-16"}],)"
            R"("muxEnabled":false,"muxConcurrency":8,"xudpConcurrency":16,"memoryLimitEnabled":false,"memoryLimitMb":120,)"
            R"("keepOriginalDestination":false,"blockTunnelledQuic":false})");
}

TEST(CoreTweaksJson, RoundTripsAndFillsDefaults) {
  CoreTweaks t = coreTweaksCopyWith(CoreTweaks{}, {.dnsProvider = DnsProvider::custom,
                                                   .customDns = "9.9.9.9",
                                                   .fragmentEnabled = true,
                                                   .noises = std::vector<NoiseEntry>{{NoiseType::base64, "AA==", ""}},
                                                   .muxConcurrency = 4,
                                                   .memoryLimitMb = 64});
  EXPECT_EQ(coreTweaksFromJson(coreTweaksToJson(t)), t);
  EXPECT_EQ(coreTweaksFromJson(OJson::object()), CoreTweaks{});

  auto read = coreTweaksFromJson(OJson::parse(
      R"({"dnsProvider":"nope","muxConcurrency":3.9,"noises":[{"type":" str ","packet":" x ","delay":null},{"type":"bogus"}]})"));
  EXPECT_EQ(read.dnsProvider, DnsProvider::cloudflare);
  // The fraction is dropped, not rounded: 3.9 reads as 3.
  EXPECT_EQ(read.muxConcurrency, 3);
  ASSERT_EQ(read.noises.size(), 2u);
  EXPECT_EQ(read.noises[0], (NoiseEntry{NoiseType::str, "x", ""}));
  // The second entry has only an unknown type; it is kept with the fallback type instead of being
  // dropped, hence the size of 2.
  EXPECT_EQ(read.noises[1].type, NoiseType::rand);
  // A number here gives the default, unlike the wrong types in the next test, which throw.
  EXPECT_EQ(coreTweaksFromJson(OJson::parse(R"({"dnsProvider":5})")).dnsProvider, DnsProvider::cloudflare);
}

TEST(CoreTweaksJson, WrongTypesFailTheWholeRead) {
  for (const char* text : {R"({"fragmentEnabled":"yes"})", R"({"customDns":1})", R"({"noises":[1]})",
                           R"({"noises":{}})", R"({"memoryLimitMb":"120"})", R"({"noises":[{"packet":7}]})"}) {
    EXPECT_THROW(coreTweaksFromJson(OJson::parse(text)), json::JsonReadError) << text;
  }
}

TEST(CoreTweaksDns, DerivesAddressesPerProvider) {
  struct Case {
    DnsProvider provider;
    const char* custom;
    const char* address;
    const char* ipv4;
    std::optional<std::string> ipv6;
  };
  // With a custom IPv4 text there is no IPv6 address at all, while a custom IPv6 text still needs
  // an IPv4 one and gets the default provider's. A private or empty custom text falls back to that
  // provider entirely.
  const Case cases[] = {
      {DnsProvider::cloudflare, "", "1.1.1.1", "1.1.1.1", "2606:4700:4700::1111"},
      {DnsProvider::google, "", "8.8.8.8", "8.8.8.8", "2001:4860:4860::8888"},
      {DnsProvider::quad9, "", "9.9.9.9", "9.9.9.9", "2620:fe::fe"},
      {DnsProvider::custom, "94.140.14.14", "94.140.14.14", "94.140.14.14", std::nullopt},
      {DnsProvider::custom, "2a10:50c0::ad1:ff", "2a10:50c0::ad1:ff", "1.1.1.1", "2a10:50c0::ad1:ff"},
      {DnsProvider::custom, "192.168.0.1", "1.1.1.1", "1.1.1.1", "2606:4700:4700::1111"},
      {DnsProvider::custom, "", "1.1.1.1", "1.1.1.1", "2606:4700:4700::1111"},
      // A custom text only counts with the custom provider.
      {DnsProvider::google, "9.9.9.9", "8.8.8.8", "8.8.8.8", "2001:4860:4860::8888"},
  };
  for (const auto& c : cases) {
    CoreTweaks t;
    t.dnsProvider = c.provider;
    t.customDns = c.custom;
    EXPECT_EQ(dnsServerAddress(t), c.address) << c.custom;
    EXPECT_EQ(dnsServerIpv4(t), c.ipv4) << c.custom;
    EXPECT_EQ(dnsServerIpv6(t), c.ipv6) << c.custom;
  }
}

}  // namespace
}  // namespace qv
