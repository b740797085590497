#pragma once
// The advanced connection settings ("/settings/advanced"): the DNS resolver of the tunnel, TLS
// fragmentation with its noise packets, multiplexing, two traffic toggles, the Protection
// group and the geo databases card, with a reset to the recommended values. Nothing here
// touches a running tunnel; while connected the footer offers to reconnect.
//
//   auto* screen = advancedSettingsScreen(container);   // managed; the page owns it

#include <memory>
#include <optional>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "core/config/geo_update/geo_database_updater.h"
#include "core/config/values/core_tweaks.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/titled_scroll_column.h"
#include "ui/kit/wrap_box.h"

namespace qv {

struct AdvancedTexts;
class DnsChoiceChip;
class LabeledTextField;
class ProtectionGroup;

class AdvancedSettingsScreen : public Gtk::Box {
 public:
  AdvancedSettingsScreen(state::ProviderContainer& container, std::shared_ptr<GeoDatabaseUpdater> geoUpdater);
  ~AdvancedSettingsScreen() override;

  PaletteLabel& titleLabel() { return page_.title(); }
  Gtk::ScrolledWindow& scroller() { return page_.scroller(); }
  Gtk::Box& scrolledColumn() { return page_.column(); }
  SwitchRow& fragmentRow() { return fragment_; }
  TitledBlock& fragmentBlock() { return *fragmentBlock_; }
  ChoiceRowBase* packetsChoice() { return packets_; }
  LabeledTextField& lengthField() { return *length_; }
  LabeledTextField& intervalField() { return *interval_; }
  SwitchRow& muxRow() { return mux_; }
  TitledBlock& muxBlock() { return *muxBlock_; }
  LabeledTextField& concurrencyField() { return *concurrency_; }
  LabeledTextField& xudpField() { return *xudp_; }
  ProtectionGroup& protection() { return *protection_; }
  const std::vector<DnsChoiceChip*>& dnsChips() const { return chips_; }
  LabeledTextField& customDnsField() { return *customDns_; }
  bool showsCustomDns() const;
  bool showsDnsFallbackNote() const;
  SwitchRow& keepDestinationRow() { return keepDestination_; }
  SwitchRow& blockQuicRow() { return blockQuic_; }
  SettingsNavRow& resetButton() { return *reset_; }
  // Null unless connected.
  SettingsNavRow* reconnectButton() { return connected_ ? reconnect_ : nullptr; }
  Gtk::Widget& geoCard() { return *geoCard_; }
  // The noise lines as shown ("rand · 10-20 · 10-16"), their delete buttons, the add button.
  std::vector<std::string> shownNoises() const;
  std::vector<Gtk::Button*> noiseDeleteButtons() const { return noiseDeletes_; }
  Gtk::Button& addNoiseButton() { return *addNoise_; }
  bool showsEmptyNoiseText() const { return emptyNoises_ != nullptr; }
  // The last edit the screen started, for tests that wait for it.
  std::optional<async::Future<bool>> lastEdit() const { return lastEdit_; }
  std::optional<async::Future<void>> lastReset() const { return lastReset_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  const AdvancedTexts& texts() const;
  void alignPacketsRow();
  void applyTexts();
  // Shows the tweaks; the fields keep what the user is typing.
  void show(const CoreTweaks& tweaks);
  void rebuildPackets(const std::string& shown);
  void rebuildNoises(const std::vector<NoiseEntry>& noises);
  void edit(async::Future<bool> change);
  void addNoise();

  state::ProviderContainer& container_;
  std::optional<CoreTweaks> shown_;
  bool connected_ = false;
  std::string packetsShown_;

  TitledScrollColumn page_{22};
  SettingsGroup bypass_{std::string()};
  SwitchRow fragment_;
  TitledBlock* fragmentBlock_ = nullptr;
  Gtk::Box packetsBox_{Gtk::ORIENTATION_VERTICAL};
  ChoiceRowBase* packets_ = nullptr;
  LabeledTextField* length_ = nullptr;
  LabeledTextField* interval_ = nullptr;
  Gtk::Box noiseBox_{Gtk::ORIENTATION_VERTICAL, 4};
  MonoCaption* noisesCaption_ = nullptr;
  Gtk::Box noiseLines_{Gtk::ORIENTATION_VERTICAL, 2};
  PaletteLabel* emptyNoises_ = nullptr;
  std::vector<PaletteLabel*> noiseTexts_;
  std::vector<Gtk::Button*> noiseDeletes_;
  Gtk::Button* addNoise_ = nullptr;
  PaletteLabel* addNoiseLabel_ = nullptr;
  SwitchRow mux_;
  TitledBlock* muxBlock_ = nullptr;
  LabeledTextField* concurrency_ = nullptr;
  LabeledTextField* xudp_ = nullptr;
  ProtectionGroup* protection_ = nullptr;
  SettingsGroup dns_{std::string("DNS")};
  WrapBox chipFlow_{8, 8};
  std::vector<DnsChoiceChip*> chips_;
  LabeledTextField* customDns_ = nullptr;
  PaletteLabel dnsFallback_;
  Gtk::Widget* geoCard_ = nullptr;
  SettingsGroup toggles_{std::string()};
  SwitchRow keepDestination_;
  SwitchRow blockQuic_;
  Gtk::Box footer_{Gtk::ORIENTATION_VERTICAL, 8};
  SettingsNavRow* reset_ = nullptr;
  SettingsNavRow* reconnect_ = nullptr;
  SettingsGroup* footerGroup_ = nullptr;

  std::optional<async::Future<bool>> lastEdit_;
  std::optional<async::Future<void>> lastReset_;
  std::vector<async::Subscription> watches_;
  async::AliveToken alive_;
};

// A new screen over the application's geo updater (managed: its page owns it).
Gtk::Widget* advancedSettingsScreen(state::ProviderContainer& container);

}  // namespace qv
