#pragma once
// The results of finishing a Google or Telegram sign-in, as the sign-in result routes receive
// them, and the codec that lets them (and plain texts) survive the router's state handling.
// The sign-in area produces these values; the routes only carry them to their screens.

#include <any>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/router/route_extra_codec.h"

namespace qv {

struct GoogleFinalizeResult {
  std::string status;  // the name of the finishing step's outcome
  std::string session;
  std::optional<std::string> email;
  std::string username;
  std::string suggestedUsername;

  bool operator==(const GoogleFinalizeResult&) const = default;
  std::string toString() const;
};

struct TelegramFinalizeResult {
  std::string status;
  // The stored sign-in result; none when the account still has to be registered.
  std::optional<nlohmann::json> storedSignIn;
  std::optional<std::string> session;
  std::string suggestedUsername;

  bool operator==(const TelegramFinalizeResult&) const = default;
  std::string toString() const;
};

// A text as itself; a GoogleFinalizeResult as {"type": "google_finalize", "status", "session",
// "email", "username", "suggested_username"}; a TelegramFinalizeResult without a stored
// sign-in result as {"type": "telegram_finalize", "status", "session", "suggested_username"};
// anything else as none. Decoding reverses it; a map of another shape decodes to nothing.
class SignInExtraCodec final : public router::RouteExtraCodec {
 public:
  std::optional<nlohmann::json> encode(const std::any& extra) const override;
  std::any decode(const nlohmann::json& encoded) const override;
};

// The desktop router's codec.
std::shared_ptr<const router::RouteExtraCodec> routeExtraCodec();

}  // namespace qv

template <>
struct std::hash<qv::GoogleFinalizeResult> {
  std::size_t operator()(const qv::GoogleFinalizeResult& r) const noexcept;
};
template <>
struct std::hash<qv::TelegramFinalizeResult> {
  std::size_t operator()(const qv::TelegramFinalizeResult& r) const noexcept;
};
