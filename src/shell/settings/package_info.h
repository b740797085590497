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

extern const state::Provider<PackageInfo> packageInfoProvider;
extern const state::Provider<bool> isTvProvider;

}  // namespace qv

QV_DATA_CLASS_HASH(qv::PackageInfo);
