#pragma once
// Tests only: the browser sign-in's screens in real windows on the test's own display, in a
// network namespace of the test's own (the loopback ports are fixed), over the fake service
// with its sign-in providers and a real keyring. A test's fixture adds its own helpers.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "auth/browser/browser_buttons.h"
#include "auth/email/browser_entry.h"
#include "auth/email/auth_screens_testing.h"
#include "auth/session/session_controller.h"
#include "platform/async/main_loop.h"
#include "support/app_container.h"
#include "support/app_look.h"
#include "support/fake_service/browser_providers.h"
#include "support/fake_service/fake_service.h"
#include "support/gtk_test.h"
#include "support/netns.h"
#include "support/prerequisites.h"
#include "support/screen_window.h"
#include "ui/kit/toast.h"

namespace qv::test {

class BrowserWindowTest : public ::testing::Test {
 protected:
  // `area` names the shots' folder, `folder` the data folder's prefix.
  BrowserWindowTest(const std::string& area, const std::string& folder)
      : c(folder, {.service = &service, .keyring = true}), window(area) {}

  void SetUp() override {
    QV_REQUIRE_OR_SKIP(network.ns.has_value(), netnsPrerequisiteMissing().value_or("network namespace"));
    ASSERT_TRUE(useAppFonts());
    c.start({browserSignInEntryProvider.overrideWithValue(browserSignInEntryFactory())});
    async::runUntil(c->read(sessionProvider.future()), std::chrono::seconds(30));
  }
  void TearDown() override {
    window.close();
    c.stop();
  }
  void show(Gtk::Widget* screen, bool dark, bool russian) { ASSERT_TRUE(window.show(screen, dark, russian)); }
  void shoot(const std::string& name) { window.shoot(name); }
  AuthKind kind() { return c->read(sessionProvider).value().kind(); }
  std::string toastText() {
    auto entry = currentToastEntry();
    return entry && entry->state ? entry->state->message() : std::string();
  }

  OwnNetwork network;
  PrivateDisplay display{"1280x1024x24"};
  FakeService service;
  FakeBrowserProviders providers{service};
  AppContainer c;
  RecordedNavigation nav;
  LookWindow window;
};

}  // namespace qv::test
