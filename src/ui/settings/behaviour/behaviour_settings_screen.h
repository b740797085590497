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
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/app_palette.h"
#include "ui/settings/geo/geo_settings_rows.h"

namespace qv {

struct BehaviourTexts;

class BehaviourSettingsScreen : public Gtk::Box {
 public:
  explicit BehaviourSettingsScreen(state::ProviderContainer& container);
  ~BehaviourSettingsScreen() override;

  geo_settings::SwitchRow& launchAtSignInRow() { return launchAtSignIn_; }
  geo_settings::SwitchRow& autoConnectRow() { return autoConnect_; }
  geo_settings::SwitchRow& startMinimizedRow() { return startMinimized_; }
  geo_settings::SwitchRow& closeToTrayRow() { return closeToTray_; }
  geo_settings::SwitchRow& noAnimationsRow() { return noAnimations_; }
  Gtk::Label& titleLabel() { return title_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  const BehaviourTexts& texts() const;
  void applyTexts();
  void applyTitleLook(const AppPalette& palette);
  void applyNoAnimations();
  // Shows a switch's setting; a value still loading (or unreadable) shows off.
  void follow(geo_settings::SwitchRow& row, const state::AsyncValue<bool>& value);

  state::ProviderContainer& container_;
  bool systemDisablesAnimations_ = false;
  bool storedNoAnimations_ = false;
  std::optional<AppPalette> styledWith_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label title_;
  geo_settings::SettingsGroup group_;
  geo_settings::SwitchRow launchAtSignIn_;
  geo_settings::SwitchRow autoConnect_;
  geo_settings::SwitchRow startMinimized_;
  geo_settings::SwitchRow closeToTray_;
  geo_settings::SwitchRow noAnimations_;
  std::vector<async::Subscription> watches_;
};

// A new screen (managed: its page owns it).
Gtk::Widget* behaviourSettingsScreen(state::ProviderContainer& container);

}  // namespace qv
