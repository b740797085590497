/*
 * Holds the gate's optional action, signalling when it is set, and finds the gate nearest a widget
 * by climbing its parents, the widget itself included.
 */
#include "ui/kit/connection_gate.h"

namespace qv {

void ConnectionGate::setAction(std::optional<Action> action) {
  if (action.has_value() == action_.has_value() && !action) return;
  action_ = std::move(action);
  changed_.emit();
}

ConnectionGate* connectionGateOf(const Gtk::Widget& widget) {
  for (auto* node = const_cast<Gtk::Widget*>(&widget); node != nullptr; node = node->get_parent()) {
    if (auto* gate = dynamic_cast<ConnectionGate*>(node)) return gate;
  }
  return nullptr;
}

}  // namespace qv
