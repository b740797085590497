/*
 * Checks the category summary and the rule action styles without opening a window. The summary
 * test builds categories of given sizes and compares the count and both languages' texts with a
 * table of cases. The style test compares icons, colours and texts per action against literals and
 * palette members, then checks the mixing behind the tint.
 */
#include "features/routing/pieces/routing_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/routing/pieces/rule_action_style.h"
#include "shell/l10n/app_l.h"

namespace qv {
namespace {

RoutingCategory categoryOf(int apps, int domains) {
  RoutingCategory c;
  c.id = "cat-1";
  // App names are all different, so that inserting them yields exactly the number asked for.
  for (int i = 0; i < apps; ++i) c.apps.insert("app" + std::to_string(i));
  // With 5 domains the list holds site0, site1, site0, site1, site0: five entries but two distinct
  // names, so a count that dropped repeats would fail.
  for (int i = 0; i < domains; ++i) c.domains.push_back("site" + std::to_string(i % 2) + ".example");  // repeats count
  return c;
}

TEST(CategorySummary, AppsAndAddressesInBothLanguagesPluralForms) {
  struct Case {
    int apps, domains;
    const char* en;
    const char* ru;
  };
  // The numbers pick out the Russian plural forms: 1 and 21 take the singular, 2 the few form, 5
  // and 11 the many form. The zeros cover each part missing alone and both missing together.
  const std::vector<Case> cases{
      {1, 2, "1 app · 2 addresses", "1 приложение · 2 адреса"},
      {5, 0, "5 apps", "5 приложений"},
      {0, 0, "Empty", "Пусто"},
      {0, 1, "1 address", "1 адрес"},
      {21, 5, "21 apps · 5 addresses", "21 приложение · 5 адресов"},
      {2, 11, "2 apps · 11 addresses", "2 приложения · 11 адресов"},
  };
  for (const auto& c : cases) {
    const auto category = categoryOf(c.apps, c.domains);
    EXPECT_EQ(categoryEntryCount(category), static_cast<std::size_t>(c.apps + c.domains));
    EXPECT_EQ(categorySummary(*appLEn(), category), c.en);
    EXPECT_EQ(categorySummary(*appLRu(), category), c.ru);
  }
}

TEST(RuleActionStyles, IconsColoursAndTextsPerAction) {
  const auto& light = AppPalette::light();
  const auto& dark = AppPalette::dark();
  EXPECT_EQ(directActionColor(light), Argb{0xFF2F6FD0});
  EXPECT_EQ(directActionColor(dark), Argb{0xFF6AA8FF});

  const auto vpn = ruleActionStyle(RuleAction::vpn, light, *appLEn());
  EXPECT_EQ(vpn.icon, "shield");
  EXPECT_EQ(vpn.colour, light.success);
  EXPECT_EQ(vpn.label, "Through VPN");
  EXPECT_EQ(vpn.description, "Traffic goes through the encrypted tunnel.");
  const auto direct = ruleActionStyle(RuleAction::direct, dark, *appLRu());
  EXPECT_EQ(direct.icon, "alt_route");
  EXPECT_EQ(direct.colour, Argb{0xFF6AA8FF});
  EXPECT_EQ(direct.label, "Напрямую");
  const auto block = ruleActionStyle(RuleAction::block, dark, *appLEn());
  EXPECT_EQ(block.icon, "block");
  EXPECT_EQ(block.colour, dark.danger);
  EXPECT_EQ(block.description, "Connections are dropped entirely. Good for ads and trackers.");

  // The tint: the action's colour at the opacity over the surface, opaque.
  const Argb tint = actionTint(direct, dark);
  // The expected value is mixed here from the literal blue, which also pins the default opacity of
  // 0.14 that the call leaves out.
  EXPECT_EQ(tint, lerpArgb(dark.surface, Argb{0xFF6AA8FF}, 0.14).withAlpha(0xFF));
  EXPECT_TRUE(tint.isOpaque());
  // At opacity 0 nothing of the action's colour remains and the result is the opaque surface.
  EXPECT_EQ(actionTint(direct, dark, 0.0), dark.surface.withAlpha(0xFF));
  EXPECT_NE(actionTint(direct, dark, 0.08), tint);
}

}  // namespace
}  // namespace qv
