/*
 * Builds the small widgets of the routing screens and the summary text of a category. Each widget
 * is set up entirely in its constructor: look and insets first, then the children, then show_all.
 * Optional parts are created only when there is something to show, so their pointers stay null
 * otherwise. The summary is independent of the widgets and takes its words from the language table
 * it is given.
 */
#include "features/routing/pieces/routing_pieces.h"

#include "features/routing/pieces/routing_texts.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/mono_caption.h"

namespace qv {

namespace {
constexpr double kTextSize = 13;
}  // namespace

NoticeBanner::NoticeBanner(std::string text, bool warning)
    : warning_(warning),
      icon_(warning ? "warning" : "info", 18, warning ? PaletteColour(&AppPalette::warning) : PaletteColour(&AppPalette::textSecondary)),
      text_(std::move(text), {.size = kTextSize, .lineHeight = 1.4, .colour = &AppPalette::textSecondary}) {
  set_name("NoticeBanner");
  if (warning) {
    setLook({.fill = PaletteColour(&AppPalette::warning).withOpacity(0.10),
             .outline = PaletteColour(&AppPalette::warning).withOpacity(0.35),
             .radius = 14});
  } else {
    setLook({.fill = PaletteColour(&AppPalette::surface), .outline = PaletteColour(&AppPalette::border), .radius = 14});
  }
  setInsets(14, 12);
  icon_.set_valign(Gtk::ALIGN_START);
  text_.set_xalign(0);
  // WORD_CHAR also breaks inside a word that is too long for the line, so a long unbroken name
  // cannot force the banner wider.
  text_.set_line_wrap(true);
  text_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  row_.pack_start(icon_, Gtk::PACK_SHRINK);
  row_.pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  add(row_);
  show_all();
}

// The text is copied out of the table into a string, because the base class takes ownership of
// what it shows.
GlobalModeBanner::GlobalModeBanner(const AppL& texts) : NoticeBanner(std::string(routingTexts.pick(texts).globalModeBanner), true) {}

CountPill::CountPill(long long number)
    : label_(std::to_string(number), {.size = 12, .weight = 500, .colour = &AppPalette::textSecondary, .tabularFigures = true}) {
  set_name("CountPill");
  // A radius far larger than half the pill's height is what rounds its ends fully.
  setLook({.fill = PaletteColour(&AppPalette::surfaceRaised), .outline = PaletteColour(&AppPalette::border), .radius = 999});
  setInsets(8, 2);
  set_valign(Gtk::ALIGN_CENTER);
  add(label_);
  show_all();
}

TitleWithCount::TitleWithCount(std::string title, std::optional<std::string> subtitle, std::optional<long long> count)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), title_(std::move(title), {.size = 22, .weight = 700}) {
  set_name("TitleWithCount");
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  row_.pack_start(title_, Gtk::PACK_SHRINK);
  // An absent count, 0 and negative numbers all leave pill_ null, so callers of pill() must check
  // it.
  if (count && *count >= 1) {
    // Gtk::manage hands the pill to the row it is packed in; pill_ only points at it and must not
    // be deleted.
    pill_ = Gtk::manage(new CountPill(*count));
    row_.pack_start(*pill_, Gtk::PACK_SHRINK);
  }
  pack_start(row_, Gtk::PACK_SHRINK);
  if (subtitle) {
    subtitle_ = Gtk::manage(new PaletteLabel(*subtitle, {.size = 13.5, .lineHeight = 1.4, .colour = &AppPalette::textSecondary}));
    subtitle_->set_xalign(0);
    subtitle_->set_line_wrap(true);
    pack_start(*subtitle_, Gtk::PACK_SHRINK);
  }
  show_all();
}

SmallTag::SmallTag(std::string text) : text_(std::move(text)) {
  set_name("SmallTag");
  setLook({.fill = PaletteColour(&AppPalette::textMuted).withOpacity(0.12), .radius = 6});
  setInsets(6, 2);
  set_valign(Gtk::ALIGN_CENTER);
  set_halign(Gtk::ALIGN_START);
  // The caption reads the member text_, since the parameter of the constructor has already been
  // moved from.
  add(*Gtk::manage(new MonoCaption(text_, &AppPalette::textMuted, 10)));
  show_all();
}

// Domains are counted as list entries, so a repeated domain counts each time it occurs.
std::size_t categoryEntryCount(const RoutingCategory& category) { return category.apps.size() + category.domains.size(); }

std::string categorySummary(const AppL& texts, const RoutingCategory& category) {
  if (categoryEntryCount(category) == 0) return std::string(routingTexts.pick(texts).emptyCategory);
  std::string out;
  if (!category.apps.empty()) out = texts.ruleApps(static_cast<std::int64_t>(category.apps.size()));
  if (!category.domains.empty()) {
    // The separator is added only after an apps part: 1 app and 2 domains give "1 app · 2
    // addresses", 0 and 1 give just "1 address".
    if (!out.empty()) out += " · ";
    out += texts.ruleAddresses(static_cast<std::int64_t>(category.domains.size()));
  }
  return out;
}

}  // namespace qv
