#pragma once
// The Behaviour screen ("/settings/system"): how the application starts and closes. Five
// switches in one group: launch at sign-in (the autostart entry), connect at launch, start
// hidden in the tray, close to the tray, and no animations, which the desktop's own
// "animations off" setting overrides (shown on and locked then).
//
//   auto* screen = behaviourSettingsScreen(container);   // managed; the page owns it

#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/titled_scroll_column.h"

namespace qv {

struct BehaviourTexts;

class BehaviourSettingsScreen : public Gtk::Box {
 public:
  explicit BehaviourSettingsScreen(state::ProviderContainer& container);
  ~BehaviourSettingsScreen() override;

  SwitchRow& launchAtSignInRow() { return launchAtSignIn_; }
  SwitchRow& autoConnectRow() { return autoConnect_; }
  SwitchRow& startMinimizedRow() { return startMinimized_; }
  SwitchRow& closeToTrayRow() { return closeToTray_; }
  SwitchRow& noAnimationsRow() { return noAnimations_; }
  PaletteLabel& titleLabel() { return page_.title(); }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  const BehaviourTexts& texts() const;
  void applyTexts();
  void applyNoAnimations();
  // Shows a switch's setting; a value still loading (or unreadable) shows off.
  void follow(SwitchRow& row, const state::AsyncValue<bool>& value);

  state::ProviderContainer& container_;
  bool systemDisablesAnimations_ = false;
  bool storedNoAnimations_ = false;
  TitledScrollColumn page_;
  SettingsGroup group_{std::nullopt};
  SwitchRow launchAtSignIn_;
  SwitchRow autoConnect_;
  SwitchRow startMinimized_;
  SwitchRow closeToTray_;
  SwitchRow noAnimations_;
  std::vector<async::Subscription> watches_;
};

// A new screen (managed: its page owns it).
Gtk::Widget* behaviourSettingsScreen(state::ProviderContainer& container);

}  // namespace qv
