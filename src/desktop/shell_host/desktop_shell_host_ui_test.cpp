// The shell host in a real window: it starts the tray with the texts of the interface language
// and re-labels the same tray when the stored language changes.
#include "desktop/shell_host/desktop_shell_host.h"

#include <gtest/gtest.h>

#include <gtkmm/label.h>

#include "desktop/tray/tray_controller.h"
#include "desktop/window/desktop_window.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "shell/settings/locale_setting.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "support/app_container.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

// An icon that accepts every call and answers at once, so the controller becomes ready without a
// tray host on the bus.
class CountingIcon final : public TrayIconHandle {
 public:
  async::Future<bool> setVisible() override { return async::makeReady(true); }
  bool setPicture(const std::string&) override { return true; }
  void setTooltip(const std::string&) override {}
  bool setMenu(const std::vector<TrayMenuItem>&, MenuAction) override { return true; }
  void openMenu() override {}
  void destroy() override {}
};

TEST(DesktopShellHost, StartsTheTrayInTheInterfaceLanguageAndReLabelsTheSameIcon) {
  // The desktop window object is shared by the process, so it is reset before and after the test
  // to keep state from leaking between tests.
  desktopWindow().resetForTests();
  desktopWindow().setResolver([] { return nullptr; });
  test::AppContainer app{"qv-shell-host-"};
  // The language is stored before the container starts, so the result does not depend on the
  // system's locales.
  async::runUntil(app.prefs()->setString(settings::locale.key, "en"));
  int icons = 0;
  state::ProviderContainer& container = app.start({
      trayControllerProvider.overrideWith([&icons](state::Ref&) {
        TrayControllerPorts ports;
        ports.iconFactory = [&icons](TrayIconCallbacks) -> std::unique_ptr<TrayIconHandle> {
          ++icons;
          return std::make_unique<CountingIcon>();
        };
        return std::make_shared<TrayController>(std::move(ports));
      }),
  });
  // The setting must have loaded before the host asks for it. Until then the host would choose a
  // language from the system's locales.
  async::runUntil(container.read(localeSettingProvider.future()));
  {
    // The inner block ends the window before the shared desktop window is reset below.
    test::TestWindow window(320, 200, "qv-shell-host");
    auto* child = Gtk::manage(new Gtk::Label("routed content"));
    auto* host = Gtk::manage(new DesktopShellHost(*child, [child] { return child; }, container));
    window.setChild(GTK_WIDGET(host->gobj()));
    ASSERT_TRUE(window.showAndWait());
    auto tray = container.read(trayControllerProvider);
    // The tray starts only from the main loop, in an idle moment after the first paint or after
    // kTrayWithoutPaint, so the loop has to be pumped here.
    ASSERT_TRUE(test::pumpUntil([&] { return tray->iconReady().isReady(); }));
    EXPECT_EQ(host->trayLanguage(), "en");
    EXPECT_EQ(tray->labels(), trayLabels().en);
    EXPECT_TRUE(child->get_mapped()) << "the routed content is shown unchanged";

    // The change reaches the host through its listener on the setting, which calls startTray on
    // the controller a second time with the Russian labels.
    async::runUntil(container.read(localeSettingProvider.notifier())->setLocale("ru"));
    ASSERT_TRUE(test::pumpUntil([&] { return tray->labels() == trayLabels().ru; }));
    EXPECT_EQ(host->trayLanguage(), "ru");
    // The factory counts its calls, so a second icon built for the new language would show as 2.
    EXPECT_EQ(icons, 1) << "a re-label keeps the icon";
    tray->release();
  }
  desktopWindow().resetForTests();
}

}  // namespace
}  // namespace qv
