/*
 * Turns the HTTP exchanges of TV pairing into typed results or exceptions. Lookup and approval run
 * their request through deviceRequest, so a failure can carry the device header's code; the code
 * request and the poll go out without the session and skip that step. A TV first requests a code,
 * then polls with it, and the poll reads status and body itself because a refusal can simply mean
 * "keep waiting". A sign-in grant ends with tokens stored through the shared AuthApi, a guest
 * grant with a link.
 */
#include "auth/tv/pairing/device_pairing_api.h"

#include <exception>
#include <utility>

#include "platform/http/http_error.h"
#include "service/api/api_client.h"
#include "service/api/api_request.h"

namespace qv {

// The base is initialised before code_, so the message is built while the parameter still holds
// its text.
DevicePairingException::DevicePairingException(std::string code)
    : std::runtime_error("DevicePairingException(" + code + ")"), code_(std::move(code)) {}

// A code found by the conversion wins over the header. A client error 409 without one, whose
// header says "contended", comes back with status 409 and code "contended".
ApiErrorPtr withDeviceErrorCode(const http::HttpError& error) {
  ApiErrorPtr converted = toApiException(error);
  if (converted->kind() != ApiErrorKind::client || converted->code() || !error.response()) return converted;
  const auto deviceError = error.response()->headers.get(std::string(kDeviceErrorHeader));
  if (!deviceError) return converted;
  return std::make_shared<ApiClientException>(converted->message(), converted->status().value_or(0), *deviceError);
}

namespace {

// Awaits the request; an HTTP failure is raised as withDeviceErrorCode of it, any other as is.
async::Future<http::Response> deviceRequest(async::Future<http::Response> request) {
  std::optional<http::Response> answer;
  ApiErrorPtr converted;
  try {
    answer = co_await request;
  } catch (const http::HttpError& e) {
    converted = withDeviceErrorCode(e);
  }
  if (converted) converted->raise();
  co_return std::move(*answer);
}

// A member of another type counts as missing, since get<std::string>() would throw on it.
std::optional<std::string> textMember(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

async::Future<DeviceApproveInfo> DevicePairingApi::getDeviceLinkRequest(std::string userCode) {
  // The calls may outlive this object: the frame keeps the client.
  const std::shared_ptr<AuthApi> api = api_;
  http::Request options;
  options.query = {{"user_code", std::move(userCode)}};
  auto getting = api->client().http().get(std::string(kDeviceApprovePath), std::move(options));
  // The guard sits inside runApiRequest, which therefore receives an HTTP failure already
  // converted, device code included.
  auto guarded = deviceRequest(std::move(getting));
  auto reading = runApiRequest(std::move(guarded), [](const nlohmann::json& body) {
    if (body.is_null()) throw ApiServerException("Empty response body");
    return DeviceApproveInfo::fromJson(body);
  });
  co_return co_await reading;
}

async::Future<void> DevicePairingApi::approveDeviceLink(std::string userCode, std::optional<std::int64_t> subscriptionId) {
  // The calls may outlive this object: the frame keeps the client.
  const std::shared_ptr<AuthApi> api = api_;
  nlohmann::ordered_json body{{"user_code", std::move(userCode)}, {"action", "approve"}};
  if (subscriptionId) body["subscription_id"] = *subscriptionId;
  auto posting = api->client().http().post(std::string(kDeviceApprovePath), http::JsonBody{std::move(body)});
  auto guarded = deviceRequest(std::move(posting));
  http::Response answer = co_await guarded;
  (void)answer;
}

async::Future<DeviceCodeResponse> DevicePairingApi::requestDeviceCode() {
  // The calls may outlive this object: the frame keeps the client.
  const std::shared_ptr<AuthApi> api = api_;
  nlohmann::ordered_json body{{"device_name", kTvDeviceName}, {"capabilities", nlohmann::ordered_json::array({"guest"})}};
  auto posting = api->client().http().post(std::string(kDeviceCodePath), http::JsonBody{std::move(body)},
                                            unauthenticatedOptions());
  auto reading = runApiRequest(std::move(posting), [](const nlohmann::json& data) {
    if (data.is_null()) throw ApiServerException("Empty response body");
    return DeviceCodeResponse::fromJson(data);
  });
  co_return co_await reading;
}

async::Future<DeviceTokenPoll> DevicePairingApi::pollDeviceToken(std::string deviceCode) {
  // The calls may outlive this object: the frame keeps the client.
  const std::shared_ptr<AuthApi> api = api_;
  nlohmann::ordered_json body{{"device_code", std::move(deviceCode)}, {"grant_type", kDeviceCodeGrantType}};
  http::Request options = unauthenticatedOptions();
  // Answers below 500 must arrive as responses, not as HttpError: the catch below would swallow
  // them as an outage and lose the error code in their body.
  options.validateStatus = acceptsStatusBelow500;
  std::optional<http::Response> answer;
  try {
    auto posting = api->client().http().post(std::string(kDeviceTokenPath), http::JsonBody{std::move(body)},
                                              std::move(options));
    answer = co_await posting;
  } catch (const http::HttpError&) {
    // An outage or no answer: the TV keeps waiting.
  }
  // pending() ignores the outage flag, so this still counts as pending.
  if (!answer) co_return DeviceTokenPoll{.outage = true};
  const nlohmann::json& data = answer->data;
  // Any status but 200 is read as a verdict, even another 2xx. A 400 with "authorization_pending"
  // gives an empty poll, one with "expired_token" throws that code, and one without a text "error"
  // throws "unknown".
  if (answer->status != 200) {
    const auto error = textMember(data, "error");
    if (error == "slow_down") co_return DeviceTokenPoll{.slowDown = true};
    if (error == "authorization_pending") co_return DeviceTokenPoll{};
    throw DevicePairingException(error.value_or("unknown"));
  }
  if (data.is_null()) throw ApiServerException("Empty response body", answer->status);
  // A guest grant returns here, before any token is read or stored.
  if (textMember(data, "grant") == "guest") {
    const auto link = textMember(data, "subscription_url");
    if (!link || link->empty()) throw DevicePairingException("invalid_grant");
    co_return DeviceTokenPoll{.guestSubscriptionUrl = *link};
  }
  // The answer is already here, so it goes in as a finished future. It is moved from, and data
  // refers into it: data must not be read past this point.
  auto reading = runApiRequest(async::makeReady(std::move(*answer)),
                               [](const nlohmann::json& json) { return LoginResponse::fromJson(json); });
  LoginResponse response = co_await reading;
  auto persisting = api->persistSignInTokens(response.accessToken, response.refreshToken);
  // A failed store fails the poll. The response is moved out only after this await, while its
  // tokens are no longer needed.
  co_await persisting;
  co_return DeviceTokenPoll{.loginResponse = std::move(response)};
}

}  // namespace qv
