#pragma once
// Tests only: the support views over the fake service as the chat shows them — a signed-in
// container whose service serves "/uploads/…", a real router with the client's link rules
// reachable from the window, the views' media, and a window in the application's look.

#include <gtest/gtest.h>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <string>
#include <vector>

#include "features/support/attachments/attachment_files_testing.h"
#include "features/support/views/attachment_views.h"
#include "features/support/views/in_app_links.h"
#include "platform/files/files.h"
#include "platform/router/router.h"
#include "service/api/signed_in_testing.h"
#include "shell/routes/notification_links.h"
#include "support/dbus_session.h"
#include "support/fake_service/fake_uploads.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/rich_text/network_image.h"

namespace qv::test {

// The routes of the client that links of the assistant may open, each a plain page; the
// support page is the one `supportPage` builds.
inline std::shared_ptr<router::Router> makeLinkRouter(std::function<Gtk::Widget*()> supportPage = {}) {
  router::RouterConfig config;
  auto page = [](std::string path) {
    return router::Route{.path = std::move(path), .builder = [](const router::RouteState& s) -> Gtk::Widget* {
                           return Gtk::manage(new Gtk::Label(s.location()));
                         }};
  };
  config.routes.push_back(router::Route{.path = "/support", .builder = [supportPage](const router::RouteState& s) -> Gtk::Widget* {
    if (supportPage) return supportPage();
    return Gtk::manage(new Gtk::Label(s.location()));
  }});
  for (const char* path : {"/", "/subs", "/settings", "/profile", "/balance", "/referrals", "/gifts", "/news",
                           "/news/:id", "/subscriptions/:id", "/subscriptions/:id/devices", "/coupons", "/notifications"}) {
    config.routes.push_back(page(path));
  }
  config.initialLocation = "/support";
  return std::make_shared<router::Router>(std::move(config));
}

inline constexpr const char* kAccountSite = "https://my.quorvane.test";

inline std::shared_ptr<const InAppLinkScope> linkScopeOver(const std::shared_ptr<router::Router>& router) {
  return std::make_shared<InAppLinkScope>(InAppLinkScope{
      .router = router,
      .routeForLink = [](std::string_view link) { return routeForLink(link); },
      .isShellTabPath = [](std::string_view path) { return isShellTabPath(path); },
      .accountSiteUrl = kAccountSite});
}

class SupportViewsFixture : public ::testing::Test {
 protected:
  SupportViewsFixture() {
    configureNetworkImageLoader({.extraTrustedCaFiles = {fx.service.caFile()}});
  }
  ~SupportViewsFixture() override {
    // The router's view is the router's own: out of the window before the window goes.
    if (auto* parent = dynamic_cast<Gtk::Container*>(router->view().get_parent())) parent->remove(router->view());
    if (window) closeWindow(window);
    pumpPending();
    configureNetworkImageLoader({});
  }

  // The content as the router's support page (scrolling, over `footer` when given), in a
  // 480 × 900 window of the look, the link scope on the window.
  void show(Gtk::Widget& content, bool dark = false, bool russian = false, Gtk::Widget* footer = nullptr) {
    page->pack_start(content, Gtk::PACK_EXPAND_WIDGET);
    if (footer) page->pack_start(*footer, Gtk::PACK_SHRINK);
    page->show_all();
    window = showInAppLook(router->view(), dark, russian, css);
    ASSERT_NE(window, nullptr);
    setInAppLinkScope(*Glib::wrap(GTK_WIDGET(window->window())), linkScopeOver(router));
  }
  // A scrolling column for the views of one conversation.
  static Gtk::Box* scrollingColumn(Gtk::Widget*& outer) {
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_vexpand(true);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    column->set_margin_bottom(16);
    scroller->add(*column);
    outer = scroller;
    return column;
  }

  // Clicks and focus stay on a display of the test's own; its windows go before it does.
  PrivateDisplay display;

  // A real click once the widget is shown and laid out (a view that changed what it shows
  // is allocated on the next frame).
  static bool click(Gtk::Widget& widget) {
    if (!pumpUntil([&] { return widget.get_mapped() && widget.get_allocated_width() > 1 && widget.get_allocated_height() > 1; })) {
      return false;
    }
    return clickWidget(widget);
  }

  void shot(const std::string& name) { shootWindow(*window, "support-views", name, std::chrono::milliseconds(400)); }

  SignedInService fx{true, {}, "qv-support-views-"};
  FakeUploads uploads{fx.service};
  // The folder the downloads make theirs in (after the service, whose certificates live in the
  // process's own temporary folder).
  files::TempDir temp{"qv-support-views-"};
  ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
  ConversationMedia media{&*fx.container, fx.service.baseUrl()};
  Gtk::Box* page = nullptr;
  std::shared_ptr<router::Router> router = makeLinkRouter([this] {
    page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    return page;
  });
  Glib::RefPtr<Gtk::CssProvider> css;
  std::unique_ptr<TestWindow> window;
};

}  // namespace qv::test
