// The profile screen and the top bars' avatar button in real windows on the test's own
// display, signed in against the fake service with a real keyring: each body in both
// languages and palettes, the menu's badges, the avatar's fall-backs, and signing out or
// leaving guest mode by clicks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "auth/session/session_controller.h"
#include "desktop/notifications/notification_state.h"
#include "features/account/bot_link/telegram_link_card.h"
#include "features/account/photo/avatar_action_sheet.h"
#include "features/account/profile/avatar_circle.h"
#include "features/account/profile/profile_screen.h"
#include "features/account/profile/profile_texts.h"
#include "features/account/screens/scheduled_deletion_card.h"
#include "platform/async/main_loop.h"
#include "service/api/signed_in_testing.h"
#include "support/app_look.h"
#include "support/fake_service/fake_account_import.h"
#include "support/fake_service/fake_uploads.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"
#include "ui/kit/badges.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// Gives "" both when no toast is up and when its entry has no state yet, so a comparison with a
// real text fails cleanly instead of dereferencing null.
std::string shownToast() {
  auto entry = currentToastEntry();
  return entry && entry->state ? entry->state->message() : "";
}

// One combination of language and palette. The name labels the trace of a failing pass and ends
// the screenshot's name, so it must differ between looks.
struct Look {
  const char* name;
  bool dark;
  bool russian;
};
// The first entry is also the default of show(), so a test that names no look runs in English on
// the light palette.
const Look kLooks[] = {{"en-light", false, false}, {"en-dark", true, false}, {"ru-light", false, true}, {"ru-dark", true, true}};

// Runs each test against its own display, fake service and window. Members are built in
// declaration order and destroyed in reverse: the display comes first because the widgets need it,
// and the account import comes after the service it refers to.
class ProfileScreenTest : public ::testing::Test {
 protected:
  // The order matters: the session must resolve to signed in before the balances are patched, and
  // the refresh then brings the patched user from the fake service into the session. Without that
  // refresh the screen would be built from the user loaded before the patch.
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    resetToastsForTests();
    ASSERT_TRUE(async::runUntil(fx.container->read(sessionProvider.future()), 30s).is<SignedInAuthState>());
    fx.service.patchUser({{"balance", 1234.5}, {"bonus_balance", 75}});
    async::runUntil(fx.container->read(sessionProvider.notifier())->refreshCurrentUser(), 30s);
    ASSERT_TRUE(user());
  }
  // Toasts are shared by the whole process, so one left up here would reach the next test. It is
  // removed while the window is still open.
  void TearDown() override {
    if (auto entry = currentToastEntry()) removeToastEntry(entry);
    resetToastsForTests();
    window.close();
  }
  // The pointer leads into kept, which the next call overwrites, so use it at once and don't hold
  // it across calls. It is null whenever the session isn't signed in.
  const UserInfo* user() {
    kept = fx.container->read(sessionProvider).value();
    const auto* in = kept.as<SignedInAuthState>();
    return in ? &in->user : nullptr;
  }
  // Builds a new screen on each call and points the member at it; pointers taken from the earlier
  // screen must not be used afterwards. Routes the screen asks for are only recorded in pushed, so
  // no navigation happens. A window that fails to show marks the test failed but still returns the
  // screen.
  ProfileScreen* show(const Look& look = kLooks[0]) {
    screen = new ProfileScreen(*fx.container, [this](const std::string& to) { pushed.push_back(to); });
    EXPECT_TRUE(window.show(screen, look.dark, look.russian));
    return screen;
  }
  std::vector<Gtk::Widget*> items() { return screen->list().get_children(); }
  // Writes the count straight into the provider, so no notifications have to exist on the service.
  void setUnread(int count) { fx.container->read(unreadNotificationCountProvider.notifier())->setCount(count); }

  test::PrivateDisplay display{"1280x1024x24"};
  test::SignedInService fx{true, {}, "qv-profile-ui-"};
  test::FakeAccountImport link{fx.service};
  test::LookWindow window{"profile"};
  ProfileScreen* screen = nullptr;
  std::vector<std::string> pushed;
  AuthState kept;
};

TEST_F(ProfileScreenTest, TheSignedInBodyListsTheAccountAndItsMenuInEveryLook) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.name);
    show(look);
    ASSERT_EQ(screen->body(), ProfileScreen::Body::signedIn);
    // The Telegram card gets its body asynchronously. The lookup is repeated on each poll, so a
    // card replaced by a rebuild is found again, and the screenshot waits until the card has
    // settled.
    ASSERT_TRUE(test::pumpUntil([&] {
      auto* card = test::findDescendant<TelegramLinkCard>(*screen);
      return card && card->body() == TelegramLinkCard::Body::benefits && card->settled();
    }, 20s));
    const auto list = items();
    ASSERT_GE(list.size(), 6u);
    EXPECT_EQ(list[0], screen->header());
    EXPECT_EQ(list.back()->get_name(), "DeleteAccountButton") << "without a scheduled deletion it is last";
    EXPECT_TRUE(test::findNamedWidget(*screen, "BalanceTile"));
    window.shoot(fmt::format("signed-in-{}", look.name));
    // The recorded routes outlive a pass of the loop. Left in place, the route from en-light would
    // end the wait in en-dark at once, and the comparison could pass before that click had done
    // anything.
    pushed.clear();
    ASSERT_TRUE(test::clickWidget(*test::findNamedWidget(*screen, "InviteFriendRow")));
    ASSERT_TRUE(test::pumpUntil([&] { return !pushed.empty(); }));
    EXPECT_EQ(pushed, std::vector<std::string>{"/referrals"});
    window.close();
  }
}

// Covers the opposite arrangement to the plain signed-in list: the deletion card takes the place
// at index 0, ahead of the header, and the delete button is absent altogether, not just hidden.
TEST_F(ProfileScreenTest, AScheduledDeletionPutsItsCardFirstAndDropsDeleteAccount) {
  // The patch changes only the service's copy of the user; the session sees it after the refresh
  // below. The screen is shown last, so its first build already has the scheduled deletion.
  fx.service.patchUser({{"deletion_scheduled", {{"requested_at", "2026-12-01T10:00:00Z"}, {"not_before", "2027-02-20T00:00:00Z"}}}});
  async::runUntil(fx.container->read(sessionProvider.notifier())->refreshCurrentUser(), 30s);
  ASSERT_TRUE(user()->deletionScheduled);
  show();
  const auto list = items();
  ASSERT_FALSE(list.empty());
  EXPECT_TRUE(dynamic_cast<ScheduledDeletionCard*>(list[0]));
  EXPECT_EQ(test::findNamedWidget(*screen, "DeleteAccountButton"), nullptr);
  window.shoot("scheduled-deletion-en-light");
}

TEST_F(ProfileScreenTest, BadgesShowTheUnreadCountAndNeverForAGuest) {
  struct Case {
    int count;
    std::string text;
  };
  // The cases sit on both sides of each limit: 0 gives no badge and 1 the first one, 99 is still
  // written out, and from 100 on the text stays "99+".
  const std::vector<Case> cases{{0, ""}, {1, "1"}, {99, "99"}, {100, "99+"}, {250, "99+"}};
  show();
  auto* row = test::findDescendant<NotificationsRow>(*screen);
  ASSERT_TRUE(row);
  // This button is never put into a container, so no parent will destroy it and the test deletes
  // it at the end.
  auto* top = Gtk::manage(new ProfileTopBarButton(*fx.container, [](const std::string&) {}));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.count);
    // Nothing pumps the main loop between setting the count and reading the badges, so both
    // widgets have to update within the call.
    setUnread(k.count);
    EXPECT_EQ(row->badgeText(), k.text);
    EXPECT_EQ(top->badgeText(), k.text);
  }
  window.shoot("badge-99-plus-en-light");
  // The count is still 250 here, so the empty badge comes from the guest session and not from a
  // zero. The row isn't read again, because the session change rebuilds the screen that holds it.
  fx.container->read(sessionProvider.notifier())->setAuthState(GuestAuthState{});
  EXPECT_EQ(top->badgeText(), "");
  delete top;
}

TEST_F(ProfileScreenTest, TheGuestBodyAndTheOtherStates) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.name);
    // The previous pass ends signed out, so guest mode has to be set again before the screen is
    // built.
    fx.container->read(sessionProvider.notifier())->setAuthState(GuestAuthState{});
    show(look);
    ASSERT_EQ(screen->body(), ProfileScreen::Body::guest);
    EXPECT_TRUE(test::findDescendant<GuestModeCard>(*screen));
    window.shoot(fmt::format("guest-{}", look.name));
    // The screen stays open over this change: the same object must switch its body and message
    // within the call, without being shown again.
    fx.container->read(sessionProvider.notifier())->setAuthState(SignedOutAuthState{});
    EXPECT_EQ(screen->body(), ProfileScreen::Body::notAuthorized);
    EXPECT_EQ(screen->message(), look.russian ? "Не авторизован" : "Not authorized");
    window.shoot(fmt::format("not-authorized-{}", look.name), 3000);  // one line of text
    window.close();
  }
  // "I already have an account" and "Create an account" go where they say.
  fx.container->read(sessionProvider.notifier())->setAuthState(GuestAuthState{});
  show();
  ASSERT_TRUE(test::clickWidget(*test::findNamedWidget(*screen, "CreateAccountButton")));
  ASSERT_TRUE(test::clickWidget(*test::findNamedWidget(*screen, "HaveAccountButton")));
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() == 2; }));
  EXPECT_EQ(pushed, (std::vector<std::string>{"/register", "/login"}));
}

TEST_F(ProfileScreenTest, SignOutActsAtOnceLeavingGuestModeAsksFirst) {
  show();
  auto* signOut = test::findDescendant<DangerOutlineButton>(*test::findNamedWidget(*screen, "SignOutSection"));
  ASSERT_TRUE(signOut);
  ASSERT_TRUE(test::clickWidget(*signOut));
  // Signing out involves a request to the service, so the new body is waited for, unlike the
  // direct session changes elsewhere in these tests.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->body() == ProfileScreen::Body::notAuthorized; }, 20s));
  EXPECT_TRUE(ModalRoute::openRoutes().empty()) << "no confirmation";
  EXPECT_EQ(fx.service.countOf(test::FakeService::kLogoutPath), 1u);

  // The screen that was just signed out is reused, so the guest body is built inside a window
  // already showing.
  fx.container->read(sessionProvider.notifier())->setAuthState(GuestAuthState{});
  ASSERT_EQ(screen->body(), ProfileScreen::Body::guest);
  auto* leave = test::findDescendant<DangerOutlineButton>(*test::findNamedWidget(*screen, "LeaveGuestModeSection"));
  ASSERT_TRUE(leave);
  // The section has only just been created. Until GTK has mapped it and given it a size, its width
  // reads 1 and a click would have no real area to hit.
  ASSERT_TRUE(test::pumpUntil([&] { return leave->get_mapped() && leave->get_allocated_width() > 1; }));
  ASSERT_TRUE(test::clickWidget(*leave));
  ASSERT_TRUE(test::pumpUntil([&] { return !ModalRoute::openRoutes().empty(); }));
  window.shoot("leave-guest-prompt-en-light");
  EXPECT_EQ(screen->body(), ProfileScreen::Body::guest) << "nothing happens before the answer";
  // Dismissing the prompt gives no answer, which must count as staying in guest mode.
  ModalRoute::openRoutes().back()->dismiss();
  ASSERT_TRUE(test::pumpUntil([&] { return ModalRoute::openRoutes().empty(); }));
  EXPECT_EQ(screen->body(), ProfileScreen::Body::guest);
}

TEST_F(ProfileScreenTest, TheAvatarWithAPhotoOffersItsTwoActionsFirst) {
  // The picture itself answers 404 while the user still has its address. The action sheet must
  // therefore depend on the address being set, not on the image having loaded.
  fx.service.on("GET", "/uploads/avatars/7.png", Reply::text(404, "missing"));
  fx.service.patchUser({{"avatar_url", "/uploads/avatars/7.png"}});
  async::runUntil(fx.container->read(sessionProvider.notifier())->refreshCurrentUser(), 30s);
  ASSERT_TRUE(user()->avatarUrl);
  show();
  ASSERT_TRUE(screen->header());
  auto* photo = screen->header()->photoButton();
  EXPECT_EQ(photo->get_tooltip_text(), "Change profile photo");
  ASSERT_TRUE(test::pumpUntil([&] { return photo->get_mapped(); }));
  ASSERT_TRUE(test::clickWidget(*photo));
  // A route can be open before it has content, so the content is checked for null before the sheet
  // is looked up in it.
  ASSERT_TRUE(test::pumpUntil([&] {
    return !ModalRoute::openRoutes().empty() && ModalRoute::openRoutes().back()->content() &&
           test::findDescendant<AvatarActionSheet>(*ModalRoute::openRoutes().back()->content());
  }));
  window.shoot("avatar-actions-en-light");
  ModalRoute::openRoutes().back()->dismiss();
  ASSERT_TRUE(test::pumpUntil([&] { return ModalRoute::openRoutes().empty(); }));
}

TEST(AvatarInitial, TheFirstCharacterOfTheTrimmedNameUpperCased) {
  struct Case {
    std::string name;
    std::optional<std::string> initial;
  };
  // A character here is what a reader sees as one, not a byte or a code point: the emoji is three
  // code points joined into one picture and must come back whole. "  élan " shows trimming and
  // upper-casing beyond ASCII, and a blank name yields no initial.
  const std::vector<Case> cases{{"ivan", "I"},  {"  élan ", "É"},       {"Ольга", "О"}, {"юрий", "Ю"},
                                {"", std::nullopt}, {"   ", std::nullopt}, {"👩‍💻dev", "👩‍💻"}};
  for (const Case& k : cases) EXPECT_EQ(avatarInitial(k.name), k.initial) << k.name;
}

TEST_F(ProfileScreenTest, AnAvatarFallsBackToItsInitialAndStaysEmptyWhileLoading) {
  test::ReplyGate gate;
  // This reply is held until the gate opens, which keeps one avatar loading for as long as the
  // test needs.
  fx.service.on("GET", "/uploads/avatars/held.png", Reply::gated(gate, Reply::text(404, "missing")));
  fx.service.on("GET", "/uploads/avatars/broken.png", Reply::text(404, "missing"));
  auto* row = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* none = Gtk::manage(new AvatarCircle(*fx.container, "ivan", 48, std::nullopt));
  auto* blank = Gtk::manage(new AvatarCircle(*fx.container, "  ", 48, std::nullopt));
  auto* broken = Gtk::manage(new AvatarCircle(*fx.container, "maria", 48, fx.service.url("/uploads/avatars/broken.png")));
  auto* held = Gtk::manage(new AvatarCircle(*fx.container, "oleg", 48, fx.service.url("/uploads/avatars/held.png")));
  for (auto* a : {none, blank, broken, held}) row->pack_start(*a, Gtk::PACK_SHRINK);
  ASSERT_TRUE(window.show(row, false, false));
  EXPECT_EQ(none->content(), AvatarCircle::Content::initials);
  EXPECT_EQ(none->initial(), "I");
  EXPECT_EQ(blank->initial(), "") << "the person icon";
  ASSERT_TRUE(test::pumpUntil([&] { return broken->content() == AvatarCircle::Content::initials; }, 20s));
  // Checked only after the broken avatar has fallen back. By then replies are demonstrably being
  // handled, so the empty circle means its own load is pending.
  EXPECT_EQ(held->content(), AvatarCircle::Content::empty);
  window.shoot("avatars-en-light", 2000);
  gate.open();
  ASSERT_TRUE(test::pumpUntil([&] { return held->content() == AvatarCircle::Content::initials; }, 20s));
}

TEST_F(ProfileScreenTest, TheTopBarButtonTakesAFixedSlotsShorterSideElse34) {
  ProfileTopBarButton fixed(*fx.container, [](const std::string&) {}, std::pair{40, 40});
  // With a slot of 56 by 40 the circle takes 40, so it fits both ways.
  ProfileTopBarButton wide(*fx.container, [](const std::string&) {}, std::pair{56, 40});
  ProfileTopBarButton free(*fx.container, [](const std::string&) {});
  EXPECT_EQ(fixed.avatarSize(), 40);
  EXPECT_EQ(wide.avatarSize(), 40);
  EXPECT_EQ(free.avatarSize(), 34);
  EXPECT_EQ(free.avatar()->initial(), "I");

  // A click opens the profile.
  auto* bar = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0);
  auto* button = Gtk::manage(new ProfileTopBarButton(*fx.container, [this](const std::string& to) { pushed.push_back(to); },
                                                     std::pair{40, 40}));
  // The alignments keep the button at its own size in the corner instead of letting it stretch
  // with the window.
  button->set_halign(Gtk::ALIGN_END);
  bar->pack_end(*button, Gtk::PACK_SHRINK);
  bar->set_valign(Gtk::ALIGN_START);
  ASSERT_TRUE(window.show(bar, false, false));
  // The click needs the button's final position, so a drawn frame is awaited first.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  ASSERT_TRUE(test::clickWidget(*button));
  ASSERT_TRUE(test::pumpUntil([&] { return !pushed.empty(); }));
  EXPECT_EQ(pushed, std::vector<std::string>{"/profile"});
}

// A plain http address is not opened: it goes to the clipboard and a toast says so. The future is
// awaited first, since both results are checked right after it. The clipboard is read through the
// display's name, as another program on that display would get it.
TEST_F(ProfileScreenTest, AnHttpLegalLinkIsCopiedWithTheToast) {
  show();
  async::Future<void> opening = openHttpsLinkOrCopy(*screen, "http://quorvane.example/privacy");
  ASSERT_TRUE(test::pumpUntil([&] { return opening.isReady(); }, 20s));
  EXPECT_EQ(shownToast(), profileTexts.en.linkCopied);
  EXPECT_EQ(test::readXClipboard(display.name()), "http://quorvane.example/privacy");
}

}  // namespace
}  // namespace qv
