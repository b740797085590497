// When the home's survey card may ask for and reveal the survey.
#include <gtest/gtest.h>

#include "connection/errors/vpn_status.h"
#include "features/support/survey/screens/nps_card.h"

namespace qv {
namespace {

// Each case's expected value applies only with the page in front and the app in the foreground;
// the two other calls must refuse whatever the connection does. Disconnected appears twice,
// eligible without an error and refused with one, which shows that the error counts apart from the
// phase.
TEST(NpsCardEligible, OnlyInFrontAndWithACalmConnection) {
  struct Case {
    ConnectionStatus phase;
    bool error;
    bool eligible;
  } cases[] = {
      {ConnectionStatus::disconnected, false, true}, {ConnectionStatus::connected, false, true},
      {ConnectionStatus::preparing, false, false},   {ConnectionStatus::starting, false, false},
      {ConnectionStatus::reconnecting, false, false}, {ConnectionStatus::stopping, false, false},
      {ConnectionStatus::error, true, false},        {ConnectionStatus::disconnected, true, false},
  };
  for (const auto& c : cases) {
    VpnStatus status;
    status.status = c.phase;
    // An empty error is enough, because the rule asks only whether one is present.
    if (c.error) status.error = VpnError{};
    EXPECT_EQ(npsCardEligible(true, true, status), c.eligible) << static_cast<int>(c.phase) << " error " << c.error;
    EXPECT_FALSE(npsCardEligible(false, true, status)) << "a page not in front";
    EXPECT_FALSE(npsCardEligible(true, false, status)) << "the app in the background";
  }
}

}  // namespace
}  // namespace qv
