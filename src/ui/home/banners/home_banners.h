#pragma once
// The home's banners: conditional places in its column that show a notice while their
// condition holds and nothing otherwise, following their providers as they change.
//
//   HomeBannerActions actions{.chooseAnotherLocation = [&] { scrollToLocations(); },
//                             .openRoute = [&](const std::string& path) { router->push(path); }};
//   column.pack_start(*Gtk::manage(new KillSwitchBanner(container)), Gtk::PACK_SHRINK);
//   column.pack_start(*Gtk::manage(new GroupAccessBanner()), Gtk::PACK_SHRINK);
//   column.pack_start(*Gtk::manage(new DnsLeakBanner(container)), Gtk::PACK_SHRINK);
//   ...
//   column.pack_start(*Gtk::manage(new HealthBanner(container, actions)), Gtk::PACK_SHRINK);
//   ...
//   if (status.error) column.pack_start(*Gtk::manage(new HomeErrorLine(status.error->code, usedUp)), Gtk::PACK_SHRINK);
//
// Each banner hides itself while it shows nothing, so it takes no room in the column.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/home/banners/banner_rules.h"

namespace qv {

class AppL;
class NoticeCard;
class TintedMessageBox;

// What the banners' buttons lead to, given by the screen that places them.
struct HomeBannerActions {
  std::function<void()> chooseAnotherLocation;               // scrolls to the location list
  std::function<void(const std::string& path)> openRoute;    // pushes a route ("/settings/advanced")
};

// Holds at most one banner widget and hides itself while it holds none.
class BannerPlace : public Gtk::Box {
 public:
  BannerPlace();
  // The shown banner, or null.
  Gtk::Widget* shown() const { return shown_; }

 protected:
  // Replaces what is shown (null: nothing). The widget is managed by the place.
  void showOnly(Gtk::Widget* banner);
  // The language changes with the place's scope; a rebuild follows.
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  // An empty place stays hidden whoever asks to show it.
  void on_show() override;
  virtual void rebuild() = 0;

 private:
  Gtk::Widget* shown_ = nullptr;
};

// The exit's health while a session runs: dead ("Connected, but no internet", with the reason
// the evidence points to) or degraded ("Some traffic bypasses the VPN").
class HealthBanner : public BannerPlace {
 public:
  HealthBanner(state::ProviderContainer& container, HomeBannerActions actions);
  HealthBannerCase bannerCase() const { return case_; }
  NoticeCard* card() const;

 protected:
  void rebuild() override;

 private:
  void update();
  state::ProviderContainer& container_;
  HomeBannerActions actions_;
  HealthBannerCase case_ = HealthBannerCase::none;
  std::vector<async::Subscription> watches_;
};

// The kill switch's block while the tunnel is down, or its failure while it is up; only where
// a helper service can enforce it (never on this platform).
class KillSwitchBanner : public BannerPlace {
 public:
  explicit KillSwitchBanner(state::ProviderContainer& container);
  KillSwitchBannerCase bannerCase() const { return case_; }
  NoticeCard* card() const;

 protected:
  void rebuild() override;

 private:
  void update();
  state::ProviderContainer& container_;
  KillSwitchBannerCase case_ = KillSwitchBannerCase::none;
  std::vector<async::Subscription> watches_;
};

// The account may not run the VPN engine: the command that adds it to the group. Asked once
// per run; nothing while the check runs or when it failed.
class GroupAccessBanner : public BannerPlace {
 public:
  // `blocked` answers whether the core is closed to this account; the run's one check by default.
  explicit GroupAccessBanner(std::function<async::Future<bool>()> blocked = {});
  // Completes once the check has answered and the banner follows it.
  async::Future<void> checked() const { return checked_.future(); }
  bool showsBanner() const { return blocked_; }
  NoticeCard* card() const;

 protected:
  void rebuild() override;

 private:
  async::Future<void> check(std::function<async::Future<bool>()> blocked);
  bool blocked_ = false;
  async::Completer<void> checked_;
  async::AliveToken alive_;
};

// Website names resolve outside the tunnel while it is connected.
class DnsLeakBanner : public BannerPlace {
 public:
  explicit DnsLeakBanner(state::ProviderContainer& container);
  TintedMessageBox* box() const;

 protected:
  void rebuild() override;

 private:
  void update();
  state::ProviderContainer& container_;
  bool showing_ = false;
  std::vector<async::Subscription> watches_;
};

// The last element of the home while the status carries an error: its text, and whether the
// automatic reconnects are used up.
class HomeErrorLine : public BannerPlace {
 public:
  HomeErrorLine(VpnErrorCode error, bool recoveryUsedUp);
  TintedMessageBox* box() const;
  // The text shown for the error in the given language.
  static std::string textOf(const AppL& texts, VpnErrorCode error, bool recoveryUsedUp);

 protected:
  void rebuild() override;

 private:
  VpnErrorCode error_;
  bool recoveryUsedUp_;
};

}  // namespace qv
