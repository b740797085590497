/*
 * Turns an HTML body into a tree of text and element nodes, and answers simple questions about
 * such trees. The parser goes through the text once: what lies between tags gathers in a buffer,
 * and an opener or a matching closer flushes it into the innermost open element, the top of a
 * stack. Entities are decoded at the flush, after the tags have been found, so an encoded "<"
 * stays text. Malformed markup does not fail the parse; it is kept as text or dropped.
 */
#include "ui/kit/rich_text/rich_text_nodes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "platform/regex/regex.h"
#include "platform/text/text.h"

namespace qv {

namespace {

// Deeper nesting than any editor writes; tags past it are dropped (their text stays), so that
// a hostile body cannot build a tree whose walk or release runs out of stack.
constexpr std::size_t kMaxDepth = 96;

const regex::Regex& entityPattern() {
  static const regex::Regex pattern(R"re(&(#[Xx]?[0-9A-Fa-f]+|[A-Za-z][A-Za-z0-9]*);)re");
  return pattern;
}

const regex::Regex& tagNamePattern() {
  static const regex::Regex pattern(R"re(^([A-Za-z][A-Za-z0-9]*))re");
  return pattern;
}

const regex::Regex& attributePattern() {
  // Group 1 is the name; groups 3, 4 and 5 hold a double-quoted, single-quoted or bare value, and
  // at most one of them takes part in a match. A name without a value matches too.
  static const regex::Regex pattern(
      R"re(([A-Za-z_:][-A-Za-z0-9_:.]*)\s*(?:=\s*("([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?)re");
  return pattern;
}

const regex::Regex& knownTagPattern() {
  // The word boundary ends the name, so a body tag does not pass for b, and a tag counts only with
  // its closing bracket.
  static const regex::Regex pattern(
      R"re(</?(?:p|br|b|strong|i|em|u|ins|s|strike|del|a|code|pre|blockquote|span)\b[^>]*>)re",
      {.caseInsensitive = true});
  return pattern;
}

// A code point from a numeric reference, or none when it does not parse or is no character.
std::optional<char32_t> numericReference(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
    // Checked after each digit: value is then at most 0x10FFFF before the next multiplication,
    // which fits in 32 bits, so a long reference cannot wrap around.
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::optional<std::string> namedReference(std::string_view name) {
  const std::string lower = text::toLowerAscii(name);
  if (lower == "amp") return "&";
  if (lower == "lt") return "<";
  if (lower == "gt") return ">";
  if (lower == "quot") return "\"";
  if (lower == "apos") return "'";
  if (lower == "nbsp") return "\u00A0";
  return std::nullopt;
}

void setAttribute(std::vector<std::pair<std::string, std::string>>& attributes, std::string name, std::string value) {
  // A repeated attribute keeps its first place and takes the last value.
  for (auto& [existing, old] : attributes) {
    if (existing == name) {
      old = std::move(value);
      return;
    }
  }
  attributes.emplace_back(std::move(name), std::move(value));
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) { stack_.push_back(&root_); }

  std::vector<RichTextNode> run() {
    std::size_t position = 0;
    while (true) {
      const std::size_t open = text_.find('<', position);
      if (open == std::string_view::npos) {
        buffer_.append(text_.substr(position));
        break;
      }
      buffer_.append(text_.substr(position, open - position));
      const std::string_view from = text_.substr(open);
      // Comments are tested before other declarations because they may hold a ">" and end only at
      // their own closer. One that never ends swallows the rest of the text.
      if (from.starts_with("<!--")) {
        const std::size_t close = text_.find("-->", open + 4);
        position = close == std::string_view::npos ? text_.size() : close + 3;
        continue;
      }
      if (from.starts_with("<!") || from.starts_with("<?")) {
        const std::size_t close = text_.find('>', open + 2);
        position = close == std::string_view::npos ? text_.size() : close + 1;
        continue;
      }
      const std::size_t close = tagEnd(open + 1);
      if (close == std::string_view::npos) {
        // No end of this tag anywhere: the rest of the body is text.
        buffer_.append(from);
        break;
      }
      const std::string_view inside = text_.substr(open + 1, close - open - 1);
      position = close + 1;
      if (inside.starts_with("/")) {
        closeElement(text::toLowerAscii(text::trim(inside.substr(1))));
      } else {
        openElement(inside, text_.substr(open, close - open + 1));
      }
    }
    flush();
    return std::move(root_.children);
  }

 private:
  // The first ">" after `from` outside a quoted run, or npos.
  std::size_t tagEnd(std::size_t from) const {
    // A ">" inside quotes does not end the tag, as in a title of "a > b".
    char quote = 0;
    for (std::size_t i = from; i < text_.size(); ++i) {
      const char c = text_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i;
      }
    }
    return std::string_view::npos;
  }

  void flush() {
    if (buffer_.empty()) return;
    std::string decoded = buffer_.find('&') == std::string::npos ? std::move(buffer_) : decodeHtmlEntities(buffer_);
    stack_.back()->children.emplace_back(std::move(decoded));
    buffer_.clear();
  }

  void closeElement(const std::string& name) {
    // The search runs from the innermost element outwards and stops before index 0, the root,
    // which is never closed.
    for (std::size_t i = stack_.size(); i-- > 1;) {
      if (stack_[i]->tag == name) {
        flush();
        // Elements opened inside the closed one end with it: with b and then i open, a closer of b
        // leaves the pending text in i and takes both off the stack, and later text goes to the
        // parent of b.
        stack_.resize(i);
        return;
      }
    }
    // A closer without an opener of that name is dropped; the text around it runs on.
  }

  void openElement(std::string_view inside, std::string_view whole) {
    ParsedHtmlTag tag = parseHtmlTag(inside);
    if (tag.name.empty()) {
      // Not a tag, as in "1 < 2 > 0", so its characters stay in the text.
      buffer_.append(whole);
      return;
    }
    // The stack counts the root too, so up to 96 elements can be open at once. Nothing is flushed
    // here, so the text on both sides of a dropped tag stays in one node.
    if (stack_.size() > kMaxDepth) return;
    flush();
    auto element = std::make_shared<RichTextElement>();
    element->tag = std::move(tag.name);
    element->attributes = std::move(tag.attributes);
    stack_.back()->children.emplace_back(element);
    const bool selfClosing = text::trimRight(inside).ends_with("/");
    if (element->tag != "br" && !selfClosing) stack_.push_back(element.get());
  }

  std::string_view text_;
  RichTextElement root_{"#root", {}, {}};
  // The pointers stay valid while child lists grow, since those lists hold shared pointers to the
  // elements. Index 0 is root_.
  std::vector<RichTextElement*> stack_;
  std::string buffer_;
};

void describeInto(std::string& out, const std::vector<RichTextNode>& nodes) {
  // The text a followed by an element b of class x around the text c reads: "a", b[class=x]("c").
  bool first = true;
  for (const auto& node : nodes) {
    if (!first) out += ", ";
    first = false;
    if (const auto* text = std::get_if<std::string>(&node)) {
      out += '"';
      out += *text;
      out += '"';
      continue;
    }
    const auto& element = *std::get<std::shared_ptr<RichTextElement>>(node);
    out += element.tag;
    if (!element.attributes.empty()) {
      out += '[';
      bool firstAttribute = true;
      for (const auto& [name, value] : element.attributes) {
        if (!firstAttribute) out += ' ';
        firstAttribute = false;
        out += name + "=" + value;
      }
      out += ']';
    }
    out += '(';
    describeInto(out, element.children);
    out += ')';
  }
}

void plainTextInto(std::string& out, const std::vector<RichTextNode>& nodes) {
  for (const auto& node : nodes) {
    if (const auto* text = std::get_if<std::string>(&node)) {
      out += *text;
    } else {
      // Elements add nothing of their own, so the texts on both sides of a br are joined without a
      // break.
      plainTextInto(out, std::get<std::shared_ptr<RichTextElement>>(node)->children);
    }
  }
}

}  // namespace

std::optional<std::string> RichTextElement::attribute(std::string_view name) const {
  // Names are compared exactly, so ask in lower case, the form in which parseHtmlTag stores them.
  for (const auto& [key, value] : attributes) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::vector<RichTextNode> parseRichNodes(std::string_view text) { return Parser(text).run(); }

ParsedHtmlTag parseHtmlTag(std::string_view inside) {
  if (inside.ends_with("/")) inside.remove_suffix(1);
  ParsedHtmlTag out;
  const auto name = tagNamePattern().search(inside);
  if (!name) return out;
  out.name = text::toLowerAscii(name->text());
  const std::string_view rest = inside.substr(name->end());
  for (const regex::Match& m : attributePattern().findAll(rest)) {
    std::string value;
    if (auto quoted = m.group(3)) {
      value = std::string(*quoted);
    } else if (auto single = m.group(4)) {
      value = std::string(*single);
    } else if (auto bare = m.group(5)) {
      value = std::string(*bare);
    }
    if (value.find('&') != std::string::npos) value = decodeHtmlEntities(value);
    setAttribute(out.attributes, text::toLowerAscii(m[1]), std::move(value));
  }
  return out;
}

std::string decodeHtmlEntities(std::string_view text) {
  // Replaced text is not scanned again, so "&amp;lt;" gives "&lt;" and not "<". A reference that
  // cannot be decoded stays as written.
  return entityPattern().replaceAll(text, [](const regex::Match& m) -> std::string {
    const std::string_view body = m[1];
    if (body.starts_with("#")) {
      std::optional<char32_t> point;
      if (body.size() > 1 && (body[1] == 'x' || body[1] == 'X')) {
        point = numericReference(body.substr(2), 16);
      } else {
        // The pattern admits hex digits without an x, so "&#1F;" arrives here, fails in base 10
        // and is left alone, while "&#x41;" takes the branch above and gives "A".
        point = numericReference(body.substr(1), 10);
      }
      if (!point) return std::string(m.text());
      std::string out;
      text::appendUtf8(out, *point);
      return out;
    }
    return namedReference(body).value_or(std::string(m.text()));
  });
}

bool hasKnownHtmlTag(std::string_view text) { return knownTagPattern().contains(text); }

bool isSpoilerSpan(const RichTextElement& element) {
  if (element.tag != "span") return false;
  const std::string classes = element.attribute("class").value_or("");
  const auto names = text::splitWhiteSpace(classes);
  // Whole class names are compared, so a longer name that merely starts with this one does not
  // count.
  return std::find(names.begin(), names.end(), std::string_view("tg-spoiler")) != names.end();
}

std::string plainTextOf(const std::vector<RichTextNode>& nodes) {
  std::string out;
  plainTextInto(out, nodes);
  return out;
}

std::string describeRichNodes(const std::vector<RichTextNode>& nodes) {
  std::string out;
  describeInto(out, nodes);
  return out;
}

}  // namespace qv
