/*
 * Builds a card from one news record: a picture on top when there is an address, then title, date
 * text and body in a column with margins. The constructor puts the widgets together once and ends
 * with restyle, which writes the title and date with the fonts and colours of the current palette.
 * A later style change runs restyle again only when the palette differs from the one last used.
 */
#include "ui/kit/rich_text/news_card.h"

#include "shell/theme/app_theme.h"
#include "ui/kit/rich_text/rich_text_colours.h"

namespace qv {

// body_ is built from item_.content after the record has been moved into item_; this relies on
// item_ being declared before body_ in the class.
NewsCard::NewsCard(NewsItem item, std::string dateText, double titleSize)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), item_(std::move(item)), dateText_(std::move(dateText)),
      titleSize_(titleSize), body_(item_.content) {
  if (item_.imageUrl && !item_.imageUrl->empty()) {
    const AppPalette& p = paletteOf(*this);
    image_ = Gtk::manage(new NetworkImage(*item_.imageUrl, {.fit = NetworkImage::Fit::cover,
                                                             .aspect = 16.0 / 9.0,
                                                             .decodeWidth = 800,
                                                             .placeholder = p.surfaceHigh,
                                                             .brokenIcon = p.textMuted}));
    image_->set_hexpand(true);
    pack_start(*image_, Gtk::PACK_SHRINK);
  }
  content_.set_margin_start(16);
  content_.set_margin_end(16);
  content_.set_margin_top(14);
  content_.set_margin_bottom(16);
  subtitle_.set_margin_top(4);
  body_.set_margin_top(12);
  content_.pack_start(title_, Gtk::PACK_SHRINK);
  content_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  content_.pack_start(body_, Gtk::PACK_SHRINK);
  pack_start(content_, Gtk::PACK_SHRINK);
  restyle();
  show_all_children();
}

void NewsCard::on_style_updated() {
  Gtk::Box::on_style_updated();
  if (styledFor_ != paletteOf(*this)) restyle();
}

void NewsCard::restyle() {
  const AppPalette& p = paletteOf(*this);
  styledFor_ = p;
  if (image_) image_->setPlaceholderColours(p.surfaceHigh, p.textMuted);
  const AppTheme& theme = richTextTheme(p);
  TextRunStyle title;
  title.family = theme.fontFamily;
  title.fallbackFamilies = {theme.fallbackFontFamily};
  title.size = titleSize_;
  title.weight = 700;
  title.letterSpacing = -0.3;
  title.lineHeight = 1.25;
  title.colour = p.textPrimary;
  StyledText t;
  t.append(item_.title, title);
  // Colours are part of the text runs, so a new palette means setting the title and date again.
  // The body is left out because its views watch the palette themselves.
  title_.setStyledText(std::move(t));
  TextRunStyle subtitle;
  subtitle.family = theme.fontFamily;
  subtitle.fallbackFamilies = {theme.fallbackFontFamily};
  subtitle.size = 12.5;
  subtitle.colour = p.textMuted;
  StyledText s;
  s.append(dateText_, subtitle);
  subtitle_.setStyledText(std::move(s));
}

}  // namespace qv
