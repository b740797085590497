#pragma once
// The connection check page ("/support/self-test"): the lead, a card asking to connect first
// while the VPN is off, the verdict with its advice, one remedy where the verdict has one and
// the way to support, the run button and the rows of what was checked. It keeps no state of
// its own: it follows the self-test and the connection status and is rebuilt on every change,
// so the rows move while a run goes on; leaving the page does not stop a run.
//
//   auto* screen = new ConnectionCheckScreen(container, [router](const std::string& to) { router->go(to); });

#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "features/diagnostics/self_test/screen/verdict_view.h"
#include "features/diagnostics/self_test/self_test_types.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/titled_scroll_column.h"

namespace qv {

class SaveReportButton;

// The lines, each after its number ("1.", "2.", …) in bold.
Gtk::Widget* NumberedSteps(const std::vector<std::string>& lines);

// A full-width primary button with an 18 px icon.
class VerdictActionButton : public PrimaryButton {
 public:
  VerdictActionButton(const std::string& icon, std::string label, std::function<void()> action);
};

class SelfTestRunButton : public BusyLabelButton {
 public:
  enum class Form { primary, compact };
  SelfTestRunButton(Form form, const SelfTestState& state, bool connected, AppLanguage language,
                    std::function<void()> run);
  Form form() const { return form_; }

 protected:
  void applyLook(bool enabled) override;

 private:
  Form form_;
};

class ConnectionCheckScreen : public Gtk::Box {
 public:
  ConnectionCheckScreen(state::ProviderContainer& container, GoToRoute go);
  // Whether a rebuild waits for the loop to be idle.
  bool rebuildPending() const { return rebuildPending_; }

  // What is on the page now, for tests: the widgets of the last rebuild (none when absent).
  Gtk::Widget* connectFirstCard() const { return connectFirst_; }
  Gtk::Widget* verdictCard() const { return verdictCard_; }
  const std::string& verdictTitle() const { return verdictTitle_; }
  const std::string& verdictText() const { return verdictText_; }
  std::optional<VerdictTone> verdictTone() const { return verdictTone_; }
  PrimaryButton* actionButton() const { return action_; }
  PrimaryButton* connectButton() const { return connect_; }
  SecondaryButton* supportButton() const { return support_; }
  SaveReportButton* saveButton() const { return save_; }
  SelfTestRunButton* runButton() const { return run_; }
  const std::vector<Gtk::Widget*>& stepRows() const { return rows_; }
  const std::vector<std::string>& numberedSteps() const { return steps_; }

 private:
  void scheduleRebuild();
  void rebuild();
  Gtk::Widget* verdictCardFor(const SelfTestState& state, AppLanguage language);
  bool connected() const;

  state::ProviderContainer& container_;
  GoToRoute go_;
  TitledScrollColumn page_{16};
  std::vector<async::Subscription> watches_;
  Gtk::Widget* connectFirst_ = nullptr;
  Gtk::Widget* verdictCard_ = nullptr;
  std::string verdictTitle_;
  std::string verdictText_;
  std::optional<VerdictTone> verdictTone_;
  PrimaryButton* action_ = nullptr;
  PrimaryButton* connect_ = nullptr;
  SecondaryButton* support_ = nullptr;
  SaveReportButton* save_ = nullptr;
  SelfTestRunButton* run_ = nullptr;
  std::vector<Gtk::Widget*> rows_;
  std::vector<std::string> steps_;
  bool rebuildPending_ = false;
};

}  // namespace qv
