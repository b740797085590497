#pragma once
// The service's device-pairing calls: a TV asks for a code and polls for the grant, and a
// signed-in installation looks up a TV's pending request and approves it.
//
//   DevicePairingApi api(authApi);
//   auto looking = api.getDeviceLinkRequest("ABCD-EFGH");
//   DeviceApproveInfo info = co_await looking;

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "auth/session/auth_api.h"
#include "platform/async/future.h"
#include "service/errors/api_error.h"
#include "service/models/auth/sign_in_records.h"

namespace qv {

namespace http {
class HttpError;
}

inline constexpr std::string_view kDeviceApprovePath = "/api/web-auth/device/approve";
inline constexpr std::string_view kDeviceCodePath = "/api/web-auth/device/code";
inline constexpr std::string_view kDeviceTokenPath = "/api/web-auth/device/token";
inline constexpr std::string_view kDeviceErrorHeader = "x-device-error";
inline constexpr std::string_view kDeviceCodeGrantType = "urn:ietf:params:oauth:grant-type:device_code";
// What a TV calls itself when it asks for its code.
inline constexpr std::string_view kTvDeviceName = "Android TV";

// The outcome of one poll: at most one field is set; none set means still pending.
struct DeviceTokenPoll {
  std::optional<std::string> guestSubscriptionUrl;
  std::optional<LoginResponse> loginResponse;
  bool slowDown = false;
  // Pending because the service did not answer (no answer, or 500 and above).
  bool outage = false;

  bool pending() const { return !guestSubscriptionUrl && !loginResponse && !slowDown; }
};

// The service ended the pairing attempt with this error code.
class DevicePairingException : public std::runtime_error {
 public:
  explicit DevicePairingException(std::string code);
  const std::string& code() const { return code_; }
  // "DevicePairingException(<code>)".
  std::string toString() const { return what(); }

 private:
  std::string code_;
};

// The ApiException of an HTTP failure, where a client-side answer without "x-auth-error-code"
// takes the "x-device-error" header's value as its code.
ApiErrorPtr withDeviceErrorCode(const http::HttpError& error);

class DevicePairingApi {
 public:
  explicit DevicePairingApi(std::shared_ptr<AuthApi> api) : api_(std::move(api)) {}

  // GET approve?user_code=… with the session. Fails with ApiException.
  async::Future<DeviceApproveInfo> getDeviceLinkRequest(std::string userCode);
  // POST approve with the session; "subscription_id" only when one is given. Any success
  // status approves.
  async::Future<void> approveDeviceLink(std::string userCode, std::optional<std::int64_t> subscriptionId);

  // POST code without the session. Fails with ApiException.
  async::Future<DeviceCodeResponse> requestDeviceCode();
  // POST token without the session. A sign-in's pair is stored before it is answered. Fails
  // with DevicePairingException for the service's verdicts, ApiException for a 200 it cannot
  // read; an outage or no answer counts as pending.
  async::Future<DeviceTokenPoll> pollDeviceToken(std::string deviceCode);

 private:
  std::shared_ptr<AuthApi> api_;
};

}  // namespace qv
