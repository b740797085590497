#pragma once
// The application's icon in the desktop's notification area: our own StatusNotifierItem on the
// session bus, registered with the session's watcher, with its menu served by libdbusmenu.
// The host calls Activate on a primary click and ContextMenu on a secondary one; the menu's
// items report their clicks with the keys they were built with.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tray/tray_menu.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

class TrayIconHandle {
 public:
  using MenuAction = std::function<void(const std::string& key)>;
  virtual ~TrayIconHandle() = default;
  // True once the watcher accepted the registration.
  virtual async::Future<bool> setVisible() = 0;
  // False when the file cannot be read as a picture.
  virtual bool setPicture(const std::string& pngPath) = 0;
  virtual void setTooltip(const std::string& text) = 0;
  // False when the menu could not be made.
  virtual bool setMenu(const std::vector<TrayMenuItem>& items, MenuAction onAction) = 0;
  virtual void openMenu() = 0;
  // Hides the icon, then frees it.
  virtual void destroy() = 0;
};

struct TrayIconCallbacks {
  std::function<void()> primaryClick;
  std::function<void()> secondaryClick;
};

// None when the icon cannot be made (no session bus).
using TrayIconFactory = std::function<std::unique_ptr<TrayIconHandle>(TrayIconCallbacks)>;

// The item's bus name is "org.kde.StatusNotifierItem-<pid>-<n>"; `objectPath` is where the
// item lives ("/StatusNotifierItem"), the menu under "/MenuBar".
std::unique_ptr<TrayIconHandle> createStatusNotifierIcon(TrayIconCallbacks callbacks);

extern const state::Provider<std::function<std::unique_ptr<TrayIconHandle>(TrayIconCallbacks)>> trayIconFactoryProvider;

}  // namespace qv
