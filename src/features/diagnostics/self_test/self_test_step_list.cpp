/*
 * Turns the rows of a finished self-test into the words a user reads, in English or Russian. A row
 * carries a step id, a status and an optional short code as its detail, such as "skewed:3" or
 * "route:v6:system:eth0". selfTestRowText picks the line for a row: it handles unmeasured steps
 * and named network filters itself, then asks selfTestRowHint for a sentence, and falls back to
 * the raw detail. The hint in turn relies on routeBypassOf and helperServiceRemedy, which decode
 * the detail and can also be called on their own. Nothing here changes a row or keeps state
 * between calls.
 */
#include "features/diagnostics/self_test/self_test_step_list.h"

#include <array>

#include "platform/regex/regex.h"
#include "platform/text/text.h"

namespace qv {

namespace {

using enum SelfTestStepId;

// One set of texts per language. A new step needs its label at the same position in both lists: an
// entry left out at the end would compile and show as an empty label. The LeavesVia, pastTheVpn
// and clockOff texts are fragments joined around a value, so their leading and trailing spaces
// matter.
struct StepListTexts {
  std::array<std::string_view, 15> labels;
  std::string_view serviceStopped, serviceStartFailed, serviceSlowStarts;
  std::string_view reinstall, retry;
  std::string_view ipv6LeavesVia, trafficLeavesVia, pastTheVpn;
  std::string_view clockOffBefore, clockOffAfter;
  std::string_view realtimeYielded, realtimeRateLimited, realtimeDown;
  std::string_view killSwitchArmed, killSwitchNotHolding;
  std::string_view notChecked;
};

// The labels follow the order of SelfTestStepId.
const Bilingual<StepListTexts> stepListTexts{
    .en = {
        .labels = {"VPN connected", "VPN can open connections", "The system routes traffic into the VPN",
                   "Packet forwarding on the adapter", "Computer lets traffic out",
                   "VPN server reachable from this computer", "Site addresses resolve (DNS)", "Websites load",
                   "Traffic goes through the VPN", "Other VPNs and proxies", "Network filters (antivirus, firewall)",
                   "Quorvane Helper service", "Kill switch", "Device clock", "Live notifications"},
        .serviceStopped = "The service isn't running — the kill switch can't work without it.",
        .serviceStartFailed = "Couldn't start the service — reinstall Quorvane.",
        .serviceSlowStarts = "The service started the VPN late several times — usually an antivirus scanning the "
                             "engine. Add the Quorvane folder to your antivirus exclusions.",
        .reinstall = "The service is outdated or damaged — reinstall Quorvane.",
        .retry = "The service was restarting — connect again.",
        .ipv6LeavesVia = "IPv6 leaves via ",
        .trafficLeavesVia = "Traffic leaves via ",
        .pastTheVpn = ", past the VPN",
        .clockOffBefore = "The clock is ",
        .clockOffAfter = " min off — turn on automatic date and time.",
        .realtimeYielded = "They're going to another of your devices right now — open the app here to bring them back.",
        .realtimeRateLimited = "The server is limiting reconnects for now — notifications will be back in a few minutes.",
        .realtimeDown = "Not connected — support replies will show up only when you refresh the chat.",
        .killSwitchArmed = "On. The checks above go around it, so they can’t show what it blocks.",
        .killSwitchNotHolding = "On in settings but not in effect right now — reconnect.",
        .notChecked = "not checked",
    },
    .ru = {
        .labels = {"VPN подключён", "VPN открывает соединения", "Система направляет трафик в VPN",
                   "Пересылка пакетов на адаптере", "Компьютер выпускает трафик наружу",
                   "Сервер VPN доступен с этого компьютера", "Адреса сайтов определяются (DNS)", "Сайты открываются",
                   "Трафик идёт через VPN", "Другие VPN и прокси", "Сетевые фильтры (антивирус, файрвол)",
                   "Служба Quorvane Helper", "Аварийная блокировка сети", "Время на устройстве",
                   "Уведомления в реальном времени"},
        .serviceStopped = "Служба не запущена — без неё не работает аварийная блокировка сети.",
        .serviceStartFailed = "Не удалось запустить службу — переустановите Quorvane.",
        .serviceSlowStarts = "Служба несколько раз запускала VPN с задержкой — обычно так антивирус проверяет ядро. "
                             "Добавьте папку Quorvane в исключения антивируса.",
        .reinstall = "Служба устарела или повреждена — переустановите Quorvane.",
        .retry = "Служба перезапускалась — подключитесь ещё раз.",
        .ipv6LeavesVia = "IPv6 уходит через ",
        .trafficLeavesVia = "Трафик уходит через ",
        .pastTheVpn = ", мимо VPN",
        .clockOffBefore = "Часы расходятся с точным временем на ",
        .clockOffAfter = " мин — включите автоматическую установку даты и времени.",
        .realtimeYielded = "Сейчас приходят на другое ваше устройство — откройте приложение здесь, чтобы вернуть их.",
        .realtimeRateLimited = "Сервер временно ограничил переподключения — уведомления вернутся через несколько минут.",
        .realtimeDown = "Не подключены — ответы поддержки появятся только после обновления чата.",
        .killSwitchArmed = "Включена. Проверки выше идут в обход неё, поэтому не показывают, что она блокирует.",
        .killSwitchNotHolding = "Включена в настройках, но сейчас не действует — переподключитесь.",
        .notChecked = "не проверялось",
    },
};

// Exact comparison; a row without a detail matches no text, not even an empty one.
bool detailIs(const SelfTestRow& row, std::string_view text) { return row.detail && *row.detail == text; }

}  // namespace

// The numeric value of the id is the index, so it must stay below 15. The returned view points at
// a string literal and stays valid for the whole run.
std::string_view selfTestStepLabel(SelfTestStepId id, AppLanguage language) {
  return stepListTexts.pick(language).labels[static_cast<std::size_t>(id)];
}

// Decodes the detail of a failed default-route row. For "route:v6:system:eth0" the groups are
// "v6", "system" and "eth0", giving device eth0, ipv6 true and viaVpnAdapter false;
// "route:v4:vpn:wg0" gives wg0, false and true.
std::optional<RouteBypass> routeBypassOf(const SelfTestRow& row) {
  // Compiled on the first call and reused afterwards.
  static const regex::Regex pattern(routeBypassPattern);
  if (row.id != defaultRoute || row.status != SelfTestStatus::fail || !row.detail) return std::nullopt;
  const auto match = pattern.fullMatch(*row.detail);
  // A failure whose detail has another form is not reported as a bypass, so selfTestRowText shows
  // that detail as it stands.
  if (!match) return std::nullopt;
  // The device name is copied into its own string, so the result may outlive the row.
  return RouteBypass{.device = std::string((*match)[3]), .ipv6 = (*match)[1] == "v6", .viaVpnAdapter = (*match)[2] == "vpn"};
}

// Maps a warning of the service step to what the user can do: reinstall or try again. The codes
// "stopped", "start-failed" and "slow-starts" give nothing here, because selfTestRowHint has its
// own sentences for them.
std::optional<HelperServiceRemedy> helperServiceRemedy(const SelfTestRow& row) {
  if (row.id != service || row.status != SelfTestStatus::warn || !row.detail) return std::nullopt;
  const std::string_view detail = *row.detail;
  if (detail == "outdated" || detail == "allowlist-empty") return HelperServiceRemedy::reinstall;
  if (!detail.starts_with("refused:")) return std::nullopt;
  // Drops the eight characters of "refused:", so "refused:stopping" leaves "stopping", which leads
  // to retry.
  const std::string_view reason = detail.substr(8);
  if (text::isOneOf(reason, {"core_missing", "core_outside_install", "core_unreadable", "core_not_allowed"}))
    return HelperServiceRemedy::reinstall;
  if (reason == "stopping") return HelperServiceRemedy::retry;
  // An unknown reason gets no advice, and the user sees the raw code instead.
  return std::nullopt;
}

// Each block checks the step id, directly or inside its helper, so at most one applies to a row. A
// code that no block knows falls through to the empty result at the end.
std::optional<std::string> selfTestRowHint(const SelfTestRow& row, AppLanguage language) {
  const StepListTexts& t = stepListTexts.pick(language);
  const bool warn = row.status == SelfTestStatus::warn;
  if (row.id == service && warn) {
    if (detailIs(row, "stopped")) return std::string(t.serviceStopped);
    if (detailIs(row, "start-failed")) return std::string(t.serviceStartFailed);
    if (detailIs(row, "slow-starts")) return std::string(t.serviceSlowStarts);
  }
  if (const auto remedy = helperServiceRemedy(row))
    return std::string(*remedy == HelperServiceRemedy::reinstall ? t.reinstall : t.retry);
  // For "route:v6:system:eth0" this builds "IPv6 leaves via eth0, past the VPN".
  if (const auto bypass = routeBypassOf(row))
    return std::string(bypass->ipv6 ? t.ipv6LeavesVia : t.trafficLeavesVia) + bypass->device + std::string(t.pastTheVpn);
  if (row.id == clock && warn && row.detail) {
    std::string_view minutes = *row.detail;
    // Removes the seven characters of "skewed:", so "skewed:3" gives "The clock is 3 min off" and
    // the advice after it. A bare number is accepted too.
    if (minutes.starts_with("skewed:")) minutes.remove_prefix(7);
    // Text that doesn't parse as a number yields no hint, so the detail is shown unchanged.
    if (const auto n = text::parseInt64(minutes))
      return std::string(t.clockOffBefore) + std::to_string(*n) + std::string(t.clockOffAfter);
  }
  if (row.id == realtime && warn) {
    if (detailIs(row, "yielded")) return std::string(t.realtimeYielded);
    if (detailIs(row, "rate-limited")) return std::string(t.realtimeRateLimited);
    if (detailIs(row, "down")) return std::string(t.realtimeDown);
  }
  // Unlike the service, clock and realtime blocks, this one ignores the status: the detail alone
  // picks the sentence.
  if (row.id == killSwitch) {
    if (detailIs(row, "armed")) return std::string(t.killSwitchArmed);
    if (detailIs(row, "not holding")) return std::string(t.killSwitchNotHolding);
  }
  return std::nullopt;
}

// The interceptors count only for a filters row that warns; with an empty list such a row takes
// the ordinary path through hint and detail.
std::optional<std::string> selfTestRowText(const SelfTestRow& row, AppLanguage language,
                                           const std::vector<std::string>& interceptors) {
  std::optional<std::string> out;
  // Only a skipped row without a reason reads "not checked". One with a reason, such as "no server
  // answer yet", goes on to the last branch and shows it.
  if (row.status == SelfTestStatus::skipped && !row.detail) {
    out = std::string(stepListTexts.pick(language).notChecked);
  } else if (row.id == filters && row.status == SelfTestStatus::warn && !interceptors.empty()) {
    std::string names;
    // The separator goes before each name but the first, so "A" and "B" become "A, B".
    for (const std::string& name : interceptors) names += (names.empty() ? "" : ", ") + name;
    out = names;
  } else {
    out = selfTestRowHint(row, language);
    // The fallback is the detail as stored, in the same words for both languages.
    if (!out) out = row.detail;
  }
  // An empty text becomes no value, so a caller need only test for presence to know whether there
  // is a line to draw.
  if (out && out->empty()) return std::nullopt;
  return out;
}

}  // namespace qv
