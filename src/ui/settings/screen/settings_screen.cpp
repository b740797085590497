/*
 * Builds the settings page as a scrolling column: an account card, then groups for the connection,
 * the app, documents and information about the program. State lives in the provider container, not
 * in the rows: the constructor listens to providers, a change queues one idle callback, and that
 * callback replaces the rows using fresh reads, sparing only a bug report row that is busy. Row
 * actions push a route, open a document or write a setting through its notifier, and a written
 * setting returns as another change. Nothing is built until the screen sits in a window.
 */
#include "ui/settings/screen/settings_screen.h"

#include <glibmm/main.h>
#include <gtkmm/drawingarea.h>

#include <numbers>

#include "auth/session/session_controller.h"
#include "desktop/crash/crash_reporting.h"
#include "desktop/notifications/notification_state.h"
#include "desktop/updater/update_check.h"
#include "features/account/profile/avatar_circle.h"
#include "features/diagnostics/report/save_report_controls.h"
#include "features/diagnostics/core_version/core_version.h"
#include "platform/async/launch.h"
#include "service/api/service_endpoint.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "shell/settings/locale_setting.h"
#include "shell/settings/package_info.h"
#include "shell/theme/theme_settings.h"
#include "ui/home/screen/home_screen.h"
#include "ui/kit/account_avatar_hero.h"
#include "ui/kit/badges.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/cards.h"
#include "ui/kit/fonts.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/links.h"
#include "ui/kit/settings_rows.h"
#include "ui/settings/screen/settings_screen_texts.h"

namespace qv {

namespace {

// These paths are appended to the site address as they are, so the leading slash is needed: no
// separator is added later.
constexpr const char* kPrivacyPolicyPath = "/docs/privacy-policy";
constexpr const char* kTermsPath = "/docs/offer-agreement";

// The conversion from string_view to std::string is explicit in C++, and the row options and
// labels here are given strings.
std::string str(std::string_view text) { return std::string(text); }

// The value when there is one. The container answers reads by value: keep the read in a named
// variable while the pointer is used.
template <class T>
const T* dataOf(const state::AsyncValue<T>& value) {
  // Null means there is no data to show, and callers then choose a default. The pointer refers to
  // the inside of the argument and is valid only as long as that object lives.
  return value.hasData() ? &value.value() : nullptr;
}
// Catches temporaries at compile time: dataOf(container_.read(x)) would return a pointer into a
// value destroyed at the end of the statement, so this deleted overload makes it an error.
template <class T>
const T* dataOf(const state::AsyncValue<T>&&) = delete;

// Stacks a caption over one card that holds the rows in the given order. The box is managed, so
// the container it is packed into takes over its lifetime.
Gtk::Widget* section(const std::string& caption, const std::vector<Gtk::Widget*>& rows) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* label = Gtk::manage(new SectionCaption(caption));
  label->set_margin_top(18);
  label->set_margin_bottom(8);
  box->pack_start(*label, Gtk::PACK_SHRINK);
  box->pack_start(*Gtk::manage(new SettingsCard(rows)), Gtk::PACK_SHRINK);
  return box;
}

}  // namespace

// Sets up the empty frame and the subscriptions but no rows. Those come from the first rebuild()
// after the screen is placed in a window.
SettingsScreen::SettingsScreen(state::ProviderContainer& container, Navigate push)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), container_(container), push_(std::move(push)) {
  set_name("SettingsScreen");
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  list_.set_margin_start(16);
  list_.set_margin_end(16);
  list_.set_margin_top(8);
  scroller_.add(list_);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  const auto watchAny = [this](const auto& provider) {
    // The new value is ignored on purpose, as rebuild() reads everything again. The returned
    // handle has to be kept in watches_, which the destructor clears to end the listening.
    watches_.push_back(container_.listen(provider, [this](const auto&) { scheduleRebuild(); }));
  };
  // These are the providers whose values the rows display. A row that starts to read another one
  // needs it added here, or it will show the old value until something else triggers a rebuild.
  // packageInfoProvider is read without being watched.
  watchAny(sessionProvider);
  watchAny(unreadNotificationCountProvider);
  watchAny(themeModeProvider);
  watchAny(localeSettingProvider);
  watchAny(crashReportingConsentProvider);
  watchAny(latestReleaseProvider);
  watchAny(coreVersionProvider);
  show_all_children();
}

SettingsScreen::~SettingsScreen() {
  // Listeners go before the container's values they follow.
  watches_.clear();
  // An idle callback may still be queued at this point. It holds a handle from alive_, sees that
  // it is no longer valid and returns before touching the destroyed screen.
  alive_.invalidate();
}

// Runs on removal from a window as well as on insertion. get_toplevel() returns the topmost
// ancestor even when that is no window, hence the second check. Changes missed while detached are
// picked up here, because insertion rebuilds from current values.
void SettingsScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The texts come from the interface language of the place the screen is shown in.
  if (get_toplevel() && get_toplevel()->get_is_toplevel()) rebuild();
}

// Merges bursts: if the session, the unread count and the theme change before the main loop is
// idle, the first call queues the callback, the other two return at once, and the page is built
// once.
void SettingsScreen::scheduleRebuild() {
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  // After the handler that changed a value has returned: the row that fired it is rebuilt too.
  Glib::signal_idle().connect_once([this, alive = alive_.handle()] {
    if (!alive) return;
    // Cleared before the rebuild, so that a change arriving while the rows are being built can
    // queue another pass.
    rebuildQueued_ = false;
    rebuild();
  });
}

void SettingsScreen::openDocument(const std::string& path) {
  // Only secure links leave the application; anything else is copied for the user instead.
  async::spawn(openHttpsLinkOrCopy(*this, accountSiteUrl() + path));
}

// Returns null when the session has no data or is neither signed in nor guest, and the page then
// has no account card. The session copy must stay a named local, because auth and the user read
// from it are references into it.
Gtk::Widget* SettingsScreen::accountHeader() {
  const auto session = container_.read(sessionProvider);
  if (!session.hasData()) return nullptr;
  const AuthState& auth = session.value();
  const SettingsScreenTexts& t = settingsScreenTexts.pick(appLOf(*this));
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->set_valign(Gtk::ALIGN_CENTER);
  PaletteLabel* title = nullptr;
  PaletteLabel* subtitle = nullptr;
  if (const auto* in = auth.as<SignedInAuthState>()) {
    row->pack_start(*Gtk::manage(new AccountAvatarHero(*Gtk::manage(new AvatarCircle(container_, in->user.username, 40, in->user.avatarUrl)))), Gtk::PACK_SHRINK);
    title = Gtk::manage(new PaletteLabel(in->user.username, {.size = 15, .weight = 600}));
    title->set_lines(2);
    title->set_line_wrap(true);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    subtitle = Gtk::manage(new PaletteLabel(str(t.balancePrefix) + formatRubles(in->user.balance),
                                            {.size = 12.5, .colour = &AppPalette::textMuted}));
  } else if (auth.as<GuestAuthState>()) {
    row->pack_start(*Gtk::manage(new AvatarCircle(container_, "", 40, std::nullopt)), Gtk::PACK_SHRINK);
    title = Gtk::manage(new PaletteLabel(str(t.guestTitle), {.size = 15, .weight = 600}));
    subtitle = Gtk::manage(new PaletteLabel(str(t.guestSubtitle), {.size = 12.5, .colour = &AppPalette::textMuted}));
  } else {
    return nullptr;
  }
  // Both labels are set by this point, since the branch that creates neither has already returned.
  for (auto* label : {title, subtitle}) {
    label->set_xalign(0);
    texts->pack_start(*label, Gtk::PACK_SHRINK);
  }
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  if (auth.as<SignedInAuthState>()) {
    const auto unread = container_.read(unreadNotificationCountProvider);
    // No data and a count of zero both leave the badge out. Guests never get here, as the count is
    // read only for a signed-in user.
    if (const int* count = dataOf(unread); count && *count > 0) {
      auto* badge = Gtk::manage(new CounterBadge(*count));
      badge->set_valign(Gtk::ALIGN_CENTER);
      badge->set_name("UnreadBadge");
      row->pack_start(*badge, Gtk::PACK_SHRINK);
    }
  }
  row->pack_start(*Gtk::manage(new IconGlyph("chevron_right", 20, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
  auto* card = Gtk::manage(new SurfaceCard(*row, {.tap = [this] { push_("/profile"); }, .radius = 20}));
  card->set_name("AccountHeader");
  return card;
}

// Produces one of two rows that open the same route: a highlighted update offer, or the plain row
// with version details.
Gtk::Widget* SettingsScreen::aboutRow() {
  const SettingsScreenTexts& t = settingsScreenTexts.pick(appLOf(*this));
  const auto check = container_.read(latestReleaseProvider);
  const UpdateCheckResult* result = dataOf(check);
  const auto open = [this] { push_("/update"); };
  // Both conditions are needed: a check that reports an update but carries no release falls
  // through to the plain row, as does one that has no data.
  if (result && result->hasUpdate && result->release) {
    const PaletteTextStyle bold{.size = 13.5, .weight = 700, .colour = &AppPalette::inverseFill};
    auto* action = Gtk::manage(new PaletteLabel(str(t.updateAction), bold));
    auto* row = Gtk::manage(new SettingsNavRow({.icon = "update", .title = str(t.updateAvailable), .tap = open,
                                                .trailing = action, .iconColour = PaletteColour(&AppPalette::inverseFill),
                                                .titleStyle = bold}));
    row->set_name("AboutRowUpdate");
    return row;
  }
  std::optional<std::string> subtitle;
  const auto core = container_.read(coreVersionProvider);
  if (const auto* info = dataOf(core); info && info->version) subtitle = "xray " + *info->version;
  Gtk::Widget* trailing = nullptr;
  const PackageInfo package = container_.read(packageInfoProvider);
  // Version 1.4.0 with build 27 gives "v1.4.0+27", and an empty build number gives "v1.4.0". With
  // no version the row has no trailing label, even if a build number exists.
  if (!package.version.empty()) {
    std::string text = "v" + package.version;
    if (!package.buildNumber.empty()) text += "+" + package.buildNumber;
    auto* label = Gtk::manage(new PaletteLabel(text, {.size = 11.5, .weight = 500, .letterSpacing = 1.2,
                                                      .colour = &AppPalette::textMuted,
                                                      .family = std::string("JetBrainsMono")}));
    label->set_name("AppVersion");
    trailing = label;
  }
  auto* row = Gtk::manage(new SettingsNavRow({.icon = "info", .title = "Quorvane", .subtitle = subtitle, .tap = open,
                                              .trailing = trailing,
                                              .titleStyle = PaletteTextStyle{.size = 13.5, .weight = 500}}));
  row->set_name("AboutRow");
  return row;
}

// Replaces the whole column from current provider values. The order matters: rescue the bug report
// row, empty the list, then pack the new groups from top to bottom.
void SettingsScreen::rebuild() {
  // A queued callback can arrive after the screen has left its window. Skipping is enough, because
  // on_hierarchy_changed() rebuilds when it is placed in one again.
  if (!get_toplevel() || !get_toplevel()->get_is_toplevel()) return;
  ++builds_;
  // The bug report row outlives the lists while it collects: a rebuild must not end its work
  // or let a second report start. It is taken out before its card goes.
  if (bugReport_ && bugReport_->get_parent()) bugReport_->get_parent()->remove(*bugReport_);
  // An idle row is replaced by a new one, while a busy row stays the same object and is packed
  // again below. This member owns it, unlike the managed rows around it.
  if (!bugReport_ || !bugReport_->busy()) bugReport_ = std::make_unique<BugReportRow>(container_, *this);
  // The other rows are managed: taken out of the list, they are gone.
  for (Gtk::Widget* child : list_.get_children()) list_.remove(*child);
  const SettingsScreenTexts& t = settingsScreenTexts.pick(appLOf(*this));
  // The route is moved into the tap handler, so the row keeps its own copy after this helper and
  // its arguments are gone. Only the screen itself is captured by pointer.
  const auto nav = [this](std::string icon, std::string_view title, std::optional<std::string_view> subtitle,
                          std::string route) -> Gtk::Widget* {
    return Gtk::manage(new SettingsNavRow({.icon = std::move(icon), .title = str(title),
                                           .subtitle = subtitle ? std::optional<std::string>(str(*subtitle)) : std::nullopt,
                                           .tap = [this, route = std::move(route)] { push_(route); }}));
  };

  auto* title = Gtk::manage(new PaletteLabel(str(t.title), {.size = 28, .weight = 700}));
  title->set_xalign(0);
  title->set_margin_bottom(12);
  list_.pack_start(*title, Gtk::PACK_SHRINK);
  if (Gtk::Widget* header = accountHeader()) list_.pack_start(*header, Gtk::PACK_SHRINK);

  list_.pack_start(*section(str(t.connection),
                            {nav("alt_route", t.routing, t.routingSubtitle, "/settings/routing"),
                             nav("tune", t.advanced, t.advancedSubtitle, "/settings/advanced"),
                             nav("swap_horiz", t.localProxy, t.localProxySubtitle, "/settings/proxy")}),
                   Gtk::PACK_SHRINK);

  const auto themeValue = container_.read(themeModeProvider);
  // With no stored value to show yet, the choice falls back to the system theme.
  const auto* mode = dataOf(themeValue);
  auto* theme = Gtk::manage(new ChoiceRow<ThemeMode>(
      {.icon = "palette",
       .title = str(t.theme),
       .current = mode ? *mode : ThemeMode::system,
       .options = {{str(t.themeSystem), ThemeMode::system}, {str(t.themeLight), ThemeMode::light},
                   {str(t.themeDark), ThemeMode::dark}},
       .onChanged = [this](const ThemeMode& chosen) {
         async::spawn(container_.read(themeModeProvider.notifier())->setThemeMode(chosen));
       }}));
  theme->set_name("ThemeRow");
  const auto localeValue = container_.read(localeSettingProvider);
  // Two levels can be empty here: the pointer when there is no data, and the optional inside it
  // when no language was chosen. Both are shown as "system".
  const auto* stored = dataOf(localeValue);
  auto* language = Gtk::manage(new ChoiceRow<std::string>(
      {.icon = "translate",
       .title = str(t.language),
       .current = stored && *stored ? **stored : std::string("system"),
       .options = {{str(t.languageSystem), "system"}, {"Русский", "ru"}, {"English", "en"}},
       .onChanged = [this](const std::string& chosen) {
         std::optional<std::string> language;
         // The reverse of the mapping above: "system" is only a key of this row and is stored as
         // an empty optional, while "ru" and "en" are stored as they are.
         if (chosen != "system") language = chosen;
         async::spawn(container_.read(localeSettingProvider.notifier())->setLocale(language));
       }}));
  language->set_name("LanguageRow");
  const auto consentValue = container_.read(crashReportingConsentProvider);
  // The switch is on only for a consent that was read and is true, so missing data appears as off.
  const auto* consent = dataOf(consentValue);
  auto* crash = Gtk::manage(new IconSwitchRow({.icon = "insights",
                                               .title = str(t.crashReporting),
                                               .subtitle = str(t.crashReportingSubtitle),
                                               .value = consent && *consent,
                                               .onChanged = [this](bool on) {
                                                 async::spawn(container_.read(crashReportingConsentProvider.notifier())
                                                                  ->setCrashReportingConsent(on));
                                               }}));
  crash->set_name("CrashRow");
  list_.pack_start(*section(str(t.app), {nav("computer", t.behaviour, std::nullopt, "/settings/system"), theme, language, crash}),
                   Gtk::PACK_SHRINK);

  const auto doc = [this](std::string icon, std::string_view title, std::string path) -> Gtk::Widget* {
    return Gtk::manage(new SettingsNavRow({.icon = std::move(icon), .title = str(title),
                                           .tap = [this, path = std::move(path)] { openDocument(path); }}));
  };
  list_.pack_start(*section(str(t.documents), {doc("privacy_tip", t.privacyPolicy, kPrivacyPolicyPath),
                                               doc("gavel", t.terms, kTermsPath)}),
                   Gtk::PACK_SHRINK);

  // The bug report row is passed as a plain pointer to the object the screen owns. The next
  // rebuild has to detach it before this card is removed.
  list_.pack_start(*section(str(t.about), {aboutRow(), nav("network_check", t.connectionCheck, std::nullopt, "/support/self-test"),
                                           bugReport_.get(), nav("terminal", t.technicalLog, std::nullopt, "/debug/logs")}),
                   Gtk::PACK_SHRINK);

  auto* bottom = Gtk::manage(new Gtk::Box());
  // Adds empty space below the last card so the list can scroll past its end. A width of -1 sets
  // no minimum, and the cast drops any fraction of the height.
  bottom->set_size_request(-1, static_cast<int>(tabScrollBottomPadding(*this)));
  list_.pack_start(*bottom, Gtk::PACK_SHRINK);
  // New GTK 3 widgets start hidden, and the constructor's show call ran before these rows existed.
  list_.show_all();
}

}  // namespace qv
