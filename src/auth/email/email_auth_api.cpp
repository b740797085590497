/*
 * Posts the e-mail sign-in requests through the AuthApi's client and turns their answers into
 * records or exceptions. The calls share one EmailVerificationMemory: a refused login or a
 * registration puts a token in it, and verifyEmail sends that token with the code and clears it
 * once the code is accepted. Sign-in and verification also persist the answer's token pair before
 * they return. The password change and the reset link read their bodies through readAnswer, which
 * tells an odd body apart from a refusal.
 */
#include "auth/email/email_auth_api.h"

#include <glib.h>

#include <exception>
#include <utility>

#include "platform/http/http_error.h"
#include "platform/text/text.h"
#include "service/api/api_client.h"
#include "service/api/api_request.h"
#include "shell/log/app_log.h"
#include "shell/settings/error_type_name.h"

namespace qv {

std::string normalizedEmailKey(std::string_view email) {
  const std::string trimmed(text::trim(email));
  gchar* lower = g_utf8_strdown(trimmed.c_str(), static_cast<gssize>(trimmed.size()));
  std::string out = lower ? lower : trimmed;
  g_free(lower);
  return out;
}

namespace {

// The answer's body as it came; the reading is the caller's.
async::Future<nlohmann::json> requestBody(async::Future<http::Response> request) {
  auto running = runApiRequest(std::move(request), [](const nlohmann::json& body) { return body; });
  co_return co_await running;
}

// Reads a record of a 2xx answer, or fails with UnreadableAnswerError naming the call.
template <class Record>
Record readAnswer(const nlohmann::json& body, std::string_view path) {
  try {
    return Record::fromJson(body);
  } catch (...) {
    // Whatever fromJson throws becomes one type, so callers need a single catch; the text carries
    // the name of the error's type.
    throw UnreadableAnswerError(std::string(path) + " answer unreadable: " + errorTypeName(std::current_exception()));
  }
}

// The object without its members whose value is null.
nlohmann::ordered_json withoutNulls(const nlohmann::ordered_json& full) {
  // Starts as an explicit object, because a default value would serialize as null if all members
  // were dropped.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (auto it = full.begin(); it != full.end(); ++it)
    if (!it.value().is_null()) out[it.key()] = it.value();
  return out;
}

}  // namespace

async::Future<LoginResponse> EmailAuthApi::login(std::string email, std::string password) {
  // The address is copied, not moved, because the refusal branch still needs it as the token's
  // key.
  http::JsonBody body{LoginRequest{email, std::move(password)}.toJson()};
  std::optional<http::Response> answer;
  std::exception_ptr failure;
  try {
    auto posting = api_->client().http().post(std::string(kLoginPath), std::move(body), unauthenticatedOptions());
    answer = co_await posting;
  } catch (const http::HttpError& e) {
    std::optional<std::string> token;
    // Without an answer, as on a dropped connection, there is no header to read and the pending
    // token is cleared below.
    if (e.response()) token = e.response()->headers.get(kVerificationTokenHeader);
    if (token && !token->empty()) {
      memory_->pending = PendingVerification{normalizedEmailKey(email), *token};
    } else {
      memory_->pending.reset();
    }
    // An exception raised inside this handler leaves the function; the catch (...) beside it does
    // not see it.
    toApiException(e)->raise();
  } catch (...) {
    memory_->pending.reset();
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);

  // The answer has already arrived, so it is wrapped in a ready future to get the same body
  // handling as the other calls. A failure from here on leaves the pending token alone.
  auto reading = runApiRequest(async::makeReady(std::move(*answer)), [](const nlohmann::json& data) {
    if (data.is_null()) throw ApiServerException("Empty response body");
    return LoginResponse::fromJson(data);
  });
  LoginResponse response = co_await reading;
  auto persisting = api_->persistSignInTokens(response.accessToken, response.refreshToken);
  co_await persisting;
  co_return response;
}

async::Future<ResendCodeResponse> EmailAuthApi::resendCode(std::string email) {
  http::JsonBody body{nlohmann::ordered_json{{"email", std::move(email)}}};
  auto posting = api_->client().http().post(std::string(kResendCodePath), std::move(body), unauthenticatedOptions());
  auto reading = runApiRequest(std::move(posting), [](const nlohmann::json& data) {
    if (data.is_null()) throw ApiServerException("Empty response body");
    return ResendCodeResponse::fromJson(data);
  });
  co_return co_await reading;
}

async::Future<RegisterResponse> EmailAuthApi::registerAccount(std::string username, std::string email,
                                                              std::string password,
                                                              std::optional<std::string> referralCode) {
  RegisterRequest request{std::move(username), std::move(email), password, password, std::move(referralCode)};
  auto posting = api_->client().http().post(std::string(kRegisterPath), http::JsonBody{withoutNulls(request.toJson())},
                                            unauthenticatedOptions());
  auto reading = runApiRequest(std::move(posting), [](const nlohmann::json& data) {
    if (data.is_null()) throw ApiServerException("Empty response body");
    return RegisterResponse::fromJson(data);
  });
  RegisterResponse response = co_await reading;
  // A refusal has already thrown at the await, so just an accepted registration gets here. The key
  // comes from the address in the answer, not the typed one.
  if (response.verificationToken && !response.verificationToken->empty()) {
    memory_->pending = PendingVerification{normalizedEmailKey(response.email), *response.verificationToken};
  } else {
    memory_->pending.reset();
  }
  co_return response;
}

async::Future<VerifyEmailResponse> EmailAuthApi::verifyEmail(std::string code, std::string email) {
  std::optional<std::string> token;
  // Compared before the address is moved into the request. The token is copied, so a wrong code
  // leaves it in place for the next try.
  if (memory_->pending && memory_->pending->email == normalizedEmailKey(email)) token = memory_->pending->token;
  http::JsonBody body{VerifyEmailRequest{std::move(email), std::move(code), std::move(token)}.toJson()};
  auto posting = api_->client().http().post(std::string(kVerifyEmailPath), std::move(body), unauthenticatedOptions());
  auto reading = runApiRequest(std::move(posting), [](const nlohmann::json& data) {
    if (data.is_null()) throw ApiServerException("Empty response body");
    return VerifyEmailResponse::fromJson(data);
  });
  VerifyEmailResponse response = co_await reading;
  // Reached after the service accepted the code; the token goes even if storing the pair then
  // fails.
  memory_->pending.reset();
  auto persisting = api_->persistSignInTokens(response.accessToken, response.refreshToken);
  co_await persisting;
  co_return response;
}

async::Future<ChangePasswordResponse> EmailAuthApi::changePassword(std::string currentPassword,
                                                                   std::string newPassword) {
  ChangePasswordRequest request{std::move(currentPassword), newPassword, newPassword};
  auto posting = api_->client().http().post(std::string(kChangePasswordPath), http::JsonBody{request.toJson()});
  auto reading = requestBody(std::move(posting));
  // Refusals throw here, outside the try, so they reach the caller instead of counting as done.
  nlohmann::json body = co_await reading;
  try {
    co_return readAnswer<ChangePasswordResponse>(body, kChangePasswordPath);
  } catch (const UnreadableAnswerError& e) {
    // The service took the new password; only its answer's shape is off.
    appLogWrite("auth", e.what(), AppLogLevel::warning);
  }
  co_return ChangePasswordResponse{true, ""};
}

async::Future<ForgotPasswordResponse> EmailAuthApi::forgotPassword(std::string address) {
  http::JsonBody body{nlohmann::ordered_json{{"email", std::move(address)}}};
  auto posting =
      api_->client().http().post(std::string(kForgotPasswordPath), std::move(body), unauthenticatedOptions());
  auto reading = requestBody(std::move(posting));
  nlohmann::json data = co_await reading;
  // Checked before readAnswer so that an empty body fails as ApiServerException and not as
  // UnreadableAnswerError.
  if (data.is_null()) throw ApiServerException("Empty response body");
  co_return readAnswer<ForgotPasswordResponse>(data, kForgotPasswordPath);
}

async::Future<EmailAuthApi> obtainEmailAuthApi(state::ProviderContainer& container) {
  // The memory is shared, not copied: a token kept through one EmailAuthApi is seen by the next
  // one obtained from the same container.
  auto memory = container.read(emailVerificationMemoryProvider);
  auto building = container.read(authApiProvider.future());
  std::shared_ptr<AuthApi> api = co_await building;
  co_return EmailAuthApi(std::move(api), std::move(memory));
}

const state::Provider<std::shared_ptr<EmailVerificationMemory>> emailVerificationMemoryProvider =
    state::provider([](state::Ref&) { return std::make_shared<EmailVerificationMemory>(); });

}  // namespace qv
