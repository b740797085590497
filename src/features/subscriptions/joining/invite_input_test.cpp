// What the invite field and incoming links are read as: codes, rejections and the route.
#include "features/subscriptions/joining/invite_input.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Neither host covers kSite, so the rows of the first test do not depend on the site's exemption;
// that has a test of its own.
const std::vector<std::string> kHosts{"sub.quorvane.test", "vpn.example.net"};
constexpr std::string_view kSite = "my.quorvane.test";

}  // namespace

// Declared in the namespace of InviteParseResult, outside the unnamed one, so that GoogleTest
// finds it by argument-dependent lookup and prints the code or rejection when a comparison fails.
void PrintTo(const InviteParseResult& result, std::ostream* out) { *out << result.toString(); }

namespace {

InviteParseResult code(std::string c) { return InviteParseResult::ofCode(std::move(c)); }
InviteParseResult rejected(ShareJoinRejection r) { return InviteParseResult::ofRejection(r); }

TEST(InviteInput, EveryKindOfInputReadsAsItsCodeOrRejection) {
  using R = ShareJoinRejection;
  // Rows that look alike and end differently mark the borders. "AB.12" has a dot before any slash
  // and is read as a link without a code, while "AB12/x.y" stays a bare code. A closing "»" is cut
  // off, but an opening "«" is not, and spoils the link. "notsub.quorvane.test" only ends in the
  // same letters as a subscription host and is not under it. "%20" in a link comes out as a space.
  const struct {
    std::string text;
    InviteParseResult expected;
  } rows[] = {
      {"", rejected(R::empty)},
      {" \t\n\u00a0 ", rejected(R::empty)},
      {"AB12cd", code("AB12cd")},
      {"  AB12cd\n", code("AB12cd")},
      {"please send me the code", rejected(R::notInvite)},
      {"Join https://my.quorvane.test/share/QV7XK. Thanks", code("QV7XK")},
      {"Here: my.quorvane.test/share/QV7XK!", code("QV7XK")},
      {"https://my.quorvane.test/share/Q%20R»", code("Q R")},
      {"«https://my.quorvane.test/share/Q»", rejected(R::notInvite)},
      {"https://my.quorvane.test/en/share/QV8", code("QV8")},
      {"https://my.quorvane.test/account", rejected(R::notInvite)},
      {"https://sub.quorvane.test/s/abc", rejected(R::subscriptionLink)},
      {"https://SUB.Quorvane.test/share/abc", rejected(R::subscriptionLink)},
      {"https://eu.sub.quorvane.test/share/abc", rejected(R::subscriptionLink)},
      {"my key vpn.example.net/sub/1", rejected(R::subscriptionLink)},
      {"https://notsub.quorvane.test/share/abc", code("abc")},
      {"quorvane://add?url=https%3A%2F%2Fsub.quorvane.test%2Fs%2F1", rejected(R::subscriptionLink)},
      {"quorvane://add/https://elsewhere.example/s", rejected(R::subscriptionLink)},
      {"quorvane://share/CODE9", code("CODE9")},
      {"quorvane://share/", rejected(R::notInvite)},
      {"quorvane://payment-complete?status=success", rejected(R::notInvite)},
      {"quorvane://add", rejected(R::notInvite)},
      {"AB.12", rejected(R::notInvite)},
      {"AB12/x.y", code("AB12/x.y")},
      {"https://[broken/share/X", rejected(R::notInvite)},
      {"://share/X", rejected(R::notInvite)},
      {"/share/CODE", code("CODE")},
      {"/share/CODE).", code("CODE")},
      {"/share/", rejected(R::notInvite)},
      {"https://my.quorvane.test/share/%zz", rejected(R::notInvite)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parseInviteInput(row.text, kHosts, kSite), row.expected) << row.text;
  }
}

// The site is configured under a subscription host in the shipped build ("my.quorvane.com"
// under "quorvane.com"): its share links must still be invitations, while the host's own
// links and its other subdomains stay subscription links.
TEST(InviteInput, TheAccountSiteUnderASubscriptionHostStillCarriesInvitations) {
  // This host covers "my.quorvane.test" as well as "eu.quorvane.test"; only the exact site host is
  // exempt.
  const std::vector<std::string> hosts{"quorvane.test"};
  EXPECT_EQ(parseInviteInput("https://my.quorvane.test/share/Z1", hosts, kSite), code("Z1"));
  EXPECT_EQ(parseInviteInput("https://quorvane.test/share/Z1", hosts, kSite), rejected(ShareJoinRejection::subscriptionLink));
  EXPECT_EQ(parseInviteInput("https://eu.quorvane.test/s/1", hosts, kSite), rejected(ShareJoinRejection::subscriptionLink));
  // With no subscription hosts at all the site's link still gives its code.
  EXPECT_EQ(parseInviteInput("https://my.quorvane.test/share/Z1", {}, kSite), code("Z1"));
}

TEST(InviteInput, TheTokenIsTheFirstWordThatReadsAsALink) {
  const struct {
    std::string text;
    std::string token;
  } rows[] = {
      {"ABC", "ABC"},
      {"hello there friend", "hello there friend"},
      {"see a.b/x and quorvane://share/Y", "a.b/x"},
      {"code: /share/Q1.", "/share/Q1."},
      {"one\u2003two https://x.test/share/Z,", "https://x.test/share/Z,"},
  };
  for (const auto& row : rows) EXPECT_EQ(pickInviteToken(row.text), row.token) << row.text;

  // Checked first because the next line dereferences the result.
  ASSERT_TRUE(inviteLinkUri("x.test/share/Z\"?!").has_value());
  // The scheme is added and the three closing characters are cut off together.
  EXPECT_EQ(inviteLinkUri("x.test/share/Z\"?!")->text, "https://x.test/share/Z");
  EXPECT_EQ(inviteLinkUri("/share/Q1.")->text, "/share/Q1");
  EXPECT_FALSE(inviteLinkUri("plainword").has_value());
  EXPECT_EQ(toString(ShareJoinRejection::subscriptionLink), "ShareJoinRejection.subscriptionLink");
}

TEST(InviteInput, IncomingLinksGiveTheirCodeOnlyFromTheAppAndTheAccountSite) {
  // The code comes from the path alone, so "?x=1" does not end up in it, and "%2F" turns into a
  // slash inside the code. On the account site segments before "share" are skipped and the host's
  // case does not matter, but the scheme has to be https.
  const struct {
    std::string link;
    std::optional<std::string> code;
  } rows[] = {
      {"quorvane://share/CODE1", "CODE1"},
      {"quorvane://share/a%2Fb?x=1", "a/b"},
      {"quorvane://share/", std::nullopt},
      {"quorvane://share", std::nullopt},
      {"quorvane://add?url=https%3A%2F%2Fa.test", std::nullopt},
      {"https://my.quorvane.test/share/W9", "W9"},
      {"https://MY.quorvane.test/ru/share/W9", "W9"},
      {"https://my.quorvane.test/ru/share/", std::nullopt},
      {"https://my.quorvane.test/profile", std::nullopt},
      {"https://other.test/ru/share/W9", std::nullopt},
      {"http://my.quorvane.test/share/W9", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto link = parseAppLink(row.link);
    // Rows without a code must parse too; otherwise their empty result could come from the parser
    // and say nothing about shareCodeFromLink.
    ASSERT_TRUE(link.has_value()) << row.link;
    EXPECT_EQ(shareCodeFromLink(*link, kSite), row.code) << row.link;
  }
}

TEST(InviteInput, TheAcceptRouteCarriesTheCodeEncodedAsOneComponent) {
  EXPECT_EQ(shareRouteOf("AB12"), "/share/AB12");
  // Slash, space, question mark and hash would split or end the route, so each is escaped; "é"
  // becomes its two UTF-8 bytes.
  EXPECT_EQ(shareRouteOf("a/b c?d#é"), "/share/a%2Fb%20c%3Fd%23%C3%A9");
  // These marks stay as they are.
  EXPECT_EQ(shareRouteOf("x-_.!~*'()"), "/share/x-_.!~*'()");
  EXPECT_EQ(hostOfAddress("https://My.Quorvane.test/"), "my.quorvane.test");
  // Text that does not parse gives an empty host, and shareCodeFromLink accepts no https link for
  // an empty site host.
  EXPECT_EQ(hostOfAddress("not an address"), "");
}

}  // namespace
}  // namespace qv
