#pragma once
// The controls a buyer chooses with: which family (PlanPicker), how many devices
// (DeviceCountStepper) and which period or traffic amount (TrafficPeriodPicker). None holds a
// choice of its own: the screen hands each the current choice and a callback through
// update(), and without a callback the control ignores every input (a purchase under way).
//
//   picker.update(tariffs, selected, [this](const Tariff& t) { selectTariff(t); });
//   stepper.update(tariff, devices, locked ? nullptr : DeviceCountStepper::Change(...));
//   periods.update(tariff, plan, [this](const PricingPlan& p) { selectPlan(p); });

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>

#include "features/billing/checkout/eased_value.h"
#include "features/billing/plans/plans_texts.h"
#include "service/models/subscriptions/subscription.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/wrap_box.h"

namespace qv {

// The bold title above the muted subtitle.
class PlanCardHeader : public Gtk::Box {
 public:
  PlanCardHeader(std::string title, std::string subtitle);
  void setTexts(const std::string& title, const std::string& subtitle);
  const std::string& title() const { return title_.plainText(); }

 private:
  PaletteLabel title_;
  PaletteLabel subtitle_;
};

// A 22 px circle with a 1.6 px ring: filled, with a check fading in, when selected.
class PlanRadioMark : public Gtk::DrawingArea {
 public:
  static constexpr int kSize = 22;
  explicit PlanRadioMark(bool selected);
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  double checkOpacity() const { return check_.value(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  bool selected_;
  EasedValue check_{*this, 0};
};

// The family's icon tile, its name and its fixed line of description.
class TariffSummary : public Gtk::Box {
 public:
  TariffSummary(const Tariff& tariff, bool highlighted);
  void setHighlighted(bool highlighted);
  bool highlighted() const { return highlighted_; }
  const std::string& name() const { return name_.plainText(); }
  const std::string& description() const { return description_.plainText(); }
  const std::string& iconName() const { return iconName_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  class Tile;
  void applyTexts();
  Tariff tariff_;
  bool highlighted_;
  std::string iconName_;
  Gtk::Overlay tileBox_;
  Tile* tile_;
  IconGlyph icon_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  PaletteLabel name_;
  PaletteLabel description_;
};

// A family's card: the summary and, for a choice among two, the radio mark; its border marks
// the selected one (1.6 px inverseFill, else 1 px borderStrong), easing over 200 ms.
class PlanOptionCard : public Gtk::Button {
 public:
  PlanOptionCard(const Tariff& tariff, bool selected, std::function<void()> onTap);
  void update(bool selected, std::function<void()> onTap);
  bool selected() const { return selected_; }
  bool takesTaps() const { return static_cast<bool>(onTap_); }
  const Tariff& tariff() const { return tariff_; }
  TariffSummary& summary() { return summary_; }
  PlanRadioMark* mark() { return mark_.get(); }

 protected:
  // The single card: no mark, no tap, drawn highlighted.
  PlanOptionCard(const Tariff& tariff, bool selected, std::function<void()> onTap, bool withMark);
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_clicked() override;

 private:
  void announce();
  Tariff tariff_;
  bool selected_;
  std::function<void()> onTap_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  TariffSummary summary_;
  std::unique_ptr<PlanRadioMark> mark_;
  EasedValue border_{*this, 0};
};

class SinglePlanCard : public PlanOptionCard {
 public:
  explicit SinglePlanCard(const Tariff& tariff);
};

// At most two families: the first period family, then the first traffic family; one card
// when the list holds one kind only. A tap on a card (with a callback) selects its family.
class PlanPicker : public Gtk::Box {
 public:
  using Select = std::function<void(const Tariff&)>;
  PlanPicker();
  // `tariffs` is not empty.
  void update(const std::vector<Tariff>& tariffs, const std::optional<Tariff>& selected, Select onSelected);
  std::vector<PlanOptionCard*> cards() const;
  bool single() const { return single_; }

 private:
  std::vector<std::int64_t> shownIds_;
  bool single_ = false;
};

// The 36 px slider of the device count: rail, filled part, a dot per step for up to 30 steps,
// and the thumb; a tap or a drag sets the nearest count. Takes no input when disabled, when
// its bounds are equal, or when it is laid out too narrow to have a usable length.
class DeviceCountTrack : public Gtk::DrawingArea {
 public:
  using Change = std::function<void(std::int64_t)>;
  static constexpr int kHeight = 36;
  DeviceCountTrack();
  void update(std::int64_t min, std::int64_t max, std::int64_t value, Change onChanged);
  bool enabled() const { return static_cast<bool>(onChanged_); }
  std::int64_t value() const { return value_; }
  // Where the thumb's left edge stands, for the width laid out now.
  double thumbLeft() const;
  std::int64_t dotCount() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  void on_realize() override;

 private:
  void pointAt(double x);
  void applyCursor();
  std::int64_t min_ = 1, max_ = 1, value_ = 1;
  Change onChanged_;
  bool dragging_ = false;
};

// The device count card: the header, the count with its unit and the minus and plus buttons,
// and the track over the family's bounds.
class DeviceCountStepper : public SurfaceCard {
 public:
  using Change = std::function<void(std::int64_t)>;
  DeviceCountStepper();
  void update(const Tariff& tariff, std::int64_t devices, Change onChanged);
  RoundIconButton& minus() { return *minus_; }
  RoundIconButton& plus() { return *plus_; }
  DeviceCountTrack& track() { return *track_; }
  const std::string& countText() const { return count_->plainText(); }
  const std::string& unitText() const { return unit_->plainText(); }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  DeviceCountStepper(Gtk::Box* column);
  void applyTexts();
  Gtk::Box* column_;
  PlanCardHeader* header_;
  PaletteLabel* count_;
  PaletteLabel* unit_;
  RoundIconButton* minus_;
  RoundIconButton* plus_;
  DeviceCountTrack* track_;
  std::int64_t devices_ = 1;
  std::int64_t min_ = 1, max_ = 1;
  Change onChanged_;
};

// A plan's chip: "30 d" or "50 GB", with a "-N%" pill when the badge percent is above 0;
// filled with textPrimary when selected, easing over 200 ms.
class PlanChoiceChip : public Gtk::Button {
 public:
  PlanChoiceChip(const PricingPlan& plan, bool traffic, bool selected, int badgePercent, std::function<void()> onTap);
  void update(bool selected, std::function<void()> onTap);
  const PricingPlan& plan() const { return plan_; }
  bool selected() const { return selected_; }
  bool takesTaps() const { return static_cast<bool>(onTap_); }
  const std::string& labelText() const { return label_.plainText(); }
  // "-5%", or empty without a badge.
  std::string badgeText() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_clicked() override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void applyLook();
  PricingPlan plan_;
  bool traffic_;
  bool selected_;
  int badgePercent_;
  std::function<void()> onTap_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 6};
  PaletteLabel label_;
  std::unique_ptr<TintedSurface> badge_;
  std::unique_ptr<PaletteLabel> badgeLabel_;
  EasedValue fill_{*this, 0};
};

// The period or traffic card: its header and a wrapping row of one chip per plan, 8 px apart;
// nothing at all for a family without plans.
class TrafficPeriodPicker : public SurfaceCard {
 public:
  using Select = std::function<void(const PricingPlan&)>;
  TrafficPeriodPicker();
  void update(const Tariff& tariff, const std::optional<PricingPlan>& selected, Select onSelected);
  std::vector<PlanChoiceChip*> chips() const;
  const std::string& title() const { return header_->title(); }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  TrafficPeriodPicker(Gtk::Box* column);
  void applyTexts();
  Gtk::Box* column_;
  PlanCardHeader* header_;
  WrapBox* chips_;
  std::optional<Tariff> tariff_;
};

}  // namespace qv
