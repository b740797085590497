#pragma once
// The status flyout's card: the phase with its dot and session time, the error and the blocked
// internet, the location picker with its list, the main button and the action rows. It is made
// anew from each snapshot; only whether the list is open lives in the panel.

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "desktop/flyout/flyout_snapshot.h"
#include "platform/async/alive_token.h"
#include "desktop/flyout/flyout_texts.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/settings_rows.h"

namespace qv {
class AppL;
}

namespace qv {

// success up to 99 ms, warning from 100 to 249 ms, danger from 250 ms.
Argb AppPalette::*flyoutPingColour(std::int64_t ms);
// The reason a row cannot be picked; none for a supported row.
std::optional<std::string> flyoutUnsupportedHint(const FlyoutServerRow& row, const FlyoutTexts& texts);

// What the panel's controls ask for.
struct FlyoutActions {
  std::function<void()> connect, disconnect, openWindow, unlock, quit;
  std::function<void(const std::string&)> selectServer;
};

// An 18 px icon, 13 px and the label; without a colour the label is textPrimary and the
// icon textMuted.
class FlyoutActionRow : public TappableRow {
 public:
  FlyoutActionRow(std::string icon, std::string label, std::optional<PaletteColour> colour, std::function<void()> tap);
  const std::string& label() const { return label_; }

 private:
  std::string label_;
};

// The 46 px main button by phase: Disconnect while connected, the phase with a spinner while it
// changes, Connect otherwise (inert without a subscription).
class FlyoutConnectButton : public TappableRow {
 public:
  FlyoutConnectButton(ConnectionStatus phase, bool connectable, const FlyoutTexts& texts, const AppL& phases,
                      const FlyoutActions& actions);
  const std::string& label() const { return label_; }
  bool spinning() const { return spinning_; }
  const TintedSurface::Look& look() const { return surface_.look(); }
  PaletteColour labelColour() const { return labelColour_; }

 private:
  TintedSurface surface_;
  std::string label_;
  bool spinning_ = false;
  PaletteColour labelColour_ = &AppPalette::textPrimary;
};

// One location of the list: flag, name, ping or measuring mark, the check of the selected one;
// an unsupported row is faded, explained and cannot be picked.
class FlyoutLocationRow : public TappableRow {
 public:
  FlyoutLocationRow(const FlyoutServerRow& row, bool selected, const FlyoutTexts& texts, std::function<void()> pick);
  const std::optional<std::string>& hint() const { return hint_; }
  const std::optional<std::string>& pingText() const { return ping_; }
  std::optional<PaletteColour> pingColour() const { return pingColour_; }

 private:
  std::optional<std::string> hint_;
  std::optional<std::string> ping_;
  std::optional<PaletteColour> pingColour_;
};

// Every row in order, in a list at most 208 px high that scrolls beyond.
class FlyoutLocationList : public Gtk::ScrolledWindow {
 public:
  static constexpr int kMaxHeight = 208;
  FlyoutLocationList(const FlyoutSnapshot& snapshot, const FlyoutTexts& texts, std::function<void(const std::string&)> pick);
  const std::vector<FlyoutLocationRow*>& rows() const { return rows_; }

 private:
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 2};
  std::vector<FlyoutLocationRow*> rows_;
};

// The active location, else the selected one, with its ping; a tap opens or closes the list.
class FlyoutLocationPicker : public TappableRow {
 public:
  FlyoutLocationPicker(const FlyoutSnapshot& snapshot, bool expanded, const FlyoutTexts& texts, std::function<void()> toggle);
  const std::string& name() const { return name_; }
  const std::optional<std::string>& backupLine() const { return backup_; }
  const std::optional<std::string>& pingText() const { return ping_; }
  std::optional<PaletteColour> pingColour() const { return pingColour_; }

 private:
  std::string name_;
  std::optional<std::string> backup_;
  std::optional<std::string> ping_;
  std::optional<PaletteColour> pingColour_;
};

class FlyoutPanel : public TintedSurface {
 public:
  explicit FlyoutPanel(FlyoutActions actions);
  // Made anew from the snapshot, in the texts of its locale.
  void show(const FlyoutSnapshot& snapshot);
  bool expanded() const { return expanded_; }
  const FlyoutSnapshot& snapshot() const { return snapshot_; }

  FlyoutLocationPicker* picker() const { return picker_; }
  FlyoutLocationList* list() const { return list_; }
  FlyoutConnectButton* connectButton() const { return connect_; }
  // The action rows and the "Show Quorvane" button, by label.
  Gtk::Widget* action(const std::string& label) const;
  PaletteLabel* errorLine() const { return error_; }

 private:
  void rebuild();
  void scheduleRebuild();
  void toggle();

  FlyoutActions actions_;
  FlyoutSnapshot snapshot_;
  bool expanded_ = false;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 10};
  FlyoutLocationPicker* picker_ = nullptr;
  FlyoutLocationList* list_ = nullptr;
  FlyoutConnectButton* connect_ = nullptr;
  PaletteLabel* error_ = nullptr;
  std::vector<std::pair<std::string, Gtk::Widget*>> actionsByLabel_;
  async::AliveToken alive_;
};

}  // namespace qv
