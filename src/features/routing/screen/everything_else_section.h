#pragma once
// The last block of the routing rules screen: what happens to traffic that no category
// matches. It edits the profile's defaultDirect only, and "Direct" is offered only while some
// category tunnels something (otherwise the commit would turn it off again).

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/stack.h>

#include "features/routing/profile/rule_action.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/palette_text.h"

namespace qv {

class BlendingSurface;
class NoticeBanner;
class RuleActionIcon;

// One selectable tile: the action's icon (a lock while disabled) and a radio mark over the
// title and the subtitle.
class TrafficModeOption : public Gtk::Button {
 public:
  TrafficModeOption(RuleAction action, std::string title, std::string subtitle);
  void setState(bool selected, bool enabled, std::function<void()> onTap);
  RuleAction action() const { return action_; }
  bool selected() const { return selected_; }
  bool enabled() const { return enabled_; }
  bool tappable() const { return static_cast<bool>(onTap_); }
  const std::string& title() const { return title_.plainText(); }
  BlendingSurface& surface() { return *surface_; }
  bool showsLock() const { return leading_.get_visible_child_name() == "lock"; }
  bool radioChecked() const { return radio_.get_visible_child_name() == "checked"; }

 protected:
  void on_style_updated() override;

 private:
  void refreshLook(bool blend);
  RuleAction action_;
  bool selected_ = false;
  bool enabled_ = true;
  bool looked_ = false;
  std::function<void()> onTap_;
  BlendingSurface* surface_ = nullptr;
  Gtk::Stack leading_;
  Gtk::Stack radio_;
  RuleActionIcon* icon_ = nullptr;
  IconGlyph* checked_ = nullptr;
  PaletteLabel title_;
  PaletteLabel subtitle_;
};

class EverythingElseSection : public Gtk::Box {
 public:
  explicit EverythingElseSection(state::ProviderContainer& container);
  ~EverythingElseSection() override;
  TrafficModeOption& vpnOption() { return *vpn_; }
  TrafficModeOption& directOption() { return *direct_; }
  // The explanation under the tiles, or "" while the warning shows instead.
  std::string explanation() const;
  NoticeBanner* banner() const { return banner_; }
  const std::optional<async::Future<void>>& lastChange() const { return lastChange_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void build();
  void show(bool directMode, bool tunnelsAnything);
  void setDefaultDirect(bool value);

  state::ProviderContainer& container_;
  bool built_ = false;
  std::optional<std::pair<bool, bool>> shown_;
  TrafficModeOption* vpn_ = nullptr;
  TrafficModeOption* direct_ = nullptr;
  Gtk::Box under_{Gtk::ORIENTATION_VERTICAL};
  PaletteLabel* explanation_ = nullptr;
  NoticeBanner* banner_ = nullptr;
  std::optional<async::Future<void>> lastChange_;
  async::Subscription directWatch_;
  async::Subscription tunnelsWatch_;
};

}  // namespace qv
