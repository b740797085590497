#include "service/models/auth/sign_in_records.h"

namespace qv {

using namespace records;
using json::optString;
using json::requireBool;
using json::requireString;

namespace {
constexpr std::string_view kHidden = kHiddenSecret;
}

// --- LoginRequest ---

nlohmann::ordered_json LoginRequest::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["email"] = email;
  out["password"] = password;
  return out;
}
std::size_t LoginRequest::hash() const { return hashFields<LoginRequest>(email, password); }
std::string LoginRequest::toString() const {
  return DataString("LoginRequest").field("email", email).field("password", kHidden).str();
}

// --- LoginResponse ---

LoginResponse LoginResponse::fromJson(const nlohmann::json& json) {
  requireObjectValue(json, "LoginResponse");
  LoginResponse r;
  r.success = requireBool(json, "success");
  r.accessToken = requireString(json, "access_token");
  r.refreshToken = requireString(json, "refresh_token");
  r.expiresIn = records::requireInt(json, "expires_in");
  r.user = UserInfo::fromJson(json::requireObject(json, "user"));
  r.subscriptionId = records::optInt(json, "subscription_id");
  return r;
}
nlohmann::ordered_json LoginResponse::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["success"] = success;
  out["access_token"] = accessToken;
  out["refresh_token"] = refreshToken;
  out["expires_in"] = expiresIn;
  out["user"] = user.toJson();
  out["subscription_id"] = orNull(subscriptionId);
  return out;
}
std::size_t LoginResponse::hash() const {
  return hashFields<LoginResponse>(success, accessToken, refreshToken, expiresIn, user, subscriptionId);
}
std::string LoginResponse::toString() const {
  return DataString("LoginResponse")
      .field("success", success)
      .field("accessToken", kHidden)
      .field("refreshToken", kHidden)
      .field("expiresIn", expiresIn)
      .field("user", user)
      .field("subscriptionId", subscriptionId)
      .str();
}

// --- RegisterRequest ---

nlohmann::ordered_json RegisterRequest::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["username"] = username;
  out["email"] = email;
  out["password"] = password;
  out["repeat_password"] = repeatPassword;
  out["referral_code"] = orNull(referralCode);
  return out;
}
std::size_t RegisterRequest::hash() const {
  return hashFields<RegisterRequest>(username, email, password, repeatPassword, referralCode);
}
std::string RegisterRequest::toString() const {
  return DataString("RegisterRequest")
      .field("username", username)
      .field("email", email)
      .field("password", kHidden)
      .field("repeatPassword", kHidden)
      .field("referralCode", referralCode)
      .str();
}

// --- RegisterResponse ---

RegisterResponse RegisterResponse::fromJson(const nlohmann::json& json) {
  requireObjectValue(json, "RegisterResponse");
  RegisterResponse r;
  r.success = requireBool(json, "success");
  r.message = requireString(json, "message");
  r.email = requireString(json, "email");
  r.verificationExpiresIn = records::intOr(json, "verification_expires_in", 600);
  r.verificationToken = optString(json, "verification_token");
  return r;
}
nlohmann::ordered_json RegisterResponse::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  out["email"] = email;
  out["verification_expires_in"] = verificationExpiresIn;
  out["verification_token"] = orNull(verificationToken);
  return out;
}
std::size_t RegisterResponse::hash() const {
  return hashFields<RegisterResponse>(success, message, email, verificationExpiresIn, verificationToken);
}
std::string RegisterResponse::toString() const {
  return DataString("RegisterResponse")
      .field("success", success)
      .field("message", message)
      .field("email", email)
      .field("verificationExpiresIn", verificationExpiresIn)
      .field("verificationToken", hiddenWhenPresent(verificationToken))
      .str();
}

// --- VerifyEmailRequest ---

nlohmann::ordered_json VerifyEmailRequest::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["email"] = email;
  out["code"] = code;
  if (verificationToken) out["verification_token"] = *verificationToken;
  return out;
}
std::size_t VerifyEmailRequest::hash() const { return hashFields<VerifyEmailRequest>(email, code, verificationToken); }
std::string VerifyEmailRequest::toString() const {
  return DataString("VerifyEmailRequest")
      .field("email", email)
      .field("code", code)
      .field("verificationToken", hiddenWhenPresent(verificationToken))
      .str();
}

// --- VerifyEmailResponse ---

VerifyEmailResponse VerifyEmailResponse::fromJson(const nlohmann::json& json) {
  requireObjectValue(json, "VerifyEmailResponse");
  VerifyEmailResponse r;
  r.success = requireBool(json, "success");
  r.message = requireString(json, "message");
  r.accessToken = requireString(json, "access_token");
  r.refreshToken = requireString(json, "refresh_token");
  r.expiresIn = records::requireInt(json, "expires_in");
  return r;
}
nlohmann::ordered_json VerifyEmailResponse::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  out["access_token"] = accessToken;
  out["refresh_token"] = refreshToken;
  out["expires_in"] = expiresIn;
  return out;
}
std::size_t VerifyEmailResponse::hash() const {
  return hashFields<VerifyEmailResponse>(success, message, accessToken, refreshToken, expiresIn);
}
std::string VerifyEmailResponse::toString() const {
  return DataString("VerifyEmailResponse")
      .field("success", success)
      .field("message", message)
      .field("accessToken", kHidden)
      .field("refreshToken", kHidden)
      .field("expiresIn", expiresIn)
      .str();
}

// --- ResendCodeResponse ---

ResendCodeResponse ResendCodeResponse::fromJson(const nlohmann::json& json) {
  requireObjectValue(json, "ResendCodeResponse");
  return {.success = requireBool(json, "success"),
          .message = requireString(json, "message"),
          .nextResendAvailableIn = records::intOr(json, "next_resend_available_in", 60)};
}
nlohmann::ordered_json ResendCodeResponse::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  out["next_resend_available_in"] = nextResendAvailableIn;
  return out;
}
std::size_t ResendCodeResponse::hash() const {
  return hashFields<ResendCodeResponse>(success, message, nextResendAvailableIn);
}
std::string ResendCodeResponse::toString() const {
  return DataString("ResendCodeResponse")
      .field("success", success)
      .field("message", message)
      .field("nextResendAvailableIn", nextResendAvailableIn)
      .str();
}

// --- ForgotPasswordResponse ---

ForgotPasswordResponse ForgotPasswordResponse::fromJson(const nlohmann::json& json) {
  requireObjectValue(json, "ForgotPasswordResponse");
  return {.success = requireBool(json, "success"),
          .message = requireString(json, "message"),
          .nextRequestAvailableIn = records::intOr(json, "next_request_available_in", 60)};
}
nlohmann::ordered_json ForgotPasswordResponse::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  out["next_request_available_in"] = nextRequestAvailableIn;
  return out;
}
std::size_t ForgotPasswordResponse::hash() const {
  return hashFields<ForgotPasswordResponse>(success, message, nextRequestAvailableIn);
}
std::string ForgotPasswordResponse::toString() const {
  return DataString("ForgotPasswordResponse")
      .field("success", success)
      .field("message", message)
      .field("nextRequestAvailableIn", nextRequestAvailableIn)
      .str();
}

// --- ChangePasswordRequest ---

nlohmann::ordered_json ChangePasswordRequest::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["old_password"] = oldPassword;
  out["new_password"] = newPassword;
  out["repeat_new_password"] = repeatNewPassword;
  return out;
}
std::size_t ChangePasswordRequest::hash() const {
  return hashFields<ChangePasswordRequest>(oldPassword, newPassword, repeatNewPassword);
}
std::string ChangePasswordRequest::toString() const {
  return DataString("ChangePasswordRequest")
      .field("oldPassword", kHidden)
      .field("newPassword", kHidden)
      .field("repeatNewPassword", kHidden)
      .str();
}

// --- ChangePasswordResponse ---

ChangePasswordResponse ChangePasswordResponse::fromJson(const nlohmann::json& json) {
  requireObjectValue(json, "ChangePasswordResponse");
  return {.success = requireBool(json, "success"), .message = json::stringOr(json, "message", "")};
}
nlohmann::ordered_json ChangePasswordResponse::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["success"] = success;
  out["message"] = message;
  return out;
}
std::size_t ChangePasswordResponse::hash() const { return hashFields<ChangePasswordResponse>(success, message); }
std::string ChangePasswordResponse::toString() const {
  return DataString("ChangePasswordResponse").field("success", success).field("message", message).str();
}

// --- RefreshTokenResponse ---

RefreshTokenResponse RefreshTokenResponse::fromJson(const nlohmann::json& json) {
  requireObjectValue(json, "RefreshTokenResponse");
  return {.success = requireBool(json, "success"),
          .accessToken = requireString(json, "access_token"),
          .refreshToken = requireString(json, "refresh_token"),
          .expiresIn = records::requireInt(json, "expires_in")};
}
nlohmann::ordered_json RefreshTokenResponse::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["success"] = success;
  out["access_token"] = accessToken;
  out["refresh_token"] = refreshToken;
  out["expires_in"] = expiresIn;
  return out;
}
std::size_t RefreshTokenResponse::hash() const {
  return hashFields<RefreshTokenResponse>(success, accessToken, refreshToken, expiresIn);
}
std::string RefreshTokenResponse::toString() const {
  return DataString("RefreshTokenResponse")
      .field("success", success)
      .field("accessToken", kHidden)
      .field("refreshToken", kHidden)
      .field("expiresIn", expiresIn)
      .str();
}

// --- DeviceCodeResponse ---

DeviceCodeResponse DeviceCodeResponse::fromJson(const nlohmann::json& json) {
  requireObjectValue(json, "DeviceCodeResponse");
  return {.deviceCode = requireString(json, "device_code"),
          .userCode = requireString(json, "user_code"),
          .verificationUri = requireString(json, "verification_uri"),
          .verificationUriComplete = requireString(json, "verification_uri_complete"),
          .expiresIn = records::requireInt(json, "expires_in"),
          .interval = records::requireInt(json, "interval")};
}
nlohmann::ordered_json DeviceCodeResponse::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["device_code"] = deviceCode;
  out["user_code"] = userCode;
  out["verification_uri"] = verificationUri;
  out["verification_uri_complete"] = verificationUriComplete;
  out["expires_in"] = expiresIn;
  out["interval"] = interval;
  return out;
}
std::size_t DeviceCodeResponse::hash() const {
  return hashFields<DeviceCodeResponse>(deviceCode, userCode, verificationUri, verificationUriComplete, expiresIn,
                                        interval);
}
// The device code pairs the television with the account: it never prints.
std::string DeviceCodeResponse::toString() const {
  return DataString("DeviceCodeResponse")
      .field("deviceCode", kHidden)
      .field("userCode", userCode)
      .field("verificationUri", verificationUri)
      .field("verificationUriComplete", verificationUriComplete)
      .field("expiresIn", expiresIn)
      .field("interval", interval)
      .str();
}

// --- DeviceApproveInfo ---

DeviceApproveInfo DeviceApproveInfo::fromJson(const nlohmann::json& json) {
  requireObjectValue(json, "DeviceApproveInfo");
  return {.deviceName = optString(json, "device_name"),
          .requestedAt = optString(json, "requested_at"),
          .status = requireString(json, "status")};
}
nlohmann::ordered_json DeviceApproveInfo::toJson() const {
  OrderedJson out = OrderedJson::object();
  out["device_name"] = orNull(deviceName);
  out["requested_at"] = orNull(requestedAt);
  out["status"] = status;
  return out;
}
std::size_t DeviceApproveInfo::hash() const { return hashFields<DeviceApproveInfo>(deviceName, requestedAt, status); }
std::string DeviceApproveInfo::toString() const {
  return DataString("DeviceApproveInfo")
      .field("deviceName", deviceName)
      .field("requestedAt", requestedAt)
      .field("status", status)
      .str();
}

}  // namespace qv
