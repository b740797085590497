#include "desktop/shell_host/desktop_shell_host.h"

#include <glibmm/main.h>

#include "desktop/actions/app_actions.h"
#include "desktop/tray/tray_controller.h"
#include "shell/l10n/app_l.h"
#include "shell/log/best_effort.h"
#include "shell/settings/locale_setting.h"

namespace qv {

DesktopShellHost::DesktopShellHost(Gtk::Widget& child, NavigatorContext navigator, state::ProviderContainer& container)
    : container_(container), navigator_(std::move(navigator)) {
  add(child);
  child.show();
  // The application's commands answer as "app.<name>" for as long as the root lives.
  if (GApplication* application = g_application_get_default()) {
    container_.read(appActionsProvider)->installInto(G_ACTION_MAP(application));
  }
  localeWatch_ = container_.listen(localeSettingProvider, [this](const auto&) {
    if (trayDue_) refresh();
  });
  // The tray is no part of the window's first frame: registering the icon on the bus, its menu
  // and its picture wait until the host has been painted once, and then for an idle moment. A
  // host that is never painted (a window hidden into the tray before its first frame) still
  // starts the tray after a short while: the icon is then the only way back to the window.
  firstDraw_ = signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>&) {
        firstDraw_.disconnect();
        Glib::signal_idle().connect_once(
            [this, alive = alive_] {
              if (*alive) startTray();
            },
            Glib::PRIORITY_DEFAULT_IDLE);
        return false;
      },
      false);
  unpainted_ = Glib::signal_timeout().connect(
      [this, alive = alive_] {
        if (*alive) startTray();
        return false;
      },
      kTrayWithoutPaint.count());
}

void DesktopShellHost::startTray() {
  if (trayDue_) return;
  trayDue_ = true;
  firstDraw_.disconnect();
  unpainted_.disconnect();
  refresh();
}

DesktopShellHost::~DesktopShellHost() {
  *alive_ = false;
  firstDraw_.disconnect();
  unpainted_.disconnect();
}

void DesktopShellHost::refresh() {
  const auto& stored = container_.read(localeSettingProvider);
  const std::optional<std::string> setting = stored.hasValue() && !stored.hasError() ? stored.value() : std::nullopt;
  const std::string language = resolveAppLocale(setting, systemPreferredLocales());
  if (language == language_) return;
  language_ = language;
  // The prompt asks over the navigator as it is at the moment of the close request.
  ClosePrompt prompt = [alive = alive_, navigator = navigator_]() {
    if (!*alive) return async::makeReady(std::optional<ClosePromptChoice>());
    return showClosePrompt(navigator);
  };
  auto starting = container_.read(trayControllerProvider)
                      ->startTray(trayLabels().pick(*loadAppL(language)), std::move(prompt));
  starting.onComplete([](const async::Future<void>& done) {
    if (auto error = done.error()) noteDropped("tray", "start the tray", error);
  });
}

}  // namespace qv
