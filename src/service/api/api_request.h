#pragma once
// Turning an issued service call into a value or an ApiException.
//
//   auto fetching = api->http().get("/api/web-subscriptions");
//   auto list = co_await requestJsonObject<SubscriptionsListResponse>(fetching, SubscriptionsListResponse::fromJson);
//
// An HTTP-client error becomes toApiException of it. A reader that throws an
// ApiServerException without a status has it thrown again with the answer's status; another
// ApiException passes unchanged; any other failure of the reader becomes the
// ApiServerException "Malformed response: <the failure's type>" with the answer's status.

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/async/future.h"
#include "platform/http/http.h"
#include "service/errors/api_error.h"

namespace qv {

namespace api_detail {
// Rethrows what the await of a request failed with, converted.
[[noreturn]] void raiseRequestFailure(std::exception_ptr failure);
// Rethrows what a parse step failed with, converted, for an answer of that status and path.
[[noreturn]] void raiseParseFailure(std::exception_ptr failure, int status, const std::string& path);
}  // namespace api_detail

template <class Parse>
auto runApiRequest(async::Future<http::Response> request, Parse parse)
    -> async::Future<std::invoke_result_t<Parse, const nlohmann::json&>> {
  using T = std::invoke_result_t<Parse, const nlohmann::json&>;
  std::optional<http::Response> response;
  try {
    response = co_await request;
  } catch (...) {
    api_detail::raiseRequestFailure(std::current_exception());
  }
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      parse(response->data);
      co_return;
    } else {
      co_return parse(response->data);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  api_detail::raiseParseFailure(failure, response->status, response->request.path);
}

// runApiRequest whose parse step needs a body: an absent one is the ApiServerException
// "Empty response".
template <class Parse>
auto requestJsonObject(async::Future<http::Response> request, Parse reader)
    -> async::Future<std::invoke_result_t<Parse, const nlohmann::json&>> {
  auto running = runApiRequest(std::move(request), [reader = std::move(reader)](const nlohmann::json& body) {
    if (body.is_null()) throw ApiServerException("Empty response");
    return reader(body);
  });
  co_return co_await running;
}

}  // namespace qv
