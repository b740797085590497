/*
 * Checks the location parser and the extra codec by sending values through both directions. The
 * location cases compare each parsed field and the rewritten text, then parse that text again. The
 * codec cases compare decoded values with what went in, and feed decode with input it has to turn
 * into nothing.
 */
#include <gtest/gtest.h>

#include <any>
#include <string>

#include "platform/router/route_extra_codec.h"
#include "platform/router/route_uri.h"

namespace qv::router {
namespace {

// One row: the location as given, then the path, decoded query and fragment expected from it, and
// the canonical text, which may differ from the input.
struct UriCase {
  const char* location;
  const char* path;
  std::vector<std::pair<std::string, std::string>> query;
  const char* fragment;
  const char* text;
};

TEST(RouteUri, ParsesAndWritesLocations) {
  const UriCase cases[] = {
      {"", "/", {}, "", "/"},
      {"/", "/", {}, "", "/"},
      {"news", "/news", {}, "", "/news"},
      {"/news/", "/news", {}, "", "/news"},
      {"//news///5//", "/news/5", {}, "", "/news/5"},
      {"/verify?email=a%40b.c", "/verify", {{"email", "a@b.c"}}, "", "/verify?email=a%40b.c"},
      {"/s?q=a+b&q=c&flag", "/s", {{"q", "a b"}, {"q", "c"}, {"flag", ""}}, "", "/s?q=a+b&q=c&flag="},
      {"/p?x=1#top", "/p", {{"x", "1"}}, "top", "/p?x=1#top"},
      {"/share/a%2Fb", "/share/a%2Fb", {}, "", "/share/a%2Fb"},
      {"/bad?x=%zz%4", "/bad", {{"x", "%zz%4"}}, "", "/bad?x=%25zz%254"},
      {"/p?&&a=1&", "/p", {{"a", "1"}}, "", "/p?a=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const auto uri = parseRouteUri(c.location);
    EXPECT_EQ(uri.path, c.path);
    EXPECT_EQ(uri.query, c.query);
    EXPECT_EQ(uri.fragment, c.fragment);
    EXPECT_EQ(uri.text(), c.text);
    // The canonical text must parse to an equal value even where it differs from the input:
    // "/bad?x=%zz%4" is written as "/bad?x=%25zz%254", and both give x = "%zz%4".
    EXPECT_EQ(parseRouteUri(uri.text()), uri);
  }
}

TEST(RouteUri, QueryComponentEncodesSpaceAsPlus) {
  EXPECT_EQ(encodeQueryComponent("a b+c@d.e&f=g"), "a+b%2Bc%40d.e%26f%3Dg");
  EXPECT_EQ(percentDecode("a+b%2Bc", true), "a b+c");
  // Outside a query a plus sign is an ordinary character, so it must survive decoding.
  EXPECT_EQ(percentDecode("a+b", false), "a+b");
  EXPECT_EQ(parseRouteUri("/v?email=" + encodeQueryComponent("jo doe+x@mail.org")).queryParameter("email"),
            "jo doe+x@mail.org");
  EXPECT_EQ(parseRouteUri("/v").queryParameter("email"), std::nullopt);
}

TEST(BasicExtraCodec, ExtrasComeBackAsTheSameValues) {
  BasicExtraCodec codec;
  // The encoded optional is dereferenced unchecked, so this helper is only for types the codec
  // knows; an unknown type is tested on encode alone.
  const auto roundTrip = [&](const std::any& extra) { return codec.decode(*codec.encode(extra)); };
  EXPECT_EQ(std::any_cast<std::string>(roundTrip(std::string("a@b.c"))), "a@b.c");
  EXPECT_EQ(std::any_cast<std::string>(roundTrip("literal")), "literal");
  EXPECT_EQ(std::any_cast<int>(roundTrip(42)), 42);
  // 2^40 does not fit an int, so this takes the int64_t way out of decode; 42 above takes the int
  // one.
  EXPECT_EQ(std::any_cast<std::int64_t>(roundTrip(std::int64_t{1} << 40)), std::int64_t{1} << 40);
  EXPECT_EQ(std::any_cast<bool>(roundTrip(true)), true);
  EXPECT_DOUBLE_EQ(std::any_cast<double>(roundTrip(2.5)), 2.5);
  // A text that looks like JSON stays a text.
  EXPECT_EQ(std::any_cast<std::string>(roundTrip(std::string("{\"a\":1}"))), "{\"a\":1}");
  EXPECT_EQ(std::any_cast<nlohmann::json>(roundTrip(nlohmann::json{{"a", 1}})), (nlohmann::json{{"a", 1}}));
  EXPECT_FALSE(roundTrip(std::any()).has_value());
  struct Unknown {};
  EXPECT_EQ(codec.encode(Unknown{}), std::nullopt);
  // Damaged state decodes to nothing rather than failing.
  for (const auto& bad : {nlohmann::json(), nlohmann::json(3), nlohmann::json{{"type", "int"}, {"value", "x"}},
                          nlohmann::json{{"type", "mystery"}}}) {
    EXPECT_FALSE(codec.decode(bad).has_value()) << bad.dump();
  }
}

}  // namespace
}  // namespace qv::router
