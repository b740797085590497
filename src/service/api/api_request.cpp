#include "service/api/api_request.h"

#include <cstdio>

#include "platform/async/errors.h"

#include "shell/settings/error_type_name.h"

namespace qv::api_detail {

void raiseRequestFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const http::HttpError& e) {
    toApiException(e)->raise();
  }
  std::terminate();  // rethrow_exception never returns
}

void raiseParseFailure(std::exception_ptr failure, int status, const std::string& path) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiServerException& e) {
    if (!e.status()) throw ApiServerException(e.message(), status);
    throw;
  } catch (const ApiException&) {
    throw;
  } catch (...) {
    const std::string type = errorTypeName(std::current_exception());
    // For the developer console only: the answer may hold what the app log must not.
    std::fprintf(stderr, "[api] Unreadable response from %s: %s\n", path.c_str(),
                 async::errorMessage(std::current_exception()).c_str());
    throw ApiServerException("Malformed response: " + type, status);
  }
}

}  // namespace qv::api_detail
