#pragma once
// The survey card of the home screen: it asks the service whether a survey is due while the
// home is in front and the connection is calm, shows itself 2.5 s later, counts the
// sighting, and hands a picked score to the survey sheet.

#include <functional>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>

#include "features/support/survey/screens/survey_widgets.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"

namespace qv {

inline constexpr std::chrono::milliseconds kNpsRevealAfter{2500};
inline constexpr std::chrono::milliseconds kNpsOpenAfterPick{240};
inline constexpr int kNpsCardMaxWidth = 440;

struct VpnStatus;

// Whether the card may check and reveal: its page in front, the app in the foreground, and
// the connection neither on its way up or down nor carrying an error.
bool npsCardEligible(bool pageVisible, bool foreground, const VpnStatus& status);

class NpsCardView : public Gtk::EventBox {
 public:
  // Without onSelect the stars are disabled.
  NpsCardView(int shownScore, StarRow::OnChanged onSelect, std::function<void()> onClose);
  void update(int shownScore, StarRow::OnChanged onSelect);
  StarRow& stars() { return stars_; }
  Gtk::Button& closeButton() { return close_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

 private:
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  StarRow stars_;
  Gtk::Button close_;
};

class NpsCard : public Gtk::Box {
 public:
  explicit NpsCard(state::ProviderContainer& container);
  ~NpsCard() override;

  bool revealed() const { return revealed_; }
  int pickedScore() const { return picked_; }
  bool revealArmed() const { return revealTimer_.isActive(); }
  bool eligible() const;
  NpsCardView* view() { return view_; }
  SurveySwitch& content() { return switch_; }

 private:
  // The card's build and what follows every build: the check and the reveal timer.
  void build();
  void onRevealTimer();
  void pick(int score);
  bool pageVisible() const;

  state::ProviderContainer& container_;
  SurveySwitch switch_;
  NpsCardView* view_ = nullptr;
  bool revealed_ = false;
  int picked_ = 0;
  async::Timer revealTimer_;
  async::Timer openTimer_;
  std::vector<async::Subscription> watches_;
  async::Subscription foreground_;
  async::AliveToken alive_;
};

}  // namespace qv
