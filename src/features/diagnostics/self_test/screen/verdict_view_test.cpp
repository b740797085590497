// The verdict card's words: each verdict's title, text and tone in both languages, when a
// healthy run reads as a caveat, the advice for a route past the VPN and each verdict's action.

#include "features/diagnostics/self_test/screen/verdict_view.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using enum SelfTestVerdict;
using enum VerdictTone;
using Id = SelfTestStepId;
using S = SelfTestStatus;

// Walks the whole table through both languages; healthy appears twice because it is the one
// verdict the caveat flag changes.
TEST(VerdictViewTest, EveryVerdictHasItsTitleAndTone) {
  struct Case {
    SelfTestVerdict verdict;
    bool caveat;
    const char* en;
    const char* ru;
    VerdictTone tone;
  };
  // Titles are written out here instead of being read from the text table, so a changed wording or
  // two swapped entries fail the test.
  const std::vector<Case> cases{
      {healthy, true, "Works, with a caveat", "Работает, с замечанием", warning},
      {healthy, false, "Everything works", "Всё работает", success},
      {machineBlocksEgress, false, "Your computer won't let the VPN out", "Компьютер не выпускает VPN наружу", danger},
      {interferenceSuspected, false, "Another program is interfering", "Мешает другая программа", danger},
      {adapterForwarding, false, "Packet forwarding is on for this adapter", "На адаптере включена пересылка пакетов", danger},
      {entryUnreachable, false, "Can't reach this location", "Не удаётся дозвониться до этой локации", warning},
      {coreCannotDial, false, "The app reaches the server, the VPN doesn't", "Приложение до сервера дозвонилось, VPN — нет",
       warning},
      {tunnelDead, false, "Connected, but no traffic", "VPN подключён, но трафик не идёт", danger},
      {routeBypassed, false, "Traffic is going past the VPN", "Трафик идёт мимо VPN", danger},
      {notConnected, false, "VPN is not connected", "VPN не подключён", warning},
      {inconclusive, false, "No clear answer", "Не удалось сделать вывод", warning},
  };
  for (const Case& c : cases) {
    // No bypass is passed, so routeBypassed also has to produce a card when the device is unknown.
    const auto en = verdictCardContent(c.verdict, c.caveat, AppLanguage::en, std::nullopt);
    const auto ru = verdictCardContent(c.verdict, c.caveat, AppLanguage::ru, std::nullopt);
    EXPECT_EQ(en.title, c.en);
    EXPECT_EQ(ru.title, c.ru);
    // The tone is compared once, on the English card; the language selects only the texts, and the
    // switch that picks the tone does not depend on it.
    EXPECT_EQ(en.tone, c.tone) << c.en;
    // Texts are only required to be present here; exact wording is pinned for healthy below and
    // for the bypass advice in its own test.
    EXPECT_FALSE(en.text.empty() || ru.text.empty()) << c.en;
  }
  EXPECT_EQ(verdictCardContent(healthy, false, AppLanguage::en, std::nullopt).text,
            "No problems found: the VPN is connected and traffic goes through it. If something still doesn't work, send "
            "us the report.");
}

// Covers both halves of the rule: the verdict must be healthy, and a row from caveatStepIds must
// be at warn.
TEST(VerdictViewTest, AHealthyRunWithACaveatLineAtWarnReadsAsACaveat) {
  const auto state = [](SelfTestVerdict verdict, std::vector<SelfTestRow> rows) {
    // Builds a finished run: not running, with the given rows and verdict, so the cases differ in
    // nothing else.
    return SelfTestState{false, std::move(rows), verdict, {}};
  };
  // A passing row placed first in the healthy cases, so the search has to go beyond the first row
  // to find the caveat.
  const SelfTestRow http{"HTTP 204 in 80ms", Id::httpEgress, S::pass};
  struct Case {
    SelfTestState state;
    bool caveat;
  };
  // The false cases each break one condition: conflicts and filters warn but are not in the list,
  // clock is in the list but passes, and a warning clock under tunnelDead has the wrong verdict.
  const std::vector<Case> cases{
      {state(healthy, {http, {"skewed:12", Id::clock, S::warn}}), true},
      {state(healthy, {http, {"down", Id::realtime, S::warn}}), true},
      // No byte went through the VPN under a passing web request.
      {state(healthy, {http, {"0 B", Id::tunnelBytes, S::warn}}), true},
      {state(healthy, {http, {"2 found", Id::conflicts, S::warn}}), false},
      {state(healthy, {http, {"x", Id::filters, S::warn}}), false},
      {state(healthy, {http, {"ok", Id::clock, S::pass}}), false},
      {state(tunnelDead, {{"skewed:12", Id::clock, S::warn}}), false},
  };
  // The index is printed on failure because the cases carry no name of their own.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(hasCaveat(cases[i].state), cases[i].caveat) << i;
}

// Pins the complete sentences, so a missing space or quote where the device name is joined between
// two text halves is caught.
TEST(VerdictViewTest, TheBypassAdviceNamesTheDeviceInTheLanguagesQuotes) {
  // The fields are device, ipv6 and viaVpnAdapter. The three values take the three branches of
  // routeBypassAdvice: IPv6, the plain metric advice and another VPN.
  const RouteBypass v6{"eth0", true, false};
  const RouteBypass v4{"enp3s0", false, false};
  const RouteBypass vpn{"wg0", false, true};
  EXPECT_EQ(routeBypassAdvice(AppLanguage::en, v6),
            "Only IPv4 goes through the VPN: the system sends IPv6 directly through “eth0”, so sites with an IPv6 address "
            "see your real address. Turn IPv6 off for that connection, or turn on Proxy mode.");
  EXPECT_EQ(routeBypassAdvice(AppLanguage::ru, v6),
            "Через VPN идёт только IPv4: IPv6 система отправляет напрямую через «eth0», и сайты с IPv6-адресом видят ваш "
            "настоящий адрес. Отключите IPv6 для этого подключения или включите режим Proxy.");
  EXPECT_EQ(routeBypassAdvice(AppLanguage::en, vpn),
            "The VPN is connected, but the system sends traffic through “wg0” — that looks like another VPN. Turn it off "
            "and check again.");
  EXPECT_EQ(routeBypassAdvice(AppLanguage::ru, vpn),
            "VPN подключён, но система отправляет трафик через «wg0» — похоже, это другой VPN. Отключите его и проверьте "
            "ещё раз.");
  EXPECT_EQ(routeBypassAdvice(AppLanguage::en, v4),
            "The VPN is connected, but traffic leaves directly through “enp3s0”: the system's own default route outranks "
            "the VPN's (metric 0). Give that route a metric above 1, or turn on Proxy mode.");
  // Without a bypass the advice equals that of the plain IPv4 case, with "?" where the device name
  // would be.
  EXPECT_EQ(routeBypassAdvice(AppLanguage::en, std::nullopt),
            "The VPN is connected, but traffic leaves directly through “?”: the system's own default route outranks "
            "the VPN's (metric 0). Give that route a metric above 1, or turn on Proxy mode.");
  // The card's text of routeBypassed is that advice, read from the first failed route row.
  const auto bypass = firstRouteBypass({{"203.0.113.1 in 10ms", Id::dns, S::pass}, {"route:v6:system:eth0", Id::defaultRoute, S::fail}});
  // Stops the test here if nothing was read. The passing dns row comes first and must yield no
  // bypass, so the result has to come from the second row.
  ASSERT_TRUE(bypass);
  // Comparing with the v6 advice proves the parsing as well: "route:v6:system:eth0" has to give
  // device eth0, with ipv6 set and viaVpnAdapter clear.
  EXPECT_EQ(verdictCardContent(routeBypassed, false, AppLanguage::en, bypass).text, routeBypassAdvice(AppLanguage::en, v6));
}

// Checks which verdicts have a button and what it says; the run callbacks are not invoked, so no
// reconnect, mode switch or navigation happens.
TEST(VerdictViewTest, EachVerdictOffersItsOneAction) {
  struct Case {
    SelfTestVerdict verdict;
    bool viaVpnAdapter;
    // Empty means the verdict must offer no action; the icon and labels of such a case are then
    // not compared.
    std::optional<VerdictActionKind> kind;
    const char* icon;
    const char* en;
    const char* ru;
  };
  using enum VerdictActionKind;
  // routeBypassed is listed twice because viaVpnAdapter decides it: false offers Proxy mode, true
  // offers nothing.
  const std::vector<Case> cases{
      {machineBlocksEgress, false, reconnect, "refresh", "Reconnect", "Переподключиться"},
      {routeBypassed, false, proxyMode, "swap_horiz", "Turn on Proxy mode", "Включить режим Proxy"},
      {routeBypassed, true, std::nullopt, "", "", ""},
      {adapterForwarding, false, proxyMode, "swap_horiz", "Turn on Proxy mode", "Включить режим Proxy"},
      {entryUnreachable, false, pickLocation, "public", "Pick another location", "Выбрать другую локацию"},
      {coreCannotDial, false, reconnect, "refresh", "Reconnect", "Переподключиться"},
      {healthy, false, std::nullopt, "", "", ""},
      {tunnelDead, false, std::nullopt, "", "", ""},
      {interferenceSuspected, false, std::nullopt, "", "", ""},
      {notConnected, false, std::nullopt, "", "", ""},
      {inconclusive, false, std::nullopt, "", "", ""},
  };
  for (const Case& c : cases) {
    const auto en = verdictAction(c.verdict, AppLanguage::en, c.viaVpnAdapter);
    const auto ru = verdictAction(c.verdict, AppLanguage::ru, c.viaVpnAdapter);
    // An assertion that stops the test, since the lines below dereference both the action and the
    // expected kind. Whether an action exists does not depend on the language, so the English one
    // answers for both.
    ASSERT_EQ(en.has_value(), c.kind.has_value()) << toString(c.verdict);
    if (!en) continue;
    EXPECT_EQ(en->kind, *c.kind) << toString(c.verdict);
    EXPECT_EQ(en->icon, c.icon);
    EXPECT_EQ(en->label, c.en);
    EXPECT_EQ(ru->label, c.ru);
  }
}

}  // namespace
}  // namespace qv
