// The value semantics that records of other areas share with the service's records: equality
// of the fields that define them, a hash of exactly those fields (without the record's type),
// and the text forms that log lines and diagnostics show.
#include <gtest/gtest.h>

#include "core/config/build_inputs.h"
#include "core/config/geo/geo_database_set.h"
#include "core/config/plan/core_launch_plan.h"
#include "core/config/values/core_tweaks.h"
#include "features/routing/presets/preset_catalog.h"
#include "features/routing/profile/domain_rule.h"
#include "locations/model/location_entry.h"

namespace qv {
namespace {

TEST(OtherRecordsSemanticsTest, TextForms) {
  EXPECT_EQ((CoreApiTcpAddress{"127.0.0.1", 10085}).toString(), "tcp 127.0.0.1:10085");
  EXPECT_EQ((TunAddressPair{"192.0.2.1/30", "fdc9:5e7a:1::1/64"}).toString(), "192.0.2.1/30 + fdc9:5e7a:1::1/64");
  EXPECT_EQ((ProxyListener{"mixed-in", "127.0.0.1", 10808, "u", std::nullopt}).toString(),
            "ProxyListener(mixed-in, 127.0.0.1:10808, auth=no)");
  EXPECT_EQ((ProxyListener{"mixed-lan", "0.0.0.0", 10809, "u", "p"}).toString(),
            "ProxyListener(mixed-lan, 0.0.0.0:10809, auth=yes)");
  EXPECT_EQ((PresetGeoPolicy{GeoUpdateMode::pinned, "202501010000"}).toString(), "pinned:202501010000");
  EXPECT_EQ((PresetGeoPolicy{GeoUpdateMode::latest, ""}).toString(), "latest");
  EXPECT_EQ((GeoDatabaseSet{"/opt/q", "202501010000", std::nullopt}).toString(), "bundled 202501010000");
  EXPECT_EQ((GeoDatabaseSet{"/d", std::nullopt, "202502020000"}).toString(), "downloaded 202502020000 (bundled ?)");
  // The local proxy's password never prints.
  const LocalProxySettings proxy{true, 1080, true, "ivan", "s3cret-pass", false};
  EXPECT_EQ(proxy.toString(), "LocalProxySettings(enabled: true, port: 1080, auth: true, user: ivan, pass: ***, lan: false)");
  EXPECT_NE((LocalProxySettings{}).toString().find("pass: ,"), std::string::npos);
}

TEST(OtherRecordsSemanticsTest, EqualityAndHashOfTheDefiningFields) {
  // The API port alone defines the core's address; the hash is that of the loopback pair.
  const CoreApiTcpAddress a{"127.0.0.1", 10085};
  const CoreApiTcpAddress b{"localhost", 10085};
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(a.hash(), hashValue(std::pair<std::string, std::int64_t>("127.0.0.1", 10085)));
  EXPECT_NE(a, (CoreApiTcpAddress{"127.0.0.1", 10086}));

  // Noise entries compare in order, element by element, across list objects.
  CoreTweaks first;
  first.noises = {NoiseEntry{NoiseType::rand, "10-20", "10-16"}, NoiseEntry{NoiseType::str, "hello", "5"}};
  CoreTweaks same = first;
  CoreTweaks swapped = first;
  std::swap(swapped.noises[0], swapped.noises[1]);
  EXPECT_EQ(first, same);
  EXPECT_EQ(first.hash(), same.hash());
  EXPECT_NE(first, swapped);

  // The hash carries the fields only: it is the same function of them for every such record.
  const DomainRule rule{"example.com", RuleAction::direct, std::nullopt};
  EXPECT_EQ(rule.hash(), hashOfFields(rule.pattern, rule.action, rule.exit));
  const TunAddressPair pair{"192.0.2.1/30", "fdc9:5e7a:1::1/64"};
  EXPECT_EQ(pair.hash(), hashOfFields(pair.ipv4, pair.ipv6));
  EXPECT_EQ((LocalProxySettings{}).hash(), (LocalProxySettings{}).hash());
  EXPECT_NE((LocalProxySettings{}).hash(), (LocalProxySettings{.pass = "x"}).hash());
  const PanelRule panel{PanelRuleField::domain, {"a.com", "b.com"}, RuleAction::vpn};
  EXPECT_EQ(panel.hash(), hashOfFields(panel.field, panel.values, panel.action));
}

}  // namespace
}  // namespace qv
