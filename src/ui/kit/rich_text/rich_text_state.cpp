#include "ui/kit/rich_text/rich_text_state.h"

#include "ui/kit/links.h"

namespace qv {

bool RichTextState::setText(const std::string& text) {
  if (parsed_ && text == text_) return false;
  text_ = text;
  parseRichText();
  return true;
}

const std::function<void()>* RichTextState::tapHandlerOf(const RichTextElement& element) const {
  const auto it = handlers_.find(&element);
  return it == handlers_.end() ? nullptr : &it->second;
}

void RichTextState::parseRichText() {
  handlers_.clear();
  revealed_.clear();
  nodes_ = parseRichNodes(text_);
  parsed_ = true;
  addHandlers(nodes_);
}

void RichTextState::addHandlers(const std::vector<RichTextNode>& nodes) {
  for (const auto& node : nodes) {
    const auto* element = std::get_if<std::shared_ptr<RichTextElement>>(&node);
    if (!element) continue;
    const RichTextElement& e = **element;
    // Nothing inside a preformatted block can be tapped.
    if (e.tag == "pre") continue;
    if (e.tag == "a") {
      if (auto href = safeLinkHref(e.attribute("href"))) {
        handlers_[&e] = [this, href = *href] {
          if (hooks_.openLink) hooks_.openLink(href);
        };
      }
    } else if (isSpoilerSpan(e)) {
      handlers_[&e] = [this, span = &e] {
        if (hooks_.shown && !hooks_.shown()) return;
        revealed_.insert(span);
        if (hooks_.rebuild) hooks_.rebuild();
      };
    }
    addHandlers(e.children);
  }
}

}  // namespace qv
