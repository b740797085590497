#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "platform/regex/regex.h"
#include "ui/kit/links.h"
#include "ui/kit/rich_text/rich_text_nodes.h"

namespace qv {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(DecodeHtmlEntities, DecodesOnceAndKeepsWhatIsNoCharacter) {
  const std::vector<Case> cases = {
      {"named, any case", "&AMP; &lt;b&GT; &Quot;q&quot; &apos; a&nbsp;b", "& <b> \"q\" ' a\u00A0b"},
      {"one pass", "&amp;lt; &amp;amp;", "&lt; &amp;"},
      {"hexadecimal both cases", "&#x41;&#X42;&#x1F600;", "AB\U0001F600"},
      {"decimal", "&#65;&#1071;", "AЯ"},
      {"decimal with hex letters", "&#6A;", "&#6A;"},
      {"zero", "&#0;&#x0;", "&#0;&#x0;"},
      {"surrogates", "&#xD800;&#57343;", "&#xD800;&#57343;"},
      {"beyond the last character", "&#x110000;&#1114112;&#99999999999999999999;",
       "&#x110000;&#1114112;&#99999999999999999999;"},
      {"last character", "&#x10FFFF;", "\U0010FFFF"},
      {"unknown name", "&copy; &foo1;", "&copy; &foo1;"},
      {"no semicolon", "&amp &#65", "&amp &#65"},
      {"bare ampersand", "a & b &; &#;", "a & b &; &#;"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeHtmlEntities(c.input), c.expected) << c.name;
}

TEST(ParseHtmlTag, NameAndAttributesInEveryQuotingStyle) {
  using Attributes = std::vector<std::pair<std::string, std::string>>;
  struct TagCase {
    std::string inside;
    ParsedHtmlTag expected;
  };
  const std::vector<TagCase> cases = {
      {"b", {"b", {}}},
      {"BR/", {"br", {}}},
      {"A HREF=\"https://x.io/?a=1&amp;b=2\" target='_blank' rel=noopener data-x",
       {"a", Attributes{{"href", "https://x.io/?a=1&b=2"}, {"target", "_blank"}, {"rel", "noopener"}, {"data-x", ""}}}},
      {"span class=\"a\" CLASS='tg-spoiler' id=1", {"span", Attributes{{"class", "tg-spoiler"}, {"id", "1"}}}},
      {"blockquote expandable", {"blockquote", Attributes{{"expandable", ""}}}},
      {"h1", {"h1", {}}},
      {"1abc", {"", {}}},
      {" b", {"", {}}},
      {"", {"", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHtmlTag(c.inside), c.expected) << c.inside;
}

TEST(ParseRichNodes, TolerantTreeForEveryKindOfBrokenBody) {
  const std::vector<Case> cases = {
      {"plain", "just text", R"("just text")"},
      {"nested", "<b>Bold <i>both</i></b> plain", R"(b("Bold ", i("both")), " plain")"},
      {"unclosed extends to the end", "<b>bold <i>more", R"(b("bold ", i("more")))"},
      {"stray closer dropped", "a</i>b", R"("ab")"},
      {"closer closes what opened after its match", "<b>x<i>y</b>z", R"(b("x", i("y")), "z")"},
      {"nested closers", "<b><b>in</b>out</b>after", R"(b(b("in"), "out"), "after")"},
      {"< without >", "a < b and more", R"("a < b and more")"},
      {"< without > after a tag", "<b>x</b> 1 < 2", R"(b("x"), " 1 < 2")"},
      {"digit after <", "<1> is text", R"("<1> is text")"},
      {"blank after <", "a < b > c", R"("a < b > c")"},
      {"comment", "a<!-- hidden <b> -->b", R"("ab")"},
      {"unclosed comment", "a<!-- never", R"("a")"},
      {"declaration and instruction", "<!DOCTYPE html><?xml v?>x", R"("x")"},
      {"upper-case line break", "a<BR>b<br/>c", R"("a", br(), "b", br(), "c")"},
      {"self-closing element", "<span/>x", R"(span(), "x")"},
      {"quoted >", "<a href=\"x>y\">t</a>", R"(a[href=x>y]("t"))"},
      {"quote never closed", "<a href=\"x>y", R"("<a href="x>y")"},
      {"entities in text", "&lt;b&gt; &amp;amp;", R"("<b> &amp;")"},
      {"unknown elements kept", "<font color=red>f</font>", R"(font[color=red]("f"))"},
      {"white space kept", "  a \n b  ", R"("  a 
 b  ")"},
      {"empty closer", "a</>b", R"("ab")"},
      {"closer with blanks and capitals", "<B>x</ B >y", R"(b("x"), "y")"},
      {"the root cannot be closed", "a</#root>b", R"("ab")"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeRichNodes(parseRichNodes(c.input)), c.expected) << c.name;
}

TEST(ParseRichNodes, DeepNestingIsCappedAndKeepsItsText) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "<b>";
  body += "deep";
  const auto nodes = parseRichNodes(body);
  EXPECT_EQ(plainTextOf(nodes), "deep");
}

TEST(HasKnownHtmlTag, AnyTagOfTheSubsetInAnyCase) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"**bold** and _em_", false},        {"a <b>b</b>", true},          {"line<BR>", true},
      {"</P>", true},                      {"<span class=x>", true},      {"<a href='x'>", true},
      {"<bold>", false},                   {"<h1>title</h1>", false},     {"1 < 2 > 0", false},
      {"<blockquote expandable>", true},   {"<pre>", true},               {"<b", false},
      {"<strong >", true},                 {"<brr>", false},              {"<del/>", true},
  };
  for (const auto& [text, known] : cases) EXPECT_EQ(hasKnownHtmlTag(text), known) << text;
}

TEST(IsSpoilerSpan, TheClassListMustHoldTgSpoiler) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"<span class=\"tg-spoiler\">x</span>", true},
      {"<span class=\"a  tg-spoiler\tb\">x</span>", true},
      {"<span class=\"tg-spoilers\">x</span>", false},
      {"<span>x</span>", false},
      {"<b class=\"tg-spoiler\">x</b>", false},
  };
  for (const auto& [body, spoiler] : cases) {
    const auto nodes = parseRichNodes(body);
    ASSERT_EQ(nodes.size(), 1u) << body;
    EXPECT_EQ(isSpoilerSpan(*std::get<std::shared_ptr<RichTextElement>>(nodes[0])), spoiler) << body;
  }
}

TEST(SafeLinkHref, OnlyTheFiveSchemesTrimmed) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"  https://x.io/a  ", "https://x.io/a"},
      {"HTTP://X.IO", "HTTP://X.IO"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"tg://resolve?domain=q", "tg://resolve?domain=q"},
      {"tel:+7000", "tel:+7000"},
      {"ftp://x.io", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"/relative/path", std::nullopt},
      {"   ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [href, safe] : cases) EXPECT_EQ(safeLinkHref(href), safe) << href.value_or("(none)");
}

// Random bodies made of the characters that steer the parsers: none may throw, hang or lose
// the text between tags. Bounded in time so that it fits the sanitizer runs too.
TEST(RichTextCorpus, RandomBodiesNeverBreakTheParsers) {
  const std::vector<std::string> pieces = {
      "<", ">", "/", "\"", "'", "&", ";", "#", "x", "X", "1", "9", "F", "amp", "lt", "<!--", "-->", "<!", "<?",
      "b", "i", "a", "span", "pre", "br", " ", "\n", "=", "href", "class", "tg-spoiler", "https://", "www.",
      "example.com", "@", ".", ",", ")", "»", "я", "\xF0\x9F\x98\x80", "\xff", "\xc3", "&#x", "&#", "D800", "110000"};
  std::mt19937 random(20240501);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int bodies = 0;
  while (std::chrono::steady_clock::now() < deadline && bodies < 20000) {
    std::string body;
    const int length = 1 + static_cast<int>(random() % 80);
    for (int i = 0; i < length; ++i) body += pieces[random() % pieces.size()];
    ASSERT_NO_THROW({
      const auto nodes = parseRichNodes(body);
      (void)plainTextOf(nodes);
      (void)decodeHtmlEntities(body);
      std::string joined;
      for (const auto& s : splitLinks(body)) joined += s.text;
      EXPECT_EQ(joined, body);
      (void)hasKnownHtmlTag(body);
    }) << body;
    ++bodies;
  }
  EXPECT_GT(bodies, 100);
}

TEST(RichTextCorpus, AMegabyteOfTextParsesAsText) {
  std::string body(1 << 20, 'a');
  for (std::size_t i = 0; i < body.size(); i += 997) body[i] = '<';
  const auto nodes = parseRichNodes(body);
  EXPECT_EQ(plainTextOf(nodes), body);  // the first "<" has no ">": all of it is text
  std::string links(1 << 20, 'w');
  EXPECT_EQ(splitLinks(links).size(), 1u);
}

}  // namespace
}  // namespace qv
