#pragma once
// The "check connection" action offered by error views, held by a scope above the screens:
// present only while the connection is up. The kit reads it; the application root sets it.

#include <functional>
#include <optional>

#include <gtkmm/bin.h>
#include <sigc++/signal.h>

namespace qv {

class ConnectionGate : public Gtk::Bin {
 public:
  using Action = std::function<void()>;
  const std::optional<Action>& action() const { return action_; }
  // Fires only when the action comes or goes, so dependants rebuild only then.
  sigc::signal<void()>& signalChanged() { return changed_; }

 protected:
  ConnectionGate() = default;
  void setAction(std::optional<Action> action);

 private:
  std::optional<Action> action_;
  sigc::signal<void()> changed_;
};

// The nearest gate at or above the widget; null outside every gate.
ConnectionGate* connectionGateOf(const Gtk::Widget& widget);

}  // namespace qv
