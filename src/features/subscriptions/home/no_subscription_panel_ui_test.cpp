// The home's panel for an account without an active subscription, in real windows on the
// test's own display, against the fake service through the real service client and keyring:
// which offer each list, guest mode and trial status lead to, the bot card's states and its one
// toast, real clicks on its rows, and every look for review.
#include "features/subscriptions/home/no_subscription_panel.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/scrolledwindow.h>

#include "features/account/bot_link/telegram_link_status.h"
#include "features/billing/offers/offer_controls.h"
#include "features/billing/offers/trial_offer.h"
#include "features/billing/renewal/renew_sheet.h"
#include "features/subscriptions/home/no_subscription_texts.h"
#include "features/subscriptions/state/subscriptions_testing.h"
#include "features/subscriptions/traffic/add_traffic_sheet.h"
#include "locations/guest/session/guest_session.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_account_import.h"
#include "support/fake_service/fake_plans.h"
#include "support/fake_service/fake_trial.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/badges.h"
#include "ui/kit/spinner.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Offer = NoSubscriptionPanel::Offer;

// ---- the ended plan to renew ----

Subscription ended(std::int64_t id, std::int64_t expiry, bool trialTariff = false) {
  // Sets neither owner nor manage flags, so a plan from here counts as own and manageable through
  // the defaults of Subscription; the "one own plan" case relies on that.
  Subscription s;
  s.id = id;
  s.isActive = false;
  s.expiryTime = expiry;
  s.tariffType = "standard";
  Tariff tariff;
  tariff.isTrial = trialTariff;
  s.tariffInfo = tariff;
  return s;
}

// The exclusion cases hold a single plan with one property changed, so an empty result can be put
// down to that property alone. The ranking cases hold two or three plans that differ in expiry,
// order or trial.
TEST(RenewableEndedSubscription, PicksTheLatestOwnManageableEndedPlan) {
  struct Case {
    const char* name;
    std::vector<Subscription> list;
    std::optional<std::int64_t> chosen;
  };
  // Works on its own copy of the plan. The change has to take its argument by reference, as the
  // lambdas below do, or the edit would be lost and the untouched plan returned.
  auto with = [](Subscription s, auto change) {
    change(s);
    return s;
  };
  // In "the later of two" the winner (expiry 300) stands between 100 and 200, so taking the first
  // or the last entry would fail. In the tie, id 4 comes before id 2 with the same expiry 300 and
  // wins, so list order decides and not the smaller id. In the last case the trial ends at 900
  // against 100 and still loses, so trials have to be dropped before expiries are compared.
  const std::vector<Case> cases = {
      {"nothing ended", {with(ended(1, 100), [](Subscription& s) { s.isActive = true; })}, std::nullopt},
      {"one own plan", {ended(1, 100)}, 1},
      {"the later of two", {ended(1, 100), ended(2, 300), ended(3, 200)}, 2},
      {"the earlier on a tie", {ended(4, 300), ended(2, 300)}, 4},
      {"a guest link", {ended(-1, 500)}, std::nullopt},
      {"a seat of someone else's", {with(ended(1, 500), [](Subscription& s) { s.isOwner = false; })}, std::nullopt},
      {"not manageable", {with(ended(1, 500), [](Subscription& s) { s.canManage = false; })}, std::nullopt},
      {"a trial tariff", {ended(1, 500, true)}, std::nullopt},
      {"a trial type", {with(ended(1, 500), [](Subscription& s) { s.tariffType = "trial"; })}, std::nullopt},
      {"no tariff record", {with(ended(1, 500), [](Subscription& s) { s.tariffInfo.reset(); })}, std::nullopt},
      {"a later trial loses to an own plan", {ended(1, 100), ended(2, 900, true)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chosen = renewableEndedSubscription(c.list);
    // Compares ids as optionals, so a plan chosen where none is expected fails just as a wrong id
    // does.
    EXPECT_EQ(chosen ? std::optional(chosen->id) : std::nullopt, c.chosen);
  }
  // A list that is not there at all differs from an empty one, and must give no plan instead of
  // being dereferenced.
  EXPECT_FALSE(renewableEndedSubscription(std::nullopt));
}

// ---- the panel ----

nlohmann::json endedRecord(test::FakeSubscriptions& fake, std::int64_t id, std::int64_t expiryMs,
                           const char* type = "standard") {
  // Starts from the fake service's full record for the id and overrides what makes it an ended
  // plan, so the remaining fields stay as the service would send them. The expiry is in
  // milliseconds.
  auto record = fake.subscription(id);
  record["is_active"] = false;
  record["status"] = "expired";
  record["expiry_time"] = expiryMs;
  record["tariff_type"] = type;
  // The std::string makes this a comparison of text; == on two const char* would compare
  // addresses.
  record["tariff_name"] = std::string(type) == "traffic_based" ? "Mobile" : "Standard";
  // Repeats the type and name set above, so the record and its tariff agree. The trial flag
  // follows the type: "trial" gives true, "standard" and "traffic_based" give false.
  record["tariff_info"] = {{"id", 2},          {"name", record["tariff_name"]}, {"tariff_type", type},
                           {"min_devices", 1}, {"max_devices", 5},              {"default_devices", 1},
                           {"is_trial", std::string(type) == "trial"}};
  return record;
}

// Holds one fake account and one window. A test sets up the fakes, starts a run signed in or as a
// guest, calls show, and then waits with offerIs before it reads the panel. The panel pointer is
// borrowed from the window and is replaced by the next show, so widgets taken from it must not be
// used after the window closes or the panel rebuilds them.
class NoSubscriptionPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    // The shown toast outlives a single test, so it is cleared at both ends; otherwise a text left
    // by one test could satisfy or break a check in the next.
    test::clearShownToast();
  }
  void TearDown() override {
    // The last link is static and outlives its card, so a request may still be running when the
    // test body ends. It is finished here, while the container and the fake service exist, and
    // then reset so that the next test starts with none. The reference matters: the reset has to
    // reach the shared optional, not a copy. The trial activation below is treated the same way.
    if (auto& work = TelegramBotSubscriptionsCard::lastLink()) async::runUntil(*work, 30s);
    TelegramBotSubscriptionsCard::lastLink().reset();
    if (auto& work = TrialOfferCard::lastActivation()) async::runUntil(*work, 30s);
    TrialOfferCard::lastActivation().reset();
    window.close();
    test::clearShownToast();
  }
  // A run signed in over that list; a later one is a new run over the same keyring and files.
  void startSignedIn(nlohmann::json list) {
    // The window goes before the run changes, so no panel is on show while the account restarts.
    // Call show afterwards; until then the panel pointer still refers to the old one.
    window.close();
    // The list is put in place before the start or restart, so the new run's first load already
    // finds it.
    account.subscriptions->setSubscriptions(std::move(list));
    if (started) {
      account.restart();
    } else {
      account.start();
    }
    started = true;
    account.list();
  }
  // Unlike startSignedIn this does not close the window, so a test that has already shown a panel
  // closes it first.
  void startAsGuest() {
    GuestLinkStore store;
    // The stored session and the service's record share the id -1, and the link comes from the
    // same fake, so the stored guest link leads to a subscription the service knows.
    store.sessions.push_back(GuestLink{-1, account.subscriptions->linkOf(-1), 1760000000000, std::nullopt, std::nullopt});
    auto record = account.subscriptions->subscription(-1);
    account.startAsGuest(store, {guestSessionPortOverride()});
    account.list();
  }
  NoSubscriptionPanel* show(const test::Look& look = {"en-light", false, false}, int height = 900) {
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    // Routes are recorded in pushed in the order they are asked for and nothing is opened. The
    // callback captures the fixture, so the panel must not outlive it.
    panel = Gtk::manage(new NoSubscriptionPanel(account.container(), [this](const std::string& path) { pushed.push_back(path); }));
    panel->set_margin_start(16);
    panel->set_margin_end(16);
    panel->set_margin_top(8);
    page->pack_start(*panel, Gtk::PACK_SHRINK);
    // In a scroller that gives the width and scrolls the height, as the home holds it.
    auto* scroller = new Gtk::ScrolledWindow();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*Gtk::manage(page));
    EXPECT_TRUE(window.show(scroller, look.dark, look.russian, 480, height));
    return panel;
  }
  bool offerIs(Offer offer) {
    // The offer field starts as getSubscription before anything is built, so comparing it alone
    // could pass at once for that offer. The header stays null until the panel has been built,
    // which makes it the sign that the offer is a real decision. Returns false if that does not
    // come within 20 seconds.
    return test::pumpUntil([&] { return panel && panel->header() && panel->offer() == offer; }, 20s);
  }
  // Reads the rows afresh at every call, because they change when the link status adds or removes
  // the bot card.
  std::vector<std::string> rowTitles() {
    std::vector<std::string> titles;
    for (auto* row : panel->options()->rows()) titles.push_back(row->title());
    return titles;
  }
  const NoSubscriptionTexts& en = noSubscriptionTexts.en;

  // The order of the members matters. The fakes below take references to the account's service and
  // subscriptions, so the account is declared before them. Destruction runs in reverse, so the
  // window goes before the fakes and the account, and the display goes last.
  test::PrivateDisplay display;
  test::SubscriptionsRig account;
  test::FakeTrial trial{*account.service, *account.subscriptions};
  test::FakeAccountImport link{*account.service};
  test::FakePlans plans{*account.service, *account.subscriptions};
  test::LookWindow window{"no-subscription-panel"};
  NoSubscriptionPanel* panel = nullptr;
  std::vector<std::string> pushed;
  bool started = false;
};

// Covers the guest's card and rows together with the routes behind them, and shows that neither
// the trial status nor the link status is requested for a guest.
TEST_F(NoSubscriptionPanelTest, AGuestIsOfferedAnAccountAndNeverAskedAboutTheTrial) {
  startAsGuest();
  show();
  ASSERT_TRUE(offerIs(Offer::guestAccount));
  EXPECT_EQ(panel->header()->headline(), en.noneTitle);
  EXPECT_EQ(panel->seeAllPlans(), nullptr) << "straight on to what a subscription gives";
  EXPECT_EQ(rowTitles(), (std::vector<std::string>{std::string(en.addLinkTitle), std::string(en.joinTitle)}));
  EXPECT_EQ(panel->options()->botCard(), nullptr);

  auto* card = dynamic_cast<GuestAccountCard*>(panel->offerWidget());
  ASSERT_NE(card, nullptr);
  auto* create = test::findDescendant<PillButton>(*card);
  ASSERT_NE(create, nullptr);
  ASSERT_TRUE(test::clickWidget(*create));
  // Waits for the first route before clicking on, so a failure of the first button is told apart
  // from one of the three controls that follow.
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() == 1; }, 5s));
  ASSERT_TRUE(test::clickWidget(*test::findNamedWidget(*card, "HaveAccountButton")));
  ASSERT_TRUE(test::clickWidget(*panel->options()->rows().at(0)));
  ASSERT_TRUE(test::clickWidget(*panel->options()->rows().at(1)));
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() == 4; }, 5s));
  EXPECT_EQ(pushed, (std::vector<std::string>{"/register", "/login", "/guest-link", "/join-subscription"}));
  // Read last, after all four clicks, so a request sent late by the panel or by a tap would be
  // counted too.
  EXPECT_EQ(trial.statusReads(), 0u);
  EXPECT_EQ(link.statusReads(), 0u);
}

TEST_F(NoSubscriptionPanelTest, AnOwnEndedPlanIsOfferedForRenewalWithItsEndAndTheOtherPlans) {
  const std::int64_t when = 1790000000000;  // 2026-09-21
  // The first plan ended exactly one day (86400000 ms) before the second, so the date on the card
  // shows which of them was chosen.
  startSignedIn(nlohmann::json::array({endedRecord(*account.subscriptions, 11, when - 86400000),
                                       endedRecord(*account.subscriptions, 12, when)}));
  show();
  ASSERT_TRUE(offerIs(Offer::ended));
  EXPECT_EQ(panel->header()->headline(), en.endedTitle);
  EXPECT_EQ(panel->header()->subline(), en.endedSubtitle);
  auto* card = dynamic_cast<EndedSubscriptionCard*>(panel->offerWidget());
  ASSERT_NE(card, nullptr);
  // The record holds milliseconds and the formatter takes seconds: 1790000000000 / 1000 =
  // 1790000000.
  EXPECT_EQ(card->endedLine(), "Ended " + dateTimeText(when / 1000, "en")) << "the later of the two";
  EXPECT_EQ(card->actionButton()->labelText(), en.renew);
  ASSERT_NE(panel->seeAllPlans(), nullptr);
  ASSERT_TRUE(test::clickWidget(*panel->seeAllPlans()));
  // Compares the whole list, so a second route or a different one would fail as well.
  ASSERT_TRUE(test::pumpUntil([&] { return pushed == std::vector<std::string>{"/tariffs"}; }, 5s));
  window.shoot("ended-en-light");
}

TEST_F(NoSubscriptionPanelTest, EndedTrafficPlansTopUpAndEndedTrialsOrSeatsOfferNoRenewal) {
  struct Case {
    const char* name;
    const char* type;
    bool owned;
    Offer offer;
  };
  const Case cases[] = {
      {"traffic plan", "traffic_based", true, Offer::ended},
      {"trial", "trial", true, Offer::getSubscription},
      {"someone else's seat", "standard", false, Offer::getSubscription},
  };
  // Without this, a list with nothing to renew could lead to the trial offer; not being eligible
  // leaves the plans as the expected result for the last two cases.
  trial.setStatus({{"eligible", false}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = endedRecord(*account.subscriptions, 21, 1790000000000, c.type);
    record["is_owner"] = c.owned;
    startSignedIn(nlohmann::json::array({record}));
    show();
    ASSERT_TRUE(offerIs(c.offer));
    if (c.offer == Offer::ended) {
      EXPECT_EQ(dynamic_cast<EndedSubscriptionCard*>(panel->offerWidget())->actionButton()->labelText(), en.topUpTraffic);
    } else {
      EXPECT_EQ(panel->header()->headline(), en.noneTitle);
      // Here the offer widget is itself the button to the plans, which is why no separate "See all
      // plans" is expected beside it.
      EXPECT_EQ(dynamic_cast<PillButton*>(panel->offerWidget())->labelText(), en.getSubscription);
      EXPECT_EQ(panel->seeAllPlans(), nullptr);
    }
  }
}

// The card's button opens the sheet that fits the plan, for the plan offered, over the window.
TEST_F(NoSubscriptionPanelTest, TheEndedCardsButtonOpensTheRenewOrTheTrafficSheet) {
  struct Case {
    const char* name;
    nlohmann::json family;
    bool traffic;
  };
  const Case cases[] = {
      {"time plan", test::FakePlans::periodTariff(2, "Standard"), false},
      {"traffic plan", test::FakePlans::trafficTariff(2, "Mobile"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The service offers the same family that the records carry, so the sheet still finds the
    // plan's tariff after its own refresh.
    plans.setTariffs(nlohmann::json::array({c.family}));
    // The temporary string lives until the end of the full expression, so its c_str() is valid for
    // the whole call; endedRecord copies the text into the record.
    auto older = endedRecord(*account.subscriptions, 31, 1780000000000, c.family["tariff_type"].get<std::string>().c_str());
    auto offered = endedRecord(*account.subscriptions, 32, 1790000000000, c.family["tariff_type"].get<std::string>().c_str());
    // Replaces the short tariff record from endedRecord with the full family, which also holds
    // what the sheets need, such as the traffic packs.
    for (auto* record : {&older, &offered}) (*record)["tariff_info"] = c.family;
    startSignedIn(nlohmann::json::array({older, offered}));
    show();
    ASSERT_TRUE(offerIs(Offer::ended));
    auto* card = dynamic_cast<EndedSubscriptionCard*>(panel->offerWidget());
    ASSERT_NE(card, nullptr);
    // Makes sure that the sheet found after the click was opened by that click and is not left
    // over from the previous case.
    ASSERT_EQ(test::topModalRoute(), nullptr);
    // A real click needs the button on screen; it may exist before it is mapped.
    ASSERT_TRUE(test::pumpUntil([&] { return card->actionButton()->get_mapped(); }, 5s));
    ASSERT_TRUE(test::clickWidget(*card->actionButton()));
    if (c.traffic) {
      auto* sheet = test::waitForModalContent<AddTrafficSheet>();
      ASSERT_NE(sheet, nullptr);
      EXPECT_EQ(test::findDescendant<RenewSheet>(*test::topModalRoute()), nullptr);
      // The sheet opens before its data is fresh. Waiting for the end of the refresh and for the
      // header keeps the pack count and the picture from being taken half loaded.
      ASSERT_TRUE(test::pumpUntil([&] { return !sheet->refreshPending() && sheet->header(); }, 30s));
      EXPECT_EQ(sheet->packRows().size(), 2u) << "the packs of the ended plan's family";
      window.shoot("ended-top-up-sheet-en-light");
    } else {
      auto* sheet = test::waitForModalContent<RenewSheet>();
      ASSERT_NE(sheet, nullptr);
      EXPECT_EQ(test::findDescendant<AddTrafficSheet>(*test::topModalRoute()), nullptr);
      // Plan 32 ends at 1790000000000 and plan 31 at 1780000000000, so 32 is the one the card
      // offers and the sheet has to receive.
      EXPECT_EQ(sheet->subscription().id, 32) << "the plan the card offers";
      ASSERT_TRUE(test::pumpUntil([&] { return !sheet->refreshPending() && sheet->header(); }, 30s));
      window.shoot("ended-renew-sheet-en-light");
    }
    EXPECT_TRUE(pushed.empty()) << "a sheet over the home, not a route";
    window.close();
    // The sheet has to be gone before the next case, which begins by requiring that no modal is
    // open.
    ASSERT_TRUE(test::pumpUntil([] { return test::topModalRoute() == nullptr; }, 10s));
  }
}

TEST_F(NoSubscriptionPanelTest, TheTrialStatusDecidesBetweenItsCardAndThePlans) {
  // Holds back the first status reply until the gate opens, so the loading state lasts long enough
  // to be checked.
  test::ReplyGate gate;
  trial.answerStatusWith({test::Reply::gated(gate, test::Reply::json(200, R"({"eligible":true,"days":3,"devices":2})"))});
  startSignedIn(nlohmann::json::array());
  show();
  ASSERT_TRUE(offerIs(Offer::trialLoading));
  EXPECT_EQ(panel->offerWidget()->get_allocated_height(), 120);
  EXPECT_NE(test::findDescendant<Spinner>(*panel->offerWidget()), nullptr);
  EXPECT_EQ(panel->seeAllPlans(), nullptr);
  gate.open();
  ASSERT_TRUE(offerIs(Offer::trial));
  auto* card = dynamic_cast<TrialOfferCard*>(panel->offerWidget());
  ASSERT_NE(card, nullptr);
  // The card can be there before its button, so the button is waited for separately.
  ASSERT_TRUE(test::pumpUntil([&] { return card->activateButton() != nullptr; }, 5s));
  EXPECT_EQ(card->lengthText(), "3 days free");
  EXPECT_NE(panel->seeAllPlans(), nullptr);
  window.shoot("trial-en-light");

  // Taken: the list now holds the trial (the home moves on), the status says not eligible.
  ASSERT_TRUE(test::clickWidget(*card->activateButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return test::shownToastText() == "Trial activated"; }, 20s));
  // Waits for the reloaded list before checking the offer, so the offer is judged with both the
  // new list and the new status in place.
  ASSERT_TRUE(test::pumpUntil([&] {
    auto list = account.value();
    return list.hasValue() && list.value().size() == 1 && list.value()[0].id == test::FakeTrial::kTrialId;
  }, 20s));
  ASSERT_TRUE(offerIs(Offer::getSubscription));
  EXPECT_EQ(trial.activations(), 1u);
  // One read when the panel first asked and one after the activation; a higher number would mean
  // that the panel asks again without need.
  EXPECT_EQ(trial.statusReads(), 2u);
}

TEST_F(NoSubscriptionPanelTest, TheBotCardFollowsTheLinkAndSaysOnceWhenItIsDone) {
  trial.setStatus({{"eligible", false}});
  startSignedIn(nlohmann::json::array());
  show();
  ASSERT_TRUE(offerIs(Offer::getSubscription));
  // The card depends on the link status, which arrives apart from the offer, so it may come after
  // the offer is settled.
  ASSERT_TRUE(test::pumpUntil([&] { return panel->options()->botCard() != nullptr; }, 20s));
  auto* bot = panel->options()->botCard();
  EXPECT_EQ(rowTitles(), (std::vector<std::string>{std::string(en.botTitle), std::string(en.joinTitle)}));
  EXPECT_EQ(bot->subtitle(), en.botSubtitle);
  EXPECT_EQ(bot->openBotPill(), nullptr);

  // Changes the service's answer alone. The app learns of it when the provider is invalidated on
  // the next line and the status is read again.
  link.setPending("https://t.me/quorvane_bot?start=abc", std::nullopt);
  account.container().invalidate(telegramLinkStatusProvider);
  ASSERT_TRUE(test::pumpUntil([&] { return bot->pending(); }, 20s));
  // The card has to be updated in place and not rebuilt: the test goes on using the same pointer,
  // and a link started from the card would lose its host.
  EXPECT_EQ(panel->options()->botCard(), bot) << "the same card, now waiting";
  EXPECT_EQ(bot->subtitle(), en.botPendingSubtitle);
  ASSERT_NE(bot->openBotPill(), nullptr);
  EXPECT_EQ(bot->openBotPill()->text(), en.openBot);
  window.shoot("bot-pending-en-light");

  link.confirm(777, "ivan");
  account.container().invalidate(telegramLinkStatusProvider);
  // From here the card is gone and the old pointer must not be used; the checks below go through
  // the panel.
  ASSERT_TRUE(test::pumpUntil([&] { return panel->options()->botCard() == nullptr; }, 20s));
  EXPECT_EQ(test::shownToastText(), en.telegramLinked);
  test::clearShownToast();
  account.container().invalidate(telegramLinkStatusProvider);
  // The fourth read is the one just asked for: the first load, the pending state, the confirmation
  // and this repeat.
  ASSERT_TRUE(test::pumpUntil([&] { return link.statusReads() >= 4; }, 20s));
  // The condition is never true, so this simply runs the event loop for 100 ms and gives an
  // unwanted second toast time to appear before its absence is checked.
  test::pumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(test::shownToastText(), "") << "linked again is no news";
  EXPECT_EQ(rowTitles(), (std::vector<std::string>{std::string(en.joinTitle)}));
}

TEST_F(NoSubscriptionPanelTest, ASecondTapWhileTheLinkIsRequestedDoesNothing) {
  trial.setStatus({{"eligible", false}});
  startSignedIn(nlohmann::json::array());
  show();
  // GTK reports a height of 1 for a widget that has not been laid out yet, and a click needs its
  // real place.
  ASSERT_TRUE(test::pumpUntil([&] { return panel->options()->botCard() && panel->options()->botCard()->get_allocated_height() > 1; }, 20s));
  auto* bot = panel->options()->botCard();
  test::ReplyGate gate;
  // The request is held at the gate and then refused with 429, so the card stays busy for as long
  // as the test needs and then becomes free without a link being made.
  link.refuseNextRequests({test::Reply::gated(gate, test::Reply::json(429, "{}"))});
  ASSERT_TRUE(test::clickWidget(*bot));
  ASSERT_TRUE(test::pumpUntil([&] { return bot->busy(); }, 10s));
  EXPECT_NE(test::findDescendant<Spinner>(*bot), nullptr);
  // The first request is at the service (held there) before the second tap.
  ASSERT_TRUE(test::pumpUntil([&] { return account.service->countOf(test::FakeAccountImport::kRequestPath) == 1u; }, 20s));
  ASSERT_TRUE(test::clickWidget(*bot));
  // Lets the second click reach the window and be handled while the first request is still held.
  // If the gate opened earlier, the tap could land on a card that is free again and rightly start
  // a second request.
  test::settleDisplay(gtk_widget_get_display(GTK_WIDGET(bot->gobj())));
  test::pumpPending();
  gate.open();
  ASSERT_TRUE(test::pumpUntil([&] { return !bot->busy(); }, 20s));
  EXPECT_NE(test::shownToastText(), "") << "the refusal is said";
  // Counted after the card is free again, so a second request queued behind the first would show
  // up here.
  EXPECT_EQ(account.service->countOf(test::FakeAccountImport::kRequestPath), 1u);
}

class NoSubscriptionPanelLook : public NoSubscriptionPanelTest, public ::testing::WithParamInterface<test::Look> {};

// Goes through three offers in one fixture for every look. The signed-in runs come first, the
// second as a restart over the same files, and the guest run comes last.
TEST_P(NoSubscriptionPanelLook, EveryOffer) {
  const test::Look& look = GetParam();
  // The expected texts follow the look's language, so the headline checks hold for Russian looks
  // too, where the fixture's English texts would not match.
  const NoSubscriptionTexts& t = noSubscriptionTexts.pick(look.russian ? AppLanguage::ru : AppLanguage::en);
  trial.setStatus({{"eligible", true}});
  startSignedIn(nlohmann::json::array());
  show(look);
  ASSERT_TRUE(offerIs(Offer::trial));
  ASSERT_TRUE(test::pumpUntil([&] { return panel->options()->botCard() != nullptr; }, 20s));
  EXPECT_EQ(panel->header()->headline(), t.noneTitle);
  window.shoot(fmt::format("trial-{}", look.name));

  startSignedIn(nlohmann::json::array({endedRecord(*account.subscriptions, 31, 1790000000000)}));
  show(look);
  ASSERT_TRUE(offerIs(Offer::ended));
  EXPECT_EQ(panel->header()->headline(), t.endedTitle);
  window.shoot(fmt::format("ended-{}", look.name));

  // startAsGuest leaves the window open, so the panel of the signed-in run is closed here before
  // the account changes.
  window.close();
  startAsGuest();
  show(look);
  ASSERT_TRUE(offerIs(Offer::guestAccount));
  window.shoot(fmt::format("guest-{}", look.name));
}

INSTANTIATE_TEST_SUITE_P(Themes, NoSubscriptionPanelLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
