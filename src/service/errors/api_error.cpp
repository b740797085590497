/*
 * Turns HTTP-client errors into the ApiException family and those exceptions into text for the
 * user. toApiException() picks the class from the status or, without one, from the client's error
 * kind, and takes the message from the error body if it can. apiErrorMessage() then tries the
 * sign-in texts first and the text for the kind second.
 */
#include "service/errors/api_error.h"

#include <fmt/format.h>

#include "platform/http/http_error.h"
#include "shell/l10n/app_l.h"

namespace qv {

namespace {

// Builds what() with "null" for absent parts: status 404 without a code and the message "Gone"
// give "ApiException(404, ApiErrorKind.client, null): Gone".
std::string textForm(const std::string& message, const std::optional<int>& status, ApiErrorKind kind,
                     const std::optional<std::string>& code) {
  return fmt::format("ApiException({}, {}, {}): {}", status ? std::to_string(*status) : "null", toString(kind),
                     code ? *code : "null", message);
}

}  // namespace

std::string_view apiErrorKindName(ApiErrorKind kind) {
  switch (kind) {
    case ApiErrorKind::connectTimeout: return "connectTimeout";
    case ApiErrorKind::timeout: return "timeout";
    case ApiErrorKind::noConnection: return "noConnection";
    case ApiErrorKind::server: return "server";
    case ApiErrorKind::client: return "client";
    case ApiErrorKind::unauthorized: return "unauthorized";
    case ApiErrorKind::notImplemented: return "notImplemented";
  }
  // Reached only for a value outside the enumeration, since the switch returns for each member.
  return "server";
}

std::string toString(ApiErrorKind kind) { return "ApiErrorKind." + std::string(apiErrorKindName(kind)); }

// The base class is initialised before the members, so textForm() reads message and code before
// they are moved from.
ApiException::ApiException(std::string message, std::optional<int> status, ApiErrorKind kind,
                           std::optional<std::string> code)
    : std::runtime_error(textForm(message, status, kind, code)),
      message_(std::move(message)),
      status_(status),
      kind_(kind),
      code_(std::move(code)) {}

std::optional<std::string> apiErrorDetail(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  if (auto detail = body.find("detail"); detail != body.end()) {
    if (detail->is_string()) return detail->get<std::string>();
    if (detail->is_array()) {
      std::string joined;
      // Kept apart from joined.empty(), because an empty "msg" counts as found too: the texts ""
      // and "b" give "; b".
      bool any = false;
      for (const auto& item : *detail) {
        if (!item.is_object()) continue;
        auto msg = item.find("msg");
        if (msg == item.end() || !msg->is_string()) continue;
        if (any) joined += "; ";
        joined += msg->get<std::string>();
        any = true;
      }
      // A list without a usable "msg" falls through to "message", as does a "detail" that is
      // neither text nor list.
      if (any) return joined;
    }
  }
  if (auto message = body.find("message"); message != body.end() && message->is_string()) {
    return message->get<std::string>();
  }
  return std::nullopt;
}

ApiErrorPtr toApiException(const http::HttpError& error) {
  const auto& response = error.response();
  std::string message;
  // The service's own explanation goes first, then the client's message, then a fixed text.
  if (auto detail = response ? apiErrorDetail(response->data) : std::nullopt) {
    message = std::move(*detail);
  } else if (!error.message().empty()) {
    message = error.message();
  } else {
    message = "Unknown error";
  }
  std::optional<std::string> code;
  if (response) code = response->headers.get("x-auth-error-code");

  // A status of 0 or below counts as no answer, so such an error is classified by the client's
  // kind further down.
  const std::optional<int> status = response && response->status > 0 ? std::optional<int>(response->status) : std::nullopt;
  if (status) {
    // 401 has to be tested before the general client case, which would otherwise take it. Statuses
    // from 500 up, 501 included, become server errors and do not carry the code; what remains,
    // such as 404, is a client error.
    if (*status == 401) return std::make_shared<ApiUnauthorizedException>(std::move(message), std::move(code));
    if (*status >= 500) return std::make_shared<ApiServerException>(std::move(message), *status);
    return std::make_shared<ApiClientException>(std::move(message), *status, std::move(code));
  }
  switch (error.kind()) {
    case http::HttpErrorKind::connectionTimeout:
      return std::make_shared<ApiNetworkException>(std::move(message), ApiErrorKind::connectTimeout);
    case http::HttpErrorKind::sendTimeout:
    case http::HttpErrorKind::receiveTimeout:
      return std::make_shared<ApiNetworkException>(std::move(message), ApiErrorKind::timeout);
    // The kinds not listed above, whatever their cause, are reported as no connection.
    default:
      return std::make_shared<ApiNetworkException>(std::move(message), ApiErrorKind::noConnection);
  }
}

std::optional<std::string> oauthErrorMessage(const AppL& texts, const ApiException& error) {
  // Tested by class and not by code, because the text needs the port that only this class carries.
  if (const auto* busy = dynamic_cast<const OAuthPortBusyException*>(&error)) return texts.oauthPortBusy(busy->port());
  // Both an absent and an unknown code return none, which sends apiErrorMessage() on to the text
  // for the kind.
  if (!error.code()) return std::nullopt;
  const std::string& code = *error.code();
  if (code == "oauth_browser_failed") return texts.oauthBrowserFailed();
  if (code == "oauth_timeout") return texts.oauthTimeout();
  if (code == "oauth_provider_error") return texts.oauthProviderError();
  if (code == "oauth_cancelled") return texts.oauthCancelled();
  return std::nullopt;
}

std::string apiErrorKindMessage(const AppL& texts, ApiErrorKind kind, std::string_view message) {
  switch (kind) {
    case ApiErrorKind::connectTimeout:
    case ApiErrorKind::timeout: return texts.apiErrorTimeout();
    case ApiErrorKind::noConnection: return texts.apiErrorNoConnection();
    case ApiErrorKind::server: return texts.apiErrorServer();
    // These kinds leave the switch so that the message itself is shown, with the generic text
    // standing in for an empty one.
    case ApiErrorKind::client:
    case ApiErrorKind::unauthorized:
    case ApiErrorKind::notImplemented: break;
  }
  return message.empty() ? texts.errorGeneric() : std::string(message);
}

std::string apiErrorMessage(const AppL& texts, const std::exception& error) {
  const auto* api = dynamic_cast<const ApiException*>(&error);
  // The what() text of a foreign exception is not shown to the user.
  if (!api) return texts.errorGeneric();
  if (auto oauth = oauthErrorMessage(texts, *api)) return *oauth;
  return apiErrorKindMessage(texts, api->kind(), api->message());
}

std::string apiErrorMessage(const AppL& texts, const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined behaviour, so it is answered before the try
  // block.
  if (!error) return texts.errorGeneric();
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return apiErrorMessage(texts, e);
  } catch (...) {
    return texts.errorGeneric();
  }
}

}  // namespace qv
