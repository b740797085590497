#pragma once
// The television's parts of the updater: the "App version" row of the settings list, the
// home's update banner, the pill action button and the update screen at "/update".

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>

#include "desktop/updater/release/app_release.h"
#include "desktop/updater/update_install.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "shell/settings/package_info.h"
#include "ui/kit/screen_state.h"
#include "ui/kit/spinner.h"
#include "ui/kit/tv/tv_controls.h"
#include "ui/tv/tv_home_screen.h"

namespace qv {

// "Quorvane 1.4.2 (57)", without the build when it is empty; none without a version.
std::optional<std::string> tvAppVersionText(const PackageInfo& package);

class TvAppVersionRow : public TvNavTile {
 public:
  TvAppVersionRow(const PackageInfo& package, std::function<void()> onTap);
};

// The banner's subtitle: the download's percent while downloading with a known total, else
// "Version … is ready to install".
std::string tvHomeBannerSubtitle(const AppL& texts, const AppRelease& release, const UpdateInstallState& install);

// Under the TV home's status panel while the check found an update; no dismissal.
class TvHomeUpdateBanner : public Gtk::Box {
 public:
  TvHomeUpdateBanner(state::ProviderContainer& container, std::function<void()> open);
  ~TvHomeUpdateBanner() override;
  TvFocusButton* tile() const { return tile_; }
  std::string subtitle() const;

 private:
  void rebuild();
  state::ProviderContainer& container_;
  std::function<void()> open_;
  ScreenState state_{*this};
  TvFocusButton* tile_ = nullptr;
  PaletteLabel* subtitle_ = nullptr;
  std::string shownKey_;
};

struct TvActionButtonSpec {
  std::string label;
  std::string icon;
  std::function<void()> onPress;  // none: presses do nothing
  bool primary = false;
  bool busy = false;  // a spinner in place of the icon
  bool autofocus = false;
  std::string focusName;  // the focus node's label, as the widget's name
};

// A pill with an icon (or a spinner while busy) and a bold label.
class TvActionButton : public TvFocusButton {
 public:
  explicit TvActionButton(TvActionButtonSpec spec);
  const TvActionButtonSpec& spec() const { return spec_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  TvActionButtonSpec spec_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
};

// The two focus nodes of the update screen.
struct TvUpdateFocus {
  std::string primary;   // the main action button
  std::string settings;  // "Open settings"
};
TvUpdateFocus initTvUpdateFocus();

class TvUpdateScreen : public TvScaffold {
 public:
  enum class Body { none, checkFailed, checking, upToDate, update };
  TvUpdateScreen(state::ProviderContainer& container, TvNavigation navigation);
  ~TvUpdateScreen() override;
  Body body() const { return body_; }
  // The focusable element named by a focus node, when it is shown.
  TvFocusButton* focusNode(const std::string& name) const;
  std::optional<std::string> downloadLine() const;
  bool settingsOpenFailed() const { return settingsOpenFailed_; }
  // When the application comes back while an install waits for the permission: asks the
  // installer whether it may install now, and starts the install again when it may.
  void retryInstallOnResume();

 protected:
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  void rebuild();
  Gtk::Widget* statusBody(Body body, const UpdateCheckResult* result, bool reloading);
  Gtk::Widget* updateBody(const UpdateCheckResult& result);
  Gtk::Widget* actionBlock(const AppRelease& release);
  void openInstallSettings();

  state::ProviderContainer& container_;
  TvNavigation navigation_;
  TvUpdateFocus focus_ = initTvUpdateFocus();
  ScreenState state_{*this};
  Gtk::Box slot_{Gtk::ORIENTATION_VERTICAL, 0};
  Body body_ = Body::none;
  bool settingsOpenFailed_ = false;
  std::optional<UpdateInstallPhase> lastPhase_;
  PaletteLabel* downloadLine_ = nullptr;
  std::string shownKey_;
};

}  // namespace qv
