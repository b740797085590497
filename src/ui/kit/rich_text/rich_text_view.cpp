/*
 * Turns the parsed nodes of a rich message into GTK widgets. buildRichTextView derives one set of
 * styles from the widget's palette, then walks the top-level nodes: paragraphs, quotes and
 * preformatted blocks become widgets of their own, and loose inline nodes between them are
 * gathered into paragraphs. Text for paragraphs and quotes goes through buildRichSpan, whose
 * builder recurses through nested tags, handing each level a changed copy of the style and the tap
 * handler in force. The builder reads which spoilers are revealed as it runs, so a later change in
 * the state shows only once the text is built again.
 */
#include "ui/kit/rich_text/rich_text_view.h"

#include <gtkmm/stylecontext.h>

#include <cmath>

#include "platform/text/text.h"
#include "shell/theme/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/fonts.h"
#include "ui/kit/rich_text/rich_text_colours.h"
#include "ui/kit/rich_text/rich_text_texts.h"

namespace qv {

namespace {

constexpr double kAssumedSize = 14;

// Scales the alpha the colour already has instead of replacing it: alpha 255 at 0.5 gives 127.5,
// rounded to 128, while alpha 128 at 0.5 gives 64. The opacity must lie between 0 and 1 for the
// result to fit the byte.
Argb withOpacity(Argb colour, double opacity) {
  return colour.withAlpha(static_cast<std::uint8_t>(std::lround(colour.alpha() * opacity)));
}

// Null for a text node, so callers can test the tag and the kind of node in one condition. The
// pointer is borrowed from the node and lasts only as long as the node keeps its element.
const RichTextElement* elementOf(const RichTextNode& node) {
  const auto* element = std::get_if<std::shared_ptr<RichTextElement>>(&node);
  return element ? element->get() : nullptr;
}

bool isBlockTag(const RichTextElement* e) { return e && (e->tag == "p" || e->tag == "blockquote" || e->tag == "pre"); }

// Starts from the surrounding style, so code inside bold or a link keeps its weight, colour and
// underline. The size is relative: 14 becomes 12.5, and code nested in code becomes 11. A size of
// zero or less counts as unset and is taken as 14 before the subtraction.
TextRunStyle inlineCode(const TextRunStyle& style, const RichTextStyles& styles) {
  TextRunStyle s = style;
  s.family = styles.monospaceFamily;
  s.fallbackFamilies = {};
  s.size = (style.size > 0 ? style.size : kAssumedSize) - 1.5;
  s.background = styles.codeBackground;
  return s;
}

// Holds references to the state and the styles, so a builder must not outlive either of them;
// buildRichSpan keeps it within one call.
class SpanBuilder {
 public:
  SpanBuilder(const RichTextState& state, const RichTextStyles& styles, std::string revealLabel)
      : state_(state), styles_(styles), revealLabel_(std::move(revealLabel)) {}

  // A block gets a line break after it only when a sibling follows, so two nested paragraphs "a"
  // and "b" give "a\nb" with no empty line at the end. The break takes the parent's style and no
  // tap handler.
  void nodes(const std::vector<RichTextNode>& list, const TextRunStyle& style, const std::function<void()>* tap) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      node(list[i], style, tap);
      if (i + 1 < list.size() && isBlockTag(elementOf(list[i]))) out.append("\n", style);
    }
  }

  StyledText out;

 private:
  // The handler is copied into the text, so the result doesn't depend on the pointer staying
  // valid. No handler becomes an empty function.
  void text(const std::string& run, const TextRunStyle& style, const std::function<void()>* tap) {
    out.append(run, style, tap ? *tap : std::function<void()>{});
  }

  // Each branch copies the style before changing it, so a change reaches the children but not the
  // siblings that follow. Any node that isn't text must hold a non-null element, as it is
  // dereferenced here.
  void node(const RichTextNode& n, const TextRunStyle& style, const std::function<void()>* tap) {
    if (const auto* t = std::get_if<std::string>(&n)) return text(*t, style, tap);
    const RichTextElement& e = *elementOf(n);
    const std::string& tag = e.tag;
    if (tag == "br") return out.append("\n", style);
    if (tag == "b" || tag == "strong") {
      TextRunStyle s = style;
      s.weight = 600;
      s.colour = styles_.strongColour;
      return nodes(e.children, s, tap);
    }
    if (tag == "i" || tag == "em") {
      TextRunStyle s = style;
      s.italic = true;
      return nodes(e.children, s, tap);
    }
    if (tag == "u" || tag == "ins") {
      TextRunStyle s = style;
      s.underline = true;
      return nodes(e.children, s, tap);
    }
    if (tag == "s" || tag == "strike" || tag == "del") {
      TextRunStyle s = style;
      s.strikethrough = true;
      s.colour = styles_.strikeColour;
      return nodes(e.children, s, tap);
    }
    if (tag == "code") return nodes(e.children, inlineCode(style, styles_), tap);
    if (tag == "a") {
      const auto* own = state_.tapHandlerOf(e);
      // A link without a handler of its own gets no link look, but its children still answer to a
      // handler from further out.
      if (!own) return nodes(e.children, style, tap);
      TextRunStyle s = style;
      s.colour = styles_.linkColour;
      s.weight = 500;
      s.underline = true;
      s.underlineColour = styles_.linkUnderlineColour;
      return nodes(e.children, s, own);
    }
    // Tested before the general case at the end, so once a spoiler is revealed it falls through
    // and its children are built like those of any other span.
    if (tag == "span" && isSpoilerSpan(e) && !state_.isRevealed(e)) {
      const auto* own = state_.tapHandlerOf(e);
      TextRunStyle s = style;
      s.transparent = true;
      s.background = styles_.spoilerFill;
      // The spoiler's own handler wins over the one around it, so inside a link a tap reaches the
      // spoiler first if it has one.
      const auto* handler = own ? own : tap;
      // The children are flattened to plain text, so styles and links inside a hidden spoiler have
      // no effect until it is revealed and the span is built again.
      out.appendGlowing(plainTextOf(e.children), s, TextGlow{styles_.spoilerShadow, 7},
                        handler ? *handler : std::function<void()>{}, revealLabel_);
      return;
    }
    if (tag == "pre") return text(plainTextOf(e.children), inlineCode(style, styles_), tap);
    // Ordinary and revealed spans, nested paragraphs and quotes, unknown elements.
    nodes(e.children, style, tap);
  }

  const RichTextState& state_;
  const RichTextStyles& styles_;
  std::string revealLabel_;
};

bool blank(const StyledText& text) { return text::trim(text.text).empty(); }

// The view is managed, so the container it is packed into takes over its lifetime.
TapText* paragraph(StyledText text) {
  auto* view = Gtk::manage(new TapText());
  view->setSelectable(true);
  view->setStyledText(std::move(text));
  return view;
}

}  // namespace

RichTextStyles RichTextStyles::of(const Gtk::Widget& widget) {
  const AppPalette& p = paletteOf(widget);
  const AppTheme& theme = richTextTheme(p);
  const TextStyle& body = theme.textStyle(TextRole::bodyMedium);
  RichTextStyles s;
  s.base.family = theme.fontFamily;
  s.base.fallbackFamilies = {theme.fallbackFontFamily};
  s.base.size = body.size > 0 ? body.size : kAssumedSize;
  s.base.weight = body.weight;
  s.base.letterSpacing = body.letterSpacing;
  s.base.colour = p.textSecondary;
  s.base.lineHeight = 1.55;
  // Copied only after every base field is set, so quotes inherit them all; a base size of 14 gives
  // quotes 13.5.
  s.quote = s.base;
  s.quote.size = s.base.size - 0.5;
  s.quote.lineHeight = 1.5;
  s.strongColour = p.textPrimary;
  s.strikeColour = p.textMuted;
  s.linkColour = p.textPrimary;
  s.linkUnderlineColour = overGround(p, p.inverseFill, 0.35);
  s.codeBackground = p.overlay;
  s.quoteBackground = p.overlay;
  s.quoteBar = withOpacity(p.inverseFill, 0.5);
  s.spoilerFill = withOpacity(p.textMuted, 0.2);
  s.spoilerShadow = withOpacity(p.textSecondary, 0.75);
  s.quoteButtonIcon = p.textMuted;
  s.quoteButtonBackground = withOpacity(p.textPrimary, 0.1);
  return s;
}

StyledText buildRichSpan(const std::vector<RichTextNode>& nodes, const RichTextState& state, const RichTextStyles& styles,
                         const TextRunStyle& style, const std::string& revealLabel) {
  SpanBuilder builder(state, styles, revealLabel);
  builder.nodes(nodes, style, nullptr);
  return std::move(builder.out);
}

MonoCodeBlock::MonoCodeBlock(const std::string& text, const RichTextStyles& styles)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), background_(styles.codeBackground) {
  set_hexpand(true);
  // Scrolls sideways only: with no vertical scrolling, the block has to be as tall as its text.
  scroller_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  scroller_.set_propagate_natural_height(true);
  scroller_.set_overlay_scrolling(true);
  // The renderer's base style in the monospace family, one and a half sizes smaller.
  TextRunStyle style = styles.base;
  style.family = styles.monospaceFamily;
  style.fallbackFamilies = {};
  style.size = (styles.base.size > 0 ? styles.base.size : kAssumedSize) - 1.5;
  style.lineHeight = 1.5;
  StyledText styled;
  styled.append(std::string(text::trim(text)), style);
  text_.setSelectable(true);
  text_.setStyledText(std::move(styled));
  // With wrapping on, long lines would fold to the width of the box and there would be nothing to
  // scroll.
  text_.label().set_line_wrap(false);
  text_.set_margin_start(14);
  text_.set_margin_end(14);
  text_.set_margin_top(12);
  text_.set_margin_bottom(12);
  scroller_.add(text_);
  pack_start(scroller_, Gtk::PACK_SHRINK);
  show_all_children();
}

bool MonoCodeBlock::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  roundedRectPath(cr, 0, 0, w, h, 10, 10);
  setSourceArgb(cr, background_);
  cr->fill();
  // The base class draws the children, so it must come after the fill or the background would
  // cover the text.
  return Gtk::Box::on_draw(cr);
}

QuoteBlock::QuoteBlock(bool expandable, StyledText text, const RichTextStyles& styles)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), expandable_(expandable), styles_(styles) {
  set_hexpand(true);
  set_app_paintable(true);
  text_.setSelectable(true);
  text_.setStyledText(std::move(text));
  text_.set_margin_start(11);
  text_.set_margin_end(14);
  text_.set_margin_top(8);
  // An expandable quote needs less room under the text because the toggle below adds its own
  // height and margin.
  text_.set_margin_bottom(expandable_ ? 2 : 8);
  pack_start(text_, Gtk::PACK_SHRINK);
  if (expandable_) {
    chevron_.set_text("expand_more");
    PangoAttrList* icon = pango_attr_list_new();
    pango_attr_list_insert(icon, pango_attr_family_new(kIconFontFamily));
    // Pango counts in 1/1024 units, so this is 14 * 1024 = 14336, an absolute size that ignores
    // the font resolution.
    pango_attr_list_insert(icon, pango_attr_size_new_absolute(14 * PANGO_SCALE));
    const Argb c = styles_.quoteButtonIcon;
    // Widens 8-bit channels to Pango's 16 bits: 255 * 257 = 65535, and 0 stays 0.
    pango_attr_list_insert(icon, pango_attr_foreground_new(c.red() * 257, c.green() * 257, c.blue() * 257));
    gtk_label_set_attributes(chevron_.gobj(), icon);
    // The label holds its own reference to the list, so the one made here is dropped.
    pango_attr_list_unref(icon);
    toggle_.add(chevron_);
    toggle_.set_relief(Gtk::RELIEF_NONE);
    toggle_.set_halign(Gtk::ALIGN_END);
    toggle_.set_size_request(22, 22);
    toggle_.set_margin_end(14);
    toggle_.set_margin_bottom(6);
    // A round button the kit draws whole, filled by the palette's sheet in the quote button
    // background (the same share of the text colour as the style set's).
    clearButtonChrome(toggle_);
    toggle_.get_style_context()->add_class("qv-quote-toggle");
    toggle_.signal_clicked().connect([this] { setExpanded(!expanded_); });
    pack_start(toggle_, Gtk::PACK_SHRINK);
  }
  updateToggle();
  show_all_children();
}

void QuoteBlock::setExpanded(bool expanded) {
  if (!expandable_ || expanded == expanded_) return;
  expanded_ = expanded;
  updateToggle();
}

// The constructor's call ran before the block had a parent; the texts are looked up through the
// widget, so they are fetched again now that it sits in a window.
void QuoteBlock::on_realize() {
  Gtk::Box::on_realize();
  updateToggle();
}

void QuoteBlock::updateToggle() {
  // Runs for plain quotes too: they don't count as collapsed, so they get 0, as an expanded quote
  // does.
  text_.label().setFadeAfterLines(collapsed() ? 3 : 0);
  if (!expandable_) return;
  chevron_.set_text(expanded_ ? "expand_less" : "expand_more");
  const auto& texts = richTextTexts(*this);
  toggle_.set_tooltip_text(expanded_ ? texts.collapseQuote : texts.showMore);
}

bool QuoteBlock::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  cr->save();
  roundedRectPath(cr, 0, 0, w, h, 3, 10);
  // The clip makes the square bar follow the rounded left corners, and keeping the path lets the
  // fill below reuse it. The save and restore around it keep the clip off the children.
  cr->clip_preserve();
  setSourceArgb(cr, styles_.quoteBackground);
  cr->fill();
  cr->rectangle(0, 0, 3, h);
  setSourceArgb(cr, styles_.quoteBar);
  cr->fill();
  cr->restore();
  return Gtk::Box::on_draw(cr);
}

Gtk::Box* buildRichTextView(const RichTextState& state, const Gtk::Widget& context) {
  const RichTextStyles styles = RichTextStyles::of(context);
  const std::string reveal = richTextTexts(context).revealHiddenText;
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  // Inline nodes waiting to become one paragraph. Text, a bold element and then a "p" give two
  // blocks: the first two nodes together, then the "p".
  std::vector<RichTextNode> pending;
  int blocks = 0;
  auto addParagraph = [&](StyledText text) {
    // Whitespace between two "p" elements ends up here as a pending run and is dropped, so it adds
    // neither an empty paragraph nor to the count.
    if (blank(text)) return;
    column->pack_start(*paragraph(std::move(text)), Gtk::PACK_SHRINK);
    ++blocks;
  };
  auto flush = [&] {
    if (pending.empty()) return;
    addParagraph(buildRichSpan(pending, state, styles, styles.base, reveal));
    pending.clear();
  };
  for (const auto& node : state.nodes()) {
    const RichTextElement* e = elementOf(node);
    if (e && e->tag == "p") {
      // Each block branch flushes first, so that inline nodes seen earlier land above the block.
      flush();
      addParagraph(buildRichSpan(e->children, state, styles, styles.base, reveal));
    } else if (e && e->tag == "blockquote") {
      flush();
      auto* quote = Gtk::manage(new QuoteBlock(e->hasAttribute("expandable"),
                                               buildRichSpan(e->children, state, styles, styles.quote, reveal), styles));
      column->pack_start(*quote, Gtk::PACK_SHRINK);
      ++blocks;
    } else if (e && e->tag == "pre") {
      flush();
      column->pack_start(*Gtk::manage(new MonoCodeBlock(plainTextOf(e->children), styles)), Gtk::PACK_SHRINK);
      ++blocks;
    } else {
      pending.push_back(node);
    }
  }
  // Inline nodes after the last block have no later block to flush them.
  flush();
  column->show_all();
  // No block: an empty box that takes no room.
  if (blocks == 0) column->set_no_show_all(true), column->hide();
  return column;
}

}  // namespace qv
