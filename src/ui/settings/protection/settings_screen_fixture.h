#pragma once
// For display tests of the connection settings: a screen in a real 480x900 window under the
// application's overlay, over a container with a real settings file, and the modal helpers
// that wait for a dialog at rest and click its buttons.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/scrolledwindow.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/controller/connection_controller.h"
#include "connection/controller/connection_providers.h"
#include "connection/controller/session_testing.h"
#include "core/config/plan/core_config_builder.h"
#include "features/routing/profile/routing_settings.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/theme/app_theme.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"
#include "ui/settings/protection/transport_switching.h"

namespace qv::test {

inline Gtk::Button* findNamedButton(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == name) return dynamic_cast<Gtk::Button*>(&root);
  if (auto* c = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : c->get_children()) {
      if (auto* b = findNamedButton(*child, name)) return b;
    }
  }
  return nullptr;
}

inline ModalRoute* topModal() { return ModalRoute::openRoutes().empty() ? nullptr : ModalRoute::openRoutes().back(); }

// Open and at rest, with `button` mapped, so that a click lands on it.
inline bool waitForModal(const std::string& button = "qv-confirm-accept") {
  return pumpUntil([&] {
    ModalRoute* route = topModal();
    if (!route || route->closing() || route->animation().isAnimating() || route->animation().value() != 1.0) return false;
    Gtk::Button* b = findNamedButton(*route, button);
    return b && b->get_mapped();
  });
}

// Clicks the named button of the top dialog and waits until the dialog is gone.
inline bool answerModal(const std::string& button) {
  ModalRoute* route = topModal();
  Gtk::Button* b = route ? findNamedButton(*route, button) : nullptr;
  return b && clickWidget(*b) && pumpUntil([] { return topModal() == nullptr; });
}

inline std::string shownToast() {
  auto entry = currentToastEntry();
  return entry && entry->state ? entry->state->message() : "";
}

class SettingsScreenFixture : public ::testing::Test {
 protected:
  // A test that clicks or types opens its own display first; it goes after the window.
  std::optional<PrivateDisplay> display;
  files::TempDir dir{"qv-connection-settings-"};
  std::filesystem::path prefsFile = dir.path() / "shared_preferences.json";
  std::shared_ptr<prefs::PrefsStore> store = prefs::PrefsStore::openNow(prefsFile, "qv");
  std::vector<ConnectSource> reconnects;
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<TestWindow> window;
  Glib::RefPtr<Gtk::CssProvider> css;
  Glib::RefPtr<Gdk::Screen> cssScreen;

  void SetUp() override {
    resetToastsForTests();
    test::useAppFonts();
  }
  void TearDown() override {
    window.reset();
    if (css && cssScreen) Gtk::StyleContext::remove_provider_for_screen(cssScreen, css);
    css.reset();
    cssScreen.reset();
    container.reset();
    // A persist still on its way would make the settings folder again once it is removed.
    async::runUntil(store->whenPersisted());
    resetToastsForTests();
    display.reset();
  }

  // The container the screens read: the settings file, the core builder over the temporary
  // folder, and the restart recorded. `more` adds a test's own overrides.
  void makeContainer(std::vector<state::Override> more = {}) {
    std::vector<state::Override> overrides{
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store)),
        coreConfigBuilderProvider.overrideWith([d = dir.path()](state::Ref&) {
          return std::make_shared<const CoreConfigBuilder>(CoreConfigFiles{[d] { return d; }}, defaultCoreBuildHooks());
        }),
        isTvProvider.overrideWithValue(false),
        routingSettingsStoreProvider.overrideWithValue(store),
        reconnectToApplyPortProvider.overrideWithValue(ReconnectToApply([this](ConnectSource source) {
          reconnects.push_back(source);
          return async::makeReady();
        })),
    };
    for (auto& o : more) overrides.push_back(std::move(o));
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
  }

  // Shows `screen` (managed) in the window in the palette and language.
  bool show(Gtk::Widget& screen, const AppPalette& palette, std::shared_ptr<const AppL> language) {
    // The kit's one style provider sits on the screen it was first applied to, which may be
    // an earlier test's private display: this window's screen gets the palette too.
    css = Gtk::CssProvider::create();
    css->load_from_data(paletteCss(palette));
    cssScreen = Gdk::Screen::get_default();
    Gtk::StyleContext::add_provider_for_screen(cssScreen, css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The fields' classes are the theme sheet's, as in the application.
    return showOnAppPage(window, screen, palette, std::move(language)) && waitForFrame(GTK_WIDGET(window->window()));
  }

  std::shared_ptr<prefs::PrefsStore> fileOnDisk() {
    async::runUntil(store->whenPersisted());
    return prefs::PrefsStore::openNow(prefsFile, "qv");
  }

  void enterConnected() {
    test::SessionDriver::show(*container->read(connectionControllerProvider.notifier()), ConnectionStatus::connected,
                              "Oslo");
    pumpPending();
  }

  // Scrolls `scroller` so that the widget is in the window, where a click lands.
  bool reveal(Gtk::ScrolledWindow& scroller, Gtk::Widget& column, Gtk::Widget& widget) {
    int x = 0;
    int y = 0;
    if (!widget.translate_coordinates(column, 0, 0, x, y)) return false;
    scroller.get_vadjustment()->set_value(std::max(0, y - 200));
    settleDisplay();
    return waitForFrame(GTK_WIDGET(window->window()));
  }

  bool writeShot(const std::string& area, const std::string& name) {
    const auto path = std::filesystem::path(shotsDirectory(area)) / (name + ".png");
    return writeWidgetPng(GTK_WIDGET(window->window()), path.string()) && std::filesystem::file_size(path) > 4000u;
  }
};

}  // namespace qv::test
