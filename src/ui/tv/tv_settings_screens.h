#pragma once
// The television's settings: the list at "/settings", the theme and language choices and the
// per-app VPN screen at "/settings/apps". Each page follows the settings it shows and keeps the
// focus on the tile that had it when it rebuilds.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>

#include "platform/state/state.h"
#include "ui/kit/screen_state.h"
#include "ui/kit/tv/tv_controls.h"
#include "ui/tv/tv_app_modes.h"
#include "ui/tv/tv_home_screen.h"

namespace qv {

// A page that rebuilds its content in place; Back (Escape) pops it. Its list is centred and
// held to `maxWidth`, or takes the page's whole width without one.
class TvRebuildingPage : public TvScaffold {
 public:
  TvRebuildingPage(TvNavigation navigation, std::optional<int> maxWidth);
  ~TvRebuildingPage() override;
  // Every focusable tile of the page as last built, in order.
  const std::vector<TvFocusButton*>& tiles() const { return tiles_; }
  TvFocusButton* tileTitled(const std::string& title) const;

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  // Fills the column; called again after each change of what the page shows.
  virtual void build(Gtk::Box& column) = 0;
  void rebuild();
  void keep(TvFocusButton* tile) { tiles_.push_back(tile); }
  TvNavigation navigation_;
  ScreenState state_{*this};

 private:
  Gtk::Box* column_ = nullptr;
  std::optional<int> maxWidth_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box holder_{Gtk::ORIENTATION_VERTICAL, 0};
  std::vector<TvFocusButton*> tiles_;
  bool queued_ = false;
};

class TvSettingsScreen : public TvRebuildingPage {
 public:
  static constexpr int kMaxListWidth = 960;
  TvSettingsScreen(state::ProviderContainer& container, TvNavigation navigation);

 protected:
  void build(Gtk::Box& column) override;

 private:
  state::ProviderContainer& container_;
};

// A choice page (theme, language): the kit's choice list is the page itself, frame and all,
// replaced when the current choice changes; Back pops it. It is replaced only then: a rebuild
// between a key's press and its release would lose the press with the tile it landed on.
class TvChoiceScreen : public Gtk::EventBox {
 public:
  explicit TvChoiceScreen(TvNavigation navigation);
  ~TvChoiceScreen() override;
  // The radio tiles of the page as last built, in order.
  const std::vector<TvFocusButton*>& tiles() const { return tiles_; }
  TvChoicePage* page() const { return page_; }

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  // The page for the current choice (managed); `current` is what it shows as chosen.
  virtual TvChoicePage* makePage() = 0;
  virtual std::string current() const = 0;
  // Builds the page again when the current choice differs from the one shown (or always).
  void refresh(bool always = false);
  TvNavigation navigation_;
  ScreenState state_{*this};

 private:
  TvChoicePage* page_ = nullptr;
  std::vector<TvFocusButton*> tiles_;
  std::optional<std::string> shown_;
};

class TvThemeScreen : public TvChoiceScreen {
 public:
  TvThemeScreen(state::ProviderContainer& container, TvNavigation navigation);

 protected:
  TvChoicePage* makePage() override;
  std::string current() const override;

 private:
  state::ProviderContainer& container_;
};

class TvLanguageScreen : public TvChoiceScreen {
 public:
  TvLanguageScreen(state::ProviderContainer& container, TvNavigation navigation);

 protected:
  TvChoicePage* makePage() override;
  std::string current() const override;

 private:
  state::ProviderContainer& container_;
};

class TvAppsScreen : public TvRebuildingPage {
 public:
  TvAppsScreen(state::ProviderContainer& container, TvNavigation navigation);
  bool showSystemApps() const { return showSystemApps_; }
  bool onlySelectedChosen() const { return onlySelectedChosen_; }
  // The right panel's message, when it shows one instead of the list.
  std::optional<std::string> panelMessage() const { return panelMessage_; }
  bool showsWarning() const { return warningShown_; }
  // The last write the screen asked for, for tests.
  std::optional<async::Future<void>> lastWrite() const { return lastWrite_; }

 protected:
  void build(Gtk::Box& column) override;

 private:
  void chooseMode(TvAppMode mode);
  void toggleApp(const std::string& id);
  state::ProviderContainer& container_;
  bool showSystemApps_ = false;
  bool onlySelectedChosen_ = false;
  std::optional<std::string> panelMessage_;
  bool warningShown_ = false;
  std::optional<async::Future<void>> lastWrite_;
  async::Subscription appsWatch_;
  std::optional<bool> appsWatchFor_;
};

}  // namespace qv
