#pragma once
// The routing rules screen's menu (Export, Import, Clear all rules) and the three actions it
// runs. The desktop reads and writes files through the desktop's file chooser; platforms
// without one go through the clipboard and the paste dialog.

#include <filesystem>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/popover.h>

#include "features/routing/transfer/routing_transfer.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

class RoundIconButton;

enum class RulesTransfer { file, clipboard };

// How the routing menu moves rules on this platform: through files. Platforms without a file
// chooser override it with the clipboard.
extern const state::Provider<RulesTransfer> rulesTransferProvider;

// The desktop's open or save dialog with the JSON type group; none when cancelled. Saving
// suggests "quorvane-routing.json" and asks before replacing a file.
async::Future<std::optional<std::filesystem::path>> chooseRoutingFile(Gtk::Widget& from, bool save,
                                                                     const std::string& title);

async::Future<void> exportRoutingProfile(Gtk::Widget& context, async::AliveHandle alive,
                                         state::ProviderContainer& container, RulesTransfer mode);
async::Future<void> importRoutingProfile(Gtk::Widget& context, async::AliveHandle alive,
                                         state::ProviderContainer& container, RulesTransfer mode);
async::Future<void> confirmClearAllRules(Gtk::Widget& context, async::AliveHandle alive,
                                         state::ProviderContainer& container);

class RoutingMenuButton : public Gtk::Box {
 public:
  RoutingMenuButton(state::ProviderContainer& container, RulesTransfer mode);
  ~RoutingMenuButton() override;
  RoundIconButton& button() { return *button_; }
  Gtk::Popover& menu() { return menu_; }
  // None until the menu is first opened.
  Gtk::Button* item(RoutingRulesAction action) const;
  void openMenu();
  void choose(RoutingRulesAction action);
  // The action last chosen, for tests that wait for it.
  const std::optional<async::Future<void>>& lastAction() const { return lastAction_; }
  int actionsChosen() const { return chosen_; }

 private:
  void buildMenu();
  state::ProviderContainer& container_;
  RulesTransfer mode_;
  RoundIconButton* button_ = nullptr;
  Gtk::Popover menu_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Button* export_ = nullptr;
  Gtk::Button* import_ = nullptr;
  Gtk::Button* clear_ = nullptr;
  bool built_ = false;
  int chosen_ = 0;
  std::optional<async::Future<void>> lastAction_;
  async::AliveToken alive_;
};

}  // namespace qv
