#pragma once
// The state of a rich message view: the parsed nodes of its current text, one tap handler per
// safe link and per hidden-text span (none inside preformatted blocks), and the spans the user
// has revealed. A new text drops every handler and every revealed span.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui/kit/rich_text/rich_text_nodes.h"

namespace qv {

class RichTextState {
 public:
  struct Hooks {
    // Opens a link's href (the view passes openRichTextLink with itself as the place).
    std::function<void(const std::string& href)> openLink;
    // Whether the view is still shown; a spoiler tap after that does nothing.
    std::function<bool()> shown;
    // Builds the view anew (a spoiler was revealed).
    std::function<void()> rebuild;
  };

  explicit RichTextState(Hooks hooks) : hooks_(std::move(hooks)) {}
  RichTextState(const RichTextState&) = delete;
  RichTextState& operator=(const RichTextState&) = delete;

  // Parses the text when it differs from the current one, or the first time; true then.
  bool setText(const std::string& text);
  const std::string& text() const { return text_; }
  const std::vector<RichTextNode>& nodes() const { return nodes_; }

  // The element's tap handler, or null.
  const std::function<void()>* tapHandlerOf(const RichTextElement& element) const;
  std::size_t tapHandlerCount() const { return handlers_.size(); }
  bool isRevealed(const RichTextElement& element) const { return revealed_.contains(&element); }

 private:
  void parseRichText();
  void addHandlers(const std::vector<RichTextNode>& nodes);

  Hooks hooks_;
  bool parsed_ = false;
  std::string text_;
  std::vector<RichTextNode> nodes_;
  std::map<const RichTextElement*, std::function<void()>> handlers_;
  std::set<const RichTextElement*> revealed_;
};

}  // namespace qv
