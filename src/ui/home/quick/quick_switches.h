#pragma once
// The home's two quick switches: the transport mode (TUN or system proxy) and the routing
// mode (by rules or everything through the VPN). Each shows the owner's current value and
// writes through that owner; a tap on the option already shown calls nothing.
//
//   auto* transport = Gtk::manage(new TransportModeSwitch(container));
//   auto* routing = Gtk::manage(new RoutingModeSwitch(container));

#include <optional>

#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/home/quick/segmented_choice.h"

namespace qv {

class TransportModeSwitch : public Gtk::Box {
 public:
  explicit TransportModeSwitch(state::ProviderContainer& container);
  ~TransportModeSwitch() override;
  SegmentedChoice& choice() { return *choice_; }
  // The last switch asked for, for tests that wait for it; none before the first.
  std::optional<async::Future<bool>> lastSwitch() const { return lastSwitch_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void start();
  void onChange(int index);

  state::ProviderContainer& container_;
  SegmentedChoice* choice_ = nullptr;
  async::Subscription modeWatch_;
  std::optional<async::Future<bool>> lastSwitch_;
};

class RoutingModeSwitch : public Gtk::Box {
 public:
  explicit RoutingModeSwitch(state::ProviderContainer& container);
  ~RoutingModeSwitch() override;
  SegmentedChoice& choice() { return *choice_; }
  std::optional<async::Future<void>> lastChange() const { return lastChange_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void start();

  state::ProviderContainer& container_;
  SegmentedChoice* choice_ = nullptr;
  async::Subscription globalWatch_;
  std::optional<async::Future<void>> lastChange_;
};

}  // namespace qv
