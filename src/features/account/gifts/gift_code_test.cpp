/*
 * Checks both directions of the gift link: parseGiftCode pulling a code out of pasted text, and
 * giftLinkFor building a link from a code. A table pins how bare codes, web links, app links and
 * paths are read; a round trip then feeds built links back to the parser, and fixed strings pin
 * the encoding.
 */
#include "features/account/gifts/gift_code.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "features/account/gifts/gifts_api.h"

namespace qv {
namespace {

constexpr const char* kSite = "https://my.quorvane.example";

TEST(GiftCode, ReadsTheCodeOutOfWhatWasPasted) {
  struct Case {
    const char* pasted;
    std::optional<std::string> code;
  };
  // A link that names no code gives nullopt, and so does a broken escape such as %ZZ, rather than
  // falling back to the raw text.
  const std::vector<Case> cases{
      {"AB12", "AB12"},
      {"  AB12 \n", "AB12"},
      {"\tAB-12\r\n", "AB-12"},
      {"https://my.quorvane.example/gift/AB12", "AB12"},
      {"https://my.quorvane.example/gift/AB12?utm=x&y=1", "AB12"},
      {"https://my.quorvane.example/gift/AB12#top", "AB12"},
      {"https://my.quorvane.example/en/gift/AB12/extra", "AB12"},
      // The segment after the first "gift".
      {"https://my.quorvane.example/gift/gift/AB12", "gift"},
      {"https://my.quorvane.example/gift/", std::nullopt},
      {"https://my.quorvane.example/gift", std::nullopt},
      {"https://my.quorvane.example/share/AB12", std::nullopt},
      {"quorvane://gift/AB12", "AB12"},
      {"quorvane://gift/AB12/more?x=1", "AB12"},
      {"quorvane://gift", std::nullopt},
      {"quorvane://share/AB12", std::nullopt},
      {"/gift/AB12", "AB12"},
      {"/gift/AB12?x=1", "AB12"},
      // Without a scheme a host name is part of the code.
      {"my.quorvane.example/gift/AB12", "my.quorvane.example/gift/AB12"},
      // Decoded exactly once.
      {"https://my.quorvane.example/gift/A%41", "AA"},
      {"https://my.quorvane.example/gift/A%2541", "A%41"},
      {"https://my.quorvane.example/gift/AB%2F12", "AB/12"},
      {"https://my.quorvane.example/gift/%ZZ", std::nullopt},
      {"", std::nullopt},
      {"   \n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pasted);
    EXPECT_EQ(parseGiftCode(c.pasted), c.code);
  }
}

TEST(GiftCode, EveryLinkMadeForACodeReadsBackTheSameCode) {
  // Slash, percent, question mark and hash mean something in a URL, so left unencoded they would
  // cut or change the code on the way back. The code "gift" equals the very path segment the
  // parser looks for.
  for (const std::string code : {"AB12", "ab-12_x.y~", "A/B", "100%", "A%41", "with blank", "ключ", "a?b#c", "gift"}) {
    SCOPED_TRACE(code);
    const std::string link = giftLinkFor(code, kSite);
    EXPECT_TRUE(link.starts_with(std::string(kSite) + "/gift/")) << link;
    EXPECT_EQ(parseGiftCode(link), code) << link;
  }
}

TEST(GiftLink, EncodesTheCodeAsOneComponent) {
  EXPECT_EQ(giftLinkFor("AB12", kSite), "https://my.quorvane.example/gift/AB12");
  EXPECT_EQ(giftLinkFor("A/B C", kSite), "https://my.quorvane.example/gift/A%2FB%20C");
  // A base that already ends in a slash must not give two slashes before "gift".
  EXPECT_EQ(giftLinkFor("x", "https://my.quorvane.example/"), "https://my.quorvane.example/gift/x");
}

}  // namespace
}  // namespace qv
