#pragma once
// The service refuses a device removal once the removals of its window are used up: 429 with
// "x-error-code": "quota_exhausted", and how long until the quota refreshes in "retry-after".
// Both removal calls (an owned subscription's and a seat's) send through withRemovalQuota, so
// that refusal reaches the devices screen as RemovalQuotaException; every other failure passes
// on to the ordinary mapping.
//
//   auto sending = withRemovalQuota(api.http().post(path, http::JsonBody{{{"hwid", hwid}}}));
//   auto answer = co_await requestJsonObject(sending, ResetDevicesResponse::fromJson);
//   ... catch (const RemovalQuotaException& e) { e.retryAfter() ... }

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/http/http.h"
#include "service/errors/api_error.h"

namespace qv {

class RemovalQuotaException : public ApiClientException {
 public:
  static constexpr std::string_view kCode = "quota_exhausted";

  RemovalQuotaException(std::string message, std::optional<std::chrono::seconds> retryAfter)
      : ApiClientException(std::move(message), 429, std::string(kCode)), retryAfter_(retryAfter) {}

  // Until the quota refreshes, when the service said.
  const std::optional<std::chrono::seconds>& retryAfter() const { return retryAfter_; }

  [[noreturn]] void raise() const override { throw *this; }
  std::exception_ptr asExceptionPtr() const override { return std::make_exception_ptr(*this); }

 private:
  std::optional<std::chrono::seconds> retryAfter_;
};

// A "retry-after" value as whole seconds: trimmed, a decimal integer of at least 1; anything
// else (none, "0", "abc", a date) is none.
std::optional<std::chrono::seconds> readRetryAfter(std::optional<std::string_view> header);

// The quota refusal as a RemovalQuotaException, with the message the ordinary mapping gives the
// same refusal; the answer, and every other failure, unchanged.
async::Future<http::Response> withRemovalQuota(async::Future<http::Response> sending);

}  // namespace qv
