#pragma once
// The application's single root element: the router bound to the window, the theme with its
// mode and variants, the language, and the application-wide wrappers around the routed view.
//
//   auto* root = buildRootApplication(container);   // after the container is built
//   window.add(*Gtk::manage(root));
//
// The root must go before the container does: its pages read the container.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/bin.h>

#include "platform/anim/animation_controller.h"
#include "platform/async/subscription.h"
#include "platform/router/router.h"
#include "platform/state/state.h"
#include "shell/app/self_test_action.h"
#include "shell/theme/app_theme.h"
#include "shell/theme/theme_settings.h"
#include "ui/kit/frames.h"
#include "ui/kit/overlay_host.h"

namespace qv {

class HistoryShortcuts;

// The application-level hosts of other areas (tray and close prompt, realtime notifications,
// payment, share and guest links). Each wraps the child it is given and returns the wrapper;
// an area that has not bound its host leaves the child as it is.
struct RootHosts {
  using Wrap = std::function<Gtk::Widget*(Gtk::Widget& child, router::Router& router)>;
  Wrap desktopShellHost;
  Wrap notificationHost;
  Wrap paymentLinkHost;
  Wrap shareLinkHost;
  Wrap guestLinkHost;
};
extern const state::Provider<RootHosts> rootHostsProvider;

// Whether the system asks for dark surfaces; the root follows its changes.
using SystemPrefersDark = std::function<bool()>;
bool desktopPrefersDark();
extern const state::Provider<std::function<bool()>> systemPrefersDarkProvider;

// The theme mode applied to the system's preference.
Brightness effectiveBrightness(ThemeMode mode, bool systemPrefersDark);
// The theme of a brightness in its variant: reduced motion, else TV, else the base theme.
AppTheme themeVariant(Brightness brightness, bool reduceMotion, bool isTv);
// The locale's language ("en" or "ru") decides the flag formatters read.
bool isEnglishLocale(const std::string& language);

class RootApp : public Gtk::Bin {
 public:
  static constexpr const char* kTitle = "Quorvane";
  static constexpr std::chrono::milliseconds kThemeChangeDuration{200};

  explicit RootApp(state::ProviderContainer& container);
  ~RootApp() override;

  router::Router& router() { return *router_; }
  const AppTheme& theme() const { return theme_; }
  // The language in effect, "en" or "ru".
  const std::string& language() const { return language_; }
  bool reduceMotion() const { return reduceMotion_; }
  OverlayHost& overlay() { return overlay_; }
  // Re-reads theme mode, reduced motion and language and applies what changed.
  void refresh();

 private:
  void applyTheme(bool animate);
  void applyLanguage();
  void paintPalette(const AppPalette& palette);
  // The page background under everything: the host view paints its own colour beneath the
  // root, and pages without a surface of their own must show the theme's.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  state::ProviderContainer& container_;
  std::shared_ptr<router::Router> router_;
  ReduceMotionScope reduceScope_;
  WindowTickerGate tickerGate_;
  std::unique_ptr<SelfTestActionScope> selfTest_;
  OverlayHost overlay_;
  HistoryShortcuts* shortcuts_ = nullptr;
  AppTheme theme_;
  std::optional<AppPalette> paintedPalette_;
  std::unique_ptr<anim::AnimationController> themeChange_;
  AppPalette changeFrom_;
  std::string language_;
  bool reduceMotion_ = false;
  bool applied_ = false;
  std::vector<async::Subscription> subscriptions_;
  std::vector<sigc::connection> settingsWatch_;
};

// What start-up shows in the window: the root of the container.
Gtk::Widget* buildRootApplication(state::ProviderContainer& container);

}  // namespace qv
