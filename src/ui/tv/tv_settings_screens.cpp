/*
 * Builds the settings pages of the TV interface: the main list, the theme and language choices,
 * and the split of apps between VPN and direct traffic. The pages hold little state of their own:
 * they listen to providers in a shared container, draw what those report, and write a user's
 * choice back through the provider's notifier, whose change then causes the redraw. Two bases
 * carry the shared mechanics: one throws away and refills a scrolling column, the other swaps a
 * whole choice page, and both put the focus back by tile position. Drawing needs the page to be in
 * a window, so both bases draw again when the widget hierarchy changes.
 */
#include "ui/tv/tv_settings_screens.h"

#include <gdk/gdkkeysyms.h>
#include <gdkmm/pixbufloader.h>
#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/grid.h>

#include "auth/guest/screen/guest_link_screen.h"
#include "auth/notices/sign_out_prompts.h"
#include "auth/session/session_controller.h"
#include "core/config/core_tweaks_notifier.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "shell/l10n/app_l.h"
#include "shell/log/best_effort.h"
#include "shell/settings/locale_setting.h"
#include "shell/settings/notifiers/behaviour_settings.h"
#include "shell/settings/package_info.h"
#include "shell/theme/theme_settings.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/spinner.h"
#include "ui/tv/tv_layout.h"
#include "ui/tv/tv_texts.h"
#include "ui/tv/tv_update.h"

namespace qv {

namespace {


// An async value has nothing to show while it loads or after it fails, so the tile then shows the
// fallback instead of waiting.
template <class T>
bool valueOr(const state::AsyncValue<T>& value, T fallback) {
  return value.hasValue() ? value.value() : fallback;
}

PaletteLabel* wrapped(const std::string& text, PaletteTextStyle style) {
  auto* label = Gtk::manage(new PaletteLabel(text, std::move(style)));
  label->set_line_wrap(true);
  label->set_xalign(0);
  return label;
}

// The application's icon in a 40 px box, decoded at the display's pixel density.
Gtk::Widget* appIcon(const std::optional<std::vector<std::uint8_t>>& bytes, int scale) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  box->set_size_request(40, 40);
  Gtk::Widget* inner = nullptr;
  if (bytes && !bytes->empty()) {
    try {
      auto loader = Gdk::PixbufLoader::create();
      // The icon is decoded at device pixels: at scale 2 the side is 80, and the surface created
      // below with scale 2 takes up 40 logical pixels again.
      const int side = 40 * std::max(1, scale);
      // GdkPixbufLoader accepts a target size only until decoding starts, so the handler has to be
      // connected before the first write. It sets a square whatever the source's proportions are.
      loader->signal_size_prepared().connect([loader, side](int, int) { loader->set_size(side, side); });
      loader->write(bytes->data(), bytes->size());
      // Closing finishes the decoding and, like write, throws a Glib::Error on broken data. The
      // pixbuf is therefore fetched after it.
      loader->close();
      if (auto pixbuf = loader->get_pixbuf()) {
        auto* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf->gobj(), scale, nullptr);
        auto* image = Gtk::manage(new Gtk::Image());
        gtk_image_set_from_surface(image->gobj(), surface);
        // The image holds its own reference to the surface, so the one received from the create
        // call is given up here.
        cairo_surface_destroy(surface);
        inner = image;
      }
    } catch (const Glib::Error&) {
      inner = nullptr;  // an unreadable icon shows the placeholder
    }
  }
  // Missing bytes, an empty buffer, a decoding error and a loader without a pixbuf all arrive here
  // with no inner widget.
  if (inner == nullptr) inner = Gtk::manage(new IconGlyph("android", 32, &AppPalette::textMuted));
  inner->set_valign(Gtk::ALIGN_CENTER);
  inner->set_halign(Gtk::ALIGN_CENTER);
  box->pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);
  return box;
}

// Escape and BackSpace count as Back beside the dedicated key, so a page can also be left from an
// ordinary keyboard.
bool isBackKey(const GdkEventKey* event) {
  return event->keyval == GDK_KEY_Escape || event->keyval == GDK_KEY_BackSpace || event->keyval == GDK_KEY_Back;
}

// The position is what survives a redraw, since the tile objects themselves are deleted. It is
// empty when the focus is outside the tiles, and refocus() then leaves the focus alone.
std::optional<std::size_t> focusedIndex(const std::vector<TvFocusButton*>& tiles) {
  for (std::size_t i = 0; i < tiles.size(); ++i)
    if (tiles[i]->has_focus()) return i;
  return std::nullopt;
}

// The index is clamped because the new list can be shorter: index 6 with three tiles left goes to
// index 2. With no tiles there is nothing to focus, and the check also keeps size() - 1 from
// wrapping around.
void refocus(const std::vector<TvFocusButton*>& tiles, std::optional<std::size_t> index) {
  if (index && !tiles.empty()) tiles[std::min(*index, tiles.size() - 1)]->grab_focus();
}

}  // namespace

// ---- TvRebuildingPage ----

TvRebuildingPage::TvRebuildingPage(TvNavigation navigation, std::optional<int> maxWidth)
    : navigation_(std::move(navigation)), maxWidth_(maxWidth) {
  add_events(Gdk::KEY_PRESS_MASK);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_shadow_type(Gtk::SHADOW_NONE);
  scroll_.set_propagate_natural_height(true);
  scroll_.set_vexpand(true);
  scroll_.add(holder_);
  // The remote moves the focus: the list follows it so that the focused tile is in view.
  keepFocusInView(scroll_, holder_);
  set_vexpand(true);
  set_hexpand(true);
  setBody(scroll_);
  // The signal fires when the page enters or leaves a window. On entering, this gives the first
  // real build; on leaving, rebuild() returns at its window check. The base constructor does not
  // call rebuild() itself, because build() is virtual and the derived part does not exist yet.
  state_.own(signal_hierarchy_changed().connect([this](Gtk::Widget*) { rebuild(); }));
}

// The destructor body runs before the members and the base widget are destroyed, so what state_
// owns is let go while they still exist.
TvRebuildingPage::~TvRebuildingPage() { state_.release(); }

// Looks among the current tiles for the first TvTile with exactly this title and gives null when
// none matches. The next rebuild() deletes the tiles, so the pointer must not be kept across one.
TvFocusButton* TvRebuildingPage::tileTitled(const std::string& title) const {
  for (auto* tile : tiles_) {
    if (auto* t = dynamic_cast<TvTile*>(tile); t && t->content().titleLabel().plainText() == title) return tile;
  }
  return nullptr;
}

// GTK offers a key press to the focused widget first and then to its parents, so a tile can
// consume the key before the page sees it. Back counts as handled even when no pop callback is
// set, and nothing touches the page after pop() returns.
bool TvRebuildingPage::on_key_press_event(GdkEventKey* event) {
  if (isBackKey(event)) {
    if (navigation_.pop) navigation_.pop();
    return true;
  }
  return TvScaffold::on_key_press_event(event);
}

// Replaces the whole content instead of patching it: remember the focus, drop the old widgets, let
// the derived build() fill a new column, show it, then restore the focus. Widget pointers taken
// from an earlier build are invalid afterwards.
void TvRebuildingPage::rebuild() {
  if (!tvInWindow(*this)) return;
  // The tile that has the focus keeps it across the rebuild, by its place.
  const auto focused = focusedIndex(tiles_);
  // The pointers are cleared before the widgets are deleted, so tiles_ never refers to a dead
  // tile; the focus position had to be read before this.
  tiles_.clear();
  for (Gtk::Widget* child : holder_.get_children()) {
    holder_.remove(*child);
    // Removing a child just detaches it, so the old subtree is freed explicitly.
    delete child;
  }
  column_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  build(*column_);
  // With a maximum width the column sits inside a limiting frame; without one it goes straight
  // into the holder and can use the full width.
  if (maxWidth_) {
    auto* frame = Gtk::manage(new TvMaxWidthFrame(*maxWidth_));
    frame->add(*column_);
    holder_.pack_start(*frame, Gtk::PACK_EXPAND_WIDGET);
  } else {
    holder_.pack_start(*column_, Gtk::PACK_EXPAND_WIDGET);
  }
  // New GTK 3 widgets start hidden and a hidden widget cannot take the focus, so showing comes
  // before refocus().
  scroll_.show_all();
  refocus(tiles_, focused);
}

// ---- TvSettingsScreen ----

TvSettingsScreen::TvSettingsScreen(state::ProviderContainer& container, TvNavigation navigation)
    : TvRebuildingPage(std::move(navigation), kMaxListWidth), container_(container) {
  set_name("TvSettingsScreen");
  // One callback serves all the providers below: a change in any of them redraws the full list, so
  // build() needs no update path for single tiles.
  const auto changed = [this](const auto*, const auto&) { rebuild(); };
  state_.own(container_.listen(autoConnectOnLaunchProvider, changed));
  state_.own(container_.listen(autoFailoverEnabledProvider, changed));
  state_.own(container_.listen(routingProfileProvider, changed));
  state_.own(container_.listen(coreTweaksProvider, changed));
  state_.own(container_.listen(themeModeProvider, changed));
  state_.own(container_.listen(localeSettingProvider, changed));
  state_.own(container_.listen(sessionProvider, changed));
  rebuild();
}

// Reads the providers afresh on every call and lays out the connection, blocking and app sections,
// then the account or guest section if the session calls for one. The tiles do not update each
// other; a stored change comes back through the listeners.
void TvSettingsScreen::build(Gtk::Box& column) {
  const auto& t = tvTextsOf(*this);
  // The path is moved into the returned closure because the closure outlives this call. Whether a
  // push callback exists is checked when the tile is pressed.
  const auto push = [this](std::string path) {
    return [this, path = std::move(path)] {
      if (navigation_.push) navigation_.push(path);
    };
  };
  // Tiles are handed to keep() in the order they appear, which is the order the saved focus
  // position counts in. Headers and notes are packed directly and so do not shift that count.
  const auto add = [&](TvFocusButton* tile, int after = 8) {
    tile->set_margin_bottom(after);
    column.pack_start(*tile, Gtk::PACK_SHRINK);
    keep(tile);
  };
  column.pack_start(*Gtk::manage(new TvHeader(tvString(t.settings))), Gtk::PACK_SHRINK);

  column.pack_start(*Gtk::manage(new TvSectionLabel(tvString(t.connection))), Gtk::PACK_SHRINK);
  add(Gtk::manage(new TvSwitchTile({.title = tvString(t.autoConnect),
                                    .subtitle = tvString(t.autoConnectSubtitle),
                                    .value = valueOr(container_.read(autoConnectOnLaunchProvider), false),
                                    .onChanged = [this](bool v) {
                                      auto storing = container_.read(autoConnectOnLaunchProvider.notifier())->setBoolSetting(v);
                                      // The write is detached, so the key press does not wait for
                                      // storage; the label names the operation for bestEffort.
                                      bestEffort("tv", "store auto-connect", storing).detach();
                                    },
                                    .autofocus = true})));
  add(Gtk::manage(new TvSwitchTile({.title = tvString(t.autoFailover),
                                    .subtitle = tvString(t.autoFailoverSubtitle),
                                    .value = valueOr(container_.read(autoFailoverEnabledProvider), false),
                                    .onChanged = [this](bool v) {
                                      auto storing = container_.read(autoFailoverEnabledProvider.notifier())->setBoolSetting(v);
                                      bestEffort("tv", "store auto-failover", storing).detach();
                                    }})));
  add(Gtk::manage(new TvNavTile(tvString(t.appsAndVpn), tvAppsSummary(kitAppL(*this), container_.read(routingProfileProvider)),
                                push("/settings/apps"))));

  column.pack_start(*Gtk::manage(new TvSectionLabel(tvString(t.gettingPastBlocking))), Gtk::PACK_SHRINK);
  const CoreTweaks tweaks = container_.read(coreTweaksProvider);
  add(Gtk::manage(new TvSwitchTile({.title = tvString(t.fragmentation),
                                    .subtitle = tvString(t.fragmentationSubtitle),
                                    .value = tweaks.fragmentEnabled,
                                    .onChanged = [this](bool v) {
                                      // The notifier stores the whole CoreTweaks value, so the
                                      // change starts from the present one and replaces a single
                                      // field. Reusing the copy read during build() could write
                                      // back older values of the other fields.
                                      auto next = container_.read(coreTweaksProvider);
                                      next.fragmentEnabled = v;
                                      auto storing = container_.read(coreTweaksProvider.notifier())->setCoreTweaks(next);
                                      bestEffort("tv", "store fragmentation", storing).detach();
                                    }})));
  add(Gtk::manage(new TvSwitchTile({.title = tvString(t.mux),
                                    .subtitle = tvString(t.muxSubtitle),
                                    .value = tweaks.muxEnabled,
                                    .onChanged = [this](bool v) {
                                      auto next = container_.read(coreTweaksProvider);
                                      next.muxEnabled = v;
                                      auto storing = container_.read(coreTweaksProvider.notifier())->setCoreTweaks(next);
                                      bestEffort("tv", "store multiplexing", storing).detach();
                                    }})));
  auto* note = wrapped(tvString(t.nextConnectNote), {.size = 15, .colour = &AppPalette::textMuted});
  note->set_margin_start(4);
  note->set_margin_top(4);
  column.pack_start(*note, Gtk::PACK_SHRINK);

  column.pack_start(*Gtk::manage(new TvSectionLabel(tvString(t.app))), Gtk::PACK_SHRINK);
  const auto theme = container_.read(themeModeProvider);
  // Until the stored theme is available the row names the system theme, the same fallback
  // TvThemeScreen uses, so the list and the choice page agree.
  const ThemeMode mode = theme.hasValue() ? theme.value() : ThemeMode::system;
  add(Gtk::manage(new TvNavTile(tvString(t.theme),
                                tvString(mode == ThemeMode::light  ? t.themeLight
                                    : mode == ThemeMode::dark ? t.themeDark
                                                              : t.themeSystem),
                                push("/settings/theme"))));
  const auto locale = container_.read(localeSettingProvider);
  const std::optional<std::string> code = locale.hasValue() ? locale.value() : std::nullopt;
  // An empty optional equals neither code, so no stored language, a value still loading and a code
  // other than these two all show the system label. The two language names are written in their
  // own language and stay the same in every translation.
  add(Gtk::manage(new TvNavTile(tvString(t.language),
                                code == "ru"   ? std::string("Русский")
                                : code == "en" ? std::string("English")
                                               : tvString(t.languageSystem),
                                push("/settings/language"))));
  add(Gtk::manage(new TvAppVersionRow(container_.read(packageInfoProvider), push("/update"))));

  const auto session = container_.read(sessionProvider);
  // Without a session value it is unknown whether to offer sign-out or sign-in, so the list ends
  // after the app section. The session listener rebuilds the page once that changes.
  if (!session.hasValue()) return;
  // The pointer refers into the local session value, so it is valid during this call but must not
  // be captured by a tile's callback. A session that is neither signed in nor guest adds no
  // section.
  if (const auto* in = session.value().as<SignedInAuthState>()) {
    column.pack_start(*Gtk::manage(new TvSectionLabel(tvString(t.account))), Gtk::PACK_SHRINK);
    add(Gtk::manage(new TvActionTile(tvString(t.signOut), in->user.email, "logout",
                                     [this] {
                                       confirmTvSignOut(*this, container_, state_.aliveHandle()).detach();
                                     },
                                     true)));
  } else if (session.value().is<GuestAuthState>()) {
    column.pack_start(*Gtk::manage(new TvSectionLabel(tvString(t.guestMode))), Gtk::PACK_SHRINK);
    add(Gtk::manage(new TvNavTile(tvString(t.signInOrCreate), tvString(t.signInOrCreateSubtitle), push("/tv-login"))));
    add(Gtk::manage(new TvActionTile(tvString(t.leaveGuestMode), tvString(t.guestSubtitle), "logout",
                                     [this] { bestEffort("tv", "leave guest mode", confirmLeaveGuestMode(*this, container_)).detach(); },
                                     true)));
  }
}

// ---- theme and language ----

TvChoiceScreen::TvChoiceScreen(TvNavigation navigation) : navigation_(std::move(navigation)) {
  add_events(Gdk::KEY_PRESS_MASK);
  // Without a visible window the event box receives events but paints no background of its own
  // over what lies behind it.
  set_visible_window(false);
  set_vexpand(true);
  set_hexpand(true);
  // Texts follow the table of the window the page lands in.
  state_.own(signal_hierarchy_changed().connect([this](Gtk::Widget*) { refresh(true); }));
}

TvChoiceScreen::~TvChoiceScreen() { state_.release(); }

bool TvChoiceScreen::on_key_press_event(GdkEventKey* event) {
  if (isBackKey(event)) {
    if (navigation_.pop) navigation_.pop();
    return true;
  }
  return Gtk::EventBox::on_key_press_event(event);
}

// Swaps the choice page for a new one when the value from current() differs from the one last
// drawn. Passing true skips that comparison, which a move to another window needs: the value is
// the same there but the texts may differ.
void TvChoiceScreen::refresh(bool always) {
  if (!tvInWindow(*this)) return;
  // Saves needless redraws: when the theme goes from loading to a stored system mode, current()
  // gives the same string both times and the page stays as it is.
  if (!always && current() == shown_) return;
  const auto focused = focusedIndex(tiles_);
  shown_ = current();
  tiles_.clear();
  if (page_ != nullptr) {
    remove();
    // The page was detached by remove() just above and is freed here; tiles_ was emptied first
    // because its pointers lead into this page.
    delete page_;
  }
  page_ = makePage();
  page_->set_vexpand(true);
  page_->set_hexpand(true);
  for (auto* tile : page_->tiles()) tiles_.push_back(tile);
  add(*page_);
  page_->show_all();
  refocus(tiles_, focused);
}

TvThemeScreen::TvThemeScreen(state::ProviderContainer& container, TvNavigation navigation)
    : TvChoiceScreen(std::move(navigation)), container_(container) {
  set_name("TvThemeScreen");
  state_.own(container_.listen(themeModeProvider, [this](const auto*, const auto&) { refresh(); }));
  // Called from the derived constructor because current() and makePage() are virtual and resolve
  // to this class only from here on.
  refresh(true);
}

// Turns the mode into a string so that the base class can compare themes and languages alike. No
// loaded value counts as the system mode, matching what makePage() marks as chosen.
std::string TvThemeScreen::current() const {
  const auto theme = container_.read(themeModeProvider);
  return std::to_string(static_cast<int>(theme.hasValue() ? theme.value() : ThemeMode::system));
}

TvChoicePage* TvThemeScreen::makePage() {
  const auto& t = tvTextsOf(*this);
  const auto theme = container_.read(themeModeProvider);
  const ThemeMode shownMode = theme.hasValue() ? theme.value() : ThemeMode::system;
  return Gtk::manage(new TvChoiceList<ThemeMode>(
      tvString(t.theme), shownMode,
      {{ThemeMode::system, tvString(t.themeSystem)}, {ThemeMode::light, tvString(t.themeLight)}, {ThemeMode::dark, tvString(t.themeDark)}},
      [this](const ThemeMode& mode) {
        // Choosing a row just starts the write. The mark moves when the provider reports the new
        // mode and refresh() finds that current() has changed.
        bestEffort("tv", "store the theme", container_.read(themeModeProvider.notifier())->setThemeMode(mode)).detach();
      }));
}

TvLanguageScreen::TvLanguageScreen(state::ProviderContainer& container, TvNavigation navigation)
    : TvChoiceScreen(std::move(navigation)), container_(container) {
  set_name("TvLanguageScreen");
  state_.own(container_.listen(localeSettingProvider, [this](const auto*, const auto&) { refresh(); }));
  refresh(true);
}

// Gives the stored code, or "system" when none is stored or loaded. That word is also the key of
// the first choice in makePage(), so the two must stay equal.
std::string TvLanguageScreen::current() const {
  const auto locale = container_.read(localeSettingProvider);
  return locale.hasValue() && locale.value() ? *locale.value() : std::string("system");
}

TvChoicePage* TvLanguageScreen::makePage() {
  const auto& t = tvTextsOf(*this);
  return Gtk::manage(new TvChoiceList<std::string>(
      tvString(t.language), current(), {{"system", tvString(t.languageSystem)}, {"ru", "Русский"}, {"en", "English"}},
      [this](const std::string& value) {
        std::optional<std::string> language;
        // Reverses the mapping in current(): "system" is stored as an empty optional, while "ru"
        // is stored as the code itself.
        if (value != "system") language = value;
        auto storing = container_.read(localeSettingProvider.notifier())->setLocale(language);
        bestEffort("tv", "store the language", storing).detach();
      }));
}

// ---- TvAppsScreen ----

TvAppsScreen::TvAppsScreen(state::ProviderContainer& container, TvNavigation navigation)
    : TvRebuildingPage(std::move(navigation), std::nullopt), container_(container) {
  set_name("TvAppsScreen");
  state_.own(container_.listen(routingProfileProvider, [this](const auto*, const auto&) { rebuild(); }));
  rebuild();
}

// Remembers the choice, stores it with the app ids already checked, and redraws. The flag is set
// before the write so that a rebuild caused by the profile listener already sees it. The explicit
// rebuild() is needed because the flag belongs to this screen and its change alone notifies
// nobody.
void TvAppsScreen::chooseMode(TvAppMode mode) {
  onlySelectedChosen_ = mode == TvAppMode::onlySelected;
  auto routing = container_.read(routingProfileProvider.notifier());
  lastWrite_ = routing->setTvAppMode(mode, tvAppIds(container_.read(routingProfileProvider)));
  bestEffort("tv", "store the per-app mode", *lastWrite_).detach();
  rebuild();
}

// Flips one id in the stored list and saves it under the mode now displayed, which takes the
// screen's own flag into account as well as the profile. There is no rebuild() here: the redraw
// comes from the profile listener.
void TvAppsScreen::toggleApp(const std::string& id) {
  const auto profile = container_.read(routingProfileProvider);
  const auto mode = displayedTvAppMode(profile, onlySelectedChosen_);
  auto routing = container_.read(routingProfileProvider.notifier());
  lastWrite_ = routing->setTvAppMode(mode, toggledTvApp(tvAppIds(profile), id));
  bestEffort("tv", "store the per-app list", *lastWrite_).detach();
}

// Puts the three modes on the left, with the system-apps switch when a selection applies, and the
// app list or its substitute on the right. Each early return leaves the right panel in a finished
// state: hint, error, spinner or empty result.
void TvAppsScreen::build(Gtk::Box& column) {
  const auto& t = tvTextsOf(*this);
  const auto profile = container_.read(routingProfileProvider);
  const auto mode = displayedTvAppMode(profile, onlySelectedChosen_);
  column.pack_start(*Gtk::manage(new TvHeader(tvString(t.appsAndVpn))), Gtk::PACK_SHRINK);

  auto* panels = Gtk::manage(new Gtk::Grid());
  auto* left = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* right = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  attachTvPanels(*panels, *left, *right);
  column.pack_start(*panels, Gtk::PACK_SHRINK);

  const std::pair<TvAppMode, std::pair<std::string_view, std::string_view>> modes[] = {
      {TvAppMode::all, {t.allThroughVpn, t.allSubtitle}},
      {TvAppMode::bypassSelected, {t.bypassTitle, t.bypassSubtitle}},
      {TvAppMode::onlySelected, {t.onlyTitle, t.onlySubtitle}},
  };
  for (const auto& [value, texts] : modes) {
    // The loop value is copied into the callback under its own name, since a structured binding
    // cannot be captured directly in C++17 and the callback outlives the loop.
    auto* tile = Gtk::manage(new TvRadioTile(tvString(texts.first), tvString(texts.second), value == mode,
                                             [this, value = value] { chooseMode(value); }, value == mode));
    tile->set_margin_bottom(8);
    left->pack_start(*tile, Gtk::PACK_SHRINK);
    keep(tile);
  }
  // The switch follows the three mode tiles, so it has focus index 3 and the apps start at 4.
  // Pressing it may replace the list with a spinner, yet index 3 still exists and the focus stays
  // on the switch.
  if (mode != TvAppMode::all) {
    auto* system = Gtk::manage(new TvSwitchTile({.title = tvString(t.showSystemApps),
                                                 .subtitle = tvString(t.showSystemAppsSubtitle),
                                                 .value = showSystemApps_,
                                                 .onChanged = [this](bool v) {
                                                   // The flag lives in this screen and is not stored,
                                                   // so no provider reports the change and the page has
                                                   // to redraw itself.
                                                   showSystemApps_ = v;
                                                   rebuild();
                                                 }}));
    left->pack_start(*system, Gtk::PACK_SHRINK);
    keep(system);
  }

  // Both fields describe what the right panel shows now, so they are reset before any of the early
  // returns below can leave an earlier build's state behind.
  panelMessage_.reset();
  warningShown_ = false;
  const auto message = [&](std::string_view text, PaletteColour colour = &AppPalette::textMuted) {
    auto* label = wrapped(tvString(text), {.size = 17, .colour = colour});
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_xalign(0.5);
    label->set_margin_top(24);
    right->pack_start(*label, Gtk::PACK_SHRINK);
  };
  if (mode == TvAppMode::all) {
    // No app list is shown in this mode, so the subscription is dropped. Its key is cleared too;
    // otherwise a return to a selecting mode would find the key unchanged and never subscribe
    // again.
    appsWatch_ = {};
    appsWatchFor_.reset();
    panelMessage_ = tvString(t.chooseModeHint);
    message(t.chooseModeHint);
    return;
  }
  const auto checked = tvAppIds(profile);
  // The warning depends on the checked ids alone and is added before the list is read, so it also
  // appears above a spinner or an error.
  if (mode == TvAppMode::onlySelected && checked.empty()) {
    warningShown_ = true;
    auto* warning = wrapped(tvString(t.checkOneAppWarning), {.size = 16, .weight = 600, .colour = &AppPalette::warning});
    warning->set_margin_bottom(12);
    right->pack_start(*warning, Gtk::PACK_SHRINK);
  }
  // Subscribes again just when the wanted list changes. An empty key differs from both true and
  // false, so the first pass always subscribes, while a later rebuild with the same flag keeps the
  // existing subscription.
  if (appsWatchFor_ != showSystemApps_) {
    appsWatchFor_ = showSystemApps_;
    appsWatch_ = container_.listen(installedAppsProvider(showSystemApps_), [this](const auto*, const auto&) {
      // The rebuild waits for the main loop to be idle because build() can replace or drop
      // appsWatch_, the very subscription whose callback is running here. The guard ties the
      // delayed call to state_, as the page may be closed in the meantime.
      Glib::signal_idle().connect_once(state_.guard([this] { rebuild(); }));
    });
  }
  const auto apps = container_.read(installedAppsProvider(showSystemApps_));
  // The value is tested before the error, so a list that is present is shown in any case; with
  // neither value nor error the list is still loading and gets the spinner.
  if (!apps.hasValue()) {
    if (apps.hasError()) {
      panelMessage_ = tvString(t.appsUnavailable);
      message(t.appsUnavailable);
    } else {
      auto* spinner = Gtk::manage(new Spinner(32, 3));
      spinner->set_halign(Gtk::ALIGN_CENTER);
      spinner->set_margin_top(24);
      right->pack_start(*spinner, Gtk::PACK_SHRINK);
    }
    return;
  }
  const auto rows = tvAppRows(checked, apps.value());
  if (rows.empty()) {
    panelMessage_ = tvString(t.nothingFound);
    message(t.nothingFound);
    return;
  }
  for (const auto& row : rows) {
    auto* tile = Gtk::manage(new TvSwitchTile({.title = row.name,
                                               .subtitle = row.id,
                                               .leading = appIcon(row.icon, get_scale_factor()),
                                               .value = row.checked,
                                               .onChanged = [this, id = row.id](bool) { toggleApp(id); }}));
    tile->set_margin_bottom(8);
    right->pack_start(*tile, Gtk::PACK_SHRINK);
    keep(tile);
  }
}

}  // namespace qv
