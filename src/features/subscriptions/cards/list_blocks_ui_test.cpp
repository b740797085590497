// The subscriptions screen's blocks: the list header's counts in both languages, the grouping of
// the list, the hero card's figures for each kind of plan, and the blocks in real windows in
// every look, with the header's shortcuts clicked into a real router.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "features/subscriptions/cards/list_blocks.h"
#include "platform/router/router.h"
#include "platform/state/state.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/x_input.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// An active plan of the vpn kind. It carries no dates; tests that need them set expiryTime and
// createdAt themselves.
Subscription timePlan(std::int64_t id, std::int64_t daysLeft = 20) {
  return {.id = id, .tariffName = "Premium", .tariffType = "standard", .devicesCount = 3, .isActive = true, .daysLeft = daysLeft};
}
// Only used and limit are given, so the 47 GB left that the hero test expects must be worked out
// as 50 - 3.
Subscription trafficPlan(std::int64_t id) {
  return {.id = id, .tariffName = "Mobile", .tariffType = "traffic_based", .isActive = true, .trafficUsedGb = 3,
          .trafficLimitGb = 50};
}

TEST(ListBlocks, TheHeaderCountsInBothLanguages) {
  const auto en = appLEn(), ru = appLRu();
  EXPECT_EQ(listCountsOf(*en, {}), std::nullopt);
  struct Case {
    std::size_t n;
    std::string english, russian;
  };
  // The numbers reach each Russian form: 1 takes the singular, 3 and 22 the form for a few, 5 the
  // form for many. 22 shows that the last digit decides and not the size.
  for (const auto& c : std::vector<Case>{{1, "1 subscription", "1 подписка"}, {5, "5 subscriptions", "5 подписок"},
                                         {22, "22 subscriptions", "22 подписки"}, {3, "3 subscriptions", "3 подписки"}}) {
    std::vector<Subscription> list;
    for (std::size_t i = 0; i < c.n; ++i) list.push_back(timePlan(static_cast<std::int64_t>(i)));
    EXPECT_EQ(listCountsOf(*en, list)->count, c.english);
    EXPECT_EQ(listCountsOf(*ru, list)->count, c.russian);
    EXPECT_EQ(listCountsOf(*en, list)->attention, std::nullopt);
  }
  // It still has 20 days left, so being inactive is enough on its own to need attention.
  auto ended = timePlan(9);
  ended.isActive = false;
  const std::vector<Subscription> three{timePlan(1), ended, trafficPlan(2)};
  EXPECT_EQ(listCountsOf(*en, three)->count, "3 subscriptions");
  EXPECT_EQ(listCountsOf(*en, three)->attention, "1 needs attention");
  EXPECT_EQ(listCountsOf(*ru, three)->attention, "1 требует внимания");
  // The same plan twice counts twice, since nothing is merged by id; two also switches the English
  // verb from "needs" to "need".
  const std::vector<Subscription> two{ended, ended};
  EXPECT_EQ(listCountsOf(*en, two)->attention, "2 need attention");
}

TEST(ListBlocks, GroupsAreHeadedOnlyWhenBothKindsExistVpnFirst) {
  EXPECT_EQ(toString(SubGroupKind::bypass), "_SubGroupKind.bypass");
  const auto only = subscriptionGroupsOf({timePlan(1), timePlan(2)});
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].kind, SubGroupKind::vpn);
  EXPECT_FALSE(only[0].showHeader);
  // The kinds are interleaved and a traffic plan comes first, so neither the order of the groups
  // nor their contents can come from merely cutting the list.
  const auto both = subscriptionGroupsOf({trafficPlan(3), timePlan(1), trafficPlan(4), timePlan(2)});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].kind, SubGroupKind::vpn);
  EXPECT_EQ(both[1].kind, SubGroupKind::bypass);
  EXPECT_TRUE(both[0].showHeader && both[1].showHeader);
  EXPECT_EQ(both[1].subscriptions.at(0).id, 3) << "list order within a group";
  EXPECT_EQ(both[1].subscriptions.at(1).id, 4);
  EXPECT_TRUE(subscriptionGroupsOf({}).empty());
}

TEST(ListBlocks, TheHeroFigures) {
  const auto en = appLEn(), ru = appLRu();
  // With no limit the whole struct is compared: a dash, a single line for the usage and an empty
  // ring.
  auto unlimited = trafficPlan(1);
  unlimited.trafficLimitGb.reset();
  EXPECT_EQ(heroFiguresOf(*en, unlimited), (HeroFigures{.figure = "—", .unit = "GB", .lines = {"3.0 GB used"}, .fraction = 0}));
  const auto limited = heroFiguresOf(*ru, trafficPlan(2));
  EXPECT_EQ(limited.figure, "47");
  EXPECT_EQ(limited.unit, "ГБ");
  EXPECT_EQ(limited.lines, (std::vector<std::string>{"из 50 ГБ", "3,0 ГБ использовано"}));

  const std::int64_t day = 86'400'000, expiry = 1790000000000;
  // The start is set although it should not show, so a missing total line is due to the plan
  // having expired and not to an unknown start.
  auto expired = timePlan(3, 0);
  expired.isActive = false;
  expired.expiryTime = expiry;
  expired.createdAt = expiry - 30 * day;
  const auto ended = heroFiguresOf(*en, expired);
  EXPECT_EQ(ended.figure, "0");
  EXPECT_EQ(ended.unit, "days");
  EXPECT_EQ(heroFiguresOf(*ru, expired).unit, "дней");
  // The expected text comes from the same formatter, so this checks which moment is shown, not how
  // it is spelled.
  EXPECT_EQ(ended.lines, (std::vector<std::string>{dateTimeText(expiry / 1000, "en")})) << "the moment alone";
  EXPECT_EQ(ended.fraction, 0);

  // 12 days left of 30: the days left go into the ring, and the total comes from the two dates
  // alone.
  auto running = timePlan(4, 12);
  running.expiryTime = expiry;
  running.createdAt = expiry - 30 * day;
  const auto twelve = heroFiguresOf(*en, running);
  EXPECT_EQ(twelve.figure, "12");
  EXPECT_EQ(twelve.unit, "days");
  EXPECT_EQ(twelve.lines, (std::vector<std::string>{"until " + dateTimeText(expiry / 1000, "en"), "of 30 days"}));
  EXPECT_EQ(heroFiguresOf(*ru, running).lines.at(1), "из 30 дней");
  // After the Russian "из", 21 takes "дня", whereas a bare 21 would take "день". This is why the
  // total has plural forms apart from those of the figure's unit.
  running.createdAt = expiry - 21 * day;
  EXPECT_EQ(heroFiguresOf(*ru, running).lines.at(1), "из 21 дня");
  running.daysLeft = 1;
  EXPECT_EQ(heroFiguresOf(*en, running).unit, "day");
  running.daysLeft = 3;
  EXPECT_EQ(heroFiguresOf(*ru, running).unit, "дня");
  running.createdAt = 0;
  EXPECT_EQ(heroFiguresOf(*en, running).lines.size(), 1u) << "no start: no total";
}

// The order of the members matters: the display is made first and destroyed last, so the container
// and the window live entirely within it.
class ListBlocksTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  state::ProviderContainer container;
  test::LookWindow window{"subscriptions-cards"};
  // The router is not put into the window. Its pages are plain labels, and the test reads nothing
  // but its location.
  std::shared_ptr<router::Router> router = [] {
    router::RouterConfig config;
    for (const char* path : {"/subs", "/join-subscription", "/tariffs"}) {
      config.routes.push_back(router::Route{.path = path, .builder = [](const router::RouteState& s) -> Gtk::Widget* {
                                              return Gtk::manage(new Gtk::Label(s.location()));
                                            }});
    }
    config.initialLocation = "/subs";
    return std::make_shared<router::Router>(std::move(config));
  }();
  void SetUp() override { ASSERT_TRUE(test::useAppFonts()); }
  // Runs even when an ASSERT ends the test in the middle of a look, so the window is closed here
  // too, and the language goes back to English for the tests that follow.
  void TearDown() override {
    window.close();
    test::pumpPending();
    setUiIsEnglish(true);
  }
};

TEST_F(ListBlocksTest, TheBlocksInEveryLookAndTheHeadersShortcuts) {
  // One running and one ended vpn plan plus a traffic plan give two headed groups and exactly one
  // subscription that needs attention.
  auto ended = timePlan(9);
  ended.isActive = false;
  ended.expiryTime = 1790000000000;
  auto hero = timePlan(4, 12);
  hero.expiryTime = 1790000000000;
  hero.createdAt = hero.expiryTime - 30LL * 86'400'000;
  const std::vector<Subscription> list{hero, ended, trafficPlan(2)};
  for (const auto& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    // Set before the widgets are made, so that everything in this round uses the look's language.
    setUiIsEnglish(!look.russian);
    // The lambda holds its own share of the router, so a button can still push while its widget
    // lives.
    CardNavigation navigation{.push = [r = router](const std::string& to) { r->push(to); }};
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8);
    auto* header = Gtk::manage(new SubscriptionListHeader(list, navigation));
    page->pack_start(*header, Gtk::PACK_SHRINK);
    auto* heroCard = Gtk::manage(new SubscriptionHeroCard(hero));
    heroCard->set_margin_start(16);
    heroCard->set_margin_end(16);
    page->pack_start(*heroCard, Gtk::PACK_SHRINK);
    auto* rows = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    rows->pack_start(*Gtk::manage(new DetailInfoRow("calendar_today", look.russian ? "Создана" : "Created", "1 September 2026")),
                     Gtk::PACK_SHRINK);
    page->pack_start(*Gtk::manage(new SurfaceCard(*rows, {.insetH = 0, .insetV = 0})), Gtk::PACK_SHRINK);
    std::vector<SubscriptionGroupHeader*> headers;
    for (const auto& group : subscriptionGroupsOf(list)) {
      auto* groupList = Gtk::manage(new SubscriptionGroupList(container, 0, group, navigation));
      headers.push_back(groupList->header());
      page->pack_start(*groupList, Gtk::PACK_SHRINK);
    }
    auto* scroller = new Gtk::ScrolledWindow();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*Gtk::manage(page));
    // The blocks find their texts only once they sit in the window, so titles, counts and the
    // sub-line can be checked only after this call.
    ASSERT_TRUE(window.show(scroller, look.dark, look.russian));
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0]->titleText(), "VPN");
    EXPECT_EQ(headers[1]->titleText(), look.russian ? "Обход для LTE" : "Restriction bypass");
    EXPECT_EQ(header->counts()->attention, look.russian ? "1 требует внимания" : "1 needs attention");
    // Built with the same style values as in subLineMarkup and for the same widget, so the colour
    // matches the palette of the current look.
    const std::string warningPart = paletteMarkup(*header, {.size = 13.5, .weight = 600, .colour = &AppPalette::warning},
                                                  *header->counts()->attention);
    EXPECT_NE(header->subLine()->get_label().find(warningPart), std::string::npos) << header->subLine()->get_label();
    EXPECT_EQ(header->subLine()->get_text(), header->counts()->count + "  ·  " + *header->counts()->attention);
    window.shoot(fmt::format("list-blocks-{}", look.name));
    // The routes do not depend on language or palette, so one look is enough for the clicks. The
    // location is awaited because a click reaches the button through the display's event queue.
    if (!look.dark && !look.russian) {
      ASSERT_TRUE(test::clickWidget(*header->joinButton()));
      EXPECT_TRUE(test::pumpUntil([&] { return router->location() == "/join-subscription"; }));
      ASSERT_TRUE(test::clickWidget(*header->buyButton()));
      EXPECT_TRUE(test::pumpUntil([&] { return router->location() == "/tariffs"; }));
    }
    // The header and the hero card build once, so the next look needs a closed window and fresh
    // widgets.
    window.close();
  }
}

}  // namespace
}  // namespace qv
