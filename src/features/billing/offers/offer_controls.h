#pragma once
// The controls that invite an account without a subscription to buy or to try one: the grid of
// what a subscription gives, a list of checked lines, the call-to-action pill and the tinted
// card around an offer. None of them holds state or calls the service.
//
//   auto* pill = Gtk::manage(new PillButton({.label = t.activateTrial, .icon = "play_arrow",
//                                            .onTap = [this] { activate(); }}));
//   auto* card = Gtk::manage(new AccentCard(&AppPalette::success, *column));

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/stack.h>

#include "ui/kit/buttons.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/spinner.h"
#include "ui/kit/wrap_box.h"

namespace qv {

// One thing a subscription gives: its badge and bold title on one line, the text below.
class PlanBenefitTile : public TintedSurface {
 public:
  PlanBenefitTile(std::string icon, PaletteColour colour, std::string title, std::string text);
  const std::string& title() const { return title_.plainText(); }

 private:
  PaletteLabel title_;
};

// The four benefits, two a row from 340 px on, else one a row; 10 px between them.
class PlanBenefitsGrid : public WrapBox {
 public:
  static constexpr int kTwoColumnsFrom = 340;
  PlanBenefitsGrid();
  const std::vector<PlanBenefitTile*>& tiles() const { return tiles_; }

 private:
  void build();
  std::vector<PlanBenefitTile*> tiles_;
};

// Checked lines, two columns from 300 px on; 12 px between the columns, 6 between the rows.
class CheckList : public WrapBox {
 public:
  static constexpr int kTwoColumnsFrom = 300;
  explicit CheckList(const std::vector<std::string>& lines);
  const std::vector<Gtk::Widget*>& lines() const { return lines_; }

 private:
  std::vector<Gtk::Widget*> lines_;
};

struct PillButtonContent {
  std::string label;
  std::optional<std::string> icon;
  std::function<void()> onTap;  // none: looks the same and does nothing
  bool busy = false;
};

// A fully rounded 46 px button in inverseFill: the icon and the bold label, or only a spinner
// while busy (a tap still reaches onTap; callers give none while busy).
class PillButton : public KitButton {
 public:
  static constexpr int kHeight = 46;
  explicit PillButton(PillButtonContent content);
  void setBusy(bool busy);
  void setOnTap(std::function<void()> onTap) { setAction(std::move(onTap)); }
  bool busy() const { return busy_; }
  bool showingSpinner() const { return stack_.get_visible_child() == &spinner_; }
  const std::string& labelText() const { return label_.plainText(); }

 private:
  Gtk::Stack stack_;
  Gtk::Box labelRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  PaletteLabel label_;
  Spinner spinner_;
  bool busy_;
};

// A card (radius 20) around an offer, outlined in the tint at 35 % and filled from the tint at
// 9 % over the surface, at the top, to the plain surface at 60 % of its height.
class AccentCard : public TintedSurface {
 public:
  static constexpr double kRadius = 20;
  AccentCard(PaletteColour tint, Gtk::Widget& child);
  const PaletteColour& tint() const { return tint_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  PaletteColour tint_;
};

}  // namespace qv
