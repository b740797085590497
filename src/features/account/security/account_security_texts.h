#pragma once
// What the account security and photo screens say about a failure, in the interface's
// language: the text of each of the service's codes, the fallback for a code without one, and
// the other failures of those screens.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace qv {

class AppL;
class AccountSecurityError;

// "89 s", "2 min", "2 h": seconds under 90, whole minutes (rounded up) under 5400, then hours.
std::string formatWaitDuration(const AppL& texts, std::int64_t seconds);
// The code's own text, none for a code the client has no text for.
std::optional<std::string> accountSecurityCodeText(const AppL& texts, const AccountSecurityError& error);
// A Russian interface shows the service's own message (when it says more than the code);
// every other case the generic text.
std::string accountErrorFallbackText(const AppL& texts, const AccountSecurityError& error);
// The one text of any failure on these screens.
std::string accountErrorText(const AppL& texts, const std::exception_ptr& error);

}  // namespace qv
