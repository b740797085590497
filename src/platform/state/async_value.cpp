/*
 * Turns a stored error into text for toString(), with "none" for a null pointer.
 */
#include "platform/state/async_value.h"

#include <exception>

#include "platform/async/errors.h"

namespace qv::state::detail {

std::string describeError(const std::exception_ptr& error) {
  return error ? async::errorMessage(error, "<unknown error>") : "none";
}

}  // namespace qv::state::detail
