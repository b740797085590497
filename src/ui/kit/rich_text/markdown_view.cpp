/*
 * Parses Markdown with libcmark and builds a column of GTK widgets from the tree. `MarkdownView`
 * rebuilds all its children when its text or palette changes: it fetches the style sheet for the
 * palette, parses the text and hands the tree to a `Renderer` that lives for that one pass. The
 * renderer walks blocks recursively into nested boxes and gathers inline runs into styled text,
 * passing style and tap handler downwards. The tree is freed when the pass ends, so the widgets
 * keep copies of what they need. Without the library the view stays empty.
 */
#include "ui/kit/rich_text/markdown_view.h"

#include <cmark.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/text/text.h"
#include "shell/log/app_log.h"
#include "shell/theme/app_theme.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/fonts.h"
#include "ui/kit/rich_text/rich_text_colours.h"
#include "ui/kit/links.h"
#include "platform/dl/on_demand_functions.h"
#include "ui/kit/rich_text/network_image.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace {

// libcmark is opened the first time a document is shown (see platform/dl/on_demand_library.h); the
// first screens show none.
#define QV_CMARK_FUNCTIONS(X)                                                                           \
  X(cmark_parse_document) X(cmark_node_free) X(cmark_node_first_child) X(cmark_node_next)               \
  X(cmark_node_get_type) X(cmark_node_get_literal) X(cmark_node_get_url) X(cmark_node_get_heading_level) \
  X(cmark_node_get_list_type) X(cmark_node_get_list_start)

struct Cmark {
  QV_ON_DEMAND_FUNCTIONS(QV_CMARK_FUNCTIONS)
  // Not reached: cmark() below looks first.
  [[noreturn]] static void unavailable(const std::string& why) { throw std::runtime_error(why); }
};

// The library's functions, or null when it cannot be opened (the log says why, once).
const Cmark* cmark() {
  static OnDemandFunctions<Cmark> library("libcmark.so.0.30.2");
  // The initialiser runs once, so a failed opening is remembered as null: later calls neither try
  // again nor log again.
  static const Cmark* api = []() -> const Cmark* {
    if (!library.open()) {
      appLogWrite("kit", "formatted texts are not shown: " + library.error(), AppLogLevel::warning);
      return nullptr;
    }
    return &library.functions();
  }();
  return api;
}

TextRunStyle fromTheme(const AppTheme& theme, TextRole role) {
  const TextStyle& t = theme.textStyle(role);
  TextRunStyle s;
  s.family = theme.fontFamily;
  s.fallbackFamilies = {theme.fallbackFontFamily};
  s.size = t.size;
  s.weight = t.weight;
  s.letterSpacing = t.letterSpacing;
  s.colour = t.colour;
  // A role without a line height leaves the run style's own default in place.
  if (t.lineHeight) s.lineHeight = *t.lineHeight;
  return s;
}

// Starts from the theme's text roles and then overrides weight, colour and line height, so family,
// size and letter spacing still follow the theme.
MarkdownStyleSheet buildStyleSheet(const AppPalette& p) {
  const AppTheme& theme = richTextTheme(p);
  MarkdownStyleSheet m;
  m.paragraph = fromTheme(theme, TextRole::bodyMedium);
  m.paragraph.lineHeight = 1.5;
  m.paragraph.colour = p.textPrimary;
  auto heading = [&](TextRole role, int weight) {
    TextRunStyle s = fromTheme(theme, role);
    s.weight = weight;
    s.colour = p.textPrimary;
    return s;
  };
  m.heading1 = heading(TextRole::headlineSmall, 700);
  m.heading2 = heading(TextRole::titleLarge, 700);
  m.heading3 = heading(TextRole::titleMedium, 600);
  m.heading4 = heading(TextRole::titleSmall, 600);
  m.blockQuote = fromTheme(theme, TextRole::bodyMedium);
  m.blockQuote.italic = true;
  m.blockQuote.lineHeight = 1.5;
  m.blockQuote.colour = p.textSecondary;
  m.blockQuoteBackground = p.surfaceRaised;
  // Scales the fill's own alpha rather than setting one: an opaque 255 becomes 153, and an already
  // translucent fill gets fainter still.
  m.blockQuoteBar = p.inverseFill.withAlpha(static_cast<std::uint8_t>(std::lround(p.inverseFill.alpha() * 0.6)));
  m.inlineCode.family = kMonoFontFamily;
  // One unit smaller than the paragraph text, so 16 gives 15; when the theme has no size set, 14
  // is assumed, giving 13.
  m.inlineCode.size = (m.paragraph.size > 0 ? m.paragraph.size : 14) - 1;
  m.inlineCode.colour = p.textPrimary;
  m.inlineCode.background = p.surfaceHigh;
  m.codeBlockBackground = p.surfaceHigh;
  m.codeBlockBorder = p.border;
  m.ruleColour = p.border;
  m.listBullet = fromTheme(theme, TextRole::bodyMedium);
  m.listBullet.colour = p.textSecondary;
  m.linkColour = p.inverseFill;
  m.linkUnderlineColour = overGround(p, p.inverseFill, 0.4);
  return m;
}

// A box with a ground, an optional outline and an optional bar on its left.
class PaintedBox : public Gtk::Box {
 public:
  PaintedBox(Argb ground, std::optional<Argb> outline, std::optional<Argb> bar, double radius)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), ground_(ground), outline_(outline), bar_(bar), radius_(radius) {}

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    cr->save();
    roundedRectPath(cr, 0, 0, w, h, radius_);
    // The path is kept for the fill and the outline that follow. The clip also rounds the left
    // bar's corners.
    cr->clip_preserve();
    setSourceArgb(cr, ground_);
    cr->fill_preserve();
    if (outline_) {
      setSourceArgb(cr, *outline_);
      cr->set_line_width(2);  // half of it falls outside the clip: a 1 px line
      cr->stroke();
    }
    // Drops the rounded path still held after `fill_preserve()`; otherwise the bar's fill would
    // paint the whole box in the bar's colour.
    cr->begin_new_path();
    if (bar_) {
      setSourceArgb(cr, *bar_);
      cr->rectangle(0, 0, 3, h);
      cr->fill();
    }
    cr->restore();
    // Children are drawn last, over the ground, and after `restore()`, so the rounded clip does
    // not cut them.
    return Gtk::Box::on_draw(cr);
  }

 private:
  Argb ground_;
  std::optional<Argb> outline_, bar_;
  double radius_;
};

class Rule : public Gtk::DrawingArea {
 public:
  // Asks for one pixel of height and leaves the width to the parent; without the request the area
  // could be given no height to draw in.
  explicit Rule(Argb colour) : colour_(colour) { set_size_request(-1, 1); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    setSourceArgb(cr, colour_);
    cr->rectangle(0, 0, get_allocated_width(), 1);
    cr->fill();
    return false;
  }

 private:
  Argb colour_;
};

// cmark returns null for nodes that carry no literal, and a `std::string` must not be built from
// null.
std::string literalOf(cmark_node* node) {
  const char* literal = cmark()->cmark_node_get_literal(node);
  return literal ? literal : "";
}

// Turns the cmark tree into widgets.
class Renderer {
 public:
  Renderer(const MarkdownStyleSheet& sheet, Gtk::Widget& owner) : sheet_(sheet), owner_(owner) {}

  void blocks(cmark_node* parent, Gtk::Box& into, const TextRunStyle& textStyle) {
    // Sibling order is kept, as each block packs its widgets at the end of `into`.
    for (cmark_node* n = cmark()->cmark_node_first_child(parent); n; n = cmark()->cmark_node_next(n)) block(n, into, textStyle);
  }

 private:
  void block(cmark_node* n, Gtk::Box& into, const TextRunStyle& textStyle) {
    switch (cmark()->cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH: return inlineBlock(n, into, textStyle);
      case CMARK_NODE_HEADING: {
        const int level = cmark()->cmark_node_get_heading_level(n);
        // Markdown has six levels; 4, 5 and 6 share the last style.
        const TextRunStyle& s = level <= 1   ? sheet_.heading1
                                : level == 2 ? sheet_.heading2
                                : level == 3 ? sheet_.heading3
                                             : sheet_.heading4;
        return inlineBlock(n, into, s);
      }
      case CMARK_NODE_BLOCK_QUOTE: {
        auto* box = Gtk::manage(new PaintedBox(sheet_.blockQuoteBackground, std::nullopt, sheet_.blockQuoteBar, 4));
        box->set_margin_start(0);
        auto* inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
        // The bar painted by the outer box is 3 px wide, so this margin leaves 11 px between it
        // and the text.
        inner->set_margin_start(14);
        inner->set_margin_end(14);
        inner->set_margin_top(10);
        inner->set_margin_bottom(10);
        box->pack_start(*inner, Gtk::PACK_SHRINK);
        // The quote's style replaces the surrounding one for everything nested in it, except parts
        // with styles of their own, such as headings and code.
        blocks(n, *inner, sheet_.blockQuote);
        into.pack_start(*box, Gtk::PACK_SHRINK);
        return;
      }
      case CMARK_NODE_CODE_BLOCK: {
        auto* box = Gtk::manage(new PaintedBox(sheet_.codeBlockBackground, sheet_.codeBlockBorder, std::nullopt, 6));
        auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
        // Long lines scroll sideways. Vertically the block never scrolls, so it has to take the
        // full height of its text.
        scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
        scroller->set_propagate_natural_height(true);
        auto* code = Gtk::manage(new TapText());
        code->setSelectable(true);
        StyledText t;
        // A code block's literal ends with a line break, which would show as an empty last line.
        std::string literal = literalOf(n);
        while (!literal.empty() && literal.back() == '\n') literal.pop_back();
        TextRunStyle s = sheet_.inlineCode;
        // The box already paints the ground, so the run must not paint the inline code's ground
        // over it.
        s.background.reset();
        t.append(literal, s);
        code->setStyledText(std::move(t));
        // With wrapping on, long lines would be broken instead of making the block scroll.
        code->label().set_line_wrap(false);
        code->set_margin_start(12);
        code->set_margin_end(12);
        code->set_margin_top(12);
        code->set_margin_bottom(12);
        scroller->add(*code);
        box->pack_start(*scroller, Gtk::PACK_SHRINK);
        into.pack_start(*box, Gtk::PACK_SHRINK);
        return;
      }
      case CMARK_NODE_THEMATIC_BREAK: {
        auto* rule = Gtk::manage(new Rule(sheet_.ruleColour));
        rule->set_margin_top(4);
        rule->set_margin_bottom(4);
        into.pack_start(*rule, Gtk::PACK_SHRINK);
        return;
      }
      case CMARK_NODE_LIST: {
        auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
        const bool ordered = cmark()->cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
        // A list that starts at 3 is numbered "3.", "4." and so on, whatever numbers its later
        // items have in the source. Bullet lists ignore the value.
        int number = cmark()->cmark_node_get_list_start(n);
        for (cmark_node* item = cmark()->cmark_node_first_child(n); item; item = cmark()->cmark_node_next(item)) {
          auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
          auto* bullet = Gtk::manage(new TapText());
          StyledText b;
          b.append(ordered ? std::to_string(number++) + "." : "•", sheet_.listBullet);
          bullet->setStyledText(std::move(b));
          bullet->label().set_line_wrap(false);
          // Keeps the marker beside the item's first line when the content is taller.
          bullet->set_valign(Gtk::ALIGN_START);
          auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
          content->set_hexpand(true);
          // An item is a container of blocks, so nested lists and several paragraphs come out
          // through the same recursion, and a list inside a quote keeps the quote's text style.
          blocks(item, *content, textStyle);
          row->pack_start(*bullet, Gtk::PACK_SHRINK);
          row->pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
          list->pack_start(*row, Gtk::PACK_SHRINK);
        }
        into.pack_start(*list, Gtk::PACK_SHRINK);
        return;
      }
      case CMARK_NODE_HTML_BLOCK: {
        // No tag of the known subset was found, so this is text the editor typed.
        StyledText t;
        std::string literal = literalOf(n);
        while (!literal.empty() && literal.back() == '\n') literal.pop_back();
        t.append(literal, textStyle);
        addText(into, std::move(t));
        return;
      }
      // Containers without a case of their own are looked through: their children are laid out as
      // if they stood directly in `into`.
      default: blocks(n, into, textStyle);
    }
  }

  // A paragraph or heading: its inline content, split around pictures.
  void inlineBlock(cmark_node* n, Gtk::Box& into, const TextRunStyle& style) {
    // Collects runs until a picture or the end of the block. For "a ![](u) b" the walk packs a
    // text "a ", then the picture, and leaves " b" here for the last `addText()`.
    StyledText text;
    inlines(n, into, text, style, {});
    addText(into, std::move(text));
  }

  void addText(Gtk::Box& into, StyledText text) {
    // Skipping empty text keeps a paragraph made only of a picture from adding blank widgets and
    // the box's spacing around it.
    if (text.empty()) return;
    auto* view = Gtk::manage(new TapText());
    view->setSelectable(true);
    view->setStyledText(std::move(text));
    into.pack_start(*view, Gtk::PACK_SHRINK);
  }

  // `text` is shared by the whole recursion, while `style` and `tap` apply to one subtree. Each
  // nested mark changes a copy of the style, so emphasis inside strong text is both bold and
  // italic, and the outer style is back once the subtree is done.
  void inlines(cmark_node* parent, Gtk::Box& into, StyledText& text, const TextRunStyle& style,
               const std::function<void()>& tap) {
    for (cmark_node* n = cmark()->cmark_node_first_child(parent); n; n = cmark()->cmark_node_next(n)) {
      switch (cmark()->cmark_node_get_type(n)) {
        case CMARK_NODE_TEXT:
        // Inline HTML is not interpreted; its tags appear as typed.
        case CMARK_NODE_HTML_INLINE: text.append(literalOf(n), style, tap); break;
        // A line end in the source is only a space here, so the text wraps to the view's width.
        case CMARK_NODE_SOFTBREAK: text.append(" ", style, tap); break;
        case CMARK_NODE_LINEBREAK: text.append("\n", style); break;
        case CMARK_NODE_CODE: {
          TextRunStyle s = sheet_.inlineCode;
          // Takes the line height of the surrounding text, so that a piece of code does not carry
          // a different one within the line.
          s.lineHeight = style.lineHeight;
          text.append(literalOf(n), s, tap);
          break;
        }
        case CMARK_NODE_EMPH: {
          TextRunStyle s = style;
          s.italic = true;
          inlines(n, into, text, s, tap);
          break;
        }
        case CMARK_NODE_STRONG: {
          TextRunStyle s = style;
          s.weight = 700;
          inlines(n, into, text, s, tap);
          break;
        }
        case CMARK_NODE_LINK: {
          const char* url = cmark()->cmark_node_get_url(n);
          TextRunStyle s = style;
          s.colour = sheet_.linkColour;
          s.underline = true;
          s.underlineColour = sheet_.linkUnderlineColour;
          // With no address the text still looks like a link but keeps the handler passed in,
          // which is empty outside another link.
          std::function<void()> open = tap;
          if (url && *url) {
            // The address is copied because cmark's string dies with the tree at the end of the
            // rebuild, long before a tap. The owner is asked for only when the tap comes.
            open = [owner = WidgetRef(owner_), href = std::string(url)] {
              openRichTextLink(href, owner.get());
            };
          }
          inlines(n, into, text, s, open);
          break;
        }
        case CMARK_NODE_IMAGE: {
          // A picture stands on its own line between the text before and after it.
          addText(into, std::move(text));
          // A moved-from value has no promised content, so it is reset before it collects the text
          // after the picture.
          text = StyledText{};
          const char* url = cmark()->cmark_node_get_url(n);
          into.pack_start(*markdownImageBuilder(url ? url : ""), Gtk::PACK_SHRINK);
          break;
        }
        default: inlines(n, into, text, style, tap);
      }
    }
  }

  // Both are plain references, so a renderer must not outlive the rebuild that made it; tap
  // handlers capture their own data instead.
  const MarkdownStyleSheet& sheet_;
  Gtk::Widget& owner_;
};

}  // namespace

// Holds one sheet, for the palette asked for last. The reference stays valid, but a call for a
// widget with another palette overwrites what it refers to, so copy the sheet to keep it. The
// statics have no lock around their update.
const MarkdownStyleSheet& markdownStyleFor(const Gtk::Widget& widget) {
  static std::optional<AppPalette> builtFor;
  static MarkdownStyleSheet sheet;
  const AppPalette& palette = paletteOf(widget);
  // An empty optional differs from any palette, so the first call always builds.
  if (builtFor != palette) {
    sheet = buildStyleSheet(palette);
    builtFor = palette;
  }
  return sheet;
}

// The widget is managed: the container it is packed into owns it, so the caller must pack it.
Gtk::Widget* markdownImageBuilder(const std::string& uri) {
  auto* image = Gtk::manage(new NetworkImage(uri, {.fit = NetworkImage::Fit::width,
                                                   .decodeWidth = 800,
                                                   .fadeIn = std::chrono::milliseconds(500)}));
  image->set_halign(Gtk::ALIGN_START);
  image->show();
  return image;
}

MarkdownView::MarkdownView(std::string text) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), text_(std::move(text)) {
  // The view may not be placed yet, so this uses the palette it sees now; `on_style_updated()`
  // builds again if a different one applies later.
  rebuild();
}

void MarkdownView::setText(std::string text) {
  // An unchanged text keeps the existing widgets, and with them any text selection.
  if (built_ && text == text_) return;
  text_ = std::move(text);
  rebuild();
}

void MarkdownView::on_style_updated() {
  Gtk::Box::on_style_updated();
  // Style updates also come for reasons that leave the palette alone, and those must not throw the
  // widgets away.
  if (builtFor_ != paletteOf(*this)) rebuild();
}

void MarkdownView::rebuild() {
  // A managed child leaves its box by being deleted.
  for (Gtk::Widget* child : get_children()) delete child;
  // Both are recorded before the early returns below, so a pass that shows nothing still counts as
  // built and setting the same text does not repeat it.
  built_ = true;
  builtFor_ = paletteOf(*this);
  const MarkdownStyleSheet& sheet = markdownStyleFor(*this);
  const Cmark* api = cmark();
  if (!api) return;
  // Frees the tree on leaving the function, after the renderer has finished with its nodes.
  std::unique_ptr<cmark_node, void (*)(cmark_node*)> document(
      api->cmark_parse_document(text_.data(), text_.size(), CMARK_OPT_DEFAULT), api->cmark_node_free);
  if (!document) return;
  Renderer(sheet, *this).blocks(document.get(), *this, sheet.paragraph);
  // GTK 3 widgets start hidden, so each new set of children has to be shown.
  show_all_children();
}

}  // namespace qv
