// The card's action bar and usage tiles in real windows on a private display, over the fake
// service signed in with a token pair in the real keyring and its devices batch: the bar's two
// arrangements around 520 px, which chips stand and what they open (the renew and add-traffic
// dialogs, the share, TV and devices routes of a real router), the tiles' figures in both
// languages, and every look.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth/session/session_controller.h"
#include "features/billing/renewal/renew_sheet.h"
#include "features/subscriptions/cards/card_actions.h"
#include "features/subscriptions/devices/subscription_devices.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "features/subscriptions/traffic/add_traffic_sheet.h"
#include "platform/router/router.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_devices.h"
#include "support/fake_service/fake_plans.h"
#include "support/fake_service/fake_renewals.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Builds a router with the five locations these tests work with: the start page, the share and TV
// routes the chips push, and the two devices routes the tiles push. A route whose path drifts from
// what the cards push shows up as a failed location check.
std::shared_ptr<router::Router> cardRouter() {
  router::RouterConfig config;
  for (const char* path : {"/subs", "/subscriptions/:id/share", "/subscriptions/:id/link-tv", "/subscriptions/:id/devices",
                           "/subscriptions/seats/:id/devices"}) {
    // The page is a plain label, since the tests compare the router's location and never look at
    // the page itself.
    config.routes.push_back(router::Route{.path = path, .builder = [](const router::RouteState& s) -> Gtk::Widget* {
                                            return Gtk::manage(new Gtk::Label(s.location()));
                                          }});
  }
  config.initialLocation = "/subs";
  return std::make_shared<router::Router>(std::move(config));
}

// Member order matters: the display is constructed first and destroyed last, because the window
// and widgets need it. The signed-in service comes before the fakes that refer to it, and the
// subscriptions fake before the three that take it as well. The two watches stand last, so they
// are released before the container they listen to.
class CardActionsTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"1000x1000x24"};
  test::SignedInService fx{true, {}, "qv-cards-"};
  test::FakeSubscriptions subscriptions{fx.service};
  test::FakeDevices devices{fx.service, subscriptions};
  test::FakePlans plans{fx.service, subscriptions};
  test::FakeRenewals renewals{fx.service, subscriptions};
  test::LookWindow window{"subscriptions-cards"};
  std::shared_ptr<router::Router> router = cardRouter();
  async::Subscription listWatch, devicesWatch;

  // Waits for the session to become signed in, so that no test body starts loading lists while the
  // sign-in is still being restored. The ASSERT checks stop a test here instead of letting it fail
  // later for an unrelated-looking reason.
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    setUiIsEnglish(true);
    resetToastsForTests();
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          const auto& auth = c().read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
  }
  // The window goes first and pending events are run, so the cards can drop their own device
  // watches before the list watches are released. Language and toasts outlive the fixture, so both
  // are put back for the next test; a Russian look would otherwise leak into English expectations.
  void TearDown() override {
    window.close();
    test::pumpPending();
    devicesWatch = {};
    listWatch = {};
    resetToastsForTests();
    setUiIsEnglish(true);
  }
  state::ProviderContainer& c() { return *fx.container; }
  // The callback copies the shared pointer, so a card that still holds it keeps the router alive.
  CardNavigation navigation() {
    return {.push = [r = router](const std::string& to) { r->push(to); }};
  }
  // Lists the records, loads them and the owned devices' batch.
  std::vector<Subscription> list(nlohmann::json records) {
    // The records are in place before anything listens, so the load cannot catch an earlier list.
    subscriptions.setSubscriptions(records);
    listWatch = c().listen(subscriptionsProvider, [](const auto&) {});
    devicesWatch = c().listen(ownedSubscriptionDevicesProvider, [](const auto&) {});
    // The list must have data, because value() is read right after. For the devices batch the end
    // of loading is enough: a subscription without device information is a case the tests want.
    // EXPECT is used because the fatal ASSERT macros cannot stand in a function that returns a
    // value.
    EXPECT_TRUE(test::pumpUntil(
        [&] { return c().read(subscriptionsProvider).hasData() && !c().read(ownedSubscriptionDevicesProvider).isLoading(); },
        30s));
    return c().read(subscriptionsProvider).value();
  }
  // Switches the language, then puts the content on a fresh page. Callers build their content
  // before this call, so a card made under English and shown with russian set must also change its
  // texts after construction. PACK_SHRINK keeps the content at its own height while the vertical
  // box stretches it to the full width, which the bar's size checks rely on.
  bool show(Gtk::Widget* content, int width = 480, int height = 900, bool dark = false, bool russian = false) {
    setUiIsEnglish(!russian);
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12);
    page->get_style_context()->add_class("qv-background");
    page->pack_start(*Gtk::manage(content), Gtk::PACK_SHRINK);
    return window.show(page, dark, russian, width, height);
  }
  // An unallocated GTK widget reports a width of 1, so a click waits until the widget is mapped
  // and has a real size; before that there is no proper place to point at.
  bool click(Gtk::Widget& w) {
    if (!test::pumpUntil([&] { return w.get_mapped() && w.get_allocated_width() > 1; })) return false;
    return test::clickWidget(w);
  }
  // True once no modal is left at all. With nothing open, or a route that has no dismiss action,
  // it is false at once, so a dialog that never appeared cannot pass as dismissed.
  bool dismissed() {
    auto* route = test::topModalRoute();
    if (!route || !route->dismiss) return false;
    route->dismiss();
    return test::pumpUntil([] { return test::topModalRoute() == nullptr; }, 10s);
  }
  bool pushed(const std::string& location) {
    return test::pumpUntil([&] { return router->location() == location; });
  }
};

// The plan family put into a record's tariff_info. It is returned by value, so the trial case can
// set is_trial on its own record without touching the others.
nlohmann::json standardFamily() {
  auto family = test::FakePlans::periodTariff(2, "Standard");
  return family;
}

// Takes the two widths on either side of kWideActionBar, so that a shift of the threshold by one
// pixel fails.
TEST_F(CardActionsTest, FromFiveHundredTwentyPixelsTheChipsStandInOneRowNarrowerThePrimaryAbove) {
  for (const int width : {520, 519}) {
    SCOPED_TRACE(width);
    auto* bar = new CardActionBar(ActionChipContent{.icon = "refresh", .label = "Renew", .onTap = [] {}, .primary = true},
                                  {{.icon = "group", .label = "Participants", .onTap = [] {}},
                                   {.icon = "tv", .label = "Android TV", .onTap = [] {}}});
    ASSERT_TRUE(show(bar, width, 200));
    // The allocation arrives after the window is shown; positions read earlier would describe an
    // unfinished layout.
    ASSERT_TRUE(test::pumpUntil([&] { return bar->get_allocated_width() == width; }));
    Gtk::Allocation p = bar->primary()->get_allocation(), a = bar->secondary()[0]->get_allocation(),
                    b = bar->secondary()[1]->get_allocation();
    EXPECT_EQ(p.get_height(), 40);
    if (width == 520) {
      EXPECT_EQ(p.get_y(), a.get_y());
      EXPECT_EQ(a.get_y(), b.get_y());
      // Two gaps of 8 leave 504 px, so each of the three chips gets 168. The tolerance of 1 leaves
      // room for whole-pixel rounding at other divisions.
      EXPECT_NEAR(p.get_width(), (520 - 16) / 3.0, 1);
      EXPECT_NEAR(a.get_x() - (p.get_x() + p.get_width()), 8, 1);
      EXPECT_EQ(bar->get_allocated_height(), 40);
      window.shoot("bar-520", 2000);
    } else {
      EXPECT_EQ(p.get_width(), 519) << "the primary across the width";
      EXPECT_EQ(a.get_y(), p.get_y() + 40 + 8);
      EXPECT_EQ(a.get_y(), b.get_y());
      // 519 less one gap is 511, or 255.5 per chip. Allocations are whole pixels, so the two chips
      // cannot both match exactly and the check allows 1 px.
      EXPECT_NEAR(a.get_width(), (519 - 8) / 2.0, 1);
      // Two rows of 40 and the gap of 8 make 88.
      EXPECT_EQ(bar->get_allocated_height(), 88);
      window.shoot("bar-519", 2000);
    }
    window.close();
  }
  // Without secondary chips there is no second row.
  auto* alone = new CardActionBar(ActionChipContent{.icon = "refresh", .label = "Renew", .primary = true}, {});
  // At 400 px the bar is in its narrow arrangement, yet its height must stay 40: neither an empty
  // row nor its gap may be added.
  ASSERT_TRUE(show(alone, 400, 200));
  ASSERT_TRUE(test::pumpUntil([&] { return alone->get_allocated_width() == 400; }));
  EXPECT_EQ(alone->get_allocated_height(), 40);
}

// Three records separate the two conditions: 7 is a period plan with a family, 8 a traffic plan
// without one, and 9 the same traffic plan with one. Comparing 8 with 9 shows that the family, not
// the plan type, decides whether the chip can be used.
TEST_F(CardActionsTest, ThePrimaryChipRenewsOrTopsUpAndIsDisabledWithoutThePlanFamily) {
  auto time = subscriptions.subscription(7);
  time["tariff_info"] = standardFamily();
  auto bareTraffic = subscriptions.subscription(8);
  bareTraffic["tariff_type"] = "traffic_based";
  bareTraffic["traffic_limit_gb"] = 100;
  auto traffic = bareTraffic;
  traffic["id"] = 9;
  // Record 9 starts as a copy of 8, so it needs its own id and link to stay a separate
  // subscription.
  traffic["key"] = subscriptions.linkOf(9);
  traffic["tariff_info"] = test::FakePlans::trafficTariff(3, "Mobile");
  const auto listed = list(nlohmann::json::array({time, bareTraffic, traffic}));
  renewals.serve(7, {});

  auto* box = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12);
  std::vector<CardActions*> bars;
  // The checks address cards by index, so they count on the list coming back in the order it was
  // served.
  for (const auto& s : listed) {
    bars.push_back(Gtk::manage(new CardActions(c(), s, navigation())));
    box->pack_start(*bars.back(), Gtk::PACK_SHRINK);
  }
  ASSERT_TRUE(show(box));
  auto* renew = bars[0]->bar()->primary();
  EXPECT_EQ(renew->labelText(), "Renew");
  EXPECT_EQ(renew->content().icon, "refresh");
  EXPECT_TRUE(renew->is_sensitive());
  auto* bare = bars[1]->bar()->primary();
  EXPECT_EQ(bare->labelText(), "Top up traffic");
  EXPECT_EQ(bare->content().icon, "add");
  EXPECT_FALSE(bare->is_sensitive()) << "no plan family: nothing to buy";
  EXPECT_TRUE(bars[1]->bar()->secondary().empty()) << "a traffic plan neither shares nor links a TV";
  window.shoot("primary-chips-light");

  // Each dialog is closed before the next click, because dismissed() waits for an empty modal
  // stack and a leftover sheet would lie over the cards.
  ASSERT_TRUE(click(*renew));
  EXPECT_NE(test::waitForModalContent<RenewSheet>(), nullptr);
  ASSERT_TRUE(dismissed());
  // Opens from record 9, since the chip of record 8 is disabled and could not lead to the dialog.
  ASSERT_TRUE(click(*bars[2]->bar()->primary()));
  EXPECT_NE(test::waitForModalContent<AddTrafficSheet>(), nullptr);
  ASSERT_TRUE(dismissed());
  window.close();

  auto* ru = Gtk::manage(new CardActions(c(), listed[1], navigation()));
  ASSERT_TRUE(show(ru, 480, 900, true, true));
  // The bar is asked for after show(), because the card was built while the interface was English
  // and its label has to follow the switch.
  EXPECT_EQ(ru->bar()->primary()->labelText(), "Докупить трафик");
  window.shoot("primary-chips-dark-ru", 2000);
}

// The records differ in what withholds Participants: 7 has a single device, 10 belongs to a trial
// family, and 8 meets the conditions. Android TV is expected on all three, so its chip depends on
// neither the device count nor the trial flag.
TEST_F(CardActionsTest, ParticipantsAndTvChipsStandWhenTheyApplyAndPushTheirRoutes) {
  auto one = subscriptions.subscription(7);
  one["devices_count"] = 1;
  auto three = subscriptions.subscription(8);
  three["devices_count"] = 3;
  auto trial = subscriptions.subscription(10);
  trial["tariff_info"] = standardFamily();
  trial["tariff_info"]["is_trial"] = true;
  devices.serve(7);
  devices.serve(8);
  devices.serve(10);
  devices.setShared(8, 2, 2);
  const auto listed = list(nlohmann::json::array({one, three, trial}));

  auto* box = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12);
  std::vector<CardActions*> bars;
  for (const auto& s : listed) {
    bars.push_back(Gtk::manage(new CardActions(c(), s, navigation())));
    box->pack_start(*bars.back(), Gtk::PACK_SHRINK);
  }
  ASSERT_TRUE(show(box, 600, 400));
  auto labels = [](const CardActions* actions) {
    std::vector<std::string> out;
    for (const auto* chip : actions->bar()->secondary()) out.push_back(chip->labelText());
    return out;
  };
  EXPECT_EQ(labels(bars[0]), (std::vector<std::string>{"Android TV"})) << "one device: nothing to share";
  EXPECT_EQ(labels(bars[1]), (std::vector<std::string>{"Participants · 2", "Android TV"}));
  EXPECT_EQ(labels(bars[2]), (std::vector<std::string>{"Android TV"})) << "a trial is not shared";
  window.shoot("secondary-chips", 4000);

  // chip() finds by the full label, so the count is part of the key and "Participants" alone would
  // give none.
  ASSERT_TRUE(click(*bars[1]->bar()->chip("Participants · 2")));
  EXPECT_TRUE(pushed("/subscriptions/8/share"));
  // The router's pages are not mounted in this window, so the cards still stand after the first
  // push and the next chip can be clicked.
  ASSERT_TRUE(click(*bars[1]->bar()->chip("Android TV")));
  EXPECT_TRUE(pushed("/subscriptions/8/link-tv"));
}

// Needs no display or service, as the content functions turn a subscription and a set of texts
// into plain data. The language comes from the AppL passed in, not from the interface setting.
TEST(CardTiles, RemainingAndUsedFiguresInBothLanguages) {
  const auto en = appLEn(), ru = appLRu();
  Subscription traffic{.id = 1, .tariffType = "traffic_based", .isActive = true, .trafficUsedGb = 92.5,
                       .trafficLimitGb = 100};
  struct Case {
    const char* name;
    Subscription s;
    std::string value, suffixEn, suffixRu;
  };
  // Copies the traffic plan and replaces its two figures, so cases do not affect each other. An
  // empty limit stands for a record that carries none.
  auto withUsed = [&](double used, std::optional<std::int64_t> limit) {
    auto s = traffic;
    s.trafficUsedGb = used;
    s.trafficLimitGb = limit;
    return s;
  };
  const std::vector<Case> cases = {
      {"7.5 left", withUsed(92.5, 100), "7.5", "of 100 GB", "из 100 ГБ"},
      {"12.4 left", withUsed(87.6, 100), "12", "of 100 GB", "из 100 ГБ"},
      {"over the limit", withUsed(130, 100), "0.0", "of 100 GB", "из 100 ГБ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = remainingTileContent(*en, c.s), r = remainingTileContent(*ru, c.s);
    EXPECT_EQ(e.label, "Left");
    EXPECT_EQ(r.label, "Осталось");
    // The remaining figure has one decimal below 10 and none from there up: 100 - 92.5 gives 7.5,
    // while 100 - 87.6 = 12.4 gives 12. Using 130 of 100 stops at 0.0 and does not go negative.
    // The value is checked in English alone, since Russian figures use a decimal comma.
    EXPECT_EQ(e.value, c.value);
    EXPECT_EQ(e.suffix, c.suffixEn);
    EXPECT_EQ(r.suffix, c.suffixRu);
  }
  // A missing limit and a limit of 0 are treated alike: there is nothing to subtract from, so the
  // tile shows a dash and drops the suffix.
  for (const std::optional<std::int64_t> limit : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}}) {
    const auto e = remainingTileContent(*en, withUsed(3, limit));
    EXPECT_EQ(e.value, "—");
    EXPECT_FALSE(e.suffix);
  }
  const auto used = usedTrafficTileContent(*ru, withUsed(3.25, 100));
  EXPECT_EQ(used.label, "Потрачено");
  // 3.25 is exactly representable in binary and lies halfway between two one-decimal results, so a
  // formatter that rounds halves up would give 3,3 and fail here.
  EXPECT_EQ(used.value, "3,2");
  EXPECT_EQ(used.suffix, "ГБ");
  auto unknown = withUsed(0, 100);
  // Unknown usage counts as nothing used and reads 0.0, unlike an unknown limit, which gives a
  // dash.
  unknown.trafficUsedGb.reset();
  EXPECT_EQ(usedTrafficTileContent(*en, unknown).value, "0.0");

  // The record holds milliseconds and the date formatter takes seconds, hence the division by 1000
  // in the expectations below.
  const std::int64_t expiry = 1790000000000;
  struct Days {
    std::int64_t days;
    std::string en, ru;
  };
  // The counts cover the Russian plural forms: 1 and 21 take the singular, 3 the few form and 5
  // the many form. 21 also separates the languages, as English keeps the plural there.
  for (const auto& d : std::vector<Days>{{1, "day", "день"}, {3, "days", "дня"}, {5, "days", "дней"}, {21, "days", "день"}}) {
    SCOPED_TRACE(d.days);
    const Subscription s{.id = 2, .expiryTime = expiry, .tariffType = "standard", .isActive = true, .daysLeft = d.days};
    const auto e = remainingTileContent(*en, s), r = remainingTileContent(*ru, s);
    EXPECT_EQ(e.value, std::to_string(d.days));
    EXPECT_EQ(e.suffix, d.en);
    EXPECT_EQ(r.suffix, d.ru);
    EXPECT_EQ(e.description, "until " + dateTextFromEpochSeconds(expiry / 1000, "en"));
    EXPECT_EQ(r.description, "до " + dateTextFromEpochSeconds(expiry / 1000, "ru"));
    EXPECT_FALSE(e.compact);
  }
  // Once a plan is inactive the date moves from the description into the value itself. That text
  // is longer than a day count, so the tile turns compact and has no suffix.
  const Subscription ended{.id = 3, .expiryTime = expiry, .tariffType = "standard", .isActive = false, .daysLeft = 0};
  const auto e = remainingTileContent(*en, ended);
  EXPECT_EQ(e.label, "Ended");
  EXPECT_EQ(remainingTileContent(*ru, ended).label, "Закончилась");
  EXPECT_EQ(e.value, dateTextFromEpochSeconds(expiry / 1000, "en"));
  EXPECT_TRUE(e.compact);
  EXPECT_FALSE(e.suffix);
}

TEST(CardTiles, OnlyAnOwnedActiveStandardPlanOfTwoDevicesOrMoreIsShared) {
  // The base meets each condition with exactly two devices, the lowest count allowed, so a case
  // that changes one field shows that this field alone decides the result. The last two cases show
  // that having a family does not matter, only whether it is a trial.
  const Subscription base{.id = 1, .tariffType = "standard", .devicesCount = 2, .isActive = true};
  struct Case {
    const char* name;
    std::function<void(Subscription&)> edit;
    bool shared;
  };
  const std::vector<Case> cases = {
      {"two devices", [](Subscription&) {}, true},
      {"one device", [](Subscription& s) { s.devicesCount = 1; }, false},
      {"no count", [](Subscription& s) { s.devicesCount.reset(); }, false},
      {"inactive", [](Subscription& s) { s.isActive = false; }, false},
      {"a seat", [](Subscription& s) { s.isOwner = false; }, false},
      {"traffic", [](Subscription& s) { s.tariffType = "traffic_based"; }, false},
      {"a trial family", [](Subscription& s) { s.tariffInfo = Tariff{.id = 1, .isTrial = true}; }, false},
      {"a paid family", [](Subscription& s) { s.tariffInfo = Tariff{.id = 1, .isTrial = false}; }, true},
  };
  for (const auto& c : cases) {
    auto s = base;
    c.edit(s);
    EXPECT_EQ(canShareSeats(s), c.shared) << c.name;
  }
}

// Covers an owner without device information, an owner with shared and pending devices, and two
// seats that differ in id and in the spelling of their status.
TEST_F(CardActionsTest, TheDevicesTileOfOwnersAndSeats) {
  auto noInfo = subscriptions.subscription(7);
  auto withInfo = subscriptions.subscription(8);
  // The pending limit travels in the subscription record, while the shared count comes from the
  // devices batch; the tile brings both together as chips.
  withInfo["pending_devices_count"] = 5;
  auto seat = subscriptions.subscription(20);
  seat["is_owner"] = false;
  seat["role"] = "participant";
  seat["devices_count"] = 2;
  auto capitalSeat = seat;
  capitalSeat["id"] = 21;
  capitalSeat["status"] = "Active";
  // Record 7 is deliberately not served, which leaves it without an entry in the owned-devices map
  // and gives the dash expected below.
  devices.serve(8);
  devices.setShared(8, 2, 1);
  // The owner's limit of 4 differs from the subscription's 3, so the suffix reveals which of the
  // two was used.
  devices.reshape(8, [](nlohmann::json& a) {
    a["online_count"] = 1;
    a["owner_devices_limit"] = 4;
  });
  const auto listed = list(nlohmann::json::array({noInfo, withInfo, seat, capitalSeat}));

  auto* box = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12);
  std::vector<UsageSplitCard*> cards;
  for (const auto& s : listed) {
    cards.push_back(Gtk::manage(new UsageSplitCard(c(), s, navigation())));
    box->pack_start(*cards.back(), Gtk::PACK_SHRINK);
  }
  ASSERT_TRUE(show(box));
  // Goes through the card on each call instead of keeping tile pointers, since the devices tile
  // has a rebuild step and its inner tile may be replaced.
  auto tile = [&](std::size_t i) { return cards[i]->devices()->tile(); };
  EXPECT_EQ(tile(0)->content().value, "—") << "no device information";
  EXPECT_EQ(tile(0)->content().suffix, "of 3");
  EXPECT_TRUE(cards[0]->devices()->chips().empty());
  EXPECT_EQ(tile(1)->content().value, "1");
  EXPECT_EQ(tile(1)->content().suffix, "of 4") << "the owner's own limit first";
  EXPECT_EQ(cards[1]->devices()->chips(),
            (std::vector<std::pair<std::string, std::string>>{{"2 shared", "Given to participants: 2"},
                                                              {"5 after renewal", "From renewal the limit becomes 5"}}));
  EXPECT_EQ(tile(2)->content().value, "2");
  EXPECT_TRUE(tile(2)->tappable());
  EXPECT_FALSE(tile(3)->tappable()) << "only the exact \"active\"";
  window.shoot("devices-tiles-light");

  ASSERT_TRUE(click(*tile(1)->button()));
  EXPECT_TRUE(pushed("/subscriptions/8/devices"));
  // A seat opens its devices under the seats path, with the id of its own record, where an owner's
  // tile uses the plain subscription path.
  ASSERT_TRUE(click(*tile(2)->button()));
  EXPECT_TRUE(pushed("/subscriptions/seats/20/devices"));
  window.close();

  auto* ru = Gtk::manage(new UsageSplitCard(c(), listed[1], navigation()));
  ASSERT_TRUE(show(ru, 480, 900, true, true));
  EXPECT_EQ(ru->devices()->chips(),
            (std::vector<std::pair<std::string, std::string>>{{"2 у участников", "Отдано участникам: 2"},
                                                              {"5 с продления", "С продления лимит станет 5"}}));
  EXPECT_EQ(ru->devices()->tile()->content().suffix, "из 4");
  window.shoot("devices-tile-dark-ru", 4000);
}

// Shows a period plan and a traffic plan together in the four combinations of theme and language,
// as the right half of the box holds the devices for the first and the traffic used for the
// second.
TEST_F(CardActionsTest, TheUsageBoxAndBarInEveryLook) {
  auto time = subscriptions.subscription(7);
  time["tariff_info"] = standardFamily();
  time["days_left"] = 12;
  auto traffic = subscriptions.subscription(9);
  traffic["tariff_type"] = "traffic_based";
  traffic["traffic_limit_gb"] = 50;
  traffic["traffic_used_gb"] = 12.3;
  traffic["tariff_info"] = test::FakePlans::trafficTariff(3, "Mobile");
  devices.serve(7);
  devices.setShared(7, 1, 1);
  const auto listed = list(nlohmann::json::array({time, traffic}));
  for (const bool dark : {false, true}) {
    for (const bool russian : {false, true}) {
      auto* box = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12);
      box->set_margin_start(16);
      box->set_margin_end(16);
      box->set_margin_top(16);
      std::vector<UsageSplitCard*> cards;
      for (const auto& s : listed) {
        // Cards are made anew on each pass, because closing the window ends the previous page.
        // They are built before show() sets the language, so a pass also starts from the language
        // of the one before it.
        cards.push_back(Gtk::manage(new UsageSplitCard(c(), s, navigation())));
        box->pack_start(*cards.back(), Gtk::PACK_SHRINK);
        box->pack_start(*Gtk::manage(new CardActions(c(), s, navigation())), Gtk::PACK_SHRINK);
      }
      ASSERT_TRUE(show(box, 480, 900, dark, russian));
      // The halves are equal.
      EXPECT_NEAR(cards[0]->remaining()->get_allocated_width(), cards[0]->devices()->get_allocated_width(), 1);
      EXPECT_NEAR(cards[1]->remaining()->get_allocated_width(), cards[1]->used()->get_allocated_width(), 1);
      // Used traffic keeps its decimal above 10, unlike the remaining figure: 50 - 12.3 = 37.7 is
      // shown as 38, while 12.3 stays as it is.
      EXPECT_EQ(cards[1]->used()->content().value, russian ? "12,3" : "12.3");
      EXPECT_EQ(cards[1]->remaining()->content().value, "38") << "no decimal from 10 up";
      // The look is part of the picture's name, so the four shots do not overwrite one another.
      window.shoot(fmt::format("usage-{}-{}", dark ? "dark" : "light", russian ? "ru" : "en"));
      window.close();
    }
  }
}

}  // namespace
}  // namespace qv
