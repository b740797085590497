/*
 * Drives the desktop and TV routers against a session whose state the test sets, then compares the
 * location reached, the screen in the widget tree and, for refusals, the application log. The
 * fixture puts overrides into a provider container, so that no real session or subscription
 * service is needed. `start` reads the router while the session has no answer yet and then hands
 * it the first auth state. State changes reach the router through queued work, so a test calls
 * `settle` between setting a state and looking at the result. Tests that need other overrides
 * replace the container before the router is read from it.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/home/screen/home_screen.h"
#include "auth/email/forgot_password_screen.h"
#include "auth/email/register_screen.h"
#include "auth/email/sign_in_screen.h"
#include "auth/email/verify_email_screen.h"
#include "auth/guest/screen/guest_link_screen.h"
#include "features/account/profile/profile_screen.h"
#include "features/account/screens/change_email_screen.h"
#include "features/account/screens/delete_account_screen.h"
#include "features/billing/balance/balance_screen.h"
#include "features/diagnostics/self_test/screen/connection_check_screen.h"
#include "features/billing/plans/buy_plan_screen.h"
#include "features/account/news/news_feed_screen.h"
#include "features/account/news/news_item_screen.h"
#include "features/account/referrals/referrals_screen.h"
#include "features/routing/editor/routing_category_screen.h"
#include "features/routing/picker/process_picker_screen.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "features/subscriptions/sharing/screen/share_subscription_screen.h"
#include "shell/l10n/app_l.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "features/subscriptions/joining/accept_share_screen.h"
#include "features/subscriptions/joining/join_subscription_screen.h"
#include "features/subscriptions/sharing/subscription_shares_api.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "service/tokens/token_store.h"
#include "shell/log/app_log.h"
#include "shell/routes/desktop_router.h"

#include "features/subscriptions/devices/screen/devices_screen.h"
#include "features/support/screen/support_chat_screen.h"
#include "shell/routes/route_pages.h"
#include "auth/browser/browser_results.h"
#include "auth/browser/google_link_screen.h"
#include "auth/browser/telegram_sign_up_screen.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "desktop/actions/app_actions.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "support/action_activations.h"
#include "support/gtk_test.h"
#include "support/recording_quit.h"
#include "support/widget_lookup.h"
#include "ui/settings/behaviour/autostart_entry.h"
#include "ui/settings/behaviour/behaviour_settings_screen.h"
#include "ui/settings/screen/settings_screen.h"
#include "ui/kit/frames.h"
#include "ui/kit/motion_boxes.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// A restore of the session that answers only when the test says so.
class HeldRestore : public SessionController {
 public:
  // No test here completes `pending`. The session starts out loading and then moves only through
  // setAuthState or setLoading.
  async::Future<AuthState> build() override { return pending.future(); }
  // Puts the notifier back to loading without an auth state in between, which setAuthState cannot
  // express.
  void setLoading() { setState(state::AsyncValue<AuthState>::loading()); }
  async::Completer<AuthState> pending;
};

// A sharing service that never comes: the accept screen waits on its preview.
class NoSharesApi : public SubscriptionSharesApiNotifier {
 public:
  // The completer is a member and is left uncompleted, so the wait lasts as long as the notifier
  // does and ends neither in a value nor in an error.
  async::Future<std::shared_ptr<SubscriptionSharesApi>> build() override { return never.future(); }
  async::Completer<std::shared_ptr<SubscriptionSharesApi>> never;
};

// An account that lists no subscription, without a service to ask.
class NoSubscriptions : public SubscriptionsNotifier {
 public:
  // Replaces only the load step, so what the base notifier does around a load still runs. The
  // arguments do not matter, as the answer is an empty list that is ready at once.
  async::Future<List> runLoad(std::uint64_t, std::optional<GuestLinkStore>, bool) override {
    return async::makeReady(List{});
  }
};

// Compares the whole message, "[router] " prefix included, and ignores the level. A test that
// cares about the level has to search the snapshot itself.
bool logHas(const std::string& line) {
  const auto lines = appLogLinesSnapshot();
  return std::any_of(lines.begin(), lines.end(), [&](const AppLogEntry& e) { return e.message == line; });
}

class DesktopRouterTest : public ::testing::Test {
 protected:
  // The log is shared by the whole process, so it is emptied first. Otherwise a line from an
  // earlier test could satisfy logHas.
  void SetUp() override {
    resetAppLogForTests();
    // The test keeps this pointer to steer the very notifier the container uses. The override's
    // factory reads `held` when the session is first read, so a container put in place later gets
    // the same notifier.
    held = std::make_shared<HeldRestore>();
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        sessionProvider.overrideWith([this] { return held; }), isTvProvider.overrideWithValue(false),
        subscriptionsProvider.overrideWith([] { return std::make_shared<NoSubscriptions>(); }),
        subscriptionSharesApiProvider.overrideWith([] { return std::make_shared<NoSharesApi>(); })});
  }
  // The route table was built with a reference to the container, so the test's share of the router
  // goes before the container does. Both resets do nothing on empty pointers, which lets a test
  // tear down by hand earlier.
  void TearDown() override {
    router.reset();
    container.reset();
  }
  // Reading the router before any auth state is set is what makes the splash certain. Without a
  // `first` state the router stays there.
  void start(std::optional<AuthState> first) {
    router = container->read(routerProvider);
    ASSERT_EQ(where(), "/splash");
    if (first) signIn(*first);
  }
  // Takes any auth state, not only a signed-in one. It settles afterwards because the redirect
  // follows the change rather than happening inside the call.
  void signIn(AuthState state) {
    held->setAuthState(std::move(state));
    settle();
  }
  // Microtasks go first, so that the GTK work they queue is handled by the pump after them. Work
  // that takes longer, such as loading a screen's data, is waited for with pumpUntil instead.
  void settle() {
    async::drainMicrotasks();
    test::pumpPending();
  }
  // An empty location becomes a readable text, so a failed comparison prints it and there is no
  // empty optional to read.
  std::string where() { return router->location().value_or("(nothing)"); }
  // The pending screen on show: stacks are followed through their visible child only.
  PendingScreen* shown() { return shownIn(router->view()); }
  // Searches depth first and returns the first hit. A widget that is neither a pending screen nor
  // a container ends its branch with null.
  static PendingScreen* shownIn(Gtk::Widget& w) {
    if (auto* p = dynamic_cast<PendingScreen*>(&w)) return p;
    // Has to come before the container case: a Gtk::Stack is a Gtk::Container too, and walking all
    // its children would report pages that are hidden. A stack without a visible child counts as
    // showing nothing.
    if (auto* stack = dynamic_cast<Gtk::Stack*>(&w)) {
      auto* visible = stack->get_visible_child();
      return visible ? shownIn(*visible) : nullptr;
    }
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : c->get_children())
        if (auto* hit = shownIn(*child)) return hit;
    return nullptr;
  }

  // Members are destroyed in reverse order, so the router goes first, then the container, then the
  // session notifier, the same order as in TearDown.
  std::shared_ptr<HeldRestore> held;
  std::unique_ptr<state::ProviderContainer> container;
  std::shared_ptr<router::Router> router;
};

TEST_F(DesktopRouterTest, TheFirstAuthStateMovesOnFromTheSplash) {
  struct Row {
    AuthState state;
    const char* location;
  };
  const Row rows[] = {
      {SignedOutAuthState{}, "/login"},
      {FailedAuthState{}, "/login"},
      {SignedInAuthState{}, "/"},
      {GuestAuthState{}, "/"},
      {EmailNotVerifiedAuthState{"a+b@c.d"}, "/verify?email=a%2Bb%40c.d"},
      {InProgressAuthState{}, "/splash"},
  };
  for (const auto& row : rows) {
    // The rows are about the first state a router sees, so every row gets a new container and
    // router. The test framework's own SetUp and TearDown run around the loop as well, which is
    // harmless because both can be repeated.
    SetUp();
    start(row.state);
    EXPECT_EQ(where(), row.location) << row.state.toString();
    TearDown();
  }
}

TEST_F(DesktopRouterTest, RedirectsRunAgainOnlyWhenTheKindChanges) {
  start(AuthState{SignedOutAuthState{}});
  EXPECT_EQ(where(), "/login");
  // Signed out may read the technical log.
  ASSERT_TRUE(router->push("/debug/logs"));
  settle();
  EXPECT_EQ(where(), "/debug/logs");
  // Puts the router on an auth page, so that the coming sign-in has something to leave.
  ASSERT_TRUE(router->go("/register"));
  signIn(AuthState{SignedInAuthState{}});
  EXPECT_EQ(where(), "/");  // the auth page is left

  // Same kind again: nothing runs, so a page the rules would now refuse stays.
  ASSERT_TRUE(router->go("/news/3"));
  // The user differs (id 2) but the kind is still SignedInAuthState, so this tells a comparison of
  // kinds from a comparison of whole values.
  held->setAuthState(AuthState{SignedInAuthState{UserInfo{.id = 2}}});
  settle();
  EXPECT_EQ(where(), "/news/3");

  signIn(AuthState{EmailNotVerifiedAuthState{"x@y.z"}});
  EXPECT_EQ(where(), "/verify?email=x%40y.z");
  // Same kind with another address. Had the location been built again, it would now read w%40y.z
  // instead of x%40y.z.
  signIn(AuthState{EmailNotVerifiedAuthState{"w@y.z"}});
  EXPECT_EQ(where(), "/verify?email=x%40y.z");  // on "/verify" whatever its query
  // A loading state never redirects.
  held->setLoading();
  settle();
  EXPECT_EQ(where(), "/verify?email=x%40y.z");
}

TEST_F(DesktopRouterTest, TheDevicesRoutesOpenTheDevicesScreenOfTheirScope) {
  start(AuthState{SignedInAuthState{}});
  struct Row {
    const char* request;
    std::int64_t id;
    DevicesScope scope;
  };
  // The seat address has one segment more than the owned one, and the screen is told the
  // difference through its scope. In the last row "abc" is no number: the route still matches, the
  // location keeps the text and the screen gets id 0.
  const Row rows[] = {
      {"/subscriptions/5/devices", 5, DevicesScope::ownedKey},
      {"/subscriptions/seats/9/devices", 9, DevicesScope::seat},
      {"/subscriptions/abc/devices", 0, DevicesScope::ownedKey},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(router->go(row.request)) << row.request;
    settle();
    EXPECT_EQ(where(), row.request) << row.request;
    auto* screen = test::findDescendant<DevicesScreen>(router->view());
    ASSERT_NE(screen, nullptr) << row.request;
    EXPECT_EQ(screen->id(), row.id) << row.request;
    EXPECT_EQ(screen->scope(), row.scope) << row.request;
  }
}

TEST_F(DesktopRouterTest, TheBalanceRouteOpensThePromoSheetOnlyForPromoOne) {
  start(AuthState{SignedInAuthState{}});
  struct Row {
    const char* request;
    const char* location;
    bool openPromo;
  };
  // "/coupons" is a redirect, so its location differs from the request. The "promo=0" row shows
  // that the value counts and not the mere presence of the parameter. The rows run on one router,
  // so going from the first to the second also checks that the sheet's launcher goes away again.
  const Row rows[] = {
      {"/coupons", "/balance?promo=1", true},
      {"/balance", "/balance", false},
      {"/balance?promo=0", "/balance?promo=0", false},
      {"/balance?promo=1", "/balance?promo=1", true},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(router->go(row.request)) << row.request;
    settle();
    EXPECT_EQ(where(), row.location) << row.request;
    auto* screen = test::findDescendant<BalanceScreen>(router->view());
    ASSERT_NE(screen, nullptr) << row.request;
    EXPECT_EQ(screen->openPromo(), row.openPromo) << row.request;
    // The launcher must be in the tree exactly when the screen was told to open the sheet, so the
    // flag and its effect are checked separately.
    EXPECT_EQ(test::findDescendant<PromoSheetLauncher>(router->view()) != nullptr, row.openPromo) << row.request;
  }
}

TEST_F(DesktopRouterTest, TheOldSubscriptionsAddressOpensThePlanPurchase) {
  start(AuthState{SignedInAuthState{}});
  // go() returns true for a redirected request as well. The location afterwards is the redirect's
  // target, not the address asked for.
  ASSERT_TRUE(router->go("/subscriptions"));
  settle();
  EXPECT_EQ(where(), "/tariffs");
  EXPECT_NE(test::findDescendant<BuyPlanScreen>(router->view()), nullptr);
  EXPECT_EQ(shown(), nullptr) << "no stand-in page";
}

TEST_F(DesktopRouterTest, ATicketBelowTheSupportTabOpensTheChat) {
  start(AuthState{SignedInAuthState{}});
  // The ticket number is dropped on the way: the location ends at the tab itself.
  ASSERT_TRUE(router->go("/support/7"));
  settle();
  EXPECT_EQ(where(), "/support");
  EXPECT_NE(test::findDescendant<SupportChatScreen>(router->view()), nullptr);
  EXPECT_EQ(shown(), nullptr) << "no pending page stands for the chat";
}

// Joining: the join screen's code opens the accept screen above it for the decoded code, and
// Back returns to the field with its text.
TEST_F(DesktopRouterTest, TheJoinScreenOpensTheAcceptScreenAboveItself) {
  start(AuthState{SignedInAuthState{}});
  ASSERT_TRUE(router->push("/join-subscription"));
  settle();
  auto* join = test::findDescendant<JoinSubscriptionScreen>(router->view());
  ASSERT_NE(join, nullptr);
  // The code in the link is percent-encoded. The location keeps "a%2Fb%20c", since a bare slash
  // would split it into two path segments, while the accept screen's flow receives the decoded
  // "a/b c".
  join->field().entry().set_text("https://x.test/share/a%2Fb%20c");
  join->submitInvite();
  settle();
  EXPECT_EQ(where(), "/share/a%2Fb%20c");
  auto* accept = test::findDescendant<AcceptShareScreen>(router->view());
  ASSERT_NE(accept, nullptr);
  EXPECT_EQ(accept->flow().code(), "a/b c");
  ASSERT_TRUE(router->pop());
  settle();
  EXPECT_EQ(where(), "/join-subscription");
  // The screen is looked up again instead of reusing the earlier pointer. Its text is still there
  // because the accept screen was put above the join page and did not replace it.
  join = test::findDescendant<JoinSubscriptionScreen>(router->view());
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->field().text(), "https://x.test/share/a%2Fb%20c");
  EXPECT_EQ(test::findDescendant<PendingScreen>(router->view()), nullptr);
}

TEST_F(DesktopRouterTest, TheNewsRoutesShowTheFeedAndOnePost) {
  start(AuthState{SignedInAuthState{}});
  ASSERT_TRUE(router->go("/news"));
  settle();
  EXPECT_NE(test::findDescendant<NewsFeedScreen>(router->view()), nullptr);
  struct Row {
    const char* request;
    std::int64_t id;
  };
  // Both requests match the one-post route. A post id that is not a number becomes 0 and the
  // location keeps it as written, as with the devices routes.
  for (const Row& row : {Row{"/news/12", 12}, Row{"/news/abc", 0}}) {
    ASSERT_TRUE(router->go(row.request)) << row.request;
    settle();
    EXPECT_EQ(where(), row.request);
    auto* item = test::findDescendant<NewsItemScreen>(router->view());
    ASSERT_NE(item, nullptr) << row.request;
    EXPECT_EQ(item->id(), row.id) << row.request;
    EXPECT_EQ(shown(), nullptr) << "no pending page any more";
  }
}

TEST_F(DesktopRouterTest, TheReferralLinkLandsOnTheReferralsScreen) {
  start(AuthState{SignedInAuthState{}});
  // The first address redirects and the second is the page's own, so both must end at the same
  // location.
  for (const char* request : {"/referral", "/referrals"}) {
    ASSERT_TRUE(router->go(request)) << request;
    settle();
    EXPECT_EQ(where(), "/referrals") << request;
    EXPECT_NE(test::findDescendant<ReferralsScreen>(router->view()), nullptr) << request;
    EXPECT_EQ(shown(), nullptr) << "no pending page any more";
  }
}

TEST_F(DesktopRouterTest, ACategoryOpensItsEditor) {
  start(AuthState{SignedInAuthState{}});
  // The query takes no part in choosing the route but stays in the location. The editor is looked
  // up without settling, so go() must have built the page by the time it returns.
  ASSERT_TRUE(router->go("/settings/routing/category/abc?new=1"));
  EXPECT_EQ(where(), "/settings/routing/category/abc?new=1");
  EXPECT_NE(test::findDescendant<RoutingCategoryScreen>(router->view()), nullptr);
}

TEST_F(DesktopRouterTest, TheCategoryEditorsAddAppsOpensTheProcessPicker) {
  // Declared before the store and the window, so the folder outlives both.
  files::TempDir data{"qv-router-routing-"};
  auto prefs = prefs::PrefsStore::openNow(data.path() / "shared_preferences.json", "qv");
  // Replaces the fixture's container before anything was read from it. The added store gives the
  // routing profile a place to save the category; the sharing override is left out because no
  // accept screen opens here.
  container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
      sessionProvider.overrideWith([this] { return held; }), isTvProvider.overrideWithValue(false),
      subscriptionsProvider.overrideWith([] { return std::make_shared<NoSubscriptions>(); }),
      routingSettingsStoreProvider.overrideWithValue(prefs)});
  start(AuthState{SignedInAuthState{}});
  // Creating a category is asynchronous, so the loop is run until its id is known. The addresses
  // below are built from that id.
  const std::string id =
      async::runUntil(container->read(routingProfileProvider.notifier())->createCategory(RuleAction::direct));
  test::TestWindow window;
  setAppLScope(router->view(), appLEn());
  window.setChild(GTK_WIDGET(router->view().gobj()));
  ASSERT_TRUE(window.showAndWait());
  ASSERT_TRUE(router->push("/settings/routing/category/" + id));
  settle();
  RoutingCategoryScreen* editor = nullptr;
  // The apps section is null until the editor has its category, so finding the screen is not
  // enough. The lookup is repeated on every turn, so `editor` points at the screen of the latest
  // turn.
  ASSERT_TRUE(test::pumpUntil([&] {
    editor = test::findDescendant<RoutingCategoryScreen>(router->view());
    return editor != nullptr && editor->appsSection() != nullptr;
  }));
  // Goes through the button, so the editor itself has to produce the address with "/apps" after
  // its own category id.
  editor->appsSection()->addButton().clicked();
  settle();
  EXPECT_EQ(where(), "/settings/routing/category/" + id + "/apps");
  EXPECT_NE(test::findDescendant<ProcessPickerScreen>(router->view()), nullptr);
  // The order matters: the router and the container go first, so their objects no longer use the
  // store. Then the writes still under way are waited for, before the temporary folder goes out of
  // scope.
  router.reset();
  container.reset();
  async::runUntil(prefs->whenPersisted());
}

TEST_F(DesktopRouterTest, ACategorysAppsOpenTheProcessPicker) {
  start(AuthState{SignedInAuthState{}});
  // Goes straight to the address with no editor below it, unlike the test above, which gets there
  // by the button.
  ASSERT_TRUE(router->go("/settings/routing/category/4/apps"));
  EXPECT_EQ(where(), "/settings/routing/category/4/apps");
  EXPECT_NE(test::findDescendant<ProcessPickerScreen>(router->view()), nullptr);
}

TEST_F(DesktopRouterTest, TheAccountChangesOpenTheirScreens) {
  start(AuthState{SignedInAuthState{}});
  // The e-mail page is pushed and the deletion page is gone to, so both ways of opening a page
  // outside the tabs are covered.
  ASSERT_TRUE(router->push("/account/email"));
  settle();
  EXPECT_EQ(where(), "/account/email");
  EXPECT_NE(test::findDescendant<ChangeEmailScreen>(router->view()), nullptr);
  EXPECT_EQ(shown(), nullptr) << "no pending page any more";
  ASSERT_TRUE(router->go("/account/delete"));
  settle();
  EXPECT_EQ(where(), "/account/delete");
  auto* deletion = test::findDescendant<DeleteAccountScreen>(router->view());
  ASSERT_NE(deletion, nullptr);
  // Its preview load ends (without a service here, in its error view) before the container goes.
  ASSERT_TRUE(test::pumpUntil([&] { return deletion->lastWork() && deletion->lastWork()->isReady(); }, 30s));
}

TEST_F(DesktopRouterTest, TheConnectionCheckIsItsScreen) {
  start(AuthState{SignedInAuthState{}});
  // The address has the same shape as "/support/7", which leads to the chat. The unchanged
  // location shows that "self-test" is not taken for a ticket.
  ASSERT_TRUE(router->push("/support/self-test"));
  settle();
  EXPECT_EQ(where(), "/support/self-test");
  EXPECT_EQ(shown(), nullptr) << "no pending page";
  EXPECT_NE(test::findDescendant<ConnectionCheckScreen>(router->view()), nullptr);
}

TEST_F(DesktopRouterTest, TheShareRouteIsItsScreenForTheId) {
  start(AuthState{SignedInAuthState{}});
  ASSERT_TRUE(router->push("/subscriptions/12/share"));
  settle();
  EXPECT_EQ(where(), "/subscriptions/12/share");
  EXPECT_EQ(shown(), nullptr) << "no pending page";
  auto* screen = test::findDescendant<ShareSubscriptionScreen>(router->view());
  ASSERT_NE(screen, nullptr);
  // The path segment reaches the screen as a number, not as text.
  EXPECT_EQ(screen->subscriptionId(), 12);
}

// Covers three kinds of wrapping, read from the top page of the root navigator: the sign-in screen
// is the page widget itself, the register screen sits in a transition box without a frame, and the
// profile has both the box and the centred frame.
TEST_F(DesktopRouterTest, PagesCarryTheirFrameAndTransition) {
  start(AuthState{SignedOutAuthState{}});
  // Plain: the screen itself.
  EXPECT_EQ(router->rootNavigator().pages().back().widget->get_name(), "SignInScreen");
  ASSERT_TRUE(router->go("/register"));
  auto* unframed = router->rootNavigator().pages().back().widget;
  ASSERT_NE(dynamic_cast<PageTransitionBox*>(unframed), nullptr);
  EXPECT_EQ(test::findDescendant<CenteredContentFrame>(*unframed), nullptr);
  signIn(AuthState{SignedInAuthState{}});
  ASSERT_TRUE(router->push("/profile"));
  auto* framed = router->rootNavigator().pages().back().widget;
  ASSERT_NE(dynamic_cast<PageTransitionBox*>(framed), nullptr);
  EXPECT_NE(test::findDescendant<CenteredContentFrame>(*framed), nullptr);
  EXPECT_NE(test::findDescendant<ProfileScreen>(*framed), nullptr) << "the profile itself, not a page to come";
}

TEST_F(DesktopRouterTest, SignInResultRoutesNeedTheirResult) {
  start(AuthState{SignedOutAuthState{}});
  // Without an extra there is no result to continue from, so the request ends on the sign-in page.
  // go() still returns true, because the redirect landed.
  ASSERT_TRUE(router->go("/sign-up/google"));
  EXPECT_EQ(where(), "/login");
  ASSERT_TRUE(router->go("/sign-in/google/link", GoogleFinalizeResult{GoogleFinalizeStatus::linkRequired, "s", std::string("a@b.c"), "ann", std::nullopt}));
  EXPECT_EQ(where(), "/sign-in/google/link");
  auto* link = test::findDescendant<GoogleLinkScreen>(router->view());
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->chipText(), "a@b.c");
  // The result has the right type and status, but its third field, the session, is empty. That
  // alone sends the request to sign-in; the next call differs only in having "tg" there.
  ASSERT_TRUE(router->go("/sign-up/telegram", TelegramFinalizeResult{TelegramFinalizeStatus::registerRequired, std::nullopt, std::nullopt, "bob"}));
  EXPECT_EQ(where(), "/login");  // no OAuth session
  ASSERT_TRUE(router->go("/sign-up/telegram", TelegramFinalizeResult{TelegramFinalizeStatus::registerRequired, std::nullopt, "tg", "bob"}));
  EXPECT_EQ(where(), "/sign-up/telegram");
  auto* telegram = test::findDescendant<TelegramSignUpScreen>(router->view());
  ASSERT_NE(telegram, nullptr);
  EXPECT_EQ(telegram->step(), 1);
  // The extra is an e-mail address to fill in, and the spaces around it are trimmed before the
  // field gets it.
  ASSERT_TRUE(router->go("/forgot-password", std::string(" me@x.y ")));
  auto* forgot = test::findDescendant<ForgotPasswordScreen>(router->view());
  ASSERT_NE(forgot, nullptr);
  EXPECT_EQ(forgot->emailText(), "me@x.y");
  ASSERT_TRUE(router->go("/guest-link", std::string("https://a.example/sub/1")));
  auto* guest = test::findDescendant<GuestLinkScreen>(router->view());
  ASSERT_NE(guest, nullptr);
  EXPECT_EQ(guest->initialLink(), "https://a.example/sub/1");
  // Leaves the guest page first, so that the next lookup finds a page built for the new extra and
  // not the one that already holds a link.
  ASSERT_TRUE(router->go("/login"));
  // An integer is the wrong type of extra. Unlike the sign-up routes, this one still opens and
  // merely ignores it.
  ASSERT_TRUE(router->go("/guest-link", 17));
  guest = test::findDescendant<GuestLinkScreen>(router->view());
  ASSERT_NE(guest, nullptr);
  EXPECT_EQ(guest->initialLink(), std::nullopt) << "only a text extra is an initial link";
}

TEST_F(DesktopRouterTest, RedirectChainsStopAfterFive) {
  // No router has been read from the container here, so the session is read by hand to attach the
  // notifier before its state is set.
  container->read(sessionProvider);
  held->setAuthState(AuthState{SignedInAuthState{}});
  auto gate = std::make_shared<RouterAuthGate>(*container, false);
  // The table is built directly instead of through routerProvider, so that test routes can be
  // appended before a router takes it over.
  auto config = desktopRouterConfig(*container, gate, std::make_shared<ModalRouteTracker>(), {},
                                    std::make_shared<RouterSlot>());
  // Makes /r1 to /r7, each redirecting to the next number, so that /r7 leads to /r8. From /r4 the
  // steps are r5, r6, r7, r8 and /news/1, which is five; from /r3 there is one more.
  for (int i = 1; i <= 7; ++i) {
    config.routes.push_back(router::Route{.path = fmt::format("/r{}", i), .kind = router::PageKind::redirect,
                                          .redirectTo = fmt::format("/r{}", i + 1)});
  }
  config.routes.push_back(router::Route{.path = "/r8", .kind = router::PageKind::redirect, .redirectTo = "/news/1"});
  config.routes.push_back(router::Route{.path = "/loop-a", .kind = router::PageKind::redirect, .redirectTo = "/loop-b"});
  config.routes.push_back(router::Route{.path = "/loop-b", .kind = router::PageKind::redirect, .redirectTo = "/loop-a"});
  router = std::make_shared<router::Router>(std::move(config));
  settle();
  // The session was signed in before this router existed, so its initial location has already
  // moved on from the splash.
  EXPECT_EQ(where(), "/");
  // Five redirects in a row land; a sixth is refused and nothing moves.
  EXPECT_TRUE(router->go("/r4"));
  EXPECT_EQ(where(), "/news/1");
  EXPECT_FALSE(router->go("/r3"));
  EXPECT_EQ(where(), "/news/1");
  // A loop has no end to reach, so only the limit stops it.
  EXPECT_FALSE(router->go("/loop-a"));
  EXPECT_EQ(where(), "/news/1");
  const auto lines = appLogLinesSnapshot();
  // The 5 in the text is kRedirectLimit. One matching line is enough, although both refused
  // requests above run into the limit.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const AppLogEntry& e) {
    return e.level == "warning" && e.message.starts_with("[router] RedirectError: more than 5 redirects");
  }));
}

TEST_F(DesktopRouterTest, UnknownLocationsStayPutOrGoHome) {
  start(AuthState{SignedInAuthState{}});
  ASSERT_TRUE(router->go("/profile"));
  // The log line names the path alone: the query "x=1" and the fragment "y" are left out of it.
  EXPECT_FALSE(router->go("/nowhere/here?x=1#y"));
  EXPECT_EQ(where(), "/profile");
  EXPECT_TRUE(logHas("[router] no route for /nowhere/here — stayed put"));

  // A router that shows nothing yet: its first location was unknown.
  auto gate = std::make_shared<RouterAuthGate>(*container, false);
  // The slot is never given a router, so the table's own handler has none to act on and the new
  // router stays empty. That is the state handleUnknownRoute is then called with by hand.
  auto config = desktopRouterConfig(*container, gate, std::make_shared<ModalRouteTracker>(), {},
                                    std::make_shared<RouterSlot>());
  config.initialLocation = "/missing";
  auto empty = std::make_shared<router::Router>(std::move(config));
  ASSERT_FALSE(empty->location());
  handleUnknownRoute(empty, router::parseRouteUri("/missing"));
  EXPECT_TRUE(logHas("[router] no route for /missing — sent home"));
  // The handler has logged its decision by now; the queued work is run before the location is
  // compared.
  settle();
  EXPECT_EQ(empty->location(), "/");
}

TEST_F(DesktopRouterTest, NotificationLinksOpenTheirRoutes) {
  start(AuthState{SignedInAuthState{}});
  int surveys = 0;
  // A child container adds the counting opener and passes on the router the test watches, so that
  // links act on that one. Everything else comes from the fixture's container, which outlives this
  // local.
  state::ProviderContainer scoped({surveyOpenerProvider.overrideWithValue(SurveyOpener([&](router::Router&) { ++surveys; })),
                                   routerProvider.overrideWithValue(router)},
                                  container.get());
  openNotificationUrl(scoped, "https://quorvane.com/subscriptions/12/devices");
  EXPECT_EQ(where(), "/subscriptions/12/devices");
  EXPECT_EQ(router->currentStack().size(), 2u);  // pushed over the shell
  // The ticket link leads to the support tab, so it is gone to and not pushed over the devices
  // page.
  openNotificationUrl(scoped, "https://quorvane.com/support/tickets/t-1");
  EXPECT_EQ(where(), "/support");
  // The survey parameter decides before the path is looked at: "/x" is no page of the app, yet the
  // opener runs once and the location stays.
  openNotificationUrl(scoped, "https://quorvane.com/x?survey=nps");
  EXPECT_EQ(surveys, 1);
  EXPECT_EQ(where(), "/support");
  // Neither of these two can be opened, the first for lack of a path in the app and the second for
  // lack of a route. Both calls must return normally and leave the location alone.
  openNotificationUrl(scoped, "mailto:nobody");
  openNotificationUrl(scoped, "/no/such/route");
  EXPECT_EQ(where(), "/support");
}

TEST_F(DesktopRouterTest, TelevisionRouterHasItsOwnTable) {
  container->read(sessionProvider);
  // Set before the TV router is first read, so the router leaves the splash for the sign-in page
  // while it is being built. The fixture's TV flag is false; reading tvRouterProvider is what
  // selects this table.
  held->setAuthState(AuthState{SignedOutAuthState{}});
  auto tv = container->read(tvRouterProvider);
  EXPECT_EQ(tv->location(), "/tv-login");
  held->setAuthState(AuthState{GuestAuthState{}});
  settle();
  EXPECT_EQ(tv->location(), "/tv-login");  // guests may stay on an auth page
  // The e-mail pages are the desktop's own screens, not pages still to come.
  const auto shows = [&]<typename Screen>(const char* location, Screen*) {
    EXPECT_TRUE(tv->go(location)) << location;
    EXPECT_EQ(tv->location(), location);
    EXPECT_EQ(shownIn(tv->view()), nullptr) << location;
    EXPECT_NE(test::findDescendant<Screen>(tv->view()), nullptr) << location;
  };
  // The null pointer only carries the screen's type for the template to deduce; it is not
  // dereferenced.
  shows("/login", static_cast<SignInScreen*>(nullptr));
  shows("/register", static_cast<RegisterScreen*>(nullptr));
  shows("/verify?email=a%40b.c", static_cast<VerifyEmailScreen*>(nullptr));
  shows("/forgot-password", static_cast<ForgotPasswordScreen*>(nullptr));
  // A guest counts as past the splash, so asking for it again leads home.
  EXPECT_TRUE(tv->go("/splash"));
  EXPECT_EQ(tv->location(), "/");
  EXPECT_TRUE(tv->go("/settings/theme"));
  EXPECT_EQ(tv->location(), "/settings/theme");
}

TEST_F(DesktopRouterTest, BackOnTheTelevisionsFirstPageQuitsThroughTheQuitAction) {
  // The session is still being restored: the splash, with nothing below it to go back to.
  auto quit = std::make_shared<test::RecordingQuit>();
  // The TV flag is on here, and the recording quit takes the place of the real one, so the test
  // process keeps running and the reasons can be read.
  container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
      sessionProvider.overrideWith([this] { return held; }), isTvProvider.overrideWithValue(true),
      appQuitProvider.overrideWith([quit](state::Ref&) -> std::shared_ptr<AppQuit> { return quit; })});
  // Has to watch the action group before the key is sent, or the activation would be missed.
  test::ActionActivations seen(G_ACTION_MAP(container->read(appActionsProvider)->group()));
  auto tv = container->read(tvRouterProvider);
  ASSERT_EQ(tv->location(), "/splash");
  test::TestWindow window(1280, 720);
  window.setChild(GTK_WIDGET(tv->view().gobj()));
  ASSERT_TRUE(window.showAndWait());
  test::deliverKey(window.window(), GDK_KEY_PRESS, GDK_KEY_Escape);
  ASSERT_TRUE(test::pumpUntil([&] { return !quit->reasons.empty(); }));
  // Both ends are compared: the action was activated once with this reason, and the quit received
  // the same one. A back key that called the quit directly would fail the first check.
  EXPECT_EQ(seen.names(), std::vector<std::string>{"quit('back on the TV home')"});
  EXPECT_EQ(quit->reasons, std::vector<std::string>{"back on the TV home"});
}

TEST_F(DesktopRouterTest, TheHomeTabShowsTheHomeScreen) {
  files::TempDir data{"qv-router-prefs-"};
  // This store is shared by the process and not held by the container, so its opener is replaced
  // before the home screen can ask for it.
  resetPrefsStoreForTests([&] {
    return async::makeReady(prefs::PrefsStore::openNow(data.path() / "shared_preferences.json", "qv"));
  });
  start(AuthState{SignedInAuthState{}});
  ASSERT_EQ(where(), "/");
  auto* home = test::findDescendant<HomeScreen>(router->view());
  ASSERT_NE(home, nullptr);
  // An account that lists no subscription yet: the no-subscription view, without the header.
  EXPECT_TRUE(test::pumpUntil([&] { return home->body() == HomeScreen::Body::noSubscription; }, 10s));
  EXPECT_FALSE(home->showsHeader());
  ASSERT_TRUE(router->go("/settings"));
  settle();
  // The settings tab is its screen, no longer a pending page.
  EXPECT_NE(test::findDescendant<SettingsScreen>(router->view()), nullptr);
  EXPECT_EQ(shown(), nullptr);
  // The screens and providers go before the store's default is put back, so none of them is left
  // using the temporary one. The fixture's TearDown then finds both pointers empty.
  router.reset();
  container.reset();
  resetPrefsStoreForTests();
}

TEST_F(DesktopRouterTest, BehaviourSettingsOpenItsScreen) {
  // The screen reads its settings and the autostart entry: both in a private folder.
  files::TempDir dir{"qv-router-behaviour-"};
  AutostartEntry entry;
  // Answers one variable and reports the others as unset, so nothing of the user's own environment
  // gets in. The path is captured by value, so the copy of the entry made below carries it along.
  entry.env = [config = (dir.path() / "config").string()](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_CONFIG_HOME") return config;
    return std::nullopt;
  };
  container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
      sessionProvider.overrideWith([this] { return held; }), isTvProvider.overrideWithValue(false),
      preferencesOverrideProvider.overrideWithValue(
          std::optional<PrefsStorePtr>(prefs::PrefsStore::openNow(dir.path() / "prefs.json", "qv"))),
      autostartServiceProvider.overrideWithValue(std::shared_ptr<const AutostartEntry>(std::make_shared<AutostartEntry>(entry)))});
  start(AuthState{SignedInAuthState{}});
  ASSERT_TRUE(router->push("/settings/system"));
  settle();
  EXPECT_EQ(where(), "/settings/system");
  EXPECT_EQ(shown(), nullptr);
  EXPECT_NE(test::findDescendant<BehaviourSettingsScreen>(router->view()), nullptr);
  // Done by hand because `dir` is a local and would otherwise be gone before TearDown releases the
  // objects that use its files.
  router.reset();
  container.reset();
}

}  // namespace
}  // namespace qv
