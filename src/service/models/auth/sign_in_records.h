#pragma once
// The records of the e-mail sign-in, registration, code confirmation, resend and recovery
// timers, password change and token refresh. Request records write themselves as the JSON
// bodies of their endpoints; response records read themselves from the decoded answer and
// write themselves back under the same keys. Text forms never show a password or a token.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/data_class.h"
#include "service/models/auth/user_info.h"
#include "service/models/common/record_kit.h"

namespace qv {

#define QV_RECORD_SEMANTICS(Type)                  \
  bool operator==(const Type&) const = default;    \
  std::size_t hash() const;                        \
  std::string toString() const;

struct LoginRequest {
  std::string email;
  std::string password;

  nlohmann::ordered_json toJson() const;
  QV_RECORD_SEMANTICS(LoginRequest)
};

struct LoginResponse {
  bool success = false;
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresIn = 0;  // seconds
  UserInfo user;
  std::optional<std::int64_t> subscriptionId;

  static LoginResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  QV_RECORD_SEMANTICS(LoginResponse)
};

struct RegisterRequest {
  std::string username;
  std::string email;
  std::string password;
  std::string repeatPassword;
  std::optional<std::string> referralCode;

  nlohmann::ordered_json toJson() const;
  QV_RECORD_SEMANTICS(RegisterRequest)
};

struct RegisterResponse {
  bool success = false;
  std::string message;
  std::string email;
  std::int64_t verificationExpiresIn = 600;  // seconds
  std::optional<std::string> verificationToken;

  static RegisterResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  QV_RECORD_SEMANTICS(RegisterResponse)
};

struct VerifyEmailRequest {
  std::string email;
  std::string code;
  std::optional<std::string> verificationToken;  // the key is left out when none

  nlohmann::ordered_json toJson() const;
  QV_RECORD_SEMANTICS(VerifyEmailRequest)
};

struct VerifyEmailResponse {
  bool success = false;
  std::string message;
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresIn = 0;

  static VerifyEmailResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  QV_RECORD_SEMANTICS(VerifyEmailResponse)
};

struct ResendCodeResponse {
  bool success = false;
  std::string message;
  std::int64_t nextResendAvailableIn = 60;

  static ResendCodeResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  QV_RECORD_SEMANTICS(ResendCodeResponse)
};

struct ForgotPasswordResponse {
  bool success = false;
  std::string message;
  std::int64_t nextRequestAvailableIn = 60;

  static ForgotPasswordResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  QV_RECORD_SEMANTICS(ForgotPasswordResponse)
};

struct ChangePasswordRequest {
  std::string oldPassword;
  std::string newPassword;
  std::string repeatNewPassword;

  nlohmann::ordered_json toJson() const;
  QV_RECORD_SEMANTICS(ChangePasswordRequest)
};

struct ChangePasswordResponse {
  bool success = false;
  std::string message;  // absent or null: empty

  static ChangePasswordResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  QV_RECORD_SEMANTICS(ChangePasswordResponse)
};

// The answer of "/api/web-auth/refresh".
struct RefreshTokenResponse {
  bool success = false;
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresIn = 0;

  static RefreshTokenResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  QV_RECORD_SEMANTICS(RefreshTokenResponse)
};

// The start of a device-code sign-in of a television.
struct DeviceCodeResponse {
  std::string deviceCode;
  std::string userCode;
  std::string verificationUri;
  std::string verificationUriComplete;
  std::int64_t expiresIn = 0;
  std::int64_t interval = 0;

  static DeviceCodeResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  QV_RECORD_SEMANTICS(DeviceCodeResponse)
};

// What the approving device is shown about a television that asks to be signed in.
struct DeviceApproveInfo {
  std::optional<std::string> deviceName;
  std::optional<std::string> requestedAt;  // the service's own text, not read as a time
  std::string status;

  static DeviceApproveInfo fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  QV_RECORD_SEMANTICS(DeviceApproveInfo)
};

#undef QV_RECORD_SEMANTICS

}  // namespace qv

QV_DATA_CLASS_HASH(qv::LoginRequest);
QV_DATA_CLASS_HASH(qv::LoginResponse);
QV_DATA_CLASS_HASH(qv::RegisterRequest);
QV_DATA_CLASS_HASH(qv::RegisterResponse);
QV_DATA_CLASS_HASH(qv::VerifyEmailRequest);
QV_DATA_CLASS_HASH(qv::VerifyEmailResponse);
QV_DATA_CLASS_HASH(qv::ResendCodeResponse);
QV_DATA_CLASS_HASH(qv::ForgotPasswordResponse);
QV_DATA_CLASS_HASH(qv::ChangePasswordRequest);
QV_DATA_CLASS_HASH(qv::ChangePasswordResponse);
QV_DATA_CLASS_HASH(qv::RefreshTokenResponse);
QV_DATA_CLASS_HASH(qv::DeviceCodeResponse);
QV_DATA_CLASS_HASH(qv::DeviceApproveInfo);
