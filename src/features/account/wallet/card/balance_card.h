#pragma once
// The wallet card of the balance screen: the current balance as one large figure, the Top up
// button, and the bonus row that leads to the bonuses screen.
//
//   auto* card = Gtk::manage(new BalanceCard(container, user, push));   // push("/withdrawals")
//   card->setUser(fresh);                                               // the figures follow

#include <functional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "platform/state/state.h"
#include "service/models/auth/user_info.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/buttons.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/notice_card.h"

namespace qv {

// Opens the balance top-up in a bottom sheet over the widget it is given.
using BalanceTopUpOpener = std::function<void(const Gtk::Widget& context)>;
// The start binds it; the card's Top up does nothing without one.
extern const state::Provider<BalanceTopUpOpener> balanceTopUpOpenerProvider;

// A route the card or the shortcuts open on the navigation stack ("/withdrawals").
using PushRoute = std::function<void(const std::string& location)>;

// The amount as splitMoney cuts it: the signed, grouped integer part large, then the fraction
// and the rouble sign smaller and muted, on one baseline (one layout), scaled down to the width
// it is given instead of wrapping.
class BalanceAmount : public Gtk::Label {
 public:
  static constexpr double kIntegerSize = 40;
  static constexpr double kFractionSize = 20;

  explicit BalanceAmount(double amount);
  void setAmount(double amount);
  const MoneyParts& parts() const { return parts_; }
  // 1 when the figure fits, less when it was scaled down.
  double scale() const { return scale_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_style_updated() override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  std::string markupAt(double scale) const;
  int widthAt(double scale);
  void refresh();

  double amount_;
  MoneyParts parts_;
  double scale_ = 1.0;
};

// The card's full-width filled button: a plus icon before its label.
class TopUpButton : public KitButton {
 public:
  explicit TopUpButton(std::function<void()> action);
  void setLabel(const std::string& label) { label_.setText(label); }
  const std::string& labelText() const { return label_.plainText(); }

 protected:
  void refreshLook() override;

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
  IconGlyph icon_;
  PaletteLabel label_;
};

class BalanceCard : public TintedSurface {
 public:
  BalanceCard(state::ProviderContainer& container, const UserInfo& user, PushRoute push);
  void setUser(const UserInfo& user);

  BalanceAmount& amount() { return amount_; }
  TopUpButton& topUpButton() { return topUp_; }
  Gtk::Button& bonusRow() { return bonusRow_; }
  const std::string& bonusText() const { return bonusAmount_.plainText(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void applyTexts();

  state::ProviderContainer& container_;
  PushRoute push_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  MonoCaption caption_;
  BalanceAmount amount_;
  TopUpButton topUp_;
  TintedSurface divider_;
  Gtk::Button bonusRow_;
  Gtk::Box bonusLine_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box bonusTitles_{Gtk::ORIENTATION_VERTICAL, 2};
  PaletteLabel bonusTitle_;
  PaletteLabel bonusSubtitle_;
  PaletteLabel bonusAmount_;
};

}  // namespace qv
