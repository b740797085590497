/*
 * Builds the HTTP client's two exception types and reads the announced body length from an answer.
 * Each exception composes its what() text once, at construction, and keeps the separate values for
 * its getters. The kind names feed that text.
 */
#include "platform/http/http_error.h"

#include <charconv>

namespace qv::http {

std::string_view httpErrorKindName(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::connectionTimeout: return "connectionTimeout";
    case HttpErrorKind::sendTimeout: return "sendTimeout";
    case HttpErrorKind::receiveTimeout: return "receiveTimeout";
    case HttpErrorKind::badCertificate: return "badCertificate";
    case HttpErrorKind::badResponse: return "badResponse";
    case HttpErrorKind::cancel: return "cancel";
    case HttpErrorKind::connectionError: return "connectionError";
    case HttpErrorKind::decodeError: return "decodeError";
    case HttpErrorKind::unknown: return "unknown";
  }
  return "unknown";
}

// The base is initialised first and copies `message` into what(), so moving it into `message_`
// afterwards is fine; a timeout reads "HttpError: sendTimeout: ...".
HttpError::HttpError(HttpErrorKind kind, std::string message, Request request, std::optional<Response> response)
    : std::runtime_error("HttpError: " + std::string(httpErrorKindName(kind)) + ": " + message),
      kind_(kind),
      message_(std::move(message)),
      request_(std::move(request)),
      response_(std::move(response)) {}

// Status 0 is the default of a Response nobody filled in, so it counts as no status.
std::optional<int> HttpError::status() const {
  if (!response_ || response_->status == 0) return std::nullopt;
  return response_->status;
}

// `announced` picks the wording; `received` is kept for its getter but does not appear in the
// text.
DownloadTooLarge::DownloadTooLarge(std::uint64_t limit, std::optional<std::uint64_t> announced,
                                   std::uint64_t received)
    : std::runtime_error(announced ? "DownloadTooLarge: announces " + std::to_string(*announced) +
                                         " bytes, over the limit of " + std::to_string(limit)
                                   : "DownloadTooLarge: ran past " + std::to_string(limit) + " bytes"),
      limit_(limit),
      announced_(announced),
      received_(received) {}

std::optional<std::uint64_t> Response::contentLength() const {
  auto value = headers.get("content-length");
  if (!value) return std::nullopt;
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole trimmed text must be digits that fit 64 bits: " 42 " gives 42, while "42, 42", "-1"
  // and an overflowing number give no length.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

}  // namespace qv::http
