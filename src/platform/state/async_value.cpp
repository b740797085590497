#include "platform/state/async_value.h"

#include <exception>

namespace qv::state::detail {

std::string describeError(const std::exception_ptr& error) {
  if (!error) return "none";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "<unknown error>";
  }
}

}  // namespace qv::state::detail
