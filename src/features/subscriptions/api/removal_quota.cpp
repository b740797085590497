/*
 * Awaits a request and turns a 429 answer marked with the quota code into RemovalQuotaException,
 * which carries the service's message and the wait from its retry-after header. Other errors pass
 * through unchanged.
 */
#include "features/subscriptions/api/removal_quota.h"

#include <charconv>
#include <cstdint>

namespace qv {

std::optional<std::chrono::seconds> readRetryAfter(std::optional<std::string_view> header) {
  std::string_view text = header.value_or("");
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole trimmed value must be a positive number: " 120 " gives 120 seconds, while "0",
  // "12s", an HTTP date or an overflowing number gives none.
  if (error != std::errc() || end != text.data() + text.size() || seconds < 1) return std::nullopt;
  return std::chrono::seconds(seconds);
}

namespace {

bool isQuotaRefusal(const http::HttpError& error) {
  const auto& response = error.response();
  return response && response->status == 429 && response->headers.get("x-error-code") == std::string(RemovalQuotaException::kCode);
}

}  // namespace

async::Future<http::Response> withRemovalQuota(async::Future<http::Response> sending) {
  try {
    co_return co_await sending;
  } catch (const http::HttpError& error) {
    // A bare throw passes on the original exception with its full type.
    if (!isQuotaRefusal(error)) throw;
    const auto retryAfter = readRetryAfter(error.response()->headers.get("retry-after"));
    throw RemovalQuotaException(toApiException(error)->message(), retryAfter);
  }
}

}  // namespace qv
