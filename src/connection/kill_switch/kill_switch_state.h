#pragma once
// The kill switch as the rest of the app sees it, and the helper's wire format.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class KillSwitchLockPhase { off, armed, unavailable };

// "KillSwitchLockPhase." followed by the member's name.
std::string_view toString(KillSwitchLockPhase phase);

struct KillSwitchState {
  KillSwitchLockPhase phase = KillSwitchLockPhase::off;
  std::optional<std::string> detail;

  // Equal phases and equal details.
  bool operator==(const KillSwitchState&) const = default;
  // "off", "armed", or "unavailable (<detail>)".
  std::string toString() const;
};

inline bool killSwitchStatusEquals(const KillSwitchState& a, const KillSwitchState& b) { return a == b; }

inline constexpr std::string_view kHelperNotReachable = "helper service not reachable";
inline constexpr std::string_view kHelperStopped = "helper service stopped";

// The helper's answer to a kill-switch request.
struct KillSwitchReply {
  bool armed = false;
  std::optional<std::string> error;     // none exactly when the helper answered "ok": true
  std::optional<std::string> instance;  // the running helper process; never empty
  bool operator==(const KillSwitchReply&) const = default;
};

// None for no line, a line that is not a JSON object, or one without a bool "armed".
std::optional<KillSwitchReply> parseKillSwitchReply(const std::optional<std::string>& line);

// {"cmd":"killswitch"}, {"cmd":"killswitch","on":true,"tun":[...]} or {"cmd":"killswitch","on":false}.
std::string killSwitchCommand(std::optional<bool> on = std::nullopt, const std::vector<std::string>& tun = {});

// What the helper refused, from its raw reply: none for no reply, an empty one or "ok": true; the
// "error" text when it is a non-empty text; else the raw reply.
std::optional<std::string> helperRefusalText(const std::optional<std::string>& reply);

}  // namespace qv
