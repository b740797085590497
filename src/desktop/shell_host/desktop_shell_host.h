#pragma once
// The desktop shell host: an invisible wrapper near the root of the screen tree that starts the
// tray with its texts in the interface language once it has been painted, re-labels it when the language changes, and
// supplies the close prompt over the root navigator. Its child (the routed content) is shown
// unchanged.

#include <gtkmm/bin.h>
#include <sigc++/connection.h>

#include <chrono>
#include <memory>
#include <string>

#include "desktop/window/close_prompt.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"

namespace qv {

// How long the tray waits for the host's first paint before it starts without it.
inline constexpr std::chrono::milliseconds kTrayWithoutPaint{1000};

class DesktopShellHost : public Gtk::Bin {
 public:
  DesktopShellHost(Gtk::Widget& child, NavigatorContext navigator, state::ProviderContainer& container);
  ~DesktopShellHost() override;

  // The interface language the tray was last started with ("en" or "ru"); empty before.
  const std::string& trayLanguage() const { return language_; }

 private:
  void refresh();
  void startTray();

  state::ProviderContainer& container_;
  NavigatorContext navigator_;
  std::string language_;
  async::Subscription localeWatch_;
  sigc::connection firstDraw_;
  sigc::connection unpainted_;
  bool trayDue_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
