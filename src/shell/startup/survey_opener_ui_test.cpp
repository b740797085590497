// The satisfaction survey opened from outside the home, through the start-up's own bindings
// and the application's router, for a user signed in against the fake service: a tapped
// notification's survey link and the notification centre's survey item each bring the survey
// sheet up over the page the user is on, which stays where it was beneath it.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <string>

#include "auth/session/session_controller.h"
#include "desktop/notifications/screens/notifications_screen.h"
#include "features/support/survey/screens/nps_sheet.h"
#include "platform/async/async.h"
#include "service/api/signed_in_testing.h"
#include "shell/routes/desktop_router.h"
#include "shell/startup/integration_bindings.h"
#include "support/fake_service/fake_notifications.h"
#include "support/fake_service/fake_surveys.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeNotifications;
using test::FakeSurveys;

class SurveyOpener : public testing::Test {
 protected:
  SurveyOpener() { resetToastsForTests(); }
  ~SurveyOpener() override {
    if (window) test::closeWindow(window);
    router.reset();
    test::pumpPending();
    fx.container.stop();
    test::pumpPending();
  }

  // The application's router in a window, signed in and resting on its first page.
  void start() {
    ASSERT_TRUE(test::useAppFonts());
    ASSERT_TRUE(async::runUntil(fx.container->read(sessionProvider.future()), 30s).is<SignedInAuthState>());
    router = fx.container->read(routerProvider);
    ASSERT_TRUE(test::pumpUntil([&] { return where() == "/"; }, 30s)) << where();
    window = test::showInAppLook(router->view(), false, false, css);
    ASSERT_NE(window, nullptr);
  }
  std::string where() { return router->location().value_or("(nothing)"); }

  // The page the router shows on top: the deepest mapped widget of `type` under its view.
  template <class W>
  W* shownPage() {
    auto* page = test::findDescendant<W>(router->view());
    return page && page->get_mapped() ? page : nullptr;
  }

  // Hover and clicks go through the X server: on a display of its own no other test's window
  // lies over this one.
  test::PrivateDisplay display{"1280x1024x24"};
  test::SignedInService fx{true, integrationBindings(), "qv-survey-opener-"};
  FakeSurveys surveys{fx.service};
  FakeNotifications notes{fx.service};
  std::shared_ptr<router::Router> router;
  Glib::RefPtr<Gtk::CssProvider> css;
  std::unique_ptr<test::TestWindow> window;
};

TEST_F(SurveyOpener, SurveyLinksAndTheCentresSurveyItemOpenTheSheetOverTheCurrentPage) {
  notes.setItems(nlohmann::json::array(
      {FakeNotifications::item("nps", "How are we doing?", false, "2026-12-19T10:00:00Z", "survey")}));
  start();

  struct Case {
    const char* name;
    const char* page;  // where the user is when the survey is asked for
    const char* shot;
    std::function<bool()> open;
  };
  const auto link = [this](const char* url) {
    return [this, url] {
      openNotificationUrl(*fx.container, url);
      return true;
    };
  };
  const Case cases[] = {
      {"a tapped notification's survey path over a pushed page", "/profile", "over-profile", link("/survey/nps")},
      {"a whole link with the survey query over a tab", "/settings", "over-settings", link("https://quorvane.com/news?survey=nps")},
      {"the centre's survey item over the centre", "/notifications", "over-notifications",
       [this] {
         NotificationsScreen* centre = nullptr;
         if (!test::pumpUntil([&] {
               centre = shownPage<NotificationsScreen>();
               return centre && centre->body() == NotificationsScreen::Body::list && centre->dayList() &&
                      centre->dayList()->rowOf("nps") && centre->dayList()->rowOf("nps")->get_mapped();
             }, 30s)) {
           ADD_FAILURE() << "the centre never listed the survey item (screen " << (centre != nullptr) << ", body "
                         << (centre ? static_cast<int>(centre->body()) : -1) << ")";
           return false;
         }
         // A person taps what has been drawn: the list's first frame comes before the tap.
         if (!test::waitForFrame(GTK_WIDGET(window->window()))) return false;
         return test::clickWidget(*centre->dayList()->rowOf("nps"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    surveys.setClosed(false);
    const auto startsBefore = fx.service.countOf(FakeSurveys::kStartPath);
    const auto dismissesBefore = surveys.dismisses();
    if (std::string(c.page) == "/settings") {
      ASSERT_TRUE(router->go(c.page));
    } else {
      ASSERT_TRUE(router->push(c.page));
    }
    ASSERT_TRUE(test::pumpUntil([&] { return where() == c.page; }, 20s)) << where();
    const auto stackBefore = router->currentStack().size();
    ASSERT_TRUE(c.open());

    auto* sheet = test::waitForModalContent<NpsSheet>();
    ASSERT_NE(sheet, nullptr) << "no survey sheet came up";
    EXPECT_EQ(GTK_WIDGET(sheet->get_toplevel()->gobj()), GTK_WIDGET(window->window()))
        << "the sheet is shown in the application's window";
    EXPECT_EQ(where(), c.page) << "the router stays on the page";
    EXPECT_EQ(router->currentStack().size(), stackBefore) << "nothing is pushed for the survey";
    EXPECT_TRUE(test::pumpUntil([&] { return fx.service.countOf(FakeSurveys::kStartPath) == startsBefore + 1; }))
        << "the sheet opens without a score and starts the survey";
    EXPECT_EQ(sheet->controller().score(), 0);
    test::shootWindow(*window, "survey-opener", c.shot, 300ms);

    // Closed without a score, the survey is dismissed and the page is as it was.
    test::topModalRoute()->dismiss();
    ASSERT_TRUE(test::pumpUntil([&] { return test::topModalRoute() == nullptr; }));
    EXPECT_TRUE(test::pumpUntil([&] { return surveys.dismisses() == dismissesBefore + 1; }));
    EXPECT_EQ(where(), c.page);
    if (std::string(c.page) != "/settings") {
      ASSERT_TRUE(router->pop());
      ASSERT_TRUE(test::pumpUntil([&] { return router->currentStack().size() == stackBefore - 1; }));
    }
  }
}

}  // namespace
}  // namespace qv
