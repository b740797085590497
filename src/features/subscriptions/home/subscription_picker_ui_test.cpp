// The picker's guest-link rows in a real window on a display of the test's own: the remove
// button, the real confirmation dialog clicked with xdotool, the real keyring holding the links
// (stopped for the failing case) and the real toasts; and the picker and the dialog in both
// themes and languages for review.
#include "features/subscriptions/home/subscription_home_views.h"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include "features/subscriptions/state/subscriptions_testing.h"
#include "locations/guest/session/guest_session.h"
#include "support/app_look.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/dialogs.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Starts each test as a guest with the links -1, -2 and -3 in that order. The tests address rows
// by index, so row 1 is link -2.
class GuestPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clearShownToast();
    GuestLinkStore store;
    for (const std::int64_t id : {-1, -2, -3}) {
      store.sessions.push_back(GuestLink{id, account.subscriptions->linkOf(id), 1760000000000, std::nullopt, std::nullopt});
    }
    account.startAsGuest(store, {guestSessionPortOverride()});
    ASSERT_EQ(test::idsOf(account.list()), (std::vector<std::int64_t>{-1, -2, -3}));
  }
  void TearDown() override {
    // The last work lives in static storage and would carry over into the next test, so it is
    // waited for and cleared while the window and the account still exist.
    if (auto& work = SubscriptionPickerSheet::lastWork()) async::runUntil(*work, 30s);
    SubscriptionPickerSheet::lastWork().reset();
    window.close();
    test::clearShownToast();
    // A test may have stopped the keyring; it is unlocked again before the account shuts down.
    account.keyring().unlock();
    account.stop();
  }

  void openPicker(bool dark = false, bool russian = false) {
    anchor = new Gtk::Label("");
    ASSERT_TRUE(window.show(anchor, dark, russian));
    auto* c = &account.container();
    auto list = account.list();
    auto shown = showAppSheet<bool>(*anchor, [this, c, list](ModalCloser<bool> close) -> Gtk::Widget* {
      picker = Gtk::manage(new SubscriptionPickerSheet(*c, list, false, [close](bool chosen) { close(chosen); }));
      return picker;
    });
    shown.detach();
    // Being mapped is not enough: the sheet is still moving until its animation reaches 1.0, and a
    // click aimed at a moving button could miss it.
    ASSERT_TRUE(test::pumpUntil([&] {
      auto* route = test::topModalRoute();
      return picker && picker->get_mapped() && route && route->animation().value() == 1.0;
    }, 10s));
    ASSERT_EQ(picker->removeButtons().size(), 3u);
  }
  void askToRemove(std::size_t row) {
    ASSERT_TRUE(test::clickWidget(*picker->removeButtons().at(row)));
    ASSERT_TRUE(test::waitForConfirmDialog());
  }
  // Clicks the open dialog's button; true once that dialog has gone (the picker may stay under it).
  static bool answerDialog(const char* button) {
    ModalRoute* dialog = test::topModalRoute();
    Gtk::Button* b = dialog ? test::findNamedButton(*dialog, button) : nullptr;
    // The route may be destroyed once it closes, so its pointer is only compared with the open
    // routes and not dereferenced after the click.
    return b && test::clickWidget(*b) && test::pumpUntil([dialog] {
             const auto& open = ModalRoute::openRoutes();
             return std::find(open.begin(), open.end(), dialog) == open.end();
           });
  }
  std::size_t storedLinks() {
    const auto stored = account.storedGuestLinks();
    // No stored record and a record without links both count as 0.
    return stored ? stored->sessions.size() : 0;
  }

  // Members are built in this order and destroyed in reverse, so the display exists before the
  // account and the window and outlasts them both.
  test::PrivateDisplay display;
  test::SubscriptionsRig account;
  test::LookWindow window{"subscription-picker"};
  Gtk::Label* anchor = nullptr;
  SubscriptionPickerSheet* picker = nullptr;
};

// Asks about the same link twice. Cancelling must leave the list and the keyring at three links;
// accepting must take -2 out of both, leaving -1 and -3.
TEST_F(GuestPickerTest, CancellingChangesNothingAndConfirmingRemovesTheLink) {
  openPicker();
  askToRemove(1);
  ASSERT_TRUE(answerDialog("qv-confirm-cancel"));
  EXPECT_TRUE(picker->get_mapped()) << "the picker stays";
  EXPECT_EQ(test::idsOf(account.list()), (std::vector<std::int64_t>{-1, -2, -3}));
  EXPECT_EQ(storedLinks(), 3u);

  askToRemove(1);
  ASSERT_TRUE(answerDialog("qv-confirm-accept"));
  ASSERT_TRUE(SubscriptionPickerSheet::lastWork());
  // The click only starts the removal, so its future is run to the end before the list and the
  // keyring are compared.
  async::runUntil(*SubscriptionPickerSheet::lastWork(), 30s);
  EXPECT_TRUE(test::pumpUntil([] { return test::topModalRoute() == nullptr; }, 10s)) << "the picker closed";
  EXPECT_EQ(test::idsOf(account.list()), (std::vector<std::int64_t>{-1, -3}));
  EXPECT_EQ(storedLinks(), 2u);
  // A removal that succeeds shows no toast.
  EXPECT_EQ(test::shownToastText(), "");
}

// The list and the keyring must agree after a failed removal: link -1 stays in both, and a failure
// toast tells the user.
TEST_F(GuestPickerTest, AKeyringThatCannotTakeTheRemovalSaysSoAndKeepsTheLink) {
  openPicker();
  askToRemove(0);
  // Stopped only after the picker and the dialog are open, so that the failure falls on the
  // removal and not on the setup.
  account.keyring().stop();
  ASSERT_TRUE(answerDialog("qv-confirm-accept"));
  ASSERT_TRUE(SubscriptionPickerSheet::lastWork());
  async::runUntil(*SubscriptionPickerSheet::lastWork(), 30s);
  EXPECT_EQ(test::shownToastText(), "Couldn't remove the subscription from this device. Please try again.");
  EXPECT_EQ(currentToastEntry()->state->tone(), QuToastTone::failure);
  EXPECT_EQ(test::idsOf(account.list()), (std::vector<std::int64_t>{-1, -2, -3})) << "still listed";
  // The stored links can be read back only with the keyring running again, so this comes before
  // the count.
  account.keyring().unlock();
  EXPECT_EQ(storedLinks(), 3u);
}

// Inherits the fixture's setup and teardown, so every look starts with its own three links.
class GuestPickerLook : public GuestPickerTest, public ::testing::WithParamInterface<test::Look> {};

TEST_P(GuestPickerLook, PickerAndRemoveDialog) {
  const test::Look& look = GetParam();
  ASSERT_TRUE(test::useAppFonts());
  openPicker(look.dark, look.russian);
  window.shoot(fmt::format("picker-{}", look.name));
  askToRemove(2);
  window.shoot(fmt::format("remove-dialog-{}", look.name));
  // The click on the remove button has started work that TearDown waits for, so the dialog is
  // answered before the test ends.
  ASSERT_TRUE(answerDialog("qv-confirm-cancel"));
}

INSTANTIATE_TEST_SUITE_P(Themes, GuestPickerLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
