#pragma once
// The Protection group of the connection settings: the kill switch (shown off and disabled,
// with the reason, where no helper enforces it) and the automatic location switch on failure.
//
//   auto* group = protectionGroup(container);   // managed; its screen owns it
//   column.pack_start(*group, Gtk::PACK_SHRINK);

#include <optional>
#include <vector>

#include <gtkmm/box.h>

#include "connection/kill_switch/kill_switch_kind.h"
#include "connection/kill_switch/kill_switch_state.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/settings_rows.h"

namespace qv {

struct ProtectionTexts;

class ProtectionGroup : public SettingsGroup {
 public:
  explicit ProtectionGroup(state::ProviderContainer& container);
  ~ProtectionGroup() override;

  SwitchRow& killSwitchRow() { return killSwitch_; }
  SwitchRow& autoSwitchRow() { return autoSwitch_; }
  KillSwitchKind kind() const { return kind_; }
  // The helper's absence note under the kill switch: shown only with a helper, the setting on
  // and the kill switch unavailable.
  bool showsHelperNote() const { return helperNote_.get_visible(); }
  const SettingsNote& helperNote() const { return helperNote_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  const ProtectionTexts& texts() const;
  void applyTexts();
  void refreshKillSwitch();

  state::ProviderContainer& container_;
  KillSwitchKind kind_;
  bool killSwitchStored_ = false;
  KillSwitchLockPhase lockPhase_ = KillSwitchLockPhase::off;
  SwitchRow killSwitch_;
  SettingsNote helperNote_{""};
  Gtk::Box gap_{Gtk::ORIENTATION_VERTICAL};
  SwitchRow autoSwitch_;
  std::vector<async::Subscription> watches_;
  async::AliveToken alive_;
};

// A new group (managed: its container owns it).
Gtk::Widget* protectionGroup(state::ProviderContainer& container);

}  // namespace qv

namespace qv {

// A 1 px line in the palette's border colour with `space` px above and below it (managed).
Gtk::Widget* settingsDivider(int space);

}  // namespace qv
