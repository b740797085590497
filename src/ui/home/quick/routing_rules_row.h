#pragma once
// The home's row that opens the routing rules, with the number of rule entries in force. It
// fades while everything goes through the VPN (the rules are then ignored) but stays tappable.
//
//   auto* rules = Gtk::manage(new RoutingRulesRow(container, [&](const std::string& route) {
//     router.push(route);
//   }));

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "features/routing/profile/routing_profile.h"
#include "platform/anim/animation_controller.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"

namespace qv {

inline constexpr std::string_view kRoutingRulesRoute = "/settings/routing";
inline constexpr double kRoutingRulesFadedOpacity = 0.45;

// Distinct application names plus distinct domain rule texts over the active categories.
std::size_t countRuleEntries(const RoutingProfile& profile);

class RoutingRulesRow : public KitButton {
 public:
  using Push = std::function<void(const std::string& route)>;
  RoutingRulesRow(state::ProviderContainer& container, Push push);
  ~RoutingRulesRow() override;

  // Whether the count pill is shown, and its figure.
  bool showsCount() const { return countPill_.get_visible(); }
  const std::string& countText() const { return count_.text(); }
  bool faded() const { return global_; }
  // The opacity drawn now (it moves over 200 ms when the routing mode changes).
  double drawnOpacity() const { return get_opacity(); }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  struct Shown {
    bool global = false;
    std::size_t count = 0;
    bool operator==(const Shown&) const = default;
  };
  void start();
  void showRules(const Shown& shown);

  state::ProviderContainer& container_;
  bool started_ = false;
  bool global_ = false;
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 6};
  IconGlyph icon_;
  PaletteLabel title_;
  TintedSurface countPill_;
  MonoFigure count_;
  std::unique_ptr<anim::AnimationController> fade_;
  async::Subscription profileWatch_;
};

}  // namespace qv
