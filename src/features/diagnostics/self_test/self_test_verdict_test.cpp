// The verdict over the rows, one table with a row per rule, and the texts the rows and the
// summary are written as.
#include <gtest/gtest.h>

#include "features/diagnostics/self_test/self_test_types.h"

namespace qv {
namespace {

using S = SelfTestStatus;
using Id = SelfTestStepId;

// This platform's nine rows, all passed, with the changes a case makes.
std::vector<SelfTestRow> rowsWith(std::vector<std::pair<Id, S>> changes) {
  // Starts from a healthy run. pinnedDial, entryDial, adapterForwarding and filters are not among
  // the nine, so they read as skipped until a case adds them.
  std::vector<SelfTestRow> rows;
  for (const auto id : {Id::tunnel, Id::coreDials, Id::defaultRoute, Id::dns, Id::httpEgress, Id::tunnelBytes,
                        Id::conflicts, Id::clock, Id::realtime}) {
    rows.push_back({std::nullopt, id, S::pass});
  }
  // A change to one of the nine rewrites its row in place; another id is appended. So {coreDials,
  // fail} alone leaves httpEgress passed, and a case about a refusal that counts has to change
  // httpEgress as well.
  for (const auto& [id, status] : changes) {
    bool found = false;
    for (auto& r : rows) {
      if (r.id == id) {
        r.status = status;
        found = true;
      }
    }
    if (!found) rows.push_back({std::nullopt, id, status});
  }
  return rows;
}

// The number that opens a case name is the place of its rule in decideSelfTestVerdict. Several
// cases break two steps at once to pin which rule goes first: with tunnel and httpEgress both
// failed, notConnected must win over tunnelDead. Moving a rule there can turn such a case red
// although each rule by itself still works.
TEST(SelfTestVerdict, TheFirstRuleThatAppliesDecides) {
  struct Case {
    const char* what;
    std::vector<std::pair<Id, S>> changes;
    SelfTestVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"everything passed", {}, SelfTestVerdict::healthy},
      {"1 the pinned dial failed", {{Id::pinnedDial, S::fail}}, SelfTestVerdict::machineBlocksEgress},
      {"2 entry failed, pinned dial passed", {{Id::pinnedDial, S::pass}, {Id::entryDial, S::fail}},
       SelfTestVerdict::entryUnreachable},
      {"2 entry failed, no pinned dial", {{Id::entryDial, S::fail}}, SelfTestVerdict::machineBlocksEgress},
      {"3 dials refused and no web request", {{Id::coreDials, S::fail}, {Id::httpEgress, S::fail}},
       SelfTestVerdict::machineBlocksEgress},
      {"3 dials refused, the request skipped", {{Id::coreDials, S::fail}, {Id::httpEgress, S::skipped}},
       SelfTestVerdict::machineBlocksEgress},
      {"3 dials refused with both dials passed elsewhere",
       {{Id::pinnedDial, S::pass}, {Id::entryDial, S::pass}, {Id::coreDials, S::fail}, {Id::httpEgress, S::fail}},
       SelfTestVerdict::coreCannotDial},
      // An old refusal in the core's log says nothing once a request went through the tunnel.
      {"3 dials refused but the web request passed", {{Id::coreDials, S::fail}}, SelfTestVerdict::healthy},
      {"3 dials refused, the request passed, the route bypassed", {{Id::coreDials, S::fail}, {Id::defaultRoute, S::fail}},
       SelfTestVerdict::routeBypassed},
      {"4 not connected", {{Id::tunnel, S::fail}, {Id::httpEgress, S::fail}}, SelfTestVerdict::notConnected},
      {"5 the route bypasses the tunnel", {{Id::defaultRoute, S::fail}}, SelfTestVerdict::routeBypassed},
      {"6 no bytes moved but the request passed", {{Id::tunnelBytes, S::warn}}, SelfTestVerdict::healthy},
      {"6 the request was not measured", {{Id::httpEgress, S::skipped}}, SelfTestVerdict::inconclusive},
      {"6 the request warned", {{Id::httpEgress, S::warn}}, SelfTestVerdict::inconclusive},
      {"7 forwarding on the adapter", {{Id::httpEgress, S::fail}, {Id::adapterForwarding, S::warn}},
       SelfTestVerdict::adapterForwarding},
      {"8 other software present", {{Id::httpEgress, S::fail}, {Id::conflicts, S::warn}},
       SelfTestVerdict::interferenceSuspected},
      {"8 a network filter", {{Id::tunnelBytes, S::fail}, {Id::filters, S::warn}}, SelfTestVerdict::interferenceSuspected},
      {"9 dead", {{Id::httpEgress, S::fail}}, SelfTestVerdict::tunnelDead},
  };
  // The rows are built anew for each case, so no change leaks into the next one, and the case name
  // is printed on a mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(decideSelfTestVerdict(rowsWith(c.changes)), c.verdict) << c.what;
  }
  // Without rows every step counts as skipped: nothing was measured.
  EXPECT_EQ(decideSelfTestVerdict({}), SelfTestVerdict::inconclusive);
}

// The two dns rows have different statuses, so the lookup shows which one it takes: the passed row
// stands first and hides the failed one.
TEST(SelfTestRows, StatusOfTheFirstRowAndTheirTexts) {
  const std::vector<SelfTestRow> rows = {{"1.2.3.4 in 5ms", Id::dns, S::pass},
                                         {"late", Id::dns, S::fail},
                                         {std::nullopt, Id::tunnel, S::pass},
                                         {"HTTP 204 in 12ms via 127.0.0.1:10808", Id::httpEgress, S::pass}};
  EXPECT_EQ(stepStatusIn(rows, Id::dns), S::pass);
  // killSwitch has no row, and that must read as skipped rather than as a failure.
  EXPECT_EQ(stepStatusIn(rows, Id::killSwitch), S::skipped);
  EXPECT_EQ(formatSelfTestRow(rows[0], true), "dns=pass (1.2.3.4 in 5ms)");
  // The same row without details drops the brackets too, not just the text in them.
  EXPECT_EQ(formatSelfTestRow(rows[0], false), "dns=pass");
  // Details are wanted here but the row has none, so no empty brackets may appear.
  EXPECT_EQ(formatSelfTestRow(rows[2], true), "tunnel=pass");
  // The verdict is passed in and printed as it is: routeBypassed stands above two passed rows,
  // which shows that the summary does not decide it again. The rows keep the order they were given
  // in, and the last line ends with a line break like the others.
  EXPECT_EQ(selfTestSummary(SelfTestVerdict::routeBypassed, {rows[2], rows[3]}),
            "Self-test: routeBypassed\nInterceptors: none\ntunnel=pass\n"
            "httpEgress=pass (HTTP 204 in 12ms via 127.0.0.1:10808)\n");
  // One word of each enum is checked; these words are part of the summary text, so renaming one
  // changes what a reader of a report sees.
  EXPECT_EQ(toString(SelfTestVerdict::machineBlocksEgress), "machineBlocksEgress");
  EXPECT_EQ(toString(Id::killSwitch), "killSwitch");
  EXPECT_EQ(toString(S::skipped), "skipped");
}

}  // namespace
}  // namespace qv
