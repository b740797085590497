#pragma once
// What a participant sees under a seat in somebody else's subscription: the details screen's
// "Manage" card of action rows and the list card's action bar. Both draw from the state of one
// ParticipantActions of their own (a remind or a leave under way, a reminder sent).
//
//   auto* manage = Gtk::manage(new ParticipantActionsCard(container, seat, navigation, route));
//   auto* bar = Gtk::manage(new ParticipantActionBar(container, seat, navigation));

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "features/subscriptions/cards/card_actions.h"
#include "features/subscriptions/sharing/participant_actions.h"
#include "ui/kit/cards.h"

namespace qv {

struct ActionRowContent {
  std::string icon;
  std::string label;
  std::function<void()> onTap;  // none: disabled
  bool accent = false;
  bool destructive = false;
  Gtk::Widget* trailing = nullptr;  // managed; takes the chevron's place
  bool chevron = false;
};

// A row of a divided card: a 34 px icon tile or badge, the label, and the trailing control or a
// chevron; the whole row answers taps when it has an action.
class ActionRow : public KitButton {
 public:
  explicit ActionRow(ActionRowContent content);
  const ActionRowContent& content() const { return content_; }
  const std::string& labelText() const { return label_.plainText(); }

 protected:
  void refreshLook() override;

 private:
  ActionRowContent content_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 14};
  PaletteLabel label_;
};

// "Link Android TV": pushes the subscription's TV linking screen.
ActionRowContent linkTvRowContent(const AppL& appL, const Subscription& s, const CardNavigation& navigation);

class ParticipantActionsCard : public Gtk::Box {
 public:
  ParticipantActionsCard(state::ProviderContainer& container, Subscription subscription, CardNavigation navigation,
                         ParticipantRoute route);
  ~ParticipantActionsCard() override;
  ParticipantActions& actions() { return *actions_; }
  const std::vector<ActionRow*>& rows() const { return rows_; }
  ActionRow* row(const std::string& label) const;
  // The trailing spinner of a row, when it shows one.
  static Spinner* spinnerOf(const ActionRow& row);

 private:
  void rebuild();
  Subscription subscription_;
  CardNavigation navigation_;
  ParticipantRoute route_;
  std::unique_ptr<ParticipantActions> actions_;
  DividedCard* card_ = nullptr;
  std::vector<ActionRow*> rows_;
  sigc::connection pending_;
};

class ParticipantActionBar : public Gtk::Box {
 public:
  ParticipantActionBar(state::ProviderContainer& container, Subscription subscription, CardNavigation navigation);
  ~ParticipantActionBar() override;
  ParticipantActions& actions() { return *actions_; }
  CardActionBar* bar() const { return bar_; }

 private:
  void rebuild();
  Subscription subscription_;
  CardNavigation navigation_;
  std::unique_ptr<ParticipantActions> actions_;
  CardActionBar* bar_ = nullptr;
  sigc::connection pending_;
};

}  // namespace qv
