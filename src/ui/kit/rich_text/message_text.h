#pragma once
// The body of a service text (a news post): HTML of the known subset when it holds any tag of
// it, Markdown otherwise.
//
//   auto* body = Gtk::manage(new MessageText(item.content));

#include <gtkmm/box.h>

#include <optional>
#include <string>

#include "platform/async/alive_token.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/rich_text/markdown_view.h"
#include "ui/kit/rich_text/rich_text_state.h"
#include "ui/kit/screen_state.h"

namespace qv {

// A body in the HTML subset, laid out by buildRichTextView over its RichTextState.
class HtmlMessageText : public Gtk::Box {
 public:
  explicit HtmlMessageText(std::string text = {});
  ~HtmlMessageText() override;
  void setText(std::string text);
  const RichTextState& state() const { return state_; }
  // The current layout (the column of blocks).
  Gtk::Box* view() const { return view_; }

 protected:
  void on_style_updated() override;

 private:
  void rebuild();
  void scheduleRebuild();

  ScreenState screen_{*this};
  RichTextState state_;
  Gtk::Box* view_ = nullptr;
  std::optional<AppPalette> builtFor_;
  bool rebuildQueued_ = false;
};

class MessageText : public Gtk::Box {
 public:
  explicit MessageText(std::string text = {});
  void setText(std::string text);
  const std::string& text() const { return text_; }
  // The view in use: exactly one of the two.
  HtmlMessageText* html() const { return html_; }
  MarkdownView* markdown() const { return markdown_; }

 private:
  std::string text_;
  bool set_ = false;
  HtmlMessageText* html_ = nullptr;
  MarkdownView* markdown_ = nullptr;
};

}  // namespace qv
