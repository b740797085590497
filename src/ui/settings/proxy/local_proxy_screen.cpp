/*
 * Draws the local proxy settings and carries each change to the settings notifier. Five provider
 * watches keep what they need in members and call rebuild, which makes the sections again from
 * those members, so a stored change comes back to the controls by the same path. The port field,
 * the switches and the first group survive a rebuild; the other sections are managed widgets that
 * live until the next one. Actions run as coroutines that take an alive handle first and check it
 * after waiting, since the screen can be closed meanwhile.
 */
#include "ui/settings/proxy/local_proxy_screen.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "connection/controller/connection_controller.h"
#include "connection/controller/connection_providers.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/transport_mode_setting.h"
#include "shell/settings/settings_list.h"
#include "ui/settings/protection/transport_switching.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/toast.h"
#include "ui/settings/advanced/field_style.h"
#include "ui/settings/proxy/lan_addresses.h"
#include "ui/settings/proxy/local_proxy_texts.h"

namespace qv {

namespace {

bool isLoopbackListen(const std::string& listen) { return listen == "127.0.0.1" || listen == "::1"; }

// Trims blanks at both ends, then the number must reach the last character: " 8080 " gives 8080,
// while "80a" stops at the letter and gives nothing, as do an empty text and a number too large
// for 64 bits. The port range is not checked here; the notifier's setter decides that and answers
// false.
std::optional<std::int64_t> parsePort(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\n\r");
  if (begin == std::string::npos) return std::nullopt;
  const auto end = text.find_last_not_of(" \t\n\r");
  std::int64_t value = 0;
  const char* first = text.data() + begin;
  const char* last = text.data() + end + 1;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

}  // namespace

// ---- ProxyPortField ----

ProxyPortField::ProxyPortField(std::int64_t startPort, std::function<void()> commit)
    : startPort_(startPort), commit_(std::move(commit)) {
  set_name("ProxyPortField");
  set_max_length(5);
  set_width_chars(6);
  set_size_request(kWidth, -1);
  set_halign(Gtk::ALIGN_START);
  set_alignment(1.0);
  set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  set_text(std::to_string(startPort));
  fieldDecoration(*this);
}

void ProxyPortField::on_insert_text(const Glib::ustring& text, int* position) {
  // Only digits get in; a paste with anything else is refused whole.
  for (gunichar ch : text)
    if (ch < '0' || ch > '9') return;
  Gtk::Entry::on_insert_text(text, position);
}

// Commits after the base class has handled the event. Nothing here remembers the last committed
// text, so a port already sent with Enter is sent again when the focus leaves.
bool ProxyPortField::on_focus_out_event(GdkEventFocus* event) {
  const bool handled = Gtk::Entry::on_focus_out_event(event);
  if (commit_) commit_();
  return handled;
}

void ProxyPortField::on_activate() {
  Gtk::Entry::on_activate();
  if (commit_) commit_();
}

// ---- LocalProxyScreen ----

LocalProxyScreen::LocalProxyScreen(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), container_(container) {
  set_name("LocalProxyScreen");
  pack_start(page_, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();

  watches_.push_back(container_.listen(
      localProxySettingsProvider,
      [this](const state::AsyncValue<LocalProxySettings>& value) {
        // While the settings have no value, the last known ones stay on screen.
        if (!value.hasData()) return;
        settings_ = value.value();
        rebuild();
      },
      {.fireImmediately = true}));
  watches_.push_back(container_.listen(
      transportModeProvider,
      [this](const state::AsyncValue<VpnTransportMode>& value) {
        // A mode that has no value yet counts as the tunnel, so the proxy-mode notes and the
        // locked switch don't appear before it is known.
        mode_ = value.hasData() ? value.value() : VpnTransportMode::tun;
        rebuild();
      },
      {.fireImmediately = true}));
  watches_.push_back(container_.listen(
      proxyListenersProvider,
      [this](const std::vector<ProxyListener>& listeners) {
        listeners_ = listeners;
        rebuild();
      },
      {.fireImmediately = true}));
  watches_.push_back(container_.listen(
      lanAddressesProvider,
      [this](const std::vector<std::string>& addresses) {
        lanAddresses_ = addresses;
        rebuild();
      },
      {.fireImmediately = true}));
  watches_.push_back(container_.listen(
      connectionControllerProvider,
      [this](const VpnStatus& status) {
        const bool now = status.status == ConnectionStatus::connected;
        if (now == connected_) return;
        connected_ = now;
        rebuild();
      },
      {.fireImmediately = true}));
}

LocalProxyScreen::~LocalProxyScreen() {
  // The handles die first, so a coroutine waiting on a dialog or a setter, and an idle rebuild
  // already queued, find the screen gone and leave its members alone.
  alive_.invalidate();
  for (auto& w : watches_) w.cancel();
  // The kept widgets leave their (managed) parents before those go.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{proxyGroup_.get(), auth_.get(), lan_.get()}) {
    if (w && w->get_parent()) w->get_parent()->remove(*w);
  }
}

Gtk::Widget* localProxyScreen(state::ProviderContainer& container) { return Gtk::manage(new LocalProxyScreen(container)); }

const LocalProxyTexts& LocalProxyScreen::texts() const { return localProxyTexts.pick(kitAppL(*this)); }

// The language is looked up through the widget itself, so it can change once the screen is placed
// in a window. The title lives outside the rebuilt sections and has to be set separately.
void LocalProxyScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  page_.setTitle(std::string(texts().title));
  rebuild();
}

bool LocalProxyScreen::connected() const { return connected_; }

// The running session's LAN listener wins over the stored port, since other devices must reach the
// port that is open now. With a listener on 10810 and 10808 stored, the result is 10810; without a
// LAN listener it is 10808.
std::int64_t LocalProxyScreen::lanPort() const {
  if (auto lan = lanListener(listeners_)) return lan->port;
  return settings_ ? settings_->port : settings::localProxyPort.defaultValue;
}

SettingsNote* LocalProxyScreen::note(std::string_view text) {
  auto* n = Gtk::manage(new SettingsNote(std::string(text)));
  n->set_margin_start(14);
  n->set_margin_end(14);
  n->set_margin_top(4);
  n->set_margin_bottom(8);
  notes_.push_back(n);
  return n;
}

SecretValueRow* LocalProxyScreen::valueRow(std::string_view label, std::string value, bool masked,
                                           std::function<void()> onToggleMask, std::optional<std::string> icon) {
  auto* row = Gtk::manage(new SecretValueRow(
      {.label = std::string(label), .value = std::move(value), .masked = masked, .onToggleMask = std::move(onToggleMask),
       .statusIcon = std::move(icon)}));
  row->set_margin_start(14);
  row->set_margin_end(8);
  row->set_margin_top(6);
  row->set_margin_bottom(6);
  // The label is kept beside the row because shownValues joins it with the text the row shows at
  // that moment. The pointer is good until the next rebuild, which clears this list.
  valueLabels_.emplace_back(row, std::string(label));
  return row;
}

void LocalProxyScreen::rebuild() {
  // Both switches are owned by this object but sit in managed groups that are about to go. They
  // are taken out first so that the groups don't take them along.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{auth_.get(), lan_.get()}) {
    if (w && w->get_parent()) w->get_parent()->remove(*w);
  }
  for (Gtk::Widget* child : sections_.get_children()) {
    if (child != proxyGroup_.get()) sections_.remove(*child);
  }
  // These raw pointers can refer to widgets that have just been removed, and the accessors must
  // not hand them out.
  valueLabels_.clear();
  notes_.clear();
  resetButton_ = nullptr;
  reconnectButton_ = nullptr;
  runningGroup_ = nullptr;
  // Nothing below the title until the settings are loaded.
  if (!settings_) return;
  Gtk::Widget* first = proxySection();
  if (!first->get_parent()) sections_.pack_start(*first, Gtk::PACK_SHRINK);
  // A braced list is evaluated from left to right, so the sections register their rows and notes
  // in screen order. A null section, as runningSection gives without listeners, is skipped.
  for (auto* section : {authSection(), networkSection(), runningSection(), footer()}) {
    if (section) sections_.pack_start(*section, Gtk::PACK_SHRINK);
  }
  sections_.show_all();
}

Gtk::Widget* LocalProxyScreen::proxySection() {
  const auto& t = texts();
  const bool proxyMode = mode_ == VpnTransportMode::proxy;
  // Built once, on the first rebuild that has settings. Later calls refresh texts and values
  // around the port field but don't write to it, so a port being typed survives a change
  // elsewhere.
  if (!proxyGroup_) {
    enable_ = std::make_unique<SwitchRow>("", "", false);
    port_ = std::make_unique<ProxyPortField>(settings_->port, [this] { async::spawn(applyProxyPort()); });
    proxyGroup_ = std::make_unique<SettingsGroup>(std::string(t.sectionProxy));
    proxyGroup_->addRow(*enable_);
    proxyGroup_->addRow(modeNoteBox_);
    auto* portBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    portBox->set_margin_start(14);
    portBox->set_margin_end(14);
    portBox->set_margin_top(8);
    portCaption_ = Gtk::manage(new MonoCaption(std::string(t.port)));
    portCaption_->set_xalign(0);
    portBox->pack_start(*portCaption_, Gtk::PACK_SHRINK);
    portBox->pack_start(*port_, Gtk::PACK_SHRINK);
    proxyGroup_->addRow(*portBox);
    portNote_ = Gtk::manage(new SettingsNote(""));
    portNote_->set_margin_start(14);
    portNote_->set_margin_end(14);
    portNote_->set_margin_top(4);
    portNote_->set_margin_bottom(8);
    proxyGroup_->addRow(*portNote_);
    proxyGroup_->addRow(addressBox_);
  }
  if (proxyGroup_->caption()) proxyGroup_->caption()->setCaption(std::string(t.sectionProxy));
  portCaption_->setCaption(std::string(t.port));
  enable_->setTitle(std::string(t.enable));
  enable_->setSubtitle(std::string(t.enableSubtitle));
  // In proxy mode the switch shows on whatever is stored, and the empty action locks it; the
  // stored value isn't changed.
  enable_->setValue(settings_->enabled || proxyMode);
  if (proxyMode) {
    enable_->setChangeAction({});
  } else {
    enable_->setChangeAction(
        [this](bool value) { container_.read(localProxySettingsProvider.notifier())->setLocalProxyEnabled(value).detach(); });
  }
  // The note and the address change with the state, so each has a box of its own inside the kept
  // group, and just the content of that box is replaced.
  for (Gtk::Widget* child : modeNoteBox_.get_children()) modeNoteBox_.remove(*child);
  if (proxyMode) modeNoteBox_.pack_start(*note(t.enableProxyModeNote), Gtk::PACK_SHRINK);
  portNote_->setText(std::string(t.portNote));
  // This note outlives the rebuild that emptied the list, so it is entered again by hand, after
  // the proxy-mode note that stands above it.
  notes_.push_back(portNote_);
  for (Gtk::Widget* child : addressBox_.get_children()) addressBox_.remove(*child);
  addressBox_.pack_start(*valueRow(t.address, fmt::format("127.0.0.1:{}", settings_->port)), Gtk::PACK_SHRINK);
  proxyGroup_->show_all();
  return proxyGroup_.get();
}

Gtk::Widget* LocalProxyScreen::authSection() {
  const auto& t = texts();
  const auto& s = *settings_;
  // Credentials count only as a complete pair, and network access brings them into force even with
  // the stored auth off. With lan on, auth off and both texts filled, the switch shows on; with an
  // empty password it shows off.
  const bool inForce = (s.auth || s.lan) && !s.user.empty() && !s.pass.empty();
  if (!auth_) auth_ = std::make_unique<SwitchRow>("", "", false);
  auth_->setTitle(std::string(t.requireAuth));
  auth_->setSubtitle(std::string(t.requireAuthSubtitle));
  auth_->setValue(inForce);
  // Without an action the switch can't be turned, so authentication can't be switched off here
  // while other devices have access.
  if (s.lan) {
    auth_->setChangeAction({});
  } else {
    auth_->setChangeAction([this](bool value) { async::spawn(confirmProxyAuthChange(value)); });
  }
  auto* group = Gtk::manage(new SettingsGroup(std::string(t.sectionAuth)));
  group->addRow(*auth_);
  if (mode_ == VpnTransportMode::proxy) group->addRow(*note(t.authProxyModeNote));
  if (inForce) {
    group->addRow(*valueRow(t.username, s.user));
    group->addRow(*valueRow(t.password, s.pass, !revealed_, [this] {
      revealed_ = !revealed_;
      // Out of the click's own handler: the row that was clicked is replaced.
      Glib::signal_idle().connect_once(alive_.handle().guard([this] { rebuild(); }));
    }));
    resetButton_ = Gtk::manage(new SettingsNavRow({.icon = "refresh",
                                                   .title = std::string(t.resetCredentials),
                                                   .tap = [this] { async::spawn(confirmResetProxyCredentials()); },
                                                   .chevron = false}));
    group->addRow(*resetButton_);
  }
  return group;
}

Gtk::Widget* LocalProxyScreen::networkSection() {
  const auto& t = texts();
  if (!lan_) lan_ = std::make_unique<SwitchRow>("", "", false);
  lan_->setTitle(std::string(t.allowNetwork));
  lan_->setSubtitle(std::string(t.allowNetworkSubtitle));
  lan_->setValue(settings_->lan);
  lan_->setChangeAction([this](bool value) { async::spawn(onNetworkAccessChanged(value)); });
  auto* group = Gtk::manage(new SettingsGroup(std::string(t.sectionNetwork)));
  group->addRow(*lan_);
  if (settings_->lan) {
    const auto port = lanPort();
    for (const auto& address : lanAddresses_) group->addRow(*valueRow(t.addressForOthers, fmt::format("{}:{}", address, port)));
    if (lanAddresses_.empty()) group->addRow(*note(t.noLanAddressNote));
    group->addRow(*note(t.firewallNote));
  }
  return group;
}

Gtk::Widget* LocalProxyScreen::runningSection() {
  if (listeners_.empty()) return nullptr;
  const auto& t = texts();
  auto* group = Gtk::manage(new SettingsGroup(std::string(t.sectionRunning)));
  for (const auto& l : listeners_) {
    const bool locked = l.user && l.pass;
    const std::string icon = locked ? "lock" : "lock_open";
    if (isLoopbackListen(l.listen)) {
      group->addRow(*valueRow(t.address, fmt::format("127.0.0.1:{}", l.port), false, {}, icon));
    } else {
      const std::string host = lanAddresses_.empty() ? l.listen : lanAddresses_.front();
      group->addRow(*valueRow(t.addressForOthers, fmt::format("{}:{}", host, l.port), false, {}, icon));
    }
  }
  runningGroup_ = group;
  return group;
}

Gtk::Widget* LocalProxyScreen::footer() {
  const auto& t = texts();
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  auto* n = note(t.nextConnectionNote);
  n->set_margin_start(0);
  box->pack_start(*n, Gtk::PACK_SHRINK);
  if (connected_) {
    reconnectButton_ = Gtk::manage(new SettingsNavRow(
        {.icon = "refresh", .title = std::string(t.reconnect), .tap = [this] { reconnect(); }, .chevron = false}));
    auto* group = Gtk::manage(new SettingsGroup(std::nullopt, {reconnectButton_}));
    box->pack_start(*group, Gtk::PACK_SHRINK);
  }
  return box;
}

std::vector<std::string> LocalProxyScreen::shownValues() const {
  std::vector<std::string> out;
  for (const auto& [row, label] : valueLabels_) out.push_back(label + "=" + row->shownText());
  return out;
}

std::vector<std::string> LocalProxyScreen::shownNotes() const {
  std::vector<std::string> out;
  for (const auto* n : notes_) out.push_back(n->plainText());
  return out;
}

void LocalProxyScreen::reconnect() {
  auto reconnecting = container_.read(reconnectToApplyPortProvider)(ConnectSource::proxySettings);
  reconnecting.detach();
}

async::Future<void> LocalProxyScreen::applyProxyPort() {
  auto alive = alive_.handle();
  const auto parsed = parsePort(port_ ? port_->get_text().raw() : std::string());
  bool accepted = false;
  if (parsed) {
    auto setting = container_.read(localProxySettingsProvider.notifier())->setLocalProxyPort(*parsed);
    accepted = co_await setting;
    if (!alive) co_return;
  }
  if (accepted || !port_) co_return;
  // The notifier's port may be newer than the one the field started with. For 1023 typed over a
  // stored 10808, the field returns to 10808 before the toast appears.
  const auto published = container_.read(localProxySettingsProvider);
  port_->set_text(std::to_string(published.hasData() ? published.value().port : port_->startPort()));
  if (auto toasts = maybeToastsOf(*this)) showToast(*toasts, std::string(texts().portRefused));
}

async::Future<void> LocalProxyScreen::confirmProxyAuthChange(bool value) {
  auto alive = alive_.handle();
  // Only turning authentication off asks first; turning it on goes straight to the setter.
  if (!value) {
    const auto& t = texts();
    auto answer = showConfirmDialog(*this, std::string(t.authOffMessage), std::string(t.authOffConfirm),
                                    {.title = std::string(t.requireAuth)});
    const bool confirmed = co_await answer;
    if (!alive) co_return;
    // A declined change leaves the settings as they were, so no watch fires and the switch has to
    // be set back here, by the same rule as in authSection.
    if (!confirmed) {
      // The switch flipped under the pointer: show the setting again.
      if (auth_ && settings_) auth_->setValue((settings_->auth || settings_->lan) && !settings_->user.empty() && !settings_->pass.empty());
      co_return;
    }
  }
  auto setting = container_.read(localProxySettingsProvider.notifier())->setLocalProxyAuth(value);
  co_await setting;
  if (alive) offerReconnectAfterProxyChange();
}

// Turning access on can turn authentication on as well, in the notifier; the settings watch then
// shows both switches anew.
async::Future<void> LocalProxyScreen::onNetworkAccessChanged(bool value) {
  auto alive = alive_.handle();
  auto setting = container_.read(localProxySettingsProvider.notifier())->setLocalProxyLan(value);
  co_await setting;
  if (alive) offerReconnectAfterProxyChange();
}

async::Future<void> LocalProxyScreen::confirmResetProxyCredentials() {
  auto alive = alive_.handle();
  const auto& t = texts();
  auto answer = showConfirmDialog(*this, std::string(t.resetMessage), std::string(t.resetCredentials),
                                  {.title = std::string(t.resetCredentials)});
  const bool confirmed = co_await answer;
  if (!confirmed || !alive) co_return;
  auto regenerating = container_.read(localProxySettingsProvider.notifier())->regenerateProxyCredentials();
  co_await regenerating;
  if (alive) offerReconnectAfterProxyChange();
}

// Silent without a session, as the next connection picks the change up anyway. Port changes don't
// come through here: applyProxyPort ends without an offer.
void LocalProxyScreen::offerReconnectAfterProxyChange() {
  if (!connected_) return;
  auto toasts = maybeToastsOf(*this);
  if (!toasts) return;
  const auto& t = texts();
  // The toast can still be up after the screen has closed; the guard then makes its button do
  // nothing.
  showToast(*toasts, std::string(t.nextConnectionNote),
            {.action = ToastAction{std::string(t.reconnect), alive_.handle().guard([this] { reconnect(); })}});
}

}  // namespace qv
