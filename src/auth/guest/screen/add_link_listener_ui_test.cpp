// The add-link listener around a real router in a window on the test's own display: links
// from a scripted link source reach the guest-link screen once the session allows, and a
// signed-in session is asked to sign out first (clicked through the X server).
#include "auth/guest/screen/add_link_listener.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "auth/guest/screen/guest_link_screen.h"
#include "auth/session/session_controller.h"
#include "platform/async/main_loop.h"
#include "platform/router/router.h"
#include "service/links/app_links_testing.h"
#include "shell/l10n/app_l.h"
#include "shell/theme/app_theme.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/overlay_host.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

class AddLinkListenerTest : public ::testing::Test {
 protected:
  void start(AuthState auth, std::optional<std::string> launch = std::nullopt) {
    // The session's restore reads the keyring: the process's one, started before anything
    // else on the bus touches it.
    test::SessionKeyring::forProcess().unlock();
    links->launch = std::move(launch);
    c = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        appLinksSourceProvider.overrideWithValue(std::shared_ptr<AppLinksSource>(links)),
        guestLinkAllowedHostsProvider.overrideWithValue(std::vector<std::string>{"sub.example.com"}),
    });
    c->read(sessionProvider.notifier())->setAuthState(std::move(auth));
    router::RouterConfig config;
    config.initialLocation = "/";
    for (const char* path : {"/", "/guest-link"}) {
      config.routes.push_back(router::Route{.path = path, .kind = router::PageKind::plain,
                                            .builder = [this, path](const router::RouteState& s) -> Gtk::Widget* {
                                              const auto* text = s.extraAs<std::string>();
                                              opened.push_back(fmt::format("{} {}", path, text ? *text : "-"));
                                              return new Gtk::Box();
                                            }});
    }
    router = std::make_shared<router::Router>(std::move(config));
    window = std::make_unique<test::TestWindow>(480, 900);
    auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    setPaletteScope(*root, lightTheme().palette);
    setAppLScope(*root, appLEn());
    auto* host = Gtk::manage(new OverlayHost());
    listener = Gtk::manage(new AddLinkListener(router->view(), *c, *router));
    host->setView(*listener);
    root->pack_start(*host, Gtk::PACK_EXPAND_WIDGET);
    window->setChild(GTK_WIDGET(root->gobj()));
    ASSERT_TRUE(window->showAndWait());
  }
  void TearDown() override {
    test::closeWindow(window);
    router.reset();
    c.reset();
  }
  std::vector<std::string> guestScreens() const {
    std::vector<std::string> out;
    for (const auto& o : opened)
      if (o.starts_with("/guest-link")) out.push_back(o);
    return out;
  }

  test::PrivateDisplay display{"1280x1024x24"};
  std::shared_ptr<test::ScriptedAppLinks> links = std::make_shared<test::ScriptedAppLinks>();
  std::unique_ptr<state::ProviderContainer> c;
  std::shared_ptr<router::Router> router;
  std::unique_ptr<test::TestWindow> window;
  AddLinkListener* listener = nullptr;
  std::vector<std::string> opened;
};

TEST_F(AddLinkListenerTest, TheLaunchLinkAndLaterAddLinksOpenTheScreenWhileSignedOut) {
  start(SignedOutAuthState{}, "quorvane://add?url=https%3A%2F%2Fsub.example.com%2Fs%2F1");
  ASSERT_TRUE(test::pumpUntil([&] { return guestScreens().size() == 1; }));
  EXPECT_EQ(guestScreens()[0], "/guest-link https://sub.example.com/s/1");
  links->open("quorvane://share/CODE");            // not an add link
  links->open("quorvane://add/%20%20");            // an add link that carries nothing
  links->open("quorvane://add/https://sub.example.com/s/2");
  // It waits while the first link's screen is open, and opens once that screen has gone.
  ASSERT_TRUE(test::pumpUntil([&] { return listener->pendingLink() == "https://sub.example.com/s/2"; }));
  EXPECT_EQ(guestScreens().size(), 1u);
  ASSERT_TRUE(router->pop());
  ASSERT_TRUE(test::pumpUntil([&] { return guestScreens().size() == 2; }));
  EXPECT_EQ(guestScreens()[1], "/guest-link https://sub.example.com/s/2");
  test::pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(guestScreens().size(), 2u) << "nothing else became a screen";
}

// Distinct links in bursts of 300, as another program can send them: one screen at a time, for
// the newest link of a burst; the ones between are replaced while they wait, and the link of
// the open screen once more is dropped.
TEST_F(AddLinkListenerTest, BurstsOfLinksOpenOneScreenAtATimeForTheNewest) {
  start(SignedOutAuthState{});
  const auto linkNumber = [](int i) { return fmt::format("https://sub.example.com/s/burst-{}", i); };
  const auto send = [&](int from, int to) {
    for (int i = from; i <= to; ++i) links->open("quorvane://add?url=" + linkNumber(i));
  };
  send(1, 300);
  ASSERT_TRUE(test::pumpUntil([&] { return guestScreens().size() == 1; }));
  const std::string first = guestScreens()[0];
  EXPECT_TRUE(first.starts_with("/guest-link https://sub.example.com/s/burst-")) << first;

  // While that screen is open the next burst waits, the newest replacing the others.
  send(301, 600);
  ASSERT_TRUE(test::pumpUntil([&] { return listener->pendingLink() == linkNumber(600); }));
  links->open("quorvane://add?url=" + first.substr(std::string("/guest-link ").size()));
  test::pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(guestScreens().size(), 1u);
  EXPECT_EQ(listener->pendingLink(), linkNumber(600));

  ASSERT_TRUE(router->pop());
  ASSERT_TRUE(test::pumpUntil([&] { return guestScreens().size() == 2; }));
  EXPECT_EQ(guestScreens()[1], "/guest-link " + linkNumber(600));
  EXPECT_FALSE(listener->pendingLink().has_value());
  ASSERT_TRUE(router->pop());
  test::pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(guestScreens().size(), 2u) << "nothing else became a screen";
}

TEST_F(AddLinkListenerTest, ALinkWaitsWhileASignInRunsAndFollowsTheResultingState) {
  start(InProgressAuthState{});
  links->open("quorvane://add/https://sub.example.com/s/3");
  ASSERT_TRUE(test::pumpUntil([&] { return listener->pendingLink().has_value(); }));
  test::pumpUntil([] { return false; }, 300ms);
  EXPECT_TRUE(guestScreens().empty());
  c->read(sessionProvider.notifier())->setAuthState(FailedAuthState{});
  ASSERT_TRUE(test::pumpUntil([&] { return guestScreens().size() == 1; }));
  EXPECT_FALSE(listener->pendingLink().has_value());
}

TEST_F(AddLinkListenerTest, SignedInARejectedLinkShowsOnlyItsReasonAndAnAcceptedOneAsksToSignOut) {
  start(SignedInAuthState{});
  links->open("quorvane://add/https://elsewhere.example/s");
  Gtk::Widget* ok = nullptr;
  ASSERT_TRUE(test::pumpUntil([&] {
    auto& routes = ModalRoute::openRoutes();
    ok = routes.empty() || !routes.back()->content() ? nullptr : test::findNamedWidget(*routes.back()->content(), "qv-link-rejected-ok");
    return ok && ok->get_mapped();
  }));
  ASSERT_TRUE(test::clickWidget(*ok));
  ASSERT_TRUE(test::pumpUntil([&] { return !listener->promptOpen() && ModalRoute::openRoutes().empty(); }));
  EXPECT_TRUE(c->read(sessionProvider).value().is<SignedInAuthState>()) << "the session is untouched";

  links->open("quorvane://add/https://sub.example.com/s/4");
  Gtk::Widget* cancel = nullptr;
  ASSERT_TRUE(test::pumpUntil([&] {
    auto& routes = ModalRoute::openRoutes();
    cancel = routes.empty() || !routes.back()->content() ? nullptr : test::findNamedWidget(*routes.back()->content(), "qv-confirm-cancel");
    return cancel && cancel->get_mapped();
  }));
  ASSERT_TRUE(test::clickWidget(*cancel));
  ASSERT_TRUE(test::pumpUntil([&] { return !listener->promptOpen(); }));
  EXPECT_TRUE(guestScreens().empty()) << "declined: the link is dropped";
  EXPECT_TRUE(c->read(sessionProvider).value().is<SignedInAuthState>());
}

}  // namespace
}  // namespace qv
