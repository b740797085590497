/*
 * Pins the link rules that need no display: how plain text is cut into links, what parses as an
 * absolute URI, which schemes each set holds, and how a refused scheme is answered. Splitting is
 * checked twice, first against exact expected segments and then by joining the pieces back into
 * the input. The opener is driven only with schemes outside the default set, so nothing is
 * launched. The cases share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/main_loop.h"
#include "ui/kit/links.h"

namespace qv {
namespace {

LinkSegment plain(std::string text) { return {std::move(text), std::nullopt}; }
LinkSegment link(std::string text, std::string url) { return {std::move(text), std::move(url)}; }

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<LinkSegment> segments;
};

// Segments must match exactly, cuts between plain runs included. A web address refused for its
// user information stays a plain segment of its own between its neighbours, while text around an
// e-mail address comes back as one run. The label limit does not count the top-level domain:
// "b.c.d.e.f.g.h.i.com" has eight labels before "com" and is a link, and one more label makes it
// plain.
TEST(SplitLinks, FindsAddressesAndBareHostsAndLeavesTheRestPlain) {
  const std::vector<SplitCase> cases = {
      {"empty", "", {}},
      {"no link", "nothing to see", {plain("nothing to see")}},
      {"bare host before a full stop", "Visit example.com.",
       {plain("Visit "), link("example.com", "https://example.com"), plain(".")}},
      {"in parentheses", "(https://example.com/a)",
       {plain("("), link("https://example.com/a", "https://example.com/a"), plain(")")}},
      {"e-mail address", "write to user@example.com today", {plain("write to user@example.com today")}},
      {"user information", "see https://user:pw@example.com/x now",
       {plain("see "), plain("https://user:pw@example.com/x"), plain(" now")}},
      {"www in capitals", "WWW.Example.COM", {link("WWW.Example.COM", "https://WWW.Example.COM")}},
      {"file name", "open notes.txt please", {plain("open notes.txt please")}},
      {"host with a port", "myhost:8080 and 10.0.0.1:80", {plain("myhost:8080 and 10.0.0.1:80")}},
      {"co.uk keeps uk plain", "example.co.uk", {link("example.co", "https://example.co"), plain(".uk")}},
      {"scheme in capitals kept", "HTTP://X.COM/a", {link("HTTP://X.COM/a", "HTTP://X.COM/a")}},
      {"trailing punctuation run", "go to https://a.io/p?q=1,)!  ok",
       {plain("go to "), link("https://a.io/p?q=1", "https://a.io/p?q=1"), plain(",)!  ok")}},
      {"guillemets", "«t.me/quorvane»", {plain("«"), link("t.me/quorvane", "https://t.me/quorvane"), plain("»")}},
      {"two links", "a.ru b https://c.dev",
       {link("a.ru", "https://a.ru"), plain(" b "), link("https://c.dev", "https://c.dev")}},
      {"part of a word", "xexample.comx", {plain("xexample.comx")}},
      {"non-ASCII path", "https://example.com/путь", {link("https://example.com/путь", "https://example.com/путь")}},
      {"quote stops the address", "href=\"https://a.com/x\"",
       {plain("href=\""), link("https://a.com/x", "https://a.com/x"), plain("\"")}},
      {"nine labels are too many for a bare host", "a.b.c.d.e.f.g.h.i.com", {plain("a.b.c.d.e.f.g.h.i.com")}},
      {"eight labels are not", "b.c.d.e.f.g.h.i.com", {link("b.c.d.e.f.g.h.i.com", "https://b.c.d.e.f.g.h.i.com")}},
  };
  for (const auto& c : cases) {
    // The row's name goes into the failure message, as all rows share this one check.
    EXPECT_EQ(splitLinks(c.text), c.segments) << c.name;
  }
}

// Guards the property a caller drawing the segments relies on: joined in order they give the input
// byte for byte, with multi-byte characters, nested brackets and e-mail addresses in it. It does
// not check where the cuts fall.
TEST(SplitLinks, KeepsEveryCharacterOfTheText) {
  const std::string texts[] = {"Visit example.com. Then (https://x.io/a?b=c). Mail a@b.com, www.q.ru!",
                               "«www.пример.рф» и t.me/x", "<<https://a.com>>"};
  for (const auto& t : texts) {
    std::string joined;
    for (const auto& s : splitLinks(t)) joined += s.text;
    EXPECT_EQ(joined, t);
  }
}

TEST(LinkUris, ParsesAbsoluteUrisWithTheirSchemeLowerCased) {
  // An assertion rather than an expectation, because the next two lines dereference the result.
  ASSERT_TRUE(parseLinkUri("HTTPS://Example.com/A").has_value());
  EXPECT_EQ(parseLinkUri("HTTPS://Example.com/A")->scheme, "https");
  EXPECT_EQ(parseLinkUri("HTTPS://Example.com/A")->text, "HTTPS://Example.com/A");
  EXPECT_EQ(parseLinkUri("tg://resolve?domain=x")->scheme, "tg");
  EXPECT_EQ(parseLinkUri("mailto:a@b.c")->scheme, "mailto");
  EXPECT_FALSE(parseLinkUri("www.example.com").has_value());
  EXPECT_FALSE(parseLinkUri("").has_value());
  EXPECT_FALSE(parseLinkUri("://nothing").has_value());
  // These two bytes can never occur in UTF-8, so this covers input that is not valid text at all.
  EXPECT_FALSE(parseLinkUri("\xff\xfe").has_value());
}

// The sets compare by content, so the order written here is irrelevant; an added or a missing
// scheme fails. The only difference between the two is "tel".
TEST(LinkUris, TheSchemeSets) {
  EXPECT_EQ(defaultLinkSchemes(), (LinkSchemes{"https", "http", "tg", "mailto"}));
  EXPECT_EQ(richTextLinkSchemes(), (LinkSchemes{"http", "https", "mailto", "tg", "tel"}));
}

TEST(OpenExternalLink, ARefusedSchemeAnswersFalseWithoutTheDesktop) {
  // Each of these parses as an absolute URI, so the refusal comes from the scheme set and not from
  // the parser. "tel" belongs here because the call uses the default set.
  for (const char* text : {"ftp://example.com/file", "file:///etc/passwd", "tel:+100", "javascript:alert(1)"}) {
    auto opened = openExternalLink(*parseLinkUri(text));
    ASSERT_TRUE(opened.isReady()) << text;  // nothing was launched, so nothing was waited for
    EXPECT_FALSE(async::runUntil(opened)) << text;
  }
  // The rich-text set lets tel through to the launcher, the default set does not.
  EXPECT_FALSE(richTextLinkSchemes().contains("ftp"));
  EXPECT_FALSE(platformOpenLink("https://example.com", "https link"));
}

}  // namespace
}  // namespace qv
