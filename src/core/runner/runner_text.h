#pragma once
// The runner's log tag and how it words a caught failure.

#include <exception>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kRunnerTag = "core-xray";

// The failure's message, or "unknown error" for a value that is no exception.
std::string runnerFailureText(const std::exception_ptr& error);
// The failure's type without namespaces ("TimeoutError", "GioError").
std::string runnerFailureType(const std::exception& error);

}  // namespace qv
