#pragma once
// The television's home at "/": the health banner, the status panel with the connect button
// and the account chip, and the locations panel with its tiles; driven by a remote's keys.
//
//   auto* home = Gtk::manage(new TvHomeScreen(container, {.push = push, .closeApp = quit}));

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/grid.h>
#include <gtkmm/scrolledwindow.h>

#include "connection/errors/vpn_status.h"
#include "features/subscriptions/state/subscription.h"
#include "locations/model/location_entry.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/home/card/connect_card_state.h"
#include "ui/home/locations/location_widgets.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/screen_state.h"
#include "ui/kit/tv/tv_controls.h"

namespace qv {

struct TvNavigation {
  std::function<void(const std::string& path)> push;
  std::function<void()> pop;
  // The home cannot be popped: a back action there asks for this.
  std::function<void()> closeApp;
};

enum class TvConnectAction { none, connect, disconnect };
// What a press of the connect button does: nothing while a transition runs (also while
// reconnecting, although the label reads Disconnect) or without a subscription to connect with.
TvConnectAction tvConnectActionFor(ConnectionStatus phase, bool hasSubscription);
// Runs that action through the calls; completes when the call has.
async::Future<void> tvConnectToggle(ConnectionStatus phase, const std::optional<Subscription>& subscription,
                                    const ConnectCardCalls& calls);

// The connect button: a pill with the power icon and the phase's label and colours.
class TvConnectButton : public TvFocusButton {
 public:
  explicit TvConnectButton(std::function<void()> onPress);
  void show(ConnectionStatus phase, const std::string& label);
  const std::string& label() const { return label_.plainText(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  ConnectionStatus phase_ = ConnectionStatus::disconnected;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  IconGlyph icon_{"power_settings_new", 26};
  PaletteLabel label_;
};

class TvLocationTile : public TvFocusButton {
 public:
  TvLocationTile(state::ProviderContainer& container, LocationEntry entry, bool selected);
  const LocationEntry& entry() const { return entry_; }
  bool selected() const { return selected_; }
  bool connectable() const { return connectable_; }
  PingCell& ping() { return ping_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void pressed();
  state::ProviderContainer& container_;
  LocationEntry entry_;
  bool selected_;
  bool connectable_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 14};
  FlagEmoji flag_;
  PaletteLabel name_;
  PingCell ping_;
  IconGlyph check_{"check", 22, &AppPalette::inverseFill};
};

class TvHomeScreen : public TvScaffold {
 public:
  TvHomeScreen(state::ProviderContainer& container, TvNavigation navigation, ConnectCardCalls calls = {});
  ~TvHomeScreen() override;

  TvConnectButton& connectButton() { return *connect_; }
  TvFocusButton* accountChip() const { return chip_; }
  TvFocusButton* measureButton() const { return measure_; }
  TvFocusButton* reconnectButton() const { return reconnect_; }
  const std::vector<TvLocationTile*>& tiles() const { return tiles_; }
  // The panel's message, when it shows one.
  std::optional<std::string> locationsMessage() const;
  std::optional<std::string> bannerText() const;
  const std::string& phaseText() const { return phase_.plainText(); }
  bool showsHint() const { return hint_.get_visible(); }
  Gtk::Box& updateSlot() { return updateSlot_; }
  // The last connect or disconnect the button ran, for tests.
  std::optional<async::Future<void>> lastToggle() const { return lastToggle_; }

 protected:
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  void showStatus();
  void showBanner();
  void showChip();
  void showLocations();
  void pressConnect();
  void reconnectNow();
  void focusConnectIfLost();

  state::ProviderContainer& container_;
  TvNavigation navigation_;
  ConnectCardCalls calls_;
  ScreenState state_{*this};
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box bannerSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Grid panels_;
  // status panel
  Gtk::ScrolledWindow statusScroll_;
  Gtk::Box status_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box phaseRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::DrawingArea dot_;
  PaletteLabel phase_;
  PaletteLabel location_;
  PaletteLabel via_;
  TvConnectButton* connect_ = nullptr;
  PaletteLabel hint_;
  Gtk::Box updateSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box chipSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  TvFocusButton* chip_ = nullptr;
  // locations panel
  Gtk::Box locations_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box locationsHeader_{Gtk::ORIENTATION_HORIZONTAL, 8};
  PaletteLabel locationsTitle_;
  TvFocusButton* measure_ = nullptr;
  Gtk::ScrolledWindow locationsScroll_;
  Gtk::Box locationsContent_{Gtk::ORIENTATION_VERTICAL, 10};
  std::vector<TvLocationTile*> tiles_;
  PaletteLabel* message_ = nullptr;
  PaletteLabel* bannerLabel_ = nullptr;
  TvFocusButton* reconnect_ = nullptr;
  std::optional<async::Future<void>> lastToggle_;
  Argb phaseColour_{};
  bool reconciling_ = false;
  std::string shownLocationsKey_;
};

}  // namespace qv
