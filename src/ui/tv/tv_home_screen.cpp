/*
 * Builds the television home screen: a status panel with the connect button, a banner for a
 * connected tunnel with failing traffic, an account chip and the list of location tiles. State
 * lives in the container. The screen listens to its providers, and a change runs the matching show
 * function, which reads the current values afresh and updates the widgets. Presses go the other
 * way, through the card calls, the select provider or the navigation callbacks, and what they
 * change comes back through the same listeners. Listeners and idle callbacks that touch the screen
 * are tied to state_, which the destructor releases.
 */
#include "ui/tv/tv_home_screen.h"

#include <algorithm>

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>

#include "auth/session/session_controller.h"
#include "connection/controller/connection_controller.h"
#include "connection/controller/connection_providers.h"
#include "connection/errors/refused_connect_notice.h"
#include "connection/errors/vpn_error_code.h"
#include "core/config/location_checks.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/subscriptions/home/subscription_home_views.h"
#include "features/subscriptions/state/subscription_state.h"
#include "locations/fetch/subscription_fetch.h"
#include "probes/readings/active_location_list.h"
#include "probes/readings/sweep_controller.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "shell/log/best_effort.h"
#include "ui/home/banners/home_notices.h"
#include "ui/home/card/connect_card.h"
#include "ui/home/card/connection_phase_label.h"
#include "ui/home/locations/location_reconcile.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/spinner.h"
#include "ui/kit/toast.h"
#include "ui/tv/tv_layout.h"
#include "ui/tv/tv_texts.h"
#include "ui/tv/tv_update.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

// In these phases tvConnectActionFor ignores a press and the connect button takes its neutral
// colours.
bool isTransition(ConnectionStatus phase) {
  return phase == ConnectionStatus::preparing || phase == ConnectionStatus::starting ||
         phase == ConnectionStatus::reconnecting || phase == ConnectionStatus::stopping;
}

Gtk::Widget* gap(int height) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  box->set_size_request(-1, height);
  return box;
}

// The service could not be reached: a service failure other than a refused sign-in.
bool isServiceFailure(const std::exception_ptr& error) {
  // An exception_ptr can be inspected only by throwing it again, so the catch clauses do the
  // sorting by type. A null pointer throws nothing and ends in false.
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ApiException& e) {
    return e.kind() != ApiErrorKind::unauthorized;
  } catch (...) {
    // Any other failure is not the service's.
  }
  return false;
}

// Wider than isServiceFailure: an ApiException counts whatever its kind, unauthorized included,
// and so does a SubscriptionFetchError. Null and other exceptions give false.
bool isFetchFailure(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const SubscriptionFetchError&) {
    return true;
  } catch (const ApiException&) {
    return true;
  } catch (...) {
    // Any other failure is not a fetch failure.
  }
  return false;
}

PaletteLabel* centredMessage(const std::string& text) {
  auto* label = Gtk::manage(new PaletteLabel(text, {.size = 18, .colour = &AppPalette::textMuted}));
  label->set_line_wrap(true);
  // Justify centres the lines of a wrapped text against each other, while halign centres the label
  // in its parent; a long message needs both.
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_margin_top(24);
  return label;
}

// A round text button of the home (Reconnect, Retry, Measure ping).
TvFocusButton* pillButton(const std::string& icon, const std::string& text, std::function<void()> onPress,
                          int padX = 16, int padY = 8) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  if (!icon.empty()) row->pack_start(*Gtk::manage(new IconGlyph(icon, 20)), Gtk::PACK_SHRINK);
  auto* label = Gtk::manage(new PaletteLabel(text, {.size = 16, .weight = 600}));
  label->set_name("TvPillLabel");
  row->pack_start(*label, Gtk::PACK_SHRINK);
  auto* button = Gtk::manage(new TvFocusButton(
      *row, {.onPress = std::move(onPress), .cornerRadius = 999, .insetX = padX, .insetY = padY, .fillOnFocus = true}));
  button->set_halign(Gtk::ALIGN_START);
  return button;
}

}  // namespace

// Transitions are tested first, so a press while starting or stopping does nothing. Disconnecting
// needs no subscription, so a connected tunnel can still be stopped after the subscription is
// gone; in the remaining phases a missing subscription gives none.
TvConnectAction tvConnectActionFor(ConnectionStatus phase, bool hasSubscription) {
  if (isTransition(phase)) return TvConnectAction::none;
  if (phase == ConnectionStatus::connected) return TvConnectAction::disconnect;
  return hasSubscription ? TvConnectAction::connect : TvConnectAction::none;
}

async::Future<void> tvConnectToggle(ConnectionStatus phase, const std::optional<Subscription>& subscription,
                                    const ConnectCardCalls& calls) {
  switch (tvConnectActionFor(phase, subscription.has_value())) {
    // A completed future lets the caller attach its completion handler without a special case for
    // a press that does nothing.
    case TvConnectAction::none: return async::makeReady();
    case TvConnectAction::disconnect: return calls.disconnect();
    // The dereference relies on tvConnectActionFor returning connect only when a subscription is
    // present.
    case TvConnectAction::connect: return calls.connect(*subscription);
  }
  return async::makeReady();
}

// ---- TvConnectButton ----

TvConnectButton::TvConnectButton(std::function<void()> onPress)
    : TvFocusButton({.onPress = std::move(onPress), .autofocus = true, .cornerRadius = 999, .insetX = 44, .insetY = 22}),
      label_("", {.size = 20, .weight = 700}) {
  set_name("tvConnect");
  row_.pack_start(icon_, Gtk::PACK_SHRINK);
  row_.pack_start(label_, Gtk::PACK_SHRINK);
  setChild(row_);
  set_halign(Gtk::ALIGN_START);
}

// Sets the colour of the icon and the text, and keeps the phase for on_draw, which picks the fill.
// The two choices must stay paired: onInverse on inverseFill, textPrimary on surfaceHigh for
// transitions, white on danger when connected.
void TvConnectButton::show(ConnectionStatus phase, const std::string& label) {
  phase_ = phase;
  PaletteColour content = &AppPalette::onInverse;
  if (isTransition(phase)) {
    content = &AppPalette::textPrimary;
  } else if (phase == ConnectionStatus::connected) {
    content = Argb{0xFFFFFFFF};
  }
  // The style is copied, changed and set back, so the size and weight given in the constructor
  // survive.
  auto style = label_.textStyle();
  style.colour = content;
  label_.setStyle(style);
  auto iconStyle = icon_.textStyle();
  iconStyle.colour = content;
  icon_.setStyle(iconStyle);
  label_.setText(label);
  // The fill depends on phase_, so the button itself has to be redrawn even if the label text
  // stays the same.
  queue_draw();
}

bool TvConnectButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& palette = paletteOf(*this);
  Argb fill = palette.inverseFill;
  if (isTransition(phase_)) {
    fill = palette.surfaceHigh;
  } else if (phase_ == ConnectionStatus::connected) {
    fill = palette.danger;
  }
  const double h = get_allocated_height();
  // A radius of half the height makes both ends half circles: a button 64 high gets a radius of
  // 32.
  roundedRectPath(cr, 0, 0, get_allocated_width(), h, h / 2);
  setSourceArgb(cr, fill);
  cr->fill();
  // The base class draws after the fill; in the other order the fill would cover what it paints.
  return TvFocusButton::on_draw(cr);
}

// ---- TvLocationTile ----

TvLocationTile::TvLocationTile(state::ProviderContainer& container, LocationEntry entry, bool selected)
    : TvFocusButton({.cornerRadius = 14, .insetX = 18, .insetY = 16}),
      container_(container),
      entry_(std::move(entry)),
      selected_(selected),
      connectable_(isConnectableLocation(entry_)),
      flag_(splitLeadingFlag(entry_.name).flag.value_or("🌐"), 32),
      name_(splitLeadingFlag(entry_.name).rest, {.size = 17, .weight = 600}) {
  set_name("TvLocationTile");
  setPressAction([this] { pressed(); });
  // Together these let a long name wrap onto a second line and end in an ellipsis there, so one
  // tile cannot grow without limit.
  name_.set_line_wrap(true);
  name_.set_lines(2);
  name_.set_ellipsize(Pango::ELLIPSIZE_END);
  name_.set_xalign(0);
  flag_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(flag_, Gtk::PACK_SHRINK);
  row_.pack_start(name_, Gtk::PACK_EXPAND_WIDGET);
  // The ping cell is packed only for a connectable location, and showLocations skips the other
  // tiles when it fills in readings.
  if (connectable_) row_.pack_start(ping_, Gtk::PACK_SHRINK);
  if (selected_) row_.pack_start(check_, Gtk::PACK_SHRINK);
  setChild(row_);
  // The tile is dimmed but not disabled: a press must still reach pressed(), which explains why
  // the location cannot be used.
  if (!connectable_) set_opacity(0.45);
}

void TvLocationTile::pressed() {
  if (!connectable_) {
    if (auto toasts = maybeToastsOf(*this)) {
      showToast(*toasts, unusableLocationText(kitAppL(*this), entry_), {.duration = 4s});
    }
    return;
  }
  // The provider may hold an empty function, in which case the press has no effect.
  auto select = container_.read(homeSelectLocationProvider);
  if (!select) return;
  auto selecting = select(entry_.name, ConnectSource::user);
  // The handler takes a copy of the name and not the tile, because a new selection makes
  // showLocations rebuild the list and the tile may be gone when the future completes.
  selecting.onComplete([name = entry_.name](const async::Future<void>& done) {
    if (auto error = done.error()) noteDropped("tv", "select location " + name, error);
  });
}

bool TvLocationTile::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& palette = paletteOf(*this);
  const double w = get_allocated_width(), h = get_allocated_height();
  // The half-pixel inset keeps the outline sharp: a line of width 1 centred on 0.5 covers exactly
  // the pixel from 0 to 1.
  roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, 14);
  setSourceArgb(cr, palette.surface);
  // fill_preserve keeps the path for the overlay and the outline; a plain fill would clear it and
  // leave the stroke nothing to draw.
  cr->fill_preserve();
  if (selected_) {
    setSourceArgb(cr, palette.overlay);
    cr->fill_preserve();
  }
  setSourceArgb(cr, selected_ ? palette.inverseFill : palette.border);
  cr->set_line_width(1);
  cr->stroke();
  return TvFocusButton::on_draw(cr);
}

// ---- TvHomeScreen ----

TvHomeScreen::TvHomeScreen(state::ProviderContainer& container, TvNavigation navigation, ConnectCardCalls calls)
    : container_(container),
      navigation_(std::move(navigation)),
      calls_(calls.connect ? std::move(calls) : controllerCardCalls(container)),
      phase_("", {.size = 20, .weight = 600}),
      location_("", {.size = 18, .colour = &AppPalette::textSecondary}),
      via_("", {.size = 15, .colour = &AppPalette::textMuted}),
      hint_("", {.size = 15, .colour = &AppPalette::textMuted}),
      locationsTitle_("", {.size = 14, .weight = 600, .letterSpacing = 1.2, .colour = &AppPalette::textMuted}) {
  set_name("TvHomeScreen");
  set_can_focus(false);
  add_events(Gdk::KEY_PRESS_MASK);

  // Status panel.
  status_.pack_start(*Gtk::manage(new TvHeader("Quorvane")), Gtk::PACK_SHRINK);
  dot_.set_size_request(14, 14);
  dot_.set_valign(Gtk::ALIGN_CENTER);
  // The circle of radius 7 around (7, 7) fills the 14 by 14 request. Its colour is read at draw
  // time, so showStatus only has to change phaseColour_ and queue a redraw.
  dot_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    cr->arc(7, 7, 7, 0, 2 * M_PI);
    setSourceArgb(cr, phaseColour_);
    cr->fill();
    return true;
  });
  phaseRow_.pack_start(dot_, Gtk::PACK_SHRINK);
  phaseRow_.pack_start(phase_, Gtk::PACK_SHRINK);
  phaseRow_.set_margin_top(8);
  status_.pack_start(phaseRow_, Gtk::PACK_SHRINK);
  for (auto* label : {&location_, &via_, &hint_}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
    // Shown by the session's state alone: the screen's show_all must not bring them back.
    label->set_no_show_all(true);
  }
  location_.set_margin_top(8);
  status_.pack_start(location_, Gtk::PACK_SHRINK);
  status_.pack_start(via_, Gtk::PACK_SHRINK);
  status_.pack_start(*gap(36), Gtk::PACK_SHRINK);
  connect_ = Gtk::manage(new TvConnectButton([this] { pressConnect(); }));
  status_.pack_start(*connect_, Gtk::PACK_SHRINK);
  hint_.set_margin_top(14);
  auto* hintColumn = Gtk::manage(new TvMaxWidthFrame(440, Gtk::ALIGN_START));
  hintColumn->add(hint_);
  status_.pack_start(*hintColumn, Gtk::PACK_SHRINK);
  updateSlot_.pack_start(*Gtk::manage(new TvHomeUpdateBanner(container_, [this] {
                           if (navigation_.push) navigation_.push("/update");
                         })),
                         Gtk::PACK_SHRINK);
  status_.pack_start(updateSlot_, Gtk::PACK_SHRINK);
  set_vexpand(true);
  set_hexpand(true);
  // Without horizontal scrolling the content has to fit the panel's width, so long labels wrap;
  // only the height can scroll.
  statusScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  statusScroll_.set_propagate_natural_height(true);
  statusScroll_.set_vexpand(true);
  statusScroll_.add(status_);
  // Both panels follow the remote's focus, so the focused control is in view.
  keepFocusInView(statusScroll_, status_);
  auto* left = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  left->pack_start(statusScroll_, Gtk::PACK_EXPAND_WIDGET);
  chipSlot_.set_margin_top(16);
  // No chip, no space: shown by the session alone.
  chipSlot_.set_no_show_all(true);
  left->pack_start(chipSlot_, Gtk::PACK_SHRINK);

  // Locations panel.
  locationsTitle_.set_xalign(0);
  locationsHeader_.pack_start(locationsTitle_, Gtk::PACK_EXPAND_WIDGET);
  locations_.pack_start(locationsHeader_, Gtk::PACK_SHRINK);
  locationsContent_.set_margin_top(12);
  locationsScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  locationsScroll_.set_propagate_natural_height(true);
  locationsScroll_.set_vexpand(true);
  locationsScroll_.add(locationsContent_);
  keepFocusInView(locationsScroll_, locationsContent_);
  locations_.pack_start(locationsScroll_, Gtk::PACK_EXPAND_WIDGET);

  // Two parts to three, one focus group.
  attachTvPanels(panels_, *left, locations_);
  panels_.set_vexpand(true);
  body_.pack_start(bannerSlot_, Gtk::PACK_SHRINK);
  body_.pack_start(panels_, Gtk::PACK_EXPAND_WIDGET);
  setBody(body_);
  show_all();

  // The arguments are ignored because both functions read the providers themselves, which lets one
  // generic listener serve providers of different types.
  const auto any = [this](const auto*, const auto&) {
    showStatus();
    showBanner();
  };
  state_.own(container_.listen(homeVpnStatusProvider, any));
  state_.own(container_.listen(egressHealthProvider, any));
  state_.own(container_.listen(homeBackupLegLocationProvider, any));
  state_.own(container_.listen(sessionProvider, [this](const auto*, const auto&) { showChip(); }));
  const auto locations = [this](const auto*, const auto&) { showLocations(); };
  state_.own(container_.listen(activeLocationListProvider, [this](const auto*, const auto&) {
    showLocations();
    // A new list: the connect button takes the focus again when nothing holds it.
    Glib::signal_idle().connect_once(state_.guard([this] { focusConnectIfLost(); }));
  }));
  state_.own(container_.listen(currentSubscriptionProvider, locations));
  state_.own(container_.listen(subscriptionsProvider, locations));
  state_.own(container_.listen(routingProfileProvider, locations));
  state_.own(container_.listen(measuringLocationsProvider, locations));
  state_.own(container_.listen(locationReadingsProvider, locations));
  state_.own(container_.listen(vouchRevisionProvider, locations));
  // A second listener on the same provider: the status also names the location in use, which
  // decides the tile marked as selected.
  state_.own(container_.listen(homeVpnStatusProvider, locations));
  state_.own(container_.listen(refusedConnectNoticeProvider, [this](const auto*, const RefusedConnectNoticeRef& notice) {
    // The provider can also change to an empty notice, which must not raise a toast.
    if (!notice) return;
    auto toasts = maybeToastsOf(*this);
    if (!toasts) return;
    showToast(*toasts, std::string(vpnErrorText(kitAppL(*this), notice->code)));
  }));
  state_.own(registerFailoverNotices(*this, container_));
  // Texts follow the table of the window the screen lands in.
  state_.own(signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    // An empty key matches no real one, so showLocations rebuilds its widgets for the new window
    // even if the list and the selection are the same.
    shownLocationsKey_.clear();
    showStatus();
    showBanner();
    showChip();
    showLocations();
  }));
  // While tvInWindow is false these calls return at once; the hierarchy handler above repeats them
  // when the screen is placed in a window.
  showStatus();
  showBanner();
  showChip();
  showLocations();
}

// The body of a destructor runs before the members are destroyed, so state_ lets go of the
// listeners while the widgets they update still exist.
TvHomeScreen::~TvHomeScreen() { state_.release(); }

// GTK offers a key to the focused widget and then to its parents, so this sees the keys the
// focused control did not take. The three back keys count as handled even when no closeApp is set.
bool TvHomeScreen::on_key_press_event(GdkEventKey* event) {
  if (event->keyval == GDK_KEY_Escape || event->keyval == GDK_KEY_BackSpace || event->keyval == GDK_KEY_Back) {
    if (navigation_.closeApp) navigation_.closeApp();
    return true;
  }
  return TvScaffold::on_key_press_event(event);
}

void TvHomeScreen::showStatus() {
  if (!tvInWindow(*this)) return;
  const auto& t = tvTextsOf(*this);
  const auto status = container_.read(homeVpnStatusProvider);
  const auto label = connectionPhaseLabel(status.status, kitAppL(*this), paletteOf(*this));
  phaseColour_ = label.colour;
  dot_.queue_draw();
  phase_.setStyle({.size = 20, .weight = 600, .colour = label.colour});
  phase_.setText(label.label);
  location_.set_visible(status.location.has_value());
  if (status.location) location_.setText(*status.location);
  const auto backup = container_.read(homeBackupLegLocationProvider);
  // The backup is shown only as an addition to a location: without one the line stays hidden even
  // if a backup is known.
  via_.set_visible(status.location.has_value() && backup.has_value());
  if (backup) via_.setText(std::string(t.viaPrefix) + *backup + std::string(t.viaSuffix));
  // This chooses the wording only. Whether a press acts is decided in tvConnectActionFor, which
  // gives none while reconnecting.
  const bool live = status.status == ConnectionStatus::connected || status.status == ConnectionStatus::reconnecting;
  connect_->show(status.status, std::string(live ? t.disconnect : t.connect));
  hint_.setText(std::string(t.approvePrompt));
  hint_.set_visible(status.status == ConnectionStatus::preparing || status.status == ConnectionStatus::starting);
}

std::optional<std::string> TvHomeScreen::bannerText() const {
  // bannerLabel_ is null whenever the slot holds no banner, so an empty result means that none is
  // shown.
  if (bannerLabel_ == nullptr) return std::nullopt;
  return bannerLabel_->plainText();
}

void TvHomeScreen::showBanner() {
  if (!tvInWindow(*this)) return;
  const auto& t = tvTextsOf(*this);
  const auto status = container_.read(homeVpnStatusProvider);
  const auto health = container_.read(egressHealthProvider);
  const bool dead = health == EgressHealth::dead, degraded = health == EgressHealth::degraded;
  // Bad health alone is not enough: a dead reading while reconnecting, for example, shows no
  // banner.
  const bool shown = status.status == ConnectionStatus::connected && (dead || degraded);
  const std::string text = std::string(dead ? t.noInternet : t.trafficBypasses);
  // The same text means the banner is already right. Leaving it in place keeps the reconnect
  // button, and the focus if it is there.
  if (shown && bannerText() == text) return;
  // Both pointers refer to widgets inside the slot, so they are reset along with it; otherwise
  // bannerText would read a label that is gone.
  tvClear(bannerSlot_);
  reconnect_ = nullptr;
  bannerLabel_ = nullptr;
  if (!shown) return;
  // One palette role colours the tint, the outline, the icon and the text: danger for dead,
  // warning for degraded.
  Argb AppPalette::*role = dead ? &AppPalette::danger : &AppPalette::warning;
  auto* card = Gtk::manage(new TintedSurface(
      {.fill = PaletteColour(role).withOpacity(0.14), .outline = PaletteColour(role), .outlineWidth = 1, .radius = 14}));
  card->setInsets(20, 12);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
  row->pack_start(*Gtk::manage(new IconGlyph(dead ? "wifi_off" : "shield", 26, role)), Gtk::PACK_SHRINK);
  auto* label = Gtk::manage(new PaletteLabel(text, {.size = 18, .weight = 600, .colour = role}));
  label->set_xalign(0);
  label->set_line_wrap(true);
  row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  reconnect_ = pillButton("refresh", std::string(t.reconnect), [this] { reconnectNow(); });
  reconnect_->set_name("tvReconnect");
  reconnect_->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*reconnect_, Gtk::PACK_SHRINK);
  card->add(*row);
  bannerLabel_ = label;
  card->set_margin_bottom(16);
  bannerSlot_.pack_start(*card, Gtk::PACK_SHRINK);
  // The constructor's show_all has already run, so widgets added later have to be shown here.
  card->show_all();
}

// Stops the tunnel and connects again once the disconnect has completed. A failed disconnect is
// noted and the connect still follows. The subscription is read before anything stops, so the
// connect uses the one current at the press; without one the tunnel is only stopped.
void TvHomeScreen::reconnectNow() {
  const auto subscription = container_.read(currentSubscriptionProvider);
  auto stopping = calls_.disconnect();
  // The handler works on copies because it may run after the screen is destroyed, so it must not
  // use this.
  auto calls = calls_;
  stopping.onComplete([calls, subscription](const async::Future<void>& done) {
    if (auto error = done.error()) noteDropped("tv", "disconnect before reconnecting", error);
    if (!subscription) return;
    auto connecting = calls.connect(*subscription);
    connecting.onComplete([](const async::Future<void>& c) {
      if (auto error = c.error()) noteDropped("tv", "reconnect", error);
    });
  });
  // This future completes with the disconnect; the connect that follows is not part of it.
  lastToggle_ = stopping;
}

void TvHomeScreen::showChip() {
  if (!tvInWindow(*this)) return;
  const auto& t = tvTextsOf(*this);
  const auto session = container_.read(sessionProvider);
  // The slot is emptied and hidden before anything is decided, so each early return below leaves
  // no chip and no stale chip_ pointer.
  tvClear(chipSlot_);
  chipSlot_.hide();
  chip_ = nullptr;
  // A session that is still loading, or failed without a value, shows no chip.
  if (!session.hasValue()) return;
  const AuthState& auth = session.value();
  std::string title, subtitle;
  Gtk::Widget* leading = nullptr;
  if (const auto* in = auth.as<SignedInAuthState>()) {
    title = in->user.username;
    subtitle = in->user.email;
    auto* disc = Gtk::manage(new Gtk::DrawingArea());
    disc->set_size_request(44, 44);
    // Glib::ustring counts characters and not bytes, so the initial is a whole letter outside
    // ASCII too: "éclair" gives "É". An empty name gives a question mark.
    const std::string initial = title.empty() ? "?" : Glib::ustring(1, Glib::ustring(title)[0]).uppercase();
    disc->signal_draw().connect([disc, initial](const Cairo::RefPtr<Cairo::Context>& cr) {
      const AppPalette& palette = paletteOf(*disc);
      cr->arc(22, 22, 22, 0, 2 * M_PI);
      setSourceArgb(cr, palette.surfaceHigh);
      cr->fill();
      auto layout = disc->create_pango_layout("");
      layout->set_markup(paletteMarkup(*disc, {.size = 18, .weight = 600}, initial));
      int w = 0, h = 0;
      layout->get_pixel_size(w, h);
      // Moves the text back by half its size from the centre. Dividing by 2.0 keeps the half
      // pixel: a letter 13 wide starts at 15.5.
      cr->move_to(22 - w / 2.0, 22 - h / 2.0);
      layout->show_in_cairo_context(cr);
      return true;
    });
    leading = disc;
  } else if (auth.is<GuestAuthState>()) {
    title = std::string(t.guestTitle);
    subtitle = std::string(t.guestSubtitle);
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    // The same 44 by 44 as the disc of a signed-in user, so the texts start at the same place in
    // both cases.
    box->set_size_request(44, 44);
    auto* icon = Gtk::manage(new IconGlyph("link", 28));
    icon->set_valign(Gtk::ALIGN_CENTER);
    box->pack_start(*icon, Gtk::PACK_EXPAND_WIDGET);
    leading = box;
  } else {
    return;
  }
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
  // leading is set here: both branches that reach this line assign it, and the third has returned.
  leading->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*leading, Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  auto* titleLabel = Gtk::manage(new PaletteLabel(title, {.size = 17, .weight = 700}));
  titleLabel->set_line_wrap(true);
  titleLabel->set_lines(2);
  titleLabel->set_ellipsize(Pango::ELLIPSIZE_END);
  auto* subtitleLabel = Gtk::manage(new PaletteLabel(subtitle, {.size = 14, .colour = &AppPalette::textMuted}));
  subtitleLabel->set_line_wrap(true);
  for (auto* l : {titleLabel, subtitleLabel}) l->set_xalign(0);
  texts->pack_start(*titleLabel, Gtk::PACK_SHRINK);
  texts->pack_start(*subtitleLabel, Gtk::PACK_SHRINK);
  texts->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* settings = Gtk::manage(new IconGlyph("settings", 26));
  settings->set_margin_start(18);
  settings->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*settings, Gtk::PACK_SHRINK);
  auto* surface = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::surface), .outline = PaletteColour(&AppPalette::border), .radius = 20}));
  surface->setInsets(14, 12, 18, 12);
  surface->add(*row);
  chip_ = Gtk::manage(new TvFocusButton(*surface, {.onPress = [this] {
                                                      if (navigation_.push) navigation_.push("/settings");
                                                    },
                                                    .cornerRadius = 20}));
  chip_->set_name("TvAccountChip");
  chip_->set_halign(Gtk::ALIGN_START);
  // The chip is built from several widgets, so it gets one spoken name in the form "title,
  // subtitle. settings".
  chip_->get_accessible()->set_name(title + ", " + subtitle + ". " + std::string(t.settings));
  auto* chipColumn = Gtk::manage(new TvMaxWidthFrame(420, Gtk::ALIGN_START));
  chipColumn->add(*chip_);
  chipSlot_.pack_start(*chipColumn, Gtk::PACK_SHRINK);
  chipColumn->show_all();
  // The slot is marked no_show_all and was hidden above, so showing its content is not enough to
  // make it appear.
  chipSlot_.show();
}

std::optional<std::string> TvHomeScreen::locationsMessage() const {
  // message_ is null while tiles or the spinner are shown, so a result means that a message stands
  // in place of the list.
  if (message_ == nullptr) return std::nullopt;
  return message_->plainText();
}

// Updates the header, starts a reconcile of the remembered location if one is needed, then chooses
// between spinner, message and tiles. Readings and sweeps call this often, so the widgets are
// rebuilt only when the key changes, and the last loop refreshes the ping cells on every call.
void TvHomeScreen::showLocations() {
  if (!tvInWindow(*this)) return;
  const auto& t = tvTextsOf(*this);
  const auto current = container_.read(currentSubscriptionProvider);
  const auto list = container_.read(activeLocationListProvider);
  const auto profile = container_.read(routingProfileProvider);
  const auto status = container_.read(homeVpnStatusProvider);
  const auto& measuring = container_.read(measuringLocationsProvider);
  ReadingsMapPtr readings = container_.read(locationReadingsProvider);
  // The loop at the end dereferences the map, so a missing one is replaced by an empty one.
  if (!readings) readings = emptyReadings();
  const int revision = container_.read(vouchRevisionProvider);

  locationsTitle_.setText(Glib::ustring(std::string(t.locations)).uppercase());
  // Points into the local list, so it is valid only during this call. It is null without a
  // subscription or a loaded list, and the branches below test both before they dereference it.
  const std::vector<LocationEntry>* entries = current && list.hasValue() ? &list.value().entries : nullptr;
  // Placeholders get no tile; their texts appear as message lines when the list holds nothing
  // else.
  std::vector<LocationEntry> dialable;
  if (entries) {
    for (const auto& e : *entries)
      if (!isPanelPlaceholder(e)) dialable.push_back(e);
  }
  // Measure ping: only with something to dial; dimmed while a sweep runs.
  if (measure_ == nullptr) {
    measure_ = pillButton("network_ping", std::string(t.measurePing), [this] {
      // The dimmed button can still be pressed, so the check is made at the press and a running
      // sweep is not started again.
      if (!container_.read(measuringLocationsProvider).empty()) return;
      container_.read(locationReadingsProvider.notifier())->startManualSweep();
    });
    measure_->set_name("TvMeasurePing");
    locationsHeader_.pack_end(*measure_, Gtk::PACK_SHRINK);
  }
  measure_->set_visible(!dialable.empty());
  measure_->set_opacity(measuring.empty() ? 1.0 : 0.45);

  // The remembered location follows the list shown.
  if (entries && !reconciling_) {
    // reconciling_ allows one reconcile at a time. Without it, a listener firing before the first
    // one finishes would queue another.
    auto routing = container_.read(routingProfileProvider.notifier());
    const std::optional<std::int64_t> id = current->id;
    if (needsLocationReconcile(*routing, *entries, id)) {
      reconciling_ = true;
      // Runs from the idle loop, so the profile is not changed from inside the listener call that
      // led here. The entries are copied because the pointer refers to a local that is gone by
      // then.
      Glib::signal_idle().connect_once(state_.guard([this, entries = *entries, id] {
        auto routing = container_.read(routingProfileProvider.notifier());
        auto running = reconcileSelectedLocation(routing, entries, id);
        // The future may complete after the screen is destroyed, so the handle is tested before a
        // member is touched.
        running.onComplete([this, alive = state_.aliveHandle()](const async::Future<void>& done) {
          if (auto error = done.error()) noteDropped("tv", "reconcile the selected location", error);
          if (alive) reconciling_ = false;
        });
      }));
    }
  }

  // The location in use wins over the saved choice: with A in the status and B in the profile,
  // tile A is marked.
  const auto selected = status.location ? status.location : profile.selectedServer;
  std::string message;
  bool spinner = false;
  std::function<void()> retry;
  std::vector<std::string> placeholderLines;
  if (!current) {
    const auto subscriptions = container_.read(subscriptionsProvider);
    // An error counts only when there is no value to fall back on; a failed reload that kept its
    // earlier value goes to the next branch.
    if (subscriptions.hasError() && !subscriptions.hasValue()) {
      message = std::string(isServiceFailure(subscriptions.error()) ? t.serverUnreachable : t.subscriptionFailed);
      retry = [this] { container_.read(subscriptionsProvider.notifier())->reloadSubscriptions().detach(); };
    } else if (subscriptions.hasValue()) {
      message = std::string(t.noActiveSubscription);
    } else {
      spinner = true;
    }
  } else if (!list.hasValue()) {
    if (list.hasError()) {
      // A service or fetch failure reads as an unreachable server, other errors as an empty list.
      // Unlike the subscription error above, neither gets a retry button.
      message = std::string(isFetchFailure(list.error()) ? t.serverUnreachable : t.noLocations);
    } else {
      spinner = true;
    }
  } else if (entries->empty()) {
    message = std::string(t.noLocations);
  } else if (dialable.empty()) {
    // The list has entries but they are all placeholders, so their texts are added below the
    // message.
    message = std::string(t.noLocationsNow);
    placeholderLines = panelPlaceholderTexts(*entries);
  }

  // Rebuilt only when what is shown changes; readings only touch the ping cells.
  std::string key = message + "|" + (spinner ? "s" : "") + (retry ? "r" : "") + "|" + selected.value_or("") + "|" +
                    std::to_string(revision) + "|" + std::string(t.retry);
  // With A selected, revision 2, the retry text "Retry" and tiles A and B, the key is
  // "||A|2|Retry|A|B". The revision makes a vouch change rebuild the tiles even though the names
  // are the same.
  for (const auto& e : dialable) key += "|" + e.name;
  for (const auto& l : placeholderLines) key += "|" + l;
  if (key != shownLocationsKey_) {
    shownLocationsKey_ = key;
    // This must be read before the slot is cleared, since clearing removes the tiles that could
    // hold the focus.
    const bool hadFocus = [&] {
      for (auto* tile : tiles_)
        if (tile->has_focus()) return true;
      return false;
    }();
    tvClear(locationsContent_);
    // tiles_ and message_ point at widgets that were just cleared, so they are emptied before the
    // new content is built.
    tiles_.clear();
    message_ = nullptr;
    if (spinner) {
      auto* s = Gtk::manage(new Spinner(32, 3));
      s->set_halign(Gtk::ALIGN_CENTER);
      s->set_margin_top(24);
      locationsContent_.pack_start(*s, Gtk::PACK_SHRINK);
    } else if (!message.empty()) {
      message_ = centredMessage(message);
      locationsContent_.pack_start(*message_, Gtk::PACK_SHRINK);
      for (const auto& line : placeholderLines) {
        auto* l = centredMessage(line);
        l->set_margin_top(4);
        locationsContent_.pack_start(*l, Gtk::PACK_SHRINK);
      }
      if (retry) {
        auto* button = pillButton("refresh", std::string(t.retry), retry);
        button->set_name("TvRetry");
        button->set_halign(Gtk::ALIGN_CENTER);
        button->set_margin_top(12);
        locationsContent_.pack_start(*button, Gtk::PACK_SHRINK);
      }
    } else {
      for (const auto& entry : dialable) {
        auto* tile = Gtk::manage(new TvLocationTile(container_, entry, selected == entry.name));
        tiles_.push_back(tile);
        locationsContent_.pack_start(*tile, Gtk::PACK_SHRINK);
      }
    }
    locationsContent_.show_all();
    // The focused tile went with the old list, so the connect button takes the focus and the
    // remote still has a control to act on.
    if (hadFocus) connect_->grab_focus();
  }
  for (auto* tile : tiles_) {
    if (!tile->connectable()) continue;
    const auto name = tile->entry().name;
    const auto it = readings->find(name);
    std::optional<async::WallTime> at;
    // The time stays empty both when the location has no entry and when its entry holds no
    // reading.
    if (it != readings->end() && it->second) at = it->second->measuredAt;
    tile->ping().show(pingDisplayOf(*readings, measuring, name), at);
  }
}

void TvHomeScreen::pressConnect() {
  const auto status = container_.read(homeVpnStatusProvider);
  // The phase is read from the provider at the press and not from the button, so the action
  // follows the current status even if the button was drawn earlier.
  lastToggle_ = tvConnectToggle(status.status, container_.read(currentSubscriptionProvider), calls_);
  lastToggle_->onComplete([](const async::Future<void>& done) {
    if (auto error = done.error()) noteDropped("tv", "connect button", error);
  });
}

// Takes the focus only when the screen is mapped and nothing in its window holds it, so a list
// update cannot pull the focus from a control in use.
void TvHomeScreen::focusConnectIfLost() {
  if (!get_mapped()) return;
  // Outside a window get_toplevel returns a widget that is not a window; the cast then gives null
  // and nothing happens.
  auto* top = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (top == nullptr) return;
  if (top->get_focus() != nullptr) return;
  connect_->grab_focus();
}

}  // namespace qv
