/*
 * Gathers the build's constants into one value, survives a source that throws, and declares two
 * providers that hold no usable value until overridden.
 */
#include "shell/settings/package_info.h"

#include "shell/log/app_log.h"
#include "shell/settings/error_type_name.h"

namespace qv {

// The fields are listed by hand while operator== is defaulted, so a new field must be added here
// too.
std::size_t PackageInfo::hash() const {
  return hashFields<PackageInfo>(appName, packageName, version, buildNumber, buildSignature);
}

std::string PackageInfo::toString() const {
  return DataString("PackageInfo")
      .field("appName", appName)
      .field("packageName", packageName)
      .field("version", version)
      .field("buildNumber", buildNumber)
      .field("buildSignature", buildSignature)
      .str();
}

PackageInfo buildPackageInfo() {
  // Filled by position: all five fields are strings, so a swapped pair would still compile.
  return PackageInfo{QV_APP_NAME, QV_PACKAGE_NAME, QV_VERSION, QV_BUILD_NUMBER, QV_BUILD_SIGNATURE};
}

PackageInfo loadPackageInfo(const std::function<PackageInfo()>& source) {
  try {
    // An empty std::function throws here as well and ends in the all-empty result.
    return source();
  } catch (...) {
    appLogWrite("startup",
                "package info unavailable (" + errorTypeName(std::current_exception()) +
                    ") — this build reports no version",
                AppLogLevel::warning);
    return PackageInfo{};
  }
}

const state::Provider<PackageInfo> packageInfoProvider =
    state::provider<PackageInfo>(state::mustOverride("packageInfoProvider must be overridden in main()"));

const state::Provider<bool> isTvProvider =
    state::provider<bool>(state::mustOverride("isTvProvider must be overridden in main()"));

}  // namespace qv
