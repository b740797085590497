/*
 * Builds the request lines for the helper, reads its replies and gives the states their text.
 * Replies are read leniently: bad JSON or an unexpected type leads to none or a fallback text,
 * never to an exception for the caller. The parsed reply and the refusal text are two separate
 * readings of the same raw line.
 */
#include "connection/kill_switch/kill_switch_state.h"

#include <nlohmann/json.hpp>

namespace qv {

std::string_view toString(KillSwitchLockPhase phase) {
  switch (phase) {
    case KillSwitchLockPhase::off: return "KillSwitchLockPhase.off";
    case KillSwitchLockPhase::armed: return "KillSwitchLockPhase.armed";
    case KillSwitchLockPhase::unavailable: return "KillSwitchLockPhase.unavailable";
  }
  return "KillSwitchLockPhase.off";
}

std::string KillSwitchState::toString() const {
  switch (phase) {
    case KillSwitchLockPhase::off: return "off";
    case KillSwitchLockPhase::armed: return "armed";
    case KillSwitchLockPhase::unavailable: return "unavailable (" + detail.value_or("no detail") + ")";
  }
  return "off";
}

namespace {
std::optional<nlohmann::json> parseJsonObject(const std::string& text) {
  // With exceptions turned off, bad input yields a discarded value, which must be tested before
  // use.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}
}  // namespace

std::optional<KillSwitchReply> parseKillSwitchReply(const std::optional<std::string>& line) {
  if (!line) return std::nullopt;
  try {
    const auto object = parseJsonObject(*line);
    if (!object) return std::nullopt;
    const auto armed = object->find("armed");
    if (armed == object->end() || !armed->is_boolean()) return std::nullopt;
    KillSwitchReply reply;
    reply.armed = armed->get<bool>();
    if (const auto instance = object->find("instance");
        instance != object->end() && instance->is_string() && !instance->get<std::string>().empty()) {
      reply.instance = instance->get<std::string>();
    }
    const auto ok = object->find("ok");
    // Anything but a true "ok" is a refusal, a missing one included: {"armed":false} gives the
    // error "refused". An "error" that is an empty text is kept as it is, so error is set but
    // empty.
    if (!(ok != object->end() && ok->is_boolean() && ok->get<bool>())) {
      const auto error = object->find("error");
      reply.error = error != object->end() && error->is_string() ? error->get<std::string>() : std::string("refused");
    }
    return reply;
  } catch (...) {
    // A reply that cannot be read is no answer.
    return std::nullopt;
  }
}

std::string killSwitchCommand(std::optional<bool> on, const std::vector<std::string>& tun) {
  // The ordered type writes keys as inserted: cmd, on, tun. The plain json type would sort them.
  nlohmann::ordered_json line;
  line["cmd"] = "killswitch";
  if (on) {
    line["on"] = *on;
    if (*on) line["tun"] = tun;
  }
  return line.dump();
}

std::optional<std::string> helperRefusalText(const std::optional<std::string>& reply) {
  if (!reply || reply->empty()) return std::nullopt;
  if (const auto object = parseJsonObject(*reply)) {
    const auto ok = object->find("ok");
    if (ok != object->end() && ok->is_boolean() && ok->get<bool>()) return std::nullopt;
    const auto error = object->find("error");
    if (error != object->end() && error->is_string() && !error->get<std::string>().empty())
      return error->get<std::string>();
  }
  // Reached for text that is not a JSON object, and for a refusal without a usable "error", so the
  // log still shows what came back.
  return *reply;
}

}  // namespace qv
