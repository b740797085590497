#pragma once
// The local proxy screen ("/settings/proxy"): whether the mixed SOCKS5/HTTP inbound runs beside
// the tunnel, its port, its username and password, access from the local network, and the
// inbounds of the running session. Changes apply from the next connection; while connected the
// screen offers to reconnect.
//
//   auto* screen = localProxyScreen(container);   // managed; the page owns it

#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/scrolledwindow.h>

#include "core/config/build_inputs.h"
#include "core/config/plan/core_config_builder.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/titled_scroll_column.h"

namespace qv {

struct LocalProxyTexts;
class MonoCaption;

// The port input: digits only, at most five, right-aligned; it commits on Enter and when it
// loses the focus. It keeps its own text: only a refused commit puts the stored port back.
class ProxyPortField : public Gtk::Entry {
 public:
  static constexpr int kWidth = 110;
  ProxyPortField(std::int64_t startPort, std::function<void()> commit);
  std::int64_t startPort() const { return startPort_; }

 protected:
  void on_insert_text(const Glib::ustring& text, int* position) override;
  bool on_focus_out_event(GdkEventFocus* event) override;
  void on_activate() override;

 private:
  std::int64_t startPort_;
  std::function<void()> commit_;
};

class LocalProxyScreen : public Gtk::Box {
 public:
  explicit LocalProxyScreen(state::ProviderContainer& container);
  ~LocalProxyScreen() override;

  PaletteLabel& titleLabel() { return page_.title(); }
  Gtk::ScrolledWindow& scroller() { return page_.scroller(); }
  Gtk::Box& scrolledColumn() { return page_.column(); }
  // Null until the settings have a value.
  SwitchRow* enableRow() { return enable_.get(); }
  SwitchRow* authRow() { return auth_.get(); }
  SwitchRow* lanRow() { return lan_.get(); }
  ProxyPortField* portField() { return port_.get(); }
  // The shown rows of values (addresses, credentials, listeners), in screen order, as
  // "label=value" with the value as the row shows it.
  std::vector<std::string> shownValues() const;
  // The notes on screen, in order.
  std::vector<std::string> shownNotes() const;
  SettingsNavRow* resetCredentialsButton() { return resetButton_; }
  SettingsNavRow* reconnectButton() { return reconnectButton_; }
  bool showsRunningGroup() const { return runningGroup_ != nullptr; }
  bool passwordRevealed() const { return revealed_; }

  // The actions of the screen, as its controls run them.
  async::Future<void> applyProxyPort();
  async::Future<void> confirmProxyAuthChange(bool value);
  async::Future<void> onNetworkAccessChanged(bool value);
  async::Future<void> confirmResetProxyCredentials();
  void offerReconnectAfterProxyChange();

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  const LocalProxyTexts& texts() const;
  // Builds the sections again from what the screen follows; the port field stays.
  void rebuild();
  Gtk::Widget* proxySection();
  Gtk::Widget* authSection();
  Gtk::Widget* networkSection();
  Gtk::Widget* runningSection();
  Gtk::Widget* footer();
  SettingsNote* note(std::string_view text);
  SecretValueRow* valueRow(std::string_view label, std::string value, bool masked = false,
                           std::function<void()> onToggleMask = {}, std::optional<std::string> icon = std::nullopt);
  std::int64_t lanPort() const;
  bool connected() const;
  void reconnect();

  state::ProviderContainer& container_;
  std::optional<LocalProxySettings> settings_;
  VpnTransportMode mode_ = VpnTransportMode::tun;
  std::vector<ProxyListener> listeners_;
  std::vector<std::string> lanAddresses_;
  bool connected_ = false;
  bool revealed_ = false;

  TitledScrollColumn page_{22};
  Gtk::Box& sections_ = page_.content();
  // Kept across rebuilds: the port field keeps its text and focus, the switches their widgets.
  std::unique_ptr<ProxyPortField> port_;
  std::unique_ptr<SwitchRow> enable_;
  std::unique_ptr<SwitchRow> auth_;
  std::unique_ptr<SwitchRow> lan_;
  // The first section stays, so that the port field keeps its place and the focus.
  std::unique_ptr<SettingsGroup> proxyGroup_;
  Gtk::Box modeNoteBox_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box addressBox_{Gtk::ORIENTATION_VERTICAL};
  MonoCaption* portCaption_ = nullptr;
  SettingsNote* portNote_ = nullptr;
  SettingsNavRow* resetButton_ = nullptr;
  SettingsNavRow* reconnectButton_ = nullptr;
  Gtk::Widget* runningGroup_ = nullptr;
  std::vector<SecretValueRow*> valueRows_;
  std::vector<std::pair<SecretValueRow*, std::string>> valueLabels_;
  std::vector<SettingsNote*> notes_;
  std::vector<async::Subscription> watches_;
  async::AliveToken alive_;
};

// A new screen (managed: its page owns it).
Gtk::Widget* localProxyScreen(state::ProviderContainer& container);

}  // namespace qv
