// The settings tab in a real window on a private display, over the updater's real client and
// the fake service, with the fake core as the core: screenshots signed in, as a guest and with
// an update, in both languages and palettes.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/menuitem.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "desktop/crash/crash_reporting.h"
#include "desktop/notifications/notification_state.h"
#include "desktop/updater/updater_test_support.h"
#include "features/diagnostics/core_version/core_version.h"
#include "platform/anim/animation_scale.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "service/api/service_endpoint.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/prefs_access.h"
#include "shell/theme/theme_settings.h"
#include "support/gtk_test.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/badges.h"
#include "ui/kit/fonts.h"
#include "ui/kit/settings_rows.h"
#include "ui/settings/screen/settings_screen.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

template <class T>
T* findNamed(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == name) return dynamic_cast<T*>(&root);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children())
      if (T* found = findNamed<T>(*child, name)) return found;
  }
  return nullptr;
}

struct Rig {
  test::PrivateDisplay display;
  files::TempDir data{"qv-settings-"};
  PrefsStorePtr prefs = prefs::PrefsStore::openNow(data.path() / "shared_preferences.json", "qv");
  std::unique_ptr<test::UpdaterHarness> h;
  std::vector<std::string> pushed;
  SettingsScreen* screen = nullptr;
  Gtk::EventBox* scope = nullptr;
  std::unique_ptr<test::TestWindow> window;

  explicit Rig(std::string corePath = QV_FAKE_CORE, std::string version = "1.4.2", std::string build = "57") {
    anim::resetAnimationScaleForTests();
    h = std::make_unique<test::UpdaterHarness>(
        version, build,
        std::vector<state::Override>{
            preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(prefs)),
            coreVersionExecutableProvider.overrideWithValue(corePath),
        });
    h->serve(test::Reply::json(404, "{}"));
  }
  void setSession(AuthState state) { h->container->read(sessionProvider.notifier())->setAuthState(std::move(state)); }

  void mount(const AppPalette& palette = AppPalette::light(), bool ru = false) {
    window = std::make_unique<test::TestWindow>(480, 900);
    scope = Gtk::manage(new Gtk::EventBox());
    setPaletteScope(*scope, palette);
    setAppLScope(*scope, ru ? appLRu() : appLEn());
    screen = Gtk::manage(new SettingsScreen(*h->container, [this](const std::string& to) { pushed.push_back(to); }));
    scope->add(*screen);
    window->setChild(GTK_WIDGET(scope->gobj()));
    ASSERT_TRUE(window->showAndWait());
  }
  // Until every watched value has settled (the core's line and the release check have come).
  bool settle() {
    return test::pumpUntil([&] {
      const auto& core = h->container->read(coreVersionProvider);
      const auto& release = h->container->read(latestReleaseProvider);
      return !core.isLoading() && !release.isLoading() && !screen->rebuildPending();
    }, 20s) && test::pumpUntil([&] { return !screen->rebuildPending() && (findNamed<Gtk::Widget>(*screen, "AboutRow") ||
                                             findNamed<Gtk::Widget>(*screen, "AboutRowUpdate")); });
  }
};

class SettingsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(registerAppFonts(fmt::format("{}/assets/fonts", QV_SOURCE_DIR))); }
  void TearDown() override { ::unsetenv("QV_FAKE_CORE_SCRIPT"); }
};

void scriptCore(const std::vector<std::string>& lines) {
  ::setenv("QV_FAKE_CORE_SCRIPT", nlohmann::json{{"stdout", lines}}.dump().c_str(), 1);
}

TEST_F(SettingsScreenTest, ScreenshotsInBothLanguagesAndPalettes) {
  scriptCore({"Xray 1.8.24 (Xray, Penetrates Everything.)"});
  const std::string dir = test::shotsDirectory("settings_screen");
  struct Look {
    const char* name;
    bool dark;
    bool ru;
    int kind;  // 0 signed in, 1 guest, 2 signed in with an update
  };
  for (const Look& l : {Look{"signed_in_light_en", false, false, 0}, Look{"signed_in_dark_ru", true, true, 0},
                        Look{"guest_dark_en", true, false, 1}, Look{"guest_light_ru", false, true, 1},
                        Look{"update_light_en", false, false, 2}, Look{"update_dark_ru", true, true, 2}}) {
    SCOPED_TRACE(l.name);
    Rig rig(QV_FAKE_CORE, "1.4.2", l.kind == 2 ? "50" : "57");
    if (l.kind == 2) rig.h->serve(test::Reply::json(200, R"({"version":"1.5.0","build_number":150})"));
    if (l.kind == 1) {
      rig.setSession(GuestAuthState{});
    } else {
      rig.setSession(SignedInAuthState{UserInfo{.id = 7, .username = "marta", .balance = 1250.5}});
    }
    rig.mount(l.dark ? AppPalette::dark() : AppPalette::light(), l.ru);
    ASSERT_TRUE(rig.settle());
    if (l.kind != 1) {
      ASSERT_TRUE(test::pumpUntil([&] { return !rig.h->container->read(unreadNotificationCountProvider).isLoading(); }, 20s));
      rig.h->container->read(unreadNotificationCountProvider.notifier())->setCount(4);
      ASSERT_TRUE(test::pumpUntil([&] { return findNamed<Gtk::Widget>(*rig.screen, "UnreadBadge") != nullptr; }));
    }
    test::pumpPending();
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(rig.window->window())));
    ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(rig.window->window()), fmt::format("{}/{}.png", dir, l.name)));
  }
}

}  // namespace
}  // namespace qv
