// The status badges in a real window in every look: each pill's words and colour follow the
// rules in the window's language, the avatar's icon and tint the plan and its status.
#include "features/subscriptions/rules/subscription_badges.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/app_look.h"
#include "support/screen_window.h"

namespace qv {
namespace {

// A plan reduced to the fields the badge rules read. Traffic plans have 46 GB used, so the limit
// alone decides whether one of them is free, active or expiring.
Subscription badgePlan(std::int64_t id, bool traffic, bool active, std::optional<std::int64_t> daysLeft,
                       std::optional<std::int64_t> limit = std::nullopt, bool owner = true,
                       std::string status = "active") {
  Subscription s;
  s.id = id;
  s.isActive = active;
  s.tariffType = traffic ? "traffic_based" : "standard";
  s.daysLeft = daysLeft;
  s.trafficLimitGb = limit;
  s.trafficUsedGb = traffic ? std::optional<double>(46.0) : std::nullopt;
  s.isOwner = owner;
  s.status = std::move(status);
  return s;
}

struct Row {
  SubscriptionAvatar* avatar;
  SubscriptionStatusPill* pill;
};

class BadgesLook : public ::testing::TestWithParam<test::Look> {};

TEST_P(BadgesLook, PillsAndAvatarsFollowTheRules) {
  const test::Look& look = GetParam();
  ASSERT_TRUE(test::useAppFonts());
  // One plan per rule: 20 days left is active, 2 is within the three-day limit, an inactive plan
  // is expired and a limit of 0 is free. The fifth has 4 of 50 GB left, a share of 0.08, which is
  // under the 0.1 limit for expiring. The sixth is somebody else's and still provisioning, so its
  // seat state wins over its 20 days.
  const std::vector<Subscription> plans = {
      badgePlan(1, false, true, 20),          badgePlan(2, false, true, 2),
      badgePlan(3, false, false, std::nullopt), badgePlan(4, true, true, std::nullopt, 0),
      badgePlan(5, true, true, std::nullopt, 50), badgePlan(6, false, true, 20, std::nullopt, false, "provisioning"),
  };
  auto* column = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12);
  column->set_margin_start(16);
  column->set_margin_top(24);
  column->get_style_context()->add_class("qv-background");
  std::vector<Row> rows;
  for (const auto& s : plans) {
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* avatar = Gtk::manage(new SubscriptionAvatar(s, {.size = 40, .circular = s.id == 6}));
    auto* pill = Gtk::manage(new SubscriptionStatusPill(s));
    line->pack_start(*avatar, Gtk::PACK_SHRINK);
    line->pack_start(*pill, Gtk::PACK_SHRINK);
    if (!s.isOwner) line->pack_start(*Gtk::manage(new SharedPill()), Gtk::PACK_SHRINK);
    column->pack_start(*line, Gtk::PACK_SHRINK);
    // Managed widgets belong to their containers; the rows keep plain pointers, valid as long as
    // the column lives.
    rows.push_back({avatar, pill});
  }
  test::LookWindow window{"subscription-badges"};
  ASSERT_TRUE(window.show(column, look.dark, look.russian));
  window.shoot(fmt::format("badges-{}", look.name));

  // In the order of the plans above, as the loop compares by index.
  const std::vector<std::string> en = {"Active", "Expiring soon", "Expired", "Free", "Expiring soon", "Connecting…"};
  const std::vector<std::string> ru = {"Активна", "Скоро истечёт", "Истекла", "Бесплатная", "Скоро истечёт", "Подключается…"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The pill is null until its box has been realized, so this also shows that the window did
    // realize it.
    ASSERT_NE(rows[i].pill->pill(), nullptr);
    EXPECT_EQ(rows[i].pill->pill()->text(), (look.russian ? ru : en)[i]);
    EXPECT_TRUE(rows[i].pill->pill()->showsDot());
  }
  EXPECT_EQ(rows[0].avatar->iconName(), "shield");
  EXPECT_EQ(rows[4].avatar->iconName(), "cell_tower");
  const AppPalette& palette = look.dark ? AppPalette::dark() : AppPalette::light();
  // The expected tint is computed from the look's own palette, which proves that the avatar
  // resolved the palette of its window.
  EXPECT_EQ(rows[2].avatar->fillColour(), lerpArgb(palette.surface, palette.danger.withAlpha(255), 0.14));
  // A provisioning seat gives the warning colour although the plan itself is active.
  EXPECT_EQ(rows[5].avatar->colour(), static_cast<PaletteRole>(&AppPalette::warning));
}

INSTANTIATE_TEST_SUITE_P(Themes, BadgesLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
