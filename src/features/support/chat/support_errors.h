#pragma once
// How a failed support request reads: the user text of the service's support codes (the code
// travels in the error body's "detail", the ApiException's message, compared trimmed and
// case-sensitively), and the refusals that act together with their HTTP status.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class AppL;

// The text of the first row whose code matches; for any other failure the general text of
// apiErrorMessage.
std::string supportErrorText(const AppL& texts, const std::exception_ptr& error);

// An ApiException whose trimmed message is `code`, with exactly that status when one is given.
bool isSupportRefusal(const std::exception_ptr& error, std::optional<int> status, std::string_view code);

}  // namespace qv
