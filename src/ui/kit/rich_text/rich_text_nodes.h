#pragma once
// The service's rich message bodies as a tree: a tolerant parser of the small HTML subset the
// editors write (Telegram's formatting tags), its character references, and the rules that
// pick links and hidden-text spans out of the tree.
//
//   auto nodes = parseRichNodes("<b>Bold <i>both</b> plain");   // b(text, i(text)), text
//   if (hasKnownHtmlTag(body)) ... else markdown

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

struct RichTextElement;
// A text node (its decoded text) or an element. Elements are shared so that their identity
// can key the tap targets and the revealed spoilers.
using RichTextNode = std::variant<std::string, std::shared_ptr<RichTextElement>>;

struct RichTextElement {
  std::string tag;  // lower case
  // Lower-case names in the order first seen; a repeated name keeps its last value.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<RichTextNode> children;

  std::optional<std::string> attribute(std::string_view name) const;
  bool hasAttribute(std::string_view name) const { return attribute(name).has_value(); }
};

// The children of the implicit root: the whole body, never failing.
std::vector<RichTextNode> parseRichNodes(std::string_view text);

struct ParsedHtmlTag {
  std::string name;  // lower case; empty when the inside does not start with a letter
  std::vector<std::pair<std::string, std::string>> attributes;
  bool operator==(const ParsedHtmlTag&) const = default;
};
// The inside of an opening tag (the text between "<" and ">").
ParsedHtmlTag parseHtmlTag(std::string_view inside);

// Numeric and the few named character references, decoded in one pass; anything else is
// kept as written.
std::string decodeHtmlEntities(std::string_view text);

// Whether the body holds an opening or closing tag of the subset (any letter case).
bool hasKnownHtmlTag(std::string_view text);

// A "span" whose class list holds "tg-spoiler".
bool isSpoilerSpan(const RichTextElement& element);

// The concatenated text of every text node below the nodes, in document order.
std::string plainTextOf(const std::vector<RichTextNode>& nodes);

// A readable dump of a tree, for tests and logs: text as "text", elements as tag[a=v](...).
std::string describeRichNodes(const std::vector<RichTextNode>& nodes);

}  // namespace qv
