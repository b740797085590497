/*
 * Runs a table of failures, each held as an exception_ptr, through errorKindTag and compares the
 * short log tag. The pointer overload rethrows to reach the object and then sorts it by class, so
 * the table also needs a thrown int and a null pointer, which have no std::exception to inspect.
 */
#include "service/errors/error_kind_tag.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/async/errors.h"
#include "platform/files/files.h"
#include "service/errors/api_error.h"

namespace qv {
namespace {

TEST(ErrorKindTag, NamesTheKindOfEveryFailure) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::exception_ptr error;
    const char* tag;
  };
  // The texts inside these errors, such as "support_banned" or "/tmp/x", must not turn up in a
  // tag.
  const Case cases[] = {
      {"service", std::make_exception_ptr(ApiServerException("Empty response")), "api:server"},
      {"refusal", ApiClientException("support_banned", 403).asExceptionPtr(), "api:client"},
      {"no answer", std::make_exception_ptr(ApiNetworkException("x", ApiErrorKind::connectTimeout)), "api:connectTimeout"},
      {"file", std::make_exception_ptr(files::FileError("open", "/tmp/x", EACCES)), "fs"},
      {"file not found", std::make_exception_ptr(fs::filesystem_error("stat", std::make_error_code(std::errc::no_such_file_or_directory))), "fs"},
      {"time-out", std::make_exception_ptr(async::TimeoutError("4 s")), "timeout"},
      {"other", std::make_exception_ptr(std::logic_error("bug")), "error"},
      {"not an exception", std::make_exception_ptr(42), "error"},
      {"none", nullptr, "error"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorKindTag(c.error), c.tag) << c.name;
}

}  // namespace
}  // namespace qv
