/*
 * Checks how probe results become readings and how location lists become comparable texts. The
 * reading tests run tables of codes and dial outcomes through the conversion functions and compare
 * the fields of the result, then check the split into definite and soft failures. The signature
 * test feeds one mixed list to the text functions and shows what each of them leaves out, how it
 * orders entries and which changes it notices.
 */
#include <gtest/gtest.h>

#include "locations/model/location_samples_testing.h"
#include "probes/readings/location_reading.h"
#include "probes/readings/location_signatures.h"

namespace qv {
namespace {

// The makers take the time as an argument, so a fixed value lets measuredAt be compared exactly.
const async::WallTime kNow{std::chrono::seconds(1767225600)};

TEST(LocationReadings, FailureKindOfAnOsErrorCode) {
  struct Case {
    std::optional<int> code;
    PingFailureKind kind;
  };
  // The refused and timeout rows hold several numbers for the same kind of failure. 113, 0 and a
  // missing code must all end as other; a missing code prints as -1 when a row fails.
  for (const auto& c : std::vector<Case>{{111, PingFailureKind::refused},    {61, PingFailureKind::refused},
                                         {10061, PingFailureKind::refused},  {1225, PingFailureKind::refused},
                                         {104, PingFailureKind::refused},    {54, PingFailureKind::refused},
                                         {10054, PingFailureKind::refused},  {1236, PingFailureKind::refused},
                                         {110, PingFailureKind::timeout},    {60, PingFailureKind::timeout},
                                         {10060, PingFailureKind::timeout},  {113, PingFailureKind::other},
                                         {0, PingFailureKind::other},        {std::nullopt, PingFailureKind::other}}) {
    EXPECT_EQ(failureKindForErrno(c.code), c.kind) << c.code.value_or(-1);
  }
}

TEST(LocationReadings, APinnedDialBecomesATransportReading) {
  const LocationEntry entry = testing_samples::realityLocation("Amsterdam", "203.0.113.9");
  struct Case {
    PinnedDialOutcome outcome;
    std::optional<std::int64_t> ms;
    int code;
    bool available;
    std::optional<PingFailureKind> kind;
    std::optional<std::string> error;
  };
  using O = PinnedDialOutcome;
  using K = PingFailureKind;
  // The rows pair an outcome with a code because both matter: 111 and 104 turn failed into
  // refused, while 19 leaves it as other and only shows up in the text. A zero code adds no
  // parentheses.
  const std::vector<Case> cases = {
      {O::ok, 37, 0, true, std::nullopt, std::nullopt},
      {O::failed, std::nullopt, 111, false, K::refused, "socket error 111"},
      {O::failed, std::nullopt, 104, false, K::refused, "socket error 104"},
      {O::refused, std::nullopt, 111, false, K::refused, "socket error 111"},
      {O::timedOut, std::nullopt, 110, false, K::timeout, "timeout"},
      {O::failed, std::nullopt, 0, false, K::other, "pinned dial failed"},
      {O::failed, std::nullopt, 19, false, K::other, "pinned dial failed (19)"},
      {O::unsupported, std::nullopt, 0, false, K::other, "pinned dial unsupported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(toString(c.outcome)) + " " + std::to_string(c.code));
    const auto reading = readingFromPinnedDial(entry, c.outcome, c.ms, c.code, kNow);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->host, "203.0.113.9");
    // The port comes from the sample entry, not from the dial.
    EXPECT_EQ(reading->port, 443);
    EXPECT_EQ(reading->available, c.available);
    EXPECT_EQ(reading->latencyMs, c.ms);
    EXPECT_EQ(reading->failureKind, c.kind);
    EXPECT_EQ(reading->error, c.error);
    EXPECT_EQ(reading->measuredAt, kNow);
    EXPECT_EQ(reading->level, PingProbeLevel::transport);
  }
}

TEST(LocationReadings, DefiniteAndSoftFailures) {
  // Without a measurement a reading is neither a definite nor a soft failure, though available is
  // false.
  EXPECT_FALSE(notMeasuredReading("h", 1)->definiteFailure());
  EXPECT_FALSE(notMeasuredReading("h", 1)->softFailure());
  EXPECT_FALSE(transportSuccess("h", 1, 5, kNow)->definiteFailure());
  // transportFailure takes any kind, so it serves here to build the kinds that other makers set as
  // well; the level plays no part in the verdict.
  for (const auto kind : {PingFailureKind::refused, PingFailureKind::config, PingFailureKind::tunnel}) {
    EXPECT_TRUE(transportFailure("h", 1, kind, "x", kNow)->definiteFailure()) << toString(kind);
  }
  for (const auto kind : {PingFailureKind::timeout, PingFailureKind::dns, PingFailureKind::other}) {
    EXPECT_TRUE(transportFailure("h", 1, kind, "x", kNow)->softFailure()) << toString(kind);
  }
  // The empty text must be replaced, so that a failure still says something.
  const auto config = configFailure("h", 2, "", kNow);
  EXPECT_EQ(config->error, "config probe failed");
  EXPECT_EQ(config->level, PingProbeLevel::core);
  const auto evidence = tunnelEvidenceReading("h", 2, kNow);
  EXPECT_EQ(evidence->error, "tunnel carried no traffic");
  EXPECT_EQ(evidence->failureKind, PingFailureKind::tunnel);
  EXPECT_EQ(evidence->level, PingProbeLevel::core);
  EXPECT_TRUE(evidence->definiteFailure());
}

TEST(LocationSignatures, OnlyDialableEntriesInCodeUnitOrder) {
  // This entry must count as a placeholder, which leaves three of the four entries in the list
  // dialable.
  LocationEntry notice;
  notice.name = "Renew your plan";
  notice.host = "0.0.0.0";
  notice.port = 1;
  const auto wide = testing_samples::realityLocation("\xEF\xBC\xA1", "a.example");           // U+FF21
  const auto emoji = testing_samples::realityLocation("\xF0\x9F\x98\x80", "b.example");      // U+1F600
  const auto plain = testing_samples::realityLocation("Zurich", "c.example");
  // The names begin with the code units 0x5A (plain), 0xD83D (emoji) and 0xFF21 (wide), which
  // gives the order expected below whatever the order here.
  const std::vector<LocationEntry> list = {wide, notice, emoji, plain};
  // A supplementary character's surrogates sort before U+FF21, though its UTF-8 bytes do not.
  EXPECT_EQ(locationSetSignatureText(list),
            "Zurich|c.example:443,\xF0\x9F\x98\x80|b.example:443,\xEF\xBC\xA1|a.example:443");
  EXPECT_EQ(locationListText(list), entryJsonText(plain) + "\n" + entryJsonText(emoji) + "\n" + entryJsonText(wide));
  EXPECT_EQ(dialableEntries(list).size(), 3u);
  // A list of placeholders alone gives an empty text, the same as an empty list.
  EXPECT_EQ(locationSetSignatureText({notice}), "");

  // Element 3 is the Zurich entry. The signature holds only name, host and port, so a new sni
  // leaves it alone, while the full list text changes.
  auto sniChanged = list;
  sniChanged[3].sni = "other.example";
  EXPECT_EQ(locationSetSignatureText(sniChanged), locationSetSignatureText(list));
  EXPECT_NE(locationListText(sniChanged), locationListText(list));

  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A prefix sorts first and equal texts are not less than each other, as std::sort requires of
  // its comparison.
  EXPECT_TRUE(utf16Less("a", "ab"));
  EXPECT_FALSE(utf16Less("ab", "ab"));
  EXPECT_FALSE(utf16Less("b", "ab"));
}

}  // namespace
}  // namespace qv
