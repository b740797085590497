#pragma once
// The card that asks the user to rate an operator's help once the ticket is resolved: five
// stars with their level, an optional comment, Skip and Rate. The chat screen gives it its
// four handlers and places it at the end of the conversation while a rating is due.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/eventbox.h>
#include <gtkmm/revealer.h>

#include "features/support/survey/screens/survey_widgets.h"
#include "features/support/views/assistant_panel.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/buttons.h"

namespace qv {

class AppL;

inline constexpr std::size_t kTicketCommentMaxUnits = 500;
inline constexpr std::chrono::milliseconds kTicketCommentGrows{180};

struct TicketRatingCardCalls {
  // Fails with the request's error.
  std::function<async::Future<void>(int rating, std::optional<std::string> comment)> submit;
  std::function<void()> dismiss;
  // The comment block is about to grow.
  std::function<void()> expand;
  std::function<void(const std::exception_ptr&)> failure;
};

// What the card keeps while it lives (and, as the list keeps it, while it is scrolled away).
struct TicketRatingCardState {
  int rating = 0;
  int hovered = 0;
  bool sending = false;
};

class TicketRatingCard : public SupportSoftCard {
 public:
  static constexpr const char* kKey = "csat-open";
  TicketRatingCard(const AppL& texts, TicketRatingCardCalls calls);
  ~TicketRatingCard() override;

  const TicketRatingCardState& state() const { return state_; }
  // The list does not discard the card while it is out of view.
  bool keepAlive() const { return true; }
  int shownValue() const { return state_.hovered >= 1 ? state_.hovered : state_.rating; }
  const std::string& levelText() const { return level_->plainText(); }
  RatingStar& star(int position) { return *stars_.at(static_cast<std::size_t>(position - 1)); }
  Gtk::EventBox& starTarget(int position) { return *targets_.at(static_cast<std::size_t>(position - 1)); }
  LimitedTextField& comment() { return *comment_; }
  Gtk::Revealer& commentBlock() { return block_; }
  FlatTextButton& skipButton() { return *skip_; }
  PrimaryButton& rateButton() { return *rate_; }
  Gtk::Button& closeButton() { return *close_; }

  void enterStar(int position);
  void leaveStar(int position);
  void tapStar(int position);
  void send();

 private:
  void refresh();

  const AppL& texts_;
  TicketRatingCardCalls calls_;
  TicketRatingCardState state_;
  std::vector<RatingStar*> stars_;
  std::vector<Gtk::EventBox*> targets_;
  PaletteLabel* level_ = nullptr;
  Gtk::Revealer block_;
  LimitedTextField* comment_ = nullptr;
  FlatTextButton* skip_ = nullptr;
  PrimaryButton* rate_ = nullptr;
  Gtk::Button* close_ = nullptr;
  async::AliveToken alive_;
};

}  // namespace qv
