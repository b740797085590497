#pragma once
// The parts of the home screen that show the state of a location list: how old the shown list
// is, the first load's failure, and the panel's messages in place of locations; and the manual
// refresh behind "Refresh subscription", "Retry" and "Check again".
//
// Panel messages and location names are outside text: they reach the labels as plain text,
// never as markup.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "features/subscriptions/state/subscription.h"
#include "locations/model/pulled_locations.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/spinner.h"

namespace qv {

class AppL;

// "just now", "5 min ago", "3h ago", "6d ago", else the date of fetchedAt.
std::string freshnessAgeText(const AppL& texts, WallTimeMs fetchedAt, async::WallTime now);
// The line under a failed first load: no connection for an unreachable fetch, the service's
// text for an ApiException, else none.
std::optional<std::string> fetchErrorDetail(const AppL& texts, const std::exception_ptr& error);
// "From cache · <age>", "Updated · <age>", "Updated · —" without a list.
std::string freshnessText(const AppL& texts, const state::AsyncValue<PulledLocations>& list, async::WallTime now);

class LocationsFreshnessLine : public Gtk::Box {
 public:
  LocationsFreshnessLine();
  void show(const state::AsyncValue<PulledLocations>& list, async::WallTime now = async::currentClock().now());
  const std::string& text() const { return label_.plainText(); }
  bool updating() const { return spinner_.get_visible(); }

 private:
  Spinner spinner_{12, 1.6};
  PaletteLabel label_;
};

class LocationsFetchError : public Gtk::Box {
 public:
  LocationsFetchError();
  void show(const std::exception_ptr& error, std::function<void()> retry);
  Gtk::Button& retryButton() { return retry_; }
  const std::string& detail() const { return detail_.plainText(); }
  bool hasDetail() const { return detail_.get_visible(); }

 private:
  IconGlyph icon_{"cloud_off", 44, &AppPalette::textMuted};
  PaletteLabel title_;
  PaletteLabel detail_;
  Gtk::Button retry_;
  Gtk::Box retryRow_{Gtk::ORIENTATION_HORIZONTAL, 6};
  IconGlyph retryIcon_{"refresh", 18, &AppPalette::textPrimary};
  PaletteLabel retryLabel_;
  std::function<void()> action_;
};

class PanelMessageNotice : public TintedSurface {
 public:
  PanelMessageNotice();
  // `checkAgain` none: the button is disabled.
  void show(const std::vector<std::string>& messages, bool hwidNotSupported, std::function<void()> checkAgain,
            bool refreshing);
  Gtk::Button& checkAgainButton() { return button_; }
  bool showsSpinner() const { return spinner_.get_visible(); }
  const std::vector<std::string>& messageTexts() const { return messages_; }
  // The texts of the labels of the server's messages, as shown.
  std::vector<std::string> shownMessages() const;

 protected:
  void on_style_updated() override;

 private:
  void restyleMessages();
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 10};
  IconGlyph icon_{"info", 22, &AppPalette::textSecondary};
  PaletteLabel title_;
  PaletteLabel body_;
  PaletteLabel heading_;
  Gtk::Box messageBox_{Gtk::ORIENTATION_VERTICAL, 4};
  PaletteLabel hwid_;
  Gtk::Button button_;
  Gtk::Box buttonRow_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Spinner spinner_{14, 1.6};
  IconGlyph refreshIcon_{"refresh", 18, &AppPalette::textPrimary};
  PaletteLabel buttonLabel_;
  std::vector<std::string> messages_;
  std::function<void()> action_;
};

// What the latency sweep is told after a manual refresh; it does nothing until the sweep's
// controller binds it.
using LocationsRefreshedHook = std::function<async::Future<void>(const Subscription&)>;
extern const state::Provider<LocationsRefreshedHook> onLocationsRefreshedProvider;

// One manual refresh at a time per screen: the flag disables "Refresh subscription" and
// "Check again" (which shows its spinner) while it runs.
class LocationsRefreshState {
 public:
  bool refreshing() const { return refreshing_; }
  // Told when the flag changes, so the screen redraws.
  std::function<void()> onChange;

 private:
  friend async::Future<void> refreshLocationsAndSweep(std::shared_ptr<LocationsRefreshState>, state::ProviderContainer&,
                                                      Subscription);
  bool refreshing_ = false;
};

// Forces a fresh pull of the subscription's list, then tells the sweep; nothing while this
// screen's refresh runs. A failure of the sweep's hook is passed on.
async::Future<void> refreshLocationsAndSweep(std::shared_ptr<LocationsRefreshState> screen,
                                             state::ProviderContainer& container, Subscription subscription);

}  // namespace qv
