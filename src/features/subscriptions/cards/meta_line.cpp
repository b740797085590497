/*
 * Fits a subscription's plan name and usage into the width at hand, giving up the name before the
 * usage. Each refresh measures the styled markup, lets fitMetaLine choose a layout and then sets
 * up two labels for it. It runs again when the style or the place in the widget tree changes, and
 * does nothing until texts can be found.
 */
#include "features/subscriptions/cards/meta_line.h"

#include <algorithm>

#include "shell/l10n/app_l.h"

namespace qv {

// The order of the checks is the order of preference. At font size 13 a cut name needs 4 * 13 = 52
// px: with 200 available and a whole of 260, a tail of 140 leaves 60 and the name is cut; a tail
// of 160 leaves 40, so a usage of 150 stands alone.
MetaFit fitMetaLine(const MetaWidths& widths, double available, double fontSize) {
  if (widths.whole <= available) return MetaFit::whole;
  if (available - widths.tail >= 4 * fontSize) return MetaFit::nameCut;
  if (widths.usage <= available) return MetaFit::usageOnly;
  return MetaFit::twoLines;
}

SubscriptionMetaLine::SubscriptionMetaLine(Subscription subscription, PaletteTextStyle style,
                                           std::optional<double> availableWidth)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      subscription_(std::move(subscription)),
      style_(std::move(style)),
      available_(availableWidth) {
  set_name("SubscriptionMetaLine");
  first_.set_xalign(0);
  second_.set_xalign(0);
  pack_start(first_, Gtk::PACK_SHRINK);
  pack_start(second_, Gtk::PACK_SHRINK);
  first_.signal_style_updated().connect([this] { refresh(); });
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { refresh(); });
}

void SubscriptionMetaLine::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  // Caps the natural width at the given one, but not below the minimum, which GTK requires natural
  // to reach.
  if (available_) natural = std::max(minimum, std::min(natural, static_cast<int>(*available_)));
}

std::string SubscriptionMetaLine::shownText() const {
  return first_.get_text() + (second_.get_visible() ? std::string(second_.get_text()) : std::string());
}

double SubscriptionMetaLine::widthOf(const std::string& markup) {
  auto layout = first_.create_pango_layout("");
  layout->set_markup(markup);
  int width = 0, height = 0;
  layout->get_pixel_size(width, height);
  return width;
}

void SubscriptionMetaLine::refresh() {
  const auto* appL = findAppLOf(*this);
  if (!appL || refreshing_) return;
  refreshing_ = true;  // setting markup restyles the label
  auto markupOf = [&](const MetaSpan& span) {
    PaletteTextStyle style = style_;
    if (span.colour) style.colour = *span.colour;
    if (span.weight) style.weight = *span.weight;
    return paletteMarkup(*this, style, span.text);
  };
  const auto spans = metaLineSpans(*appL, subscription_);
  std::string whole;
  for (const auto& span : spans) whole += markupOf(span);
  const auto name = tariffNameOrNull(subscription_);
  const auto usage = usageSpan(*appL, subscription_);
  // Stays in force when the width, the name or the usage is missing, as there is then nothing to
  // weigh up.
  fit_ = MetaFit::twoLines;
  std::string usageMarkup, tail;
  if (available_ && name && usage) {
    usageMarkup = markupOf(*usage);
    tail = paletteMarkup(*this, style_, std::string(kMetaSeparator)) + usageMarkup;
    fit_ = fitMetaLine({.whole = widthOf(whole), .tail = widthOf(tail), .usage = widthOf(usageMarkup)}, *available_,
                       style_.size);
  }
  // The labels are reused, so wrapping and the line limit left by an earlier fit are cleared
  // first.
  first_.set_line_wrap(false);
  first_.set_lines(-1);
  second_.set_visible(fit_ == MetaFit::nameCut);
  switch (fit_) {
    case MetaFit::nameCut:
      // The name takes what the whole usage leaves, cut with an ellipsis.
      first_.set_markup(paletteMarkup(*this, style_, *name));
      first_.set_ellipsize(Pango::ELLIPSIZE_END);
      second_.set_markup(tail);
      break;
    case MetaFit::usageOnly:
      first_.set_markup(usageMarkup);
      first_.set_ellipsize(Pango::ELLIPSIZE_NONE);
      break;
    case MetaFit::whole:
    case MetaFit::twoLines:
      first_.set_markup(whole);
      first_.set_ellipsize(Pango::ELLIPSIZE_END);
      first_.set_line_wrap(fit_ == MetaFit::twoLines);
      first_.set_lines(2);
      break;
  }
  refreshing_ = false;
}

}  // namespace qv
