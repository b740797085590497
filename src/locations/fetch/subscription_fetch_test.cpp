/*
 * Checks, with tables of inputs and expected results, the steps around a subscription pull. A link
 * becomes its JSON endpoint and is parsed and checked, device details become a user agent, and
 * response headers become an expiry, an interval and a title. The later tests cover taking secrets
 * out of messages and reducing a subscription to the values a pull depends on. Each test builds
 * its own inputs, so it can run alone.
 */
#include "locations/fetch/subscription_fetch.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

// The suffix belongs to the path and not to the query. In `/sub/abc//?x=1&y=/` the slashes before
// `?` give way to `/json`, while the final slash of the query stays. A path that already ends in
// json, in either letter case, gains no second suffix, but `/json` inside the query of
// `/s?a=/json` does not count.
TEST(SubscriptionUrls, JsonEndpoint) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://h.test/sub/abc", "https://h.test/sub/abc/json"},
      {"https://h.test/sub/abc/", "https://h.test/sub/abc/json"},
      {"https://h.test/sub/abc//?x=1&y=/", "https://h.test/sub/abc/json?x=1&y=/"},
      {"https://h.test/sub/JSON", "https://h.test/sub/JSON"},
      {"https://h.test/sub/json//", "https://h.test/sub/json"},
      {"https://h.test/s?a=/json", "https://h.test/s/json?a=/json"},
      {"https://h.test", "https://h.test/json"},
  };
  for (const auto& [link, json] : cases) EXPECT_EQ(subscriptionJsonUrl(link), json) << link;
}

// An allowed name covers the host itself and its subdomains, split at a dot and compared without
// letter case: `EU.Quorvane.com` passes, `evilquorvane.com` does not. Only guest links are held to
// the list, so `panel.example` is refused for a guest and accepted otherwise. The host and https
// rules give their own reasons.
TEST(SubscriptionUrls, ChecksOfTheLinkAndOfEveryRedirectTarget) {
  const std::vector<std::string> allowed{"quorvane.com", "sub.quorvane.net"};
  const struct {
    const char* url;
    bool guest;
    std::optional<std::string> reason;
  } cases[] = {
      {"https://quorvane.com/s/1", true, std::nullopt},
      {"https://EU.Quorvane.com/s/1", true, std::nullopt},
      {"https://x.sub.quorvane.net/s", true, std::nullopt},
      {"https://evilquorvane.com/s", true, "host outside the guest link allowlist"},
      {"https://quorvane.com.evil.test/s", true, "host outside the guest link allowlist"},
      {"https://panel.example/s", true, "host outside the guest link allowlist"},
      {"https://panel.example/s", false, std::nullopt},
      {"http://quorvane.com/s", true, "not https"},
      {"HTTPS://quorvane.com/s", true, std::nullopt},
      {"https:///s", false, "no host"},
  };
  for (const auto& c : cases) {
    // Refused links must parse as well, because the check takes a parsed URL. The assertion ends
    // the test before an empty result could be dereferenced.
    const auto url = parseSubscriptionUrl(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(checkSubscriptionUrl(*url, c.guest, allowed), c.reason) << c.url;
  }
  EXPECT_EQ(parseSubscriptionUrl("not a link"), std::nullopt);
  // Relative targets are resolved as a redirect would need. `../other` climbs from `/x/` to the
  // root and loses the query of the base, while `//b.test/p` keeps only the scheme and moves to
  // another host.
  const auto base = parseSubscriptionUrl("https://a.test/x/y?z=1");
  EXPECT_EQ(resolveSubscriptionUrl(*base, "../other")->text, "https://a.test/other");
  EXPECT_EQ(resolveSubscriptionUrl(*base, "//b.test/p")->host, "b.test");
}

// A missing program version is written as `0`. A system version needs a system name beside it:
// without the name, `12` is dropped and only `Fedora` stays in the brackets. With nothing known
// the brackets go too, and the first field, `H`, never appears in the text.
TEST(SubscriptionHeaders, UserAgentNamesWhatIsKnown) {
  const struct {
    DeviceDetails device;
    const char* agent;
  } cases[] = {
      {{"H", "Linux", "12", "Debian GNU/Linux", "1.4.2"}, "Quorv/1.4.2 (Linux 12; Debian GNU/Linux)"},
      {{"H", "Linux", std::nullopt, "Debian GNU/Linux", std::nullopt}, "Quorv/0 (Linux; Debian GNU/Linux)"},
      {{"H", std::nullopt, "12", "Fedora", "2"}, "Quorv/2 (Fedora)"},
      {{}, "Quorv/0"},
  };
  for (const auto& c : cases) EXPECT_EQ(subscriptionUserAgent(c.device), c.agent);
}

// An expiry may come in seconds or milliseconds: 1767225600 is multiplied by 1000, 1767225600000
// is kept, and both name the same instant. A fraction is cut before scaling, so `.9` does not add
// 900 ms. A header with a readable pair but no positive expiry gives a default info, which differs
// from the empty result for a header without any readable pair.
TEST(SubscriptionHeaders, QuotaExpiry) {
  using Info = std::optional<SubscriptionUserInfo>;
  const std::vector<std::pair<std::optional<std::string>, Info>> cases{
      {"upload=1; download=2; total=3; expire=1767225600", SubscriptionUserInfo{1767225600000}},
      {"expire=1767225600000", SubscriptionUserInfo{1767225600000}},
      {" EXPIRE = 1767225600.9 ;junk", SubscriptionUserInfo{1767225600000}},
      {"upload=1; expire=0", SubscriptionUserInfo{}},
      {"upload=1; total=5", SubscriptionUserInfo{}},
      {"expire=-5; total=1", SubscriptionUserInfo{}},
      {"no pairs here", std::nullopt},
      {"=5; expire=abc", std::nullopt},
      {"   ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [value, info] : cases) EXPECT_EQ(parseSubscriptionUserInfo(value), info) << value.value_or("(none)");
}

// Only whole hours from 1 up count, and 24 is the ceiling. The long run of nines does not fit a
// 64-bit integer, yet it must give 24h like 48 does, so overflow counts as large and not as
// unreadable. Zero, fractions and negative numbers give no interval instead of being rounded or
// raised to 1.
TEST(SubscriptionHeaders, UpdateInterval) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::chrono::hours>>> cases{
      {"12", 12h}, {" 7 ", 7h}, {"1", 1h}, {"24", 24h}, {"48", 24h}, {"99999999999999999999999", 24h},
      {"0", std::nullopt}, {"1.5", std::nullopt}, {"-3", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [value, hours] : cases) EXPECT_EQ(parseUpdateInterval(value), hours) << value.value_or("(none)");
}

// The encoded `filename*` is preferred to the plain `filename`, but a broken escape such as `%ZZ`
// sends the reader back to the plain one. Parameter names and the charset match in any letter
// case.
TEST(SubscriptionHeaders, TitleFromContentDisposition) {
  // Titles are cut at 64 characters, and the end is trimmed after the cut. In the case with 63
  // letters, a space and `bcd`, the cut leaves the space last, and trimming then leaves 63.
  const std::string hundred(100, 'x');
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
      {"attachment; filename*=UTF-8''%D0%94%D0%BE%D0%BC%20VPN", "Дом VPN"},
      {"attachment; FILENAME*= utf-8''My%20Sub ; filename=\"fallback\"", "My Sub"},
      {"attachment; filename*=UTF-8''%ZZbad; filename=\"Plain name\"", "Plain name"},
      {"attachment; filename=\"  Quoted  \"", "Quoted"},
      {"inline; filename=token.txt; size=3", "token.txt"},
      {"attachment; filename=" + hundred, std::string(64, 'x')},
      {"attachment; filename=\"" + std::string(63, 'a') + " bcd\"", std::string(63, 'a')},
      {"attachment; filename=\"\"", std::nullopt},
      {"attachment", std::nullopt},
      {" ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [value, title] : cases) EXPECT_EQ(parseContentDispositionTitle(value), title) << value.value_or("(none)");
}

TEST(SubscriptionTexts, MaskedAndWithoutTheLink) {
  EXPECT_EQ(maskUuids("user 123e4567-E89B-12d3-a456-426614174000 gone"), "user <uuid> gone");
  EXPECT_EQ(maskUuids("  a\n\t b  "), "a b");
  // The ellipsis comes on top of the limit: 200 letters give the first 160 and then the mark.
  const auto cut = maskUuids(std::string(200, 'z'));
  // Appended in place: g++ 12 reports a false array-bounds error for `std::string(n, c) + "…"`
  // once this test body is inlined deeply enough.
  std::string kept(160, 'z');
  kept += "…";
  EXPECT_EQ(cut, kept);

  // An error text may quote just a part of the link, so the path and the query are each replaced
  // when they stand alone, not only inside the full link. A link whose path is a bare `/` carries
  // nothing to hide, and its host stays readable.
  const std::string link = "https://panel.test/sub/S3cr3tT0ken?key=Abc123";
  EXPECT_EQ(withoutLinkSecrets("GET " + link + " failed", link), "GET … failed");
  EXPECT_EQ(withoutLinkSecrets("no route /sub/S3cr3tT0ken here, key=Abc123", link), "no route … here, …");
  EXPECT_EQ(withoutLinkSecrets("nothing of it", link), "nothing of it");
  EXPECT_EQ(withoutLinkSecrets("host panel.test only", "https://panel.test/"), "host panel.test only");
}

TEST(SubscriptionPulls, InputsOfASubscription) {
  Subscription account{.id = 5, .expiryTime = 99, .key = "https://s.test/a", .serverId = "srv", .tariffId = 2,
                       .devicesCount = 3, .isActive = true, .status = "active"};
  const auto in = pullInputsOf(account);
  EXPECT_EQ(in.key, "https://s.test/a");
  EXPECT_EQ(in.expiryTime, 99);
  EXPECT_EQ(in.tariffId, 2);
  EXPECT_EQ(in.devicesCount, 3);
  EXPECT_EQ(in.serverId, "srv");
  EXPECT_TRUE(in.isActive);
  EXPECT_EQ(in.toString().find("s.test"), std::string::npos) << "the link stays out of text forms";

  // Each copy changes one field, so a failure points at that field: `note` must not affect the
  // inputs, while `devicesCount` going from 3 to 4 must.
  auto renamed = account;
  renamed.note = "Home";
  EXPECT_EQ(pullInputsOf(renamed), in) << "a new name asks the panel nothing new";
  auto moreDevices = account;
  moreDevices.devicesCount = 4;
  EXPECT_NE(pullInputsOf(moreDevices), in);

  // The expiry of 1234 is dropped here, whereas the account with id 5 above keeps its 99.
  Subscription guest{.id = -1, .expiryTime = 1234, .key = "https://s.test/g", .isActive = true};
  EXPECT_EQ(pullInputsOf(guest).expiryTime, std::nullopt) << "a guest's expiry is not an input";
}

}  // namespace
}  // namespace qv
