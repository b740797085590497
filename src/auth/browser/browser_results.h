#pragma once
// The outcomes of a browser sign-in, handed from the press to the screen that finishes the
// link or the sign-up as route extras, and the router's codec that carries them (and plain
// texts) through the router's state as maps.

#include <any>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/router/route_extra_codec.h"
#include "service/models/auth/sign_in_records.h"

namespace qv {

enum class GoogleFinalizeStatus { success, linkRequired, registerRequired };
// "success", "linkRequired", "registerRequired".
std::string_view memberName(GoogleFinalizeStatus status);
// The finalize answer's values: "success", "link_required", "register_required".
std::string_view wireName(GoogleFinalizeStatus status);
std::optional<GoogleFinalizeStatus> googleStatusFromWire(std::string_view wire);

struct GoogleFinalizeResult {
  GoogleFinalizeStatus status = GoogleFinalizeStatus::success;
  std::string session;
  std::optional<std::string> email;
  std::optional<std::string> username;
  std::optional<std::string> suggestedUsername;

  bool operator==(const GoogleFinalizeResult&) const = default;
  // The session is a credential and prints only as its length.
  std::string toString() const;
};

enum class TelegramFinalizeStatus { success, registerRequired };
std::string_view memberName(TelegramFinalizeStatus status);

struct TelegramFinalizeResult {
  TelegramFinalizeStatus status = TelegramFinalizeStatus::success;
  // Only for success, after its pair was stored.
  std::optional<LoginResponse> login;
  std::optional<std::string> session;
  std::optional<std::string> suggestedUsername;

  bool operator==(const TelegramFinalizeResult&) const = default;
  std::string toString() const;
};

// A text as itself; a GoogleFinalizeResult as {"type": "google_finalize", "status" (the
// member's name), "session", "email", "username", "suggested_username"}; a
// TelegramFinalizeResult without a login as {"type": "telegram_finalize", "status",
// "session", "suggested_username"}, absent values as null; anything else as none. A map that
// does not fit (an unknown member name, a missing session, a value of another type) decodes
// to nothing.
class AuthRouteExtraCodec final : public router::RouteExtraCodec {
 public:
  std::optional<nlohmann::json> encode(const std::any& extra) const override;
  std::any decode(const nlohmann::json& encoded) const override;
};

// The desktop router's codec.
std::shared_ptr<const router::RouteExtraCodec> authRouteExtraCodec();

}  // namespace qv

template <>
struct std::hash<qv::GoogleFinalizeResult> {
  std::size_t operator()(const qv::GoogleFinalizeResult& r) const noexcept;
};
template <>
struct std::hash<qv::TelegramFinalizeResult> {
  std::size_t operator()(const qv::TelegramFinalizeResult& r) const noexcept;
};
