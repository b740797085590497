#pragma once
// The controls of the top-up sheet: the amount field with its filter, and the preset chips.
//
//   auto buffer = Gtk::EntryBuffer::create("149");
//   auto* field = Gtk::manage(new TopUpAmountField(buffer, "Top-up amount", [this] { redraw(); }));
//   auto* chip = Gtk::manage(new AmountPresetChip(149, true, [this] { choose(149); }));

#include <functional>
#include <string>

#include <glibmm/refptr.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/entry.h>
#include <gtkmm/entrybuffer.h>

#include "ui/kit/app_palette.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/palette_text.h"

namespace qv {

// A bordered card: the label as a caption over one line of large figures and the rouble sign.
// Whatever is typed keeps only its leading part that is an amount (topUpAmountPrefix).
class TopUpAmountField : public Gtk::Box {
 public:
  TopUpAmountField(Glib::RefPtr<Gtk::EntryBuffer> controller, std::string label, std::function<void()> changed);
  Gtk::Entry& entry() { return entry_; }
  std::string text() const { return controller_->get_text(); }
  void setLabel(const std::string& label) { caption_.setCaption(label); }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  void on_style_updated() override;

 private:
  void onChanged();
  void fitWidth();
  void restyle();

  Glib::RefPtr<Gtk::EntryBuffer> controller_;
  std::function<void()> changed_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 6};
  MonoCaption caption_;
  Gtk::Box line_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Entry entry_;
  PaletteLabel sign_;
  SurfaceCard* card_ = nullptr;
  bool filtering_ = false;
  Glib::RefPtr<Gtk::CssProvider> css_;
  Argb cssText_{0}, cssHint_{0};
};

// One preset amount, without the sign, in a chip that shrinks its figure to fit.
class AmountPresetChip : public KitButton {
 public:
  static constexpr double kFigureSize = 14;
  AmountPresetChip(double value, bool selected, std::function<void()> tap);
  double value() const { return value_; }
  bool selected() const { return selected_; }
  void setSelected(bool selected);
  const std::string& labelText() const { return label_.plainText(); }
  double figureSize() const { return size_; }

 protected:
  void refreshLook() override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  double value_;
  bool selected_;
  double size_ = kFigureSize;
  int fittedWidth_ = -1;
  PaletteLabel label_;
};

}  // namespace qv
