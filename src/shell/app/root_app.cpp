/*
 * Builds the application's root widget and keeps its theme, language and motion setting in step
 * with the container and the desktop. The constructor applies language and theme first, then
 * fetches the router and wraps its view, layer by layer, before it starts listening. Later changes
 * of the settings meet in refresh(), which reads everything again and lets applyTheme and
 * applyLanguage drop what has not changed. A palette change runs as a short fade, and
 * paintedPalette_ remembers what is on screen at each step.
 */
#include "shell/app/root_app.h"

#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include "shell/app/tab_shell.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/nav/history_shortcuts.h"
#include "shell/routes/desktop_router.h"
#include "shell/settings/package_info.h"
#include "shell/settings/locale_setting.h"
#include "ui/kit/motion.h"

namespace qv {

bool desktopPrefersDark() {
  auto settings = Gtk::Settings::get_default();
  if (!settings) return false;
  if (settings->property_gtk_application_prefer_dark_theme().get_value()) return true;
  const Glib::ustring name = settings->property_gtk_theme_name().get_value();
  const std::string theme = name.lowercase();
  // The name is lowercased by now, so "Adwaita-dark" and "Adwaita:dark" both count as dark, while
  // "Darkness" does not.
  return theme.size() >= 5 && (theme.ends_with("-dark") || theme.ends_with(":dark"));
}

Brightness effectiveBrightness(ThemeMode mode, bool systemPrefersDark) {
  switch (mode) {
    case ThemeMode::light: return Brightness::light;
    case ThemeMode::dark: return Brightness::dark;
    case ThemeMode::system: break;
  }
  return systemPrefersDark ? Brightness::dark : Brightness::light;
}

AppTheme themeVariant(Brightness brightness, bool reduceMotion, bool isTv) {
  const AppTheme& base = brightness == Brightness::light ? lightTheme() : darkTheme();
  return withPageTransition(base, pageTransitionFor(TargetPlatform::linuxDesktop, isTv, reduceMotion));
}

bool isEnglishLocale(const std::string& language) { return language == "en"; }

RootApp::RootApp(state::ProviderContainer& container) : container_(container) {
  set_name("RootApp");
  const bool isTv = container_.read(isTvProvider);
  // The tab shell's builder is installed only while no router exists yet, so it is in place when
  // the router is first read below. A router already in the container keeps the builder it has.
  if (!isTv && !container_.exists(routerProvider)) {
    container_.read(tabShellBuilderProvider.notifier())->setState([&container](router::ShellState& shell) {
      return static_cast<Gtk::Widget*>(new TabShell(container, shell));
    });
  }

  // The flag and the tables are in place before anything below is built.
  applyLanguage();
  // applyTheme takes reduced motion from this field, not from the provider, so the field is set
  // first, here and in refresh().
  reduceMotion_ = container_.read(reduceMotionProvider);
  applyTheme(false);

  router_ = isTv ? container_.read(tvRouterProvider) : container_.read(routerProvider);

  Gtk::Widget* routed = &router_->view();
  if (!isTv) {
    shortcuts_ = Gtk::manage(new HistoryShortcuts(container_.read(navigationHistoryProvider), *routed));
    routed = shortcuts_;
  }
  overlay_.setView(*routed);
  Gtk::Widget* chain = &overlay_;
  const RootHosts hosts = container_.read(rootHostsProvider);
  if (!isTv) {
    // The self-test callback holds the router weakly: it does not prolong the router's life, and a
    // call after the router is gone does nothing.
    auto weak = std::weak_ptr<router::Router>(router_);
    selfTest_ = std::make_unique<SelfTestActionScope>(container_, [weak](const std::string& location) {
      if (auto r = weak.lock()) r->push(location);
    });
    selfTest_->add(*chain);
    chain = selfTest_.get();
    // Each bound host wraps the result of the one before, so the guest link host sits innermost
    // and the notification host outermost of the four. An unbound host is skipped and the chain
    // stays as it was.
    for (const auto* wrap : {&hosts.guestLinkHost, &hosts.shareLinkHost, &hosts.paymentLinkHost,
                             &hosts.notificationHost}) {
      if (*wrap) chain = (*wrap)(*chain, *router_);
    }
  }
  if (hosts.desktopShellHost) chain = hosts.desktopShellHost(*chain, *router_);
  tickerGate_.add(*chain);
  reduceScope_.add(tickerGate_);
  reduceScope_.setReduceMotion(reduceMotion_);
  add(reduceScope_);
  show_all();

  // The delivered value is ignored because refresh() reads every setting itself, so one callback
  // serves all three providers.
  const auto again = [this](const auto&) { refresh(); };
  subscriptions_.push_back(container_.listen(themeModeProvider, again));
  subscriptions_.push_back(container_.listen(reduceMotionProvider, again));
  subscriptions_.push_back(container_.listen(localeSettingProvider, again));
  // The gate takes the current visibility before listening, so a root built while the window is
  // hidden starts with its tickers off.
  tickerGate_.setEnabled(windowVisibleNotifier().value());
  subscriptions_.push_back(windowVisibleNotifier().listen([this](bool visible) { tickerGate_.setEnabled(visible); }));
  if (auto settings = Gtk::Settings::get_default()) {
    settingsWatch_.push_back(
        settings->property_gtk_application_prefer_dark_theme().signal_changed().connect([this] { refresh(); }));
    settingsWatch_.push_back(settings->property_gtk_theme_name().signal_changed().connect([this] { refresh(); }));
  }
  // The root has no window while it is being built, so the title is set once it is placed in one.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) window->set_title(kTitle);
  });
}

RootApp::~RootApp() {
  // These callbacks and the running fade all refer to this widget, so they are stopped before its
  // members go.
  for (auto& s : subscriptions_) s.cancel();
  for (auto& c : settingsWatch_) c.disconnect();
  themeChange_.reset();
  // The router outlives this widget in the container; its view must not keep a dead parent.
  if (auto* parent = router_->view().get_parent()) parent->remove(router_->view());
}

void RootApp::refresh() {
  const bool reduce = container_.read(reduceMotionProvider);
  if (reduce != reduceMotion_) {
    reduceMotion_ = reduce;
    reduceScope_.setReduceMotion(reduce);
  }
  applyTheme(true);
  applyLanguage();
}

void RootApp::applyLanguage() {
  const auto& stored = container_.read(localeSettingProvider);
  // A setting that is still loading or failed to load counts as unset, and the system's preferred
  // locales decide.
  const std::optional<std::string> setting = stored.hasValue() && !stored.hasError() ? stored.value() : std::nullopt;
  const std::string language = resolveAppLocale(setting, systemPreferredLocales());
  setUiIsEnglish(isEnglishLocale(language));
  // The formatters' flag is set on every call, but the tables are loaded only for a new language.
  // language_ starts empty, so the first call gets past this check.
  if (language == language_) return;
  language_ = language;
  setAppLScope(*this, loadAppL(language_));
}

void RootApp::applyTheme(bool animate) {
  const auto& stored = container_.read(themeModeProvider);
  const ThemeMode mode = stored.hasValue() && !stored.hasError() ? stored.value() : ThemeMode::system;
  const bool isTv = container_.read(isTvProvider);
  AppTheme next = themeVariant(effectiveBrightness(mode, container_.read(systemPrefersDarkProvider)()), reduceMotion_,
                               isTv);
  if (applied_ && next == theme_) return;
  // A change arriving mid-fade starts from the blended palette on screen, so the colours do not
  // jump. On the first call nothing is painted yet, so from equals the target and the theme is
  // applied at once.
  const AppPalette from = paintedPalette_.value_or(next.palette);
  theme_ = std::move(next);
  applied_ = true;
  setPaletteScope(*this, theme_.palette);
  // Ends the previous fade before anything is painted, so it cannot paint over the new theme.
  themeChange_.reset();
  // With reduced motion the change is instant both ways.
  if (!animate || reduceMotion_ || from == theme_.palette) {
    paintPalette(theme_.palette);
    return;
  }
  changeFrom_ = from;
  themeChange_ = std::make_unique<anim::AnimationController>(
      *this, anim::AnimationController::Options{.duration = kThemeChangeDuration});
  themeChange_->signalValueChanged().connect([this] {
    const double t = themeChange_->value();
    // The last step passes the exact palette rather than a blend, so paintPalette finds it equal
    // to theme_.palette and applies theme_ itself.
    paintPalette(t >= 1.0 ? theme_.palette : lerpPalette(changeFrom_, theme_.palette, t));
  });
  themeChange_->forward(0.0);
}

void RootApp::paintPalette(const AppPalette& palette) {
  paintedPalette_ = palette;
  if (palette == theme_.palette) {
    applyAppTheme(theme_);
  } else {
    // A blended palette needs a theme built for it; the page transition is carried over so that
    // the motion variant holds during the fade.
    applyAppTheme(withPageTransition(buildAppTheme(palette, theme_.brightness), theme_.pageTransition));
  }
  setPaletteScope(*this, palette);
  queue_draw();
}

bool RootApp::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Uses the painted palette rather than the target, so the background fades together with the
  // rest.
  setSourceArgb(cr, paintedPalette_.value_or(theme_.palette).background);
  cr->paint();
  return Gtk::Bin::on_draw(cr);
}

Gtk::Widget* buildRootApplication(state::ProviderContainer& container) { return new RootApp(container); }

const state::Provider<RootHosts> rootHostsProvider = state::provider([](state::Ref&) { return RootHosts{}; });

// The provider holds a function, not a bool, so each applyTheme call asks the desktop again
// instead of using a cached answer.
const state::Provider<std::function<bool()>> systemPrefersDarkProvider =
    state::provider([](state::Ref&) { return SystemPrefersDark(desktopPrefersDark); });

}  // namespace qv
