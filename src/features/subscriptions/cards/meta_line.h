#pragma once
// The subscription's meta line (the plan's name and its usage), fitted to the width it is given:
// when the whole does not fit on one line, the name is cut before the usage, or the usage stands
// alone, or the text takes two lines.

#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "features/subscriptions/rules/subscription_status.h"
#include "ui/kit/palette_text.h"

namespace qv {

enum class MetaFit { whole, nameCut, usageOnly, twoLines };

// The widths in px of the whole line, of the separator with the usage, and of the usage alone.
struct MetaWidths {
  double whole = 0, tail = 0, usage = 0;
};
// `fontSize`: the style's size after the user's text scaling.
MetaFit fitMetaLine(const MetaWidths& widths, double available, double fontSize);

class SubscriptionMetaLine : public Gtk::Box {
 public:
  SubscriptionMetaLine(Subscription subscription, PaletteTextStyle style, std::optional<double> availableWidth = std::nullopt);
  MetaFit fit() const { return fit_; }
  // The shown text, the parts joined.
  std::string shownText() const;

 protected:
  // Never wider than the width it was fitted to.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

 private:
  void refresh();
  double widthOf(const std::string& markup);
  Subscription subscription_;
  PaletteTextStyle style_;
  std::optional<double> available_;
  MetaFit fit_ = MetaFit::twoLines;
  Gtk::Label first_, second_;
  bool refreshing_ = false;
};

}  // namespace qv
