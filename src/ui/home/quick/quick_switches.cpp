/*
 * Binds two segmented controls to provider state in both directions. Each switch stays empty until
 * it sits under a window, then builds its control once and starts listening to its provider. The
 * selection moves in the listener, not in the tap handler: a tap sends a request to the owner, and
 * the new value comes back through the listener. If the owner's value does not change, the control
 * keeps showing the old one. The future of the latest request is kept and also passed on so that a
 * failure is logged.
 */
#include "ui/home/quick/quick_switches.h"

#include <gtkmm/window.h>

#include "features/routing/profile/routing_profile_notifier.h"
#include "platform/async/errors.h"
#include "shell/l10n/app_l.h"
#include "shell/log/app_log.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "ui/home/quick/quick_texts.h"
#include "ui/settings/protection/transport_switching.h"

namespace qv {

namespace {

// get_toplevel() returns the topmost ancestor, or the widget itself, when there is no window above
// it, so the result has to be checked by type.
bool inWindow(const Gtk::Widget& widget) { return dynamic_cast<const Gtk::Window*>(widget.get_toplevel()) != nullptr; }

}  // namespace

// ---- TransportModeSwitch ----

TransportModeSwitch::TransportModeSwitch(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), container_(container) {}

// The listener captures this and writes to choice_, so it is cancelled before the members go.
TransportModeSwitch::~TransportModeSwitch() { modeWatch_.cancel(); }

// This also runs when the widget is moved or removed; a non-null choice_ marks the build as done
// and prevents a second control.
void TransportModeSwitch::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  if (!choice_ && inWindow(*this)) start();
}

// The control must exist before the listener is registered, because fireImmediately runs the
// callback, which dereferences choice_, at once.
void TransportModeSwitch::start() {
  const QuickTexts& texts = quickTexts.pick(appLOf(*this));
  choice_ = Gtk::manage(new SegmentedChoice({SegmentOption{"cable", std::string(texts.tun)},
                                             SegmentOption{"swap_horiz", std::string(texts.systemProxy)}},
                                            0, [this](int index) { onChange(index); }));
  pack_start(*choice_, Gtk::PACK_EXPAND_WIDGET);
  choice_->show();
  // Proxy selects the second option; TUN, and a mode not loaded yet, the first.
  modeWatch_ = container_.listen(
      transportModeProvider.select([](const state::AsyncValue<VpnTransportMode>& mode) {
        const auto* value = mode.valueOrNull();
        return value && *value == VpnTransportMode::proxy;
      }),
      [this](const bool& proxy) { choice_->setSelected(proxy ? 1 : 0); }, {.fireImmediately = true});
}

void TransportModeSwitch::onChange(int index) {
  const VpnTransportMode requested = index == 1 ? VpnTransportMode::proxy : VpnTransportMode::tun;
  // A tap leaves choice_->selected() unchanged, so this is still the old mode: with TUN shown,
  // index 1 gives requested proxy against shown tun, and the switch goes ahead.
  const VpnTransportMode shown = choice_->selected() == 1 ? VpnTransportMode::proxy : VpnTransportMode::tun;
  if (requested == shown) return;
  auto changed = switchTransportMode(*this, container_, requested);
  lastSwitch_ = changed;
  logFailureOf(changed, std::string("transport mode switch to ") + std::string(transportModeWord(requested))).detach();
}

// ---- RoutingModeSwitch ----

RoutingModeSwitch::RoutingModeSwitch(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), container_(container) {}

RoutingModeSwitch::~RoutingModeSwitch() { globalWatch_.cancel(); }

void RoutingModeSwitch::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  if (!choice_ && inWindow(*this)) start();
}

void RoutingModeSwitch::start() {
  const QuickTexts& texts = quickTexts.pick(appLOf(*this));
  choice_ = Gtk::manage(new SegmentedChoice(
      {SegmentOption{"alt_route", std::string(texts.byRules)}, SegmentOption{"public", std::string(texts.allViaVpn)}}, 0,
      [this](int index) {
        // The notifier changes and stores the profile only when the value differs.
        auto change = container_.read(routingProfileProvider.notifier())->setGlobalRouting(index == 1);
        lastChange_ = change;
        logFailureOf(change, "global routing change").detach();
      }));
  pack_start(*choice_, Gtk::PACK_EXPAND_WIDGET);
  choice_->show();
  globalWatch_ = container_.listen(routingProfileProvider.select([](const RoutingProfile& p) { return p.global; }),
                                   [this](const bool& global) { choice_->setSelected(global ? 1 : 0); },
                                   {.fireImmediately = true});
}

}  // namespace qv
