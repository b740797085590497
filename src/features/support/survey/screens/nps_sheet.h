#pragma once
// The survey sheet: the form with its stars, follow-up questions and comment, the thank-you
// view by the service's classification, and the view of a survey closed elsewhere.
//
//   openNpsSurvey(context, container, 4).detach();     // the sheet, already answering with 4

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "features/support/survey/nps_sheet_controller.h"
#include "features/support/survey/screens/survey_widgets.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialogs.h"

namespace qv {

// Where the thank-you view sends the user once the sheet has closed.
class AppL;

enum class SheetExit { referrals, support };

// What the two exits do: "/referrals" pushed over the current page, "/support" switched to.
// The start-up binds it to the router; unbound, the exits lead nowhere.
using NpsSurveyExits = std::function<void(SheetExit)>;
extern const state::Provider<NpsSurveyExits> npsSurveyExitsProvider;

class DetailRow : public Gtk::Box {
 public:
  static constexpr int kWideFrom = 440;
  DetailRow(std::string icon, const std::string& text, int value, StarRow::OnChanged onChanged);
  void update(int value, StarRow::OnChanged onChanged);
  bool wide() const { return wide_; }
  StarRow& stars() { return *stars_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void place(bool wide);
  Gtk::Box head_{Gtk::ORIENTATION_HORIZONTAL, 10};
  StarRow* stars_;
  bool wide_ = false;
  bool placed_ = false;
  async::AliveToken alive_;
};

// The icon of a detail question by its key.
std::string detailIconFor(const std::string& key);

class ScoreNotSentRow : public Gtk::Box {
 public:
  explicit ScoreNotSentRow(std::function<void()> onRetry);
  FlatTextButton& retry() { return *retry_; }

 private:
  FlatTextButton* retry_;
};

class NpsFollowUpBlock : public Gtk::Box {
 public:
  // The comment field lives as long as the block, which lives as long as the form.
  NpsFollowUpBlock(NpsSheetController& controller, std::function<void()> onSend);
  void refresh();
  PrimaryButton& sendButton() { return send_; }
  SurveySwitch& details() { return details_; }
  PaletteLabel& title() { return title_; }
  PaletteLabel& counter() { return counter_; }
  LimitedTextField& comment() { return *comment_; }
  std::vector<DetailRow*> rows() const { return rows_; }

 private:
  void refreshCounter();
  NpsSheetController& controller_;
  LimitedTextField* comment_;
  SurveySwitch details_;
  PaletteLabel title_;
  PaletteLabel counter_;
  PrimaryButton send_;
  std::vector<DetailRow*> rows_;
  std::vector<NpsQuestion> shownQuestions_;
};

class NpsForm : public Gtk::Box {
 public:
  NpsForm(NpsSheetController& controller, std::function<void()> onSend);
  void refresh();
  StarRow& stars() { return stars_; }
  SurveySwitch& underStars() { return underStars_; }
  ScoreNotSentRow& notSent() { return notSent_; }
  SurveySwitch& followUp() { return followUp_; }
  NpsFollowUpBlock* followUpBlock() { return block_; }

 private:
  NpsSheetController& controller_;
  std::function<void()> onSend_;
  StarRow stars_;
  SurveySwitch underStars_;
  ScoreNotSentRow notSent_;
  SurveySwitch followUp_;
  NpsFollowUpBlock* block_ = nullptr;
};

class NpsThanksView : public Gtk::Box {
 public:
  NpsThanksView(const AppL& texts, const std::optional<NpsFollowUp>& followUp, std::function<void(std::optional<SheetExit>)> onDone);
  const std::vector<Gtk::Button*>& buttons() const { return buttons_; }
  const std::string& text() const { return text_; }

 private:
  std::vector<Gtk::Button*> buttons_;
  std::string text_;
};

class NpsClosedView : public Gtk::Box {
 public:
  NpsClosedView(const AppL& texts, std::function<void()> onDone);
};

class NpsSheet : public Gtk::Box {
 public:
  NpsSheet(std::shared_ptr<NpsSheetController> controller, ModalCloser<SheetExit> close);
  ~NpsSheet() override;
  NpsSheetController& controller() { return *controller_; }
  SurveySwitch& content() { return content_; }
  NpsForm* form() { return form_; }
  // The comment field, once a score is chosen.
  LimitedTextField* comment();
  void send();

 private:
  void rebuild();
  std::shared_ptr<NpsSheetController> controller_;
  ModalCloser<SheetExit> close_;
  SurveySwitch content_;
  NpsForm* form_ = nullptr;
  async::Subscription listening_;
  async::AliveToken alive_;
};

// Opens the sheet over the context's page and acts on its end: the background completion,
// the thanks toast, the withdrawal or dismissal of the offer, and the exit.
async::Future<void> openNpsSurvey(Gtk::Widget& context, state::ProviderContainer& container, int presetScore = 0);

}  // namespace qv
