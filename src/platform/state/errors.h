#pragma once
// The failures the container raises itself.

#include <stdexcept>
#include <string>

namespace qv::state {

// A provider that only the start-up can supply was read in a container that does not override
// it. The text is the provider's own failure text, unchanged, so it can be shown as it stands.
class MissingOverrideError : public std::logic_error {
 public:
  explicit MissingOverrideError(const std::string& message);
};

// A build asked, directly or through others, for the provider it is building.
class CircularDependencyError : public std::logic_error {
 public:
  explicit CircularDependencyError(const std::string& detail = {});
};

// A provider was used after its instance (or its whole container) was disposed.
class ProviderDisposedError : public std::logic_error {
 public:
  explicit ProviderDisposedError(const std::string& detail = {});
};

}  // namespace qv::state
