#pragma once
// The one failure type of the HTTP client, with an explicit kind.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace qv::http {

enum class HttpErrorKind {
  connectionTimeout,  // the connection (TLS included) was not ready within the connect time-out
  sendTimeout,        // the request was not written within the send time-out
  receiveTimeout,     // the answer's head, or a body chunk, did not come within the receive time-out
  badCertificate,     // the server's certificate was not trusted
  badResponse,        // the server answered with a status the validator refused
  cancel,             // cancelled through the request's token or by closing the client
  connectionError,    // refused, unreachable, reset, closed early, proxy or TLS handshake failure
  decodeError,        // the body could not be decoded (content encoding)
  unknown,
};

// "connectionTimeout", "sendTimeout", ... as the kinds are named above.
std::string_view httpErrorKindName(HttpErrorKind kind);

class HttpError : public std::runtime_error {
 public:
  HttpError(HttpErrorKind kind, std::string message, Request request, std::optional<Response> response = std::nullopt);

  HttpErrorKind kind() const { return kind_; }
  // The client's own description, without the type name.
  const std::string& message() const { return message_; }
  const Request& request() const { return request_; }
  // Present when the server answered (bad responses, and failures after the head arrived).
  const std::optional<Response>& response() const { return response_; }
  bool hasResponse() const { return response_.has_value(); }
  std::optional<int> status() const;

 private:
  HttpErrorKind kind_;
  std::string message_;
  Request request_;
  std::optional<Response> response_;
};

// A download stopped at its byte cap: refused on the announced length, or cut off mid-way.
class DownloadTooLarge : public std::runtime_error {
 public:
  DownloadTooLarge(std::uint64_t limit, std::optional<std::uint64_t> announced, std::uint64_t received);
  std::uint64_t limit() const { return limit_; }
  // The content length the server announced, when the refusal came from it.
  std::optional<std::uint64_t> announced() const { return announced_; }
  std::uint64_t received() const { return received_; }

 private:
  std::uint64_t limit_;
  std::optional<std::uint64_t> announced_;
  std::uint64_t received_;
};

}  // namespace qv::http
