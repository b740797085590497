// A participant's action rows and bar under a seat, in real windows on a private display, signed
// in as the participant of the fake service's shared subscription: which actions stand for each
// kind of seat, the reminder and the leave with real clicks on the rows and the confirmation,
// the TV and devices routes pushed on a real router, and every look.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "features/subscriptions/cards/participant_bars.h"
#include "features/subscriptions/sharing/sharing_testing.h"
#include "platform/router/router.h"
#include "support/app_look.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::SharingRig;

// Each route shows just a label with its location: the tests check where a tap led, not the screen
// behind it.
std::shared_ptr<router::Router> seatRouter() {
  router::RouterConfig config;
  for (const char* path : {"/subs", "/subscriptions/:id/link-tv", "/subscriptions/seats/:id/devices"}) {
    config.routes.push_back(router::Route{.path = path, .builder = [](const router::RouteState& s) -> Gtk::Widget* {
                                            return Gtk::manage(new Gtk::Label(s.location()));
                                          }});
  }
  config.initialLocation = "/subs";
  return std::make_shared<router::Router>(std::move(config));
}

// The card and bar are managed by the page, so these pointers are good only while its window is
// open. The display comes first among the members and so outlives the rig and the window.
class ParticipantBarsTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  SharingRig rig;
  test::LookWindow window{"subscriptions-cards"};
  std::shared_ptr<router::Router> router = seatRouter();
  ParticipantActionsCard* card = nullptr;
  ParticipantActionBar* bar = nullptr;
  int closes = 0;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    // Toasts are shared between tests, so they are cleared on both sides of each one.
    resetToastsForTests();
    rig.sharing.share(11);
  }
  // The window goes first, then the pending main loop work is run while the rig still exists.
  // English is put back because the language setting outlives the fixture and a Russian look
  // changes it.
  void TearDown() override {
    window.close();
    test::pumpPending();
    resetToastsForTests();
    setUiIsEnglish(true);
  }
  // Builds the reply for seat 501 of subscription 11, which SetUp has shared. The days left are
  // written over afterwards: 20 is far from the end, while 2 brings up the reminder.
  nlohmann::json seat(std::string status = "active", std::int64_t daysLeft = 20) {
    auto s = rig.sharing.addParticipant(11, 501, 2, std::nullopt, status);
    s["days_left"] = daysLeft;
    return s;
  }
  // The participant signed in with the seat listed; its card and bar in the window.
  void start(nlohmann::json listed, bool dark = false, bool russian = false) {
    // The seat is put in the service's list before the participant signs in, so that the list read
    // below already has it.
    rig.list({listed});
    rig.startAs(SharingRig::kParticipant);
    const auto list = rig.account.list();
    ASSERT_FALSE(list.empty());
    showSeat(list.front(), dark, russian);
  }
  // Makes a new card and bar on each call and points the fixture at them. The push closure shares
  // ownership of the router, and closes counts how often the details route was popped.
  void showSeat(const Subscription& listed, bool dark = false, bool russian = false) {
    setUiIsEnglish(!russian);
    CardNavigation navigation{.push = [r = router](const std::string& to) { r->push(to); }};
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16);
    page->set_margin_start(16);
    page->set_margin_end(16);
    page->set_margin_top(16);
    card = Gtk::manage(new ParticipantActionsCard(rig.container(), listed, navigation,
                                                  {.canPop = [] { return true; }, .pop = [this] { ++closes; }}));
    bar = Gtk::manage(new ParticipantActionBar(rig.container(), listed, navigation));
    page->pack_start(*card, Gtk::PACK_SHRINK);
    page->pack_start(*bar, Gtk::PACK_SHRINK);
    ASSERT_TRUE(window.show(page, dark, russian));
  }
  // Read the labels anew after each change, since a rebuild replaces the row widgets.
  std::vector<std::string> rowLabels() const {
    std::vector<std::string> out;
    for (const auto* row : card->rows()) out.push_back(row->labelText());
    return out;
  }
  std::vector<std::string> barLabels() const {
    std::vector<std::string> out;
    if (bar->bar()->primary()) out.push_back(bar->bar()->primary()->labelText());
    for (const auto* chip : bar->bar()->secondary()) out.push_back(chip->labelText());
    return out;
  }
  // GTK gives a widget a width of 1 until it is laid out, so a click waits for a real size as well
  // as for mapping.
  bool click(Gtk::Widget& w) {
    if (!test::pumpUntil([&] { return w.get_mapped() && w.get_allocated_width() > 1; })) return false;
    return test::clickWidget(w);
  }
  // Counts requests on the path of seat 501, the id that seat() uses.
  std::size_t leaves() { return rig.account.service->countOf(SubscriptionSharesApi::pathOf("/participants/501/leave")); }
  std::size_t reminders() {
    return rig.account.service->countOf(SubscriptionSharesApi::pathOf("/participants/501/remind-owner"));
  }
};

using Labels = std::vector<std::string>;

// The seat is given is_active and a key, so the TV row stands in the card even while connecting.
// The bar drops everything but the connecting chip for the same seat.
TEST_F(ParticipantBarsTest, AProvisioningSeatConnectsAndCanOnlyBeLeft) {
  auto provisioning = seat("provisioning");
  provisioning["is_active"] = true;
  provisioning["key"] = rig.account.subscriptions->linkOf(501);
  start(provisioning);
  EXPECT_EQ(rowLabels(), (Labels{"Connecting…", "Link Android TV", "Leave"}));
  EXPECT_NE(ParticipantActionsCard::spinnerOf(*card->row("Connecting…")), nullptr);
  EXPECT_FALSE(card->row("Connecting…")->is_sensitive());
  EXPECT_EQ(barLabels(), (Labels{"Connecting…"})) << "not even Leave under the list card";
  EXPECT_FALSE(bar->bar()->primary()->is_sensitive());
  EXPECT_TRUE(bar->bar()->primary()->showingSpinner());
  window.shoot("seat-provisioning-light-en");
}

TEST_F(ParticipantBarsTest, WhatEachSeatOffers) {
  rig.list({seat()});
  rig.startAs(SharingRig::kParticipant);
  const auto list = rig.account.list();
  ASSERT_FALSE(list.empty());
  struct Case {
    const char* name;
    std::function<void(Subscription&)> edit;
    Labels rows, chips;
  };
  // Each case changes one field of an active seat with 20 days left, so a difference in labels
  // points to one rule. The capital "Active" loses only the devices row, a missing key loses only
  // the TV link, and an expired seat swaps the TV link for the reminder.
  const std::vector<Case> cases = {
      {"active, far from its end", [](Subscription&) {}, {"Active devices", "Link Android TV", "Leave"},
       {"Android TV", "Leave"}},
      {"a traffic plan", [](Subscription& s) { s.tariffType = "traffic_based"; }, {"Leave"}, {"Leave"}},
      {"\"Active\" with a capital", [](Subscription& s) { s.status = "Active"; }, {"Link Android TV", "Leave"},
       {"Android TV", "Leave"}},
      {"no link yet", [](Subscription& s) { s.key.reset(); }, {"Active devices", "Leave"}, {"Leave"}},
      {"expired", [](Subscription& s) { s.isActive = false; },
       {"Active devices", "Remind to renew", "Leave"}, {"Remind to renew", "Leave"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy, so one case's edit does not reach the next.
    auto listed = list.front();
    c.edit(listed);
    showSeat(listed);
    EXPECT_EQ(rowLabels(), c.rows);
    EXPECT_EQ(barLabels(), c.chips);
    window.close();
  }
}

TEST_F(ParticipantBarsTest, TwoDaysBeforeItsEndTheOwnerCanBeRemindedOnce) {
  start(seat("active", 2));
  EXPECT_EQ(rowLabels(), (Labels{"Active devices", "Link Android TV", "Remind to renew", "Leave"}));
  EXPECT_EQ(barLabels(), (Labels{"Remind to renew", "Android TV", "Leave"}));
  window.shoot("seat-expiring-light-en");

  // The router is not part of this window, so pushing a route leaves the card on screen and the
  // next row can be clicked at once.
  ASSERT_TRUE(click(*card->row("Active devices")));
  EXPECT_TRUE(test::pumpUntil([&] { return router->location() == "/subscriptions/seats/501/devices"; }));
  ASSERT_TRUE(click(*card->row("Link Android TV")));
  EXPECT_TRUE(test::pumpUntil([&] { return router->location() == "/subscriptions/501/link-tv"; }));

  // The gate holds the service's answer back, which keeps the busy state in place long enough to
  // check it.
  test::ReplyGate gate;
  rig.sharing.holdSeatAnswers(gate);
  ASSERT_TRUE(click(*card->row("Remind to renew")));
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 20s));
  // The row is looked up again on every pass: the spinner arrives with a rebuild on idle, and an
  // earlier pointer would be to a replaced row.
  ASSERT_TRUE(test::pumpUntil([&] { return card->row("Remind to renew") && ParticipantActionsCard::spinnerOf(*card->row("Remind to renew")); }));
  EXPECT_FALSE(card->row("Remind to renew")->is_sensitive());
  gate.open();
  ASSERT_TRUE(test::pumpUntil([&] { return card->row("Reminder sent") != nullptr; }, 20s));
  auto* sent = card->row("Reminder sent");
  EXPECT_FALSE(sent->is_sensitive()) << "it no longer reacts";
  auto* check = dynamic_cast<IconGlyph*>(sent->content().trailing);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->plainText(), "check");
  EXPECT_EQ(reminders(), 1u);
  window.shoot("seat-reminded-light-en");
  // The reminder was sent through the card's ParticipantActions, and the bar has another one that
  // heard nothing of it.
  EXPECT_EQ(barLabels().front(), "Remind to renew") << "the bar keeps its own state";
}

// Leaving asks for confirmation first, so the request reaches the gate only after the dialog is
// accepted. The row must then be red, disabled and deaf to a click until the answer comes.
TEST_F(ParticipantBarsTest, LeaveSpinsRedAndTakesNoSecondTap) {
  start(seat());
  test::ReplyGate gate;
  rig.sharing.holdSeatAnswers(gate);
  ASSERT_TRUE(click(*card->row("Leave")));
  ASSERT_TRUE(test::waitForConfirmDialog());
  ASSERT_TRUE(test::answerConfirmDialog("qv-confirm-accept"));
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 20s));
  ASSERT_TRUE(test::pumpUntil([&] { return ParticipantActionsCard::spinnerOf(*card->row("Leave")) != nullptr; }));
  auto* leave = card->row("Leave");
  auto* spinner = ParticipantActionsCard::spinnerOf(*leave);
  EXPECT_EQ(spinner->drawColour(), paletteOf(*spinner).danger);
  EXPECT_FALSE(leave->is_sensitive());
  // The row is made again on idle after a change: it is clicked once it is on screen.
  ASSERT_TRUE(test::pumpUntil([&] { return leave->get_mapped(); }));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(leave->gobj())));
  ASSERT_TRUE(test::clickWidget(*leave));
  // A second dialog would open through the main loop, so pending events are run before checking
  // that there is none.
  test::pumpPending();
  EXPECT_EQ(test::topModalRoute(), nullptr) << "no second confirmation";
  window.shoot("seat-leaving-light-en");
  gate.open();
  // closes goes up through the route's pop, which the card's Leave is given. The single request
  // counted next shows that the second click sent nothing.
  ASSERT_TRUE(test::pumpUntil([&] { return closes == 1; }, 20s)) << "the details screen closes";
  EXPECT_EQ(leaves(), 1u);
}

// Signing in happens once; the listed seat is then shown again for each look. With 2 days left all
// four rows and three chips are present, so every text is seen in both languages.
TEST_F(ParticipantBarsTest, EveryLook) {
  start(seat("active", 2));
  const auto listed = rig.account.list().front();
  window.close();
  for (const auto& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    showSeat(listed, look.dark, look.russian);
    if (look.russian) {
      EXPECT_EQ(rowLabels(), (Labels{"Активные устройства", "Привязать Android TV", "Напомнить продлить", "Покинуть"}));
      EXPECT_EQ(barLabels(), (Labels{"Напомнить продлить", "Android TV", "Покинуть"}));
    }
    window.shoot(fmt::format("seat-actions-{}", look.name));
    window.close();
  }
}

}  // namespace
}  // namespace qv
