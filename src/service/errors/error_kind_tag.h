#pragma once
// The short kind of any failure for log lines: "api:" and the ApiErrorKind's name for a
// service failure ("api:server"), "fs" for a file-system failure, "timeout" for a time-out,
// "error" for anything else. It names the kind only, never a message that might hold data.

#include <exception>
#include <string>

namespace qv {

std::string errorKindTag(const std::exception_ptr& error);
std::string errorKindTag(const std::exception& error);

}  // namespace qv
