/*
 * Turns a self-test verdict into the card's words and its optional button. The caller first reads
 * the caveat flag and the bypass out of the rows, then hands them to verdictCardContent and
 * verdictAction, so those two never look at the rows themselves. Building content or an action
 * changes nothing: the effects sit in the lambda a VerdictAction carries and happen when it is
 * run.
 */
#include "features/diagnostics/self_test/screen/verdict_view.h"

#include <algorithm>

#include "connection/switch/location_switch.h"
#include "features/diagnostics/self_test/screen/connection_check_texts.h"
#include "platform/async/launch.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"
#include "ui/settings/protection/transport_switching.h"

namespace qv {

// A row at warn matters only under healthy, since the other verdicts have one fixed reading in
// verdictCardContent.
bool hasCaveat(const SelfTestState& state) {
  if (state.verdict != SelfTestVerdict::healthy) return false;
  return std::any_of(state.rows.begin(), state.rows.end(), [](const SelfTestRow& row) {
    // Both conditions must hold for the same row: clock at warn makes a caveat, while conflicts at
    // warn or clock at pass does not.
    return row.status == SelfTestStatus::warn &&
           std::find(caveatStepIds.begin(), caveatStepIds.end(), row.id) != caveatStepIds.end();
  });
}

// Row order decides when several rows describe a bypass; rows that routeBypassOf reads nothing
// from are passed over.
std::optional<RouteBypass> firstRouteBypass(const std::vector<SelfTestRow>& rows) {
  for (const SelfTestRow& row : rows)
    if (auto bypass = routeBypassOf(row)) return bypass;
  return std::nullopt;
}

std::string routeBypassAdvice(AppLanguage language, const std::optional<RouteBypass>& bypass) {
  const ConnectionCheckTexts& t = connectionCheckTexts.pick(language);
  const std::string device = bypass ? bypass->device : "?";
  // This test comes before the IPv6 one, so a bypass with both flags set gets the other-VPN
  // advice. With no bypass both tests fail and the metric text is used with "?" as the device.
  if (bypass && bypass->viaVpnAdapter) return std::string(t.otherVpnBefore) + device + std::string(t.otherVpnAfter);
  if (bypass && bypass->ipv6) return std::string(t.ipv6Before) + device + std::string(t.ipv6After);
  return std::string(t.metricBefore) + device + std::string(t.metricAfter);
}

VerdictCardContent verdictCardContent(SelfTestVerdict verdict, bool caveat, AppLanguage language,
                                      const std::optional<RouteBypass>& bypass) {
  const ConnectionCheckTexts& t = connectionCheckTexts.pick(language);
  const auto of = [](const VerdictTexts& texts, VerdictTone tone) {
    // The texts are copied into owned strings, so the card content does not depend on the lifetime
    // of the text table.
    return VerdictCardContent{std::string(texts.title), std::string(texts.text), tone};
  };
  using enum VerdictTone;
  switch (verdict) {
    case SelfTestVerdict::healthy: return caveat ? of(t.caveat, warning) : of(t.healthy, success);
    case SelfTestVerdict::machineBlocksEgress: return of(t.machineBlocksEgress, danger);
    case SelfTestVerdict::interferenceSuspected: return of(t.interferenceSuspected, danger);
    case SelfTestVerdict::adapterForwarding: return of(t.adapterForwarding, danger);
    case SelfTestVerdict::entryUnreachable: return of(t.entryUnreachable, warning);
    case SelfTestVerdict::coreCannotDial: return of(t.coreCannotDial, warning);
    case SelfTestVerdict::tunnelDead: return of(t.tunnelDead, danger);
    case SelfTestVerdict::routeBypassed:
      // The one verdict whose text is assembled from the measured device; its title is fixed like
      // the others.
      return VerdictCardContent{std::string(t.routeBypassed.title), routeBypassAdvice(language, bypass), danger};
    case SelfTestVerdict::notConnected: return of(t.notConnected, warning);
    case SelfTestVerdict::inconclusive: return of(t.inconclusive, warning);
  }
  // Reached only by a value outside the listed enumerators. Leaving out a default label lets the
  // compiler warn when a new verdict has no case.
  return of(t.inconclusive, warning);
}

namespace {

VerdictAction reconnectAction(AppLanguage language) {
  return {"refresh", std::string(connectionCheckTexts.pick(language).reconnect), VerdictActionKind::reconnect,
          [](const Gtk::Widget&, state::ProviderContainer& container, const GoToRoute&) {
            // The callback returns void and cannot await, so the reconnect is spawned and goes on
            // after the callback has returned.
            async::spawn(bestEffort("self-test", "reconnect from the connection check",
                                    reconnectToApply(container, ConnectSource::selfTest)));
          }};
}

VerdictAction proxyModeAction(AppLanguage language) {
  return {"swap_horiz", std::string(connectionCheckTexts.pick(language).proxyMode), VerdictActionKind::proxyMode,
          [](const Gtk::Widget& context, state::ProviderContainer& container, const GoToRoute&) {
            async::spawn(logFailureOf(switchTransportMode(context, container, VpnTransportMode::proxy),
                                      "switching to Proxy mode from the connection check"));
          }};
}

}  // namespace

// viaVpnAdapter counts for routeBypassed alone; the other verdicts ignore it.
std::optional<VerdictAction> verdictAction(SelfTestVerdict verdict, AppLanguage language, bool viaVpnAdapter) {
  switch (verdict) {
    case SelfTestVerdict::machineBlocksEgress: return reconnectAction(language);
    case SelfTestVerdict::routeBypassed:
      // The advice for this case is to turn the other VPN off, so no Proxy mode button is offered
      // beside it.
      if (viaVpnAdapter) return std::nullopt;
      return proxyModeAction(language);
    case SelfTestVerdict::adapterForwarding: return proxyModeAction(language);
    case SelfTestVerdict::entryUnreachable:
      return VerdictAction{"public", std::string(connectionCheckTexts.pick(language).pickLocation),
                           VerdictActionKind::pickLocation,
                           [](const Gtk::Widget&, state::ProviderContainer&, const GoToRoute& go) {
                             // An empty std::function throws when called, so without a route
                             // handler the button does nothing.
                             if (go) go("/");
                           }};
    case SelfTestVerdict::coreCannotDial: return reconnectAction(language);
    default: return std::nullopt;
  }
}

}  // namespace qv
