#pragma once
// The one failure type of every call to the service: ApiException, whose kind says what went
// wrong and which carries the HTTP status and the service's error code when there are any.
//
//   try {
//     auto profile = co_await fetching;
//   } catch (const ApiException& e) {
//     showError(apiErrorMessage(texts, e));                // the bilingual text for the user
//     if (e.kind() == ApiErrorKind::unauthorized) ...
//   }
//
// The members of the family tell their kind by their class. An HTTP-client error becomes one
// through toApiException; the result is raised with raise(), which throws the exact class.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv {

namespace http {
class HttpError;
}
class AppL;

enum class ApiErrorKind { connectTimeout, timeout, noConnection, server, client, unauthorized, notImplemented };

// "server", "connectTimeout", …: the member's name, as other subsystems log it.
std::string_view apiErrorKindName(ApiErrorKind kind);
// "ApiErrorKind.server": the kind's text form.
std::string toString(ApiErrorKind kind);

class ApiException : public std::runtime_error {
 public:
  ApiException(std::string message, std::optional<int> status, ApiErrorKind kind,
               std::optional<std::string> code = std::nullopt);

  const std::string& message() const { return message_; }
  const std::optional<int>& status() const { return status_; }
  ApiErrorKind kind() const { return kind_; }
  const std::optional<std::string>& code() const { return code_; }

  // "ApiException(503, ApiErrorKind.server, null): Service unavailable".
  std::string toString() const { return what(); }

  // Throws this error as its own class.
  [[noreturn]] virtual void raise() const { throw *this; }
  virtual std::exception_ptr asExceptionPtr() const { return std::make_exception_ptr(*this); }

 private:
  std::string message_;
  std::optional<int> status_;
  ApiErrorKind kind_;
  std::optional<std::string> code_;
};

#define QV_API_EXCEPTION_RAISE                                              \
  [[noreturn]] void raise() const override { throw *this; }                  \
  std::exception_ptr asExceptionPtr() const override { return std::make_exception_ptr(*this); }

// The service answered 500 or above, or an answer's body was missing or unreadable.
class ApiServerException : public ApiException {
 public:
  explicit ApiServerException(std::string message, std::optional<int> status = std::nullopt)
      : ApiException(std::move(message), status, ApiErrorKind::server) {}
  QV_API_EXCEPTION_RAISE
};

// The service answered 401.
class ApiUnauthorizedException : public ApiException {
 public:
  explicit ApiUnauthorizedException(std::string message, std::optional<std::string> code = std::nullopt)
      : ApiException(std::move(message), 401, ApiErrorKind::unauthorized, std::move(code)) {}
  QV_API_EXCEPTION_RAISE
};

// Any other status that is not a success, or a local failure of a sign-in step (status 0).
class ApiClientException : public ApiException {
 public:
  ApiClientException(std::string message, int status, std::optional<std::string> code = std::nullopt)
      : ApiException(std::move(message), status, ApiErrorKind::client, std::move(code)) {}
  QV_API_EXCEPTION_RAISE
};

// The loopback port of a browser sign-in could not be bound.
class OAuthPortBusyException : public ApiClientException {
 public:
  OAuthPortBusyException(std::string message, int port)
      : ApiClientException(std::move(message), 0, std::string(kCode)), port_(port) {}
  static constexpr std::string_view kCode = "oauth_port_busy";
  int port() const { return port_; }
  QV_API_EXCEPTION_RAISE

 private:
  int port_;
};

// No answer arrived: kind connectTimeout, timeout or noConnection.
class ApiNetworkException : public ApiException {
 public:
  ApiNetworkException(std::string message, ApiErrorKind kind) : ApiException(std::move(message), std::nullopt, kind) {}
  QV_API_EXCEPTION_RAISE
};

// The service does not offer the requested sign-in method (501).
class ApiNotImplementedException : public ApiException {
 public:
  explicit ApiNotImplementedException(std::string message)
      : ApiException(std::move(message), 501, ApiErrorKind::notImplemented) {}
  QV_API_EXCEPTION_RAISE
};

#undef QV_API_EXCEPTION_RAISE

using ApiErrorPtr = std::shared_ptr<const ApiException>;

// The ApiException an HTTP-client error stands for: by its status (401 unauthorized, 500 and
// above server, any other client) or, without an answer, by the client's classification.
ApiErrorPtr toApiException(const http::HttpError& error);

// The service's explanation in an error body: "detail" text, the "msg" texts of a "detail"
// list joined by "; ", else "message"; none for any other shape.
std::optional<std::string> apiErrorDetail(const nlohmann::json& body);

// The user text of any error: the sign-in text of an ApiException that has one, else its
// kind's text; the generic text for anything that is not an ApiException. Never fails.
std::string apiErrorMessage(const AppL& texts, const std::exception& error);
std::string apiErrorMessage(const AppL& texts, const std::exception_ptr& error);
// The sign-in text of a browser sign-in failure, or none.
std::optional<std::string> oauthErrorMessage(const AppL& texts, const ApiException& error);
// The text for a kind; for the client-side kinds the message itself when it is not empty.
std::string apiErrorKindMessage(const AppL& texts, ApiErrorKind kind, std::string_view message);

}  // namespace qv
