// The step list's words: every step's label in both languages, the hint that stands in for a
// row's detail, the reading of a bypassing default route and the helper service's remedies.

#include "features/diagnostics/self_test/self_test_step_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using enum SelfTestStepId;
using enum SelfTestStatus;

// The detail left out and the empty detail are different inputs: the default gives nullopt, while
// "" gives a present but empty string. The cases below use both, since a skipped row without
// detail reads "not checked" and a passed row with "" shows nothing.
SelfTestRow row(SelfTestStepId id, SelfTestStatus status, std::optional<std::string> detail = std::nullopt) {
  // Designated initializers have to follow the order in which SelfTestRow declares its fields, so
  // detail comes first here although it is the last parameter.
  return SelfTestRow{.detail = std::move(detail), .id = id, .status = status};
}

// Walks a table of every step this test knows and compares both translations word for word, so a
// reworded label has to be changed here as well.
TEST(SelfTestStepListTest, EveryStepHasItsLabelInBothLanguages) {
  struct Case {
    SelfTestStepId id;
    const char* en;
    const char* ru;
  };
  const std::vector<Case> cases{
      {tunnel, "VPN connected", "VPN подключён"},
      {coreDials, "VPN can open connections", "VPN открывает соединения"},
      {defaultRoute, "The system routes traffic into the VPN", "Система направляет трафик в VPN"},
      {adapterForwarding, "Packet forwarding on the adapter", "Пересылка пакетов на адаптере"},
      {pinnedDial, "Computer lets traffic out", "Компьютер выпускает трафик наружу"},
      {entryDial, "VPN server reachable from this computer", "Сервер VPN доступен с этого компьютера"},
      {dns, "Site addresses resolve (DNS)", "Адреса сайтов определяются (DNS)"},
      {httpEgress, "Websites load", "Сайты открываются"},
      {tunnelBytes, "Traffic goes through the VPN", "Трафик идёт через VPN"},
      {conflicts, "Other VPNs and proxies", "Другие VPN и прокси"},
      {filters, "Network filters (antivirus, firewall)", "Сетевые фильтры (антивирус, файрвол)"},
      {service, "Quorvane Helper service", "Служба Quorvane Helper"},
      {killSwitch, "Kill switch", "Аварийная блокировка сети"},
      {clock, "Device clock", "Время на устройстве"},
      {realtime, "Live notifications", "Уведомления в реальном времени"},
  };
  // Pins the size of the table, so adding or dropping a row means changing this number too. ASSERT
  // ends the test at once, before the loop runs over a table of the wrong length.
  ASSERT_EQ(cases.size(), 15u);
  for (const Case& c : cases) {
    // The label is a string_view, so comparing it with a const char* compares the characters and
    // not the pointers. The step's name is streamed in because a failure inside a loop would
    // otherwise not tell which case it came from.
    EXPECT_EQ(selfTestStepLabel(c.id, AppLanguage::en), c.en) << toString(c.id);
    EXPECT_EQ(selfTestStepLabel(c.id, AppLanguage::ru), c.ru) << toString(c.id);
  }
}

// Checks which text wins for a row when several could apply. The same detail is often listed under
// two statuses, because a hint depends on step, status and detail together: "skewed:12" becomes a
// sentence on a clock row at warn, but stays "skewed:12" on one that passed.
TEST(SelfTestStepListTest, TheTextUnderARowIsTheFirstRuleThatApplies) {
  // A nullopt in en or ru means that no text at all is expected under the row, which is not the
  // same as expecting an empty string.
  struct Case {
    SelfTestRow row;
    std::optional<std::string> en;
    std::optional<std::string> ru;
  };
  // Most hints are paired with a near miss that must fall back to the raw detail. For example
  // "route:v4:system:enp3s0" at fail becomes a sentence naming enp3s0, whereas
  // "route:v5:system:eth0" at fail has an unknown family and "route:v4:system:eth0" at warn has
  // the wrong status, so both are shown unchanged. When a hint is added, add its near miss as
  // well.
  const std::vector<Case> cases{
      // Details shown as they are.
      {row(dns, pass, "93.184.216.34 in 12ms"), "93.184.216.34 in 12ms", "93.184.216.34 in 12ms"},
      {row(defaultRoute, skipped, "proxy mode — no TUN, nothing to route into"),
       "proxy mode — no TUN, nothing to route into", "proxy mode — no TUN, nothing to route into"},
      {row(realtime, skipped, "not started"), "not started", "not started"},
      {row(httpEgress, pass, "HTTP 204 in 80ms"), "HTTP 204 in 80ms", "HTTP 204 in 80ms"},
      // Nothing measured.
      {row(dns, skipped), "not checked", "не проверялось"},
      {row(dns, pending), std::nullopt, std::nullopt},
      {row(dns, running), std::nullopt, std::nullopt},
      {row(dns, pass, ""), std::nullopt, std::nullopt},
      // The route that bypasses the VPN.
      {row(defaultRoute, fail, "route:v4:system:enp3s0"), "Traffic leaves via enp3s0, past the VPN",
       "Трафик уходит через enp3s0, мимо VPN"},
      {row(defaultRoute, fail, "route:v6:vpn:tun1"), "IPv6 leaves via tun1, past the VPN", "IPv6 уходит через tun1, мимо VPN"},
      {row(defaultRoute, fail, "route:v5:system:eth0"), "route:v5:system:eth0", "route:v5:system:eth0"},
      {row(defaultRoute, warn, "route:v4:system:eth0"), "route:v4:system:eth0", "route:v4:system:eth0"},
      // The clock.
      {row(clock, warn, "skewed:12"), "The clock is 12 min off — turn on automatic date and time.",
       "Часы расходятся с точным временем на 12 мин — включите автоматическую установку даты и времени."},
      {row(clock, warn, "skewed:abc"), "skewed:abc", "skewed:abc"},
      {row(clock, pass, "skewed:12"), "skewed:12", "skewed:12"},
      // Live notifications.
      {row(realtime, warn, "yielded"),
       "They're going to another of your devices right now — open the app here to bring them back.",
       "Сейчас приходят на другое ваше устройство — откройте приложение здесь, чтобы вернуть их."},
      {row(realtime, warn, "rate-limited"),
       "The server is limiting reconnects for now — notifications will be back in a few minutes.",
       "Сервер временно ограничил переподключения — уведомления вернутся через несколько минут."},
      {row(realtime, warn, "down"), "Not connected — support replies will show up only when you refresh the chat.",
       "Не подключены — ответы поддержки появятся только после обновления чата."},
      {row(realtime, pass, "down"), "down", "down"},
      // The helper service and the kill switch of other platforms.
      {row(service, warn, "stopped"), "The service isn't running — the kill switch can't work without it.",
       "Служба не запущена — без неё не работает аварийная блокировка сети."},
      {row(service, warn, "start-failed"), "Couldn't start the service — reinstall Quorvane.",
       "Не удалось запустить службу — переустановите Quorvane."},
      {row(service, warn, "slow-starts"),
       "The service started the VPN late several times — usually an antivirus scanning the engine. Add the Quorvane "
       "folder to your antivirus exclusions.",
       "Служба несколько раз запускала VPN с задержкой — обычно так антивирус проверяет ядро. Добавьте папку Quorvane в "
       "исключения антивируса."},
      {row(service, warn, "outdated"), "The service is outdated or damaged — reinstall Quorvane.",
       "Служба устарела или повреждена — переустановите Quorvane."},
      {row(service, warn, "refused:stopping"), "The service was restarting — connect again.",
       "Служба перезапускалась — подключитесь ещё раз."},
      {row(killSwitch, pass, "armed"), "On. The checks above go around it, so they can’t show what it blocks.",
       "Включена. Проверки выше идут в обход неё, поэтому не показывают, что она блокирует."},
      {row(killSwitch, warn, "not holding"), "On in settings but not in effect right now — reconnect.",
       "Включена в настройках, но сейчас не действует — переподключитесь."},
  };
  for (const Case& c : cases) {
    // The list of filter names is empty throughout the loop, so the rule that puts those names
    // under a row cannot hide the result of the other rules. It gets its own two checks after the
    // loop.
    EXPECT_EQ(selfTestRowText(c.row, AppLanguage::en, {}), c.en) << c.row.toString();
    EXPECT_EQ(selfTestRowText(c.row, AppLanguage::ru, {}), c.ru) << c.row.toString();
  }
  // Known filter names stand in for a filters row's detail.
  EXPECT_EQ(selfTestRowText(row(filters, warn, "2 found"), AppLanguage::en, {"NetFilter", "Guard"}), "NetFilter, Guard");
  // With no names known the same row falls back to its own detail, so the count stays visible
  // until there are names to show.
  EXPECT_EQ(selfTestRowText(row(filters, warn, "2 found"), AppLanguage::en, {}), "2 found");
}

// All three conditions have to hold together: the step is defaultRoute, the status is fail and the
// whole detail matches. Each rejected case breaks just one of them, so a failure points at the
// condition that was loosened.
TEST(SelfTestStepListTest, OnlyAFailedDefaultRouteWithAWholeMatchingDetailIsABypass) {
  struct Case {
    SelfTestRow row;
    std::optional<RouteBypass> bypass;
  };
  // The device is everything after the third colon, so "route:v6:vpn:tun 1:x" gives "tun 1:x",
  // with its space and colon kept. An empty device, a capital V, a leading space and a kind other
  // than vpn or system are each refused.
  const std::vector<Case> cases{
      {row(defaultRoute, fail, "route:v4:system:eth0"), RouteBypass{"eth0", false, false}},
      {row(defaultRoute, fail, "route:v6:system:eth0"), RouteBypass{"eth0", true, false}},
      {row(defaultRoute, fail, "route:v4:vpn:wg0"), RouteBypass{"wg0", false, true}},
      {row(defaultRoute, fail, "route:v6:vpn:tun 1:x"), RouteBypass{"tun 1:x", true, true}},
      {row(defaultRoute, fail, "route:v4:system:"), std::nullopt},
      {row(defaultRoute, fail, "route:V4:system:eth0"), std::nullopt},
      {row(defaultRoute, fail, " route:v4:system:eth0"), std::nullopt},
      {row(defaultRoute, fail, "route:v4:other:eth0"), std::nullopt},
      {row(defaultRoute, fail), std::nullopt},
      {row(defaultRoute, warn, "route:v4:system:eth0"), std::nullopt},
      {row(defaultRoute, pass, "route:v4:system:eth0"), std::nullopt},
      {row(dns, fail, "route:v4:system:eth0"), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = routeBypassOf(c.row);
    // Presence is compared first and on its own, so a bypass found where none was expected, or the
    // reverse, is reported even though the field checks below are then skipped.
    EXPECT_EQ(got.has_value(), c.bypass.has_value()) << c.row.toString();
    // Both optionals are dereferenced inside, so both must hold a value. The fields are compared
    // one at a time so that a failure names the field that differs.
    if (got && c.bypass) {
      EXPECT_EQ(got->device, c.bypass->device) << c.row.toString();
      EXPECT_EQ(got->ipv6, c.bypass->ipv6) << c.row.toString();
      EXPECT_EQ(got->viaVpnAdapter, c.bypass->viaVpnAdapter) << c.row.toString();
    }
  }
}

// The remedy depends on the exact word and on a service row at warn: "outdated" gives reinstall
// there, but nothing on a service row at fail or on a killSwitch row at warn.
TEST(SelfTestStepListTest, TheHelperServiceRemedyComesOnlyFromAWarningServiceRow) {
  struct Case {
    SelfTestRow row;
    std::optional<HelperServiceRemedy> remedy;
  };
  using enum HelperServiceRemedy;
  // The "refused:" prefix alone decides nothing. The four core_ reasons ask for a reinstall,
  // "refused:stopping" asks for a retry, and "refused:other" gives no remedy. "stopped" has a hint
  // in the table further up but no remedy, so the two sets of words must not be assumed equal.
  const std::vector<Case> cases{
      {row(service, warn, "outdated"), reinstall},
      {row(service, warn, "allowlist-empty"), reinstall},
      {row(service, warn, "refused:core_missing"), reinstall},
      {row(service, warn, "refused:core_outside_install"), reinstall},
      {row(service, warn, "refused:core_unreadable"), reinstall},
      {row(service, warn, "refused:core_not_allowed"), reinstall},
      {row(service, warn, "refused:stopping"), retry},
      {row(service, warn, "refused:other"), std::nullopt},
      {row(service, warn, "stopped"), std::nullopt},
      {row(service, fail, "outdated"), std::nullopt},
      {row(killSwitch, warn, "outdated"), std::nullopt},
      {row(service, warn), std::nullopt},
  };
  // Comparing the optionals directly covers presence and value at once, as an empty optional
  // equals only another empty one.
  for (const Case& c : cases) EXPECT_EQ(helperServiceRemedy(c.row), c.remedy) << c.row.toString();
}

}  // namespace
}  // namespace qv
