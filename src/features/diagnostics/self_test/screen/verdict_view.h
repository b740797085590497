#pragma once
// What the connection check's verdict card says: the title, text and tone of each verdict
// (a healthy run with a line at warn reads as a caveat), the advice for a route past the VPN,
// and the one action a verdict offers.
//
//   const auto bypass = firstRouteBypass(state.rows);
//   const auto card = verdictCardContent(*state.verdict, hasCaveat(state), AppLanguage::en, bypass);
//   if (auto action = verdictAction(*state.verdict, AppLanguage::en, bypass && bypass->viaVpnAdapter)) ...

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "features/diagnostics/self_test/self_test_step_list.h"
#include "features/diagnostics/self_test/self_test_types.h"
#include "platform/state/state.h"
#include "shell/l10n/bilingual.h"

namespace Gtk {
class Widget;
}

namespace qv {

enum class VerdictTone { success, warning, danger };

// Rows at warn under a healthy verdict that make it a caveat. A tunnel through which no byte
// went is one of them: a passing web request alone does not show that the VPN carried it.
inline constexpr std::array<SelfTestStepId, 6> caveatStepIds{SelfTestStepId::adapterForwarding, SelfTestStepId::service,
                                                             SelfTestStepId::killSwitch,        SelfTestStepId::clock,
                                                             SelfTestStepId::realtime,          SelfTestStepId::tunnelBytes};
bool hasCaveat(const SelfTestState& state);

// The first row a bypass can be read from.
std::optional<RouteBypass> firstRouteBypass(const std::vector<SelfTestRow>& rows);

// The advice of routeBypassed, "?" for the device when none could be read.
std::string routeBypassAdvice(AppLanguage language, const std::optional<RouteBypass>& bypass);

struct VerdictCardContent {
  std::string title;
  std::string text;
  VerdictTone tone = VerdictTone::warning;
  bool operator==(const VerdictCardContent&) const = default;
};
VerdictCardContent verdictCardContent(SelfTestVerdict verdict, bool caveat, AppLanguage language,
                                      const std::optional<RouteBypass>& bypass);

// The screen's ways to other pages.
using GoToRoute = std::function<void(const std::string& path)>;

enum class VerdictActionKind { reconnect, proxyMode, pickLocation };
struct VerdictAction {
  std::string icon;
  std::string label;
  VerdictActionKind kind = VerdictActionKind::reconnect;
  std::function<void(const Gtk::Widget& context, state::ProviderContainer& container, const GoToRoute& go)> run;
};
std::optional<VerdictAction> verdictAction(SelfTestVerdict verdict, AppLanguage language, bool viaVpnAdapter);

}  // namespace qv
