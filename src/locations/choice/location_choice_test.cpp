/*
 * Checks the location rules on small hand-made lists, without a network or a running core. The
 * helpers derive each kind of row from one sample and change just the fields that make it a
 * placeholder, unconnectable or of another UDP path. Most tests run a table of cases through one
 * function and print the case's label or value on failure. The connect cases compare the location
 * and the log text together, so a change of wording fails them as well.
 */
#include <gtest/gtest.h>

#include "locations/choice/location_choice.h"
#include "locations/model/location_samples_testing.h"

namespace qv {
namespace {

// One fixed time shared by all readings, so they do not differ in age.
const async::WallTime kNow{std::chrono::seconds(1767225600)};
using Name = std::optional<std::string>;

LocationEntry row(std::string name) { return testing_samples::realityLocation(std::move(name), "203.0.113.9"); }
// Host and port are what turn the sample into a placeholder; protocol and flow stay those of
// row(), so a placeholder has the same UDP path as an ordinary row.
LocationEntry placeholder(std::string name) {
  auto e = row(std::move(name));
  e.host = "0.0.0.0";
  e.port = 1;
  return e;
}
// The changed protocol is one the core check turns down. The row is still no placeholder, so it
// stays dialable and can be the last-resort default.
LocationEntry unconnectable(std::string name) {
  auto e = row(std::move(name));
  e.protocol = "shadowsocks";
  return e;
}
// Vision flow carries UDP inside the stream; without it (and without mux) it does not.
LocationEntry plainUdp(std::string name) {
  auto e = row(std::move(name));
  e.flow.clear();
  return e;
}

TEST(LocationChoice, ResolveConnectLocationFollowsTheChoiceRules) {
  struct Case {
    const char* what;
    std::vector<LocationEntry> rows;
    Name selected, requested, remembered;
    std::optional<std::int64_t> subscriptionId;
    ConnectLocationChoice expected;
  };
  // The order of precedence is requested, remembered, selected, default. For the third case: A is
  // in neither row and nothing is remembered, X is skipped as unconnectable, so Y is chosen and
  // the text counts both rows. When only placeholders are listed, the pick ends before the memory
  // is looked at, so A is kept although no row bears it.
  const std::vector<Case> cases = {
      {"remembered over selected", {row("A"), row("B")}, "A", std::nullopt, "B", 7,
       {"B", "subscription 7 remembers location \"B\" — restoring it (was \"A\")"}},
      {"remembered with nothing selected", {row("A"), row("B")}, std::nullopt, std::nullopt, "B", std::nullopt,
       {"B", "this subscription remembers location \"B\" — restoring it (was \"none\")"}},
      {"selected missing falls back to the first connectable", {unconnectable("X"), row("Y")}, "A", std::nullopt,
       std::nullopt, 7, {"Y", "selected location \"A\" is not in subscription 7 (2 servers) — falling back to \"Y\""}},
      {"row count includes placeholders", {placeholder("Notice"), row("Y")}, "A", std::nullopt, "Gone", 3,
       {"Y", "selected location \"A\" is not in subscription 3 (2 servers) — falling back to \"Y\""}},
      {"nothing chosen and nothing connectable", {unconnectable("X"), unconnectable("Z")}, std::nullopt, std::nullopt,
       std::nullopt, 7, {"X", "no location chosen yet — defaulting to \"X\""}},
      {"an empty selection counts as none", {row("A")}, "", std::nullopt, "", 7,
       {"A", "no location chosen yet — defaulting to \"A\""}},
      {"remembered equals selected", {row("A"), row("B")}, "B", std::nullopt, "B", 7, {"B", std::nullopt}},
      {"selected listed, nothing remembered", {row("A"), row("B")}, "B", std::nullopt, std::nullopt, 7,
       {"B", std::nullopt}},
      {"remembered not listed keeps selected", {row("A"), row("B")}, "B", std::nullopt, "Gone", 7,
       {"B", std::nullopt}},
      {"remembered only as a placeholder is not dialable", {placeholder("P"), row("A")}, "A", std::nullopt, "P", 7,
       {"A", std::nullopt}},
      {"requested wins without a text", {row("A"), row("B")}, "A", "B", "A", 7, {"B", std::nullopt}},
      {"a requested placeholder row is kept", {placeholder("P"), row("A")}, "A", "P", std::nullopt, 7,
       {"P", std::nullopt}},
      {"a requested name no row bears is ignored", {row("A"), row("B")}, "A", "Nowhere", "B", 7,
       {"B", "subscription 7 remembers location \"B\" — restoring it (was \"A\")"}},
      {"only placeholders keep selected", {placeholder("P"), placeholder("Q")}, "A", std::nullopt, "B", 7,
       {"A", std::nullopt}},
      {"only placeholders and nothing selected", {placeholder("P")}, std::nullopt, std::nullopt, std::nullopt, 7,
       {std::nullopt, std::nullopt}},
      {"an empty list", {}, "A", std::nullopt, std::nullopt, 7, {"A", std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveConnectLocation(c.selected, c.requested, c.remembered, c.rows, c.subscriptionId), c.expected)
        << c.what;
  }
}

TEST(LocationChoice, PickLocationForAnswersNoneWhenTheSelectionStays) {
  EXPECT_EQ(pickLocationFor({row("A"), row("B")}, "A", std::nullopt), std::nullopt);
  EXPECT_EQ(pickLocationFor({row("A"), row("B")}, "A", "B"), "B");
  // None has two causes: in the first check the selection is still good, here there is no dialable
  // row to offer.
  EXPECT_EQ(pickLocationFor({placeholder("P")}, std::nullopt, std::nullopt), std::nullopt);
  // P is dropped as a placeholder and X is passed over as unconnectable, which leaves Y.
  EXPECT_EQ(pickLocationFor({placeholder("P"), unconnectable("X"), row("Y")}, std::nullopt, std::nullopt), "Y");
}

TEST(LocationChoice, DerivedListsLeavePlaceholdersOut) {
  const std::vector<LocationEntry> rows = {placeholder("P"), unconnectable("X"), row("Y"), row("Z")};
  const auto dialable = dialableLocationNames(rows);
  ASSERT_EQ(dialable.size(), 3u);
  // X is kept here because this list leaves out placeholders only, not rows the core refuses.
  EXPECT_EQ(dialable.front().name, "X");
  EXPECT_EQ(firstConnectableLocation(rows), "Y");
  EXPECT_EQ(connectableLocationNames(rows), (std::vector<std::string>{"Y", "Z"}));
  // The unfiltered list falls back to its very first row, the placeholder. pickLocationFor would
  // give X for the same rows, since it filters first.
  EXPECT_EQ(firstConnectableLocation({placeholder("P"), unconnectable("X")}), "P");
  EXPECT_EQ(firstConnectableLocation({}), std::nullopt);
}

TEST(LocationChoice, BackupLocationIsNeverACategoryExitTheMainOrOfAnotherUdpPath) {
  const std::vector<LocationEntry> rows = {row("Main"), row("Exit"), plainUdp("Plain"), row("Slow"), row("Tried"),
                                           placeholder("P")};
  // The third argument sets the speed, lower being faster. Main, P and Exit have the best numbers
  // on purpose: a backup picked by speed alone would be one of them, so each rule has to hold for
  // a case to pass.
  const ReadingsMap readings = {{"Main", configSuccess("h", 443, 1, kNow)},  {"Exit", configSuccess("h", 443, 2, kNow)},
                                {"Plain", configSuccess("h", 443, 3, kNow)}, {"Slow", configSuccess("h", 443, 300, kNow)},
                                {"Tried", configSuccess("h", 443, 4, kNow)}, {"P", configSuccess("h", 443, 1, kNow)}};
  struct Case {
    const char* what;
    std::string main;
    bool blockTunnelledQuic;
    std::set<std::string> avoid;
    Name backup;
  };
  // In the first case Plain is out for its UDP path and Tried is avoided, which leaves Slow at
  // 300. With QUIC blocked Plain is back and its 3 beats 300. With Plain as main, no other row
  // shares its path, so there is no backup.
  const std::vector<Case> cases = {
      {"same UDP path only", "Main", false, {"Tried"}, "Slow"},
      {"blocked QUIC lifts the UDP rule", "Main", true, {"Tried"}, "Plain"},
      {"nothing avoided: the fastest of the same path", "Main", false, {}, "Tried"},
      {"a main of the plain path gets no vision backup", "Plain", false, {}, std::nullopt},
      {"no main row, no backup", "Gone", false, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Fresh tweaks for each case, so that blockTunnelledQuic is the one setting that varies.
    CoreTweaks tweaks;
    tweaks.blockTunnelledQuic = c.blockTunnelledQuic;
    EXPECT_EQ(pickBackupLocation(rows, readings, {"Exit"}, c.main, c.avoid, tweaks), c.backup) << c.what;
  }
  // Rows without a reading are not offered as backup, even when their UDP path fits.
  EXPECT_EQ(pickBackupLocation(rows, {}, {"Exit"}, "Main", {}, CoreTweaks{}), std::nullopt) << "no readings";
}

TEST(LocationChoice, CategoryExitChangeTextAndNonEmptyText) {
  EXPECT_EQ(categoryExitChangeText("streaming", std::string("Amsterdam")), "streaming→\"Amsterdam\"");
  EXPECT_EQ(categoryExitChangeText("streaming", std::nullopt), "streaming→main");
  struct Case {
    nlohmann::ordered_json value;
    Name text;
  };
  // The number and the null stand for JSON values that are no text: they give none and do not
  // throw. The last case has no-break spaces around the x, which must be trimmed like ordinary
  // ones.
  for (const auto& c : std::vector<Case>{{"  Amsterdam ", "Amsterdam"}, {"   ", std::nullopt}, {"", std::nullopt},
                                         {42, std::nullopt}, {nullptr, std::nullopt}, {"\xC2\xA0x\xC2\xA0", "x"}}) {
    EXPECT_EQ(nonEmptyText(c.value), c.text) << c.value.dump();
  }
  // The typed empty optional selects the overload for optional strings, which the table above
  // reaches only through the JSON one.
  EXPECT_EQ(nonEmptyText(Name{}), std::nullopt);
}

}  // namespace
}  // namespace qv
