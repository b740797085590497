/*
 * Checks the decision rules of TV pairing: what counts as a code, how a failed link request is
 * classified, how the age of a request reads, which subscription goes to the TV and how a
 * device-code error is worded. Inputs and expected results sit in tables that a loop runs through,
 * followed by a few direct checks. The functions are called with plain values, and the current
 * time is passed in, so no widget, network or clock takes part.
 */
#include "auth/tv/pairing/tv_pairing_rules.h"

#include <gtest/gtest.h>

#include "auth/tv/pairing/device_pairing_api.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// An origin without a port, so the rows below can show that `:443`, the https default, matches it
// while `:8443` does not.
constexpr std::string_view kSite = "https://my.quorvane.com";

TEST(ParseTvCode, TypedCodesAndScannedLinks) {
  struct Case {
    std::string text;
    std::string_view site;
    std::optional<std::string> code;
  };
  // A typed entry is trimmed, may have a dash or space in the middle and keeps its spelling: `
  // ab12 cd34  ` gives `ab12 cd34`. Seven or nine letters are refused. A scanned link has to match
  // the site's scheme, host and port and the path `/device`, though host case and a trailing slash
  // are tolerated. Its code is percent-decoded and trimmed but not held to eight characters, so
  // `%20abcd%20` gives `abcd`.
  const std::vector<Case> cases{
      {"ABCD-EFGH", kSite, "ABCD-EFGH"},
      {"  ab12 cd34  ", kSite, "ab12 cd34"},
      {"ABCDEFG", kSite, std::nullopt},
      {"ABCDEFGHJ", kSite, std::nullopt},
      {"ABCD_EFG", kSite, std::nullopt},
      {"ABCDÉFGH", kSite, std::nullopt},
      {"", kSite, std::nullopt},
      {"   ", kSite, std::nullopt},
      {"https://my.quorvane.com/device?code=ABCD-EFGH", kSite, "ABCD-EFGH"},
      {"https://MY.Quorvane.com/device/?code=%20abcd%20", kSite, "abcd"},
      {"https://my.quorvane.com:443/device?code=X", kSite, "X"},
      {"http://my.quorvane.com/device?code=ABCD-EFGH", kSite, std::nullopt},
      {"https://user@my.quorvane.com/device?code=ABCD-EFGH", kSite, std::nullopt},
      {"https://my.quorvane.com:8443/device?code=ABCD-EFGH", kSite, std::nullopt},
      {"https://evil.example/device?code=ABCD-EFGH", kSite, std::nullopt},
      {"https://my.quorvane.com/device/extra?code=ABCD-EFGH", kSite, std::nullopt},
      {"https://my.quorvane.com/device", kSite, std::nullopt},
      {"https://my.quorvane.com/device?code=", kSite, std::nullopt},
      {"tel:12345678", kSite, std::nullopt},
      {"https://127.0.0.1:8443/device?code=K", "https://127.0.0.1:8443", "K"},
      {"https://127.0.0.1/device?code=K", "https://127.0.0.1:8443", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTvCode(c.text, c.site), c.code) << c.text;
}

TEST(ClassifyLinkTvError, InTheTablesOrder) {
  struct Case {
    std::exception_ptr error;
    LinkTvCodeProblem problem;
  };
  // The generic parameter keeps each exception's concrete type. std::make_exception_ptr copies by
  // static type, so a base-class parameter would slice the error and the classifier would be
  // handed the base.
  const auto e = [](auto error) { return std::make_exception_ptr(error); };
  // A 409 is split by its third argument: `contended` is a plain failure, while another value or
  // none means the code was used. A status with no meaning of its own, such as 418, falls to
  // `failed`.
  const std::vector<Case> cases{
      {e(ApiNetworkException("no route", ApiErrorKind::noConnection)), LinkTvCodeProblem::noConnection},
      {e(ApiNetworkException("slow", ApiErrorKind::timeout)), LinkTvCodeProblem::noConnection},
      {e(ApiClientException("gone", 404)), LinkTvCodeProblem::expired},
      {e(ApiClientException("busy", 409, "contended")), LinkTvCodeProblem::failed},
      {e(ApiClientException("used", 409, "other")), LinkTvCodeProblem::used},
      {e(ApiClientException("used", 409)), LinkTvCodeProblem::used},
      {e(ApiClientException("bad", 400)), LinkTvCodeProblem::invalid},
      {e(ApiClientException("teapot", 418)), LinkTvCodeProblem::failed},
      {e(ApiServerException("down", 503)), LinkTvCodeProblem::failed},
      {e(ApiServerException("Empty response body")), LinkTvCodeProblem::failed},
      {e(std::runtime_error("other")), LinkTvCodeProblem::failed},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(classifyLinkTvError(cases[i].error), cases[i].problem) << i;
  EXPECT_EQ(linkTvProblemText(*appLEn(), LinkTvCodeProblem::used), "This code has already been used. Show a new one on the TV.");
  EXPECT_EQ(linkTvProblemText(*appLRu(), LinkTvCodeProblem::noConnection),
            "Нет соединения. Проверьте интернет и попробуйте ещё раз.");
}

TEST(TvLinkRequestAge, SecondsThenRelativeTimes) {
  const async::WallTime now(std::chrono::seconds(1767225600));
  struct Case {
    async::Duration ago;
    const AppL& texts;
    std::optional<std::string> text;
  };
  // Short ages are whole seconds, rounded down, so 1500 ms reads as 1. A request dated 30 s ahead
  // of `now`, as disagreeing clocks can produce, reads as 0. The Russian rows cover the plural
  // forms: 1 and 21 share one, 3 and 5 take two others.
  const std::vector<Case> cases{
      {1s, *appLEn(), "Requested 1 second ago"},
      {0s, *appLEn(), "Requested 0 seconds ago"},
      {2s, *appLEn(), "Requested 2 seconds ago"},
      {1500ms, *appLEn(), "Requested 1 second ago"},
      {-30s, *appLEn(), "Requested 0 seconds ago"},
      {59s, *appLEn(), "Requested 59 seconds ago"},
      {1s, *appLRu(), "Запрошено 1 секунду назад"},
      {3s, *appLRu(), "Запрошено 3 секунды назад"},
      {5s, *appLRu(), "Запрошено 5 секунд назад"},
      {21s, *appLRu(), "Запрошено 21 секунду назад"},
      {75s, *appLEn(), relativeTimeText(*appLEn(), now - 75s, kRelativeTimeWindow, now)},
      {std::chrono::hours(24 * 7), *appLEn(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tvLinkRequestAgeText(c.texts, now - c.ago, now), c.text);
  // The 75 s row compares two optionals, which would also be equal if both were empty; this check
  // rules that out.
  EXPECT_TRUE(tvLinkRequestAgeText(*appLEn(), now - 75s, now).has_value());
  EXPECT_TRUE(tvLinkRequestTime(std::string("2026-12-19T10:00:00Z")).has_value());
  EXPECT_FALSE(tvLinkRequestTime(std::string("yesterday")).has_value());
  EXPECT_FALSE(tvLinkRequestTime(std::nullopt).has_value());
}

// The defaults give a subscription that the chooser accepts: active and without a tariff type.
Subscription sub(std::int64_t id, bool active = true, std::optional<std::string> type = std::nullopt) {
  Subscription s;
  s.id = id;
  s.isActive = active;
  s.key = "https://127.0.0.1/sub/" + std::to_string(id);
  s.tariffType = std::move(type);
  return s;
}

TEST(ChooseLinkTvSubscription, GivenPickedCurrentFirst) {
  // Only 2, 4 and 5 can be linked: 1 is inactive and 3 is `traffic_based`. Hence the size of 3
  // expected in each case.
  const std::vector<Subscription> list{sub(1, false), sub(2), sub(3, true, "traffic_based"), sub(4), sub(5)};
  struct Case {
    std::optional<std::int64_t> given, picked, current;
    std::optional<std::int64_t> sent;
    bool picker;
  };
  // Candidates are tried as given, picked, current, then the first linkable one. A linkable given
  // id hides the picker and beats a pick, so given 4 with pick 5 sends 4. An id that is not in the
  // list, such as 0, counts as not given.
  const std::vector<Case> cases{
      {4, std::nullopt, 2, 4, false},
      {4, 5, 2, 4, false},
      {3, std::nullopt, std::nullopt, 2, true},   // not linkable: as if none was given
      {std::nullopt, std::nullopt, 5, 5, true},
      {std::nullopt, 4, 5, 4, true},
      {std::nullopt, 3, 1, 2, true},              // neither the pick nor the current is linkable
      {0, std::nullopt, std::nullopt, 2, true},
  };
  for (const auto& c : cases) {
    std::optional<Subscription> current;
    for (const auto& s : list)
      if (c.current && s.id == *c.current) current = s;
    const auto choice = chooseLinkTvSubscription(list, c.given, c.picked, current);
    EXPECT_EQ(choice.sentId, c.sent);
    EXPECT_EQ(choice.showPicker, c.picker);
    EXPECT_EQ(choice.linkable.size(), 3u);
  }
  // With one linkable subscription there is nothing to pick, so it is sent without a picker.
  const auto single = chooseLinkTvSubscription({sub(1, false), sub(7)}, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(single.sentId, 7);
  EXPECT_FALSE(single.showPicker);
  const auto none = chooseLinkTvSubscription({sub(1, false)}, 1, std::nullopt, std::nullopt);
  EXPECT_EQ(none.sentId, std::nullopt);
  EXPECT_FALSE(none.given);
}

TEST(DeviceCodeErrorText, ByCode) {
  using O = std::optional<std::string>;
  // A supplied message replaces the general wording for `guest_refused`.
  EXPECT_EQ(deviceCodeErrorText(*appLEn(), O("guest_refused"), O("Not a service link")), "Not a service link");
  EXPECT_EQ(deviceCodeErrorText(*appLEn(), O("guest_refused"), std::nullopt), "Couldn't get a code. Please try again.");
  EXPECT_EQ(deviceCodeErrorText(*appLEn(), O("expired_token"), std::nullopt), "The code has expired");
  EXPECT_EQ(deviceCodeErrorText(*appLRu(), O("access_denied"), std::nullopt), "Запрос отклонён");
  for (const char* code : {"start_failed", "invalid_grant", "unknown", "weird"})
    EXPECT_EQ(deviceCodeErrorText(*appLRu(), O(code), std::nullopt), "Не удалось получить код. Попробуйте снова.");
  EXPECT_EQ(DevicePairingException("access_denied").toString(), "DevicePairingException(access_denied)");
}

}  // namespace
}  // namespace qv
