// The trial offer against the fake service through the real service client and keyring, in
// real windows on the test's own display: the card's texts for each status in both languages,
// one request however quickly it is tapped, each outcome's toast, and every look for review.
#include "features/billing/offers/trial_offer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/scrolledwindow.h>

#include "auth/session/session_controller.h"
#include "features/billing/offers/offers_texts.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/api/signed_in_testing.h"
#include "support/app_look.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/fake_service/fake_trial.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// Calls the two text functions directly, with no window or service.
TEST(TrialOfferTexts, LengthAndDevicesFollowTheStatusInBothLanguages) {
  struct Case {
    std::optional<std::int64_t> days, devices;
    const char *enLength, *enDevices, *ruLength, *ruDevices;
  };
  // The numbers are chosen for the Russian plurals: 3 takes "дня", 5 takes "дней" and 21 takes
  // "день" again. After "До" the device count takes another case, so 21 gives "устройства" and 5
  // gives "устройств". A missing value, 0 and the negatives must give the same default texts.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "24 hours free", "Up to 3 devices", "24 часа бесплатно", "До 3 устройств"},
      {1, 1, "24 hours free", "1 device", "24 часа бесплатно", "1 устройство"},
      {0, 0, "24 hours free", "Up to 3 devices", "24 часа бесплатно", "До 3 устройств"},
      {3, 2, "3 days free", "Up to 2 devices", "3 дня бесплатно", "До 2 устройств"},
      {5, 5, "5 days free", "Up to 5 devices", "5 дней бесплатно", "До 5 устройств"},
      {21, 21, "21 days free", "Up to 21 devices", "21 день бесплатно", "До 21 устройства"},
      {-2, -1, "24 hours free", "Up to 3 devices", "24 часа бесплатно", "До 3 устройств"},
  };
  for (const Case& c : cases) {
    // The -99 stands for a missing value in the failure message alone; no case uses it as a
    // number.
    SCOPED_TRACE(fmt::format("days {} devices {}", c.days.value_or(-99), c.devices.value_or(-99)));
    EXPECT_EQ(trialLengthText(*appLEn(), c.days), c.enLength);
    EXPECT_EQ(trialDevicesText(*appLEn(), c.devices), c.enDevices);
    EXPECT_EQ(trialLengthText(*appLRu(), c.days), c.ruLength);
    EXPECT_EQ(trialDevicesText(*appLRu(), c.devices), c.ruDevices);
  }
}

// Each test starts signed in, with an empty subscription list already read into the container, and
// works on a card in a real window.
class TrialOfferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    // The toast is asked for without naming a window, so one left by an earlier test could be
    // taken for this one's.
    test::clearShownToast();
    ASSERT_TRUE(async::runUntil(fx.container->read(sessionProvider.future()), 30s).is<SignedInAuthState>());
    subscriptions.setSubscriptions(nlohmann::json::array());
    // Reads the empty list now, so a later test can tell a list that was read again from this
    // first one.
    async::runUntil(fx.container->read(subscriptionsProvider.future()), 30s);
  }
  void TearDown() override {
    // An activation may still be running and using the container, so it is finished before the
    // fixture's members go. The static slot is then emptied, so the next test does not find this
    // one's future.
    if (auto& work = TrialOfferCard::lastActivation()) async::runUntil(*work, 30s);
    TrialOfferCard::lastActivation().reset();
    test::clearShownToast();
    window.close();
  }
  // The page owns the card; the pointer kept in the fixture is good while the window holds that
  // page. The card's button appears once the card is realized, so tests wait for activateButton
  // before they use it.
  TrialOfferCard* show(std::optional<TrialStatus> status, const test::Look& look = {"en-light", false, false}) {
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    card = Gtk::manage(new TrialOfferCard(*fx.container, status));
    card->set_margin_start(16);
    card->set_margin_end(16);
    card->set_margin_top(16);
    page->pack_start(*card, Gtk::PACK_SHRINK);
    // In a scroller that gives the width and scrolls the height, as the home holds it.
    auto* scroller = new Gtk::ScrolledWindow();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*Gtk::manage(page));
    EXPECT_TRUE(window.show(scroller, look.dark, look.russian));
    return card;
  }
  // Waits up to 20 s for the text and the tone to match at the same moment. The entry and its
  // state are tested first because both can be null, as when no toast is up.
  bool toastIs(const std::string& text, QuToastTone tone) {
    return test::pumpUntil([&] {
      auto entry = currentToastEntry();
      return test::shownToastText() == text && entry && entry->state && entry->state->tone() == tone;
    }, 20s);
  }

  // The order matters: the fakes are built on fx.service, and the trial fake on the subscriptions
  // fake, so each comes after what it uses and is destroyed before it.
  test::PrivateDisplay display;
  test::SignedInService fx{true, {}, "qv-trial-"};
  test::FakeSubscriptions subscriptions{fx.service};
  test::FakeTrial trial{fx.service, subscriptions};
  test::LookWindow window{"trial-offer"};
  TrialOfferCard* card = nullptr;
};

TEST_F(TrialOfferTest, TheStatusIsReadOncePerInvalidation) {
  trial.setStatus({{"eligible", true}, {"days", 3}, {"devices", 2}});
  auto status = async::runUntil(fx.container->read(trialStatusProvider.future()), 30s);
  EXPECT_EQ(status, (TrialStatus{.eligible = true, .days = 3, .devices = 2}));
  // A second read with no invalidation between must be answered from the value already held, so
  // the count of requests stays at 1.
  async::runUntil(fx.container->read(trialStatusProvider.future()), 30s);
  EXPECT_EQ(trial.statusReads(), 1u);
  // Prepares the failure before the invalidation, so the next fetch is the one that meets it; the
  // count of 2 shows that a request was really sent.
  trial.answerStatusWith({Reply::json(500, R"({"detail":"down"})")});
  fx.container->invalidate(trialStatusProvider);
  EXPECT_THROW(async::runUntil(fx.container->read(trialStatusProvider.future()), 30s), ApiException);
  EXPECT_EQ(trial.statusReads(), 2u);
}

TEST_F(TrialOfferTest, TwoQuickTapsSendOneRequestAndTheActivationMovesTheListOn) {
  show(TrialStatus{.eligible = true});
  ASSERT_TRUE(test::pumpUntil([&] { return card->activateButton() != nullptr; }, 5s));
  EXPECT_EQ(card->lengthText(), "24 hours free");
  EXPECT_EQ(card->checkLines(), (std::vector<std::string>{"Up to 3 devices", "No speed limit", "All locations", "No credit card"}));
  // Holds the reply back until the gate opens, so the second click surely falls while the first
  // activation is running.
  test::ReplyGate gate;
  trial.answerActivationWith({Reply::gated(gate, Reply::json(200, nlohmann::json{{"success", true},
                                                                                  {"message", "ok"},
                                                                                  {"subscription", nullptr}}
                                                                         .dump()))});
  // The fake service has a subscription from here on, but the container still holds the empty list
  // from SetUp. The size can become 1 only when the list is read again after the activation.
  subscriptions.addSubscription(subscriptions.subscription(77));
  ASSERT_TRUE(test::clickWidget(*card->activateButton()));
  // Waits for the busy face before the second click; by then setBusy has also taken the tap
  // callback away.
  ASSERT_TRUE(test::pumpUntil([&] { return card->activateButton()->showingSpinner(); }, 5s));
  ASSERT_TRUE(test::clickWidget(*card->activateButton()));
  // The request is now at the service and unanswered, so the picture below shows the card in the
  // middle of an activation.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 10s));
  window.shoot("activating");
  gate.open();
  ASSERT_TRUE(toastIs("Trial activated", QuToastTone::neutral));
  // Two clicks, one request: counted after the toast, when the first activation has had its
  // answer.
  EXPECT_EQ(trial.activations(), 1u);
  // Reads the provider anew in each round, since the list may still be loading and have no value
  // yet.
  ASSERT_TRUE(test::pumpUntil([&] {
    auto list = fx.container->read(subscriptionsProvider);
    return list.hasValue() && list.value().size() == 1;
  }, 20s)) << "the list read again";
  EXPECT_FALSE(card->cardState().busy);
  EXPECT_FALSE(card->activateButton()->showingSpinner());
}

// Runs every case on the same card, so each round also shows that the one before gave the button
// back.
TEST_F(TrialOfferTest, EachRefusalAndFailureIsToldAndTheCardCanBeTriedAgain) {
  struct Case {
    const char* name;
    Reply reply;
    std::string toast;
    QuToastTone tone;
  };
  // An empty toast text means that the exact wording is left open: the test then asks just that
  // something other than the success text is shown, in the failure tone. Both refusals arrive with
  // status 200 and keep the neutral tone, while a 200 reply without the success field counts as a
  // failure.
  const Case cases[] = {
      {"refused without a message", Reply::json(200, R"({"success":false,"message":""})"), "Failed to activate trial",
       QuToastTone::neutral},
      {"refused with one", Reply::json(200, R"({"success":false,"message":"Trial already used"})"), "Trial already used",
       QuToastTone::neutral},
      {"a server failure", Reply::json(500, R"({"detail":"Internal error"})"), "", QuToastTone::failure},
      {"a malformed reply", Reply::json(200, R"({"message":"no success"})"), "", QuToastTone::failure},
  };
  show(TrialStatus{.eligible = true, .days = 3, .devices = 2}, {"ru-light", false, true});
  ASSERT_TRUE(test::pumpUntil([&] { return card->activateButton() != nullptr; }, 5s));
  EXPECT_EQ(card->lengthText(), "3 дня бесплатно");
  EXPECT_EQ(card->checkLines().at(0), "До 2 устройств");
  window.shoot("card-ru-light");
  // Counts the activations of the rounds already done: the first case waits for 1 request in
  // total, the fourth for 4.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the toast of the round before could satisfy the wait below.
    test::clearShownToast();
    trial.answerActivationWith({c.reply});
    ASSERT_TRUE(test::clickWidget(*card->activateButton()));
    // Both conditions are needed: just after the click busy may still be false, and the count can
    // rise while the reply is still being handled.
    ASSERT_TRUE(test::pumpUntil([&] { return trial.activations() == sent + 1 && !card->cardState().busy; }, 20s));
    ++sent;
    ASSERT_TRUE(test::pumpUntil([] { return !test::shownToastText().empty(); }, 10s));
    const std::string shown = test::shownToastText();
    if (!c.toast.empty()) {
      // The table is in English but the card is shown in Russian, so the app's own text is swapped
      // for its Russian form; a message from the service is shown as it came.
      const std::string expected = c.toast == "Failed to activate trial" ? "Не удалось активировать пробный период" : c.toast;
      EXPECT_EQ(shown, expected);
    } else {
      EXPECT_NE(shown, "Пробный период активирован");
    }
    EXPECT_EQ(currentToastEntry()->state->tone(), c.tone);
  }
  EXPECT_EQ(fx.container->read(subscriptionsProvider).value().size(), 0u) << "nothing was taken";
}

// Adds the look as a parameter to the same signed-in fixture, so each look gets its own service,
// display and window.
class TrialOfferLook : public TrialOfferTest, public ::testing::WithParamInterface<test::Look> {};

TEST_P(TrialOfferLook, Card) {
  const test::Look& look = GetParam();
  show(TrialStatus{.eligible = true, .days = 7, .devices = 5}, look);
  // The card has no content until it is realized, so the picture waits for its button.
  ASSERT_TRUE(test::pumpUntil([&] { return card->activateButton() != nullptr; }, 5s));
  window.shoot(fmt::format("card-{}", look.name));
}

// Makes one run of the card for each look, named by lookName.
INSTANTIATE_TEST_SUITE_P(Themes, TrialOfferLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
