/*
 * Pins down the text form, equality and hash of the network-plan record on plain values, without a
 * store or container.
 */
#include <gtest/gtest.h>

#include "shell/settings/notifiers/network_plan_settings.h"

namespace qv {
namespace {

TEST(NetworkPlanSettingsTest, RecordFormPrintsAbsentValuesAsNull) {
  EXPECT_EQ((NetworkPlanSettings{}).toString(), "NetworkPlanSettings(enabled: false, wifi: null, cellular: null)");
  EXPECT_EQ((NetworkPlanSettings{true, 3, std::nullopt}).toString(),
            "NetworkPlanSettings(enabled: true, wifi: 3, cellular: null)");
  EXPECT_EQ((NetworkPlanSettings{true, 3, 9}).toString(), "NetworkPlanSettings(enabled: true, wifi: 3, cellular: 9)");
}

TEST(NetworkPlanSettingsTest, AllThreeFieldsDefineIt) {
  const NetworkPlanSettings plan{true, 3, 9};
  EXPECT_EQ(plan, (NetworkPlanSettings{true, 3, 9}));
  EXPECT_EQ(plan.hash(), (NetworkPlanSettings{true, 3, 9}).hash());
  // Ties the hash to all three fields in this order, so a field dropped from hash() is noticed.
  EXPECT_EQ(plan.hash(), hashOfFields(plan.enabled, plan.wifi, plan.cellular));
  EXPECT_NE(plan, (NetworkPlanSettings{false, 3, 9}));
  // The same ids swapped between Wi-Fi and mobile data must count as a different plan.
  EXPECT_NE(plan, (NetworkPlanSettings{true, 9, 3}));
  EXPECT_NE(plan, (NetworkPlanSettings{true, 3, std::nullopt}));
}

}  // namespace
}  // namespace qv
