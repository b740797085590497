/*
 * Turns the outcomes of a browser sign-in into log text, JSON for the router's state, and hash
 * values. The codec tags each map with a type and writes the status by its member name, a
 * different spelling from the service's wire names, so the two sets must not be mixed. Decoding
 * checks the map field by field and gives an empty std::any as soon as one does not fit, never a
 * half-filled result. The hashes at the end use the same private helpers and fold in the fields in
 * a fixed order.
 */
#include "auth/browser/browser_results.h"

#include <fmt/format.h>

#include <functional>

namespace qv {
namespace {

// Shifting the seed into the sum makes the order of the fields count, so the same text as email or
// as username normally hashes differently. The arithmetic is unsigned and may wrap.
std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
// An absent text has a fixed number of its own, so it normally hashes apart from an empty one,
// just as == tells them apart.
std::size_t hashText(const std::optional<std::string>& text) {
  return text ? std::hash<std::string>{}(*text) : 0x51ed27u;
}

std::string orNone(const std::optional<std::string>& text) { return text ? *text : std::string("none"); }
// Shows only the length: "abc" prints as <3 chars>, and an empty text as <0 chars>, which still
// differs from none.
std::string hidden(const std::optional<std::string>& secret) {
  return secret ? fmt::format("<{} chars>", secret->size()) : std::string("none");
}

nlohmann::json textOrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// A member that must be a text or null (or missing). False when it is of another type.
bool optionalText(const nlohmann::json& map, const char* key, std::optional<std::string>& out) {
  // Missing and null read alike, so what textOrNull wrote as null comes back as nullopt. On a
  // wrong type the output is left as it was, and decode drops the whole result.
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) {
    out.reset();
    return true;
  }
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

// The codec stores these names and compares them on decoding, so renaming one makes maps already
// encoded unreadable.
std::string_view memberName(GoogleFinalizeStatus status) {
  switch (status) {
    case GoogleFinalizeStatus::success: return "success";
    case GoogleFinalizeStatus::linkRequired: return "linkRequired";
    case GoogleFinalizeStatus::registerRequired: return "registerRequired";
  }
  return "success";
}

std::string_view wireName(GoogleFinalizeStatus status) {
  switch (status) {
    case GoogleFinalizeStatus::success: return "success";
    case GoogleFinalizeStatus::linkRequired: return "link_required";
    case GoogleFinalizeStatus::registerRequired: return "register_required";
  }
  return "success";
}

std::optional<GoogleFinalizeStatus> googleStatusFromWire(std::string_view wire) {
  // Searching through wireName keeps both directions in step, but a new status must be added to
  // this list too. An unknown value such as "link_pending" gives nullopt.
  for (auto s : {GoogleFinalizeStatus::success, GoogleFinalizeStatus::linkRequired,
                 GoogleFinalizeStatus::registerRequired}) {
    if (wireName(s) == wire) return s;
  }
  return std::nullopt;
}

std::string_view memberName(TelegramFinalizeStatus status) {
  return status == TelegramFinalizeStatus::success ? "success" : "registerRequired";
}

std::string GoogleFinalizeResult::toString() const {
  return fmt::format("GoogleFinalizeResult(status: {}, session: <{} chars>, email: {}, username: {}, "
                     "suggestedUsername: {})",
                     memberName(status), session.size(), orNone(email), orNone(username), orNone(suggestedUsername));
}

std::string TelegramFinalizeResult::toString() const {
  return fmt::format("TelegramFinalizeResult(status: {}, login: {}, session: {}, suggestedUsername: {})",
                     memberName(status), login ? "<stored>" : "none", hidden(session), orNone(suggestedUsername));
}

std::optional<nlohmann::json> AuthRouteExtraCodec::encode(const std::any& extra) const {
  // any_cast matches the exact type only. A string literal is held as const char*, hence the
  // second case; it decodes as std::string. A null pointer falls through to none.
  if (const auto* text = std::any_cast<std::string>(&extra)) return nlohmann::json(*text);
  if (const auto* literal = std::any_cast<const char*>(&extra)) {
    if (*literal) return nlohmann::json(std::string(*literal));
  }
  if (const auto* google = std::any_cast<GoogleFinalizeResult>(&extra)) {
    return nlohmann::json{{"type", "google_finalize"},
                          {"status", memberName(google->status)},
                          {"session", google->session},
                          {"email", textOrNull(google->email)},
                          {"username", textOrNull(google->username)},
                          {"suggested_username", textOrNull(google->suggestedUsername)}};
  }
  if (const auto* telegram = std::any_cast<TelegramFinalizeResult>(&extra)) {
    // The map has no place for a login, so encoding one would bring back a success that had lost
    // its tokens.
    if (telegram->login) return std::nullopt;
    return nlohmann::json{{"type", "telegram_finalize"},
                          {"status", memberName(telegram->status)},
                          {"session", textOrNull(telegram->session)},
                          {"suggested_username", textOrNull(telegram->suggestedUsername)}};
  }
  return std::nullopt;
}

std::any AuthRouteExtraCodec::decode(const nlohmann::json& encoded) const {
  if (encoded.is_string()) return encoded.get<std::string>();
  if (!encoded.is_object()) return {};
  const auto type = encoded.find("type");
  const auto status = encoded.find("status");
  if (type == encoded.end() || !type->is_string() || status == encoded.end() || !status->is_string()) return {};
  const std::string member = status->get<std::string>();
  if (*type == "google_finalize") {
    GoogleFinalizeResult r;
    bool known = false;
    for (auto s : {GoogleFinalizeStatus::success, GoogleFinalizeStatus::linkRequired,
                   GoogleFinalizeStatus::registerRequired}) {
      if (memberName(s) == member) {
        r.status = s;
        known = true;
      }
    }
    const auto session = encoded.find("session");
    // The session is mandatory here, though an empty text passes; for Telegram it may be null or
    // missing.
    if (!known || session == encoded.end() || !session->is_string()) return {};
    r.session = session->get<std::string>();
    if (!optionalText(encoded, "email", r.email) || !optionalText(encoded, "username", r.username) ||
        !optionalText(encoded, "suggested_username", r.suggestedUsername)) {
      return {};
    }
    return r;
  }
  if (*type == "telegram_finalize") {
    TelegramFinalizeResult r;
    // A success is accepted as well, and comes back with no login.
    if (member == "success") {
      r.status = TelegramFinalizeStatus::success;
    } else if (member == "registerRequired") {
      r.status = TelegramFinalizeStatus::registerRequired;
    } else {
      return {};
    }
    if (!optionalText(encoded, "session", r.session) ||
        !optionalText(encoded, "suggested_username", r.suggestedUsername)) {
      return {};
    }
    return r;
  }
  return {};
}

std::shared_ptr<const router::RouteExtraCodec> authRouteExtraCodec() {
  // Made on the first call and shared by all callers; the codec has no state of its own.
  static const auto codec = std::make_shared<const AuthRouteExtraCodec>();
  return codec;
}

}  // namespace qv

// Stands outside qv yet can name the helpers of its unnamed namespace, because they are in the
// same source file. It covers every field that == compares.
std::size_t std::hash<qv::GoogleFinalizeResult>::operator()(const qv::GoogleFinalizeResult& r) const noexcept {
  std::size_t seed = static_cast<std::size_t>(r.status);
  seed = qv::mix(seed, std::hash<std::string>{}(r.session));
  seed = qv::mix(seed, qv::hashText(r.email));
  seed = qv::mix(seed, qv::hashText(r.username));
  return qv::mix(seed, qv::hashText(r.suggestedUsername));
}

std::size_t std::hash<qv::TelegramFinalizeResult>::operator()(const qv::TelegramFinalizeResult& r) const noexcept {
  std::size_t seed = static_cast<std::size_t>(r.status);
  // Only the access token of a login is hashed. Equal results still hash equally; logins that
  // differ elsewhere collide and are told apart by ==.
  seed = qv::mix(seed, r.login ? std::hash<std::string>{}(r.login->accessToken) : 0x7eu);
  seed = qv::mix(seed, qv::hashText(r.session));
  return qv::mix(seed, qv::hashText(r.suggestedUsername));
}
