#include "service/errors/error_kind_tag.h"

#include <filesystem>

#include "platform/async/errors.h"
#include "platform/files/files.h"
#include "service/errors/api_error.h"

namespace qv {

std::string errorKindTag(const std::exception& error) {
  if (const auto* api = dynamic_cast<const ApiException*>(&error)) return "api:" + std::string(apiErrorKindName(api->kind()));
  // Access denied, already exists and not found are file-system errors of both kinds.
  if (dynamic_cast<const files::FileError*>(&error) || dynamic_cast<const std::filesystem::filesystem_error*>(&error))
    return "fs";
  if (dynamic_cast<const async::TimeoutError*>(&error)) return "timeout";
  return "error";
}

std::string errorKindTag(const std::exception_ptr& error) {
  if (!error) return "error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorKindTag(e);
  } catch (...) {
    // Something thrown that is no exception at all: the last row of the table.
  }
  return "error";
}

}  // namespace qv
