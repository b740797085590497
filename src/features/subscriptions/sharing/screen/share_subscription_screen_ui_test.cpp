// The owner's share screen in a real window on a display of the test's own, against the fake
// service's sharing area signed in as the owner (the real service client and keyring): the seat
// summary, the composer with typed labels and real clicks, the link on the X clipboard, the
// invites and participants with their refusals and busy rows, and the participant's limit
// dialog; each look shot.
#include "features/subscriptions/sharing/screen/share_subscription_screen.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include "features/subscriptions/devices/subscription_devices.h"
#include "features/subscriptions/sharing/screen/participant_limit_dialog.h"
#include "features/subscriptions/sharing/screen/share_texts.h"
#include "features/subscriptions/sharing/screen/share_views.h"
#include "features/subscriptions/sharing/sharing_testing.h"
#include "service/api/service_endpoint.h"
#include "support/app_look.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"
#include "ui/kit/buttons.h"
#include "ui/kit/status_views.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::SharingRig;

// Tests prepare the fake service first with `share`, `counting` and `rig.sharing` calls, then
// `open` signs in, creates the screen and waits for its first load. Anything set up before `open`
// is part of that first load; later changes show only after a refresh or another reload.
class ShareScreenTest : public testing::Test {
 protected:
  // The toast state is reached through free functions and outlives a fixture, so it is reset
  // before and after a test; otherwise a toast left by one test could satisfy `waitForToast` in
  // the next.
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    resetToastsForTests();
  }
  // The window closes while the rig and the display still exist, and the toasts are reset after
  // it, so nothing the closing screen leaves behind reaches the next test.
  void TearDown() override {
    window.close();
    resetToastsForTests();
  }

  // The owner's subscription 11 with `devices` slots, shared on `terms`, with the owner's
  // devices in use as the service counts them.
  void share(int devices, test::ShareTerms terms = {}) {
    // Takes the fake's own record of subscription 11 and changes only its slot count, so the other
    // fields keep the values the service would send. The same id goes to the list, the sharing
    // area and the devices area, because the tests read all three for it.
    auto owned = rig.account.subscriptions->subscription(11);
    owned["devices_count"] = devices;
    rig.list({owned});
    rig.sharing.share(11, terms);
    rig.devices.serve(11);
  }
  // The share information answers these numbers instead of the fake's own, where set.
  void counting(std::optional<int> inUse, std::shared_ptr<std::optional<int>> available = nullptr,
                bool unknown = false) {
    // The lambda runs on the answer and holds `available` by shared pointer, so a test can write a
    // new number into it after `open` and the next refresh reads that. Example for `inUse`: 5
    // slots with one participant holding 1 leave the fake 5 - 1 - 1 = 3 available; with `inUse` 2
    // one more comes off, giving 2. The two `max` calls keep 0 devices in use from adding a slot
    // and the result from going below 0.
    rig.sharing.reshape("/11/share-info", [inUse, available, unknown](nlohmann::json& j) {
      if (inUse) {
        j["owner_in_use"] = *inUse;
        // The fake keeps one slot for the owner: the devices beyond it are off what is free.
        j["available"] = std::max(0, j["available"].get<int>() - std::max(0, *inUse - 1));
      }
      // Comes after the `inUse` branch so that an explicit number wins over the calculated one. An
      // empty optional leaves the number as it is.
      if (available && *available) j["available"] = **available;
      j["owner_devices_unknown"] = unknown;
    });
  }
  // Signing in and listing the subscription come before the screen is created, since it reads its
  // providers from the same container. The function returns void because gtest's ASSERT macros
  // need that; a failed one leaves this helper only. The tests that call it without a look compare
  // English texts, so they depend on the first look being English.
  void open(const test::Look& look = test::kEveryLook[0]) {
    rig.startAs(SharingRig::kOwner);
    rig.account.list();
    screen = new ShareSubscriptionScreen(rig.container(), 11);
    ASSERT_TRUE(window.show(screen, look.dark, look.russian));
    ASSERT_TRUE(settled());
  }
  // Everything loaded and drawn.
  bool settled() {
    // Turns the main loop until the condition holds or 20 seconds pass. A section whose load fails
    // has no data, so a test of load failures cannot wait with this.
    return test::pumpUntil(
        [&] {
          auto& c = rig.container();
          // Data alone is not enough: the screen queues its rebuild, and until that has run
          // `legend()`, `invitesCard()` and the other getters still describe the previous look.
          return c.read(shareInfoProvider(11)).hasData() && c.read(shareInvitesProvider(11)).hasData() &&
                 c.read(shareParticipantsProvider(11)).hasData() && !screen->rebuildPending();
        },
        20s);
  }
  Gtk::Button* button(const std::string& name) { return test::findNamedButton(*screen, name); }
  // Null when no such button is shown or when it is another kind of button. Tests use it for
  // `hasAction`, which tells whether a step is on offer.
  KitButton* kit(const std::string& name) { return dynamic_cast<KitButton*>(button(name)); }
  // Clicks the control once its card is drawn and waits until the click reached it: the press
  // may replace the card, so the control is not touched after that.
  bool click(const std::string& name) { return clickIn(*screen, name); }
  bool clickIn(Gtk::Widget& root, const std::string& name) {
    // Looked up again on each pass, because a rebuild between two passes can replace the button
    // and leave an earlier pointer dangling.
    Gtk::Button* b = nullptr;
    if (!test::pumpUntil(
            [&] {
              if (screen->rebuildPending()) return false;
              b = test::findNamedButton(root, name);
              // GTK reports a width of 1 for a widget that has had no allocation yet, so a larger
              // width means the button has a real place to click on.
              return b && b->get_mapped() && b->get_allocated_width() > 1;
            },
            10s)) {
      ADD_FAILURE() << name << " is not shown";
      return false;
    }
    // Cleared just before the click, so a toast awaited afterwards comes from this click. Without
    // it the second of two equal messages, such as "Link copied" after send and then after copy,
    // would be found at once.
    test::clearShownToast();
    // The flag is shared with the handler because the handler stays connected after this function
    // returns, also when the wait times out; a reference to a local would then dangle.
    auto clicked = std::make_shared<bool>(false);
    b->signal_clicked().connect([clicked] { *clicked = true; });
    if (!test::clickWidget(*b) || !test::pumpUntil([&] { return *clicked; }, 10s)) {
      ADD_FAILURE() << name << " took no click";
      return false;
    }
    return true;
  }
  // Types into the invite's name field once it is drawn and focused.
  bool typeLabel(const std::string& text, const std::string& expected) {
    // The entry belongs to the screen itself and survives rebuilds, unlike the buttons, so a
    // reference may be kept through the waits. It must be mapped and sensitive, or it takes
    // neither focus nor keys.
    Gtk::Entry& entry = screen->labelController();
    if (!test::pumpUntil([&] { return !screen->rebuildPending() && entry.get_mapped() && entry.is_sensitive(); }, 10s)) {
      ADD_FAILURE() << "the name field is not shown";
      return false;
    }
    test::clearShownToast();
    entry.grab_focus();
    if (!test::pumpUntil([&] { return entry.has_focus(); }, 10s)) {
      ADD_FAILURE() << "the name field took no focus";
      return false;
    }
    if (!test::typeText(entry, text)) {
      ADD_FAILURE() << "typing failed";
      return false;
    }
    // The keys travel through the X server, so the text arrives some time after `typeText`
    // returns. `expected` is separate from `text` because the field may turn keys away: 40 typed
    // characters end as 32.
    if (!test::pumpUntil([&] { return entry.get_text() == expected; }, 10s)) {
      ADD_FAILURE() << "the name field reads '" << entry.get_text() << "'";
      return false;
    }
    return true;
  }
  // The whole text must match. The toast is cleared by `click` and `typeLabel`, so call one of
  // them before the action whose message is awaited.
  bool waitForToast(const std::string& text) {
    return test::pumpUntil([&] { return test::shownToastText() == text; }, 20s);
  }
  // Empty when no toast is up or it has no state yet, which makes a comparison with a tone fail
  // instead of reading through null.
  std::optional<QuToastTone> toastTone() {
    auto entry = currentToastEntry();
    return entry && entry->state ? std::optional<QuToastTone>(entry->state->tone()) : std::nullopt;
  }
  // The invite list is read from the same path with GET, so the method has to be filtered. The
  // order is that of arrival, and a request whose connection was dropped counts too; the
  // idempotency key test relies on both when it compares entries by index.
  std::vector<test::CapturedRequest> posts() {
    std::vector<test::CapturedRequest> out;
    for (const auto& r : rig.account.service->requestsTo(SubscriptionSharesApi::pathOf("/11/invites"))) {
      if (r.method == "POST") out.push_back(r);
    }
    return out;
  }
  // `path` is the full path, as `SubscriptionSharesApi::pathOf` builds it, while `failNext`,
  // `holdAnswers` and `answerWith` take only the tail such as "/participants/501".
  std::size_t requestsOf(const std::string& method, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : rig.account.service->requestsTo(path)) n += r.method == method ? 1 : 0;
    return n;
  }
  // Uses the same `shareLinkFor` as the feature, so it proves the code and the configured site,
  // not the form of the link. The clipboard test checks that form once against a link written out
  // by hand.
  std::string siteLink(const std::string& code) { return shareLinkFor(rig.container().read(apiEndpointProvider).siteUrl, code); }
  // An absent widget reads as an empty text, so a comparison inside a pump simply stays false
  // until the label is drawn.
  std::string labelText(const std::string& name) {
    auto* l = dynamic_cast<Gtk::Label*>(test::findNamedWidget(*screen, name));
    return l ? std::string(l->get_text()) : "";
  }
  // Composer, confirmation, hand-over: waits for the link panel.
  void handOver() {
    // Needs the composer on screen: after an earlier invite, "share-create-another" has to be
    // clicked first. The second wait condition matters because the next step may only start once
    // the request's busy mark is gone.
    ASSERT_TRUE(click("share-create-link"));
    ASSERT_TRUE(click("share-hand-over"));
    ASSERT_TRUE(test::pumpUntil([&] { return screen->linkPanel() != nullptr && !screen->state().creating; }, 20s));
  }

  // Members are destroyed in reverse order: the window goes first, then the rig with its
  // container, and the display last, since the widgets need it until they are gone. Keep this
  // order when adding members.
  test::PrivateDisplay display;
  SharingRig rig;
  test::LookWindow window{"share-subscription"};
  ShareSubscriptionScreen* screen = nullptr;
};

class ShareScreenLookTest : public ShareScreenTest, public testing::WithParamInterface<test::Look> {};

// The five slots split as 2 used by the owner, 1 with Pavel, 1 pending for the count now in the
// composer, and 1 free. The bar's spoken label groups them: 2 + 1 = 3 yours, and 1 + 1 = 2 shared.
// What is free for an invite is 5 - 1 - 1 = 3, less the owner's second device, so "up to" reads 2.
TEST_P(ShareScreenLookTest, SummaryComposerConfirmationLinkAndLimitDialog) {
  const auto& look = GetParam();
  const ShareTexts& t = look.russian ? kShareTexts.ru : kShareTexts.en;
  share(5);
  rig.sharing.addParticipant(11, 501, 1, "Pavel");
  counting(2);
  open(look);
  EXPECT_EQ(screen->legend()->texts(),
            (std::vector<std::string>{std::string(t.legendUsed) + "2", std::string(t.legendFree) + "1",
                                      std::string(t.legendPending) + "1", std::string(t.legendShared) + "1"}));
  EXPECT_EQ(screen->statusLine(), std::nullopt);
  EXPECT_EQ(screen->seatBar()->spokenLabel(),
            look.russian ? "Слоты устройств: вам — 3, участникам — 2, всего 5" : "Device slots: 3 yours, 2 shared, 5 total");
  EXPECT_EQ(labelText("share-count"), "1");
  EXPECT_EQ(labelText("share-up-to"), std::string(t.upTo) + "2");
  window.shoot(fmt::format("share-{}", look.name));

  ASSERT_TRUE(click("share-more"));
  ASSERT_TRUE(test::pumpUntil([&] { return labelText("share-count") == "2"; }));
  EXPECT_FALSE(kit("share-more")->hasAction()) << "2 is all that is free";
  // Back to 1 on purpose: an invite for 2 would use up what is free, and Pavel's limit of 1 could
  // then be neither raised nor lowered, which would leave no limit button to open the dialog with.
  ASSERT_TRUE(click("share-fewer"));
  ASSERT_TRUE(test::pumpUntil([&] { return labelText("share-count") == "1"; }));
  ASSERT_TRUE(click("share-create-link"));
  ASSERT_TRUE(test::pumpUntil([&] { return button("share-hand-over") != nullptr; }));
  auto* handOver = dynamic_cast<PrimaryButton*>(button("share-hand-over"));
  EXPECT_EQ(handOver->labelText(), look.russian ? "Передать 1 устройство" : "Hand over 1 device");
  window.shoot(fmt::format("share-confirm-{}", look.name));

  ASSERT_TRUE(click("share-hand-over"));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->linkPanel() != nullptr && !screen->state().creating; }, 20s));
  // The panel can appear before the invites and share information have been read again, and the
  // cards below are checked against those fresh values.
  ASSERT_TRUE(settled());
  const auto invites = rig.sharing.invites(11);
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(screen->linkPanel()->link(), siteLink(invites[0]["invite_code"]));
  ASSERT_NE(screen->invitesCard(), nullptr);
  ASSERT_NE(screen->participantsCard(), nullptr);
  EXPECT_EQ(screen->participantsCard()->rowTexts().front(), "Pavel");
  window.shoot(fmt::format("share-link-{}", look.name));

  // Pavel holds 1, one slot is still free: the dialog goes from 1 up to 2.
  ASSERT_TRUE(click("participant-limit-501"));
  auto* dialog = test::waitForModalContent<ParticipantLimitDialog>();
  ASSERT_NE(dialog, nullptr);
  // The dialog opens at the current limit, and saving is off until the value differs from it.
  EXPECT_FALSE(dynamic_cast<KitButton*>(test::findNamedButton(*dialog, "limit-save"))->hasAction());
  // The dialog is drawn through its scaling frame: the screen's own pixels show it, once a
  // frame with it at rest has been drawn.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  ASSERT_TRUE(test::writeScreenPng(
      fmt::format("{}/share-limit-{}.png", test::shotsDirectory("share-subscription"), look.name), display.name()));
  ASSERT_TRUE(clickIn(*dialog, "limit-cancel"));
  ASSERT_TRUE(test::pumpUntil([] { return test::topModalRoute() == nullptr; }));
  // Lets whatever the closing dialog queued run first, so that the zero count below would catch a
  // request started by cancelling.
  test::pumpPending();
  EXPECT_EQ(requestsOf("PATCH", SubscriptionSharesApi::pathOf("/participants/501")), 0u);
}

INSTANTIATE_TEST_SUITE_P(Looks, ShareScreenLookTest, test::everyLook(), test::lookName);

TEST_F(ShareScreenTest, WithTheOwnersDevicesUnknownTheLinkPanelShowsTheStatusLine) {
  share(5);
  rig.sharing.addParticipant(11, 501, 1);
  // The answer still carries 2 devices in use, but the unknown flag overrules it: the legend then
  // has no entry for used slots and lists 5 - 2 = 3 as free.
  counting(2, nullptr, true);
  open();
  handOver();
  ASSERT_TRUE(settled());
  // The invite now holds a slot too: two given away, three left to the owner, none in use.
  EXPECT_EQ(screen->legend()->texts(), (std::vector<std::string>{"Free — 3", "Already given away — 2"}));
  EXPECT_EQ(screen->statusLine(),
            "While participants are connected you can use 3 of 5 devices. · device check unavailable");
}

TEST_F(ShareScreenTest, TheStepperKeepsWithinWhatIsFreeAndTheLabelIsSentTrimmed) {
  share(8);
  // Shared with the reshaping in `counting`. Writing a new number changes nothing on screen until
  // `refreshAll` has read the share information again.
  auto available = std::make_shared<std::optional<int>>(1);
  counting(std::nullopt, available);
  open();
  // One free: both steps off, bound 1.
  EXPECT_FALSE(kit("share-fewer")->hasAction());
  EXPECT_FALSE(kit("share-more")->hasAction());
  EXPECT_EQ(labelText("share-up-to"), "up to 1");

  *available = 5;
  async::runUntil(screen->refreshAll(), 20s);
  ASSERT_TRUE(settled());
  // Starts from 1, so four steps reach 5, the top of what is free at this point.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(click("share-more"));
  ASSERT_TRUE(test::pumpUntil([&] { return labelText("share-count") == "5"; }));
  *available = 3;
  async::runUntil(screen->refreshAll(), 20s);
  ASSERT_TRUE(settled());
  EXPECT_EQ(labelText("share-count"), "3") << "the earlier 5 is shown within what is free now";

  // The field stops at 32 characters.
  ASSERT_TRUE(typeLabel(std::string(40, 'x'), std::string(32, 'x')));
  // Cleared by keys too: they come after the typed ones the field turned away.
  ASSERT_TRUE(test::pressKeys(screen->labelController(), "ctrl+a BackSpace"));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->labelController().get_text().empty(); }));
  ASSERT_TRUE(typeLabel(" Bro ", " Bro "));
  handOver();
  ASSERT_EQ(posts().size(), 1u);
  const auto body = nlohmann::json::parse(posts()[0].body);
  // The state still holds the chosen 5, but the request carries what is shown: 5 limited to the 3
  // that are free. The label loses its outer blanks on the way, while the field had kept them as
  // typed.
  EXPECT_EQ(body, (nlohmann::json{{"device_limit", 3}, {"label", "Bro"}}));
  EXPECT_EQ(screen->labelController().get_text(), "") << "emptied after the invite";
  EXPECT_EQ(screen->state().inviteDeviceCount, 5) << "the chosen count stays";

  // A label of blanks is not sent at all.
  ASSERT_TRUE(click("share-create-another"));
  ASSERT_TRUE(test::pumpUntil([&] { return button("share-create-link") != nullptr; }));
  ASSERT_TRUE(typeLabel("   ", "   "));
  handOver();
  ASSERT_EQ(posts().size(), 2u);
  // " " trimmed leaves nothing, and the field is then left out of the body instead of being sent
  // as an empty string.
  EXPECT_FALSE(nlohmann::json::parse(posts()[1].body).contains("label"));
}

TEST_F(ShareScreenTest, AnInvitesKeyIsKeptOnlyAcrossAnUnansweredRequestOfTheSameInvite) {
  share(6);
  open();
  const std::string path = "/11/invites";
  // Applies to the next matching request only, so the retry reaches the fake's normal answer. A
  // dropped connection leaves open whether the invite was made, which is the case where the key
  // has to be kept.
  rig.sharing.failNext("POST", path, test::Reply::dropConnection());
  ASSERT_TRUE(click("share-create-link"));
  ASSERT_TRUE(click("share-hand-over"));
  ASSERT_TRUE(waitForToast("Couldn't reach the server. Check your internet connection."));
  EXPECT_EQ(toastTone(), QuToastTone::failure);
  // The failure text can show before the busy mark is cleared and the card redrawn; only after
  // both is the hand-over button of the confirmation ready again.
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->state().creating && !screen->rebuildPending(); }));
  EXPECT_TRUE(screen->state().confirming) << "a failure stays in the confirmation";
  ASSERT_TRUE(click("share-hand-over"));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->linkPanel() != nullptr; }, 20s));
  ASSERT_EQ(posts().size(), 2u);
  const std::string key = posts()[0].header("X-Idempotency-Key");
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(posts()[1].header("X-Idempotency-Key"), key) << "the retry is the same invite";

  ASSERT_TRUE(click("share-create-another"));
  handOver();
  ASSERT_EQ(posts().size(), 3u);
  EXPECT_NE(posts()[2].header("X-Idempotency-Key"), key) << "a later invite is a new one";

  // A refusal is an answer: the retry after it is a new request even with the same payload; and
  // a dropped request followed by a changed label takes a new key too.
  ASSERT_TRUE(click("share-create-another"));
  // A success without an invite code. It counts as an answer, so it ends the life of the key, but
  // there is no link to show: the text is the create failure, in the neutral tone.
  rig.sharing.failNext("POST", path, test::Reply::json(200, R"({"success":true})"));
  ASSERT_TRUE(click("share-create-link"));
  ASSERT_TRUE(click("share-hand-over"));
  ASSERT_TRUE(waitForToast("Failed to create invite"));
  EXPECT_EQ(toastTone(), QuToastTone::neutral);
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->state().creating && !screen->rebuildPending(); }));
  EXPECT_EQ(screen->linkPanel(), nullptr) << "no code, no panel";
  EXPECT_TRUE(screen->state().confirming);
  rig.sharing.failNext("POST", path, test::Reply::dropConnection());
  ASSERT_TRUE(click("share-hand-over"));
  ASSERT_TRUE(waitForToast("Couldn't reach the server. Check your internet connection."));
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->state().creating && !screen->rebuildPending(); }));
  ASSERT_EQ(posts().size(), 5u);
  // Entry 3 is the answer without a code and entry 4 the dropped request after it. Count and label
  // were the same for both, so the new key comes from the answer alone.
  EXPECT_NE(posts()[4].header("X-Idempotency-Key"), posts()[3].header("X-Idempotency-Key"));
  // The name field stays usable during the confirmation, and changing it does not lead back to the
  // composer, so the next click is the hand-over again. The request before was dropped and would
  // have kept its key; the new label is what changes it.
  ASSERT_TRUE(typeLabel("Mum", "Mum"));
  ASSERT_TRUE(click("share-hand-over"));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->linkPanel() != nullptr; }, 20s));
  ASSERT_EQ(posts().size(), 6u);
  EXPECT_NE(posts()[5].header("X-Idempotency-Key"), posts()[4].header("X-Idempotency-Key"))
      << "another label is another invite";
}

TEST_F(ShareScreenTest, SendAndCopyPutTheLinkOnTheClipboardAndCancellingTheShownInviteClosesItsPanel) {
  share(6);
  open();
  handOver();
  ASSERT_TRUE(settled());
  const std::string code = rig.sharing.invites(11).at(0)["invite_code"];
  const std::string link = siteLink(code);
  // Written out by hand, so a change in the form of the link is noticed here even though
  // `siteLink` would follow it.
  EXPECT_EQ(link, rig.account.service->baseUrl() + "/share/" + code);

  // The clipboard gets another text before each of the three actions, because they all put the
  // same link there and a leftover from the one before would pass the check.
  ASSERT_TRUE(test::seedXClipboard(display.name(), "something else"));
  ASSERT_TRUE(click("share-send"));
  ASSERT_TRUE(waitForToast("Link copied"));
  EXPECT_EQ(test::readXClipboard(display.name()), link);
  ASSERT_TRUE(test::seedXClipboard(display.name(), "something else"));
  ASSERT_TRUE(click("share-copy"));
  ASSERT_TRUE(waitForToast("Link copied"));
  EXPECT_EQ(test::readXClipboard(display.name()), link);

  // The row's controls are named after the invite's id, so it is taken from the fake's own record.
  const std::string id = std::to_string(rig.sharing.invites(11).at(0)["id"].get<int>());
  ASSERT_TRUE(test::seedXClipboard(display.name(), "something else"));
  ASSERT_TRUE(click("invite-send-" + id));
  ASSERT_TRUE(waitForToast("Link copied"));
  EXPECT_EQ(test::readXClipboard(display.name()), link);

  // Asking, then keeping it: nothing is sent.
  ASSERT_TRUE(click("invite-cancel-" + id));
  ASSERT_TRUE(click("invite-keep-" + id));
  ASSERT_TRUE(test::pumpUntil([&] { return button("invite-cancel-" + id) != nullptr; }));
  ASSERT_TRUE(click("invite-cancel-" + id));
  ASSERT_TRUE(click("invite-revoke-" + id));
  // Cancelling takes two steps, and the message belongs to the second: "invite-cancel" only opens
  // the question in the row, and "invite-revoke" sends the request.
  ASSERT_TRUE(waitForToast("Invite cancelled"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(screen->linkPanel(), nullptr) << "the shown invite's panel closed";
  EXPECT_EQ(screen->invitesCard(), nullptr) << "no open invite is left";
  EXPECT_NE(button("share-create-link"), nullptr) << "back to the composer";
  EXPECT_TRUE(rig.sharing.invites(11).empty());
}

TEST_F(ShareScreenTest, RefusalsKeepTheirRowsAndEachBusyRowWaitsForItsOwnAnswer) {
  share(8);
  rig.sharing.addParticipant(11, 501, 2, "Pavel");
  // Signs in by hand rather than through `open`, because the two invites must be posted as the
  // owner before the screen exists; its first load then lists both.
  rig.startAs(SharingRig::kOwner);
  auto api = rig.sharesApi();
  ASSERT_TRUE(rig.run(api->postInvite(11, 1, "key-a", std::string("Anna"))).success);
  // A different key from Anna's, so that the service takes this as a second invite and not as a
  // retry of the first.
  ASSERT_TRUE(rig.run(api->postInvite(11, 1, "key-b", std::string("Boris"))).success);
  const auto invites = rig.sharing.invites(11);
  ASSERT_EQ(invites.size(), 2u);
  const std::string idA = std::to_string(invites[0]["id"].get<int>());
  const std::string idB = std::to_string(invites[1]["id"].get<int>());
  rig.account.list();
  screen = new ShareSubscriptionScreen(rig.container(), 11);
  ASSERT_TRUE(window.show(screen, false, false));
  ASSERT_TRUE(settled());

  // A refused removal: the service's sentence in the failure tone, the participant stays.
  rig.sharing.failNext("DELETE", "/participants/501", test::Reply::json(200, R"({"success":false,"message":"Участник ещё подключается"})"));
  ASSERT_TRUE(click("participant-remove-501"));
  ASSERT_TRUE(click("participant-confirm-remove-501"));
  ASSERT_TRUE(waitForToast("Участник ещё подключается"));
  EXPECT_EQ(toastTone(), QuToastTone::failure);
  // The button returns only after the busy mark and the question in the row are gone, so this also
  // proves that a refusal ends the row's waiting.
  ASSERT_TRUE(test::pumpUntil([&] { return button("participant-remove-501") != nullptr; }));
  EXPECT_TRUE(rig.sharing.hasSeat(501));
  // A refused cancel without a sentence: the generic text; the invite stays.
  rig.sharing.failNext("DELETE", "/invites/" + idA, test::Reply::json(200, R"({"success":false})"));
  ASSERT_TRUE(click("invite-cancel-" + idA));
  ASSERT_TRUE(click("invite-revoke-" + idA));
  ASSERT_TRUE(waitForToast("Something went wrong. Please try again."));
  EXPECT_EQ(toastTone(), QuToastTone::failure);
  ASSERT_TRUE(test::pumpUntil([&] { return button("invite-cancel-" + idA) != nullptr; }));
  EXPECT_EQ(rig.sharing.invites(11).size(), 2u);

  // Two cancels quickly: each row spins until its own answer.
  test::ReplyGate gateA, gateB;
  // Anna's answer comes late and leaves her invite listed; Boris's goes at once at the service.
  rig.sharing.failNext("DELETE", "/invites/" + idA,
                       test::Reply::gated(gateA, test::Reply::json(200, R"({"success":true,"message":""})")));
  // Unlike the canned answer above, this lets the fake carry out the cancel and holds back only
  // the reply. Boris's invite is thus already gone at the service while his row still waits.
  rig.sharing.holdAnswers("DELETE", "/invites/" + idB, gateB);
  ASSERT_TRUE(click("invite-cancel-" + idA));
  ASSERT_TRUE(click("invite-revoke-" + idA));
  // Anna's request must be waiting at the service before Boris's is started, so that both are
  // under way together. Boris's answer is then released first, which would show if one answer
  // ended the other row's mark.
  ASSERT_TRUE(test::pumpUntil([&] { return gateA.reached() == 1; }, 20s));
  ASSERT_TRUE(click("invite-cancel-" + idB));
  ASSERT_TRUE(click("invite-revoke-" + idB));
  ASSERT_TRUE(test::pumpUntil([&] { return gateB.reached() == 1; }, 20s));
  ASSERT_TRUE(test::pumpUntil([&] {
    return test::findNamedWidget(*screen, "invite-busy-" + idA) && test::findNamedWidget(*screen, "invite-busy-" + idB);
  }));
  EXPECT_EQ(button("invite-cancel-" + idA), nullptr) << "a busy row takes no second cancel";
  gateB.open();
  ASSERT_TRUE(waitForToast("Invite cancelled"));
  ASSERT_TRUE(settled());
  ASSERT_NE(screen->invitesCard(), nullptr);
  EXPECT_EQ(screen->invitesCard()->rowTexts().front(), "Anna") << "only Boris's invite went";
  // The list has been loaded and drawn again in between; her row is still busy because the mark
  // comes from `cancellingInviteIds`, not from the old widget.
  EXPECT_NE(test::findNamedWidget(*screen, "invite-busy-" + idA), nullptr) << "Anna's cancel still runs";
  EXPECT_EQ(screen->state().cancellingInviteIds, (std::set<std::int64_t>{std::stoll(idA)}));
  gateA.open();
  ASSERT_TRUE(test::pumpUntil([&] { return screen->state().cancellingInviteIds.empty(); }, 20s));
  ASSERT_TRUE(settled());
  // Her canned answer reported success but removed nothing, so after the reload the row is still
  // there and offers its cancel button again.
  EXPECT_NE(button("invite-cancel-" + idA), nullptr) << "its own answer ended its spinner";
  EXPECT_EQ(test::findNamedWidget(*screen, "invite-busy-" + idA), nullptr);
}

TEST_F(ShareScreenTest, ParticipantsNamesStatusesAndTheirLimit) {
  share(5);
  rig.sharing.addParticipant(11, 501, 3);
  rig.sharing.addParticipant(11, 502, 1, std::string(), "pending_revoke");
  rig.sharing.addParticipant(11, 503, 1, std::string("Олег"));
  open();
  const auto& rows = screen->participantsCard()->rowTexts();
  // A participant takes two texts, the name and then the status line, so three participants give
  // six. Even indexes are names and odd ones status lines.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "Participant #4242");
  // Only the beginning is compared, since what follows "last seen" depends on the time.
  EXPECT_EQ(rows[1].rfind("Active · holds 3 of 5 devices · last seen ", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2], "Participant #4242") << "an empty label counts as none";
  EXPECT_EQ(rows[3].rfind("Revoking… · holds 1 of 5 devices", 0), 0u) << rows[3];
  EXPECT_EQ(rows[4], "Олег");
  // Nothing is free: 3 can only be lowered; 1 cannot change; a seat going away has no button.
  EXPECT_NE(button("participant-limit-501"), nullptr);
  EXPECT_EQ(button("participant-limit-502"), nullptr);
  EXPECT_EQ(button("participant-limit-503"), nullptr);

  // Keeps the devices provider in use for the rest of the test, so that a limit change leads to a
  // visible new read. The result must stay in a variable, or the listening would end at once.
  auto watching = rig.container().listen(subscriptionDevicesProvider(11), [](const auto&) {});
  ASSERT_TRUE(test::pumpUntil([&] { return rig.container().read(subscriptionDevicesProvider(11)).hasData(); }, 20s));
  const std::string devicesPath = "/api/web-subscriptions/11/devices";
  const auto patchPath = SubscriptionSharesApi::pathOf("/participants/501");

  // Lowering 3 to 1 asks in the singular; declining sends nothing.
  const auto lowerTo1 = [&] {
    // The limit is 3 and nothing is free, so the dialog may go from 1 to 3: raising is off at the
    // start, two steps down reach 1, and then lowering is off. Both runs start from 3, because the
    // first is declined at the question.
    ASSERT_TRUE(click("participant-limit-501"));
    auto* dialog = test::waitForModalContent<ParticipantLimitDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dynamic_cast<KitButton*>(test::findNamedButton(*dialog, "share-more"))->hasAction());
    for (int i = 0; i < 2; ++i) {
      // Read before the click and waited on afterwards, so the second step is not clicked before
      // the first has taken effect.
      const auto before = dialog->value();
      ASSERT_TRUE(clickIn(*dialog, "share-fewer"));
      ASSERT_TRUE(test::pumpUntil([&] { return dialog->value() == before - 1; }));
    }
    EXPECT_FALSE(dynamic_cast<KitButton*>(test::findNamedButton(*dialog, "share-fewer"))->hasAction());
    ASSERT_TRUE(test::pumpUntil([&] { return test::findNamedButton(*dialog, "limit-save")->is_sensitive(); }));
    ASSERT_TRUE(clickIn(*dialog, "limit-save"));
    ASSERT_TRUE(test::waitForConfirmDialog());
    // The confirmation lies above the limit dialog, so the topmost route is the one to search for
    // the question.
    ModalRoute* route = test::topModalRoute();
    auto labels = test::findDescendants<Gtk::Label>(*route);
    bool asked = false;
    for (auto* l : labels) {
      asked |= l->get_text() == "If the participant has more than 1 device connected, the ones inactive the longest "
                                "will be disconnected.";
    }
    EXPECT_TRUE(asked);
  };
  lowerTo1();
  ASSERT_TRUE(test::answerConfirmDialog("qv-confirm-cancel"));
  test::pumpPending();
  EXPECT_EQ(requestsOf("PATCH", patchPath), 0u);
  EXPECT_TRUE(screen->state().busySeatIds.empty());

  // Counted before the change, so that the reads made on loading are not taken for the one the
  // change must cause.
  const auto devicesReads = requestsOf("GET", devicesPath);
  lowerTo1();
  ASSERT_TRUE(test::answerConfirmDialog("qv-confirm-accept"));
  ASSERT_TRUE(waitForToast("Лимит обновлён")) << "the service's own sentence";
  EXPECT_EQ(toastTone(), QuToastTone::neutral);
  EXPECT_EQ(rig.sharing.seatLimit(501), 1);
  ASSERT_TRUE(test::pumpUntil([&] { return requestsOf("GET", devicesPath) > devicesReads; }, 20s)) << "counts re-read";
  ASSERT_TRUE(settled());
  // Asks the screen for its card again, because `rows` was taken from the card shown before the
  // change.
  EXPECT_EQ(screen->participantsCard()->rowTexts()[1].rfind("Active · holds 1 of 5 devices", 0), 0u);

  // A refused change keeps the limit and says so.
  rig.sharing.failNext("PATCH", "/participants/501", test::Reply::json(200, R"({"success":false,"message":"Нельзя"})"));
  ASSERT_TRUE(click("participant-limit-501"));
  auto* dialog = test::waitForModalContent<ParticipantLimitDialog>();
  ASSERT_NE(dialog, nullptr);
  // With 501 now at 1, the slots are 5 - 1 for the owner - 3 for the seats = 1 free, so a step up
  // to 2 is possible. Raising disconnects nobody, and saving goes straight to the request without
  // the question that lowering asks.
  ASSERT_TRUE(clickIn(*dialog, "share-more"));
  ASSERT_TRUE(test::pumpUntil([&] { return dialog->value() == 2; }));
  ASSERT_TRUE(clickIn(*dialog, "limit-save"));
  ASSERT_TRUE(waitForToast("Нельзя"));
  EXPECT_EQ(toastTone(), QuToastTone::failure);
  EXPECT_EQ(rig.sharing.seatLimit(501), 1);
}

TEST_F(ShareScreenTest, APullReadsTheThreeSharingValuesAgainAndNotTheList) {
  share(6);
  rig.sharing.addParticipant(11, 501, 1, "Pavel");
  open();
  const auto reads = [&](const std::string& tail) { return requestsOf("GET", SubscriptionSharesApi::pathOf(tail)); };
  // Taken after `open` has settled, so the first load is not counted and a pull must add exactly
  // one read to each.
  const auto info = reads("/11/share-info"), invites = reads("/11/invites"), participants = reads("/11/participants");
  const auto lists = rig.account.subscriptions->listRequests();
  // The service has changed meanwhile: a participant more.
  rig.sharing.addParticipant(11, 502, 1, "Vera");
  auto* frame = screen->refreshFrame();
  ASSERT_TRUE(test::dragWidget(screen->scroller(), 0, 200));
  // The count shows that the drag was long enough to start a refresh, and the second condition
  // that this refresh has completed.
  ASSERT_TRUE(test::pumpUntil([&] { return frame->refreshes() == 1 && !frame->refreshing(); }, 20s));
  EXPECT_EQ(reads("/11/share-info"), info + 1);
  EXPECT_EQ(reads("/11/invites"), invites + 1);
  EXPECT_EQ(reads("/11/participants"), participants + 1);
  EXPECT_EQ(rig.account.subscriptions->listRequests(), lists) << "the subscription list is not reloaded";
  ASSERT_TRUE(settled());
  // Pavel and Vera with two texts each, name and status, make four.
  EXPECT_EQ(screen->participantsCard()->rowTexts().size(), 4u) << "the pulled list shows Vera";
}

TEST_F(ShareScreenTest, LoadFailuresShowTheirCardsAndRetry) {
  share(5);
  // Stays in force for later requests too, unlike `failNext`, so the retry below fails again
  // without more setup. `open` is not used here because it waits for data in all three values,
  // which the participants would not get.
  rig.sharing.answerWith("/11/participants", test::Reply::json(503, R"({"detail":"down"})"));
  rig.startAs(SharingRig::kOwner);
  rig.account.list();
  screen = new ShareSubscriptionScreen(rig.container(), 11);
  ASSERT_TRUE(window.show(screen, false, false));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->errorCard(kShareParticipantsSection) != nullptr; }, 20s));
  EXPECT_EQ(screen->errorCard(kShareParticipantsSection)->message(), "Couldn't load the participants");
  EXPECT_EQ(screen->errorCard(kShareParticipantsSection)->tone(), ShareCardTone::danger);
  // The share information loaded normally, so its section shows no card: one failed load leaves
  // the others alone.
  EXPECT_EQ(screen->errorCard(kShareSummarySection), nullptr);
  window.shoot("share-participants-failed");
  // While the retry runs its card keeps a spinner where Retry was; failing again brings Retry back.
  test::ReplyGate held;
  // Holds the retry's answer back so that the state in between lasts long enough to be checked and
  // shot; without it the spinner could come and go between two looks at the screen.
  rig.sharing.holdAnswers("GET", "/11/participants", held);
  ASSERT_TRUE(test::clickWidget(*screen->errorCard(kShareParticipantsSection)->retryButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return held.reached() == 1; }, 20s));
  ASSERT_TRUE(test::pumpUntil([&] {
    // Fetched anew on each pass, as a rebuild replaces the card and may leave none for a moment.
    auto* card = screen->errorCard(kShareParticipantsSection);
    return card && card->showsSpinner() && card->retryButton() == nullptr && !screen->rebuildPending();
  }));
  window.shoot("share-participants-retrying");
  held.open();
  ASSERT_TRUE(test::pumpUntil([&] {
    auto* card = screen->errorCard(kShareParticipantsSection);
    return card && card->retryButton() && !screen->rebuildPending();
  }, 20s)) << "failed again: the plain card is back";
}

}  // namespace
}  // namespace qv
