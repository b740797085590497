#pragma once
// Markdown bodies (CommonMark through cmark) laid out with the application's style sheet:
// selectable paragraphs, headings, emphasis, links that open through the rich-text schemes,
// quotes, code, rules, lists, and pictures from safe https addresses only.
//
//   auto* view = Gtk::manage(new MarkdownView(body));

#include <gtkmm/box.h>

#include <string>

#include "ui/kit/app_palette.h"
#include "ui/kit/tap_text.h"

namespace qv {

struct MarkdownStyleSheet {
  TextRunStyle paragraph;
  TextRunStyle heading1, heading2, heading3, heading4;
  TextRunStyle blockQuote;
  Argb blockQuoteBackground, blockQuoteBar;
  TextRunStyle inlineCode;  // the monospace family, one size smaller, on its own ground
  Argb codeBlockBackground, codeBlockBorder;
  Argb ruleColour;
  TextRunStyle listBullet;
  Argb linkColour, linkUnderlineColour;
  bool operator==(const MarkdownStyleSheet&) const = default;
};

// The style sheet for the widget's palette; the last one built is kept and reused while the
// palette stays the same.
const MarkdownStyleSheet& markdownStyleFor(const Gtk::Widget& widget);

// A picture of a Markdown body: only an https address with a host and no user information is
// fetched (decoded at 800 pixels wide, fading in over 500 ms); anything else, and a failed load,
// takes no room. Managed.
Gtk::Widget* markdownImageBuilder(const std::string& uri);

class MarkdownView : public Gtk::Box {
 public:
  explicit MarkdownView(std::string text = {});
  void setText(std::string text);
  const std::string& text() const { return text_; }

 protected:
  void on_style_updated() override;

 private:
  void rebuild();

  std::string text_;
  bool built_ = false;
  std::optional<AppPalette> builtFor_;
};

}  // namespace qv
