#pragma once
// The auto-renewal switch of one subscription: it moves at once (the list is changed locally),
// the service's answer then wins, and a failed change is put back with the failure in a toast.
// While a change is on its way the switch takes no input.
//
//   auto* row = Gtk::manage(new AutoRenewRow(container, subscription));

#include <gtkmm/box.h>
#include <gtkmm/switch.h>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "service/models/subscriptions/subscription.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/value_controls.h"

namespace qv {

class AutoRenewRow : public Gtk::Box {
 public:
  AutoRenewRow(state::ProviderContainer& container, Subscription subscription);
  ~AutoRenewRow() override;

  async::Future<void> toggleAutoRenew(bool value);

  bool busy() const { return busy_; }
  const Subscription& subscription() const { return subscription_; }
  Gtk::Switch& toggle() { return switch_; }
  InfoTooltip& info() { return *info_; }
  PaletteLabel& title() { return title_; }
  // The last change sent, for tests that wait for it to end.
  async::Future<void> lastChange() const { return change_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void showValue(bool value);
  void onFlipped();
  void setBusy(bool busy);

  state::ProviderContainer& container_;
  Subscription subscription_;
  bool busy_ = false;
  bool settingSwitch_ = false;
  async::AliveToken alive_;
  async::Subscription listWatch_;
  async::Future<void> change_ = async::makeReady();
  IconGlyph icon_;
  PaletteLabel title_;
  InfoTooltip* info_ = nullptr;
  Gtk::Switch switch_;
};

}  // namespace qv
