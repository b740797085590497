// The share link host around a real router in a window, as the application places it: share
// links from the launch and later ones wait for a signed-in session and then open the accept
// route of the newest one; links without a code, and share links of other sites, pass by.
#include "features/subscriptions/joining/share_link_host.h"

#include <gtest/gtest.h>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "auth/session/session_controller.h"
#include "features/subscriptions/joining/join_subscription_screen.h"
#include "platform/async/microtask.h"
#include "platform/router/router.h"
#include "service/links/app_links_testing.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// A session whose restore answers only when the test says so.
class HeldSession : public SessionController {
 public:
  async::Future<AuthState> build() override { return pending.future(); }
  async::Completer<AuthState> pending;
};

// Mounts the host with a held session, a scripted link source and a router whose pages record the
// code they were built for, so a test can check both the location and how many pages were opened.
class ShareLinkHostTest : public ::testing::Test {
 protected:
  void mount(std::optional<std::string> launch) {
    // Set before the host exists, because the host reads the launch link once, soon after it is
    // built.
    links->launch = std::move(launch);
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        sessionProvider.overrideWith([this] { return session; }),
        appLinksSourceProvider.overrideWithValue(std::shared_ptr<AppLinksSource>(links)),
        joinHostsProvider.overrideWithValue(JoinHosts{.siteUrl = "https://my.quorvane.test", .serviceHosts = {}})});
    router::RouterConfig config;
    const auto page = [this](const router::RouteState& s) -> Gtk::Widget* {
      // The "/" route has no code parameter and records "(home)"; the share route records its
      // decoded code.
      shownCodes.push_back(s.pathParameter("code").value_or("(home)"));
      return new Gtk::Label(shownCodes.back());
    };
    config.routes.push_back(router::Route{.path = "/", .kind = router::PageKind::plain, .builder = page});
    config.routes.push_back(router::Route{.path = "/share/:code", .kind = router::PageKind::plain, .builder = page});
    router = std::make_shared<router::Router>(std::move(config));
    window = std::make_unique<test::TestWindow>(480, 900);
    host = Gtk::manage(new ShareLinkHost(router->view(), *container, *router));
    window->setChild(GTK_WIDGET(host->gobj()));
    ASSERT_TRUE(window->showAndWait());
    // Once this future is ready the host has subscribed to the stream, so a link a test opens from
    // here on is heard.
    ASSERT_TRUE(test::pumpUntil([&] { return host->listening() && host->listening()->isReady(); }, 10s));
  }
  void TearDown() override {
    // The window goes first: the host inside it holds plain references to the router and the
    // container.
    window.reset();
    test::pumpPending();
    router.reset();
    container.reset();
  }
  void become(AuthState state) {
    session->setAuthState(std::move(state));
    async::drainMicrotasks();
    test::pumpPending();
  }
  std::string where() { return router->location().value_or("(nothing)"); }
  // Idle work (the push after the frame) has had its turn.
  void settle() {
    bool ran = false;
    // The host's push runs at the default idle priority, which GLib serves before PRIORITY_LOW, so
    // a push queued earlier has run by the time the flag is set.
    Glib::signal_idle().connect_once([&] { ran = true; }, Glib::PRIORITY_LOW);
    ASSERT_TRUE(test::pumpUntil([&] { return ran; }, 10s));
  }

  test::PrivateDisplay display;
  std::shared_ptr<HeldSession> session = std::make_shared<HeldSession>();
  std::shared_ptr<test::ScriptedAppLinks> links = std::make_shared<test::ScriptedAppLinks>();
  std::unique_ptr<state::ProviderContainer> container;
  std::shared_ptr<router::Router> router;
  std::unique_ptr<test::TestWindow> window;
  ShareLinkHost* host = nullptr;
  std::vector<std::string> shownCodes;
};

TEST_F(ShareLinkHostTest, LinksBeforeSignInWaitAndOnlyTheNewestOpensOnceSignedIn) {
  mount("quorvane://share/FIRST");
  EXPECT_EQ(host->pendingShareCode(), "FIRST") << "the restore has not answered yet";
  // Signed out is an answer too, but not one that opens the code: FIRST keeps waiting and can
  // still be replaced.
  session->pending.complete(AuthState{SignedOutAuthState{}});
  async::drainMicrotasks();
  settle();
  links->open("quorvane://share/SECOND%20ONE");
  // An empty code, another site's share link and a link of another kind yield no code, so none of
  // these three may overwrite SECOND ONE.
  links->open("quorvane://share/");
  links->open("https://other.test/share/ELSEWHERE");
  links->open("quorvane://add?url=https%3A%2F%2Fa.test%2Fs");
  settle();
  EXPECT_EQ(host->pendingShareCode(), "SECOND ONE") << "links without a code of this site pass by";
  become(AuthState{GuestAuthState{}});
  settle();
  EXPECT_EQ(host->pendingShareCode(), "SECOND ONE") << "a guest has no account to join with";
  router->go("/");
  settle();
  // Taken after the return to "/" has settled, so the growth measured below counts accept pages
  // alone.
  const auto before = shownCodes;

  become(AuthState{SignedInAuthState{}});
  EXPECT_FALSE(host->pendingShareCode().has_value());
  // The location carries the code encoded again, with %20 for the space, while the page receives
  // it decoded.
  ASSERT_TRUE(test::pumpUntil([&] { return where() == "/share/SECOND%20ONE"; }, 10s));
  settle();
  EXPECT_EQ(shownCodes.size(), before.size() + 1) << "one accept screen";
  EXPECT_EQ(shownCodes.back(), "SECOND ONE");

  // Signed in, a link of the account site opens at once; another sign-in change opens nothing.
  links->open("https://MY.quorvane.test/ru/share/THIRD");
  // The link's host is matched without regard to case, and the language segment before "share"
  // does not hide the code.
  ASSERT_TRUE(test::pumpUntil([&] { return where() == "/share/THIRD"; }, 10s));
  // Still signed in, but with another user value, so the session listener has a change to hear;
  // the code was cleared when THIRD opened, and the page count stays at two.
  become(AuthState{SignedInAuthState{UserInfo{.id = 7}}});
  settle();
  EXPECT_EQ(where(), "/share/THIRD");
  EXPECT_EQ(shownCodes.size(), before.size() + 2);
}

TEST_F(ShareLinkHostTest, TheLaunchLinkOfASignedInRunOpensItsAcceptRoute) {
  // Completed before the mount, so the session's build gets a future that already has its answer
  // and the launch link needs no later sign-in.
  session->pending.complete(AuthState{SignedInAuthState{}});
  mount("https://my.quorvane.test/share/LAUNCHED");
  ASSERT_TRUE(test::pumpUntil([&] { return where() == "/share/LAUNCHED"; }, 10s));
  EXPECT_FALSE(host->pendingShareCode().has_value());
}

}  // namespace
}  // namespace qv
