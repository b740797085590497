/*
 * Builds the exception texts: two types put their own name before the detail, with a colon only
 * when there is a detail, while MissingOverrideError passes its message through unchanged.
 */
#include "platform/state/errors.h"

namespace qv::state {
namespace {

std::string named(const char* type, const std::string& detail) {
  return detail.empty() ? std::string(type) : std::string(type) + ": " + detail;
}

}  // namespace

MissingOverrideError::MissingOverrideError(const std::string& message) : std::logic_error(message) {}

CircularDependencyError::CircularDependencyError(const std::string& detail)
    : std::logic_error(named("CircularDependencyError", detail)) {}

ProviderDisposedError::ProviderDisposedError(const std::string& detail)
    : std::logic_error(named("ProviderDisposedError", detail)) {}

}  // namespace qv::state
