#pragma once
// The layout of a parsed rich message: paragraphs, quotes (some collapsed to three lines with a
// "Show more" toggle), preformatted code blocks, and the inline styles, links and hidden-text
// spans within them.
//
//   auto* view = buildRichTextView(state, *this);     // a managed column, 10 px between blocks

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <string>
#include <vector>

#include "ui/kit/app_palette.h"
#include "ui/kit/rich_text/rich_text_state.h"
#include "ui/kit/tap_text.h"

namespace qv {

struct RichTextStyles {
  TextRunStyle base;   // body text, secondary colour, line height 1.55
  TextRunStyle quote;  // base, half a size smaller, line height 1.5
  Argb strongColour, strikeColour, linkColour, linkUnderlineColour;
  Argb codeBackground, quoteBackground, quoteBar;
  Argb spoilerFill, spoilerShadow;
  Argb quoteButtonIcon, quoteButtonBackground;
  std::string monospaceFamily = "monospace";

  // From the theme of the widget's palette.
  static RichTextStyles of(const Gtk::Widget& widget);
};

// The styled text of a list of inline nodes (what one paragraph or quote shows).
StyledText buildRichSpan(const std::vector<RichTextNode>& nodes, const RichTextState& state, const RichTextStyles& styles,
                         const TextRunStyle& style, const std::string& revealLabel);

// Preformatted text: a full-width rounded box in the code background; the trimmed text in the
// monospace family, never wrapped, scrolling sideways instead.
class MonoCodeBlock : public Gtk::Box {
 public:
  MonoCodeBlock(const std::string& text, const RichTextStyles& styles);
  Gtk::ScrolledWindow& scroller() { return scroller_; }
  TapText& text() { return text_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Argb background_;
  Gtk::ScrolledWindow scroller_;
  TapText text_;
};

// A quote box; an expandable one starts collapsed to three fading lines under a toggle.
class QuoteBlock : public Gtk::Box {
 public:
  QuoteBlock(bool expandable, StyledText text, const RichTextStyles& styles);
  bool expandable() const { return expandable_; }
  bool expanded() const { return expanded_; }
  bool collapsed() const { return expandable_ && !expanded_; }
  TapText& text() { return text_; }
  // The toggle of an expandable quote, else null.
  Gtk::Button* toggle() { return expandable_ ? &toggle_ : nullptr; }
  void setExpanded(bool expanded);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_realize() override;

 private:
  void updateToggle();

  bool expandable_;
  bool expanded_ = false;
  RichTextStyles styles_;
  TapText text_;
  Gtk::Button toggle_;
  Gtk::Label chevron_;
};

// The view of the state's nodes: a managed column of blocks 10 px apart (hidden when there is
// no block at all). `context` gives the palette and the texts.
Gtk::Box* buildRichTextView(const RichTextState& state, const Gtk::Widget& context);

}  // namespace qv
