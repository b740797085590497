/*
 * Carries the outcome of a Google or Telegram sign-in through the router as JSON and back.
 * Encoding tries the held type step by step and writes a "type" tag, which decoding reads first to
 * choose the struct to rebuild. Missing optional texts are written as null and read back as none,
 * so that a round trip keeps them apart from empty ones. The text forms for logs give only the
 * length of a session, and the hashes at the end combine the members one by one.
 */
#include "shell/routes/sign_in_results.h"

#include <fmt/format.h>

#include <functional>

namespace qv {
namespace {

std::string orNone(const std::optional<std::string>& text) { return text ? *text : std::string("none"); }

// The seed is shifted into the sum, so order counts: swapping two different members normally gives
// another hash.
std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// A text member, or none when the member is missing or not a text.
std::optional<std::string> textAt(const nlohmann::json& map, const char* key) {
  auto it = map.find(key);
  // A null member lands here as well, which is how a null written by textOrNull turns back into
  // none.
  if (it == map.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

nlohmann::json textOrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

std::string GoogleFinalizeResult::toString() const {
  // The session is a credential: it never reaches a log through toString.
  return fmt::format("GoogleFinalizeResult(status: {}, session: <{} chars>, email: {}, username: {}, "
                     "suggestedUsername: {})",
                     status, session.size(), orNone(email), username, suggestedUsername);
}

std::string TelegramFinalizeResult::toString() const {
  // A session is shown by its length alone: "tg" prints as "<2 chars>", and a missing one as
  // "none".
  return fmt::format("TelegramFinalizeResult(status: {}, storedSignIn: {}, session: {}, suggestedUsername: {})", status,
                     storedSignIn ? "<stored>" : "none",
                     session ? fmt::format("<{} chars>", session->size()) : std::string("none"), suggestedUsername);
}

std::optional<nlohmann::json> SignInExtraCodec::encode(const std::any& extra) const {
  if (const auto* text = std::any_cast<std::string>(&extra)) return nlohmann::json(*text);
  // A string literal put into a std::any is held as const char*, which the cast above does not
  // match. It decodes as a std::string, so the type is not kept.
  if (const auto* literal = std::any_cast<const char*>(&extra)) {
    // A null pointer falls through to the casts below, matches none of them and ends as none.
    if (*literal) return nlohmann::json(std::string(*literal));
  }
  if (const auto* google = std::any_cast<GoogleFinalizeResult>(&extra)) {
    return nlohmann::json{{"type", "google_finalize"},
                          {"status", google->status},
                          {"session", google->session},
                          {"email", textOrNull(google->email)},
                          {"username", google->username},
                          {"suggested_username", google->suggestedUsername}};
  }
  if (const auto* telegram = std::any_cast<TelegramFinalizeResult>(&extra)) {
    // The encoded form has no member for the stored result, so encoding would lose it silently;
    // the caller gets none instead.
    if (telegram->storedSignIn) return std::nullopt;
    return nlohmann::json{{"type", "telegram_finalize"},
                          {"status", telegram->status},
                          {"session", textOrNull(telegram->session)},
                          {"suggested_username", telegram->suggestedUsername}};
  }
  return std::nullopt;
}

std::any SignInExtraCodec::decode(const nlohmann::json& encoded) const {
  if (encoded.is_string()) return encoded.get<std::string>();
  if (!encoded.is_object()) return {};
  const auto type = textAt(encoded, "type");
  // A missing or non-text tag is none, which equals neither name, so such a map ends in the empty
  // std::any.
  if (type == "google_finalize") {
    // The values follow the order in which the struct declares its members. Required texts that
    // are missing become empty, while email stays none.
    return GoogleFinalizeResult{textAt(encoded, "status").value_or(""), textAt(encoded, "session").value_or(""),
                                textAt(encoded, "email"), textAt(encoded, "username").value_or(""),
                                textAt(encoded, "suggested_username").value_or("")};
  }
  if (type == "telegram_finalize") {
    // The second member is the stored sign-in result, always none here because encode refuses a
    // result that has one.
    return TelegramFinalizeResult{textAt(encoded, "status").value_or(""), std::nullopt, textAt(encoded, "session"),
                                  textAt(encoded, "suggested_username").value_or("")};
  }
  return {};
}

std::shared_ptr<const router::RouteExtraCodec> routeExtraCodec() {
  // Built on the first call and then shared by all callers, which works because the codec holds no
  // state.
  static const auto codec = std::make_shared<const SignInExtraCodec>();
  return codec;
}

}  // namespace qv

// mix lives in the unnamed namespace inside qv, so the qualified name reaches it from this file
// only.
std::size_t std::hash<qv::GoogleFinalizeResult>::operator()(const qv::GoogleFinalizeResult& r) const noexcept {
  std::size_t seed = std::hash<std::string>{}(r.status);
  seed = qv::mix(seed, std::hash<std::string>{}(r.session));
  // The marker gives a missing email another hash input than an empty one. An email equal to the
  // marker would collide, which costs only a comparison, since operator== still tells them apart.
  seed = qv::mix(seed, std::hash<std::string>{}(r.email.value_or("\x01")));
  seed = qv::mix(seed, std::hash<std::string>{}(r.username));
  return qv::mix(seed, std::hash<std::string>{}(r.suggestedUsername));
}

std::size_t std::hash<qv::TelegramFinalizeResult>::operator()(const qv::TelegramFinalizeResult& r) const noexcept {
  std::size_t seed = std::hash<std::string>{}(r.status);
  seed = qv::mix(seed, std::hash<std::string>{}(r.storedSignIn ? r.storedSignIn->dump() : "\x01"));
  // The session is optional here, unlike in the Google result, so it needs the marker as well.
  seed = qv::mix(seed, std::hash<std::string>{}(r.session.value_or("\x01")));
  return qv::mix(seed, std::hash<std::string>{}(r.suggestedUsername));
}
