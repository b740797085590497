/*
 * Checks the pure choice functions against hand-built readings: flag parsing, the fastest name,
 * the best location and the failover short list. Rows come from a shared sample builder and
 * readings from three small helpers, so a case spells out only names, kinds of reading and
 * milliseconds. A row meets its reading through the location name, the key of the readings map.
 */
#include <gtest/gtest.h>

#include "locations/model/location_samples_testing.h"
#include "probes/best/best_location.h"

namespace qv {
namespace {

// One fixed instant for the readings, so no outcome hangs on the machine's clock.
const async::WallTime kNow{std::chrono::seconds(1767225600)};
const std::string kRuFlag = "\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA";  // U+1F1F7 U+1F1FA
// Regional indicators start at U+1F1E6 for A, so U+1F1F3 is 13 letters on, N, and U+1F1F1 is 11
// on, L.
const std::string kNlFlag = "\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1";  // U+1F1F3 U+1F1F1

// The defaults make an eligible row; a case overrides the host or the port to spoil exactly one
// thing.
LocationEntry row(std::string name, std::string host = "203.0.113.9", std::int64_t port = 443) {
  auto e = testing_samples::realityLocation(std::move(name), std::move(host));
  e.port = port;
  return e;
}

// The host "h" differs from the host of the rows, and picks are still expected, so a choice must
// not compare the two.
LocationReadingPtr core(std::int64_t ms) { return configSuccess("h", 443, ms, kNow); }
LocationReadingPtr transport(std::int64_t ms) { return transportSuccess("h", 443, ms, kNow); }
LocationReadingPtr failed(PingFailureKind kind) { return transportFailure("h", 443, kind, "failed", kNow); }

TEST(BestLocation, FlagCountryCode) {
  struct Case {
    std::string name;
    std::optional<std::string> code;
  };
  for (const auto& c : std::vector<Case>{
           {kRuFlag + " Moscow", "RU"},
           {kNlFlag + "Amsterdam", "NL"},
           {kNlFlag, "NL"},
           {"\xF0\x9F\x87\xB3" "A Amsterdam", std::nullopt},  // one indicator then a letter
           {"\xF0\x9F\x87\xB3", std::nullopt},
           {"Amsterdam", std::nullopt},
           {"", std::nullopt},
           {"\xF0\x9F\x98\x80\xF0\x9F\x87\xB1 x", std::nullopt},  // an emoji first
           {"\xFF\xFE", std::nullopt},
       }) {
    EXPECT_EQ(flagCountryCode(c.name), c.code) << c.name;
  }
}

TEST(BestLocation, FastestLocationPrefersTheCoreThenTimeThenListOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    ReadingsMap readings;
    std::optional<LocationPick> pick;
  };
  // In the first case 120 ms through the core wins over 30 ms of transport: the kind of reading is
  // compared before the time.
  const std::vector<Case> cases = {
      {"core beats a faster transport", {"A", "B"}, {{"A", core(120)}, {"B", transport(30)}}, LocationPick{"A", 120}},
      {"a tie keeps list order", {"A", "C"}, {{"A", core(80)}, {"C", core(80)}}, LocationPick{"A", 80}},
      {"strictly lower replaces", {"A", "C"}, {{"A", core(80)}, {"C", core(79)}}, LocationPick{"C", 79}},
      {"transport when no core", {"A", "B"}, {{"A", transport(50)}, {"B", transport(40)}}, LocationPick{"B", 40}},
      {"RU flag never picked", {kRuFlag + " M", "B"}, {{kRuFlag + " M", core(1)}, {"B", transport(90)}},
       LocationPick{"B", 90}},
      {"failed and unmeasured skipped", {"A", "B", "C"}, {{"A", failed(PingFailureKind::timeout)},
                                                          {"B", notMeasuredReading("h", 443)}}, std::nullopt},
      {"no names", {}, {{"A", core(1)}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fastestLocation(c.names, c.readings), c.pick) << c.what;
}

TEST(BestLocation, ChooseBestLocationSkipsIneligibleRows) {
  auto unconnectable = row("Broken");
  unconnectable.protocol = "shadowsocks";
  // Apart from "Slow", each row has one reason to be passed over: it is the current one, excluded,
  // on an unspecified address, on port 1, of another protocol, dead or under the RU flag.
  const std::vector<LocationEntry> rows = {row("Current"),          row("Excluded"),  row("Zero", "0.0.0.0"),
                                           row("Any6", "::"),       row("Port1", "203.0.113.9", 1),
                                           unconnectable,           row("Dead"),      row("Slow"),
                                           row(kRuFlag + " Moscow")};
  ReadingsMap readings;
  // The rows that must lose get 10 ms, so one let through by mistake would beat "Slow" at 300 ms
  // and show up in the result.
  for (const auto& r : rows) readings[r.name] = core(10);
  readings["Dead"] = tunnelEvidenceReading("h", 443, kNow);
  readings["Slow"] = core(300);
  // The RU row is not excluded from the best pick's eligibility, but fastestLocation skips it.
  EXPECT_EQ(chooseBestLocation(rows, readings, "Current", {"Excluded"}), "Slow");
  EXPECT_EQ(chooseBestLocation(rows, {}, "Current", {}), std::nullopt);
  EXPECT_EQ(chooseBestLocation({}, readings, std::nullopt, {}), std::nullopt);
}

TEST(BestLocation, FailoverCandidatesGroupsOrdersAndCuts) {
  std::vector<LocationEntry> rows;
  for (const auto* name : {"U1", "T1", "C1", "T2", "C2", "T3", "U2", "C3", "T4"}) rows.push_back(row(name));
  // C2 and C3 tie at 40 ms and keep their list order, then C1 follows at 90. Two places are left,
  // which go to T2 at 5 ms and T4 at 7 ms; T1 at 20 ms is cut.
  const ReadingsMap readings = {{"C1", core(90)},      {"C2", core(40)},      {"C3", core(40)},
                                {"T1", transport(20)}, {"T2", transport(5)},  {"T3", transport(60)},
                                {"T4", transport(7)},  {"U2", failed(PingFailureKind::timeout)}};
  EXPECT_EQ(failoverCandidates(rows, readings, std::nullopt, {}),
            (std::vector<std::string>{"C2", "C3", "C1", "T2", "T4"}));

  // Without readings, the first five eligible rows in list order.
  EXPECT_EQ(failoverCandidates(rows, {}, "U1", {"C1"}), (std::vector<std::string>{"T1", "T2", "C2", "T3", "U2"}));
}

TEST(BestLocation, FailoverCandidatesNeverOfferDeadRussianOrPlaceholderRows) {
  const std::vector<LocationEntry> rows = {row(kRuFlag + " Moscow"), row("Dead"), row("Timeout"),
                                           row("Zero", "0.0.0.0"), row("Port0", "203.0.113.9", 0), row("Ok")};
  // A timed-out transport reading keeps its row as a last resort behind "Ok", while a tunnel
  // evidence reading removes "Dead" altogether.
  const ReadingsMap readings = {{kRuFlag + " Moscow", core(1)},
                                {"Dead", tunnelEvidenceReading("h", 443, kNow)},
                                {"Timeout", failed(PingFailureKind::timeout)},
                                {"Ok", transport(50)}};
  EXPECT_EQ(failoverCandidates(rows, readings, std::nullopt, {}), (std::vector<std::string>{"Ok", "Timeout"}));
}

}  // namespace
}  // namespace qv
