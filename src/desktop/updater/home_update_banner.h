#pragma once
// The home screen's update banner: shown while a newer release is known, pressed to open the
// update screen, dismissed (unless the release is mandatory) for as long as this banner lives.

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>

#include "desktop/updater/release/app_release.h"
#include "desktop/updater/update_install.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AppL;

// The banner's subtitle for the install state: the download's percent when its total is
// known, "Downloading…" while another running phase (not installerOpen) is current, else
// "Version … is ready to install".
std::string homeBannerSubtitle(const AppL& texts, const AppRelease& release, const UpdateInstallState& install);

// The release the banners show: none while there is no result, the check failed or erred,
// there is no update or no release.
const AppRelease* bannerRelease(const state::AsyncValue<UpdateCheckResult>& check);

class HomeUpdateBanner : public Gtk::Box {
 public:
  HomeUpdateBanner(state::ProviderContainer& container, std::function<void(const std::string&)> openRoute);
  ~HomeUpdateBanner() override;

  bool shown() const { return card_ != nullptr; }
  bool dismissed() const { return dismissed_; }
  const std::string& titleText() const { return title_.plainText(); }
  const std::string& subtitleText() const { return subtitle_.plainText(); }
  // The close button; none for a mandatory release.
  RoundIconButton* closeButton() const { return close_; }
  Gtk::EventBox& pressArea() { return press_; }
  void press();

 protected:
  void on_hierarchy_changed(Gtk::Widget* previous) override;

 private:
  void refresh();

  state::ProviderContainer& container_;
  std::function<void(const std::string&)> openRoute_;
  bool dismissed_ = false;
  Gtk::EventBox press_;
  TintedSurface* card_ = nullptr;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  PaletteLabel title_;
  PaletteLabel subtitle_;
  RoundIconButton* close_ = nullptr;
  std::vector<async::Subscription> watches_;
  async::AliveToken alive_;
};

}  // namespace qv
