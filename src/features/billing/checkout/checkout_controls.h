#pragma once
// The controls every purchase sheet is made of: the dialog frame, the guard that keeps a busy
// sheet open, the bordered panel of summary rows, the wallet summary and the "Apply bonuses"
// card. None keeps state of its own or calls the service: a sheet rebuilds them from its
// figures (update()).
//
//   auto* frame = Gtk::manage(new SheetFrame(*column));
//   auto* guard = Gtk::manage(new BusySheetGuard(*frame));     // guard->setBusy(true) while paying
//   auto* panel = Gtk::manage(new InfoPanel({priceRow, Gtk::manage(new SummaryDivider()), summary}));
//   summary->update(price, wallet.balance, splitPriceWithBonuses(on, wallet.balance, wallet.bonus, price));

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>

#include "features/billing/checkout/checkout_rows.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/settings_rows.h"

namespace qv {

class ModalRoute;

// While busy, the sheet around it refuses every close the user asks for (Escape, a tap
// outside) and its drags go nowhere; a close the sheet itself makes still happens.
class BusySheetGuard : public Gtk::EventBox {
 public:
  explicit BusySheetGuard(Gtk::Widget& child, bool busy = false);
  ~BusySheetGuard() override;
  void setBusy(bool busy);
  bool busy() const { return busy_; }

 protected:
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  ModalRoute* route() const;
  void hold();
  void release();
  bool busy_ = false;
  ModalRoute* heldRoute_ = nullptr;
  std::function<void()> heldDismiss_;
};

// The purchase sheet as a dialog: at most 460 wide, 16 from the window's sides and 24 from its
// top and bottom, 20 inside across and 18 down, radius 20 with a 1 px border.
class SheetFrame : public TintedSurface {
 public:
  static constexpr int kMaxWidth = 460;
  static constexpr int kSideInset = 16;
  static constexpr int kEndInset = 24;
  explicit SheetFrame(Gtk::Widget& child);

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
};

// Rows in a bordered box: radius 14, 14 inside across and 10 down.
class InfoPanel : public TintedSurface {
 public:
  explicit InfoPanel(const std::vector<Gtk::Widget*>& rows);
  Gtk::Box& column() { return column_; }

 private:
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
};

struct SummaryRowContent {
  std::string label;
  std::string value;
  std::optional<PaletteColour> valueColour;
  bool emphasised = false;
  std::optional<std::string> note;  // a previous value, struck through
};

// One line on the text baseline: the label takes the free width, the note and the value end it.
class SummaryRow : public Gtk::Box {
 public:
  explicit SummaryRow(SummaryRowContent content);
  const SummaryRowContent& content() const { return content_; }
  PaletteLabel& valueLabel() { return value_; }

 private:
  class StruckLabel;
  SummaryRowContent content_;
  PaletteLabel label_;
  PaletteLabel value_;
  StruckLabel* note_ = nullptr;
};

// A 1 px line in the border colour with 6 px above and below.
class SummaryDivider : public Gtk::DrawingArea {
 public:
  SummaryDivider();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

// The wallet's rows of paymentSummaryLines; takes no space when there are none.
class PaymentSummary : public Gtk::Box {
 public:
  PaymentSummary(double price, double balance, BonusSplit split);
  void update(double price, double balance, BonusSplit split);
  const std::vector<SummaryLine>& lines() const { return lines_; }
  std::vector<SummaryRow*> rows() const;

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void rebuild();
  double price_, balance_;
  BonusSplit split_;
  std::vector<SummaryLine> lines_;
};

// The "Apply bonuses" switch in a box that marks it on; shown only while bonuses can complete
// the price, otherwise it takes no space.
class ApplyBonusesCard : public TintedSurface {
 public:
  using ChangeAction = std::function<void(bool)>;
  ApplyBonusesCard(double price, double balance, double bonusBalance, bool useBonus, ChangeAction onChanged);
  void update(double price, double balance, double bonusBalance, bool useBonus);
  // None makes the switch inert (a busy sheet).
  void setChangeAction(ChangeAction onChanged);
  SwitchRow& row() { return row_; }
  bool shown() const { return subtitle_.has_value(); }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void refresh();
  double price_, balance_, bonusBalance_;
  bool useBonus_;
  ChangeAction onChanged_;
  std::optional<std::string> subtitle_;
  SwitchRow row_;
};

}  // namespace qv
