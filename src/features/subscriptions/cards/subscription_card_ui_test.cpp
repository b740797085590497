// The subscription card in real windows on a private display, over the fake service signed in
// with a token pair in the real keyring: its attention outline and header text for each kind of
// subscription, its sections (usage, notice, link, the owner's or the participant's actions,
// auto-renewal), the link copied onto the display's own X clipboard, and every look.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth/session/session_controller.h"
#include "features/billing/renewal/auto_renew_row.h"
#include "features/subscriptions/cards/subscription_card.h"
#include "features/subscriptions/devices/subscription_devices.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_devices.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Each case edits a copy of one base record and compares the outline that attentionOutline derives
// from it, without building a widget.
TEST(SubscriptionCardRules, TheOutlineFollowsTheNeedForAttention) {
  // The base record needs no attention, so whatever outline a case expects comes from its own edit
  // alone.
  const Subscription base{.id = 1, .tariffType = "standard", .devicesCount = 3, .isActive = true, .daysLeft = 20};
  struct Case {
    const char* name;
    std::function<void(Subscription&)> edit;
    std::optional<PaletteColour> outline;
  };
  // The two expected outlines differ in opacity as well as colour: 0.55 for the warning and 0.35
  // for danger.
  const auto warning = PaletteColour(&AppPalette::warning).withOpacity(0.55);
  const auto danger = PaletteColour(&AppPalette::danger).withOpacity(0.35);
  const std::vector<Case> cases = {
      {"active", [](Subscription&) {}, std::nullopt},
      {"expiring, renewing itself", [](Subscription& s) { s.daysLeft = 2; }, std::nullopt},
      {"expiring, not renewing", [](Subscription& s) { s.daysLeft = 2; s.autoRenew = false; }, warning},
      {"expired, owned", [](Subscription& s) { s.isActive = false; }, danger},
      {"expired seat still provisioning",
       [](Subscription& s) {
         // Being inactive gives an owned subscription the danger outline in the case above. Here
         // the record is a participant's seat and its status is still "provisioning", and together
         // these must leave the card without an outline.
         s.isActive = false;
         s.isOwner = false;
         s.status = "provisioning";
       },
       std::nullopt},
      {"86 of 100 GB used",
       [](Subscription& s) {
         // 86 of 100 GB leaves 14 GB and warns, while the next case leaves 15 GB and does not, so
         // the pair fixes the threshold from both sides.
         s.tariffType = "traffic_based";
         s.trafficLimitGb = 100;
         s.trafficUsedGb = 86;
       },
       warning},
      {"85 of 100 GB used",
       [](Subscription& s) {
         s.tariffType = "traffic_based";
         s.trafficLimitGb = 100;
         s.trafficUsedGb = 85;
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one edit from leaking into the next.
    auto s = base;
    c.edit(s);
    EXPECT_EQ(attentionOutline(s), c.outline) << c.name;
  }
}

TEST(SubscriptionCardRules, TheHeaderTextJoinsThePlanAndTheDevices) {
  const auto en = appLEn(), ru = appLRu();
  struct Case {
    std::optional<std::string> name;
    std::string type;
    std::optional<std::int64_t> devices;
    std::string english, russian;
  };
  // A traffic-based plan reads as unlimited even with a count of 1, so the type wins over the
  // number. A count of 0 drops the devices part, an empty name drops the plan part, and in both
  // cases the separator goes too.
  const std::vector<Case> cases = {
      {"Premium", "standard", 3, "Premium · 3 devices", "Premium · 3 устр."},
      {"Mobile", "traffic_based", 1, "Mobile · unlimited devices", "Mobile · безлимит по устройствам"},
      {"Premium", "standard", 0, "Premium", "Premium"},
      {"", "standard", 2, "2 devices", "2 устр."},
      {std::nullopt, "standard", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    const Subscription s{.id = 1, .tariffName = c.name, .tariffType = c.type, .devicesCount = c.devices};
    EXPECT_EQ(subscriptionHeaderText(*en, s), c.english);
    EXPECT_EQ(subscriptionHeaderText(*ru, s), c.russian);
  }
}

// Members are built in declaration order and destroyed in reverse, so the private display exists
// before the window and outlives it, and the fake service outlives the fakes built on it.
class SubscriptionCardTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1200x24"};
  test::SignedInService fx{true, {}, "qv-card-"};
  test::FakeSubscriptions subscriptions{fx.service};
  test::FakeDevices devices{fx.service, subscriptions};
  test::LookWindow window{"subscriptions-cards"};
  // Held for the length of a test so that both providers stay listened to; list() fills them and
  // TearDown() empties them.
  async::Subscription listWatch, devicesWatch;
  // Plain pointers to cards that their GTK container owns. They are good only until the window's
  // content is closed or replaced, so show() starts the list afresh.
  std::vector<SubscriptionCard*> cards;

  // The language and the toasts are shared by the whole process, so they are reset here and again
  // in TearDown(). Signing in finishes asynchronously, and no test body starts before the session
  // reports signedIn.
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    setUiIsEnglish(true);
    resetToastsForTests();
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          // hasValue() comes first because the session may still be loading, when there is no
          // value to read.
          const auto& auth = c().read(sessionProvider);
          return auth.hasValue() && auth.value().kind() == AuthKind::signedIn;
        },
        30s));
  }
  // The window closes first and the pending events run, so the widgets are gone before the
  // provider listeners are dropped.
  void TearDown() override {
    window.close();
    test::pumpPending();
    devicesWatch = {};
    listWatch = {};
    resetToastsForTests();
    setUiIsEnglish(true);
  }
  state::ProviderContainer& c() { return *fx.container; }
  // Puts the records into the fake service, starts both reads and returns the parsed list. The
  // records go in before the first listen so that the first read already finds them. The list must
  // hold data because its value is returned, while the devices read only has to stop loading.
  std::vector<Subscription> list(nlohmann::json records) {
    subscriptions.setSubscriptions(records);
    listWatch = c().listen(subscriptionsProvider, [](const auto&) {});
    devicesWatch = c().listen(ownedSubscriptionDevicesProvider, [](const auto&) {});
    EXPECT_TRUE(test::pumpUntil(
        [&] { return c().read(subscriptionsProvider).hasData() && !c().read(ownedSubscriptionDevicesProvider).isLoading(); },
        30s));
    return c().read(subscriptionsProvider).value();
  }
  // Builds one card for each subscription in a scrolling page and shows it in the wanted theme and
  // language. The language is switched before a card is constructed, so no card starts with the
  // previous one.
  bool show(const std::vector<Subscription>& listed, bool dark = false, bool russian = false) {
    setUiIsEnglish(!russian);
    cards.clear();
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12);
    page->set_margin_start(12);
    page->set_margin_end(12);
    page->set_margin_top(12);
    for (const auto& s : listed) {
      // Gtk::manage leaves the card to the page that packs it; the vector only remembers where it
      // is.
      cards.push_back(Gtk::manage(new SubscriptionCard(c(), s, {})));
      page->pack_start(*cards.back(), Gtk::PACK_SHRINK);
    }
    auto* scroller = new Gtk::ScrolledWindow();
    // With no horizontal scrolling the cards have to fit the window's width, while a tall list can
    // still scroll down.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*Gtk::manage(page));
    return window.show(scroller, dark, russian);
  }
};

// One owned plan, one traffic plan and one participant's seat are shown together, so that each
// section is checked both where it appears and where it must be absent.
TEST_F(SubscriptionCardTest, TheSectionsOfOwnedPlansAndSeats) {
  auto owned = subscriptions.subscription(7);
  owned["tariff_name"] = "Premium";
  // Two days left without auto-renewal is what calls for the warning outline checked below.
  owned["days_left"] = 2;
  owned["auto_renew"] = false;
  auto traffic = subscriptions.subscription(8);
  traffic["tariff_name"] = "Mobile";
  traffic["tariff_type"] = "traffic_based";
  traffic["traffic_limit_gb"] = 100;
  traffic["traffic_used_gb"] = 40;
  auto seat = subscriptions.subscription(20);
  seat["is_owner"] = false;
  seat["role"] = "participant";
  // Without a key the seat has no link, so its card must leave the link section out.
  seat["key"] = nullptr;
  // The devices are served before list(), which already waits for the devices read to settle.
  devices.serve(7);
  const auto listed = list(nlohmann::json::array({owned, traffic, seat}));
  ASSERT_TRUE(show(listed));
  // card() is null until the card has been built, so the test waits for the last one before
  // reading any parts.
  ASSERT_TRUE(test::pumpUntil([&] { return cards[2]->card() != nullptr; }));

  EXPECT_EQ(cards[0]->headerText()->plainText(), "Premium · 3 devices");
  EXPECT_EQ(cards[0]->card()->surface().look().outline, PaletteColour(&AppPalette::warning).withOpacity(0.55));
  ASSERT_NE(cards[0]->link(), nullptr);
  EXPECT_EQ(cards[0]->link()->shownText(), subscriptions.linkOf(7)) << "the whole link";
  EXPECT_EQ(cards[0]->linkSection()->get_accessible()->get_name(), "Subscription URL");
  EXPECT_NE(cards[0]->ownerActions(), nullptr);
  EXPECT_NE(cards[0]->autoRenew(), nullptr);
  EXPECT_NE(cards[0]->noticeRow(), nullptr);
  EXPECT_NE(cards[0]->usage()->devices(), nullptr);

  EXPECT_EQ(cards[1]->headerText()->plainText(), "Mobile · unlimited devices");
  // attentionOutline gives nothing here, and the surface then shows the ordinary border colour
  // instead of no outline at all.
  EXPECT_EQ(cards[1]->card()->surface().look().outline, PaletteColour(&AppPalette::border)) << "60 % left: the plain border";
  EXPECT_NE(cards[1]->usage()->used(), nullptr);
  EXPECT_EQ(cards[1]->autoRenew(), nullptr) << "a traffic plan does not renew itself";

  EXPECT_EQ(cards[2]->link(), nullptr) << "no link: no section";
  EXPECT_EQ(cards[2]->ownerActions(), nullptr);
  EXPECT_NE(cards[2]->participantActions(), nullptr);
  EXPECT_EQ(cards[2]->autoRenew(), nullptr);
  window.shoot("cards-light-en");
}

TEST_F(SubscriptionCardTest, CopyingTheLinkPutsItOnTheClipboardAndSaysWhatItCosts) {
  auto shared = subscriptions.subscription(7);
  auto single = subscriptions.subscription(8);
  // One device slot instead of several changes what sharing the link means, so this card's tooltip
  // has a different body.
  single["devices_count"] = 1;
  const auto listed = list(nlohmann::json::array({shared, single}));
  ASSERT_TRUE(show(listed));
  // A real click needs the button on screen, so the wait covers mapping as well as the link's
  // existence.
  ASSERT_TRUE(test::pumpUntil([&] { return cards[1]->link() != nullptr && cards[0]->link()->copyButton().get_mapped(); }));
  const auto withParticipants = linkSectionTexts(*appLEn(), listed[0]);
  EXPECT_EQ(withParticipants.tooltipTitle, "What's the best way to share?");
  EXPECT_NE(withParticipants.tooltipBody.find("That's what “Participants” is for"), std::string::npos);
  EXPECT_NE(linkSectionTexts(*appLEn(), listed[1]).tooltipBody.find("each one has to be set up again"), std::string::npos);
  EXPECT_NE(linkSectionTexts(*appLRu(), listed[0]).tooltipBody.find("«Участники»"), std::string::npos);

  // The first click opens the tooltip and a second on the same control closes it, before the copy
  // button is used.
  ASSERT_TRUE(test::clickWidget(*cards[0]->linkTooltip()));
  ASSERT_TRUE(test::pumpUntil([&] { return cards[0]->linkTooltip()->isOpen(); }));
  window.shoot("card-link-tooltip-light-en");
  ASSERT_TRUE(test::clickWidget(*cards[0]->linkTooltip()));
  ASSERT_TRUE(test::pumpUntil([&] { return !cards[0]->linkTooltip()->isOpen(); }));

  ASSERT_TRUE(test::clickWidget(cards[0]->link()->copyButton()));
  // The text is read back from the X display itself rather than from the widget, which proves that
  // other programs could paste it.
  ASSERT_TRUE(test::pumpUntil([&] { return test::readXClipboard(display.name()) == subscriptions.linkOf(7); }, 10s));
  ASSERT_TRUE(test::pumpUntil([&] {
    return test::shownToastText() == "Link copied. Everyone you give it to takes up one of your device slots";
  }));
  window.shoot("card-link-copied-light-en");
}

// The records are read once and the same list is then drawn in every look, with the window closed
// between rounds so that each starts with new cards.
TEST_F(SubscriptionCardTest, EveryLook) {
  auto owned = subscriptions.subscription(7);
  owned["tariff_name"] = "Premium";
  auto expired = subscriptions.subscription(9);
  expired["is_active"] = false;
  expired["days_left"] = 0;
  expired["tariff_name"] = "Premium";
  devices.serve(7);
  devices.setShared(7, 1, 1);
  const auto listed = list(nlohmann::json::array({owned, expired}));
  for (const auto& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    ASSERT_TRUE(show(listed, look.dark, look.russian));
    ASSERT_TRUE(test::pumpUntil([&] { return cards[1]->card() != nullptr; }));
    // A PaletteColour names a palette entry rather than a fixed shade, so one expected value
    // serves the light and the dark looks.
    EXPECT_EQ(cards[1]->card()->surface().look().outline, PaletteColour(&AppPalette::danger).withOpacity(0.35));
    if (look.russian) {
      EXPECT_EQ(cards[0]->headerText()->plainText(), "Premium · 3 устр.");
    }
    window.shoot(fmt::format("cards-{}", look.name));
    window.close();
  }
}

}  // namespace
}  // namespace qv
