#pragma once
// What the running build reports about itself, and the two start-up facts that every real
// container must be given rather than guess.

#include <cstddef>
#include <functional>
#include <string>

#include "platform/json/data_class.h"
#include "platform/state/state.h"

namespace qv {

struct PackageInfo {
  std::string appName;
  std::string packageName;
  std::string version;
  std::string buildNumber;
  std::string buildSignature;
  bool operator==(const PackageInfo&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The constants this build was made with.
PackageInfo buildPackageInfo();

// The package information from the source (the build's constants by default). A source that
// fails gives the all-empty information and a "startup" warning naming the error's type.
PackageInfo loadPackageInfo(const std::function<PackageInfo()>& source = buildPackageInfo);

inline const auto packageInfoProvider =
    state::provider<PackageInfo>(state::mustOverride("packageInfoProvider must be overridden in main()"));
inline const auto isTvProvider = state::provider<bool>(state::mustOverride("isTvProvider must be overridden in main()"));

}  // namespace qv

QV_DATA_CLASS_HASH(qv::PackageInfo);
